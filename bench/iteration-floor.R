# Cost of one Gibbs iteration of each sampler against the floor of the
# algorithm, and peak memory of a long run against the storage it must hold.
#
#   R_LIBS=<lib with parvolen installed> Rscript bench/iteration-floor.R [options]
#
# Options:
#   --k=5,20,50,200,500   sizes to time (G = 3 groups, every estimate penalized)
#   --seconds=1           minimum CPU time of one timed run
#   --repeats=3           timed pairs (floor, routine) per case
#   --memory-k=500        K of the memory run (0 skips it)
#   --memory-draws=10000  stored draws of the memory run
#   --memory-samplers=horseshoe   or e.g. ridge,lasso,horseshoe
#   --baseline=LIB        a library holding another build of parvolen (e.g.
#                         before a change): its routines are timed in the
#                         same alternating runs, and `vs_baseline` is the
#                         median ratio routine / baseline
#
# The floor (bench/floor.cpp) is a C++ loop of exactly the calls one
# iteration needs, compiled in this process against R's LAPACK, BLAS and
# generator. The routines are timed with every iteration stored (burnin 0,
# thin 1). A routine's per-iteration time is (t(n) - t(0)) / n, where t(0)
# is the call with no iteration: the set-up (the inverse of the covariance
# matrix and the linear term), paid once per call, is reported on its own.
# Timings are CPU time of this process, in the steady state where the pages
# of the storage are already resident (see keep_freed_memory in floor.cpp).

args <- commandArgs(trailingOnly = FALSE)
script <- sub("^--file=", "", args[grep("^--file=", args)])
bench_dir <- if (length(script)) dirname(normalizePath(script)) else "bench"
opt <- function(name, default) {
  a <- grep(paste0("^--", name, "="), commandArgs(trailingOnly = TRUE), value = TRUE)
  if (length(a)) sub(paste0("^--", name, "="), "", a[1]) else default
}
ks <- as.integer(strsplit(opt("k", "5,20,50,200,500"), ",")[[1]])
min_seconds <- as.numeric(opt("seconds", "1"))
repeats <- as.integer(opt("repeats", "3"))
memory_k <- as.integer(opt("memory-k", "500"))
memory_draws <- as.integer(opt("memory-draws", "10000"))
memory_samplers <- strsplit(opt("memory-samplers", "horseshoe"), ",")[[1]]
baseline_lib <- opt("baseline", "")

options(width = 160)
suppressPackageStartupMessages({
  library(parvolen)
  library(Rcpp)
})
cat("parvolen", format(packageVersion("parvolen")), "from", find.package("parvolen"), "\n")
si <- sessionInfo()
cat("BLAS:  ", si$BLAS, "\nLAPACK:", si$LAPACK, "\n")
cat("Timing:", repeats, "alternating pairs of runs of at least", min_seconds,
    "CPU s each; ratio = median of the pairs' ratios\n\n")

Rcpp::sourceCpp(file.path(bench_dir, "floor.cpp"), cacheDir = file.path(tempdir(), "floor"))
held <- keep_freed_memory()
cat("Storage pages", if (held) "kept resident between runs (steady state)" else
  "not kept (first-touch page faults may count)", "\n\n")

samplers <- c(ridge = 0L, lasso = 1L, horseshoe = 2L)

# The baseline build's shared library, loaded under a name of its own: R then
# finds no init routine for it and resolves the routines by symbol, while the
# installed package keeps its own. Both load with local symbols.
baseline <- NULL
if (nzchar(baseline_lib)) {
  so <- file.path(tempdir(), paste0("parvolen_baseline", .Platform$dynlib.ext))
  stopifnot(file.copy(file.path(baseline_lib, "parvolen", "libs",
                                paste0("parvolen", .Platform$dynlib.ext)), so, overwrite = TRUE))
  dll <- dyn.load(so)
  baseline <- lapply(c(ridge = "ridge", lasso = "lasso", horseshoe = "horseshoe"), function(s) {
    getNativeSymbolInfo(sprintf("_parvolen_normal_%s_cpp", s), dll)
  })
  cat("Baseline build:", normalizePath(baseline_lib), "\n\n")
}

# Inputs: a well-conditioned covariance, three large effects, G = 3.
make_inputs <- function(k) {
  set.seed(20260 + k)
  a <- matrix(rnorm(k * k), k)
  cov <- crossprod(a) / k + diag(k)
  cov <- (cov + t(cov)) / 2
  truth <- c(rep(3, min(3, k)), rep(0, k - min(3, k)))
  est <- truth + drop(t(chol(cov)) %*% rnorm(k))
  precision <- solve(cov)
  precision <- (precision + t(precision)) / 2
  list(k = k, est = est, cov = cov, precision = precision,
       linear = drop(precision %*% est), group = rep(0:2, length.out = k))
}

