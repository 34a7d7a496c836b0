#!/usr/bin/env bash
# Sets everything up, builds the sanitizer and the release configurations and
# runs every test in both, the threaded tests under ThreadSanitizer, both
# fuzzers for a fixed time, then the Windows stage: Kest_QT.dll cross-built
# with its 64-bit sibling, each driven by Windows hosts under wine
# (KEST_SKIP_WINDOWS=1 leaves it out).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
status=0
# No test but the dialog's own may open a window: it brings a display of its own.
unset DISPLAY WAYLAND_DISPLAY
# Tests labelled release_only (other programs reading and writing movies, kill
# tests, the interop corpus) gain nothing from the sanitizers and cost CI's
# time there: they run in the release build only.
for kind in debug release; do
  scripts/build.sh "$kind"
  echo "== tests, $kind build"
  select=()
  [[ $kind == debug ]] && select=(-LE release_only)
  (cd "build/$kind" && ctest --output-on-failure -j "$(nproc)" "${select[@]}") || status=1
done
# ThreadSanitizer, on the tests that call the library from many threads.
scripts/build.sh tsan
echo "== threaded tests, ThreadSanitizer build"
(cd build/tsan && ctest --output-on-failure -j "$(nproc)" -L threaded) || status=1
# Both fuzz targets, a fixed time each, from their committed corpora.
echo "== fuzzing"
fuzz/run.sh "${KEST_FUZZ_SECONDS:-50}" || status=1
if [[ ${KEST_SKIP_WINDOWS:-0} != 1 ]]; then
  echo "== the Windows stage"
  scripts/windows/test.sh || status=1
fi
exit $status
