#!/usr/bin/env bash
# Runs the console in a real window on a private X server with SDL's disk
# audio driver, and keeps what it showed and played.
#
# usage: window_test.sh OUTDIR SECONDS [SHOTS] -- PROGRAM [ARGS...]
# After SECONDS the window "zento" is captured into OUTDIR/shot.png, and with
# SHOTS above 1 again once a second into OUTDIR/shot_2.png ... shot_SHOTS.png
# (a slow machine may need longer to get where the caller looks); the
# samples the program played are in OUTDIR/audio.raw (signed 16-bit, one
# channel) and its output in OUTDIR/prog.log.
# Exit status 0 with a capture, 1 without one, 2 on set-up trouble.
set -u
out=$1 wait_s=$2; shift 2
shots=1
if [ "${1:-}" != "--" ]; then shots=$1; shift; fi
[ "${1:-}" = "--" ] || { echo "usage: $0 OUTDIR SECONDS [SHOTS] -- PROGRAM [ARGS...]" >&2; exit 2; }
shift
mkdir -p "$out"
for tool in Xvfb xwd convert; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing $tool" >&2; exit 2; }
done

xvfb_pid="" prog_pid=""
cleanup() {
  [ -n "$prog_pid" ] && kill "$prog_pid" 2>/dev/null && wait "$prog_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
}
trap cleanup EXIT

Xvfb -displayfd 9 -nolisten tcp -screen 0 1280x1024x24 9>"$out/display" 2>"$out/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$out/display" ] && break; sleep 0.1; done
[ -s "$out/display" ] || { echo "Xvfb did not start" >&2; exit 2; }
export DISPLAY=":$(head -n1 "$out/display")"
unset SDL_VIDEODRIVER
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$out/audio.raw"

"$@" >"$out/prog.log" 2>&1 &
prog_pid=$!
capture() {  # capture NAME: the window into OUTDIR/NAME
  for _ in $(seq 20); do
    if xwd -silent -name zento >"$out/shot.xwd" 2>/dev/null && convert "xwd:$out/shot.xwd" "$out/$1" 2>/dev/null; then
      return 0
    fi
    sleep 0.5
  done
  return 1
}
sleep "$wait_s"
kill -0 "$prog_pid" 2>/dev/null || { echo "program ended early" >&2; cat "$out/prog.log" >&2; exit 1; }
capture shot.png || { echo "no window to capture" >&2; exit 1; }
for n in $(seq 2 "$shots"); do
  sleep 1
  capture "shot_$n.png" || { echo "no window to capture" >&2; exit 1; }
done
exit 0
