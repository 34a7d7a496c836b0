#!/usr/bin/env bash
# Prints the build folder of the Windows variant that KEST_WINDOWS_ARCH (x86,
# x64) and KEST_WINDOWS_GPL (0, 1) name: build/windows[-gpl][-x64].
set -euo pipefail
dir=build/windows
[[ ${KEST_WINDOWS_GPL:-0} == 1 ]] && dir+=-gpl
[[ ${KEST_WINDOWS_ARCH:-x86} == x64 ]] && dir+=-x64
echo "$dir"
