#!/usr/bin/env bash
# Screenshots of the menus and dialogs in the real window under Xvfb, driven by real X input:
#   tools/menushots.sh [build folder] [output folder]
# Writes controllers.png (the Controllers menu with player 1's popup open), host.png (the Host
# dialog) and join.png (the Join dialog, listing a second copy that hosts a game beside it in
# the namespace) and beforeplay.png (the Join dialog's own window before play, --mp join) into
# the output folder (default: <build>/menushots).
# The program plays the test image from a private program folder. When the system allows it,
# the program and the second copy run in a private network namespace with a pair of virtual
# interfaces of its own, so the Host dialog shows that interface's address and no datagram
# leaves the namespace.
# Each Esc must close the open menu or dialog, and the game goes on (its picture moves again);
# the last one ends it.
# Each shot's menu or dialog (the crop in tests/menus/golden/crops.txt) is compared with its
# golden in tests/menus/golden/; without the namespace the parts that show this machine's
# address and network (the crop's fourth field) are left out of the comparison. With
# VX_REFRESH_GOLDENS=1 the crops replace the goldens instead (tools/refresh_goldens.sh).
# Nothing is timed: each step waits for what the one before must have done (the window of the
# program's own process, pictures the program drew after the input, a crop that shows its
# golden or has stopped changing), for minutes at most, so that a sanitizer build on a loaded
# machine has its time, while a shot that differs is reported seconds after it settled.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
out=${2:-$build/menushots}
mkdir -p "$out"
out=$(cd "$out" && pwd)
goldens=$top/tests/menus/golden
for tool in Xvfb xdotool import identify compare convert; do
  command -v "$tool" >/dev/null || { echo "menushots: $tool is missing (tools/deps.sh installs it)"; exit 2; }
done
. "$top/tools/xvfb.sh"

# First the program folder and the X server, then this script again in the namespace (or
# without one), with the folder in VX_MENUSHOTS_FOLDER. The server runs outside: there it
# picks a display number no other server outside has (it tells them apart by sockets that
# belong to the network namespace); the program inside reaches it through its socket file.
if [ -z "${VX_MENUSHOTS_FOLDER:-}" ]; then
  folder=$(mktemp -d -t vxmenushots.XXXXXX)
  inside=
  xvfb_at_exit "$folder" inside
  xvfb_grace=30  # the part inside ends its own processes first
  xvfb_start menushots "$folder"
  cp "$build/vxrs" "$folder/vxrs"
  "$build/tools/testimage/vxtestimage" "$folder" >/dev/null
  # A second copy in its own folder hosts a game (hidden window) for the Join list.
  mkdir "$folder/partner"
  cp "$folder/vxrs" "$folder/Vexaris (USA).sfc" "$folder/partner/"
  netns=0 run=()
  if command -v unshare >/dev/null && unshare -nu true 2>/dev/null; then
    netns=1 run=(unshare -nu)
  else
    echo "menushots: no private network namespace here; the dialogs show this machine's address and no game"
  fi
  VX_MENUSHOTS_FOLDER=$folder VX_NETNS=$netns "${run[@]}" bash "$top/tools/menushots.sh" "$build" "$out" &
  inside=$!
  code=0
  wait "$inside" || code=$?
  inside=
  exit "$code"
fi

folder=$VX_MENUSHOTS_FOLDER netns=$VX_NETNS
pid=
partner=
xvfb_at_exit "" pid partner
if [ "$netns" = 1 ]; then
  echo partner-pc >/proc/sys/kernel/hostname
  ip link set lo up
  # Both ends of the pair stay in the namespace: what is sent to one arrives at the other.
  ip link add vx0 type veth peer name vx1 && ip addr add 192.168.7.20/24 dev vx0 &&
    ip link set vx1 up && ip link set vx0 up || true
fi
# Under the leak checker (a sanitizer build) the X11 and D-Bus libraries report their own
# blocks at exit; the program's own leaks are checked by the tests under the dummy driver.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export SDL_AUDIODRIVER=dummy
if [ "$netns" = 1 ]; then
  "$folder/partner/vxrs" --hidden-test 1000000 --host 7845 >"$folder/partner/out" 2>&1 &
  partner=$!
fi
# The namespace's count of UDP datagrams $1 (InDatagrams: delivered to a socket; OutDatagrams:
# sent).
udp() { awk -v f="$1" '/^Udp:/ { if (!h) { for (i = 1; i <= NF; i++) if ($i == f) c = i; h = 1 } else print $c }' /proc/net/snmp; }

