#!/usr/bin/env bash
# Profile-guided build: tools/pgo.sh <build folder> [cmake options...]
# 1. builds an instrumented copy (VX_PGO=GENERATE) into the folder;
# 2. trains it on the busy benchmark (bench/machine: translated and interpreted frames with
#    the picture and sound on) and on the test image (vxrs --bench, mostly waiting in WAI);
# 3. rebuilds the same folder with the profile (VX_PGO=USE).
# The profile stays in <folder>/pgo; running the script again starts a new one.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mkdir -p "$1" && cd "$1" && pwd); shift
jobs=${VX_JOBS:-6}
rm -rf "$dir/pgo"
cmake -S "$top" -B "$dir" -G Ninja -DVX_PGO=GENERATE "$@" >/dev/null
cmake --build "$dir" -j "$jobs" --target vxrs bench_machine vxtestimage_tool
"$dir/bench/machine/bench_machine" 300 2 >/dev/null
# The test image in a folder of its own: an image of the user's in the build folder stays.
image=$(mktemp -d)
trap 'rm -rf "$image"' EXIT
"$dir/tools/testimage/vxtestimage" "$image" >/dev/null
"$dir/vxrs" --rom "$image/Vexaris (USA).sfc" --bench 600 >/dev/null
cmake -S "$top" -B "$dir" -G Ninja -DVX_PGO=USE "$@" >/dev/null
cmake --build "$dir" -j "$jobs"
echo "profile-guided build in $dir (profile: $dir/pgo)"
