#!/usr/bin/env bash
# Installs, only where missing, every Debian package that the build, the tests and the
# board simulator need. Safe to run again and again.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  gcc-12-mips-linux-gnu g++-12-mips-linux-gnu binutils-mips-linux-gnu
  libunicorn-dev lzma-dev lzma-alone libgtest-dev
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
