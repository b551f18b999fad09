#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite; arguments go to CMake.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/tools/deps.sh"
"$top/tools/build.sh" "$top/build" "$@"
cd "$top/build"
ctest --output-on-failure -j "$(nproc)" --timeout 600
