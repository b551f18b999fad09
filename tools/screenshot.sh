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
folder=$(mktemp -d -t vxshot.XXXXXX)
. "$top/tools/xvfb.sh"
pid=
xvfb_at_exit "$folder" pid
cp "$build/vxrs" "$folder/vxrs"
"$build/tools/testimage/vxtestimage" "$folder" >/dev/null

# A private X server on a display number it picks itself (no race with other servers).
xvfb_start screenshot "$folder"

# In a sanitizer build: the X11, D-Bus and GL libraries loaded for a real window keep
# allocations of their own until exit; the program's own leaks are checked by the tests
# under SDL's dummy drivers.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
SDL_AUDIODRIVER=dummy "$folder/vxrs" --bot --freeze 240 >"$folder/out.txt" &
pid=$!
# The game window (SDL may replace its first X window when the renderer starts, so it is
# looked up again for every shot).
# Every X client call is bounded: a stuck one fails the test with a message, not a timeout.
find_window() { timeout 20 xwininfo -root -tree 2>/dev/null | awk '/"Vexaris - native/ {print $1; exit}'; }
shot() {
  for _ in $(seq 100); do
    id=$(find_window)
    [ -n "$id" ] && timeout 30 import -window "$id" "$1" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || { echo "screenshot: the program ended"; return 1; }
    sleep 0.2
  done
  echo "screenshot: no window"
  return 1
}
id=
# The program says when frame 240 is in the window (a sanitizer build on a loaded machine
# may take minutes to get there); then two shots in a row must be the same.
for _ in $(seq 1200); do
  grep -q "^frozen at frame" "$folder/out.txt" && break
  kill -0 "$pid" 2>/dev/null || { cat "$folder/out.txt"; echo "screenshot: the program ended"; exit 1; }
  sleep 0.25
done
grep -q "^frozen at frame" "$folder/out.txt" || { echo "screenshot: frame 240 was not reached in 300 s"; exit 1; }
echo "screenshot: frame 240 after ${SECONDS} s"
shot "$folder/a.png"
end=$((SECONDS + 300))
while :; do
  shot "$folder/b.png"
  [ "$(compare -metric AE "$folder/a.png" "$folder/b.png" null: 2>&1)" = 0 ] && break
  [ "$SECONDS" -lt "$end" ] || { echo "screenshot: the frozen picture still changed from shot to shot after 300 s"; exit 1; }
  mv "$folder/b.png" "$folder/a.png"
done
timeout 20 xwininfo -id "$id" | awk '/Width:|Height:/ {printf "%s %s  ", $1, $2} END {print ""}'
mv "$folder/b.png" "$out"
kill -TERM "$pid"
for _ in $(seq 240); do kill -0 "$pid" 2>/dev/null || break; sleep 0.25; done
kill -0 "$pid" 2>/dev/null && { echo "screenshot: the program did not end within 60 s of SIGTERM"; exit 1; }
code=0
wait "$pid" || code=$?
pid=
[ "$code" = 0 ] || { echo "screenshot: exit code $code"; exit 1; }
cat "$folder/out.txt"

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
