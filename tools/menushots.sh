#!/usr/bin/env bash
# Screenshots of the menus and dialogs in the real window under Xvfb, driven by real X input:
#   tools/menushots.sh [build folder] [output folder]
# Writes controllers.png (the Controllers menu with player 1's popup open), host.png (the Host
# dialog) and join.png (the Join dialog, listing a second copy that hosts a game beside it in
# the namespace) and beforeplay.png (the Join dialog's own window before play, --mp join) into
# the output folder (default: <build>/menushots).
# The program plays the test image from a private program folder. When the system allows it,
# everything runs in a private network namespace with a pair of virtual interfaces of its own,
# so the Host dialog shows that interface's address and no datagram leaves the namespace.
# Each Esc must close the open menu or dialog without ending the game; the last one ends it.
# Each shot's menu or dialog (the crop in tests/menus/golden/crops.txt) is compared with its
# golden in tests/menus/golden/; without the namespace the parts that show this machine's
# address and network (the crop's fourth field) are left out of the comparison. With
# VX_REFRESH_GOLDENS=1 the crops replace the goldens instead (tools/refresh_goldens.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
out=${2:-$build/menushots}
mkdir -p "$out"
out=$(cd "$out" && pwd)
goldens=$top/tests/menus/golden
for tool in xvfb-run xdotool import identify compare; do
  command -v "$tool" >/dev/null || { echo "menushots: $tool is missing (tools/deps.sh installs it)"; exit 2; }
done
folder=$(mktemp -d /tmp/vxmenushots.XXXXXX)
trap 'rm -rf "$folder"' EXIT
cp "$build/vxrs" "$folder/vxrs"
"$build/tools/testimage/vxtestimage" "$folder" >/dev/null
# A second copy in its own folder hosts a game (hidden window) for the Join list.
mkdir "$folder/partner"
cp "$folder/vxrs" "$folder/Vexaris (USA).sfc" "$folder/partner/"

# Runs inside the X server: opens each menu and dialog with the mouse and saves the window.
cat >"$folder/drive.sh" <<'EOF'
set -eu
folder=$1 out=$2
partner=
if [ "${VX_NETNS:-0}" = 1 ]; then
  "$folder/partner/vxrs" --hidden-test 1000000 --host 7845 >/dev/null 2>&1 &
  partner=$!
fi
trap '[ -n "$partner" ] && kill $partner 2>/dev/null; true' EXIT
"$folder/vxrs" &
pid=$!
id=
for _ in $(seq 100); do
  id=$(xdotool search --onlyvisible --name "^Vexaris - native" 2>/dev/null | head -1 || true)
  [ -n "$id" ] && break
  sleep 0.1
done
[ -n "$id" ] || { echo "menushots: no window"; kill $pid; exit 1; }
sleep 2
# The pointer rests on the target for a while before the click: a slow build (the sanitizers)
# may take a few frames to show a popup that just opened.
click() { xdotool mousemove --window "$id" "$1" "$2"; sleep 0.8; xdotool click 1; sleep 1; }
hover() { xdotool mousemove --window "$id" "$1" "$2"; sleep 0.6; }
alive() { kill -0 $pid 2>/dev/null || { echo "menushots: the game ended at $1"; exit 1; }; }
click 136 11          # Controllers
click 160 38          # Player 1's popup
import -window "$id" "$out/controllers.png"
xdotool key Escape; sleep 0.5; alive "Esc in the menu"
click 47 11           # Multiplayer
click 70 36           # Host a game...
import -window "$id" "$out/host.png"
xdotool key Escape; sleep 0.5; alive "Esc in the Host dialog"
click 47 11
click 70 57           # Join a game...
sleep 1
import -window "$id" "$out/join.png"
xdotool key Escape; sleep 0.5; alive "Esc in the Join dialog"
xdotool key Escape
for _ in $(seq 50); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
if kill -0 $pid 2>/dev/null; then echo "menushots: Esc did not end the game"; kill $pid; exit 1; fi
wait $pid

# Before play (--mp join) the dialog has a small window of its own; Esc plays offline.
"$folder/vxrs" --mp join &
pid=$!
id=
for _ in $(seq 100); do
  id=$(xdotool search --onlyvisible --name "^Multiplayer - Join a game" 2>/dev/null | head -1 || true)
  [ -n "$id" ] && break
  sleep 0.1
