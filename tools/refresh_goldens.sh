#!/usr/bin/env bash
# Rewrites the goldens that the picture tests compare with, on purpose (after a change that
# is meant to change what the window shows):
#   tools/refresh_goldens.sh [build folder]
# tests/shell/golden/picture.png (tools/screenshot.sh) and the menu and dialog crops in
# tests/menus/golden/ (tools/menushots.sh, in its private network namespace). Look at the
# new files before committing them.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
shots=$(mktemp -d /tmp/vxgoldens.XXXXXX)
trap 'rm -rf "$shots"' EXIT
VX_REFRESH_GOLDENS=1 "$top/tools/screenshot.sh" "$build" "$shots/screenshot.png" | grep '^screenshot:'
VX_REFRESH_GOLDENS=1 "$top/tools/menushots.sh" "$build" "$shots/menus" | grep '^menushots:'
git -C "$top" status --short tests/shell/golden tests/menus/golden
