#!/usr/bin/env bash
# Builds KOPEL, then runs its main job: two KOPEL programs side by side in
# tmux on one virtual cable, the left one receiving, the right one sending a
# small sample tree.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
exec bash scripts/demo_transfer.sh build/kopel
