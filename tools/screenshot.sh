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
for tool in xvfb-run xwininfo import identify; do
  command -v "$tool" >/dev/null || { echo "screenshot: $tool is missing (tools/deps.sh installs it)"; exit 2; }
done
folder=$(mktemp -d /tmp/vxshot.XXXXXX)
trap 'rm -rf "$folder"' EXIT
cp "$build/vxrs" "$folder/vxrs"
"$build/tools/testimage/vxtestimage" "$folder" >/dev/null

# In a sanitizer build: the X11, D-Bus and GL libraries loaded for a real window keep
# allocations of their own until exit; the program's own leaks are checked by the tests
# under SDL's dummy drivers.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
SDL_AUDIODRIVER=dummy xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  folder=$1 out=$2
  "$folder/vxrs" --bot &
  pid=$!
  id=
  for _ in $(seq 100); do
    id=$(xwininfo -root -tree 2>/dev/null | awk "/\"Vexaris - native/ {print \$1; exit}")
    [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || { echo "screenshot: no window"; kill $pid; exit 1; }
  sleep 4
  xwininfo -id "$id" | awk "/Width:|Height:/ {printf \"%s %s  \", \$1, \$2} END {print \"\"}"
  import -window "$id" "$out"
  kill -TERM $pid
  wait $pid
' _ "$folder" "$out"

read -r w h colours < <(identify -format '%w %h %k\n' "$out")
echo "screenshot: $out, ${w}x${h}, $colours colours"
[ "$w" = 1024 ] && [ "$h" -gt 896 ] && [ "$h" -lt 960 ] && [ "$colours" -ge 6 ]
