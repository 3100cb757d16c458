#!/usr/bin/env bash
# Runs one fuzz target for a bounded time on a working copy of its seed corpus, so that
# nothing is ever written into the source tree. Exits non-zero on any finding; the input
# that caused it is kept as <work>/crash-* (or leak-*, timeout-*, oom-*).
#   run-fuzzer.sh [--fresh] <fuzzer> <seed corpus> <work folder> <seconds> [libFuzzer options...]
# The working corpus in <work>/corpus is kept between runs and grows; seeds are added to it.
# --fresh starts it again from the seeds alone, so that a run with a fixed -seed repeats.
set -euo pipefail
fresh=0
if [[ ${1:-} == --fresh ]]; then
  fresh=1
  shift
fi
if (($# < 4)); then
  echo "usage: run-fuzzer.sh [--fresh] <fuzzer> <seed corpus> <work folder> <seconds> [libFuzzer options...]" >&2
  exit 2
fi
fuzzer=$1 seeds=$2 work=$3 seconds=$4
shift 4
[[ -x $fuzzer ]] || { echo "run-fuzzer.sh: no fuzz target at $fuzzer (build first)" >&2; exit 2; }
[[ -d $seeds ]] || { echo "run-fuzzer.sh: no seed corpus at $seeds" >&2; exit 2; }
[[ $seconds =~ ^[1-9][0-9]*$ ]] || { echo "run-fuzzer.sh: seconds must be a positive number, got '$seconds'" >&2; exit 2; }

fuzzer=$(realpath "$fuzzer") seeds=$(realpath "$seeds")
mkdir -p "$work"
work=$(realpath "$work")
# With -jobs, libFuzzer writes its fuzz-<n>.log files into the current folder.
cd "$work"
if ((fresh)); then
  rm -rf "$work/corpus"
fi
mkdir -p "$work/corpus"
cp -f "$seeds"/* "$work/corpus/"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$work/" "$@" "$work/corpus"
