#!/usr/bin/env bash
# The tree as another project uses it: the library built in every CMake
# build type without a warning (warnings not made errors, as a user builds),
# installed with cmake --install, the example host built against the
# installed package with find_package and with pkg-config, the tree taken in
# by add_subdirectory, and the .deb unpacked into a scratch root with a host
# built and run against it. Each host's movie is checked by ffprobe.
# Usage: install_test.sh SOURCE_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))
fail() { echo "FAILED: $*" >&2; exit 1; }

# A host's movie: 250 frames of H.264 and 10 s of 48 kHz sound, as ffprobe sees it.
check_movie() {
  local streams
  streams=$(ffprobe -v error -show_entries stream=codec_type,nb_frames,sample_rate -of csv=p=0 "$1")
  [[ $streams == *"video,250"* && $streams == *"audio,48000,480000"* ]] || fail "$1: $streams"
}

build() {  # build FOLDER TYPE TARGET [cmake arguments...]
  local folder=$1 type=$2 target=$3
  shift 3
  cmake -S "$src" -B "$folder" -DCMAKE_BUILD_TYPE="$type" -DKEST_BUILD_TESTS=OFF "$@" >"$folder.log" 2>&1 ||
    { cat "$folder.log"; fail "configure $type"; }
  cmake --build "$folder" -j "$jobs" --target "$target" >>"$folder.log" 2>&1 || { cat "$folder.log"; fail "build $type"; }
  if grep -q "warning:" "$folder.log"; then grep -A3 "warning:" "$folder.log"; fail "warnings in the $type build"; fi
}

echo "== the library in each build type"
for type in MinSizeRel RelWithDebInfo; do
  build "$work/$type" "$type" Kest_QT
done
echo "== Release, installed"
build "$work/Release" Release all
cmake --install "$work/Release" --prefix "$work/prefix" >/dev/null
lib=$(cd "$work/prefix" && find . -name libKest_QT.so.1.0.0 | sed 's|^\./||; s|/[^/]*$||')
[[ -n $lib ]] || fail "no libKest_QT.so.1.0.0 installed"
for name in libKest_QT.so libKest_QT.so.1 Kest_QT.so kest-qt-settings include/kest_qt.h bin/qtmovie \
            cmake/Kest_QT/Kest_QTConfig.cmake pkgconfig/kest_qt.pc; do
  case $name in include/*|bin/*) path=$work/prefix/$name ;; *) path=$work/prefix/$lib/$name ;; esac
  [[ -e $path ]] || fail "$name is not installed"
done
soname=$(objdump -p "$work/prefix/$lib/libKest_QT.so.1.0.0" | awk '$1 == "SONAME" {print $2}')
[[ $soname == libKest_QT.so.1 ]] || fail "the SONAME is '$soname'"

echo "== a host by find_package"
cmake -S "$src/examples" -B "$work/by-cmake" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/by-cmake" >/dev/null
"$work/by-cmake/write_and_read" "$work/by-cmake.mov"
check_movie "$work/by-cmake.mov"

echo "== a host by pkg-config"
flags=$(PKG_CONFIG_PATH="$work/prefix/$lib/pkgconfig" pkg-config --cflags --libs kest_qt)
cc -o "$work/by-pkg-config" "$src/examples/write_and_read.c" $flags
LD_LIBRARY_PATH="$work/prefix/$lib" "$work/by-pkg-config" "$work/by-pkg-config.mov"
check_movie "$work/by-pkg-config.mov"
# The installed qtmovie finds the installed library by itself.
"$work/prefix/bin/qtmovie" info "$work/by-pkg-config.mov" | grep -q "250 frames, 25 fps" || fail "installed qtmovie"

echo "== the tree by add_subdirectory, in a Debug build"
mkdir "$work/outer"
cat >"$work/outer/CMakeLists.txt" <<OUTER
cmake_minimum_required(VERSION 3.20)
project(outer LANGUAGES C CXX)
add_subdirectory("$src" kest_qt)
add_executable(outer_host "$src/examples/write_and_read.c")
target_link_libraries(outer_host PRIVATE Kest_QT::Kest_QT)
OUTER
cmake -S "$work/outer" -B "$work/outer/build" -DCMAKE_BUILD_TYPE=Debug >"$work/outer.log" 2>&1
cmake --build "$work/outer/build" -j "$jobs" --target outer_host >>"$work/outer.log" 2>&1 || { cat "$work/outer.log"; fail "outer build"; }
if grep -q "warning:" "$work/outer.log"; then grep -A3 "warning:" "$work/outer.log"; fail "warnings in the Debug build"; fi
"$work/outer/build/outer_host" "$work/outer.mov"
check_movie "$work/outer.mov"

echo "== the .deb in a scratch root"
(cd "$work/Release" && cpack -G DEB >/dev/null) || fail "cpack"
deb=$(ls "$work"/Release/kest-qt_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for package in libavcodec libavformat libavutil libswscale libswresample; do
  [[ $depends == *"$package"* ]] || fail "the .deb does not depend on $package: $depends"
done
dpkg-deb -x "$deb" "$work/root"
debLib=$(cd "$work/root" && find . -name libKest_QT.so.1.0.0 | sed 's|^\./||; s|/[^/]*$||')
flags=$(PKG_CONFIG_SYSROOT_DIR="$work/root" PKG_CONFIG_PATH="$work/root/$debLib/pkgconfig" pkg-config --cflags --libs kest_qt)
cc -o "$work/by-deb" "$src/examples/write_and_read.c" $flags
LD_LIBRARY_PATH="$work/root/$debLib" "$work/by-deb" "$work/by-deb.mov"
check_movie "$work/by-deb.mov"
[[ -x $work/root/usr/bin/qtmovie && -x $work/root/$debLib/kest-qt-settings && -L $work/root/$debLib/Kest_QT.so ]] ||
  fail "the .deb lacks qtmovie, kest-qt-settings or Kest_QT.so"
echo "all good"
