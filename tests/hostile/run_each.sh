#!/usr/bin/env bash
# One crafted file for every kind of hostile change on every seed, and every
# input the fuzzers ever failed on, through every export that reads a file:
# none may crash, hang or go past the limits.
#   run_each.sh RUNNER SECONDS MB
set -euo pipefail
runner=$1 seconds=$2 mb=$3
here=$(cd "$(dirname "$0")" && pwd)
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
python3 "$here/crafted_files.py" "$folder" --each >/dev/null
"$runner" --timeout 120 --most-seconds "$seconds" --most-mb "$mb" "$folder"/*-* "$here"/../../fuzz/corpus/*/found-*
