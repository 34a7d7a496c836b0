#!/usr/bin/env bash
# Runs a Windows program under 32-bit wine, headless, in a fresh prefix in a
# temporary folder that is removed afterwards; exits with the program's code.
# A program still running after KEST_WINE_TIMEOUT seconds (600) is stopped.
# Usage: scripts/windows/wine_run.sh program.exe [arguments...]
set -euo pipefail
prefix=$(mktemp -d /tmp/kest-wine.XXXXXX)
export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all
# No Mono or Gecko install prompts, no display.
export WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
unset WAYLAND_DISPLAY
# wine takes the host's ANSI code page (1252 here) and the encoding of Unix file
# names from the locale: with a UTF-8 one, "café.mov" is a UTF-8 name on disk.
export LANG=${KEST_WINE_LANG:-C.UTF-8} LC_ALL=${KEST_WINE_LANG:-C.UTF-8}
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT
wineboot --init >/dev/null 2>&1 || true
status=0
timeout -k 10 "${KEST_WINE_TIMEOUT:-600}" wine "$@" || status=$?
wineserver -w
exit $status
