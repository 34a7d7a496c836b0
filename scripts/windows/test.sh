#!/usr/bin/env bash
# The Windows stage, end to end: installs what it needs, builds FFmpeg for
# Windows (cached outside the repository), cross-builds Kest_QT.dll and the
# Windows test host into build/windows, checks the DLL's tables, runs the host
# under 32-bit wine and checks what it wrote with ffprobe/ffmpeg.
# KEST_WINDOWS_FULL=0 leaves out the host's movie and sound runs and their checks
# (they run by default).
# KEST_WINDOWS_GPL=1 does all of it for the GPL variant (x264 linked in, in
# build/windows-gpl), whose H.264 movies are checked too.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
cores=$(nproc)
export KEST_FFMPEG_JOBS=${KEST_FFMPEG_JOBS:-$((cores < 6 ? cores : 6))}
jobs=$((cores < 4 ? cores : 4))
full=${KEST_WINDOWS_FULL:-1}
gpl=${KEST_WINDOWS_GPL:-0}
dir=build/windows
[[ $gpl == 1 ]] && dir=build/windows-gpl
started=$SECONDS
stage() { echo "== $1 ($((SECONDS - started)) s)"; }

stage "setup"
scripts/windows/setup.sh
stage "build: FFmpeg for Windows, Kest_QT.dll, the Windows host"
mkdir -p build
scripts/windows/build.sh "$jobs"

dll=$root/$dir/Kest_QT.dll
host=$root/$dir/tests/windows/kest_windows_host.exe
export KEST_WINDOWS_H264=$gpl
status=0
stage "the DLL's tables"
tests/windows/check_dll.sh "$dll" || status=1

work=$(mktemp -d /tmp/kest-windows-run.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$dll" "$host" "$work/"
if [[ $full == 1 ]]; then
  stage "movies for the host to read (Linux ffmpeg)"
  tests/windows/movies.sh prepare "$work" >/dev/null
fi
stage "the Windows host under wine (KEST_WINDOWS_FULL=$full)"
(cd "$work" && KEST_WINDOWS_FULL=$full "$root/scripts/windows/wine_run.sh" kest_windows_host.exe '.\Kest_QT.dll' \
  2>"$work/host_stderr.txt") || status=1
# The library never logs (FFmpeg's logging is off from the start): the
# host's standard error stays empty.
if [[ -s $work/host_stderr.txt ]]; then
  echo "FAIL  the run wrote to standard error:"; head -n 20 "$work/host_stderr.txt"; status=1
else
  echo "ok    nothing was written to standard error"
fi
# Contexts left open: the process ends, whether the host unloads the DLL
# first or not, within the time limit and without a crash.
for ending in exit unload; do
  stage "a host that leaves contexts open, then: $ending"
  mkdir -p "$work/$ending" && cp "$dll" "$root/$dir/tests/windows/kest_unload_host.exe" "$work/$ending/"
  if (cd "$work/$ending" && KEST_WINE_TIMEOUT=120 "$root/scripts/windows/wine_run.sh" kest_unload_host.exe \
      '.\Kest_QT.dll' "$ending" . >"$work/$ending/output.txt" 2>&1); then
    echo "ok    the process ended ($ending)"
  else
    echo "FAIL  the process did not end cleanly ($ending):"; cat "$work/$ending/output.txt"; status=1
  fi
done
if [[ $full == 1 ]]; then
  stage "what the host wrote and drew (Linux ffprobe/ffmpeg)"
  tests/windows/movies.sh check "$work" || status=1
fi
stage "done, $([[ $status == 0 ]] && echo passed || echo FAILED)"
exit $status
