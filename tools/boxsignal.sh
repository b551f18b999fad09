#!/usr/bin/env bash
# Ending a play mode by signal while a message box is open, under Xvfb:
#   tools/boxsignal.sh [build folder] [runs]
# A copy of the program joins a loopback port where nobody listens; once the join has failed
# (after its 10 seconds of retries) play shows the online-play box ("Vexaris - online play").
# SIGTERM is sent while the box is open: the program must end within 5 seconds with exit code
# 0 and the battery file saved; the seconds it took are printed. Then --bot, which has no
# player: it must show no box at all, and end on SIGTERM too. Then the box again with each
# pair of standard streams closed (>&- 2>&-, <&- >&-, <&- 2>&-) and the sound library warning
# on standard error: the same, and the lines in vxrs.log. Each is run `runs` times (default 1). With a folder of X core fonts (xfonts-base's misc folder) in VX_XFONTS, SDL can
# show its own box, which waits for a process of its own; without, the box is GTK's. With
# SDL's box, SIGTERM first goes to the box's own process alone: that process ends, the program
# goes on (showing the box again, GTK's) and does not quit; the CPU seconds the program spends
# in the second after it are printed, and more than half a second fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
runs=${2:-1}
for tool in Xvfb xwininfo; do
  command -v "$tool" >/dev/null || { echo "boxsignal: $tool is missing (tools/deps.sh installs it)"; exit 2; }
done
folder=$(mktemp -d -t vxboxsignal.XXXXXX)
. "$top/tools/xvfb.sh"
pid=
xvfb_at_exit "$folder" pid
mkdir "$folder/program"
cp "$build/vxrs" "$folder/program/vxrs"
"$build/tools/testimage/vxtestimage" "$folder/program" >/dev/null

fonts=()
[ -n "${VX_XFONTS:-}" ] && fonts=(-fp "built-ins,$VX_XFONTS")
xvfb_start boxsignal "$folder" "${fonts[@]}"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0 GSETTINGS_BACKEND=memory HOME=$folder/home SDL_AUDIODRIVER=dummy
mkdir -p "$HOME"

# A loopback port that nothing listens on.
port=
for _ in $(seq 50); do
  port=$((20000 + RANDOM % 40000))
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
done

hasBox() { xwininfo -root -tree 2>/dev/null | grep -q '"Vexaris - online play"'; }
now() { date +%s%N; }
ticks=$(getconf CLK_TCK)
# CPU time of a process and its threads, in clock ticks.
cpu() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }

# One run: $1 "box" (play, the box must come) or "bot" (it must not); prints the seconds. $2:
# standard streams to close at the start (such as "1 2"), the others on /dev/null, with the
# sound library warning on standard error as on a PC without a sound card: the lines go to
# vxrs.log, whose first line is printed.
run() {
  local what=$1 closed=${2:-} out=$folder/out err=$folder/err args=(--join "127.0.0.1:$port")
  [ "$what" = bot ] && args=(--bot "${args[@]}")
  rm -f "$folder/program/vxrs.srm" "$folder/program/vxrs.log" "$out" "$err"
  if [ -n "$closed" ]; then
    : >"$folder/no-sound.conf"
    (
      exec </dev/null >/dev/null 2>/dev/null
      for fd in $closed; do eval "exec $fd>&-"; done
      SDL_AUDIODRIVER=alsa ALSA_CONFIG_PATH=$folder/no-sound.conf exec "$folder/program/vxrs" "${args[@]}"
    ) &
    out=$folder/program/vxrs.log
  else
    "$folder/program/vxrs" "${args[@]}" >"$out" 2>"$err" &
  fi
  pid=$!
  local seen=
  for _ in $(seq 600); do
    kill -0 "$pid" 2>/dev/null || { echo "boxsignal: the program ended early:"; cat "$out" "$err"; exit 1; }
    if [ "$what" = box ]; then hasBox && seen=1 && break; fi
    if [ "$what" = bot ] && grep -q "^online: Could not join" "$out"; then seen=1 && break; fi
    sleep 0.1
  done
  [ -n "$seen" ] || { echo "boxsignal: $what: the join did not fail in time"; cat "$out" "$err"; exit 1; }
  sleep 1
  local kind=GTK boxpid
  boxpid=$(pgrep -P "$pid" | head -n1 || true)
  [ -n "$boxpid" ] && kind=SDL  # SDL's box waits for a process of its own
  if [ "$what" = bot ] && hasBox; then echo "boxsignal: --bot showed a box"; exit 1; fi
  # With streams closed, SIGTERM comes while SDL's box is open: its process is ended.
  if [ "$kind" = SDL ] && [ -z "$closed" ]; then
    local c0 c1 used
    c0=$(cpu "$pid")
    kill -TERM "$boxpid"
    sleep 1
    c1=$(cpu "$pid")
    used=$(awk -v a="$c0" -v b="$c1" -v t="$ticks" 'BEGIN { printf "%.2f", (b - a) / t }')
    echo "boxsignal: SIGTERM to SDL's box process alone: the program used ${used} CPU seconds in the second after"
    kill -0 "$pid" 2>/dev/null || { echo "boxsignal: SIGTERM to the box's process ended the program"; cat "$out" "$err"; exit 1; }
    kill -0 "$boxpid" 2>/dev/null && { echo "boxsignal: the box's process is still there after its SIGTERM"; exit 1; }
    awk -v u="$used" 'BEGIN { exit !(u > 0.5) }' && { echo "boxsignal: the program spins"; exit 1; }
    for _ in $(seq 100); do hasBox && break; sleep 0.1; done
    hasBox || { echo "boxsignal: no box after its process ended"; cat "$out" "$err"; exit 1; }
  fi
  local t0 t1
  t0=$(now)
  kill -TERM "$pid"
  for _ in $(seq 500); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  t1=$(now)
  kill -0 "$pid" 2>/dev/null && { echo "boxsignal: $what: still running 5 s after SIGTERM"; exit 1; }
  local code=0
  wait "$pid" || code=$?
  pid=
  local secs
  secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", (b - a) / 1e9 }')
  [ "$code" = 0 ] || { echo "boxsignal: $what: exit code $code"; cat "$out" "$err"; exit 1; }
  [ "$(stat -c %s "$folder/program/vxrs.srm" 2>/dev/null)" = 8192 ] ||
    { echo "boxsignal: $what: vxrs.srm was not saved"; cat "$out"; exit 1; }
  if grep -qs "^Vexaris - online play: " "$err"; then echo "boxsignal: $what: the box was printed, not shown"; exit 1; fi
  if hasBox; then echo "boxsignal: $what: the box is still there"; exit 1; fi
  if [ -n "$closed" ]; then
    local first
    first=$(head -n1 "$out" 2>/dev/null || true)
    case "$first" in
      "SDL "*" joystick device(s) at start") ;;
      *) echo "boxsignal: streams $closed closed: no log (first line \"$first\")"; exit 1 ;;
    esac
    echo "boxsignal: $kind box open, streams $closed closed: ended ${secs} s after SIGTERM; the log's first line: $first"
  elif [ "$what" = box ]; then echo "boxsignal: $kind box open: ended ${secs} s after SIGTERM"; else
    echo "boxsignal: --bot, no box: ended ${secs} s after SIGTERM"; fi
}

for _ in $(seq "$runs"); do
  run box
  run bot
  for closed in "1 2" "0 1" "0 2"; do run box "$closed"; done
done
