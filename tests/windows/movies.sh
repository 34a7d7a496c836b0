#!/usr/bin/env bash
# The Linux side of the Windows host's movie runs, with Debian's ffmpeg and
# ffprobe as the independent reader and maker.
#   movies.sh prepare DIR   makes the movies the host reads, and movies.txt
#   movies.sh check DIR     checks what the host wrote and drew there
# Prints "ok"/"FAIL" a check and a count at the end; exits non-zero on a failure.
set -uo pipefail
command=${1:?usage: movies.sh prepare|check DIR}
dir=${2:?usage: movies.sh prepare|check DIR}
cd "$dir" || exit 1

passed=0 failed=0
check() { # check CONDITION-STATUS DESCRIPTION
  if [[ $1 == 0 ]]; then echo "ok    $2"; ((passed++)); else echo "FAIL  $2"; ((failed++)); fi
}
summary() { echo "$passed passed, $failed failed"; ((failed == 0)); }
make_movie() { ffmpeg -v error -nostdin -y "$@" </dev/null; }

# One stream's entry, e.g. probe file.mov v:0 width
probe() {
  ffprobe -v error -count_frames -select_streams "$2" -show_entries "stream=$3" -of default=nw=1:nk=1 "$1" |
    head -n1
}
# Frames whose red changes by 37 a frame and whose green and blue are ramps:
# any two neighbouring frames differ everywhere, so a wrong index shows.
pattern() { echo "color=c=black:s=$1:r=$2,format=rgb24,geq=r='mod(N*37,256)':g='mod(X*4+N*11,256)':b='mod(Y*5,256)'"; }
# PSNR between two raw BGRA streams of one size, "inf" when identical.
psnr() {
  ffmpeg -hide_banner -nostats -nostdin -f rawvideo -pix_fmt bgra -s "$1" -i "$2" \
    -f rawvideo -pix_fmt bgra -s "$1" -i "$3" -lavfi psnr -f null - 2>&1 |
    sed -n 's/.*PSNR .*average:\([^ ]*\).*/\1/p' | tail -n1
}
good_psnr() { [[ $1 == inf ]] || awk -v p="$1" 'BEGIN { exit !(p + 0 >= 30) }'; }
decoded_sound() { ffmpeg -v error -nostdin -y -i "$1" -map 0:a:0 -f s16le -acodec pcm_s16le "$2"; }

prepare() {
  make_movie -f lavfi -i "$(pattern 64x48 25)" -frames:v 25 -c:v png png_é.mov
  make_movie -f lavfi -i "$(pattern 160x120 30000/1001)" -frames:v 30 -c:v libx264 -pix_fmt yuv420p \
    -bf 2 -g 12 h264_é.mp4
  make_movie -f lavfi -i "$(pattern 64x48 15)" -frames:v 15 -c:v mjpeg -q:v 2 -pix_fmt yuvj420p mjpeg_é.avi
  make_movie -f lavfi -i "$(pattern 64x48 24)" -frames:v 12 -c:v prores_ks prores_é.mov
  make_movie -f lavfi -i "$(pattern 64x48 10)" -frames:v 10 -c:v qtrle qtrle_é.mov
  make_movie -f lavfi -i "$(pattern 64x48 10)" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
    -t 0.5 -c:v png -c:a pcm_s16le sound_source_é.mov
  echo "this is not a movie" >not_a_movie.txt
  : >movies.txt
  for movie in png_é.mov h264_é.mp4 mjpeg_é.avi prores_é.mov qtrle_é.mov; do
    rate=$(probe "$movie" v:0 r_frame_rate | awk -F/ '{ printf "%.6f", $1 / $2 }')
    echo "$movie $(probe "$movie" v:0 width) $(probe "$movie" v:0 height)" \
      "$(probe "$movie" v:0 nb_read_frames) $rate" >>movies.txt
  done
  cat movies.txt
}

