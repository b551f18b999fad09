#!/usr/bin/env bash
# Ending a play mode by signal while a message box is open, under Xvfb:
#   tools/boxsignal.sh [build folder] [runs]
# A copy of the program joins a loopback port where nobody listens (in a network namespace of
# its own, where the system allows one); once the join has failed (after its 10 seconds of
# retries) play shows the online-play box ("Vexaris - online play"). SIGTERM is sent while the
# box is open: the program must end with exit code 0 and the battery file saved; the seconds it
# took are printed (a program that waits for the box's answer never ends: after 120 s it fails).
# Then --bot, which has no player: it must show no box at all (it plays to frame 30, which a box
# before play would hold up), and end on SIGTERM too. Then the box again with each pair of
# standard streams closed (>&- 2>&-, <&- >&-, <&- 2>&-) and the sound library warning on
# standard error: the same, and the lines in vxrs.log. Each is run `runs` times (default 1).
# With a folder of X core fonts (xfonts-base's misc folder) in VX_XFONTS, SDL can show its own
# box, which waits for a process of its own; without, the box is GTK's. With SDL's box,
# SIGTERM first goes to the box's own process alone: that process ends, the program goes on
# (showing the box again, GTK's) and does not quit; then the share of a second in which its
# threads ran or waited to run is printed, and more than half fails (a spinning thread takes
# all of it, however busy the machine).
# Nothing is timed: each step waits for what the one before must bring (the box, its process's
# end, the frame, the program's end), for minutes at most, so that a sanitizer build on a
# loaded machine has its time.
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

# A loopback port that nothing listens on: in a network namespace of the program's own, where
# nothing else runs (it reaches the X server through its socket file); else one that nothing
# listened on when it was tried.
netns=()
port=7845
if command -v unshare >/dev/null && command -v ip >/dev/null && unshare -n true 2>/dev/null; then
  netns=(unshare -n -- sh -c 'ip link set lo up && exec "$@"' sh)
else
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
  done
fi

fail() {
  echo "boxsignal: $*"
  exit 1
}
# The ids of the shown windows titled as the box.
boxes() {
  local id
  for id in $(timeout 20 xwininfo -root -tree 2>/dev/null | awk '/"Vexaris - online play"/ { print $1 }'); do
    timeout 20 xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable" && echo "$id"
  done
  return 0
}
now() { date +%s%N; }
ticks=$(getconf CLK_TCK)
# CPU time of a process and its threads, in clock ticks.
cpu() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
# Nanoseconds the threads of process $1 have run or waited to run, in all.
runnable() { cat "/proc/$1/task/"*/schedstat 2>/dev/null | awk '{ s += $1 + $2 } END { printf "%.0f", s }'; }