fail() {
  echo "menushots: $*"
  exit 1
}
# The program's window whose name starts with $1 (default: the game's), in $win. SDL may
# replace a window it just made when its renderer starts: it is looked up for every try.
look() { win=$(xvfb_window "$pid" "${1:-Vexaris - native}") || fail "no window \"${1:-Vexaris - native}\""; }
# Waits until the game has drawn three new pictures (each unlike the one before) in a corner
# that no menu or dialog covers (where a caret could blink): the program has then been through
# its loop since the input sent before (the test image moves every frame). $1 says after what,
# for the line when the program ended or the picture stood still.
drawn() {
  local last="" now seen=0 end=$((SECONDS + 300))
  while [ "$seen" -lt 3 ]; do
    xvfb_running "$pid" || fail "the game ended after $1"
    [ "$SECONDS" -lt "$end" ] || fail "the game stood still for 300 s after $1"
    look
    now=$(timeout 20 import -window "$win" -crop 200x200+20+700 rgb:- 2>/dev/null | md5sum) || now=
    if [ -n "$now" ] && [ "$now" != "$last" ]; then
      [ -z "$last" ] || seen=$((seen + 1))
      last=$now
    fi
    sleep 0.05
  done
}
# The pointer rests on the target (pictures drawn with it there) before the click: a popup
# that just opened takes a click only once the program has seen the pointer over it.
click() {
  look
  xdotool mousemove --window "$win" "$1" "$2"
  drawn "the pointer's move to $1,$2"
  xdotool click 1
}
# Key $1 to the window named $2 (default: the game's) once it has the input focus.
key() {
  local end=$((SECONDS + 300))
  while look "${2:-}"; [ "$(xdotool getwindowfocus 2>/dev/null)" != "$win" ]; do
    [ "$SECONDS" -lt "$end" ] || fail "window \"${2:-Vexaris - native}\" did not take the focus"
    sleep 0.1
  done
  xdotool key "$1"
}

# Shot $1's crop of out/$1.png into the folder; the rectangle inside it that shows this
# machine's network, or "-", in $mask.
crop() {
  local crop
  read -r crop mask < <(awk -v s="$1" '$1 == s { $1 = ""; print }' "$goldens/crops.txt")
  convert "$out/$1.png" -crop "$crop" +repage "$folder/$1.png"
}
# The crop against its golden: the number of pixels that differ (the popups let the moving
# picture through a little (fuzz), and a field's caret blinks). Their picture in
# out/$1-diff.png.
difference() {
  local mask a b
  crop "$1"
  a=$goldens/$1.png b=$folder/$1.png
  if [ "$netns" = 0 ] && [ "$mask" != - ]; then
    convert "$a" -fill black -draw "rectangle $mask" "$folder/$1-golden.png"
    convert "$b" -fill black -draw "rectangle $mask" "$folder/$1-masked.png"
    a=$folder/$1-golden.png b=$folder/$1-masked.png
  fi
  compare -metric AE -fuzz 4% "$a" "$b" "$out/$1-diff.png" 2>&1 || true
}
matches() { [ "$(difference "$1")" -le 150 ] 2>/dev/null; }
# Whether two crops show the same, within what the comparison with a golden allows.
same() { [ "$(compare -metric AE -fuzz 4% "$1" "$2" null: 2>&1 || true)" -le 150 ] 2>/dev/null; }
refresh=${VX_REFRESH_GOLDENS:-0}
settle=3  # seconds a crop must stay the same to count as settled
ms() { echo $((${EPOCHREALTIME/[.,]/} / 1000)); }
# Saves the window named $2 (default: the game's) as out/$1.png once its crop shows the golden,
# or else once it has settled: what it shows has stayed the same over the grabs of $settle
# seconds (a dialog's list fills in as games are heard). The comparison at the end then reports
# it. Refreshing the goldens, or without one, only settling counts. After 300 s the last grab
# is kept, said as one that did not settle. With $3 "heard", settling counts only once a
# datagram has reached a listener in the namespace since the call (the dialog's, which lists
# the partner's game from it).
shoot() {
  local end=$((SECONDS + 300)) since= heard=
  [ "${3:-}" = heard ] && heard=$(udp InDatagrams)
  while look "${2:-}"; do
    if timeout 30 import -window "$win" "$out/$1.png" 2>"$folder/import.txt"; then
      if [ "$refresh" = 1 ] || [ ! -f "$goldens/$1.png" ]; then
        crop "$1"
      elif matches "$1"; then
        return 0
      fi
      if [ -n "$heard" ] && [ "$(udp InDatagrams)" -gt "$heard" ]; then heard=; fi
      if [ -n "$heard" ]; then
        [ "$SECONDS" -lt "$end" ] || { echo "menushots: $1: no game was heard in 300 s"; return 0; }
      elif [ -n "$since" ] && same "$folder/$1-settling.png" "$folder/$1.png"; then
        [ $(($(ms) - since)) -lt $((settle * 1000)) ] || return 0
      else
        cp "$folder/$1.png" "$folder/$1-settling.png"
        since=$(ms)
      fi
      [ "$SECONDS" -lt "$end" ] || { echo "menushots: $1 did not settle in 300 s"; return 0; }
      sleep 0.2
      continue
    fi
    [ "$SECONDS" -lt "$end" ] || fail "window \"${2:-Vexaris - native}\" could not be saved: $(cat "$folder/import.txt")"
    sleep 0.2
  done
}
# Waits until the program has ended (300 s at most); its exit code must be 0.
ended() {
  local end=$((SECONDS + 300)) code=0
  while xvfb_running "$pid"; do
    [ "$SECONDS" -lt "$end" ] || fail "$1 did not end the game"
    sleep 0.1
  done
  wait "$pid" || code=$?
  pid=
  [ "$code" = 0 ] || fail "exit code $code after $1"
}

