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
# Movies known to differ still are checked and shown, apart from the rest.
open_list=$here/open_differences.txt
known=()
others=()
for movie in "${movies[@]}"; do
  name=${movie##*/}
  if grep -q "^$name[[:space:]]" "$open_list"; then known+=("$movie"); else others+=("$movie"); fi
done
"$check" "$library" "${others[@]}" || status=1
if ((${#known[@]})); then
  echo "-- known to differ still (open_differences.txt):"
  # One that matches now must leave the list.
  for movie in "${known[@]}"; do
    if "$check" "$library" --quiet "$movie" >/dev/null; then
      echo "${movie##*/} matches now: take it off open_differences.txt and the README"
      status=1
    fi
  done
  "$check" "$library" "${known[@]}" | grep -v ' ok$' || true
fi
exit $status
