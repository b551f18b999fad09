#!/usr/bin/env bash
# Plays the test image in the real window under Xvfb and saves the window as a PNG.
#   tools/screenshot.sh [build folder] [output.png]
# The program runs from a private program folder with the test image on bot input and stops
# at frame 240 (--freeze). The window's client area below the menu bar must be 1024x896 and
# show that frame's picture, each pixel doubled: the area is compared with the golden
# tests/shell/golden/picture.png (512x448). With VX_REFRESH_GOLDENS=1 the shot replaces the
# golden instead (tools/refresh_goldens.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
out=${2:-$build/screenshot.png}
case "$out" in /*) ;; *) out=$PWD/$out ;; esac
golden=$top/tests/shell/golden/picture.png
for tool in Xvfb xwininfo import identify compare; do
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
SDL_AUDIODRIVER=dummy "$folder/vxrs" --bot --freeze 240 &
pid=$!
id=
for _ in $(seq 200); do
  id=$(xwininfo -root -tree 2>/dev/null | awk '/"Vexaris - native/ {print $1; exit}')
  [ -n "$id" ] && break
  sleep 0.1
done
[ -n "$id" ] || { echo "screenshot: no window"; kill "$pid"; exit 1; }
# Frame 240 is reached when two shots a second apart are the same.
import -window "$id" "$folder/a.png"
for _ in $(seq 30); do
  sleep 1
  import -window "$id" "$folder/b.png"
  [ "$(compare -metric AE "$folder/a.png" "$folder/b.png" null: 2>&1)" = 0 ] && break
  mv "$folder/b.png" "$folder/a.png"
done
xwininfo -id "$id" | awk '/Width:|Height:/ {printf "%s %s  ", $1, $2} END {print ""}'
mv "$folder/b.png" "$out"
kill -TERM "$pid"
wait "$pid"

read -r w h < <(identify -format '%w %h\n' "$out")
echo "screenshot: $out, ${w}x${h}"
[ "$w" = 1024 ] && [ "$h" -gt 896 ] && [ "$h" -lt 960 ] || { echo "screenshot: the client area is not 1024x896"; exit 1; }
# The client area below the bar, each picture pixel sampled once.
convert "$out" -crop "1024x896+0+$((h - 896))" +repage -sample 512x448 "$folder/picture.png"
if [ "${VX_REFRESH_GOLDENS:-0}" = 1 ]; then
  mkdir -p "$(dirname "$golden")"
  cp "$folder/picture.png" "$golden"
  echo "screenshot: golden $golden written"
  exit 0
fi
[ -f "$golden" ] || { echo "screenshot: no golden $golden (tools/refresh_goldens.sh writes it)"; exit 1; }
# Each pixel doubled: the samples at the other corner of each 2x2 block are the same picture.
convert "$out" -crop "1024x896+1+$((h - 895))" +repage -sample 512x448 "$folder/other.png"
doubled=$(compare -metric AE "$folder/picture.png" "$folder/other.png" null: 2>&1 || true)
differ=$(compare -metric AE -fuzz 3% "$golden" "$folder/picture.png" "$folder/diff.png" 2>&1 || true)
echo "screenshot: $differ of 229376 pixels differ from the golden, $doubled within the 2x2 blocks"
# A few pixels may differ where the scaler rounds; a wrong or missing picture differs in thousands.
[ "$differ" -le 50 ] && [ "$doubled" -le 50 ] || {
  cp "$folder/diff.png" "${out%.png}-diff.png"
  echo "screenshot: the picture is not frame 240 of the test image (differences: ${out%.png}-diff.png)"
  exit 1
}
