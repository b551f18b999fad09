#!/usr/bin/env bash
# A start without the cartridge image under Xvfb, as a new user meets it:
#   tools/askromshots.sh [build folder] [output folder]
# The program starts from a program folder without the image. It must show the explanation
# box, then (after Enter) the file chooser. Paths typed there that cannot be used (one that
# names no file, a dangling link, a loop of links) each get a box titled "Vexaris" and their
# "can't open ROM" line, then the chooser again; the test image picked then (typed into the
# chooser's location field too) is copied into the program folder and the game starts. Saves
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
folder=$(mktemp -d -t vxaskrom.XXXXXX)
. "$top/tools/xvfb.sh"
pid=
xvfb_at_exit "$folder" pid
mkdir "$folder/program" "$folder/roms"
cp "$build/vxrs" "$folder/program/vxrs"
"$build/tools/testimage/vxtestimage" "$folder/roms" >/dev/null
mv "$folder/roms/Vexaris (USA).sfc" "$folder/roms/my game.sfc"
ln -s gone.sfc "$folder/roms/dangling.sfc"
ln -s loop.sfc "$folder/roms/loop.sfc"

xvfb_start askromshots "$folder"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
# No session bus here: GTK keeps its settings in memory and looks for no accessibility bus.
export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0 GSETTINGS_BACKEND=memory
# The chooser's list of recent files stays in the private folder.
export HOME=$folder/home XDG_DATA_HOME=$folder/home/.local/share XDG_CONFIG_HOME=$folder/home/.config
mkdir -p "$HOME"

# The top-level window whose title is $1, or starts with it when $2 is "prefix"; waits up
# to $3 tenths of a second (default 300: a loaded machine starts GTK slowly), then prints
# nothing and fails when $4 is "try", ends the script otherwise.
window() {
  local id=
  for _ in $(seq "${3:-300}"); do
    id=$(xwininfo -root -children 2>/dev/null |
      awk -v t="$1" -v p="${2:-}" '{ s = index($0, "\""); if (!s) next; rest = substr($0, s + 1)
        e = index(rest, "\":"); if (!e) next; name = substr(rest, 1, e - 1)
        if (name == t || (p == "prefix" && index(name, t) == 1)) { print $1; exit } }')
    [ -n "$id" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "askromshots: the program ended waiting for \"$1\":" >&2; cat "$folder/err" >&2; exit 1; }
    sleep 0.1
  done
  [ -n "$id" ] || [ "${4:-}" != try ] || return 1
  [ -n "$id" ] || { echo "askromshots: no window \"$1\"" >&2; xwininfo -root -children >&2; exit 1; }
  echo "$id"
}

# Enter on the box whose id is $1, tried again with longer pauses while its window stays.
enter_on() {
  for pause in 0 1 3; do
    sleep "$pause"
    xdotool windowfocus --sync "$1" key Return 2>/dev/null || true
    for _ in $(seq 50); do
      xwininfo -id "$1" >/dev/null 2>&1 || return 0
      sleep 0.1
    done
  done
  echo "askromshots: Enter did not close the box $1" >&2
  exit 1
}

# Types the path $1 into the chooser's location field, then Enter; the id of the window that
# comes then, titled $2 (or starting with it when $3 is "prefix"). Tried again, with longer
# pauses, while the chooser stays.
pick() {
  local id=
  for pause in 0.3 1 3; do
    xdotool windowfocus --sync "$chooser" key ctrl+l || true
    sleep "$pause"
    xdotool type --delay 20 "$1"
    sleep "$pause"
    xdotool key Return
    id=$(window "$2" "${3:-}" 200 try) && break
    # Once the chooser has closed, the next window is only slow to show.
    window "Pick your Vexaris (USA) ROM" "" 1 try >/dev/null || break
    # A path that went wrong: clear the field for the next try.
    xdotool windowfocus --sync "$chooser" key ctrl+a BackSpace 2>/dev/null || true
  done
  [ -n "$id" ] || id=$(window "$2" "${3:-}") || exit 1
  echo "$id"
}

SDL_AUDIODRIVER=dummy "$folder/program/vxrs" >"$folder/out" 2>"$folder/err" &
pid=$!
box=$(window "Vexaris")
sleep 1
timeout 30 import -window root "$out/box.png"
# Keys can reach a window before it takes them on a loaded machine: each step is tried
# again, with longer pauses, while its next window has not come.
chooser=
for pause in 0 1 3; do
  sleep "$pause"
  xdotool windowfocus --sync "$box" key Return || true
  chooser=$(window "Pick your Vexaris (USA) ROM" "" 150 try) && break
  window "Vexaris" "" 1 try >/dev/null || break
done
[ -n "$chooser" ] || chooser=$(window "Pick your Vexaris (USA) ROM")
sleep 1.5
timeout 30 import -window root "$out/chooser.png"
# The paths that cannot be used, each typed as the image is below; Enter on its box, then on
# the explanation box that comes again.
for wrong in missing.sfc dangling.sfc loop.sfc; do
  why=$(pick "$folder/roms/$wrong" "Vexaris")
  enter_on "$why"
  box=$(window "Vexaris")
  enter_on "$box"
  chooser=$(window "Pick your Vexaris (USA) ROM")
done
game=$(pick "$folder/roms/my game.sfc" "Vexaris - native" prefix)
sleep 2
# SDL may replace its first X window when the renderer starts: look it up again.
for _ in $(seq 50); do
  game=$(window "Vexaris - native" prefix)
  timeout 30 import -window "$game" "$out/game.png" 2>/dev/null && break
  sleep 0.2
done
[ -s "$out/game.png" ] || { echo "askromshots: the game window could not be shot"; exit 1; }
cmp -s "$folder/roms/my game.sfc" "$folder/program/Vexaris (USA).sfc" ||
  { echo "askromshots: the picked image was not copied into the program folder"; exit 1; }
for line in "missing.sfc: No such file or directory" "dangling.sfc: No such file or directory" \
  "loop.sfc: Too many levels of symbolic links"; do
  grep -qxF "can't open ROM: $folder/roms/$line" "$folder/out" ||
    { echo "askromshots: no line \"can't open ROM: $folder/roms/$line\":"; cat "$folder/out"; exit 1; }
done
xdotool windowfocus --sync "$game" key Escape
for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && { echo "askromshots: Esc did not end the game"; exit 1; }
code=0
wait "$pid" || code=$?
pid=
[ "$code" = 0 ] || { echo "askromshots: exit code $code"; exit 1; }
# A box that could not be shown would have printed its text instead.
if grep -q "^Vexaris: " "$folder/err"; then echo "askromshots: a box was printed, not shown:"; cat "$folder/err"; exit 1; fi
echo "askromshots: box, chooser and game in $out"