"$folder/vxrs" &
pid=$!
drawn "the start"
click 136 11  # Controllers
drawn "the click on Controllers"
click 160 38  # Player 1's popup
shoot controllers
key Escape
drawn "Esc in the menu"
click 47 11  # Multiplayer
drawn "the click on Multiplayer"
click 70 36  # Host a game...
shoot host
key Escape
drawn "Esc in the Host dialog"  # the game runs again: the dialog has closed
click 47 11
drawn "the click on Multiplayer"
# The partner hosts and has announced its game.
if [ -n "$partner" ]; then
  end=$((SECONDS + 300))
  until grep -q "^online: hosting on port 7845" "$folder/partner/out"; do
    xvfb_running "$partner" || fail "the partner ended:$(printf '\n'; cat "$folder/partner/out")"
    [ "$SECONDS" -lt "$end" ] || fail "the partner did not host in 300 s"
    sleep 0.1
  done
  sent=$(udp OutDatagrams)
  until [ "$(udp OutDatagrams)" -gt "$sent" ]; do
    [ "$SECONDS" -lt "$end" ] || fail "the partner did not announce its game in 300 s"
    sleep 0.1
  done
fi
click 70 57  # Join a game...
shoot join "" "${partner:+heard}"  # with the partner listed
key Escape
drawn "Esc in the Join dialog"
key Escape
ended "the last Esc"

# Before play (--mp join) the dialog has a small window of its own; Esc plays offline.
"$folder/vxrs" --mp join &
pid=$!
shoot beforeplay "Multiplayer - Join a game"
key Escape "Multiplayer - Join a game"
drawn "Esc in the dialog before play"
key Escape
ended "Esc in the game after the dialog"
if [ -n "$partner" ]; then
  xvfb_end "$partner"
  partner=
fi

for shot in controllers host join; do
  read -r w h < <(identify -format '%w %h\n' "$out/$shot.png")
  echo "menushots: $out/$shot.png, ${w}x${h}"
  [ "$w" = 1024 ] && [ "$h" -gt 896 ] || fail "$shot.png is not the game window"
done
read -r w h < <(identify -format '%w %h\n' "$out/beforeplay.png")
echo "menushots: $out/beforeplay.png, ${w}x${h}"
[ "$w" -lt 1024 ] && [ "$h" -lt 896 ] || fail "beforeplay.png is not the dialog's own window"

# The goldens: each line of crops.txt is a shot, its crop (WxH+X+Y), and the rectangle
# (x0,y0 x1,y1 inside the crop) that shows this machine's network, or "-".
failed=0
while read -r shot _; do
  case "$shot" in '' | '#'*) continue ;; esac
  if [ "$refresh" = 1 ]; then
    [ "$netns" = 1 ] || fail "goldens are made in the private namespace only"
    crop "$shot"
    cp "$folder/$shot.png" "$goldens/$shot.png"
    echo "menushots: golden $goldens/$shot.png written"
    continue
  fi
  [ -f "$goldens/$shot.png" ] || { echo "menushots: no golden $goldens/$shot.png"; failed=1; continue; }
  differ=$(difference "$shot")
  echo "menushots: $shot: $differ pixels differ from the golden"
  if ! [ "$differ" -le 150 ] 2>/dev/null; then
    echo "menushots: $shot does not show what it must (differences: $out/$shot-diff.png)"
    failed=1
  fi
done <"$goldens/crops.txt"
exit $failed
