#!/usr/bin/env bash
# The Windows stage, end to end: installs what it needs, builds FFmpeg for
# Windows (cached outside the repository), and for each architecture
# cross-builds Kest_QT.dll and the Windows test hosts, checks the DLL's
# tables, runs the hosts under wine of that architecture and checks what
# they wrote with ffprobe/ffmpeg (in the 32-bit one also 3840x2160 movies
# within a host's address space); then makes the package and checks it.
# KEST_WINDOWS_ARCHES names the architectures ("x86 x64" by default).
# KEST_WINDOWS_FULL=0 leaves out the host's movie and sound runs and their checks
# (they run by default).
# KEST_WINDOWS_GPL=1 does all of it for the GPL variant (x264 linked in, in
# build/windows-gpl[-x64]).
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
cores=$(nproc)
export KEST_FFMPEG_JOBS=${KEST_FFMPEG_JOBS:-$((cores < 6 ? cores : 6))}
jobs=$((cores < 4 ? cores : 4))
full=${KEST_WINDOWS_FULL:-1}
gpl=${KEST_WINDOWS_GPL:-0}
started=$SECONDS
stage() { echo "== $1 ($((SECONDS - started)) s)"; }
status=0
work=$(mktemp -d /tmp/kest-windows-run.XXXXXX)
trap 'rm -rf "$work"' EXIT

stage "setup"
scripts/windows/setup.sh
mkdir -p build

# One architecture's build and runs, in $work/<arch>.
run_architecture() {
  local arch=$1 dir here ending
  export KEST_WINDOWS_ARCH=$arch
  dir=$(scripts/windows/build_dir.sh)
  here=$work/$arch
  mkdir -p "$here"
  stage "$arch: build FFmpeg for Windows, Kest_QT.dll, the Windows hosts"
  scripts/windows/build.sh "$jobs" >"$here/build.log" 2>&1 || { tail -n 40 "$here/build.log"; return 1; }
  local dll=$root/$dir/Kest_QT.dll hosts=$root/$dir/tests/windows

  stage "$arch: the DLL's tables"
  tests/windows/check_dll.sh "$dll" "$arch" || status=1

  cp "$dll" "$hosts/kest_windows_host.exe" "$here/"
  if [[ $full == 1 ]]; then
    stage "$arch: movies for the host to read (Linux ffmpeg)"
    tests/windows/movies.sh prepare "$here" >/dev/null
  fi
  stage "$arch: the Windows host under wine (KEST_WINDOWS_FULL=$full)"
  (cd "$here" && KEST_WINDOWS_FULL=$full "$root/scripts/windows/wine_run.sh" kest_windows_host.exe '.\Kest_QT.dll' \
    2>"$here/host_stderr.txt") || status=1
  # The library never logs (FFmpeg's logging is off from the start): the
  # host's standard error stays empty.
  if [[ -s $here/host_stderr.txt ]]; then
    echo "FAIL  the run wrote to standard error:"; head -n 20 "$here/host_stderr.txt"; status=1
  else
    echo "ok    nothing was written to standard error"
  fi
  # Contexts left open: the process ends, whether the host unloads the DLL
  # first or not, within the time limit and without a crash.
  for ending in exit unload; do
    stage "$arch: a host that leaves contexts open, then: $ending"
    mkdir -p "$here/$ending" && cp "$dll" "$hosts/kest_unload_host.exe" "$here/$ending/"
    if (cd "$here/$ending" && KEST_WINE_TIMEOUT=120 "$root/scripts/windows/wine_run.sh" kest_unload_host.exe \
        '.\Kest_QT.dll' "$ending" . >"$here/$ending/output.txt" 2>&1); then
      echo "ok    the process ended ($ending)"
    else
      echo "FAIL  the process did not end cleanly ($ending):"; cat "$here/$ending/output.txt"; status=1
    fi
  done
  # 3840x2160 movies on every processor in a 32-bit host that is not large-address-aware: the
  # DLL keeps within a budget of the 2 GB such a host has.
  if [[ $arch == x86 && $full == 1 ]]; then
    stage "$arch: 3840x2160 movies in a host that is not large-address-aware"
    mkdir -p "$here/uhd" && cp "$dll" "$hosts/kest_uhd_host.exe" "$here/uhd/"
    tests/windows/uhd.sh "$here/uhd" || status=1
  fi
  # The settings dialog as a user drives it, on an Xvfb display of its own (the 32-bit DLL, the
  # home form; the 64-bit one builds the same dialog from the same source).
  if [[ $arch == x86 ]]; then
    stage "$arch: the settings dialog under wine, driven by xdotool"
    /usr/bin/python3 tests/dialog/dialog_test.py windows "$hosts/kest_dialog_host.exe" "$dll" \
      "$root/scripts/windows/wine_run.sh" "$root/$dir/screenshots" || status=1
  fi
  if [[ $full == 1 ]]; then
    stage "$arch: what the host wrote and drew (Linux ffprobe/ffmpeg)"
    tests/windows/movies.sh check "$here" || status=1
  fi
}

for arch in ${KEST_WINDOWS_ARCHES:-x86 x64}; do
  run_architecture "$arch" || status=1
done
# The package, LGPL DLLs only unless KEST_PACKAGE_LGPL_ONLY=0 (x264's cross
# builds are the longest part of a cold start), unpacked and checked, the
# MSVC-style host run against it.
if [[ ${KEST_WINDOWS_ARCHES:-x86 x64} == "x86 x64" ]]; then
  stage "the package"
  if zip=$(KEST_PACKAGE_LGPL_ONLY=${KEST_PACKAGE_LGPL_ONLY:-1} scripts/windows/package.sh "$jobs" | tail -n1); then
    tests/windows/check_package.sh "$zip" | grep -v '^      ' || status=1
  else
    echo "FAIL  scripts/windows/package.sh"; status=1
  fi
fi
stage "done, $([[ $status == 0 ]] && echo passed || echo FAILED)"
exit $status
