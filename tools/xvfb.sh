# Sourced by the tools that run the program in a real window. xvfb_start NAME FOLDER [Xvfb
# options]: a private Xvfb (no TCP; the server picks the display number), its pid in $xvfb for
# the caller's clean-up, DISPLAY exported; NAME prefixes the line when it does not start.
xvfb_start() {
  local name=$1 folder=$2
  shift 2
  Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp -ac "$@" 5>"$folder/display" 2>"$folder/xvfb.log" &
  xvfb=$!
  for _ in $(seq 100); do
    [ -s "$folder/display" ] && break
    sleep 0.1
  done
  [ -s "$folder/display" ] || { echo "$name: Xvfb did not start"; cat "$folder/xvfb.log"; exit 1; }
  export DISPLAY=":$(head -n1 "$folder/display")"
}
