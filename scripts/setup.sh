#!/usr/bin/env bash
# Installs what building and testing KOPEL needs on Debian 12, when missing,
# and the further Debian packages named as arguments.
#   usage: setup.sh [PACKAGE...]
set -euo pipefail
need=()
for pkg in g++ clang cmake ninja-build libncurses-dev libgtest-dev tmux "$@"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || need+=("$pkg")
done
if ((${#need[@]})); then
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi
