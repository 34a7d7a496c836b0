#!/usr/bin/env bash
# Writing speed, CPU time, peak memory and file size of this tree against
# another commit, codec by codec: the same 300 frames of 1920x1080 BGRA as bench/write_speed.sh, through
# each build's bench/write_speed. The two builds take turns, round by round,
# so a machine whose load drifts weighs on both alike; each figure is the
# median of its rounds.
#
#   bench/write_speed_against.sh COMMIT        e.g. the commit before a change to the writer
#   ROUNDS=5 CPUS=4-14 CODECS="avc1 apcn" bench/write_speed_against.sh COMMIT
#   BUILD_CPUS=6-14 CPUS=2-5 ...   the builds on other processors than the runs
#   LOCK=/tmp/bench.lock ...       each round (both builds, one codec) holds that lock
#                                  (flock), so benchmarks that share the processors take turns
#
# The other commit is built once under build/against-COMMIT (kept for the next run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$root" rev-parse --short "${1:?usage: $0 COMMIT}")
ours=$root/build/release
theirs_src=$root/build/against-$commit
frames=300
loop=30
rounds=${ROUNDS:-3}
pin=()
if [[ -n "${CPUS:-}" ]]; then pin=(taskset -c "$CPUS"); fi
build_pin=("${pin[@]}")
if [[ -n "${BUILD_CPUS:-}" ]]; then build_pin=(taskset -c "$BUILD_CPUS"); fi
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEST_SANITIZE=OFF -DKEST_WARNINGS_AS_ERRORS=ON)

if [[ ! -x $theirs_src/build/bench/write_speed ]]; then
  mkdir -p "$theirs_src"
  git -C "$root" archive "$commit" | tar -x -C "$theirs_src"
  "${build_pin[@]}" cmake -S "$theirs_src" -B "$theirs_src/build" "${flags[@]}" >/dev/null
  "${build_pin[@]}" cmake --build "$theirs_src/build" -j 4 --target write_speed >/dev/null
fi
"${build_pin[@]}" cmake -S "$root" -B "$ours" "${flags[@]}" >/dev/null
"${build_pin[@]}" cmake --build "$ours" -j 4 --target write_speed >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Copies, so that a build meanwhile changes neither.
cp "$ours/bench/write_speed" "$work/ours"
cp "$theirs_src/build/bench/write_speed" "$work/theirs"
# Holds the lock, if one is named, until `unlocked`.
locked() { if [[ -n "${LOCK:-}" ]]; then exec {lock_fd}>"$LOCK"; flock "$lock_fd"; fi; }
unlocked() { if [[ -n "${LOCK:-}" ]]; then exec {lock_fd}>&-; fi; }
locked
"${pin[@]}" "$work/ours" raw $loop "$work/loop.raw"
"${pin[@]}" "$work/ours" movie "raw " $frames "$work/warm.mov" "$work/loop.raw" >/dev/null  # see write_speed.sh
rm -f "$work/warm.mov"
unlocked

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print NR % 2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
# One movie by one build: "<seconds> <CPU seconds> <peak kB> <bytes>"
one() {
  local binary=$1 code=$2
  rm -f "$work"/*.mov
  sync
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "${pin[@]}" "$binary" movie "$code" $frames "$work/out.mov" \
    "$work/loop.raw" >/dev/null
  read -r wall user system peak <"$work/time"
  echo "$wall $(awk -v u="$user" -v s="$system" 'BEGIN {print u + s}') $peak $(stat -c %s "$work/out.mov")"
}

printf '%s, %d frames of 1920x1080, processors: %s, median of %d rounds, %s against this tree\n' \
  "$(date -u +%F)" $frames "${CPUS:-all ($(nproc))}" "$rounds" "$commit"
# Each figure of the other commit, then ours: frames a second, CPU seconds, peak MB, bytes
printf '%-6s %11s %9s %7s  %13s  %15s  %25s %8s\n' codec "$commit fps" ours speed "CPU s, ours" \
  "peak MB, ours" "bytes, ours" size
for code in "raw " "rle " "png " "jpeg" "apcn" "ap4h" "avc1"; do
  if [[ -n "${CODECS:-}" && " $CODECS " != *" ${code// /} "* ]]; then continue; fi
  t_s=() t_c=() t_p=() t_b=() o_s=() o_c=() o_p=() o_b=()
  theirs() { read -r s c p b < <(one "$work/theirs" "$code"); t_s+=("$s") t_c+=("$c") t_p+=("$p") t_b+=("$b"); }
  ours() { read -r s c p b < <(one "$work/ours" "$code"); o_s+=("$s") o_c+=("$c") o_p+=("$p") o_b+=("$b"); }
  for ((round = 0; round < rounds; round++)); do
    # Who goes first alternates too.
    locked
    if ((round % 2 == 0)); then theirs; ours; else ours; theirs; fi
    unlocked
  done
  awk -v c="$code" -v f=$frames -v ts="$(median "${t_s[@]}")" -v os="$(median "${o_s[@]}")" \
      -v tc="$(median "${t_c[@]}")" -v oc="$(median "${o_c[@]}")" \
      -v tp="$(median "${t_p[@]}")" -v op="$(median "${o_p[@]}")" \
      -v tb="$(median "${t_b[@]}")" -v ob="$(median "${o_b[@]}")" 'BEGIN {
    printf "%-6s %11.1f %9.1f %+6.1f%%  %6.1f %6.1f  %7.0f %7.0f  %12.0f %12.0f %+7.3f%%\n", c, f/ts, f/os,
      100*(ts/os-1), tc, oc, tp/1024, op/1024, tb, ob, 100*(ob/tb-1) }'
done
