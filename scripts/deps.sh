#!/bin/sh
# Installs what the build needs from Debian's packages, when it is missing.
# `deps.sh bench` also installs what `make bench` compares against: Lua 5.4 (with luac5.4),
# Python 3 and GNU time. `deps.sh fuzz` installs what the fuzz targets build with: clang and
# its libFuzzer and sanitizer runtimes.
set -e
# libedit-dev: line editing in kolv's interactive session; tmux: its test on a terminal;
# bsdutils (script): the command's test of what it writes to a terminal.
packages="g++ cmake make catch2 libedit-dev tmux bsdutils"
for group in "$@"; do
  case "$group" in
  bench) packages="$packages lua5.4 python3 time" ;;
  fuzz) packages="$packages clang libclang-rt-14-dev" ;;
  *)
    echo "deps.sh: unknown group '$group' (known: bench, fuzz)" >&2
    exit 2
    ;;
  esac
done
missing=""
for pkg in $packages; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing="$missing $pkg"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq $missing
