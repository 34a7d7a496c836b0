#!/usr/bin/env bash
# Builds one configuration: scripts/build.sh release|debug|tsan
# (debug has ASan and UBSan; tsan is ThreadSanitizer with clang, and builds
# only the threaded tests, the only ones run there)
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}
case "$kind" in
  release) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEST_SANITIZE=OFF -DKEST_WARNINGS_AS_ERRORS=ON) ;;
  debug)   flags=(-DCMAKE_BUILD_TYPE=Debug -DKEST_SANITIZE=ON -DKEST_WARNINGS_AS_ERRORS=ON) ;;
  tsan)    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEST_SANITIZE_THREADS=ON -DKEST_WARNINGS_AS_ERRORS=ON
                  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14) ;;
  *) echo "usage: $0 release|debug|tsan" >&2; exit 2 ;;
esac
cmake -S . -B "build/$kind" "${flags[@]}" >/dev/null
targets=()
[[ $kind == tsan ]] && targets=(--target thread_tests --target pool_tests)
cmake --build "build/$kind" -j "${KEST_BUILD_JOBS:-$(nproc)}" "${targets[@]}"
