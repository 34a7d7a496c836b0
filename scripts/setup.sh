#!/usr/bin/env bash
# Installs what building and testing need on a Debian machine (run as root).
set -euo pipefail
packages=(build-essential cmake pkg-config libgtest-dev dpkg-dev binutils python3
          libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
          libpng-dev libjpeg62-turbo-dev ffmpeg
          mediainfo gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-base-apps
          gstreamer1.0-plugins-good gstreamer1.0-x gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav
          vlc mpv libquicktime-dev mkvtoolnix x264
          clang-14 libclang-rt-14-dev
          libgtk-3-dev xvfb xdotool imagemagick python3-opencv python3-numpy)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
