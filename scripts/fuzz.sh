#!/usr/bin/env bash
# A long fuzz run of one target: lp_print (the formatter) or lzma_decode (the decoding
# adapter). Builds the fuzz targets in build/ if needed, then fuzzes for the given seconds
# (default 3600) from the committed seeds plus whatever earlier long runs found, kept in
# build/fuzz/long/<target>/corpus. Further arguments go to libFuzzer, e.g. -jobs=8 -workers=8.
# A finding stops the run with a non-zero exit; its input is build/fuzz/long/<target>/crash-*,
# and `build/fuzz/targets/<target>_fuzzer <that file>` replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
usage="usage: scripts/fuzz.sh lp_print|lzma_decode [seconds] [libFuzzer options...]"
target=${1:?$usage}
shift
case $target in
  lp_print | lzma_decode) ;;
  *) echo "scripts/fuzz.sh: unknown target '$target'" >&2; echo "$usage" >&2; exit 2 ;;
esac
seconds=3600
if (($#)) && [[ $1 != -* ]]; then
  seconds=$1
  shift
fi

if [[ ! -f build/build.ninja ]]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build --target fuzz_targets
exec fuzz/run-fuzzer.sh "build/fuzz/targets/${target}_fuzzer" "fuzz/corpus/$target" \
  "build/fuzz/long/$target" "$seconds" -max_len=4096 "$@"
