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
failed=()
# CI shows only the end of what this prints: every stage that failed is named
# again there, with its failing tests.
note_failure() {  # stage, build dir or ""
  status=1
  local names=""
  if [[ -n $2 && -f $2/Testing/Temporary/LastTestsFailed.log ]]; then
    names=$(cut -d: -f2- "$2/Testing/Temporary/LastTestsFailed.log" | tr '\n' ' ')
  fi
  failed+=("$1: ${names:-failed}")
}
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
  (cd "build/$kind" && ctest --output-on-failure -j "$(nproc)" "${select[@]}") ||
    note_failure "tests, $kind build" "build/$kind"
done
# ThreadSanitizer, on the tests that call the library from many threads.
scripts/build.sh tsan
echo "== threaded tests, ThreadSanitizer build"
(cd build/tsan && ctest --output-on-failure -j "$(nproc)" -L threaded) ||
  note_failure "threaded tests, ThreadSanitizer build" build/tsan
# Both fuzz targets, a fixed time each, from their committed corpora.
echo "== fuzzing"
fuzz/run.sh "${KEST_FUZZ_SECONDS:-50}" || note_failure fuzzing ""
if [[ ${KEST_SKIP_WINDOWS:-0} != 1 ]]; then
  echo "== the Windows stage"
  scripts/windows/test.sh || note_failure "the Windows stage" ""
fi
if ((status != 0)); then
  # The failing tests once more, so their own words come last (and a test
  # that passes the second time shows itself as flaky rather than broken).
  for dir in build/debug build/release build/tsan; do
    [[ -s $dir/Testing/Temporary/LastTestsFailed.log ]] || continue
    echo "== $dir: the failing tests again"
    (cd "$dir" && ctest --rerun-failed --output-on-failure 2>&1 | tail -n 80) || true
  done
  echo "== failed"
  printf '  %s\n' "${failed[@]}"
fi
exit $status
