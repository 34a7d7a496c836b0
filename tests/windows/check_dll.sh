#!/usr/bin/env bash
# Checks the built Kest_QT.dll from the outside, with binutils' objdump:
# a DLL of the architecture asked for (x86, the default, or x64); exactly the
# twelve exports, plain names, ordinals 1 to 12 in alphabetical order;
# imports from system DLLs only; and on 32-bit x86 every export realigning
# the stack on entry (a 32-bit Windows caller keeps only 4 bytes).
# Usage: check_dll.sh path/to/Kest_QT.dll [x86|x64]
set -uo pipefail
dll=${1:?usage: check_dll.sh Kest_QT.dll [x86|x64]}
arch=${2:-x86}
objdump=i686-w64-mingw32-objdump format=pei-i386 described="a 32-bit x86"
if [[ $arch == x64 ]]; then objdump=x86_64-w64-mingw32-objdump format=pei-x86-64 described="an x86-64"; fi
expected=(QTAvailable QTCloseMovie QTConfig QTFileCreate QTIsMovieSequence QTMovieGetFrame
          QTOpenMovie QTReadAudio QTSaveAudio QTSaveClose QTSaveFrame QTWriteAudio)
# What a static mingw-w64 build of the engine and FFmpeg may need of Windows.
allowed_imports="kernel32.dll msvcrt.dll bcrypt.dll user32.dll gdi32.dll comctl32.dll"

passed=0 failed=0
check() {
  if [[ $1 == 0 ]]; then echo "ok    $2"; ((passed++)); else echo "FAIL  $2"; ((failed++)); fi
}

headers=$($objdump -p "$dll") || { echo "FAIL  objdump cannot read $dll"; exit 1; }
check "$(grep -q "file format $format\$" <<<"$headers"; echo $?)" "$dll is $described PE image"

# "[   n] Name" lines of the name pointer table: n is the ordinal less the base.
names=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | sed -n 's/^\s*\[ *\([0-9]*\)\] \(.*\)$/\1 \2/p')
want=""
for i in "${!expected[@]}"; do want+="$i ${expected[$i]}"$'\n'; done
check "$([[ $names$'\n' == "$want" ]]; echo $?)" "twelve exports by plain name, in alphabetical order, ordinals 1 to 12"
[[ $names$'\n' == "$want" ]] || echo "$names"
base=$(sed -n 's/^Ordinal Base\s*\([0-9]*\)/\1/p' <<<"$headers" | head -n1)
check "$([[ $base == 1 ]]; echo $?)" "the ordinal base is 1 ($base)"
rvas=$(sed -n 's/^\s*\[ *[0-9]*\] +base\[ *[0-9]*\] \([0-9a-f]*\) Export RVA$/\1/p' <<<"$headers" | sort -u)
check "$([[ $(wc -l <<<"$rvas") == 12 ]]; echo $?)" "the export address table has twelve entries"

imports=$(sed -n 's/^\s*DLL Name: \(.*\)$/\1/p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
others=""
for name in $imports; do [[ " $allowed_imports " == *" $name "* ]] || others+="$name "; done
check "$([[ -z $others ]]; echo $?)" "imports only system DLLs: ${imports% } ${others:+(not allowed: $others)}"

# A 64-bit caller keeps the stack 16-byte aligned: only 32-bit exports realign it.
if [[ $arch == x86 ]]; then
  image_base=$((0x$(sed -n 's/^ImageBase\s*\([0-9a-f]*\)/\1/p' <<<"$headers")))
  unaligned=""
  for rva in $rvas; do
    start=$((image_base + 0x$rva))
    prologue=$($objdump -d --start-address=$start --stop-address=$((start + 24)) "$dll")
    grep -q 'and    \$0xfffffff0,%esp' <<<"$prologue" || unaligned+="$rva "
  done
  check "$([[ -z $unaligned ]]; echo $?)" "every export realigns the stack to 16 bytes on entry ${unaligned:+(not at RVA $unaligned)}"
fi

echo "$passed passed, $failed failed"
((failed == 0))
