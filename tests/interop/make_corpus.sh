#!/usr/bin/env bash
# Writes the interoperability corpus into OUTDIR: short stamped movies (every
# frame unlike the one before), each made by a writer no one here wrote, in
# the structures real files have. One file a case, named writer_structure.ext.
#
#   make_corpus.sh OUTDIR [LQT_WRITER_SOURCE]
#
# A writer that fails is reported on standard error and the script goes on;
# its exit status is then 1. The comparison is corpus_check's.
set -uo pipefail
out=${1:?usage: make_corpus.sh OUTDIR}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
cd "$out" || exit 1
failed=0
note() { echo "make_corpus: $*" >&2; }
made() {  # made FILE COMMAND...: runs the writer, checks it left a file with a stream in it
  local file=$1; shift
  if ! "$@" >"$file.log" 2>&1 || [[ ! -s $file ]] ||
    [[ -z $(ffprobe -v error -show_entries stream=index -of csv=p=0 "$file" 2>>"$file.log") ]]; then
    note "$file: writer failed: $(tail -n 3 "$file.log" | tr '\n' ' ')"
    rm -f "$file"
    failed=1
  else
    rm -f "$file.log"
  fi
}
ff() { ffmpeg -v error -nostdin -y "$@"; }

# ---- sources ------------------------------------------------------------------
# 2 s at 24 fps with a frame counter drawn in (testsrc2), and a tone.
ff -f lavfi -i testsrc2=size=160x120:rate=24:duration=2 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 \
  -c:v ffv1 -c:a pcm_s16le source.mkv || { note "no source"; exit 1; }
ff -f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -c:v ffv1 long.mkv
ff -i source.mkv -an -f yuv4mpegpipe -pix_fmt yuv420p source.y4m

# ---- GStreamer ----------------------------------------------------------------
gst() { gst-launch-1.0 -q "$@"; }
# A moving ball and the running time written on every frame.
vsrc="videotestsrc num-buffers=48 pattern=ball ! video/x-raw,width=160,height=120,framerate=24/1 ! timeoverlay font-desc=Sans,12"
asrc="audiotestsrc num-buffers=94 samplesperbuffer=1024 ! audio/x-raw,rate=48000,channels=2"
made gst_qtmux_h264.mov gst $vsrc ! x264enc bframes=0 ! h264parse ! qtmux ! filesink location=gst_qtmux_h264.mov
made gst_qtmux_h264_bframes.mov gst $vsrc ! x264enc bframes=2 ! h264parse ! qtmux ! filesink location=gst_qtmux_h264_bframes.mov
made gst_mp4mux_h264_bframes.mp4 gst $vsrc ! x264enc bframes=3 ! h264parse ! mp4mux ! filesink location=gst_mp4mux_h264_bframes.mp4
made gst_mp4mux_fragmented.mp4 gst $vsrc ! x264enc bframes=2 key-int-max=12 ! h264parse ! mp4mux fragment-duration=500 ! filesink location=gst_mp4mux_fragmented.mp4
made gst_mp4mux_h264_aac.mp4 gst $vsrc ! x264enc bframes=2 ! h264parse ! mp4mux name=m ! filesink location=gst_mp4mux_h264_aac.mp4 $asrc ! avenc_aac ! aacparse ! m.
pcm="audioconvert ! audio/x-raw,format=S16LE"
made gst_qtmux_jpeg.mov gst $vsrc ! jpegenc ! qtmux name=m ! filesink location=gst_qtmux_jpeg.mov $asrc ! $pcm ! m.
made gst_qtmux_prores.mov gst $vsrc ! videoconvert ! video/x-raw,format=Y444_10LE ! avenc_prores ! qtmux ! filesink location=gst_qtmux_prores.mov
made gst_qtmux_mpeg4.mov gst $vsrc ! avenc_mpeg4 max-bframes=2 ! qtmux ! filesink location=gst_qtmux_mpeg4.mov
made gst_qtmux_raw.mov gst $vsrc ! videoconvert ! video/x-raw,format=RGB ! qtmux ! filesink location=gst_qtmux_raw.mov
made gst_qtmux_png.mov gst $vsrc ! videoconvert ! pngenc ! qtmux ! filesink location=gst_qtmux_png.mov
made gst_avimux_h264_bframes.avi gst $vsrc ! x264enc bframes=2 ! h264parse ! avimux ! filesink location=gst_avimux_h264_bframes.avi
made gst_avimux_mpeg4_bframes.avi gst $vsrc ! avenc_mpeg4 max-bframes=2 ! avimux ! filesink location=gst_avimux_mpeg4_bframes.avi
made gst_avimux_jpeg.avi gst $vsrc ! jpegenc ! avimux name=m ! filesink location=gst_avimux_jpeg.avi $asrc ! $pcm ! m.
made gst_matroskamux_h264.mkv gst $vsrc ! x264enc bframes=2 ! h264parse ! matroskamux ! filesink location=gst_matroskamux_h264.mkv
made gst_matroskamux_h264_vorbis.mkv gst $vsrc ! x264enc bframes=2 ! h264parse ! matroskamux name=m ! filesink location=gst_matroskamux_h264_vorbis.mkv $asrc ! audioconvert ! vorbisenc ! m.
made gst_webmmux_vp8.webm gst $vsrc ! vp8enc deadline=1 ! webmmux ! filesink location=gst_webmmux_vp8.webm
made gst_webmmux_vp9.webm gst $vsrc ! vp9enc deadline=1 ! webmmux ! filesink location=gst_webmmux_vp9.webm
made gst_mpegtsmux_h264_aac.ts gst $vsrc ! x264enc bframes=2 ! h264parse ! mpegtsmux name=m ! filesink location=gst_mpegtsmux_h264_aac.ts $asrc ! avenc_aac ! aacparse ! m.