run_routine <- function(name, x, n, base = FALSE) {
  k <- x$k
  if (base) {
    args <- list(x$est, x$cov, x$group, 3L, rep(1L, k), n, 0L, 1L, 0.5, 0.5, 1)
    if (name == "horseshoe") args <- c(args, list(0.5, 0.5, 1))
    return(do.call(.Call, c(list(baseline[[name]]), args, list(FALSE, numeric(0), 0))))
  }
  switch(name,
    ridge = parvolen:::normal_ridge_cpp(x$est, x$cov, x$group, 3L, rep(1L, k), n, 0L, 1L,
                                        0.5, 0.5, 1, FALSE, numeric(0), 0),
    lasso = parvolen:::normal_lasso_cpp(x$est, x$cov, x$group, 3L, rep(1L, k), n, 0L, 1L,
                                        0.5, 0.5, 1, FALSE, numeric(0), 0),
    horseshoe = parvolen:::normal_horseshoe_cpp(x$est, x$cov, x$group, 3L, rep(1L, k), n, 0L,
                                                1L, 0.5, 0.5, 1, 0.5, 0.5, 1, FALSE,
                                                numeric(0), 0))
}

# CPU time of this process (user + system): on a shared machine the wall
# clock also counts the time other jobs hold the cores.
cpu <- function() sum(proc.time()[c("user.self", "sys.self")])
elapsed <- function(expr) {
  gc(FALSE)
  t0 <- cpu()
  force(expr)
  cpu() - t0
}

# Iterations for one run of about `min_seconds`, from a short pilot of the floor.
calibrate <- function(x, code) {
  n <- 4L
  repeat {
    t <- elapsed(floor_loop(x$precision, x$linear, 3L, code, n))
    if (t > 0.05 || n > 1e7) break
    n <- n * 4L
  }
  max(4L, as.integer(ceiling(n * min_seconds / max(t, 1e-6))))
}

rows <- list()
for (k in ks) {
  x <- make_inputs(k)
  for (s in names(samplers)) {
    code <- samplers[[s]]
    n <- calibrate(x, code)
    # Warm-up: the routine's code and the pages its storage will reuse.
    invisible(run_routine(s, x, 10L))
    cols <- c(ridge = k + 6, lasso = 2 * k + 6, horseshoe = 3 * k + 6)[[s]]
    warm <- numeric(n * cols)
    rm(warm)
    setup_t <- setup_b <- Inf
    for (i in 1:3) setup_t <- min(setup_t, elapsed(for (j in 1:20) run_routine(s, x, 0L)) / 20)
    if (!is.null(baseline)) {
      invisible(run_routine(s, x, 10L, base = TRUE))
      for (i in 1:3) {
        setup_b <- min(setup_b, elapsed(for (j in 1:20) run_routine(s, x, 0L, base = TRUE)) / 20)
      }
    }
    # Floor and routine alternate in pairs, the order swapped every pair, so
    # that both runs of a pair meet the same load; the ratio is the median of
    # the pairs' ratios, the microseconds the best runs.
    f <- r <- b <- numeric(repeats)
    for (i in seq_len(repeats)) {
      run_floor <- function() {
        set.seed(i)
        elapsed(floor_loop(x$precision, x$linear, 3L, code, n))
      }
      run_it <- function() {
        set.seed(i)
        t <- elapsed(res <- run_routine(s, x, n))
        rm(res)
        t - setup_t
      }
      run_base <- function() {
        set.seed(i)
        t <- elapsed(res <- run_routine(s, x, n, base = TRUE))
        rm(res)
        t - setup_b
      }
      if (i %% 2 == 1) {
        f[i] <- run_floor()
        r[i] <- run_it()
        if (!is.null(baseline)) b[i] <- run_base()
      } else {
        if (!is.null(baseline)) b[i] <- run_base()
        r[i] <- run_it()
        f[i] <- run_floor()
      }
    }
    per_floor <- min(f) / n * 1e6
    per_routine <- min(r) / n * 1e6
    ratio <- median(r / f)
    rows[[length(rows) + 1]] <- data.frame(
      sampler = s, K = k, iterations = n, floor_us = per_floor, routine_us = per_routine,
      ratio = ratio, ratio_of_best = per_routine / per_floor, setup_ms = setup_t * 1e3,
      target = if (k >= 50) 1.10 else if (k == 5) 1.30 else NA_real_)
    if (!is.null(baseline)) {
      row <- rows[[length(rows)]]
      row$baseline_us <- min(b) / n * 1e6
      row$baseline_ratio <- median(b / f)
      row$vs_baseline <- median(r / b)
      rows[[length(rows)]] <- row
    }
    cat(sprintf("%-9s K=%-4d n=%-8d floor %10.2f us  routine %10.2f us  ratio %.3f%s\n",
                s, k, n, per_floor, per_routine, ratio,
                if (is.null(baseline)) "" else sprintf("  baseline %10.2f us  ratio %.3f",
                                                       min(b) / n * 1e6, median(b / f))))
  }
}
tab <- do.call(rbind, rows)
tab$ok <- ifelse(is.na(tab$target), "", ifelse(tab$ratio <= tab$target, "yes", "NO"))

