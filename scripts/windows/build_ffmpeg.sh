#!/usr/bin/env bash
# Builds FFmpeg for Windows as static libraries, from Debian's own
# source package of the FFmpeg the Linux build links (same upstream version,
# same Debian patches), and installs it into a cache outside the repository.
# A cache entry is named for the source version and a hash of the configure
# line, so a changed line builds afresh and an unchanged one is reused.
# Prints the cache folder (the install prefix) on its last line.
#
# KEST_WINDOWS_ARCH names the target: x86 (32-bit, the default) or x64.
#
# The default build is LGPL: no --enable-gpl, --enable-nonfree or
# --enable-version3, with OpenH264 (BSD), from Debian's source package too,
# linked in for H.264 encoding. KEST_WINDOWS_GPL=1 builds the GPL variant
# instead, with x264 from Debian's source package for H.264.
# The licences of what is built land in <prefix>/share/licenses/.
set -euo pipefail

jobs=${KEST_FFMPEG_JOBS:-6}
cache_root=${KEST_CACHE_DIR:-/var/cache/kest-qt}
gpl=${KEST_WINDOWS_GPL:-0}
arch=${KEST_WINDOWS_ARCH:-x86}
case $arch in
  x86) triple=i686-w64-mingw32 ffmpeg_arch=x86 ;;
  x64) triple=x86_64-w64-mingw32 ffmpeg_arch=x86_64 ;;
  *) echo "KEST_WINDOWS_ARCH is x86 or x64, not $arch" >&2; exit 2 ;;
esac
cross=$triple-

# The Debian source version of the libavcodec the Linux build uses.
version=$(dpkg-query -W -f='${source:Version}' libavcodec-dev)
[[ -n $version ]] || { echo "libavcodec-dev is not installed" >&2; exit 1; }

# The engine's formats and codecs, taken generously; everything else off.
demuxers=mov,matroska,avi,mpegts,dv,wav,aiff,image2,mp3,aac,h264,hevc,m4v,mjpeg,flac
muxers=mov,mp4,wav,avi,matroska
decoders=h264,hevc,prores,png,qtrle,mjpeg,mjpegb,mpeg4,h263,mpeg1video,mpeg2video,rawvideo
decoders+=,cinepak,svq1,svq3,dnxhd,tiff,dvvideo,v210,v210x,r210,yuv4,gif,bmp
decoders+=,'pcm_*',adpcm_ima_qt,adpcm_ima_wav,alac,aac,mp3,mp3float,mp2,flac,dvaudio
encoders=prores_ks,prores_aw,png,qtrle,mjpeg,mpeg4,rawvideo,cinepak,svq1,dnxhd,tiff,dvvideo,v210
encoders+=,'pcm_*'
parsers=h264,hevc,aac,mpeg4video,mpegaudio,mpegvideo,mjpeg,png,dnxhd,flac
configure_line=(
  --arch=$ffmpeg_arch --target-os=mingw32 --cross-prefix=$cross --enable-cross-compile
  --cc=${cross}gcc-posix --cxx=${cross}g++-posix
  --enable-static --disable-shared --disable-programs --disable-doc --disable-network
  --disable-autodetect --disable-debug
  --disable-avdevice --disable-avfilter --disable-postproc
  --enable-w32threads --enable-zlib --x86asmexe=nasm
  --disable-everything
  --enable-protocol=file
  --enable-demuxer=$demuxers --enable-muxer=$muxers
  --enable-decoder=$decoders --enable-encoder=$encoders --enable-parser=$parsers
)
# The newest source version of a Debian source package.
source_version() {
  local found
  found=$(apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -V | tail -n1)
  [[ -n $found ]] || { echo "no $1 source package" >&2; exit 1; }
  echo "$found"
}
# The H.264 encoder: x264 in the GPL build, OpenH264 (BSD) in the LGPL one.
# pkg-config finds only what is built here (PKG_CONFIG_LIBDIR below).
x264_version="" openh264_version=""
if [[ $gpl == 1 ]]; then
  x264_version=$(source_version x264)
  configure_line+=(--pkg-config=pkg-config --enable-gpl --enable-libx264 --enable-encoder=libx264)
else
  openh264_version=$(source_version openh264)
  configure_line+=(--pkg-config=pkg-config --enable-libopenh264 --enable-encoder=libopenh264)
