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
#   BUILD_CPUS=6-14 bench/read_speed.sh  builds on those processors (default: CPUS, else all), as
#                                  many jobs as they are (KEST_BUILD_JOBS=3: three), leaving the
#                                  measured ones to others
# scripts/setup.sh runs only when a tool or a peer is missing, and the driver is made again only
# when its source is newer: a run that finds everything there goes straight to measuring.
# The peers are Debian's python3-opencv and python3-av (for /usr/bin/python3), installed here.
set -euo pipefail
cd "$(dirname "$0")/.."
build_cpus=${BUILD_CPUS:-${CPUS:-}}
pin=()
[[ -n $build_cpus ]] && pin=(taskset -c "$build_cpus")
jobs=${KEST_BUILD_JOBS:-$("${pin[@]}" nproc)}
if ! command -v cmake g++ ffmpeg >/dev/null || ! /usr/bin/python3 -c 'import av, cv2, numpy' 2>/dev/null; then
  scripts/setup.sh
  for p in python3-opencv python3-av; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$p"
  done
fi
[[ -f build/release/CMakeCache.txt ]] ||
  "${pin[@]}" cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEST_SANITIZE=OFF \
    -DKEST_WARNINGS_AS_ERRORS=ON >/dev/null
"${pin[@]}" cmake --build build/release -j "$jobs" --target Kest_QT
mkdir -p build/bench
driver=build/bench/read_speed_driver
if [[ ! -x $driver || bench/read_speed_driver.cpp -nt $driver || boundary/kest_qt.h -nt $driver ||
      boundary/kest_qt_loader.h -nt $driver ]]; then
  "${pin[@]}" g++ -std=c++20 -O2 -Wall -Wextra -Werror -Iboundary bench/read_speed_driver.cpp -o $driver -ldl
fi
/usr/bin/python3 bench/read_speed.py $driver "$PWD/build/release/Kest_QT.so" build/bench
