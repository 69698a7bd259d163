# Large K: what one horseshoe iteration costs at K = 1000 and 2000 with the
# machine's BLAS and with OpenBLAS (one thread per chain), one chain alone and
# two chains at once, and the wall time of a default fit (4 chains x 3,000
# iterations, 1,000 of them burn-in) with the chains on two workers.
#
#   R_LIBS=<lib with parvolen> Rscript bench/large-k.R [options]
#
# Options:
#   --k=1000,2000          sizes to time
#   --openblas=DIR         directory with OpenBLAS's libblas.so.3 and
#                          liblapack.so.3 (default: unpacked by
#                          bench/get-openblas.sh into a temporary directory;
#                          "none" times the machine's BLAS only)
#   --seconds=4            minimum wall time of one timed run (at least 2
#                          iterations are timed)
#   --fit-k=1000           K of the default fit with OpenBLAS (0 skips it)
#   --fit-reference=false  also time the default fit with the machine's BLAS
#                          (about 20 minutes at K = 1000 on 2 cores)
#
# Each configuration runs in a child Rscript whose environment alone carries
# LD_PRELOAD and OPENBLAS_NUM_THREADS=1; the machine's BLAS is not touched.
# Times are wall clock: with chains in parallel that is what a user waits
# for. A run's set-up (the inverse of the covariance matrix, once per call)
# is timed on its own, with iterations = 0, and taken out of the
# per-iteration figure.

args <- commandArgs(trailingOnly = FALSE)
script <- normalizePath(sub("^--file=", "", args[grep("^--file=", args)]))
bench_dir <- dirname(script)
opt <- function(name, default) {
  a <- grep(paste0("^--", name, "="), commandArgs(trailingOnly = TRUE), value = TRUE)
  if (length(a)) sub(paste0("^--", name, "="), "", a[1]) else default
}

# ---- child: one BLAS configuration ---------------------------------------
child <- Sys.getenv("PARVOLEN_LARGE_K_CHILD")
if (nzchar(child)) {
  suppressPackageStartupMessages(library(parvolen))
  make_inputs <- function(k) {
    set.seed(k)
    a <- matrix(rnorm(k * k), k)
    cov <- crossprod(a) / k + diag(k)
    cov <- (cov + t(cov)) / 2
    est <- c(rep(3, 3), rep(0, k - 3)) + drop(t(chol(cov)) %*% rnorm(k))
    list(k = k, est = est, cov = cov)
  }
  call <- function(x, n) {
    parvolen:::normal_horseshoe_cpp(x$est, x$cov, rep(0L, x$k), 1L, rep(1L, x$k), n, 0L, 1L,
                                    0.5, 0.5, 1, 0.5, 0.5, 1, FALSE, numeric(0), 0)
  }
  wall <- function(expr) system.time(expr)[["elapsed"]]
  if (child == "iteration") {
    seconds <- as.numeric(Sys.getenv("PARVOLEN_LARGE_K_SECONDS", "4"))
    for (k in as.integer(strsplit(Sys.getenv("PARVOLEN_LARGE_K"), ",")[[1]])) {
      x <- make_inputs(k)
      setup <- min(wall(call(x, 0L)), wall(call(x, 0L)))
      pilot <- wall(call(x, 1L)) - setup
      n <- max(2L, as.integer(ceiling(seconds / max(pilot, 1e-3))))
      alone <- (wall(call(x, n)) - setup) / n
      both <- unlist(parallel::mclapply(1:2, function(i) (wall(call(x, n)) - setup) / n,
                                        mc.cores = 2L))
      cat(sprintf("ROW %d %d %.4f %.5f %.5f %.5f\n", k, n, setup, alone, both[1], both[2]))
    }
  } else if (child == "fit") {
    k <- as.integer(Sys.getenv("PARVOLEN_LARGE_K"))
    x <- make_inputs(k)
    est <- stats::setNames(x$est, paste0("b", seq_len(k)))
    future::plan(future::multisession, workers = 2)
    invisible(parvolen(est[1:5], x$cov[1:5, 1:5], chains = 2, iterations = 10, seed = 1))
    t <- wall(fit <- parvolen(est, x$cov, seed = 1))
    cat(sprintf("FIT %d %.1f %s\n", k, t, paste(dim(fit$draws), collapse = "x")))
  }
  quit(save = "no")
}

