#!/usr/bin/env Rscript
# Default fits at scale: what a user gets from parvolen(x, covmatrix) with
# every other argument left at its default, on two workers
# (future::plan(multisession, workers = 2)), with each sampler.
#
# - sparse: the sparse horseshoe problem of validation/problems.R at K = 300
#   (ten real effects, error correlations 0.6^|i - j|, one group, the first
#   estimate unpenalized): elapsed time, attempts, run length, the worst Rhat
#   and bulk and tail ESS over the estimates and group variances, and whether
#   the run ended converged or with the convergence warning.
# - large: the horseshoe at K = 1000 with a covariance matrix of the identity
#   plus a rank-5 term (as bench/sizing.R): elapsed time and the answer
#   (a fit, or the sizing's refusal).
#
# Usage, from the source tree with parvolen installed:
#   R_LIBS=<lib> Rscript bench/default-fits.R [--parts sparse,large]
#       [--samplers collapsed,gibbs] [--sparse-k 300] [--large-k 1000]
#       [--large-budget S]
# With --large-budget, the K = 1000 fits also run with
# control = parvolen_control(max_time = S), so that a first attempt that the
# default budget refuses is timed to its end.

args <- commandArgs(trailingOnly = TRUE)
opt <- function(flag, default) {
  i <- match(flag, args)
  if (is.na(i)) default else args[i + 1L]
}
split <- function(x) strsplit(x, ",")[[1L]]
parts <- split(opt("--parts", "sparse,large"))
samplers <- split(opt("--samplers", "collapsed,gibbs"))
sparse_k <- as.integer(opt("--sparse-k", "300"))
large_k <- as.integer(opt("--large-k", "1000"))
large_budget <- as.numeric(opt("--large-budget", "0"))

suppressPackageStartupMessages(library(parvolen))
source(file.path("validation", "problems.R"), local = globalenv())
future::plan(future::multisession, workers = 2)
# start the workers before anything is timed
invisible(parvolen(c(a = 1, b = 2), diag(2), chains = 2, iterations = 20, seed = 1))

load_average <- function() {
  x <- tryCatch(readLines("/proc/loadavg", n = 1L), error = function(e) "")
  paste(strsplit(x, " ")[[1L]][1:3], collapse = " ")
}
cat(sprintf("parvolen %s | kernel: %s | BLAS: %s\n", packageVersion("parvolen"),
            parvolen:::linear_algebra(), extSoftVersion()[["BLAS"]]))
cat(sprintf("machine: %d cores, load average %s, %s UTC\n", parallel::detectCores(),
            load_average(), format(Sys.time(), tz = "UTC")))

# Runs one default fit and returns a row: time, answer, run length and the
# worst diagnostics.
default_fit <- function(case, x, covmatrix, sampler, ...) {
  warned <- FALSE
  load <- load_average()
  t <- system.time(fit <- tryCatch(
    withCallingHandlers(parvolen(x, covmatrix, sampler = sampler, seed = 1, ...),
                        warning = function(w) {
                          warned <<- TRUE
                          invokeRestart("muffleWarning")
                        },
                        message = function(m) invokeRestart("muffleMessage")),
    error = identity))[["elapsed"]]
  if (inherits(fit, "error")) {
    cat(sprintf("%s / %s: %s\n", case, sampler, conditionMessage(fit)))
    return(data.frame(case = case, sampler = sampler, seconds = round(t, 1),
                      answer = class(fit)[1L], attempts = NA, iterations = NA, burnin = NA,
                      thin = NA, worst_rhat = NA, min_ess_bulk = NA, min_ess_tail = NA,
                      load = load))
  }
  s <- posterior::summarise_draws(fit$draws, "rhat", "ess_bulk", "ess_tail")
  s <- s[!grepl("^tau2", s$variable), ]
  data.frame(case = case, sampler = sampler, seconds = round(t, 1),
             answer = if (warned) "fit, warned" else "fit",
             attempts = nrow(fit$settings$attempts %||% data.frame(x = 1)),
             iterations = fit$settings$iterations, burnin = fit$settings$burnin,
             thin = fit$settings$thin, worst_rhat = round(max(s$rhat), 3),
             min_ess_bulk = round(min(s$ess_bulk)), min_ess_tail = round(min(s$ess_tail)),
             load = load)
}
`%||%` <- function(a, b) if (is.null(a)) b else a

rows <- list()
if ("sparse" %in% parts) {
  p <- sparse_problem(sparse_k, effects = 10L, rho = 0.6, groups = 1L, seed = sparse_k)
  for (sampler in samplers) {
    rows[[length(rows) + 1L]] <- default_fit(sprintf("sparse horseshoe, K = %d", sparse_k),
                                             p$estimates, p$covmatrix, sampler,
                                             unpenalized = p$unpenalized)
    print(rows[[length(rows)]], row.names = FALSE)
  }
}
if ("large" %in% parts) {
  k <- large_k
  set.seed(1)
  b <- matrix(rnorm(k * 5), k) / sqrt(k)
  cov <- tcrossprod(b)
  diag(cov) <- diag(cov) + 1
  nm <- paste0("b", seq_len(k))
  dimnames(cov) <- list(nm, nm)
  est <- stats::setNames(c(rep(3, 3), rnorm(k - 3)), nm)
  for (sampler in samplers) {
    rows[[length(rows) + 1L]] <- default_fit(sprintf("horseshoe, K = %d", k), est, cov, sampler)
    print(rows[[length(rows)]], row.names = FALSE)
    if (large_budget > 0) {
      rows[[length(rows) + 1L]] <- default_fit(
        sprintf("horseshoe, K = %d, max_time = %g", k, large_budget), est, cov, sampler,
        control = parvolen_control(max_time = large_budget))
      print(rows[[length(rows)]], row.names = FALSE)
    }
  }
}
cat("\n")
print(do.call(rbind, rows), row.names = FALSE)
