#!/usr/bin/env bash
# Builds KOPEL, then runs scripts/demo_transfer.sh: two KOPEL programs in
# tmux on one virtual cable, one receiving, the other sending a sample tree
# with a 24 MB file once Return is pressed; side by side in a terminal of
# 161 columns or more, else in a tmux window each.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The same build as scripts/test.sh makes in build/, so that either command
# finds the other's build done.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOPEL_WERROR=ON -DCMAKE_CXX_COMPILER=g++ >/dev/null
cmake --build build -j "${KOPEL_JOBS:-$(nproc)}"
exec bash scripts/demo_transfer.sh build/kopel