# ---- libquicktime ---------------------------------------------------------------
lqt_source=${2:-$here/lqt_writer.c}
if cc -O1 -o lqt_writer "$lqt_source" $(pkg-config --cflags --libs libquicktime) 2>lqt_writer.log; then
  for codec in raw rawalpha jpeg png pngalpha yuv2 2vuy yuvs v210 v308 v408 v410 yv12 yuv4 x264; do
    made "lqt_$codec.mov" ./lqt_writer "lqt_$codec.mov" "$codec" 160 120 30
  done
  made lqt_dv_pal.mov ./lqt_writer lqt_dv_pal.mov dv_pal 720 576 10
else
  note "libquicktime writer does not build: $(head -n 3 lqt_writer.log)"
  failed=1
fi

# ---- the x264 command line and mkvmerge --------------------------------------------
made x264_raw.264 x264 --quiet --bframes 3 -o x264_raw.264 source.y4m
made x264_cli.mkv x264 --quiet --bframes 3 -o x264_cli.mkv source.y4m
ff -i source.mkv -c:v libx264 -bf 3 -c:a aac ffmpeg_for_remux.mp4
made mkvmerge_from_mp4.mkv mkvmerge -q -o mkvmerge_from_mp4.mkv ffmpeg_for_remux.mp4
made mkvmerge_from_264.mkv mkvmerge -q -o mkvmerge_from_264.mkv --default-duration 0:24fps x264_raw.264
rm -f ffmpeg_for_remux.mp4

# ---- VLC, as a user that is not root (VLC refuses root) ---------------------------
if command -v cvlc >/dev/null; then
  vlc_dir=$(mktemp -d)
  chmod 755 "$vlc_dir"
  ff -i source.mkv -c:v ffv1 -c:a pcm_s16le "$vlc_dir/in.mkv"
  chmod 777 "$vlc_dir"
  chmod 644 "$vlc_dir/in.mkv"
  as_user=()
  [[ $(id -u) == 0 ]] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$vlc_dir")
  vlc_mux() {  # vlc_mux NAME MUX TRANSCODING
    "${as_user[@]}" cvlc -q -I dummy --no-sout-all --sout-keep "$vlc_dir/in.mkv" \
      --sout "#transcode{$3}:std{access=file,mux=$2,dst=$vlc_dir/$1}" vlc://quit
    cp "$vlc_dir/$1" "$1"
  }
  h264_aac=vcodec=h264,acodec=mp4a,ab=96
  made vlc_mp4_h264.mp4 vlc_mux vlc_mp4_h264.mp4 mp4 $h264_aac
  made vlc_mov_h264.mov vlc_mux vlc_mov_h264.mov mov $h264_aac
  made vlc_mkv_h264.mkv vlc_mux vlc_mkv_h264.mkv mkv $h264_aac
  made vlc_ts_h264.ts vlc_mux vlc_ts_h264.ts ts $h264_aac
  # VLC's MPEG-4 encoder opens only with a frame rate named, and its AVI takes no AAC.
  made vlc_avi_mp4v.avi vlc_mux vlc_avi_mp4v.avi avi vcodec=mp4v,fps=24,vb=800,acodec=mpga,ab=96
  rm -rf "$vlc_dir"
else
  note "no VLC"
  failed=1
fi

# ---- ffmpeg's unusual structures ----------------------------------------------------
h264=(-c:v libx264 -preset veryfast -bf 3)
made ff_fragmented.mp4 ff -i source.mkv "${h264[@]}" -c:a aac -movflags frag_keyframe+empty_moov -g 12 ff_fragmented.mp4
made ff_faststart.mp4 ff -i source.mkv "${h264[@]}" -c:a aac -movflags faststart ff_faststart.mp4
made ff_bframes_editlist.mov ff -i source.mkv "${h264[@]}" -c:a pcm_s16le ff_bframes_editlist.mov
made ff_bframes_no_editlist.mp4 ff -i source.mkv "${h264[@]}" -an -use_editlist 0 ff_bframes_no_editlist.mp4
made ff_negative_cts.mp4 ff -i source.mkv "${h264[@]}" -an -movflags negative_cts_offsets ff_negative_cts.mp4
made ff_vfr_dropped.mp4 ff -i source.mkv -an -vf "select='not(eq(mod(n\,5)\,3))*not(eq(mod(n\,7)\,2))'" \
  -fps_mode vfr "${h264[@]}" ff_vfr_dropped.mp4
