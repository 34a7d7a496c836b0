#!/usr/bin/env bash
# Builds one configuration: scripts/build.sh release|debug  (debug has ASan and UBSan)
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}
case "$kind" in
  release) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEST_SANITIZE=OFF -DKEST_WARNINGS_AS_ERRORS=ON) ;;
  debug)   flags=(-DCMAKE_BUILD_TYPE=Debug -DKEST_SANITIZE=ON -DKEST_WARNINGS_AS_ERRORS=ON) ;;
  *) echo "usage: $0 release|debug" >&2; exit 2 ;;
esac
cmake -S . -B "build/$kind" "${flags[@]}" >/dev/null
cmake --build "build/$kind" -j "$(nproc)"
