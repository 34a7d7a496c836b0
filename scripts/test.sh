#!/usr/bin/env bash
# Sets everything up, builds the sanitizer and the release configurations, and runs every test in both.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
status=0
for kind in debug release; do
  scripts/build.sh "$kind"
  echo "== tests, $kind build"
  (cd "build/$kind" && ctest --output-on-failure -j "$(nproc)") || status=1
done
exit $status