cat("\nPer-iteration microseconds, routine (every draw stored) / floor\n")
fmt <- tab
fmt$floor_us <- sprintf("%.2f", fmt$floor_us)
fmt$routine_us <- sprintf("%.2f", fmt$routine_us)
fmt$ratio <- sprintf("%.3f", fmt$ratio)
fmt$ratio_of_best <- sprintf("%.3f", fmt$ratio_of_best)
fmt$setup_ms <- sprintf("%.3f", fmt$setup_ms)
for (col in intersect(c("baseline_us", "baseline_ratio", "vs_baseline"), names(fmt))) {
  fmt[[col]] <- sprintf(if (col == "baseline_us") "%.2f" else "%.3f", fmt[[col]])
}
fmt$target <- ifelse(is.na(fmt$target), "-", sprintf("%.2f", fmt$target))
print(fmt[order(fmt$sampler, fmt$K), ], row.names = FALSE)

# Peak memory: a child process per sampler; its peak resident set is reset
# just before the call (/proc/self/clear_refs), so the figure is the call's
# own growth over what the process held before it.
memory_child <- function(sampler, k, draws) {
  lib <- paste(.libPaths(), collapse = .Platform$path.sep)
  code <- sprintf('
    .libPaths(strsplit("%s", "%s")[[1]])
    suppressPackageStartupMessages(library(parvolen))
    status <- function(f) as.numeric(sub("[^0-9]*([0-9]+).*", "\\\\1",
      grep(paste0("^", f, ":"), readLines("/proc/self/status"), value = TRUE))) * 1024
    k <- %d; n <- %d; s <- "%s"
    set.seed(1)
    a <- matrix(rnorm(k * k), k); cov <- crossprod(a) / k + diag(k); cov <- (cov + t(cov)) / 2
    est <- c(rep(3, 3), rep(0, k - 3)) + drop(t(chol(cov)) %%*%% rnorm(k))
    g <- rep(0:2, length.out = k); p <- rep(1L, k)
    call <- function(n) switch(s,
      ridge = parvolen:::normal_ridge_cpp(est, cov, g, 3L, p, n, 0L, 1L, 0.5, 0.5, 1, FALSE, numeric(0), 0),
      lasso = parvolen:::normal_lasso_cpp(est, cov, g, 3L, p, n, 0L, 1L, 0.5, 0.5, 1, FALSE, numeric(0), 0),
      horseshoe = parvolen:::normal_horseshoe_cpp(est, cov, g, 3L, p, n, 0L, 1L, 0.5, 0.5, 1,
                                                  0.5, 0.5, 1, FALSE, numeric(0), 0))
    invisible(call(5L)); rm(a); invisible(gc()); invisible(gc())
    before <- status("VmRSS")
    reset <- tryCatch({ writeLines("5", "/proc/self/clear_refs"); TRUE }, error = function(e) FALSE)
    t <- system.time(res <- call(n))[["elapsed"]]
    peak <- status("VmHWM")
    stored <- sum(vapply(res, function(m) if (is.null(m)) 0 else length(m) * 8, 0))
    cat(s, k, n, before, peak, stored, reset, t, "\\n")
  ', lib, .Platform$path.sep, k, draws, sampler)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)),
                 stdout = TRUE, stderr = FALSE)
  v <- strsplit(trimws(tail(out, 1)), " +")[[1]]
  data.frame(sampler = v[1], K = as.integer(v[2]), draws = as.integer(v[3]),
             rss_before_mb = as.numeric(v[4]) / 2^20, peak_mb = as.numeric(v[5]) / 2^20,
             storage_mb = as.numeric(v[6]) / 2^20, reset = v[7] == "TRUE",
             seconds = as.numeric(v[8]))
}

if (memory_k > 0) {
  cat(sprintf("\nPeak memory of one call, K = %d, %d stored draws (child process)\n",
              memory_k, memory_draws))
  mem <- do.call(rbind, lapply(memory_samplers, memory_child, k = memory_k, draws = memory_draws))
  kk_mb <- memory_k^2 * 8 / 2^20
  mem$growth_mb <- mem$peak_mb - mem$rss_before_mb
  mem$overhead_mb <- mem$growth_mb - mem$storage_mb
  mem$overhead_in_KxK <- mem$overhead_mb / kk_mb
  if (!all(mem$reset)) cat("(peak could not be reset: growth is over the earlier peak)\n")
  cat(sprintf("one K x K matrix of doubles = %.2f MB\n", kk_mb))
  out <- mem[, c("sampler", "K", "draws", "seconds", "rss_before_mb", "peak_mb", "growth_mb",
                 "storage_mb", "overhead_mb", "overhead_in_KxK")]
  num <- vapply(out, is.double, TRUE)
  out[num] <- lapply(out[num], function(v) sprintf("%.2f", v))
  print(out, row.names = FALSE)
}

timed <- tab[!is.na(tab$target), ]
cat(sprintf("\nRatios within target: %d of %d\n", sum(timed$ok == "yes"), nrow(timed)))
