#!/usr/bin/env bash
# Builds the package's web site with pkgdown, offline, into site/ (or the
# directory given), and exits non-zero on any error: a topic missing from the
# reference index, an article that fails to knit, or an example on a
# reference page whose output shows an error. The package is installed into a
# temporary library first, so that the examples and articles run against this
# source tree (PARVOLEN_LIB=<library> uses a parvolen already installed there
# instead); nothing is fetched from the network. The page scripts and the
# formula renderer are shipped inside the site (pkgdown/assets/, see
# tools/site-assets.sh), so the pages work wherever they are opened. Needs
# pkgdown (Debian: r-cran-pkgdown) and what the articles use (lavaan, qgraph).
#
#   bash tools/build-site.sh [output-directory]
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-site}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

Rscript -e 'if (!requireNamespace("pkgdown", quietly = TRUE)) stop("pkgdown is not installed: apt-get install r-cran-pkgdown, or install.packages(\"pkgdown\")", call. = FALSE)'
if [ -n "${PARVOLEN_LIB:-}" ]; then
  lib="$PARVOLEN_LIB"
else
  # built from a copy, so that the objects in src/ stay as they were
  lib="$tmp/lib"; mkdir -p "$lib" "$tmp/src"
  git ls-files -z 2>/dev/null | xargs -0 -I{} cp --parents {} "$tmp/src" 2>/dev/null ||
    cp -r . "$tmp/src"
  R CMD INSTALL --no-test-load -l "$lib" "$tmp/src" >"$tmp/install.log" 2>&1 || {
    tail -30 "$tmp/install.log"; exit 1; }
fi

bash tools/site-assets.sh
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" OUT="$out" Rscript -e '
  options(pkgdown.internet = FALSE)   # no CRAN or link look-ups
  pkgdown::build_site(".", override = list(destination = Sys.getenv("OUT")),
                      new_process = FALSE, install = FALSE, preview = FALSE)
'

# the examples' own device (see _pkgdown.yml) writes its Rplot*.png into the
# reference directory; no page shows them
rm -f "$out"/reference/Rplot[0-9]*.png

# the search index as a script too: pages opened from files cannot fetch it
{ printf 'window.parvolen_search_index = '; cat "$out/search.json"; printf ';\n'; } >"$out/search-index.js"

# pkgdown writes an example that fails as its error message on the page and
# carries on: such a page is an error of the build.
failed=$(grep -lE "class=['\"]r-err" "$out"/reference/*.html 2>/dev/null || true)
if [ -n "$failed" ]; then
  echo "examples that fail on these reference pages:" >&2
  for f in $failed; do
    echo "  $f:" >&2
    grep -oE "class=['\"]r-err.*" "$f" | sed -e 's/<[^>]*>//g' -e 's/^[^>]*>/    /' | head -5 >&2
  done
  exit 1
fi
echo "site built in $out/ (open $out/index.html)"
