#!/usr/bin/env bash
# Unpacks Debian's OpenBLAS (pthread build) into a directory of its own and
# prints the directory holding its libblas.so.3 and liblapack.so.3, for
# preloading into one benchmark process:
#
#   D=$(bash bench/get-openblas.sh [dir])
#   OPENBLAS_NUM_THREADS=1 LD_PRELOAD=$D/libblas.so.3:$D/liblapack.so.3 Rscript ...
#
# Nothing is installed: the machine's BLAS and its alternatives stay as they
# are. Needs apt-get (Debian, Ubuntu) and dpkg-deb.
set -euo pipefail
dir=${1:-$(mktemp -d)}
mkdir -p "$dir"
cd "$dir"
if ! ls libopenblas0-pthread_*.deb >/dev/null 2>&1; then
  apt-get download libopenblas0-pthread >/dev/null 2>&1 ||
    { apt-get update -qq >/dev/null && apt-get download libopenblas0-pthread >/dev/null 2>&1; }
fi
dpkg-deb -x libopenblas0-pthread_*.deb root
lib=$(dirname "$(find "$dir/root" -name libblas.so.3 | head -n 1)")
[ -f "$lib/liblapack.so.3" ] || { echo "no liblapack.so.3 in $lib" >&2; exit 1; }
echo "$lib"
