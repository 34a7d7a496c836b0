#!/usr/bin/env bash
# Sets everything up, builds the library and runs the main job: qtmovie, a
# host that loads Kest_QT at run time, writes a movie of a moving test pattern
# with a tone, says what it is, takes three of its frames out as PNG files and
# its sound out as a WAVE file.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
qtmovie=build/release/tools/qtmovie
out=${KEST_DEMO_OUT:-build/demo}
rm -rf "$out"
mkdir -p "$out"
echo "== writing a movie"
"$qtmovie" encode "$out/pattern.mov" --pattern 4 --size 640x360 --rate 30 --tone
echo "== what the library says of it"
"$qtmovie" info "$out/pattern.mov"
echo "== three of its frames"
"$qtmovie" frames "$out/pattern.mov" "$out/frames" --from 0 --to 119 --every 59
echo "== its sound"
"$qtmovie" audio "$out/pattern.mov" "$out/pattern.wav"
echo
echo "The files went to $(cd "$out" && pwd):"
(cd "$out" && find . -type f | sort | sed 's|^\./|  |')
