#!/usr/bin/env bash
# The main job: installs the dependencies and the package, then shrinks
# lm(mpg ~ ., data = mtcars) with each prior, prints the summaries and writes
# the shrinkage plot to a PNG. Usage: bash tools/run-example.sh [output.png]
# The package goes into a temporary library unless R_LIBS_EXAMPLE names one.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh

lib=${R_LIBS_EXAMPLE:-$(mktemp -d)}
mkdir -p "$lib"
R CMD INSTALL --preclean -l "$lib" . >"$lib/install.log" 2>&1 || { cat "$lib/install.log"; exit 1; }
rm -f src/*.o src/*.so
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript inst/examples/mtcars.R "$@"
