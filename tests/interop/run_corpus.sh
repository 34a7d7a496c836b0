#!/usr/bin/env bash
# The interoperability corpus test: writes the corpus into a fresh folder,
# reads every movie through the library and compares it with ffmpeg's
# decoding (corpus_check), then removes the folder.
#   run_corpus.sh CORPUS_CHECK LIBRARY
set -uo pipefail
check=${1:?usage: run_corpus.sh CORPUS_CHECK LIBRARY}
library=${2:?usage: run_corpus.sh CORPUS_CHECK LIBRARY}
here=$(cd "$(dirname "$0")" && pwd)
folder=$(mktemp -d "${TMPDIR:-/tmp}/kest-corpus-XXXXXX")
trap 'rm -rf "$folder"' EXIT
status=0
"$here/make_corpus.sh" "$folder" || status=1
shopt -s nullglob
movies=()
for file in "$folder"/*; do
  [[ $file == *.log ]] || movies+=("$file")
done
"$check" "$library" "${movies[@]}" || status=1
exit $status