fi
# What else makes a build differ: the other sources, and how the build is
# finished (2: the configuration string FFmpeg embeds names no folder).
recipe="2 x264=$x264_version openh264=$openh264_version"
hash=$(printf '%s\n' "${configure_line[@]}" "$recipe" | sha256sum | cut -c1-12)
prefix=$cache_root/ffmpeg-${version//[:+~]/_}-$hash

# One build at a time per cache: a second caller waits, then finds it built.
mkdir -p "$cache_root"
exec 9>"$cache_root/.lock"
flock 9

if [[ -f $prefix/.complete ]]; then
  echo "FFmpeg for Windows: cached in $prefix" >&2
  echo "$prefix"
  exit 0
fi

work=$(mktemp -d /tmp/kest-ffmpeg-win.XXXXXX)
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix"
mkdir -p "$prefix"

# Debian's source of a package at a version, unpacked with its patches applied.
fetch_source() {
  mkdir -p "$work/$1" && cd "$work/$1"
  echo "FFmpeg for Windows: fetching $1 $2 source" >&2
  # A source index older than the deb-src entry needs one update first.
  apt-get source -qq --only-source "$1=$2" >"$work/$1-source.log" 2>&1 ||
    { apt-get update -qq && apt-get source -qq --only-source "$1=$2"; } >"$work/$1-source.log" 2>&1 ||
    { cat "$work/$1-source.log" >&2; exit 1; }
  find "$work/$1" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n1
}

if [[ $gpl == 1 ]]; then
  src=$(fetch_source x264 "$x264_version")
  cd "$src"
  echo "FFmpeg for Windows: building x264" >&2
  { ./configure --host=$triple --cross-prefix=$cross --prefix="$prefix" --enable-static \
      --disable-cli --disable-opencl --disable-avs --disable-swscale --disable-lavf --disable-ffms \
      --disable-gpac --disable-lsmash --bit-depth=all &&
    make -j "$jobs" && make install-lib-static; } >"$work/x264.log" 2>&1 ||
    { tail -n 40 "$work/x264.log" >&2; exit 1; }
  install -D -m 644 COPYING "$prefix/share/licenses/x264/COPYING"
else
  src=$(fetch_source openh264 "$openh264_version")
  cd "$src"
  echo "FFmpeg for Windows: building OpenH264" >&2
  openh264_arch=i386
  [[ $arch == x64 ]] && openh264_arch=x86_64
  make -j "$jobs" OS=mingw_nt ARCH=$openh264_arch CC=${cross}gcc-posix CXX=${cross}g++-posix AR=${cross}ar \
    PREFIX="$prefix" install-static >"$work/openh264.log" 2>&1 || { tail -n 40 "$work/openh264.log" >&2; exit 1; }
  install -D -m 644 LICENSE "$prefix/share/licenses/openh264/LICENSE"
fi
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=""

src=$(fetch_source ffmpeg "$version")
mkdir "$work/build" && cd "$work/build"
echo "FFmpeg for Windows: configuring" >&2
"$src/configure" --prefix="$prefix" "${configure_line[@]}" >"$work/configure.log" 2>&1 ||
  { tail -n 40 "$work/configure.log" >&2; tail -n 40 ffbuild/config.log >&2 || true; exit 1; }
# FFmpeg keeps its configure line in the library (avcodec_configuration()):
# without the install folder, no folder of this machine is carried into a DLL.
sed -i "s|--prefix=$prefix ||" config.h
if grep FFMPEG_CONFIGURATION config.h | grep -q "$prefix"; then echo "config.h still names $prefix" >&2; exit 1; fi
echo "FFmpeg for Windows: building with -j $jobs" >&2
make -j "$jobs" >"$work/make.log" 2>&1 || { tail -n 60 "$work/make.log" >&2; exit 1; }
make install >"$work/install.log" 2>&1 || { tail -n 40 "$work/install.log" >&2; exit 1; }
for licence in COPYING.LGPLv2.1 COPYING.GPLv2 LICENSE.md; do
  install -D -m 644 "$src/$licence" "$prefix/share/licenses/ffmpeg/$licence"
done
printf '%s\n' "${configure_line[@]}" >"$prefix/configure-line.txt"
echo "ffmpeg $version${x264_version:+, x264 $x264_version}${openh264_version:+, openh264 $openh264_version}" \
  >"$prefix/source-version.txt"
touch "$prefix/.complete"
echo "$prefix"
