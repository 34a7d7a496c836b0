#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs the movie reading fuzzer for a while:
#   fuzz/run.sh [seconds]   (default 300)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
command -v clang++ >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends clang
cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEST_WARNINGS_AS_ERRORS=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKEST_FUZZ=ON -DKEST_SANITIZE=ON -DKEST_BUILD_TESTS=OFF >/dev/null
cmake --build build/fuzz -j 4 --target movie_reading_fuzzer
corpus=build/fuzz/corpus
mkdir -p "$corpus"
# Small seeds of the kinds the importer meets: QuickTime (both atom orders), MPEG-4, Matroska, AVI.
if [ -z "$(ls -A "$corpus")" ]; then
  src=(-f lavfi -i testsrc=s=32x24:r=10 -frames:v 6)
  ffmpeg -v error -y "${src[@]}" -c:v libx264 -g 3 -bf 1 "$corpus/h264.mov"
  ffmpeg -v error -y "${src[@]}" -c:v libx264 -g 3 -movflags +faststart "$corpus/h264.mp4"
  ffmpeg -v error -y "${src[@]}" -c:v mjpeg "$corpus/mjpeg.avi"
  ffmpeg -v error -y "${src[@]}" -c:v mpeg4 -bf 1 "$corpus/mpeg4.mkv"
  ffmpeg -v error -y "${src[@]}" -c:v qtrle "$corpus/qtrle.mov"
  ffmpeg -v error -y -itsoffset 0.2 -i "$corpus/h264.mov" -c copy "$corpus/lead.mov"
fi
# Inputs that crash, leak, hang or run out of memory land in build/fuzz/findings/, not the tree.
mkdir -p build/fuzz/findings
ASAN_OPTIONS=detect_leaks=1 build/fuzz/fuzz/movie_reading_fuzzer "$corpus" -max_total_time="$seconds" \
  -max_len=65536 -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix=build/fuzz/findings/
