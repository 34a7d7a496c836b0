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
# The demo replaces only its own files: in a folder it made (marked), the
# last run's; in any other folder qtmovie refuses to replace what is there.
marker="$out/.kest-qt-demo"
replace=()
if [[ ! -e $out ]]; then
  mkdir -p "$out"
  : >"$marker"
fi
[[ -e $marker ]] && replace=(--overwrite)
echo "== writing a movie"
"$qtmovie" "${replace[@]}" encode "$out/pattern.mov" --pattern 4 --size 640x360 --rate 30 --tone
echo "== what the library says of it"
"$qtmovie" info "$out/pattern.mov"
echo "== three of its frames"
"$qtmovie" "${replace[@]}" frames "$out/pattern.mov" "$out/frames" --from 0 --to 119 --every 59
echo "== its sound"
"$qtmovie" "${replace[@]}" audio "$out/pattern.mov" "$out/pattern.wav"
echo
echo "The files went to $(cd "$out" && pwd):"
for file in pattern.mov frames/frame_000000.png frames/frame_000059.png frames/frame_000118.png pattern.wav; do
  echo "  $file"
done
