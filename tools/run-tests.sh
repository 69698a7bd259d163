#!/usr/bin/env bash
# Installs what is needed, runs the test suite against the installed package
# (closing with a "N passed, N failed" line), then R CMD check without the
# manual, which must end free of errors and warnings.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/lib"
R CMD INSTALL --preclean --clean -l "$work/lib" . >"$work/install.log" 2>&1 || {
  cat "$work/install.log"; exit 1; }
R_LIBS="$work/lib${R_LIBS:+:$R_LIBS}" Rscript tools/test.R

R CMD build . >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
tarball=$(ls -t parvolen_*.tar.gz | head -n 1)
mv "$tarball" "$work/"
(cd "$work" && _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual "$tarball") | tee "$work/check.log"
if grep -E "^Status: .*(ERROR|WARNING)" "$work/check.log" >/dev/null; then
  echo "R CMD check reported errors or warnings" >&2
  exit 1
fi
