#!/usr/bin/env bash
# Cross-builds Kest_QT.dll and the Windows test hosts into build/windows, on
# FFmpeg for Windows from the cache (built first when missing).
# KEST_WINDOWS_ARCH=x64 builds the 64-bit DLL into build/windows-x64 instead.
# KEST_WINDOWS_GPL=1 builds the GPL variant (x264 linked in) into
# build/windows-gpl (build/windows-gpl-x64) instead.
# Usage: scripts/windows/build.sh [jobs]
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${1:-4}
prefix=$(scripts/windows/build_ffmpeg.sh | tail -n1)
dir=$(scripts/windows/build_dir.sh)
toolchain=cmake/mingw-i686.cmake
[[ ${KEST_WINDOWS_ARCH:-x86} == x64 ]] && toolchain=cmake/mingw-x86_64.cmake
mkdir -p build
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/$toolchain" \
  -DKEST_FFMPEG_PREFIX="$prefix" -DKEST_WINDOWS_GPL="${KEST_WINDOWS_GPL:-0}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEST_SANITIZE=OFF \
  -DKEST_BUILD_TESTS=OFF -DKEST_WARNINGS_AS_ERRORS=ON >"$dir-configure.log" 2>&1 ||
  { cat "$dir-configure.log" >&2; exit 1; }
cmake --build "$dir" -j "$jobs"
