#!/usr/bin/env bash
# Runs a Windows program under wine, headless, in a fresh prefix in a
# temporary folder that is removed afterwards; exits with the program's code.
# A program still running after KEST_WINE_TIMEOUT seconds (600) is stopped.
# KEST_WINDOWS_ARCH=x64 runs a 64-bit program, in a 64-bit prefix.
# Usage: scripts/windows/wine_run.sh program.exe [arguments...]
set -euo pipefail
prefix=$(mktemp -d /tmp/kest-wine.XXXXXX)
wine=wine
export WINEARCH=win32
# Debian puts no wine64 on the PATH: its loader is here.
if [[ ${KEST_WINDOWS_ARCH:-x86} == x64 ]]; then wine=/usr/lib/wine/wine64 WINEARCH=win64; fi
export WINEPREFIX=$prefix WINEDEBUG=-all
# No Mono or Gecko install prompts, and no display unless KEST_WINE_DISPLAY names one (the
# settings dialog's tests give their own Xvfb).
export WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=${KEST_WINE_DISPLAY:-}
unset WAYLAND_DISPLAY
# wine takes the host's ANSI code page (1252 here) and the encoding of Unix file
# names from the locale: with a UTF-8 one, "café.mov" is a UTF-8 name on disk.
export LANG=${KEST_WINE_LANG:-C.UTF-8} LC_ALL=${KEST_WINE_LANG:-C.UTF-8}
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT
"$wine" wineboot --init >/dev/null 2>&1 || true
status=0
timeout -k 10 "${KEST_WINE_TIMEOUT:-600}" "$wine" "$@" || status=$?
wineserver -w
exit $status
