#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-14-dev llvm
  libsdl2-dev libgtk-3-dev libimgui-dev libx11-dev libwayland-dev
  googletest libgtest-dev libgmock-dev nlohmann-json3-dev
  xvfb weston iproute2 imagemagick x11-utils xdotool fonts-dejavu-core python3
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The SDL_Renderer backend of Dear ImGui is built from the source libimgui-dev ships among
# its documentation, which some systems leave out when installing.
imgui_backend=/usr/share/doc/libimgui-dev/examples/backends/imgui_impl_sdlrenderer.cpp
reinstall=()
if [ ${#missing[@]} -eq 0 ] && [ ! -f "$imgui_backend" ]; then reinstall=(--reinstall libimgui-dev); fi
[ ${#missing[@]} -eq 0 ] && [ ${#reinstall[@]} -eq 0 ] && exit 0
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  # Debian's installer leaves sudo out when a root password is set.
  if ! command -v sudo >/dev/null; then
    self=$(cd "$(dirname "$0")" && pwd)/deps.sh
    {
      echo "deps.sh: missing: ${missing[*]} ${reinstall[*]}"
      echo "deps.sh: installing them needs root, and sudo is not installed. Either"
      echo "  run this as root, with root's password: su -l -c $(printf %q "$self"), then your command again;"
      echo "  or install sudo: su -l -c 'apt-get install sudo && adduser $(id -un) sudo', log in again,"
      echo "  and run your command again."
    } >&2
    exit 1
  fi
  sudo="sudo"
fi
echo "installing: ${missing[*]} ${reinstall[*]}"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  -o Dpkg::Options::="--path-include=/usr/share/doc/libimgui-dev/*" "${missing[@]}" "${reinstall[@]}" >/dev/null
