#!/usr/bin/env bash
# Many 720p movies open at once, read in order (frame 0 of each, then frame 1
# of each...), then closed: the process's peak memory and threads, and what it
# still holds once they are closed. A benchmark, not a test; the machine's
# load changes the frames per second, not the memory or the threads.
# Usage: bench/many_movies.sh [COUNT [FRAMES]]   (default 300 movies, 30 frames;
# then 20 movies opened, read and closed)
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-300}
frames=${2:-30}
[[ -d build/release ]] || scripts/build.sh release
cmake --build build/release -j "${KEST_BUILD_JOBS:-4}" --target many_movies Kest_QT >/dev/null
mkdir -p build/bench
movie=build/bench/many_720p.mov
if [[ ! -f $movie ]]; then
  ffmpeg -v error -f lavfi -i "testsrc2=s=1280x720:r=30,noise=alls=8:allf=t" -frames:v 60 \
    -c:v libx264 -pix_fmt yuv420p -g 30 "$movie.part.mov"
  mv "$movie.part.mov" "$movie"
fi
build/release/bench/many_movies build/release/Kest_QT.so "$movie" "$count" "$frames"
build/release/bench/many_movies build/release/Kest_QT.so "$movie" 20 "$frames"
