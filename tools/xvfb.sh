# Sourced by the tools that run the program in a real window.

# xvfb_start NAME FOLDER [Xvfb options]: a private Xvfb (no TCP; the server picks the display
# number; no reset when its last client goes, which refuses the clients that come meanwhile;
# no key repeat, so that a key whose release a loaded machine sends late is still one key), its
# pid in $xvfb for the caller's clean-up, DISPLAY exported; NAME prefixes the line when it does
# not start. Not inside a private network namespace: the server finds the numbers
# taken by sockets that belong to the namespace, so two started in namespaces of their own
# take the same number and the same socket file; a client in a namespace reaches a server
# started outside through that file.
xvfb_start() {
  local name=$1 folder=$2
  shift 2
  Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp -ac -noreset -r "$@" 5>"$folder/display" 2>"$folder/xvfb.log" &
  xvfb=$!
  for _ in $(seq 300); do
    [ -s "$folder/display" ] && break
    sleep 0.1
  done
  [ -s "$folder/display" ] || { echo "$name: Xvfb did not start"; cat "$folder/xvfb.log"; exit 1; }
  export DISPLAY=":$(head -n1 "$folder/display")"
}

# xvfb_at_exit FOLDER VARIABLE...: at every exit of the script (its end, a failure, SIGHUP,
# SIGINT, SIGTERM) the processes whose ids the variables hold are ended in that order, then the
# X server of xvfb_start (each as xvfb_end does, given $xvfb_grace seconds), and FOLDER
# (unless empty) is removed. The caller empties a variable once it has waited for its process.
# Once a signal or the end has started the clean-up, further signals are ignored, so that
# the clean-up runs to its end: a closed terminal sends SIGHUP to the whole group, and a
# second one can come while the first one's clean-up runs.
xvfb_at_exit() {
  xvfb_folder=$1 xvfb_grace=5
  shift
  xvfb_ends=("$@" xvfb)
  xvfb=
  trap xvfb_clean_up EXIT
  trap 'xvfb_quit 129' HUP
  trap 'xvfb_quit 130' INT
  trap 'xvfb_quit 143' TERM
}

xvfb_quit() {
  trap '' HUP INT TERM
  exit "$1"
}

xvfb_clean_up() {
  local v
  trap '' HUP INT TERM
  for v in "${xvfb_ends[@]}"; do
    if [ -n "${!v:-}" ]; then xvfb_end "${!v}" "$xvfb_grace"; fi
  done
  if [ -n "$xvfb_folder" ]; then rm -rf "$xvfb_folder"; fi
  return 0
}

# Whether process $1 runs (one that has ended but is not waited for yet does not).
xvfb_running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# xvfb_end PID [SECONDS]: ends the process, a child of this shell, and waits for it: SIGTERM
# (the program saves and ends), SIGKILL when it is still running SECONDS (default 5) later.
# A child that has ended gets no signal: once the shell has reaped it, its id may name
# another process.
xvfb_end() {
  if xvfb_running "$1"; then kill -TERM "$1" 2>/dev/null || true; fi
  for _ in $(seq $((${2:-5} * 10))); do
    xvfb_running "$1" || break
    sleep 0.1
  done
  if xvfb_running "$1"; then kill -KILL "$1" 2>/dev/null || true; fi
  wait "$1" 2>/dev/null || true
}

# xvfb_window PID NAME [SECONDS]: the id of a visible window of process PID whose name starts
# with NAME, once there is one; fails when the process ends first or none has come within
# SECONDS (default 300: a sanitizer build on a loaded machine starts slowly).
xvfb_window() {
  local id end=$((SECONDS + ${3:-300}))
  while :; do
    id=$(xdotool search --all --pid "$1" --onlyvisible --name "^$2" 2>/dev/null | head -n1) || true
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    xvfb_running "$1" && [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}
