#!/usr/bin/env bash
# Builds everything, makes the reference-size kernel once and prints the boot-cost table
# for the loader at -Os and at -O2 (build/bench/boot-cost; options are passed on to it).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
cmake --build build --target bench_reference_kernel
exec build/bench/boot-cost "$@"
