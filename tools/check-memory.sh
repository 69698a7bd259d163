#!/usr/bin/env bash
# Memory checks of the compiled code, each ending in one summary line and a
# non-zero exit status on any finding:
#
#   tools/check-memory.sh asan       AddressSanitizer + UndefinedBehaviorSanitizer
#                                    build (gcc), test suite + fuzz sample
#   tools/check-memory.sh valgrind   valgrind memcheck over the test suite and
#                                    an in-process fuzz sample
#   tools/check-memory.sh all        both (the default)
#
# The sanitizer build goes through a user Makevars (R_MAKEVARS_USER) into a
# temporary library; the package's own flags are not touched, R's -DNDEBUG
# stays. R itself leaks at exit, so leak detection is off under ASan; leaks
# are valgrind's part: it fails on any memory error and on loss records that
# pass through the package (parvolen.so, _parvolen_*, parvolen::*); leaks of
# R itself and of the graphics libraries are reported as totals only.
#
# The test suite includes the interrupt paths (tests/testthat/test-interrupt.R):
# in this process, an interrupt caught by the loop's own check and one that
# arrives inside the progress hook, both unwinding the compiled call; and
# child R processes signalled with SIGINT during a run (under ASan they
# inherit the preloaded sanitizer runtime).
#
# Environment: FUZZ_CASES (ASan fuzz sample, default 2000), VG_FUZZ_CASES
# (valgrind in-process fuzz sample, default 300), VG_TESTS (a regular
# expression of test file names, without "test-" and ".R", for valgrind;
# default: the files whose compiled code runs in the test process, see
# VG_LEFT_OUT below), PARVOLEN_LIB (a library where the package is already
# installed, e.g. the parvolen.Rcheck directory of R CMD check: valgrind runs
# against it instead of installing the package again), KEEP_LOGS=1 keeps the
# work directory.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
what=${1:-all}
FUZZ_CASES=${FUZZ_CASES:-2000}
VG_FUZZ_CASES=${VG_FUZZ_CASES:-300}
PARVOLEN_LIB=${PARVOLEN_LIB:-}

# The test files valgrind leaves out, and why. valgrind sees the compiled code
# that runs in the process it watches; every other test file runs under it.
# Left out are the files whose compiled work happens elsewhere or is only a
# long statistical run, and those without compiled code:
#   fuzz         the routines run in child R processes, which valgrind does
#                not follow; the in-process fuzz sample below takes their place
#   auto         long statistical runs (automatic run lengths until
#                convergence, for every prior) and a multisession plan
#   calibration  long statistical runs (simulation-based calibration; skipped
#                unless PARVOLEN_SBC=true)
#   summaries    R code only (posterior summaries against posterior's), its one
#                small fit is the fixture the interface tests run under valgrind
#   blas-note, vignette-code
#                R code only
# test-interrupt.R and test-interface-reproducibility.R stay: besides their
# child processes (callr, multisession workers), they run the compiled loop
# here, interrupted and unwound, or with the progress relay.
VG_LEFT_OUT="fuzz auto calibration summaries blas-note vignette-code"
default_vg_tests() {
  local names="" file name
  for file in "$root"/tests/testthat/test-*.R; do
    name=$(basename "$file" .R); name=${name#test-}
    case " $VG_LEFT_OUT " in *" $name "*) continue ;; esac
    names="$names${names:+|}$name"
  done
  echo "^($names)\$"
}
# The default files in two shards of about equal size (bytes of test code,
# the largest first to the lighter shard), one valgrind process per core.
default_vg_shards() {
  local sizes="" file name
  for file in "$root"/tests/testthat/test-*.R; do
    name=$(basename "$file" .R); name=${name#test-}
    case " $VG_LEFT_OUT " in *" $name "*) continue ;; esac
    sizes="$sizes$(wc -c <"$file") $name"$'\n'
  done
  printf "%s" "$sizes" | sort -rn | awk '
    { if (a <= b) { a += $1; sa = sa (sa ? "|" : "") $2 } else { b += $1; sb = sb (sb ? "|" : "") $2 } }
    END { print "^(" sa ")$"; print "^(" sb ")$" }'
}
if [ -n "${VG_TESTS:-}" ]; then
  VG_SHARDS=("$VG_TESTS")
else
  mapfile -t VG_SHARDS < <(default_vg_shards)
  VG_TESTS=$(default_vg_tests)
fi

work=$(mktemp -d)
if [ "${KEEP_LOGS:-0}" = 1 ]; then echo "logs kept in $work"; else trap 'rm -rf "$work"' EXIT; fi
status=0

