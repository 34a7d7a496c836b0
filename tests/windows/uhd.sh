#!/usr/bin/env bash
# 3840x2160 movies in a 32-bit host that is not large-address-aware: for
# ProRes 4444, PNG and H.264 the host (kest_uhd_host.exe) writes FRAMES frames
# on every processor wine is given, reads every frame back and checks each,
# and watches the memory the DLL commits against BUDGET_MB; then ffprobe
# counts the frames of what it wrote. Prints "ok"/"FAIL" a check and each
# case's peaks; exits non-zero on a failure.
# Usage: uhd.sh DIR [FRAMES] [BUDGET_MB]   (DIR holds Kest_QT.dll and kest_uhd_host.exe)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=${1:?usage: uhd.sh DIR [FRAMES] [BUDGET_MB]}
frames=${2:-12}
# A third of the 2 GB a host has (683 MB): it keeps the other 1.3 GB for itself.
budget=${3:-683}
cd "$dir" || exit 1

passed=0 failed=0
check() {
  if [[ $1 == 0 ]]; then echo "ok    $2"; ((passed++)); else echo "FAIL  $2"; ((failed++)); fi
}

# IMAGE_FILE_LARGE_ADDRESS_AWARE (0x20) clear: the host gets 2 GB, not 4.
flags=$(i686-w64-mingw32-objdump -p kest_uhd_host.exe | sed -n 's/^Characteristics[[:space:]]*0x\([0-9a-f]*\)$/\1/p')
check "$([[ -n $flags ]] && (((0x$flags & 0x20) == 0)); echo $?)" \
  "kest_uhd_host.exe is not large-address-aware (characteristics 0x$flags)"

# codec, what ffprobe names it, the pixel format it keeps
for entry in "ap4h prores yuva444p12le" "png png rgba" "avc1 h264 yuv420p"; do
  read -r codec name format <<<"$entry"
  movie=uhd_$codec.mov
  echo "-- $codec: $frames frames of 3840x2160"
  if KEST_WINE_TIMEOUT=900 "$root/scripts/windows/wine_run.sh" kest_uhd_host.exe '.\Kest_QT.dll' "$codec" \
      "$frames" "$movie" "$budget" >"$codec.txt" 2>&1; then
    check 0 "the host's checks of $codec"
  else
    check 1 "the host's checks of $codec"
  fi
  grep -E '^(FAIL|note)|committed' "$codec.txt" | sed 's/^/      /'
  probed=$(ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=codec_name,width,height,pix_fmt,nb_read_frames -of csv=p=0 "$movie" 2>&1)
  check "$([[ $probed == "$name,3840,2160,$format,$frames" ]]; echo $?)" \
    "ffprobe reads $movie as $name 3840x2160 $format, $frames frames ($probed)"
  rm -f "$movie"
done
echo "$passed passed, $failed failed"
((failed == 0))
