#!/usr/bin/env bash
# Sets everything up, builds the library and runs the demo host against it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
build/release/tools/kest_demo build/release/Kest_QT.so
