# Per-iteration cost of parvolen() at large K, before and after, under R's
# reference BLAS and under OpenBLAS (one thread), in one table.
#
#   Rscript bench/iteration-cost.R --before-lib=<lib> --after-lib=<lib> [options]
#
# Options:
#   --k=200,500,1000,2000,4000   sizes
#   --openblas=DIR     directory with OpenBLAS's libblas.so.3 and
#                      liblapack.so.3 (default: unpacked by
#                      bench/get-openblas.sh; "none" skips it)
#   --reps=3           alternating pairs per size below K = 2000 (one above)
#
# Each measurement is a child Rscript with one library first on its path,
# before and after alternating (the order swapped every pair), so that the
# load of the shared machine hits both alike. A child times parvolen() with
# one chain (horseshoe, Gibbs, burn-in 0, seed 1) for 1 (twice, the
# faster counts) and for n + 1 iterations; the cost of an iteration is the
# difference over n (the set-up, the inverse of the covariance matrix,
# cancels). CPU time of the child (one thread), since the machine is shared;
# OpenBLAS is preloaded into its children only, OPENBLAS_NUM_THREADS=1.

args <- commandArgs(trailingOnly = FALSE)
script <- normalizePath(sub("^--file=", "", args[grep("^--file=", args)]))
opt <- function(name, default) {
  a <- grep(paste0("^--", name, "="), commandArgs(trailingOnly = TRUE), value = TRUE)
  if (length(a)) sub(paste0("^--", name, "="), "", a[1]) else default
}
loadavg <- function() paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")

child <- Sys.getenv("PARVOLEN_COST_CHILD")
if (nzchar(child)) {
  suppressPackageStartupMessages(library(parvolen))
  k <- as.integer(Sys.getenv("PARVOLEN_COST_K"))
  n <- as.integer(Sys.getenv("PARVOLEN_COST_N"))
  set.seed(k)
  f <- matrix(rnorm(k * 5), k) / sqrt(5)
  cov <- tcrossprod(f)
  diag(cov) <- diag(cov) + 1
  nm <- paste0("b", seq_len(k))
  est <- stats::setNames(c(rep(3, 3), rnorm(k - 3)), nm)
  # CPU time of the process (one thread): the load of the shared machine
  # lengthens the wall clock of both versions, not their work
  run <- function(n) {
    t <- system.time(suppressMessages(parvolen(est, cov, chains = 1, iterations = n, burnin = 0,
                                               seed = 1)))
    t[["user.self"]] + t[["sys.self"]]
  }
  # warm up: the first call of a session starts what later calls reuse
  invisible(suppressMessages(parvolen(est[1:5], cov[1:5, 1:5], chains = 1, iterations = 2, seed = 1)))
  t1 <- min(run(1L), run(1L))
  tn <- run(n + 1L)
  kernel <- tryCatch(parvolen:::linear_algebra(), error = function(e) "lapack")
  cat(sprintf("ROW %d %d %.4f %.6f %s\n", k, n, t1, (tn - t1) / n, kernel))
  quit(save = "no")
}

ks <- as.integer(strsplit(opt("k", "200,500,1000,2000,4000"), ",")[[1]])
reps <- as.integer(opt("reps", "3"))
libs <- c(before = opt("before-lib", ""), after = opt("after-lib", ""))
if (!all(nzchar(libs))) stop("give --before-lib and --after-lib")
openblas <- opt("openblas", "")
if (!identical(openblas, "none") && !nzchar(openblas)) {
  openblas <- tail(system2("bash", file.path(dirname(script), "get-openblas.sh"), stdout = TRUE), 1)
}
blas <- list(reference = character())
if (!identical(openblas, "none")) {
  blas$OpenBLAS <- c(sprintf("LD_PRELOAD=%s/libblas.so.3:%s/liblapack.so.3", openblas, openblas),
                     "OPENBLAS_NUM_THREADS=1")
}
iterations <- function(k, b) {
  if (b == "OpenBLAS") return(if (k <= 200) 500L else if (k <= 1000) 50L else if (k <= 2000) 10L else 3L)
  if (k <= 200) 500L else if (k <= 500) 100L else if (k <= 1000) 20L else if (k <= 2000) 4L else 2L
}
rscript <- file.path(R.home("bin"), "Rscript")
run_child <- function(version, b, k) {
  env <- c(blas[[b]], sprintf("R_LIBS=%s", libs[[version]]), "PARVOLEN_COST_CHILD=1",
           sprintf("PARVOLEN_COST_K=%d", k), sprintf("PARVOLEN_COST_N=%d", iterations(k, b)))
  out <- system2(rscript, shQuote(script), env = env, stdout = TRUE, stderr = FALSE)
  v <- strsplit(grep("^ROW", out, value = TRUE), " ")[[1]][-1]
  list(first = as.numeric(v[3]), iteration = as.numeric(v[4]), kernel = v[5])
}

cat(sprintf("machine: %d cores, load average %s at the start, %s UTC\n", parallel::detectCores(),
            loadavg(), format(Sys.time(), tz = "UTC")))
rows <- list()
for (b in names(blas)) {
  for (k in ks) {
    pairs <- if (k >= 2000) 1L else reps
    res <- list(before = list(), after = list())
    for (p in seq_len(pairs)) {
      order <- if (p %% 2L == 1L) c("before", "after") else c("after", "before")
      for (version in order) res[[version]][[p]] <- run_child(version, b, k)
    }
    per <- function(v) vapply(res[[v]], `[[`, 0, "iteration")
    ratio <- stats::median(per("before") / per("after"))
    rows[[length(rows) + 1L]] <- data.frame(
      BLAS = b, K = k, pairs = pairs, iterations = iterations(k, b),
      before_ms = round(min(per("before")) * 1e3, 2), after_ms = round(min(per("after")) * 1e3, 2),
      before_over_after = round(ratio, 2), after_kernel = res$after[[1]]$kernel,
      before_first_s = round(res$before[[1]]$first, 2), after_first_s = round(res$after[[1]]$first, 2),
      load = loadavg())
    print(rows[[length(rows)]], row.names = FALSE)
  }
}
cat("\nPer-iteration CPU time (ms; the best of the pairs), before / after = median of the pairs' ratios;\n",
    "first_s = a whole call of one iteration, set-up included\n", sep = "")
print(do.call(rbind, rows), row.names = FALSE)
