#!/usr/bin/env bash
# Makes the package a Windows host developer ships from:
# build/package/Kest_QT-<version>-windows.zip, with x86/ and x64/ each holding
# the LGPL DLL (stripped), its import libraries for MSVC (.lib, made by
# llvm-dlltool) and mingw (.dll.a), and the .def; the GPL DLL of each in gpl/;
# include/kest_qt.h; the licences of all it carries; and README.txt.
# Builds whatever it needs first (scripts/windows/build.sh).
# KEST_PACKAGE_LGPL_ONLY=1 leaves the GPL DLLs out (what CI makes: x264's
# cross build is the longest). Prints the zip's path on its last line.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
jobs=${1:-4}
lgpl_only=${KEST_PACKAGE_LGPL_ONLY:-0}
version=$(sed -n 's/^project(Kest_QT VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || { echo "no version in CMakeLists.txt" >&2; exit 1; }
name=Kest_QT-$version-windows
variants=(0)
[[ $lgpl_only == 1 ]] || variants+=(1)

stage=$(mktemp -d /tmp/kest-package.XXXXXX)
trap 'rm -rf "$stage"' EXIT
top=$stage/$name
mkdir -p "$top/include" "$top/licences"

for arch in x86 x64; do
  triple=i686-w64-mingw32 machine=i386
  [[ $arch == x64 ]] && triple=x86_64-w64-mingw32 machine=i386:x86-64
  for gpl in "${variants[@]}"; do
    export KEST_WINDOWS_ARCH=$arch KEST_WINDOWS_GPL=$gpl
    echo "package: building the $arch DLL$([[ $gpl == 1 ]] && echo ", GPL")" >&2
    scripts/windows/build.sh "$jobs" >"$stage/build-$arch-$gpl.log" 2>&1 ||
      { tail -n 40 "$stage/build-$arch-$gpl.log" >&2; exit 1; }
    dir=$(scripts/windows/build_dir.sh)
    out=$top/$arch
    [[ $gpl == 1 ]] && out=$top/$arch/gpl
    mkdir -p "$out"
    # Stripped: the debug information is most of the built file, and names this machine's folders.
    "$triple-strip" --strip-all -o "$out/Kest_QT.dll" "$dir/Kest_QT.dll"
    # The licences of what this DLL carries, kept with FFmpeg's build.
    prefix=$(scripts/windows/build_ffmpeg.sh 2>/dev/null | tail -n1)
    for licence in "$prefix"/share/licenses/*/*; do
      project=$(basename "$(dirname "$licence")")
      case $project in ffmpeg) project=FFmpeg ;; openh264) project=OpenH264 ;; esac
      cp "$licence" "$top/licences/$project-$(basename "$licence").txt"
    done
    [[ $gpl == 1 ]] && continue
    cp boundary/Kest_QT.def "$out/"
    cp "$dir/Kest_QT.dll.a" "$out/"
    llvm-dlltool-14 -m "$machine" -d boundary/Kest_QT.def -D Kest_QT.dll -l "$out/Kest_QT.lib"
  done
done
unset KEST_WINDOWS_ARCH KEST_WINDOWS_GPL
# FFmpeg's GPL text is for the GPL DLLs only.
[[ $lgpl_only == 1 ]] && rm -f "$top/licences/FFmpeg-COPYING.GPLv2.txt"
cp boundary/kest_qt.h "$top/include/"
cp LICENSE "$top/licences/Kest_QT-LICENSE.txt"
cp scripts/windows/README-windows.txt "$top/README.txt"

mkdir -p build/package
zip=$root/build/package/$name.zip
rm -f "$zip"
(cd "$stage" && zip -q -r -X "$zip" "$name")
echo "$zip"