check_written() {
  local movie=café.mov
  check "$([[ -f $movie ]]; echo $?)" "$movie was written under its UTF-8 name"
  [[ -f $movie ]] || return
  check "$([[ $(probe $movie v:0 width)x$(probe $movie v:0 height) == 64x48 ]]; echo $?)" "$movie: 64x48"
  local frames rate
  frames=$(probe $movie v:0 nb_read_frames) rate=$(probe $movie v:0 r_frame_rate)
  check "$([[ $frames == 30 ]]; echo $?)" "$movie: 30 frames ($frames)"
  check "$([[ $rate == 2997/100 ]]; echo $?)" "$movie: 29.97 fps, 100 units a frame at 2997 a second ($rate)"
  value=$(probe $movie v:0 codec_name)
  check "$([[ $value == png ]]; echo $?)" "$movie: PNG, as QTConfig chose ($value)"
  local value
  value=$(ffmpeg -nostdin -v error -i $movie -f rawvideo -pix_fmt bgra - | wc -c)
  check "$([[ $value == $(stat -c %s sent_frames.bgra) ]]; echo $?)" "$movie: decodes to as many frames as were sent"
  value=$(ffmpeg -nostdin -v error -i $movie -f rawvideo -pix_fmt bgra decoded_frames.bgra -y && psnr 64x48 decoded_frames.bgra sent_frames.bgra)
  check "$([[ $value == inf ]]; echo $?)" "$movie: the frames are exactly the ones sent (PSNR $value dB)"
  value="$(probe $movie a:0 sample_rate) $(probe $movie a:0 channels)"
  check "$([[ $value == "44100 2" ]]; echo $?)" "$movie: sound at 44100 Hz, 2 channels ($value)"
  decoded_sound $movie written.s16le
  check "$(cmp -s written.s16le sent_sound.s16le; echo $?)" \
    "$movie: the sound decodes to the $(($(stat -c %s sent_sound.s16le) / 4)) sample frames sent"
  check "$([[ -f written_sound_é.wav ]] && decoded_sound written_sound_é.wav written_wav.s16le &&
    [[ ! -s written_wav.s16le ]]; echo $?)" "written_sound_é.wav, made before the movie was finished, is empty"
  check "$([[ -f finished_sound_é.wav ]] && decoded_sound finished_sound_é.wav finished_wav.s16le &&
    cmp -s finished_wav.s16le sent_sound.s16le; echo $?)" "finished_sound_é.wav holds the sound sent"
}

check_dubbed() {
  local movie=dubbed_é.mov
  check "$([[ -f $movie ]]; echo $?)" "$movie was written"
  [[ -f $movie ]] || return
  local value
  value="$(probe $movie v:0 nb_read_frames) $(probe $movie v:0 r_frame_rate)"
  check "$([[ $value == "10 10/1" ]]; echo $?)" "$movie: 10 frames at 10 fps ($value)"
  value="$(probe $movie a:0 sample_rate) $(probe $movie a:0 channels)"
  check "$([[ $value == "48000 1" ]]; echo $?)" "$movie: sound at 48000 Hz, 1 channel ($value)"
  decoded_sound sound_source_é.mov source.s16le
  decoded_sound $movie dubbed.s16le
  check "$(cmp -s dubbed.s16le source.s16le; echo $?)" "$movie: its sound is sound_source_é.mov's"
  check "$([[ -f read_sound_é.wav ]] && decoded_sound read_sound_é.wav read_wav.s16le &&
    cmp -s read_wav.s16le source.s16le; echo $?)" "read_sound_é.wav holds sound_source_é.mov's sound"
}

check_drawn() {
  local movie width height frames rate got index value
  while read -r movie width height frames rate; do
    for got in got_"$movie"_*.bgra; do
      [[ -f $got ]] || { check 1 "$movie: the host drew no frame"; continue; }
      index=${got#got_"$movie"_} index=${index%.bgra}
      ffmpeg -v error -nostdin -y -i "$movie" -vf "select=eq(n\,$index)" -fps_mode passthrough -frames:v 1 \
        -pix_fmt bgra -f rawvideo "ref_${movie}_$index.bgra"
      value=$(psnr "${width}x$height" "$got" "ref_${movie}_$index.bgra")
      check "$(good_psnr "$value"; echo $?)" "$movie: frame $index is ffmpeg's frame $index (PSNR $value dB)"
    done
  done <movies.txt
}

# A movie the host wrote in a lossy codec: its codec, frame count, rate, and
# frames close to the ones sent.
check_codec() { # check_codec NAME CODEC
  local movie=$1.mov value
  check "$([[ -f $movie ]]; echo $?)" "$movie was written"
  [[ -f $movie ]] || return
  value="$(probe $movie v:0 codec_name) $(probe $movie v:0 nb_read_frames) $(probe $movie v:0 r_frame_rate)"
  check "$([[ $value == "$2 30 25/1" ]]; echo $?)" "$movie: $2, 30 frames at 25 fps ($value)"
  value=$(ffmpeg -nostdin -v error -y -i $movie -f rawvideo -pix_fmt bgra "$1_decoded.bgra" &&
    psnr 64x48 "$1_decoded.bgra" "$1_sent.bgra")
  check "$(good_psnr "$value"; echo $?)" "$movie: the frames are close to the ones sent (PSNR $value dB)"
}

# The frames ffprobe finds to be key frames, against those asked for.
check_key_frames() { # check_key_frames MOVIE "INDICES"
  local found
  found=$(ffprobe -v error -select_streams v:0 -show_entries frame=key_frame -of csv=p=0 "$1" |
    awk '$1 == 1 { printf "%s%d", sep, NR - 1; sep = " " }')
  check "$([[ $found == "$2" ]]; echo $?)" "$1: key frames at $2 only ($found)"
}

case $command in
  prepare) prepare ;;
  check)
    check_written; check_dubbed; check_drawn; check_codec jpeg_é mjpeg
    check_codec h264_é h264; check_key_frames h264_é.mov "0 10 20"
    summary ;;
  *) echo "usage: movies.sh prepare|check DIR" >&2; exit 2 ;;
esac
