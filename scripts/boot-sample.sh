#!/usr/bin/env bash
# Builds everything, makes the image from the bundled sample kernel and boots it in the
# board simulator, streaming the serial console.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
exec build/sim/boardsim --run-kernel build/image/loader.elf