# One run: $1 "box" (play, the box must come) or "bot" (it must not); prints the seconds. $2:
# standard streams to close at the start (such as "1 2"), the others on /dev/null, with the
# sound library warning on standard error as on a PC without a sound card: the lines go to
# vxrs.log, whose first line is printed.
run() {
  local what=$1 closed=${2:-} out=$folder/out err=$folder/err args=(--join "127.0.0.1:$port")
  [ "$what" = bot ] && args=(--bot --freeze 30 "${args[@]}")
  rm -f "$folder/program/vxrs.srm" "$folder/program/vxrs.log" "$out" "$err"
  : >"$err"
  if [ -n "$closed" ]; then
    : >"$folder/no-sound.conf"
    (
      exec </dev/null >/dev/null 2>/dev/null
      for fd in $closed; do eval "exec $fd>&-"; done
      SDL_AUDIODRIVER=alsa ALSA_CONFIG_PATH=$folder/no-sound.conf exec "${netns[@]}" "$folder/program/vxrs" "${args[@]}"
    ) &
    out=$folder/program/vxrs.log
  else
    "${netns[@]}" "$folder/program/vxrs" "${args[@]}" >"$out" 2>"$err" &
  fi
  pid=$!
  # The box, or for --bot frame 30.
  local end=$((SECONDS + 300)) box
  while :; do
    xvfb_running "$pid" || fail "the program ended early:$(printf '\n'; cat "$out" "$err" 2>/dev/null)"
    box=$(boxes | sed -n 1p)
    if [ "$what" = box ] && [ -n "$box" ]; then break; fi
    [ "$what" = bot ] && [ -n "$box" ] && fail "--bot showed a box"
    if [ "$what" = bot ] && grep -qs "^frozen at frame" "$out"; then break; fi
    [ "$SECONDS" -lt "$end" ] || fail "$what: the join did not fail in 300 s:$(printf '\n'; cat "$out" "$err" 2>/dev/null)"
    sleep 0.1
  done
  if [ "$what" = bot ]; then
    grep -q "^online: Could not join" "$out" || fail "--bot played, but without the join's failure:$(printf '\n'; cat "$out")"
  fi
  local kind=GTK boxpid
  boxpid=$(pgrep -P "$pid" | head -n1 || true)
  [ -n "$boxpid" ] && kind=SDL  # SDL's box waits for a process of its own
  # With streams closed, SIGTERM comes while SDL's box is open: its process is ended.
  if [ "$kind" = SDL ] && [ -z "$closed" ]; then
    kill -TERM "$boxpid"
    end=$((SECONDS + 300))
    while xvfb_running "$boxpid"; do
      [ "$SECONDS" -lt "$end" ] || fail "the box's process is still there 300 s after its SIGTERM"
      sleep 0.05
    done
    # The program shows the box again, in a window of its own.
    local again=
    until again=$(boxes | grep -vx "$box" | sed -n 1p) && [ -n "$again" ]; do
      xvfb_running "$pid" || fail "SIGTERM to the box's process ended the program:$(printf '\n'; cat "$out" "$err")"
      [ "$SECONDS" -lt "$end" ] || fail "no box 300 s after its process ended:$(printf '\n'; cat "$out" "$err")"
      sleep 0.1
    done
    local c0 c1 r0 r1 t0 t1 used share
    c0=$(cpu "$pid") r0=$(runnable "$pid") t0=$(now)
    sleep 1
    c1=$(cpu "$pid") r1=$(runnable "$pid") t1=$(now)
    used=$(awk -v a="$c0" -v b="$c1" -v t="$ticks" 'BEGIN { printf "%.2f", (b - a) / t }')
    share=$(awk -v a="$r0" -v b="$r1" -v s="$t0" -v e="$t1" 'BEGIN { printf "%.2f", (b - a) / (e - s) }')
    echo "boxsignal: SIGTERM to SDL's box process alone: with the box shown again, the program's threads ran or waited to run ${share} of a second (${used} CPU seconds)"
    awk -v u="$share" 'BEGIN { exit !(u > 0.5) }' && fail "the program spins"
  fi
  local t0 t1
  t0=$(now)
  kill -TERM "$pid"
  end=$((SECONDS + 120))
  while xvfb_running "$pid"; do
    [ "$SECONDS" -lt "$end" ] || fail "$what: still running 120 s after SIGTERM"
    sleep 0.01
  done
  t1=$(now)
  local code=0
  wait "$pid" || code=$?
  pid=
  local secs
  secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", (b - a) / 1e9 }')
  [ "$code" = 0 ] || fail "$what: exit code $code:$(printf '\n'; cat "$out" "$err")"
  [ "$(stat -c %s "$folder/program/vxrs.srm" 2>/dev/null)" = 8192 ] ||
    fail "$what: vxrs.srm was not saved:$(printf '\n'; cat "$out")"
  if grep -qs "^Vexaris - online play: " "$err"; then fail "$what: the box was printed, not shown"; fi
  # The box goes with the program: the X server closes the windows of a program that ended
  # once it sees its end, and SDL's box ends with its process.
  if [ -n "$boxpid" ] && xvfb_running "$boxpid"; then fail "$what: the box's process outlived the program"; fi
  end=$((SECONDS + 300))
  while [ -n "$(boxes)" ]; do
    [ "$SECONDS" -lt "$end" ] || fail "$what: the box was still there 300 s after the program ended"
    sleep 0.1
  done
  if [ -n "$closed" ]; then
    local first
    first=$(head -n1 "$out" 2>/dev/null || true)
    case "$first" in
      "SDL "*" joystick device(s) at start") ;;
      *) fail "streams $closed closed: no log (first line \"$first\")" ;;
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
