#!/usr/bin/env bash
# Writing speed: the same 300 frames of 1920x1080 BGRA through the library's
# exports (bench/write_speed.cpp) and through the ffmpeg command line (raw BGRA
# in, the same codec and settings), codec by codec. Prints frames per second,
# CPU seconds and peak memory of each, and the library's speed over ffmpeg's.
#
#   bench/write_speed.sh            all processors
#   CPUS=0,1 bench/write_speed.sh   only those (taskset), e.g. a 2-core machine
#   ROUNDS=3 bench/write_speed.sh   each codec that many times, the two tools taking turns
#                                   (each goes first in every other round);
#                                   each column is the median of its rounds (default 1)
#   CODECS="png apcn" bench/write_speed.sh   only those codecs (their four-character codes)
#   TIMEOUT=300 bench/write_speed.sh  a tool still running after that many seconds (default 600)
#                                   is stopped; it and any tool that fails is reported as such
#   BUILD_CPUS=6-14 CPUS=2-5 ...    the build on other processors than the runs
#   LOCK=/tmp/bench.lock ...        each round (both tools, one codec) holds that lock (flock),
#                                   so benchmarks that share the processors take turns
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
frames=300
loop=30
rounds=${ROUNDS:-1}
limit=${TIMEOUT:-600}

pin=()
if [[ -n "${CPUS:-}" ]]; then pin=(taskset -c "$CPUS"); fi
build_pin=("${pin[@]}")
if [[ -n "${BUILD_CPUS:-}" ]]; then build_pin=(taskset -c "$BUILD_CPUS"); fi

"${build_pin[@]}" cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEST_SANITIZE=OFF \
  -DKEST_WARNINGS_AS_ERRORS=ON >/dev/null
"${build_pin[@]}" cmake --build "$build" -j 4 --target write_speed >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Holds the lock, if one is named, until `unlocked`.
locked() { if [[ -n "${LOCK:-}" ]]; then exec {lock_fd}>"$LOCK"; flock "$lock_fd"; fi; }
unlocked() { if [[ -n "${LOCK:-}" ]]; then exec {lock_fd}>&-; fi; }
locked
"${pin[@]}" "$build/bench/write_speed" raw $loop "$work/loop.raw"

# One movie's worth of writing before anything is timed: here the first 2.4 GB written
# after the loop took twice the system time of the next (the kernel's copy into the page
# cache ran at half speed, most likely memory a virtual machine's host had yet to back),
# a cost that would fall on whichever tool ran first.
"${pin[@]}" "$build/bench/write_speed" movie "raw " $frames "$work/warm.mov" "$work/loop.raw" >/dev/null
rm -f "$work/warm.mov"
unlocked

# Runs a tool under `time -v` into the log named first, on the chosen processors, stopped after
# $limit seconds; false when it hung or failed (what it said is left in the log's .err).
timed() {
  local log=$1
  shift
  # (timeout inside time: time's figures are then those of the tool, which timeout waits for)
  /usr/bin/time -v -o "$log" "${pin[@]}" timeout -k 5 "$limit" "$@" 2>"$log.err"
}

# "<what time -v says>" -> wall seconds, CPU seconds, peak kB
measure() {
  local log=$1
  local wall cpu peak
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,t,":"); s=0; for(i=1;i<=n;i++) s=s*60+t[i]; print s}' "$log")
  cpu=$(awk -F': ' '/User time/ {u=$2} /System time/ {s=$2} END {print u+s}' "$log")
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
  echo "$wall $cpu $peak"
}

codecs=(
  "raw |None|-c:v rawvideo -pix_fmt argb"
  "rle |Animation|-c:v qtrle -pix_fmt argb -g 10"
  "png |PNG|-c:v png -pix_fmt rgba"
  "jpeg|Photo-JPEG|-c:v mjpeg -pix_fmt yuvj420p -q:v 2"
  "apcn|ProRes 422|-c:v prores_ks -profile:v 2 -pix_fmt yuv422p10le"
  "ap4h|ProRes 4444|-c:v prores_ks -profile:v 4 -pix_fmt yuva444p10le"
  "avc1|H.264|-c:v libx264 -pix_fmt yuv420p -preset medium -tune zerolatency -profile:v high -crf 20 -g 10 -keyint_min 10 -sc_threshold 0 -bf 0 -x264-params rc-lookahead=0:sync-lookahead=0:ipratio=1.4"
)

printf '%s, %d frames of 1920x1080, processors: %s, median of %d round(s)\n' "$(date -u +%F)" $frames "${CPUS:-all ($(nproc))}" $rounds
printf '%-12s %10s %8s %9s  %10s %8s %9s  %6s\n' codec "ours fps" "CPU s" "peak MB" "ffmpeg fps" "CPU s" "peak MB" ratio
# The median of the numbers given
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print NR % 2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

for entry in "${codecs[@]}"; do
  IFS='|' read -r code name args <<<"$entry"
  if [[ -n "${CODECS:-}" && " $CODECS " != *" ${code// /} "* ]]; then continue; fi
  ours_s=() ours_c=() ours_p=() ff_s=() ff_c=() ff_p=() failed=""
  for ((round = 0; round < rounds; round++)); do
    locked
    # The tools take turns going first, round by round, so neither always meets the
    # machine as the other left it.
    if ((round % 2 == 0)); then order=(ours ffmpeg); else order=(ffmpeg ours); fi
    for tool in "${order[@]}"; do
      # Each tool starts with no other movie in the system's cache and nothing left to write
      # back (sync), so neither pays for the other's writing back to disk: a 2.4 GB movie is
      # past the kernel's threshold for writing back while it is made.
      rm -f "$work"/*.mov
      sync
      # Both tools are timed the same way: the whole process, start to end.
      if [[ $tool == ours ]]; then
        if ! timed "$work/ours.log" "$build/bench/write_speed" movie "$code" $frames "$work/ours.mov" \
            "$work/loop.raw" >"$work/ours.out"; then
          failed="Kest_QT hung or failed: $(tail -n 1 "$work/ours.log.err")"
          break 2
        fi
        read -r seconds cpu peak < <(measure "$work/ours.log")
        ours_s+=("$seconds") ours_c+=("$cpu") ours_p+=("$peak")
      else
        # shellcheck disable=SC2086
        if ! timed "$work/ffmpeg.log" ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgra -s 1920x1080 -r 30 \
            -stream_loop $((frames / loop)) -i "$work/loop.raw" -frames:v $frames $args "$work/ffmpeg.mov"; then
          failed="ffmpeg hung or failed: $(tail -n 1 "$work/ffmpeg.log.err")"
          break 2
        fi
        read -r seconds cpu peak < <(measure "$work/ffmpeg.log")
        ff_s+=("$seconds") ff_c+=("$cpu") ff_p+=("$peak")
      fi
    done
    unlocked
  done
  unlocked  # (a round that failed left it held)
  if [[ -n $failed ]]; then
    printf '%-12s %s\n' "$name" "$failed"
    continue
  fi
  awk -v n="$name" -v f=$frames -v os="$(median "${ours_s[@]}")" -v oc="$(median "${ours_c[@]}")" \
      -v op="$(median "${ours_p[@]}")" -v fs="$(median "${ff_s[@]}")" -v fc="$(median "${ff_c[@]}")" \
      -v fp="$(median "${ff_p[@]}")" 'BEGIN {
    printf "%-12s %10.1f %8.1f %9.0f  %10.1f %8.1f %9.0f  %6.2f\n", n, f/os, oc, op/1024, f/fs, fc, fp/1024, fs/os }'
done