done
[ -n "$id" ] || { echo "menushots: no dialog window before play"; kill $pid; exit 1; }
sleep 1.5
import -window "$id" "$out/beforeplay.png"
xdotool mousemove --window "$id" 40 40; sleep 0.3
xdotool key Escape
game=
for _ in $(seq 100); do
  game=$(xdotool search --onlyvisible --name "^Vexaris - native" 2>/dev/null | head -1 || true)
  [ -n "$game" ] && break
  sleep 0.1
done
[ -n "$game" ] || { echo "menushots: no game after the dialog"; kill $pid; exit 1; }
sleep 1
xdotool mousemove --window "$game" 500 500; sleep 0.3
xdotool key Escape
wait $pid
EOF

# Runs in the namespace (or without one): the interfaces, then the X server.
cat >"$folder/net.sh" <<'EOF'
set -eu
if [ "${VX_NETNS:-0}" = 1 ]; then
  echo partner-pc >/proc/sys/kernel/hostname
  ip link set lo up
  # Both ends of the pair stay in the namespace: what is sent to one arrives at the other.
  ip link add vx0 type veth peer name vx1 && ip addr add 192.168.7.20/24 dev vx0 &&
    ip link set vx1 up && ip link set vx0 up || true
fi
# Under the leak checker (a sanitizer build) the X11 and D-Bus libraries report their own
# blocks at exit; the program's own leaks are checked by the tests under the dummy driver.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
SDL_AUDIODRIVER=dummy xvfb-run -a -s "-screen 0 1280x1024x24" bash "$1/drive.sh" "$1" "$2"
EOF

netns=0
if command -v unshare >/dev/null && unshare -nu true 2>/dev/null; then
  netns=1
  VX_NETNS=1 unshare -nu bash "$folder/net.sh" "$folder" "$out"
else
  echo "menushots: no private network namespace here; the dialogs show this machine's address and no game"
  bash "$folder/net.sh" "$folder" "$out"
fi

for shot in controllers host join; do
  read -r w h < <(identify -format '%w %h\n' "$out/$shot.png")
  echo "menushots: $out/$shot.png, ${w}x${h}"
  [ "$w" = 1024 ] && [ "$h" -gt 896 ]
done
read -r w h < <(identify -format '%w %h\n' "$out/beforeplay.png")
echo "menushots: $out/beforeplay.png, ${w}x${h}"
[ "$w" -lt 1024 ] && [ "$h" -lt 896 ]

# The goldens: each line of crops.txt is a shot, its crop (WxH+X+Y), and the rectangle
# (x0,y0 x1,y1 inside the crop) that shows this machine's network, or "-".
failed=0
while read -r shot crop mask; do
  case "$shot" in ''|'#'*) continue ;; esac
  convert "$out/$shot.png" -crop "$crop" +repage "$folder/$shot.png"
  if [ "${VX_REFRESH_GOLDENS:-0}" = 1 ]; then
    [ "$netns" = 1 ] || { echo "menushots: goldens are made in the private namespace only"; exit 1; }
    cp "$folder/$shot.png" "$goldens/$shot.png"
    echo "menushots: golden $goldens/$shot.png written"
    continue
  fi
  [ -f "$goldens/$shot.png" ] || { echo "menushots: no golden $goldens/$shot.png"; failed=1; continue; }
  a=$goldens/$shot.png b=$folder/$shot.png
  if [ "$netns" = 0 ] && [ "$mask" != - ]; then
    convert "$a" -fill black -draw "rectangle $mask" "$folder/$shot-golden.png"
    convert "$b" -fill black -draw "rectangle $mask" "$folder/$shot-masked.png"
    a=$folder/$shot-golden.png b=$folder/$shot-masked.png
  fi
  # The popups let the moving picture through a little (fuzz), and a field's caret blinks.
  differ=$(compare -metric AE -fuzz 4% "$a" "$b" "$out/$shot-diff.png" 2>&1 || true)
  echo "menushots: $shot: $differ pixels differ from the golden"
  if ! [ "$differ" -le 150 ] 2>/dev/null; then
    echo "menushots: $shot does not show what it must (differences: $out/$shot-diff.png)"
    failed=1
  fi
done <"$goldens/crops.txt"
exit $failed
