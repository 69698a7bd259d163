#!/bin/sh
# Everything the README reports, one process at a time (about an hour on
# this machine). Logs go to results/*.log.
set -e
d=$(dirname "$0")
mkdir -p "$d/results"
R="Rscript"
$R "$d/check.R" --problem=k20 --prior=horseshoe --iter=10000 > "$d/results/check-k20-horseshoe.log" 2>&1
$R "$d/check.R" --problem=k20 --prior=lasso --iter=10000 > "$d/results/check-k20-lasso.log" 2>&1
$R "$d/run.R" --problem=k100 --prior=horseshoe --chains=4 > "$d/results/k100-horseshoe.log" 2>&1
$R "$d/run.R" --problem=k300 --prior=horseshoe --chains=2 > "$d/results/k300-horseshoe.log" 2>&1
$R "$d/run.R" --problem=k100 --prior=lasso --chains=4 > "$d/results/k100-lasso.log" 2>&1
$R "$d/run.R" --problem=k300 --prior=lasso --chains=2 > "$d/results/k300-lasso.log" 2>&1
$R "$d/run.R" --problem=groups2 --prior=horseshoe --chains=4 > "$d/results/groups2-horseshoe.log" 2>&1
$R "$d/run.R" --problem=k20 --prior=horseshoe --chains=4 > "$d/results/k20-horseshoe.log" 2>&1
$R "$d/run.R" --problem=k20 --prior=lasso --chains=4 > "$d/results/k20-lasso.log" 2>&1
$R "$d/check.R" --problem=groups2 --prior=horseshoe --iter=5000 > "$d/results/check-groups2-horseshoe.log" 2>&1
