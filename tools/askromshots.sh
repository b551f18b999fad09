#!/usr/bin/env bash
# A start without the cartridge image under Xvfb, as a new user meets it:
#   tools/askromshots.sh [build folder] [output folder]
# The program starts from a program folder without the image. It must show the explanation
# box, then (after Enter) the file chooser. Paths given there that cannot be used (one that
# names no file, a dangling link, a loop of links) each get a box titled "Vexaris" and their
# "can't open ROM" line, then the chooser again; the test image given then is copied into the
# program folder and the game starts. Saves box.png and chooser.png (the whole screen) and
# game.png (the game window) into the output folder (default: <build>/askromshots). Xvfb has
# no window manager and no helper programs for SDL's message box: SDL's own box cannot be
# shown there.
# Nothing is timed: each key goes to a window that is shown and has the input focus, and each
# step waits for what the one before must bring (the next window, a picture drawn, the chooser
# ready to open), for minutes at most, so that a sanitizer build on a loaded machine has its
# time. A path reaches the chooser's location field whole, pasted from a clipboard this script
# holds: typed keys race the field's completion, whose list pops up and takes keys.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
out=${2:-$build/askromshots}
mkdir -p "$out"
out=$(cd "$out" && pwd)
for tool in Xvfb xdotool xwininfo import convert python3; do
  command -v "$tool" >/dev/null || { echo "askromshots: $tool is missing (tools/deps.sh installs it)"; exit 2; }
done
folder=$(mktemp -d -t vxaskrom.XXXXXX)
. "$top/tools/xvfb.sh"
pid=
paster=
xvfb_at_exit "$folder" pid paster
mkdir "$folder/program" "$folder/roms" "$folder/start"
cp "$build/vxrs" "$folder/program/vxrs"
"$build/tools/testimage/vxtestimage" "$folder/roms" >/dev/null
mv "$folder/roms/Vexaris (USA).sfc" "$folder/roms/my game.sfc"
ln -s gone.sfc "$folder/roms/dangling.sfc"
ln -s loop.sfc "$folder/roms/loop.sfc"

xvfb_start askromshots "$folder"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
# No session bus here: GTK looks for no accessibility bus and keeps its settings in a file of
# the private home, which opens the chooser in the folder the program starts from: an empty
# one, so that no file there is selected (and written into the location field) meanwhile.
export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0 GSETTINGS_BACKEND=keyfile
export HOME=$folder/home XDG_DATA_HOME=$folder/home/.local/share XDG_CONFIG_HOME=$folder/home/.config
mkdir -p "$XDG_CONFIG_HOME/glib-2.0/settings"
printf '[org/gtk/settings/file-chooser]\nstartup-mode=%s\n' "'cwd'" >"$XDG_CONFIG_HOME/glib-2.0/settings/keyfile"

# The clipboard: owns it with the string $1, says "owned", then answers each program that asks
# (saying what it asked for): the first ask for a string gets it ("served" once it has reached
# the X server), later ones get nothing, so that Ctrl+V given again pastes it once.
paste_source=$(
  cat <<'EOF'
import ctypes as C, sys
X = C.CDLL("libX11.so.6")
D, W = C.c_void_p, C.c_ulong
for name, res, args in [
    ("XOpenDisplay", D, [C.c_char_p]), ("XDefaultRootWindow", W, [D]),
    ("XCreateSimpleWindow", W, [D, W, C.c_int, C.c_int, C.c_uint, C.c_uint, C.c_uint, C.c_ulong, C.c_ulong]),
    ("XInternAtom", W, [D, C.c_char_p, C.c_int]), ("XSetSelectionOwner", C.c_int, [D, W, W, C.c_ulong]),
    ("XGetSelectionOwner", W, [D, W]), ("XNextEvent", C.c_int, [D, C.c_void_p]),
    ("XChangeProperty", C.c_int, [D, W, W, W, C.c_int, C.c_int, C.c_void_p, C.c_int]),
    ("XSendEvent", C.c_int, [D, W, C.c_int, C.c_long, C.c_void_p]), ("XSync", C.c_int, [D, C.c_int]),
    ("XGetAtomName", C.c_void_p, [D, W])]:
    f = getattr(X, name)
    f.restype, f.argtypes = res, args
head = [("type", C.c_int), ("serial", C.c_ulong), ("send_event", C.c_int), ("display", D)]
class Request(C.Structure):
    _fields_ = head + [("owner", W), ("requestor", W), ("selection", W), ("target", W), ("property", W), ("time", W)]
class Notify(C.Structure):
    _fields_ = head + [("requestor", W), ("selection", W), ("target", W), ("property", W), ("time", W)]
class Event(C.Union):
    _fields_ = [("type", C.c_int), ("request", Request), ("pad", C.c_long * 24)]
text = sys.argv[1].encode()
d = X.XOpenDisplay(None)
if not d:
    sys.exit("no display")
me = X.XCreateSimpleWindow(d, X.XDefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0)
atom = lambda n: X.XInternAtom(d, n, 0)
STRING, ATOM = 31, 4
clipboard, targets, utf8 = atom(b"CLIPBOARD"), atom(b"TARGETS"), atom(b"UTF8_STRING")
texts = {utf8, STRING, atom(b"TEXT"), atom(b"text/plain"), atom(b"text/plain;charset=utf-8")}
X.XSetSelectionOwner(d, clipboard, me, 0)
if X.XGetSelectionOwner(d, clipboard) != me:
    sys.exit("the clipboard could not be taken")
print("owned", flush=True)
ev, served = Event(), False
while True:
    X.XNextEvent(d, C.byref(ev))
    if ev.type == 29:  # SelectionClear
        sys.exit("another program took the clipboard")
    if ev.type != 30:  # SelectionRequest
        continue
    r = ev.request
    prop = r.property or r.target
    name = X.XGetAtomName(d, r.target)
    print("asked for", C.string_at(name).decode(), flush=True)
    if r.target == targets:
        X.XChangeProperty(d, r.requestor, prop, ATOM, 32, 0, (C.c_ulong * 3)(targets, utf8, STRING), 3)
    elif r.target in texts and not served:
        X.XChangeProperty(d, r.requestor, prop, STRING if r.target == STRING else utf8, 8, 0, text, len(text))
    else:
        prop = 0
    X.XSendEvent(d, r.requestor, 0, 0, C.byref(Notify(31, 0, 1, d, r.requestor, r.selection, r.target, prop, r.time)))
    X.XSync(d, 0)
    if prop and r.target in texts:
        served = True
        print("served", flush=True)
EOF
)

