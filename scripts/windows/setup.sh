#!/usr/bin/env bash
# Installs what the Windows build and its run under wine need on a Debian
# machine (run as root): the i686 and x86-64 mingw-w64 cross compilers, nasm
# and zlib for FFmpeg, 32-bit and 64-bit wine, clang and lld for the
# MSVC-style host and the import libraries, zip for the package, and the
# source-package tools with a deb-src entry for Debian's own archive, so
# FFmpeg is built from the very source the Linux build's libraries come from.
set -euo pipefail

export DEBIAN_FRONTEND=noninteractive
need_update=0

# 32-bit wine needs the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  need_update=1
fi

# A deb-src entry for every deb entry of Debian's archive that lacks one.
src_list=/etc/apt/sources.list.d/kest-qt-deb-src.sources
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  : >"$src_list.tmp"
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -e $f ]] || continue
    grep -q 'debian' "$f" || continue
    sed -e 's/^Types: deb$/Types: deb-src/' "$f" >>"$src_list.tmp"
    echo >>"$src_list.tmp"
  done
  if [[ -f /etc/apt/sources.list ]]; then
    sed -n -e 's/^deb \(.*debian.*\)$/deb-src \1/p' /etc/apt/sources.list \
      >/etc/apt/sources.list.d/kest-qt-deb-src.list
  fi
  if [[ -s $src_list.tmp ]]; then mv "$src_list.tmp" "$src_list"; else rm -f "$src_list.tmp"; fi
  need_update=1
fi

packages=(gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix binutils-mingw-w64-i686
          mingw-w64-i686-dev gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix
          binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev libz-mingw-w64-dev nasm make pkg-config
          cmake dpkg-dev wine wine32 wine64 ffmpeg libavcodec-dev binutils xz-utils
          xvfb xdotool imagemagick python3-opencv python3-numpy clang-14 lld-14 llvm-14 zip unzip)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})) || ((need_update)); then
  apt-get update -qq
fi
if ((${#missing[@]})); then
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
