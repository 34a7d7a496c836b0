#!/usr/bin/env bash
# Builds the fuzz targets with clang (ASan + UBSan + libFuzzer) and runs each
# for a fixed time, starting from its committed corpus:
#   fuzz/run.sh [seconds per target] [target...]   (default 300; both targets)
# Targets: movie_reading (probing, opening, drawing), sound_paths (QTReadAudio
# from a hostile source, QTWriteAudio of a hostile movie). The committed corpus
# is fuzz/corpus/<target>/: every input that ever failed is kept there
# (found-*), with the small seeds. New inputs go to build/fuzz/corpus/<target>/
# and what crashes, leaks, hangs or runs out of memory to build/fuzz/findings/,
# never into the tree. Exit status 1 when a target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(movie_reading sound_paths)
command -v clang++-14 >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends clang-14 libclang-rt-14-dev
cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DKEST_FUZZ=ON -DKEST_SANITIZE=ON -DKEST_BUILD_TESTS=OFF >/dev/null
cmake --build build/fuzz -j "${KEST_BUILD_JOBS:-$(nproc)}" --target "${targets[@]/%/_fuzzer}"
mkdir -p build/fuzz/findings
status=0
for target in "${targets[@]}"; do
  corpus=build/fuzz/corpus/$target
  mkdir -p "$corpus"
  rm -f build/fuzz/findings/"$target"-*  # a run reports only what it found itself
  echo "== fuzzing $target for $seconds s"
  # The committed corpus is read, never written: new inputs land in the build's.
  # A fixed seed (KEST_FUZZ_SEED) makes a short run in the tests walk the same
  # paths each time, so what it finds is a fault and not a roll of the dice.
  ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=tests/sanitizer/lsan.supp \
    "build/fuzz/fuzz/${target}_fuzzer" "$corpus" "fuzz/corpus/$target" -max_total_time="$seconds" \
    -seed="${KEST_FUZZ_SEED:-1}" -max_len=65536 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/findings/$target-" 2>&1 | grep -E "DONE|^==[0-9]+==ERROR|^SUMMARY|stat::number_of_executed|Test unit written" \
    || true
  if ls build/fuzz/findings/"$target"-* >/dev/null 2>&1; then
    echo "$target found: $(ls build/fuzz/findings/"$target"-*)"
    status=1
  fi
done
exit $status
