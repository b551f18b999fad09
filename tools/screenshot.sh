#!/usr/bin/env bash
# Plays the test image in the real window under Xvfb and saves the window as a PNG.
#   tools/screenshot.sh [build folder] [output.png]
# The program runs from a private program folder with the test image; the window's client
# area below the menu bar must be 1024x896 and show the picture (checked with the PNG's
# size and colour count).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
out=${2:-$build/screenshot.png}
case "$out" in /*) ;; *) out=$PWD/$out ;; esac
for tool in Xvfb xwininfo import identify; do
  command -v "$tool" >/dev/null || { echo "screenshot: $tool is missing (tools/deps.sh installs it)"; exit 2; }
done
folder=$(mktemp -d /tmp/vxshot.XXXXXX)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$folder"
}
trap cleanup EXIT
cp "$build/vxrs" "$folder/vxrs"
"$build/tools/testimage/vxtestimage" "$folder" >/dev/null

# A private X server on a display number it picks itself (no race with other servers).
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp -ac 5>"$folder/display" 2>"$folder/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$folder/display" ] && break
  sleep 0.1
done
[ -s "$folder/display" ] || { echo "screenshot: Xvfb did not start"; cat "$folder/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$folder/display")"

# In a sanitizer build: the X11, D-Bus and GL libraries loaded for a real window keep
# allocations of their own until exit; the program's own leaks are checked by the tests
# under SDL's dummy drivers.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
SDL_AUDIODRIVER=dummy "$folder/vxrs" --bot &
pid=$!
id=
for _ in $(seq 200); do
  id=$(xwininfo -root -tree 2>/dev/null | awk '/"Vexaris - native/ {print $1; exit}')
  [ -n "$id" ] && break
  sleep 0.1
done
[ -n "$id" ] || { echo "screenshot: no window"; kill "$pid"; exit 1; }
sleep 4
xwininfo -id "$id" | awk '/Width:|Height:/ {printf "%s %s  ", $1, $2} END {print ""}'
import -window "$id" "$out"
kill -TERM "$pid"
wait "$pid"

read -r w h colours < <(identify -format '%w %h %k\n' "$out")
echo "screenshot: $out, ${w}x${h}, $colours colours"
[ "$w" = 1024 ] && [ "$h" -gt 896 ] && [ "$h" -lt 960 ] && [ "$colours" -ge 6 ]
