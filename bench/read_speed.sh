#!/usr/bin/env bash
# Reading speed against ffmpeg, OpenCV and PyAV (a benchmark, not a test):
#   bench/read_speed.sh            builds the release library and the driver, makes the
#                                  1080p movies once (build/bench/) and prints the figures.
#   RUNS=5 bench/read_speed.sh     medians of 5 rounds instead of 3
#   CPUS=0,1 bench/read_speed.sh   the library and every peer on those processors only
#                                  (taskset), e.g. as a 2-core machine
#   TIMEOUT=120 bench/read_speed.sh  a tool still running after 120 s (default 300) is
#                                  stopped and reported as hung; the run goes on
#   MOVIES="png.mov h264.mov" bench/read_speed.sh   only those movies
#   CASES="random thumbnail" bench/read_speed.sh     only those cases (in-order random thumbnail)
#   TOOLS="Kest_QT PyAV" bench/read_speed.sh         only those tools (ffmpeg OpenCV PyAV PyAV-own)
#   AGAINST=/tmp/old/Kest_QT.so bench/read_speed.sh  another build of the library as well, taking
#                                  turns with this one (an A/B run), shown as Kest_QT-B
#   LOCK=/tmp/bench.lock bench/read_speed.sh         each measurement holds that lock (flock) while
#                                  it runs: processors shared with others' measurements
# The peers are Debian's python3-opencv and python3-av (for /usr/bin/python3), installed here.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
for p in python3-opencv python3-av; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$p"
done
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEST_SANITIZE=OFF -DKEST_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build/release -j 4 --target Kest_QT
mkdir -p build/bench
g++ -std=c++20 -O2 -Wall -Wextra -Werror -Iboundary bench/read_speed_driver.cpp -o build/bench/read_speed_driver -ldl
/usr/bin/python3 bench/read_speed.py build/bench/read_speed_driver "$PWD/build/release/Kest_QT.so" build/bench
