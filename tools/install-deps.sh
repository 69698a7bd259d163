#!/usr/bin/env bash
# Installs what building, checking and testing parvolen needs: Debian's
# prebuilt R packages where the machine has apt and we are root, then the
# configured R repository for anything still missing or older than
# DESCRIPTION asks (RcppArmadillo in particular: Debian's is too old; betareg
# and fixest, which Debian does not package). The web site's tools
# (DESCRIPTION's Config/Needs/website: pkgdown, whose check runs with the
# tests) are installed too; the headless browser that tools/check-site.sh
# opens the site in is installed by that script, not here.
set -euo pipefail
cd "$(dirname "$0")/.."

if command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  want="r-base-dev r-cran-rcpp r-cran-rcppeigen r-cran-posterior r-cran-future.apply r-cran-progressr
        r-cran-coda r-cran-testthat r-cran-roxygen2 r-cran-knitr r-cran-rmarkdown
        r-cran-withr r-cran-callr r-cran-lme4 r-cran-generics r-cran-lavaan
        r-cran-nlme r-cran-mass r-cran-nnet r-cran-survival r-cran-qgraph r-cran-igraph r-cran-psych
        r-cran-pscl r-cran-metafor r-cran-metadat r-cran-glmmtmb r-cran-mice r-cran-mgcv r-cran-loo r-cran-statmod r-cran-png
        r-cran-pkgdown pandoc"
  need=""
  for p in $want; do
    dpkg -s "$p" >/dev/null 2>&1 || need="$need $p"
  done
  if [ -n "$need" ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $need
  fi
fi

Rscript tools/install-deps.R
