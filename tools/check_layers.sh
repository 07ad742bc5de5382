#!/usr/bin/env bash
# Every include points down: framework, then sound and engine, then console;
# the engine stands alone, and only framework/platform/ names SDL. Prints each
# line that breaks this and fails when there is one.
set -uo pipefail
cd "${1:-$(dirname "$0")/..}" || exit 2

bad=0
# folder, the folders its includes must not name
refuse() {
    local dir=$1 pattern=$2
    local hits
    hits=$(grep -rnE --include='*.cpp' --include='*.h' "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"($pattern)/" "$dir")
    if [ -n "$hits" ]; then
        echo "$hits" | while IFS= read -r line; do echo "$line   <- $dir/ must not include ${pattern//|/, }"; done
        bad=1
    fi
}
refuse framework 'sound|engine|console'
refuse sound 'engine|console'
refuse engine 'framework|sound|console'

# SDL: its headers and its calls stay inside framework/platform/.
hits=$(grep -rnE --include='*.cpp' --include='*.h' '#[[:space:]]*include[[:space:]]*[<"]SDL|\bSDL_[A-Za-z0-9_]*[[:space:]]*\(' \
           framework sound engine console | grep -v '^framework/platform/')
if [ -n "$hits" ]; then
    echo "$hits" | while IFS= read -r line; do echo "$line   <- only framework/platform/ names SDL"; done
    bad=1
fi

[ "$bad" = 0 ] && echo "layers: every include points down"
exit "$bad"
