#!/usr/bin/env bash
# Installs what is needed, builds the package once (R CMD build), checks that
# tarball with R CMD check --no-manual, which must end free of errors and
# warnings, and runs the test suite against the package that R CMD check
# installed from it (closing with a "N passed, N failed" line).
#
# The package is compiled twice, both times with its normal flags: R CMD
# build installs it for itself to build the vignettes, R CMD check installs
# the tarball into <dir>/parvolen.Rcheck, the library that the test suite
# (and, in CI, valgrind: tools/check-memory.sh with PARVOLEN_LIB) then uses.
# R CMD check runs with --no-tests because the suite runs right after it, in
# full (NOT_CRAN=true: the tests that R CMD check would skip run too), against
# the same installation.
#
# Before anything is built, pkgdown::check_pkgdown() checks the web site's
# configuration: every exported topic must sit in a group of _pkgdown.yml's
# reference index (a topic left out stops the site build); and README.md must
# be the knitting of README.Rmd as it stands, under 10 KB (tools/check-readme.R).
#
# Environment: PARVOLEN_CHECK_DIR=<dir> puts the tarball and parvolen.Rcheck
# there and keeps them (default: a temporary directory, removed at the end).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash tools/install-deps.sh

if [ -n "${PARVOLEN_CHECK_DIR:-}" ]; then
  work=$(mkdir -p "$PARVOLEN_CHECK_DIR" && cd "$PARVOLEN_CHECK_DIR" && pwd)
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
# both cores for the compiler; the flags stay the package's own
export MAKEFLAGS="${MAKEFLAGS:--j$(nproc 2>/dev/null || echo 2)}"

echo "== web site configuration (pkgdown::check_pkgdown)"
Rscript -e 'pkgdown::check_pkgdown(".")'
Rscript tools/check-readme.R

echo "== R CMD build"
(cd "$work" && R CMD build "$root") >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
tarball=$(cd "$work" && ls -t parvolen_*.tar.gz | head -n 1)

echo "== R CMD check --no-manual --no-tests $tarball"
(cd "$work" && _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual --no-tests "$tarball") |
  tee "$work/check.log"
if grep -E "^Status: .*(ERROR|WARNING)" "$work/check.log" >/dev/null ||
   ! grep -E "^Status: " "$work/check.log" >/dev/null; then
  echo "R CMD check reported errors or warnings" >&2
  exit 1
fi

echo "== test suite against $work/parvolen.Rcheck"
R_LIBS="$work/parvolen.Rcheck${R_LIBS:+:$R_LIBS}" Rscript tools/test.R