# A failure: its line, the windows, and the screen in failed.png of the output folder.
fail() {
  echo "askromshots: $*" >&2
  timeout 20 xwininfo -root -children >&2 || true
  timeout 30 import -window root "$out/failed.png" 2>/dev/null && echo "askromshots: the screen: $out/failed.png" >&2
  exit 1
}
ended() { ! xvfb_running "$pid"; }
# Whether window $1 is shown.
shown() { timeout 20 xwininfo -id "$1" 2>/dev/null | grep -q "Map State: IsViewable"; }
# The id of a shown top-level window named $1 (or starting with it when $2 is "prefix"), or
# nothing.
find_window() {
  local id
  for id in $(timeout 20 xwininfo -root -children 2>/dev/null |
    awk -v t="$1" -v p="${2:-}" '{ s = index($0, "\""); if (!s) next; rest = substr($0, s + 1)
      e = index(rest, "\":"); if (!e) next; name = substr(rest, 1, e - 1)
      if (name == t || (p == "prefix" && index(name, t) == 1)) print $1 }'); do
    if shown "$id"; then
      echo $((id))
      return 0
    fi
  done
}
# The same once there is one; fails when the program ends first or none has come in 300 s.
window() {
  local id end=$((SECONDS + 300))
  while :; do
    id=$(find_window "$@")
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    ! ended || fail "the program ended waiting for the window \"$1\":$(printf '\n'; cat "$folder/out" "$folder/err")"
    [ "$SECONDS" -lt "$end" ] || fail "no window \"$1\" in 300 s"
    sleep 0.1
  done
}
# Waits until window $1 ($2 names it) is no longer shown; $3 says after what.
gone() {
  local end=$((SECONDS + 300))
  while shown "$1"; do
    [ "$SECONDS" -lt "$end" ] || fail "$2 was still open 300 s after $3"
    sleep 0.1
  done
}
# Gives window $1 ($2 names it) the input focus, and returns once it has it; fails when the
# window closes first or does not take it in 300 s.
focus() {
  local end=$((SECONDS + 300))
  until [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; do
    shown "$1" || fail "$2 closed before it had the input focus"
    [ "$SECONDS" -lt "$end" ] || fail "$2 did not take the input focus in 300 s"
    xdotool windowfocus "$1" 2>/dev/null || true
    sleep 0.1
  done
}
# Whether window $1 shows a picture: before its first drawing it is one colour.
painted() {
  local colours
  colours=$(timeout 30 import -window "$1" -format %k info: 2>/dev/null) || return 1
  [ "${colours:-0}" -gt 1 ]
}
# Waits until window $1 ($2 names it) shows a picture.
drawn() {
  local end=$((SECONDS + 300))
  until painted "$1"; do
    shown "$1" || fail "$2 closed before it showed a picture"
    [ "$SECONDS" -lt "$end" ] || fail "$2 showed no picture in 300 s"
    sleep 0.1
  done
}
# Whether the Open button of the chooser $1 takes Enter: its label is dark, not greyed. The
# chooser makes it so a moment after the location field changes; Enter before that is lost.
ready() {
  local w h
  read -r w h < <(timeout 20 xwininfo -id "$1" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
  [ "$(timeout 30 import -window "$1" -crop "50x20+$((w - 72))+$((h - 34))" +repage -colorspace Gray \
    -format '%[fx:minima < 0.4]' info: 2>/dev/null)" = 1 ]
}
# Enter on the box $1 ($2 names it); returns once the box has closed.
enter_on() {
  focus "$1" "$2"
  xdotool key Return
  gone "$1" "$2" "Enter"
}
# Gives the chooser $1 the path $2, then Enter; returns once the chooser has closed.
pick() {
  local end=$((SECONDS + 300))
  drawn "$1" "the chooser"
  ! ready "$1" || fail "the chooser's Open button reads as ready before a path is given: it is not where ready() looks"
  python3 -c "$paste_source" "$2" >"$folder/paste" 2>&1 &
  paster=$!
  until grep -qx owned "$folder/paste"; do
    xvfb_running "$paster" || fail "no clipboard: $(cat "$folder/paste")"
    [ "$SECONDS" -lt "$end" ] || fail "the clipboard was not taken in 300 s"
    sleep 0.05
  done
  # Ctrl+V in the chooser: it opens its location field with the clipboard's text, whichever
  # of its parts has the focus (Ctrl+L would hide a field already open). A chooser that has
  # just opened again can lose the key: it goes again every 2 s until the chooser asks, and
  # the clipboard hands the path out once.
  local next=0
  end=$((SECONDS + 300))
  until grep -qx served "$folder/paste"; do
    xvfb_running "$paster" || fail "the clipboard ended: $(cat "$folder/paste")"
    [ "$SECONDS" -lt "$end" ] || fail "the chooser did not ask for $2 in 300 s:$(printf '\n'; cat "$folder/paste")"
    if [ "$SECONDS" -ge "$next" ]; then
      focus "$1" "the chooser"
      xdotool key ctrl+v
      next=$((SECONDS + 2))
    fi
    sleep 0.05
  done
  until ready "$1"; do
    shown "$1" || fail "the chooser closed before it took $2"
    [ "$SECONDS" -lt "$end" ] || fail "the chooser's Open button did not take $2 in 300 s"
    sleep 0.05
  done
  focus "$1" "the chooser"
  xdotool key Return
  gone "$1" "the chooser" "Enter on $2"
  xvfb_end "$paster"
  paster=
}

# The pointer rests in a corner that no window covers: a key that finds no window with the
# focus reaches none (the window under the pointer would take it).
xdotool mousemove 1279 1023
(cd "$folder/start" && SDL_AUDIODRIVER=dummy exec "$folder/program/vxrs") >"$folder/out" 2>"$folder/err" &
pid=$!
box=$(window "Vexaris")
drawn "$box" "the explanation box"
timeout 30 import -window root "$out/box.png"
enter_on "$box" "the explanation box"
chooser=$(window "Pick your Vexaris (USA) ROM")
drawn "$chooser" "the chooser"
timeout 30 import -window root "$out/chooser.png"
# The paths that cannot be used; Enter on the box each gets, then on the explanation box that
# comes again.
for wrong in missing.sfc dangling.sfc loop.sfc; do
  pick "$chooser" "$folder/roms/$wrong"
  why=$(window "Vexaris")
  enter_on "$why" "the box for $wrong"
  box=$(window "Vexaris")
  enter_on "$box" "the explanation box after $wrong"
  chooser=$(window "Pick your Vexaris (USA) ROM")
done
pick "$chooser" "$folder/roms/my game.sfc"
# The game's window once it shows a picture. SDL may replace its first X window when the
# renderer starts: it is looked up for every try.
end=$((SECONDS + 300))
while :; do
  game=$(window "Vexaris - native" prefix)
  if painted "$game" && timeout 30 import -window "$game" "$folder/game.png" 2>/dev/null; then break; fi
  [ "$SECONDS" -lt "$end" ] || fail "the game window showed no picture in 300 s"
  sleep 0.1
done
mv "$folder/game.png" "$out/game.png"
# Esc ends the game; should SDL replace its window before the key has reached it, the key goes
# again to the new one.
end=$((SECONDS + 300)) sent=
until ended; do
  if [ "$game" != "$sent" ] && shown "$game"; then
    focus "$game" "the game window"
    xdotool key Escape
    sent=$game
  fi
  [ "$SECONDS" -lt "$end" ] || fail "Esc did not end the game in 300 s"
  sleep 0.1
  game=$(find_window "Vexaris - native" prefix)
done
code=0
wait "$pid" || code=$?
pid=
[ "$code" = 0 ] || fail "exit code $code:$(printf '\n'; cat "$folder/out" "$folder/err")"
cmp -s "$folder/roms/my game.sfc" "$folder/program/Vexaris (USA).sfc" ||
  fail "the picked image was not copied into the program folder"
for line in "missing.sfc: No such file or directory" "dangling.sfc: No such file or directory" \
  "loop.sfc: Too many levels of symbolic links"; do
  grep -qxF "can't open ROM: $folder/roms/$line" "$folder/out" ||
    fail "no line \"can't open ROM: $folder/roms/$line\":$(printf '\n'; cat "$folder/out")"
done
# A box that could not be shown would have printed its text instead.
if grep -q "^Vexaris: " "$folder/err"; then fail "a box was printed, not shown:$(printf '\n'; cat "$folder/err")"; fi
echo "askromshots: box, chooser and game in $out"
