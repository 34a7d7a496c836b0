#!/usr/bin/env bash
# Checks the Windows package as a host developer gets it: unpacks the zip,
# checks what is in it, checks each DLL from the outside (its tables, that it
# is stripped, names the oldest Windows it runs on as Vista, carries a
# version resource, and names no folder of the machine that built it), then
# builds a host the MSVC way (clang for the *-pc-windows-msvc targets,
# lld-link against the package's Kest_QT.lib, freestanding) for each
# architecture and runs it under wine beside the package's DLL.
# Usage: check_package.sh path/to/Kest_QT-<version>-windows.zip
set -uo pipefail
zip=${1:?usage: check_package.sh Kest_QT-<version>-windows.zip}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d /tmp/kest-package-check.XXXXXX)
trap 'rm -rf "$work"' EXIT

passed=0 failed=0
check() {
  if [[ $1 == 0 ]]; then echo "ok    $2"; ((passed++)); else echo "FAIL  $2"; ((failed++)); fi
}

unzip -q "$zip" -d "$work" || { echo "FAIL  $zip does not unpack"; exit 1; }
name=$(basename "$zip" .zip)
top=$work/$name
version=${name#Kest_QT-} version=${version%-windows}
check "$([[ -d $top ]]; echo $?)" "the zip holds one folder, $name"
for file in include/kest_qt.h README.txt licences/Kest_QT-LICENSE.txt licences/FFmpeg-COPYING.LGPLv2.1.txt \
            licences/OpenH264-LICENSE.txt x86/Kest_QT.dll x86/Kest_QT.lib x86/Kest_QT.dll.a x86/Kest_QT.def \
            x64/Kest_QT.dll x64/Kest_QT.lib x64/Kest_QT.dll.a x64/Kest_QT.def; do
  check "$([[ -s $top/$file ]]; echo $?)" "it has $file"
done
for arch in x86 x64; do
  if [[ -f $top/$arch/gpl/Kest_QT.dll ]]; then
    check "$([[ -s $top/licences/x264-COPYING.txt && -s $top/licences/FFmpeg-COPYING.GPLv2.txt ]]; echo $?)" \
      "$arch/gpl/Kest_QT.dll comes with x264's and FFmpeg's GPL"
  fi
done

# The build machine's folders: the source tree, FFmpeg's cache and build folders, system folders.
folders="$root|/var/cache/kest-qt|kest-ffmpeg-win|/usr/(lib|share|include|i686|x86_64)|/home/|/root/"
for dll in "$top"/x86/Kest_QT.dll "$top"/x86/gpl/Kest_QT.dll "$top"/x64/Kest_QT.dll "$top"/x64/gpl/Kest_QT.dll; do
  [[ -f $dll ]] || continue
  label=${dll#"$top"/}
  arch=${label%%/*}
  objdump=i686-w64-mingw32-objdump
  [[ $arch == x64 ]] && objdump=x86_64-w64-mingw32-objdump
  "$here/check_dll.sh" "$dll" "$arch" | sed "s|^|      $label: |" | grep -v "passed, .* failed"
  check "${PIPESTATUS[0]}" "$label: its tables"
  check "$($objdump -h "$dll" | grep -q '\.debug'; [[ $? == 1 ]]; echo $?)" "$label is stripped"
  headers=$($objdump -p "$dll")
  subsystem="$(sed -n 's/^MajorSubsystemVersion\s*//p' <<<"$headers").$(sed -n 's/^MinorSubsystemVersion\s*//p' <<<"$headers")"
  system="$(sed -n 's/^MajorOSystemVersion\s*//p' <<<"$headers").$(sed -n 's/^MinorOSystemVersion\s*//p' <<<"$headers")"
  check "$([[ $subsystem == 6.0 && $system == 6.0 ]]; echo $?)" \
    "$label names Windows Vista (6.0) as the oldest it runs on (subsystem $subsystem, system $system)"
  resource=$(strings -a -el "$dll" | grep -A1 -x -E 'FileVersion|LegalCopyright' | tr '\n' ' ')
  check "$([[ $resource == *"FileVersion $version"* && $resource == *"LegalCopyright "*GPL* ]]; echo $?)" \
    "$label carries a version resource: $resource"
  found=$({ strings -a "$dll"; strings -a -el "$dll"; } | grep -E "$folders" | sort -u | head -n 3)
  check "$([[ -z $found ]]; echo $?)" "$label names no folder of the build machine ${found:+($found)}"
done

# The MSVC-style host, against each architecture's Kest_QT.lib.
for arch in x86 x64; do
  target=i686-pc-windows-msvc machine=i386 lldmachine=x86
  [[ $arch == x64 ]] && target=x86_64-pc-windows-msvc machine=i386:x86-64 lldmachine=x64
  run=$work/msvc-$arch
  mkdir -p "$run"
  # kernel32's import library for the four functions the host takes from it.
  {
    echo "LIBRARY kernel32.dll"
    echo "EXPORTS"
    if [[ $arch == x86 ]]; then
      printf '%s\n' GetStdHandle@4 WriteFile@20 GetFileAttributesA@4 ExitProcess@4
    else
      printf '%s\n' GetStdHandle WriteFile GetFileAttributesA ExitProcess
    fi
  } >"$run/kernel32.def"
  built=1
  llvm-dlltool-14 -m "$machine" -k -d "$run/kernel32.def" -l "$run/kernel32.lib" &&
    clang-14 --target=$target -ffreestanding -fno-builtin -fno-stack-protector -mno-stack-arg-probe -O1 \
      -Wall -Wextra -Werror -I "$top/include" -c "$here/msvc_host/msvc_host.c" -o "$run/msvc_host.obj" &&
    lld-link-14 -nologo -machine:$lldmachine -subsystem:console -entry:mainCRTStartup -nodefaultlib \
      -out:"$run/msvc_host.exe" "$run/msvc_host.obj" "$top/$arch/Kest_QT.lib" "$run/kernel32.lib" && built=0
  check $built "$arch: a host built with clang --target=$target and lld-link against $arch/Kest_QT.lib"
  [[ $built == 0 ]] || continue
  cp "$top/$arch/Kest_QT.dll" "$run/"
  (cd "$run" && KEST_WINDOWS_ARCH=$arch KEST_QT_COMPRESSION=codec=png KEST_WINE_TIMEOUT=120 \
    "$root/scripts/windows/wine_run.sh" msvc_host.exe >"$run/output.txt" 2>&1)
  status=$?
  sed "s|^|      $arch: |" "$run/output.txt"
  check "$([[ $status == 0 ]] && grep -q '^[1-9][0-9]* passed, 0 failed' "$run/output.txt"; echo $?)" \
    "$arch: the MSVC-style host's checks under wine"
  check "$([[ -f $run/msvc.mov ]] && ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=codec_name,nb_read_frames -of csv=p=0 "$run/msvc.mov" | grep -qx 'png,10'; echo $?)" \
    "$arch: ffprobe finds the 10 PNG frames it wrote"
done

echo "$passed passed, $failed failed"
((failed == 0))