ff -i long.mkv -c:v libx264 -g 30 -bf 2 -an cut_source.mov
made ff_cut_by_copy.mov ff -ss 1.3 -i cut_source.mov -c copy ff_cut_by_copy.mov
made ff_cut_by_copy.mp4 ff -ss 1.3 -i cut_source.mov -t 1.5 -c copy ff_cut_by_copy.mp4
rm -f cut_source.mov
made ff_two_video_tracks.mov ff -i source.mkv -i long.mkv -map 0:v -map 1:v -c:v mjpeg -q:v 3 -shortest ff_two_video_tracks.mov
made ff_timecode.mov ff -i source.mkv -c:v mjpeg -q:v 3 -an -timecode 01:00:00:00 ff_timecode.mov
for turn in 90 180 270; do
  made "ff_rotate_$turn.mov" ff -i source.mkv -c:v mjpeg -q:v 3 -an -metadata:s:v:0 rotate=$turn "ff_rotate_$turn.mov"
done
# Mirrored tracks: the track matrix written by hand into ffmpeg's file.
ff -i source.mkv -c:v mjpeg -q:v 3 -an ff_plain.mov
for mirror in hflip vflip transpose antitranspose; do
  made "ff_mirror_$mirror.mov" python3 "$here/set_track_matrix.py" ff_plain.mov "ff_mirror_$mirror.mov" "$mirror"
done
rm -f ff_plain.mov
# A width no multiple of 8: the last pixels of each row drawn as the rest.
made ff_width_164.mov ff -i source.mkv -an -vf scale=164:120 -c:v libx264 -pix_fmt yuv420p ff_width_164.mov
made ff_width_164_jpeg422.mov ff -i source.mkv -an -vf scale=164:120 -c:v mjpeg -q:v 3 -pix_fmt yuvj422p ff_width_164_jpeg422.mov
made ff_hevc_10bit.mp4 ff -i source.mkv -an -c:v libx265 -x265-params log-level=error:bframes=3 -pix_fmt yuv420p10le -tag:v hvc1 ff_hevc_10bit.mp4
made ff_interlaced.mov ff -i source.mkv -an -c:v libx264 -flags +ildct+ilme -x264opts tff=1 ff_interlaced.mov
made ff_mpeg2_interlaced.mpg ff -i source.mkv -an -c:v mpeg2video -flags +ildct+ilme -top 1 -b:v 2M ff_mpeg2_interlaced.mpg
made ff_dv_pal.dv ff -f lavfi -i testsrc2=size=720x576:rate=25:duration=0.6 -c:v dvvideo -pix_fmt yuv420p -aspect 16:9 ff_dv_pal.dv
made ff_dv_pal.mov ff -i ff_dv_pal.dv -c copy ff_dv_pal.mov
made ff_audio_only.m4a ff -i source.mkv -vn -c:a aac ff_audio_only.m4a
made ff_audio_only.wav ff -i source.mkv -vn -c:a pcm_s16le ff_audio_only.wav
# The same anamorphic stream (720x576, 16:9) in three containers.
ff -f lavfi -i testsrc2=size=720x576:rate=25:duration=0.6 -c:v mpeg4 -q:v 3 -aspect 16:9 anamorphic.mkv
for ext in mov mkv avi; do
  made "ff_anamorphic.$ext" ff -i anamorphic.mkv -c copy "ff_anamorphic.$ext"
done
rm -f anamorphic.mkv
made ff_mpegts_late_video.ts ff -i source.mkv "${h264[@]}" -c:a mp2 -f mpegts ff_mpegts_late_video.ts
made ff_mkv_late_video.mkv ff -i source.mkv -itsoffset 0.021 -i source.mkv -map 1:v -map 0:a "${h264[@]}" -c:a libvorbis ff_mkv_late_video.mkv
made ff_png_alpha.mov ff -f lavfi -i testsrc2=size=96x64:rate=24:duration=1 -vf "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='2*X'" -c:v png ff_png_alpha.mov
made ff_qtrle.mov ff -i source.mkv -an -c:v qtrle ff_qtrle.mov
# Elementary streams: a movie each, timed as libavformat times them.
made ff_raw.h264 ff -i source.mkv -an "${h264[@]}" -f h264 ff_raw.h264
made ff_raw.hevc ff -i source.mkv -an -c:v libx265 -x265-params log-level=error -f hevc ff_raw.hevc
made ff_raw.m4v ff -i source.mkv -an -c:v mpeg4 -bf 2 -q:v 3 -f m4v ff_raw.m4v
made ff_raw.m2v ff -i source.mkv -an -c:v mpeg2video -bf 2 -q:v 3 -f mpeg2video ff_raw.m2v

rm -f source.mkv long.mkv source.y4m lqt_writer lqt_writer.log
exit $failed
