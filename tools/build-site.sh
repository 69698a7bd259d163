#!/usr/bin/env bash
# Builds the package's web site with pkgdown, offline, into site/ (or the
# directory given). The package is installed into a temporary library first,
# so that the examples and articles run against this source tree; nothing is
# fetched from the network. Needs pkgdown (Debian: r-cran-pkgdown) and what
# the articles use (lavaan, qgraph). Not part of CI.
#
#   bash tools/build-site.sh [output-directory]
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-site}"
lib="$(mktemp -d)"
trap 'rm -rf "$lib"; rm -f src/*.o src/*.so' EXIT

Rscript -e 'if (!requireNamespace("pkgdown", quietly = TRUE)) stop("pkgdown is not installed: apt-get install r-cran-pkgdown, or install.packages(\"pkgdown\")", call. = FALSE)'
R CMD INSTALL --preclean --no-test-load -l "$lib" . >"$lib/install.log" 2>&1 || {
  tail -30 "$lib/install.log"; exit 1; }

R_LIBS="$lib${R_LIBS:+:$R_LIBS}" OUT="$out" Rscript -e '
  options(pkgdown.internet = FALSE)   # no CRAN or link look-ups
  pkgdown::build_site(".", override = list(destination = Sys.getenv("OUT")),
                      new_process = FALSE, install = FALSE, preview = FALSE)
'
echo "site built in $out/ (open $out/index.html)"
