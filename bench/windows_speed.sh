#!/usr/bin/env bash
# Writing and reading 300 frames of 1080p, the default codec and Photo-JPEG,
# by the Linux library and by the 32-bit and 64-bit DLLs under wine, with the
# same program (frame_speed). Builds what is missing first. Rough on a
# loaded machine: run it on an idle one for figures to keep.
# Usage: bench/windows_speed.sh [frames]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
frames=${1:-300}
[[ -x build/release/bench/frame_speed ]] || cmake --build build/release --target frame_speed Kest_QT >/dev/null
for arch in x86 x64; do KEST_WINDOWS_ARCH=$arch scripts/windows/build.sh >/dev/null; done
work=$(mktemp -d /tmp/kest-speed.XXXXXX)
trap 'rm -rf "$work"' EXIT

for codec in default jpeg; do
  choice=""
  [[ $codec == jpeg ]] && choice=codec=jpeg
  printf '%-8s %-14s ' "$codec" "Linux"
  KEST_QT_COMPRESSION=$choice build/release/bench/frame_speed build/release/Kest_QT.so "$frames" "$work/linux.mov"
  for arch in x86 x64; do
    dir=build/windows
    [[ $arch == x64 ]] && dir=build/windows-x64
    mkdir -p "$work/$arch"
    cp "$dir/Kest_QT.dll" "$dir/tests/windows/kest_frame_speed.exe" "$work/$arch/"
    printf '%-8s %-14s ' "$codec" "$arch DLL, wine"
    (cd "$work/$arch" && KEST_WINDOWS_ARCH=$arch KEST_QT_COMPRESSION=$choice \
      "$root/scripts/windows/wine_run.sh" kest_frame_speed.exe '.\Kest_QT.dll' "$frames" movie.mov)
  done
done
