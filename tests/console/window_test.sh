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
#
#    or: window_test.sh OUTDIR --steps STEPS -- PROGRAM [ARGS...]
# runs STEPS, separated by ";", once the program has started: "sleep S",
# "shot NAME" (capture into OUTDIR/NAME), "keydown KEY", "keyup KEY",
# "key KEY..." (pressed and let go at once), "press KEY" (held a fifth of a
# second, so a machine frame sees it), "release KEY" (let go, then a fifth of
# a second before the next step, so a machine frame sees it up) and "type
# TEXT" (the keyboard, through
# xdotool, into the window, which gets the input focus first); "wait S
# X,Y=RRGGBB ..." captures the window until every machine pixel (X,Y) shows
# its colour (X,Y!RRGGBB: any other colour; cX,Y=RRGGBB: the window pixel
# X, Y from its centre), for at most S seconds (the last capture stays in
# OUTDIR/waited.png); "run COMMAND" runs a command (no ";" in it), and
# "until S COMMAND" runs it every fifth of a second until it succeeds, for
# at most S seconds.
# Two steps end the run: "signal SIG" (sends SIG to the program) and "ends S"
# (the program must end within S seconds: exit 0 when it did, 1 when not).
# Exit status 0 with a capture, 1 without one, 2 on set-up trouble.
set -u
usage="usage: $0 OUTDIR SECONDS [SHOTS] -- PROGRAM [ARGS...] | OUTDIR --steps STEPS -- PROGRAM [ARGS...]"
out=$1; shift
steps=""
if [ "${1:-}" = "--steps" ]; then
  steps=${2:-}; shift 2
else
  wait_s=$1; shift
  shots=1
  if [ "${1:-}" != "--" ]; then shots=$1; shift; fi
fi
[ "${1:-}" = "--" ] || { echo "$usage" >&2; exit 2; }
shift
mkdir -p "$out"
tools="Xvfb xwd convert"
case "$steps" in *key*|*press*|*release*|*type*) tools="$tools xdotool" ;; esac
for tool in $tools; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing $tool" >&2; exit 2; }
done

xvfb_pid="" prog_pid=""
cleanup() {
  [ -n "$prog_pid" ] && kill "$prog_pid" 2>/dev/null && wait "$prog_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
}
trap cleanup EXIT

# A run takes one of a few slots, held until it ends: a test runner that starts
# every window test at once (as a fresh build's first run does) would leave
# each too little of the machine to reach its first screen in time.
take_slot() {
  local n=${ZN_WINDOW_SLOTS:-$(( $(nproc) / 4 > 2 ? $(nproc) / 4 : 2 ))} i
  while :; do
    for ((i = 0; i < n; i++)); do
      exec 8>"${TMPDIR:-/tmp}/zn-window-slot-$i"
      flock -n 8 && return 0
      exec 8>&-
    done
    sleep 0.2
  done
}
take_slot

# A display file left by an earlier run in OUTDIR would be read before the new
# server truncates it.
rm -f "$out/display"
Xvfb -displayfd 9 -nolisten tcp -screen 0 1280x1024x24 9>"$out/display" 8>&- 2>"$out/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$out/display" ] && break; sleep 0.1; done
[ -s "$out/display" ] || { echo "Xvfb did not start" >&2; exit 2; }
export DISPLAY=":$(head -n1 "$out/display")"
unset SDL_VIDEODRIVER
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$out/audio.raw"