# Writes a script ($3, default $work/tests.R) that runs the test files
# against the package in library $1 and prints the testthat summary; $2 is a
# filter on file names (may be empty).
test_script() {
  cat >"${3:-$work/tests.R}" <<EOF
.libPaths(c("$1", .libPaths()))
Sys.setenv(NOT_CRAN = "true")
suppressPackageStartupMessages(library(testthat))
res <- as.data.frame(test_dir("$root/tests/testthat", package = "parvolen",
  load_package = "installed", stop_on_failure = FALSE, filter = if (nzchar("$2")) "$2" else NULL,
  reporter = SummaryReporter\$new(show_praise = FALSE)))
cat(sprintf("\ntests: %d passed, %d failed, %d skipped\n", sum(res\$passed),
            sum(res\$failed) + sum(res\$error), sum(res\$skipped)))
EOF
}

run_asan() {
  local asan ubsan lib
  asan=$(gcc -print-file-name=libasan.so)
  ubsan=$(gcc -print-file-name=libubsan.so)
  [ -f "$asan" ] || { echo "libasan.so not found" >&2; return 1; }
  lib="$work/asan-lib"; mkdir -p "$lib"
  local flags="-g -O1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
  cat >"$work/Makevars.asan" <<EOF
CXXFLAGS = $flags
CXX11FLAGS = $flags
CXX14FLAGS = $flags
CXX17FLAGS = $flags
LDFLAGS = -fsanitize=address,undefined
EOF
  echo "== sanitizer build (gcc $(gcc -dumpversion)): $flags"
  R_MAKEVARS_USER="$work/Makevars.asan" R CMD INSTALL --preclean --no-test-load -l "$lib" . \
    >"$work/asan-install.log" 2>&1 || { cat "$work/asan-install.log"; return 1; }
  rm -f src/*.o src/*.so
  grep -q -- "-fsanitize=address,undefined" "$work/asan-install.log" ||
    { echo "the sanitizer flags did not reach the compiler" >&2; return 1; }
  grep -q -- "-DNDEBUG" "$work/asan-install.log" || { echo "NDEBUG missing" >&2; return 1; }

  mkdir -p "$work/asan-reports"
  export LD_PRELOAD="$asan $ubsan"
  export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:log_path=$work/asan-reports/asan:abort_on_error=1"
  export UBSAN_OPTIONS="print_stacktrace=1:log_path=$work/asan-reports/ubsan:halt_on_error=1"
  test_script "$lib" ""
  set +e
  Rscript --vanilla "$work/tests.R" >"$work/asan-tests.log" 2>&1
  local st_tests=$?
  Rscript --vanilla tools/fuzz.R --cases "$FUZZ_CASES" --seed 2 --lib "$lib" --no-big-alloc \
    --timeout 600 >"$work/asan-fuzz.log" 2>&1
  local st_fuzz=$?
  set -e
  unset LD_PRELOAD ASAN_OPTIONS UBSAN_OPTIONS
  local reports
  reports=$(cat "$work"/asan-reports/* 2>/dev/null |
    grep -cE "ERROR: AddressSanitizer|runtime error:" || true)
  tail -n 1 "$work/asan-tests.log"
  grep -E "^  (ran to the end|crashed|hung|broke a check)" "$work/asan-fuzz.log" || tail -n 20 "$work/asan-fuzz.log"
  if [ "$reports" -gt 0 ]; then
    for f in "$work"/asan-reports/*; do head -n 40 "$f"; done
  fi
  echo "asan: test suite exit $st_tests, fuzz sample ($FUZZ_CASES cases) exit $st_fuzz, sanitizer reports: $reports"
  if [ "$st_tests" -ne 0 ] || [ "$st_fuzz" -ne 0 ] || [ "$reports" -ne 0 ] ||
     grep -qE "^tests: [0-9]+ passed, [1-9]" "$work/asan-tests.log"; then
    tail -n 40 "$work/asan-tests.log"; return 1
  fi
}

run_valgrind() {
  command -v valgrind >/dev/null || { echo "valgrind not found" >&2; return 1; }
  local lib="$PARVOLEN_LIB"
  if [ -z "$lib" ]; then
    lib="$work/vg-lib"; mkdir -p "$lib"
    R CMD INSTALL --preclean -l "$lib" . >"$work/vg-install.log" 2>&1 ||
      { cat "$work/vg-install.log"; return 1; }
    rm -f src/*.o src/*.so
  fi
  [ -f "$lib/parvolen/DESCRIPTION" ] || { echo "parvolen is not installed in $lib" >&2; return 1; }
  lib=$(cd "$lib" && pwd)
  # one valgrind process per shard of test files, in parallel; the first
  # also runs the fuzz sample
  local i n=${#VG_SHARDS[@]}
  for ((i = 0; i < n; i++)); do test_script "$lib" "${VG_SHARDS[$i]}" "$work/tests-$i.R"; done
  cat >>"$work/tests-0.R" <<EOF
# A fuzz sample in this process: the hostile paths, unwinding included.
Sys.setenv(PARVOLEN_FUZZ_MAIN = "0")
source("$root/tools/fuzz.R")
child_main(list(lib = "$lib", seed = 3L, from = 1L, to = $VG_FUZZ_CASES, big_alloc = FALSE,
                out = "$work/vg-fuzz.tsv", verbose = FALSE))
r <- read_results("$work/vg-fuzz.tsv")
cat(sprintf("fuzz sample in process: %d cases, %d lists, %d errors, %d broke a check\n",
            nrow(r), sum(r\$outcome == "list"), sum(r\$outcome != "list"), sum(nzchar(r\$problems))))
EOF
  echo "== valgrind memcheck of parvolen in $lib: test files matching $VG_TESTS + $VG_FUZZ_CASES fuzz cases, in $n process(es)"
  local t0=$SECONDS
  set +e
  for ((i = 0; i < n; i++)); do
    R --vanilla -d "valgrind --leak-check=full --show-leak-kinds=definite,indirect --error-exitcode=42 --log-file=$work/vg.%p.log" \
      -f "$work/tests-$i.R" >"$work/vg-tests-$i.log" 2>&1 &
  done
  wait
  set -e
  cat "$work"/vg-tests-*.log >"$work/vg-tests.log"
  grep -E "^tests:|^fuzz sample" "$work/vg-tests.log" || tail -n 30 "$work/vg-tests.log"
  # Loss records and errors whose stack has a frame in the package's library:
  # an object path .../parvolen.so, or (with debug information, which shows
  # file:line instead) a function of the package (_parvolen_*, parvolen::*).
  local summary
  summary=$(awk -v pkg='parvolen\\.so|_parvolen_|parvolen::' '
    /^==[0-9]+== [0-9,]+ .*bytes in [0-9,]+ blocks are (definitely|indirectly) lost/ {
      inrec = 1; rec = $0; next }
    /^==[0-9]+== (Invalid|Conditional|Use of uninitialised|Syscall param|Mismatched|Source and destination)/ {
      inerr = 1; rec = $0; next }
    /^==[0-9]+== *$/ {
      if (inrec && rec ~ pkg) { leaks++; print rec > "/dev/stderr" }
      if (inerr) { errs++; print rec > "/dev/stderr" }
      if (inerr && rec ~ pkg) perrs++
      inrec = 0; inerr = 0; next }
    { if (inrec || inerr) rec = rec "\n" $0 }
    /definitely lost:/ { gsub(",", "", $4); def += $4 }
    /indirectly lost:/ { gsub(",", "", $4); ind += $4 }
    END { printf "%d %d %d %d %d\n", errs, perrs, leaks, def, ind }' "$work"/vg.*.log)
  read -r errs perrs leaks def ind <<<"$summary"
  # valgrind counts every leak as an error (exit 42 with --error-exitcode);
  # R's graphics stack (fontconfig, pango, cairo) leaks on its own, so the
  # verdict rests on memory errors anywhere and on leaks through the package.
  echo "valgrind: $((SECONDS - t0)) s; memory errors (invalid access, uninitialised use, ...): $errs" \
       "(with a package frame: $perrs); loss records through the package: $leaks;" \
       "all definitely lost: $def bytes, all indirectly lost: $ind bytes (R, graphics libraries)"
  local shard_ok=1
  for ((i = 0; i < n; i++)); do
    grep -qE "^tests: [0-9]+ passed, 0 failed" "$work/vg-tests-$i.log" || shard_ok=0
  done
  grep -qE "^fuzz sample in process: .* 0 broke a check" "$work/vg-tests-0.log" || shard_ok=0
  if [ "$errs" -ne 0 ] || [ "$leaks" -ne 0 ] || [ "$shard_ok" -ne 1 ]; then
    tail -n 40 "$work"/vg-tests-*.log; return 1
  fi
}

case "$what" in
  asan) run_asan || status=1 ;;
  valgrind) run_valgrind || status=1 ;;
  all) run_asan || status=1; run_valgrind || status=1 ;;
  *) echo "usage: $0 [asan|valgrind|all]" >&2; exit 2 ;;
esac
exit $status
