#!/usr/bin/env bash
# A start without the cartridge image under Xvfb, as a new user meets it:
#   tools/askromshots.sh [build folder] [output folder]
# The program starts from a program folder without the image. It must show the explanation
# box, then (after Enter) the file chooser; the test image picked there (typed into the
# chooser's location field) is copied into the program folder and the game starts. Saves
# box.png and chooser.png (the whole screen) and game.png (the game window) into the output
# folder (default: <build>/askromshots). Xvfb has no window manager and no helper programs
# for SDL's message box: SDL's own box cannot be shown there.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
out=${2:-$build/askromshots}
mkdir -p "$out"
out=$(cd "$out" && pwd)
for tool in Xvfb xdotool xwininfo import; do
  command -v "$tool" >/dev/null || { echo "askromshots: $tool is missing (tools/deps.sh installs it)"; exit 2; }
done
folder=$(mktemp -d /tmp/vxaskrom.XXXXXX)
xvfb=
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$folder"
}
trap cleanup EXIT
mkdir "$folder/program" "$folder/roms"
cp "$build/vxrs" "$folder/program/vxrs"
"$build/tools/testimage/vxtestimage" "$folder/roms" >/dev/null
mv "$folder/roms/Vexaris (USA).sfc" "$folder/roms/my game.sfc"

Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp -ac 5>"$folder/display" 2>"$folder/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$folder/display" ] && break
  sleep 0.1
done
[ -s "$folder/display" ] || { echo "askromshots: Xvfb did not start"; cat "$folder/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$folder/display")"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
# No session bus here: GTK keeps its settings in memory and looks for no accessibility bus.
export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0 GSETTINGS_BACKEND=memory
# The chooser's list of recent files stays in the private folder.
export HOME=$folder/home XDG_DATA_HOME=$folder/home/.local/share XDG_CONFIG_HOME=$folder/home/.config
mkdir -p "$HOME"

# The top-level window whose title is $1, or starts with it when $2 is "prefix" (waits up
# to 10 s).
window() {
  local id=
  for _ in $(seq 100); do
    id=$(xwininfo -root -children 2>/dev/null |
      awk -v t="$1" -v p="${2:-}" '{ s = index($0, "\""); if (!s) next; rest = substr($0, s + 1)
        e = index(rest, "\":"); if (!e) next; name = substr(rest, 1, e - 1)
        if (name == t || (p == "prefix" && index(name, t) == 1)) { print $1; exit } }')
    [ -n "$id" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "askromshots: the program ended waiting for \"$1\":" >&2; cat "$folder/err" >&2; exit 1; }
    sleep 0.1
  done
  [ -n "$id" ] || { echo "askromshots: no window \"$1\"" >&2; xwininfo -root -children >&2; exit 1; }
  echo "$id"
}

SDL_AUDIODRIVER=dummy "$folder/program/vxrs" 2>"$folder/err" &
pid=$!
box=$(window "Vexaris")
sleep 1
import -window root "$out/box.png"
xdotool windowfocus --sync "$box" key Return

chooser=$(window "Pick your Vexaris (USA) ROM")
sleep 1.5
import -window root "$out/chooser.png"
xdotool windowfocus --sync "$chooser" key ctrl+l
sleep 0.3
xdotool type --delay 20 "$folder/roms/my game.sfc"
sleep 0.3
xdotool key Return

game=$(window "Vexaris - native" prefix)
sleep 2
import -window "$game" "$out/game.png"
cmp -s "$folder/roms/my game.sfc" "$folder/program/Vexaris (USA).sfc" ||
  { echo "askromshots: the picked image was not copied into the program folder"; exit 1; }
xdotool windowfocus --sync "$game" key Escape
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && { echo "askromshots: Esc did not end the game"; exit 1; }
wait "$pid" || { echo "askromshots: exit code $?"; exit 1; }
pid=
# A box that could not be shown would have printed its text instead.
if grep -q "^Vexaris: " "$folder/err"; then echo "askromshots: a box was printed, not shown:"; cat "$folder/err"; exit 1; fi
echo "askromshots: box, chooser and game in $out"
