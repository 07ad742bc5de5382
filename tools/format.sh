#!/usr/bin/env bash
# Formats the project's own C++ sources (the tracked .cpp and .h files, so no
# build folder) by the .clang-format at the top of the tree.
#   tools/format.sh          rewrites the files in place
#   tools/format.sh --check  lists the files it would change, fails if any
set -euo pipefail
# Anything else, a typo of --check included, must not rewrite the tree.
case "$#:${1:-}" in
  0: | 1:--check) ;;
  *) echo "usage: tools/format.sh [--check]" >&2; exit 2 ;;
esac
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
fmt="${CLANG_FORMAT:-clang-format}"
command -v "$fmt" >/dev/null || { echo "format.sh: $fmt not found (apt-get install clang-format)" >&2; exit 2; }
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
  changed=0
  for f in "${files[@]}"; do
    if ! "$fmt" --style=file "$f" | cmp -s - "$f"; then
      echo "$f"
      changed=1
    fi
  done
  exit "$changed"
fi
printf '%s\0' "${files[@]}" | xargs -0 -n 32 -P 4 "$fmt" --style=file -i
