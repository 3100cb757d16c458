#!/usr/bin/env bash
# Writes the lp_Print seed corpus into the given folder: the loader's own formats, and a few
# formats at the edges of the format language. A seed is the format, then (after a 0 byte)
# the material for its argument words: 4 bytes, least significant first, per number or
# character, and a 0-terminated string per "%s".
set -euo pipefail
out=${1:?usage: make-lp-print-corpus.sh <folder>}
mkdir -p "$out"

seed() {  # seed <name> <printf format of the whole input>
  printf "$2" >"$out/$1"
}
repeat() {  # repeat <count> <char>
  printf "%$1s" '' | tr ' ' "$2"
}

seed banner '\n\nBrevane kernel loader for AR7XXX/AR9XXX\n'
seed start 'Starting kernel at %%08x...\n\n\0\x00\x00\x06\x80'
seed decompressing 'Decompressing kernel... '
seed done 'done!\n'
seed failed 'failed, '
seed data_error 'data error!\n'
seed halted '\nSystem halted!\n'
seed bad_properties 'Incorrect LZMA stream properties!\n'
seed bad_size 'Incorrect kernel size!\n'

seed empty ''
seed unfinished 'abc%%-05'
seed flags_out_of_order '%%0-5d%%-l5d%%l05d%%lld%%5%%%%y\0\x05\x00\x00\x00'
seed numbers '%%d %%5D %%05d %%-05u %%b %%o %%X %%x\0\xfb\xff\xff\xff\x00\x00\x00\x80*\x00\x00\x00\xff\xff\xff\xff\x05\x00\x00\x00\x08\x00\x00\x00\xbc\x0a\x00\x00\x00\x00\x00\x00'
seed chars '[%%c][%%2c][%%-2c][%%03c]\0\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x41\x01\x00\x00'
seed strings '[%%8s][%%-8s][%%.2s][%%1s]\0hello\0hello\0hello\0\0'
seed high_bytes 'a\nb\r\x80\xff%%s\0\n\xfe\0'
seed run_256 "$(repeat 256 r)%%d\\0\\x01\\x00\\x00\\x00"
seed run_257 "$(repeat 257 r)%%d\\0\\x01\\x00\\x00\\x00"
seed width_256 '%%256d|%%-256c|%%256s\0\x01\x00\x00\x00A\x00\x00\x00\0'
seed width_257 '%%257c\0A\x00\x00\x00'
seed width_huge '%%4294967296d\0\x01\x00\x00\x00'
seed string_256 "%%s\\0$(repeat 256 s)\\0"
seed string_257 "%%-s\\0$(repeat 257 s)\\0"
