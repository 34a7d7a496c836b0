#!/usr/bin/env bash
# Writing speed and file size of this tree against another commit, codec by
# codec: the same 300 frames of 1920x1080 BGRA as bench/write_speed.sh, through
# each build's bench/write_speed. The two builds take turns, round by round,
# so a machine whose load drifts weighs on both alike; each figure is the
# median of its rounds.
#
#   bench/write_speed_against.sh COMMIT        e.g. the commit before a change to the writer
#   ROUNDS=5 CPUS=4-14 CODECS="avc1 apcn" bench/write_speed_against.sh COMMIT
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
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEST_SANITIZE=OFF -DKEST_WARNINGS_AS_ERRORS=ON)

if [[ ! -x $theirs_src/build/bench/write_speed ]]; then
  mkdir -p "$theirs_src"
  git -C "$root" archive "$commit" | tar -x -C "$theirs_src"
  "${pin[@]}" cmake -S "$theirs_src" -B "$theirs_src/build" "${flags[@]}" >/dev/null
  "${pin[@]}" cmake --build "$theirs_src/build" -j 4 --target write_speed >/dev/null
fi
"${pin[@]}" cmake -S "$root" -B "$ours" "${flags[@]}" >/dev/null
"${pin[@]}" cmake --build "$ours" -j 4 --target write_speed >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Copies, so that a build meanwhile changes neither.
cp "$ours/bench/write_speed" "$work/ours"
cp "$theirs_src/build/bench/write_speed" "$work/theirs"
"$work/ours" raw $loop "$work/loop.raw"
"$work/ours" movie "raw " $frames "$work/warm.mov" "$work/loop.raw" >/dev/null  # see write_speed.sh
rm -f "$work/warm.mov"

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print NR % 2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
# One movie by one build: "<seconds> <bytes>"
one() {
  local binary=$1 code=$2
  rm -f "$work"/*.mov
  sync
  /usr/bin/time -f %e -o "$work/time" "${pin[@]}" "$binary" movie "$code" $frames "$work/out.mov" "$work/loop.raw" >/dev/null
  echo "$(cat "$work/time") $(stat -c %s "$work/out.mov")"
}

printf '%s, %d frames of 1920x1080, processors: %s, median of %d rounds, %s against this tree\n' \
  "$(date -u +%F)" $frames "${CPUS:-all ($(nproc))}" "$rounds" "$commit"
printf '%-6s %12s %12s %8s  %14s %14s %10s\n' codec "$commit fps" "ours fps" "speed" "$commit bytes" "ours bytes" "size"
for code in "raw " "rle " "png " "jpeg" "apcn" "ap4h" "avc1"; do
  if [[ -n "${CODECS:-}" && " $CODECS " != *" ${code// /} "* ]]; then continue; fi
  t_s=() t_b=() o_s=() o_b=()
  for ((round = 0; round < rounds; round++)); do
    # Who goes first alternates too.
    if ((round % 2 == 0)); then
      read -r s b < <(one "$work/theirs" "$code"); t_s+=("$s") t_b+=("$b")
      read -r s b < <(one "$work/ours" "$code"); o_s+=("$s") o_b+=("$b")
    else
      read -r s b < <(one "$work/ours" "$code"); o_s+=("$s") o_b+=("$b")
      read -r s b < <(one "$work/theirs" "$code"); t_s+=("$s") t_b+=("$b")
    fi
  done
  awk -v c="$code" -v f=$frames -v ts="$(median "${t_s[@]}")" -v os="$(median "${o_s[@]}")" \
      -v tb="$(median "${t_b[@]}")" -v ob="$(median "${o_b[@]}")" 'BEGIN {
    printf "%-6s %12.1f %12.1f %+7.1f%%  %14.0f %14.0f %+9.3f%%\n", c, f/ts, f/os, 100*(ts/os-1), tb, ob, 100*(ob/tb-1) }'
done
