#!/usr/bin/env bash
# What laying a dubbed movie out again in time order costs: 300 frames of
# 1920x1080 (bench/write_speed's), then 10 s of 48 kHz stereo PCM taken in
# with QTReadAudio after them, so the close writes the movie again in time
# order beside it. The same movie without the sound is written in turn. Prints,
# codec by codec, each one's whole write, what the dub adds (taking the sound
# in, a small part, and the new layout) and its share, the dubbed movie's
# close alone (its frames are all in the file by then: QTReadAudio waits for
# them) and its size.
#
#   bench/dub_speed.sh                 ROUNDS=3 CPUS=4-14 CODECS="avc1 apcn" bench/dub_speed.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
frames=300
loop=30
rounds=${ROUNDS:-1}
pin=()
if [[ -n "${CPUS:-}" ]]; then pin=(taskset -c "$CPUS"); fi
"${pin[@]}" cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEST_SANITIZE=OFF \
  -DKEST_WARNINGS_AS_ERRORS=ON >/dev/null
"${pin[@]}" cmake --build "$build" -j 4 --target write_speed >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/bench/write_speed" "$work/write_speed"
"$work/write_speed" raw $loop "$work/loop.raw"
ffmpeg -v error -nostdin -f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 -ac 2 -c:a pcm_s16le \
  "$work/sound.wav"
"$work/write_speed" movie "raw " $frames "$work/warm.mov" "$work/loop.raw" >/dev/null  # see write_speed.sh
rm -f "$work/warm.mov"

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print NR % 2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
printf '%s, %d frames of 1920x1080 and 10 s of sound taken in after them, processors: %s, median of %d round(s)\n' \
  "$(date -u +%F)" $frames "${CPUS:-all ($(nproc))}" "$rounds"
printf '%-6s %10s %10s %10s %8s %10s %14s\n' codec "plain s" "dubbed s" "added s" "share" "close s" "bytes"
for code in "raw " "rle " "png " "jpeg" "apcn" "ap4h" "avc1"; do
  if [[ -n "${CODECS:-}" && " $CODECS " != *" ${code// /} "* ]]; then continue; fi
  whole=() close=() plain=() size=0
  for ((round = 0; round < rounds; round++)); do
    rm -f "$work"/*.mov
    sync
    read -r _ w c < <("${pin[@]}" "$work/write_speed" movie "$code" $frames "$work/out.mov" "$work/loop.raw" \
                        "$work/sound.wav")
    whole+=("$w") close+=("$c") size=$(stat -c %s "$work/out.mov")
    rm -f "$work"/*.mov
    sync
    read -r _ w _ < <("${pin[@]}" "$work/write_speed" movie "$code" $frames "$work/out.mov" "$work/loop.raw")
    plain+=("$w")
  done
  awk -v k="$code" -v w="$(median "${whole[@]}")" -v c="$(median "${close[@]}")" -v p="$(median "${plain[@]}")" \
      -v b="$size" 'BEGIN {
    printf "%-6s %10.2f %10.2f %10.2f %7.1f%% %10.2f %14.0f\n", k, p, w, w-p, 100*(w-p)/p, c, b }'
done
