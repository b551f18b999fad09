#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program with the given options.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/tools/deps.sh"
"$top/tools/build.sh" "$top/build"
exec "$top/build/vxrs" "$@"