# ---- parent ---------------------------------------------------------------
ks <- opt("k", "1000,2000")
seconds <- opt("seconds", "4")
fit_k <- as.integer(opt("fit-k", "1000"))
fit_reference <- isTRUE(as.logical(opt("fit-reference", "false")))
openblas <- opt("openblas", "")
if (!identical(openblas, "none") && !nzchar(openblas)) {
  openblas <- system2("bash", file.path(bench_dir, "get-openblas.sh"), stdout = TRUE)
  openblas <- tail(openblas, 1)
}

configs <- list(list(name = "machine", env = character()))
if (!identical(openblas, "none")) {
  configs[[2]] <- list(name = "OpenBLAS 1 thread", env = c(
    sprintf("LD_PRELOAD=%s/libblas.so.3:%s/liblapack.so.3", openblas, openblas),
    "OPENBLAS_NUM_THREADS=1"))
}

rscript <- file.path(R.home("bin"), "Rscript")
run_child <- function(config, what, k) {
  env <- c(config$env, sprintf("PARVOLEN_LARGE_K_CHILD=%s", what), sprintf("PARVOLEN_LARGE_K=%s", k),
           sprintf("PARVOLEN_LARGE_K_SECONDS=%s", seconds))
  blas <- system2(rscript, c("-e", shQuote("cat(extSoftVersion()[['BLAS']])")), env = config$env,
                  stdout = TRUE)
  out <- system2(rscript, shQuote(script), env = env, stdout = TRUE)
  list(blas = blas, out = out)
}

cat("parvolen", format(packageVersion("parvolen", lib.loc = .libPaths())), "\n")
cat(sprintf("machine: %d cores, load average %s\n", parallel::detectCores(),
            paste(readLines("/proc/loadavg", warn = FALSE), collapse = " ")))
rows <- list()
for (config in configs) {
  r <- run_child(config, "iteration", ks)
  cat(sprintf("%s BLAS: %s\n", config$name, r$blas))
  for (line in grep("^ROW ", r$out, value = TRUE)) {
    v <- as.numeric(strsplit(line, " ")[[1]][-1])
    rows[[length(rows) + 1]] <- data.frame(
      BLAS = config$name, K = v[1], timed_iterations = v[2], setup_s = v[3],
      one_chain_ms = v[4] * 1e3, two_chains_ms = mean(v[5:6]) * 1e3)
  }
}
tab <- do.call(rbind, rows)
ref <- tab[tab$BLAS == "machine", c("K", "one_chain_ms")]
tab$speedup_one <- tab$one_chain_ms[match(tab$K, ref$K)] / tab$one_chain_ms
# A default fit: 4 chains x 3,000 iterations on 2 workers = 6,000 iterations
# per worker, each at the two-chains rate.
tab$default_fit_min <- 6000 * tab$two_chains_ms / 1e3 / 60
cat("\nPer-iteration wall time of the horseshoe (ms): one chain alone, and each of two chains\n",
    "running at once; default_fit_min = 6,000 iterations per worker at the two-chains rate\n",
    sep = "")
fmt <- tab
for (col in c("one_chain_ms", "two_chains_ms")) fmt[[col]] <- sprintf("%.1f", fmt[[col]])
fmt$setup_s <- sprintf("%.2f", fmt$setup_s)
fmt$speedup_one <- sprintf("%.1f", fmt$speedup_one)
fmt$default_fit_min <- sprintf("%.1f", fmt$default_fit_min)
print(fmt, row.names = FALSE)

fits <- list()
if (fit_k > 0) {
  for (config in configs) {
    if (config$name == "machine" && !fit_reference) next
    r <- run_child(config, "fit", fit_k)
    line <- grep("^FIT ", r$out, value = TRUE)
    v <- strsplit(line, " ")[[1]]
    fits[[length(fits) + 1]] <- data.frame(BLAS = config$name, K = as.integer(v[2]),
                                           seconds = as.numeric(v[3]), draws = v[4])
  }
}
if (length(fits)) {
  cat("\nDefault fit (horseshoe, 4 chains x (2,000 + 1,000 burn-in), multisession, 2 workers)\n")
  print(do.call(rbind, fits), row.names = FALSE)
}
