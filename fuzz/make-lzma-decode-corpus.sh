#!/usr/bin/env bash
# Writes the lzma_decode_kernel seed corpus into the given folder: real streams from the
# loader's own compressor (lzma_alone e) over a few small inputs (text, zeros, pseudo-random
# bytes), with several lc/lp/pb settings, with and without an end marker, and one stream
# cut short. Deterministic: the same inputs and switches give the same streams.
set -euo pipefail
out=${1:?usage: make-lzma-decode-corpus.sh <folder>}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for line in $(seq 1 60); do
  echo "line $line: the quick brown fox jumps over the lazy dog, $((line * 7919 % 1000))"
done >"$work/text"
head -c 4096 /dev/zero >"$work/zeros"
# A small linear congruential generator, so that the "random" input never changes.
state=12345
for _ in $(seq 1 768); do
  state=$(((state * 1103515245 + 12345) % 2147483648))
  printf "\\x$(printf %02x $(((state >> 16) & 255)))"
done >"$work/random"

encode() {  # encode <input> <name> <switches...>
  local input=$1 name=$2
  shift 2
  lzma_alone e "$work/$input" "$out/$name" "$@" >/dev/null 2>&1
}

encode text text-lc3-lp0-pb2
encode text text-lc0-lp2-pb0 -lc0 -lp2 -pb0
encode text text-lc1-lp2-pb2-eos -lc1 -lp2 -pb2 -eos
encode zeros zeros-lc3-lp0-pb2
encode zeros zeros-lc8-lp0-pb4-eos -lc8 -lp0 -pb4 -eos
encode text text-lc4-lp4-pb0 -lc4 -lp4 -pb0
encode random random-lc3-lp0-pb2
encode random random-lc4-lp1-pb1-eos -lc4 -lp1 -pb1 -eos
# The text stream with its last 4 bytes missing: the input runs out inside the coded data.
size=$(stat -c %s "$out/text-lc3-lp0-pb2")
head -c $((size - 4)) "$out/text-lc3-lp0-pb2" >"$out/text-cut-short"
