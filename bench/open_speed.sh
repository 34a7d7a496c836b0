#!/usr/bin/env bash
# How long the exports that open a movie file take (a benchmark, not a test):
# QTIsMovieSequence asked for every value and for the size alone (the
# difference is stepping through the frames shown), and QTReadAudio, on a
# 1080p H.264 movie of 10 s with AAC sound, a 1-hour 320x240 H.264 movie with
# AAC sound, and that hour without its sound. Medians of RUNS calls (default
# 10) after one not counted, with the fastest and the slowest.
# Usage: bench/open_speed.sh       CPUS=2,3 bench/open_speed.sh   (those processors only)
# The movies are made once into build/bench/ (about a minute, 360 MB).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-10}
[[ -d build/release ]] || scripts/build.sh release
cmake --build build/release -j "${KEST_BUILD_JOBS:-4}" --target open_speed Kest_QT >/dev/null
mkdir -p build/bench
pin=()
[[ -n ${CPUS:-} ]] && pin=(taskset -c "$CPUS")
make_movie() {  # NAME FFMPEG-ARGUMENTS...
  local movie=build/bench/$1
  shift
  if [[ ! -f $movie ]]; then
    "${pin[@]}" ffmpeg -v error -nostdin "$@" "$movie.part.mov"
    mv "$movie.part.mov" "$movie"
  fi
}
make_movie open_1080p.mov -f lavfi -i testsrc2=s=1920x1080:r=25:d=10 -f lavfi -i sine=f=440:d=10 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac
make_movie open_hour.mov -f lavfi -i testsrc2=s=320x240:r=25:d=3600 -f lavfi -i sine=f=440:d=3600 \
  -c:v libx264 -preset ultrafast -g 250 -pix_fmt yuv420p -c:a aac
make_movie open_hour_silent.mov -i build/bench/open_hour.mov -map 0:v -c copy
echo "| movie | call | median ms | fastest | slowest |"
echo "|---|---|---|---|---|"
for movie in open_1080p open_hour open_hour_silent; do
  for what in probe size sound; do
    [[ $movie == open_hour_silent && $what == sound ]] && continue
    read -r median fastest slowest < <("${pin[@]}" build/release/bench/open_speed build/release/Kest_QT.so \
      "build/bench/$movie.mov" "$what" "$runs")
    echo "| $movie | $what | $median | $fastest | $slowest |"
  done
done
