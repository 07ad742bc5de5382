#!/usr/bin/env bash
# Window check on a private X server: starts Xvfb, runs a program that opens a
# window, takes a picture of that window (xwd) and checks that the picture
# rectangle holds a known colour and is surrounded by black.
#
# usage: xvfb_window_check.sh TITLE X,Y,W,H RRGGBB [SECONDS] -- PROGRAM [ARGS...]
#   TITLE   window title to capture
#   X,Y,W,H expected picture rectangle in window coordinates
#   RRGGBB  colour expected inside it
# Exit status 0 when the picture matches, 1 when it does not, 2 on set-up trouble.
set -u
title=$1 rect=$2 colour=$3; shift 3
wait_s=20
if [ "${1:-}" != "--" ]; then wait_s=$1; shift; fi
[ "${1:-}" = "--" ] || { echo "usage: $0 TITLE X,Y,W,H RRGGBB [SECONDS] -- PROGRAM [ARGS...]" >&2; exit 2; }
shift
IFS=, read -r rx ry rw rh <<<"$rect"

work=$(mktemp -d /tmp/zn_xvfb_XXXXXX)
xvfb_pid="" prog_pid=""
cleanup() {
  [ -n "$prog_pid" ] && kill "$prog_pid" 2>/dev/null && wait "$prog_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 9 -nolisten tcp -screen 0 1280x1024x24 9>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 2; }
export DISPLAY=":$(head -n1 "$work/display")"
unset SDL_VIDEODRIVER  # the tests' dummy driver would show nothing

"$@" >"$work/prog.log" 2>&1 &
prog_pid=$!

pixel() {  # pixel X Y -> RRGGBB of the captured picture
  convert "$work/shot.png" -format '%[hex:p{'"$1"','"$2"'}]' info: 2>/dev/null | cut -c1-6
}

want=$(echo "$colour" | tr 'a-f' 'A-F')
deadline=$((SECONDS + wait_s))
while [ $SECONDS -lt $deadline ]; do
  sleep 0.5
  kill -0 "$prog_pid" 2>/dev/null || { echo "program ended early" >&2; cat "$work/prog.log" >&2; exit 1; }
  xwd -silent -name "$title" >"$work/shot.xwd" 2>/dev/null || continue
  convert "xwd:$work/shot.xwd" "$work/shot.png" 2>/dev/null || continue
  [ "$(pixel $((rx + rw / 2)) $((ry + rh / 2)))" = "$want" ] || continue
  ok=1
  for p in "$rx $ry" "$((rx + rw - 1)) $((ry + rh - 1))"; do
    [ "$(pixel $p)" = "$want" ] || ok=0
  done
  read -r ww wh < <(identify -format '%w %h' "$work/shot.png")
  # Just outside the rectangle, where that lies inside the window: black.
  [ "$rx" -gt 0 ] && [ "$(pixel $((rx - 1)) $((ry + rh / 2)))" != "000000" ] && ok=0
  [ $((rx + rw)) -lt "$ww" ] && [ "$(pixel $((rx + rw)) $((ry + rh / 2)))" != "000000" ] && ok=0
  [ "$ry" -gt 0 ] && [ "$(pixel $((rx + rw / 2)) $((ry - 1)))" != "000000" ] && ok=0
  [ $((ry + rh)) -lt "$wh" ] && [ "$(pixel $((rx + rw / 2)) $((ry + rh)))" != "000000" ] && ok=0
  if [ $ok = 1 ]; then echo "window ${ww}x${wh}: picture $rect is $want"; exit 0; fi
done
echo "no matching picture in window \"$title\" within ${wait_s}s" >&2
[ -f "$work/shot.png" ] && echo "last capture: $(identify "$work/shot.png")" >&2
exit 1