"$@" >"$out/prog.log" 2>&1 8>&- &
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
alive() {
  kill -0 "$prog_pid" 2>/dev/null || { echo "program ended early" >&2; cat "$out/prog.log" >&2; exit 1; }
}
# shows FILE SPEC...: every pixel of the capture that a SPEC names is ("=")
# or is not ("!") its colour RRGGBB. "X,Y" is a machine pixel (the picture
# is scaled by a whole factor and centred in the window); "cX,Y" the window
# pixel X, Y away from the window's centre.
shows() {
  local file=$1 size w h k ox oy fmt="" spec at x y i got
  local -a ops=() wants=() values=()
  shift
  size=$(convert "$file" -format '%w %h' info: 2>/dev/null) || return 1
  read -r w h <<<"$size"
  k=$(( (w < h ? w : h) / 128 ))
  [ "$k" -ge 1 ] || return 1
  ox=$(( (w - 128 * k) / 2 )) oy=$(( (h - 128 * k) / 2 ))
  for spec in "$@"; do
    at=${spec%%[=!]*}
    ops+=("${spec:${#at}:1}")
    wants+=("$(printf '%s' "${spec:${#at}+1}" | tr a-f A-F)")
    x=${at%%,*} y=${at#*,}
    if [ "${x:0:1}" = c ]; then
      x=$(( w / 2 + ${x:1} )) y=$(( h / 2 + y ))
    else
      x=$(( ox + (2 * x + 1) * 128 * k / 256 )) y=$(( oy + (2 * y + 1) * 128 * k / 256 ))
    fi
    fmt+="%[hex:p{$x,$y}] "
  done
  got=$(convert "$file" -format "$fmt" info: 2>/dev/null) || return 1
  read -ra values <<<"$got"
  [ "${#values[@]}" -eq "${#wants[@]}" ] || return 1
  for i in "${!wants[@]}"; do
    if [ "${ops[$i]}" = "=" ]; then
      [ "${values[$i]:0:6}" = "${wants[$i]}" ] || return 1
    else
      [ "${values[$i]:0:6}" != "${wants[$i]}" ] || return 1
    fi
  done
  return 0
}
wait_for() {  # wait_for SECONDS X,Y=RRGGBB...
  local limit=$1 start
  shift
  start=$(date +%s)
  while :; do
    alive
    if capture waited.png && shows "$out/waited.png" "$@"; then return 0; fi
    if [ $(( $(date +%s) - start )) -ge "$limit" ]; then
      echo "the window did not show $* within $limit s" >&2
      if [ -s "$out/waited.png" ]; then
        echo "its last capture: $(convert "$out/waited.png" -format '%w x %h' info: 2>/dev/null)" >&2
      else
        echo "no capture of the window" >&2
      fi
      tail -n 20 "$out/prog.log" >&2
      exit 1
    fi
    sleep 0.2
  done
}
focused=""
focus() {  # the window takes the keyboard (there is no window manager)
  [ -n "$focused" ] && return 0
  wid=$(xdotool search --name '^zento$' 2>/dev/null | head -n1)
  [ -n "$wid" ] || { echo "no window for the keys" >&2; exit 1; }
  xdotool windowfocus --sync "$wid" 2>/dev/null || xdotool windowfocus "$wid"
  focused=1
}
# ---- steps that end the program --------------------------------------------
ends() {  # ends S: waits up to S seconds for the program to end
  for _ in $(seq $(( $1 * 10 ))); do
    if ! kill -0 "$prog_pid" 2>/dev/null; then
      wait "$prog_pid" 2>/dev/null
      prog_pid=""
      exit 0
    fi
    sleep 0.1
  done
  echo "program did not end within $1 s" >&2
  exit 1
}

if [ -n "$steps" ]; then
  IFS=';' read -ra step_list <<<"$steps"
  for step in "${step_list[@]}"; do
    read -r verb rest <<<"$step"
    case "$verb" in
      "") ;;
      sleep) sleep "$rest" ;;
      shot) alive; capture "$rest" || { echo "no window to capture" >&2; exit 1; } ;;
      keydown|keyup|key) alive; focus; xdotool "$verb" $rest ;;
      press) alive; focus; xdotool keydown "$rest"; sleep 0.2; xdotool keyup "$rest" ;;
      release) alive; focus; xdotool keyup "$rest"; sleep 0.2 ;;
      type) alive; focus; xdotool type --delay 120 "$rest" ;;
      wait) read -r limit specs <<<"$rest"; wait_for "$limit" $specs ;;
      run) alive; bash -c "$rest" || { echo "step failed: $step" >&2; exit 1; } ;;
      until)
        read -r limit command <<<"$rest"
        start=$(date +%s)
        until bash -c "$command"; do
          alive
          [ $(( $(date +%s) - start )) -lt "$limit" ] || { echo "not so within $limit s: $command" >&2; exit 1; }
          sleep 0.2
        done ;;
      signal) alive; kill -"$rest" "$prog_pid" ;;
      ends) ends "$rest" ;;
      *) echo "unknown step: $step" >&2; exit 2 ;;
    esac
  done
  alive
  exit 0
fi
sleep "$wait_s"
alive
capture shot.png || { echo "no window to capture" >&2; exit 1; }
for n in $(seq 2 "$shots"); do
  sleep 1
  capture "shot_$n.png" || { echo "no window to capture" >&2; exit 1; }
done
exit 0
