#!/bin/sh
# Everything the README reports, one process at a time. Logs go to
# results/*.log. At K = 300 and for the two-group problem only the main
# candidates are run (the machine was shared: load 4-6 on 2 cores, so a
# K = 300 candidate took about 2.5 minutes of wall time).
set -e
d=$(dirname "$0")
mkdir -p "$d/results"
R="Rscript"
k300hs="C0,C0+orbit:tpg,C0+ASIS,C1b,C2:t,C2:tpg,C0+orbit:tpg+ASIS,C0+3x(orbit:tpg+ASIS),C2:tpg+ASIS,C2:tpg+3x(orbit+centred+ASIS)"
g2="C0,C0+orbit:tpg,C1b,C2:tpg,C0+3x(orbit:tpg+ASIS),C2:tpg+3x(orbit+centred+ASIS)"
k300la="C0,C1b,C2:tg,C0+3x(orbit:tg+ASIS),C2:tg+3x(orbit+centred+ASIS)"
if [ -z "$SKIP_EARLY" ]; then
$R "$d/check.R" --problem=k20 --prior=horseshoe --iter=10000 > "$d/results/check-k20-horseshoe.log" 2>&1
$R "$d/check.R" --problem=k20 --prior=lasso --iter=10000 > "$d/results/check-k20-lasso.log" 2>&1
$R "$d/run.R" --problem=k100 --prior=horseshoe --chains=4 > "$d/results/k100-horseshoe.log" 2>&1
$R "$d/run.R" --problem=k300 --prior=horseshoe --chains=2 --only="$k300hs" > "$d/results/k300-horseshoe.log" 2>&1
fi
$R "$d/run.R" --problem=k100 --prior=lasso --chains=4 > "$d/results/k100-lasso.log" 2>&1
$R "$d/run.R" --problem=groups2 --prior=horseshoe --chains=4 --only="$g2" > "$d/results/groups2-horseshoe.log" 2>&1
$R "$d/run.R" --problem=k300 --prior=lasso --chains=2 --only="$k300la" > "$d/results/k300-lasso.log" 2>&1
# ten rounds per factorisation, added after the rest
$R "$d/run.R" --problem=k300 --prior=horseshoe --chains=2 "--only=C0+10x(orbit:tpg+ASIS)" >> "$d/results/k300-horseshoe.log" 2>&1
$R "$d/run.R" --problem=k100 --prior=horseshoe --chains=4 "--only=C0+10x(orbit:tpg+ASIS)" >> "$d/results/k100-horseshoe.log" 2>&1
$R "$d/tables.R" > "$d/results/tables.md"
