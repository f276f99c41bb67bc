#!/usr/bin/env bash
# Installs what the build, the tests and the program need on Debian 12.
# Quick when everything is already there: only missing packages go to apt-get.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config python3 python3-msgpack
  libgtest-dev libgmock-dev libbenchmark-dev
  libsodium-dev nettle-dev libssl-dev openssl libleveldb-dev nlohmann-json3-dev libcurl4-openssl-dev
  libfuse3-dev fuse3
  libmsgpack-cxx-dev libgmp-dev valgrind libre2-dev zlib1g-dev libbz2-dev ccache
  libgumbo-dev libc-ares-dev curl gnupg libdw-dev
  clang-format iwyu lld libabsl-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
if ! "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
  "${sudo_cmd[@]}" apt-get update -qq >/dev/null
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
