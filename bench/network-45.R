#!/usr/bin/env Rscript
# A 45-variable network from the default call: parvolen(partial_correlations(x))
# with every other argument at its default, under
# future::plan(future::multisession, workers = 2), on data simulated from a
# Gaussian graphical model (bench/networks.R: 45 nodes, 20% of the 990 pairs
# edges of size 0.1 to 0.4, n = 500 rows).
#
# Reported per run: the elapsed time of the call, the CPU time of the two
# workers (the chains) and of this session (set-up, diagnostics, binding the
# draws), the CPU seconds per chain, the attempts (iterations, burn-in,
# seconds, worst Rhat, smallest ESS), the worst Rhat and smallest bulk and
# tail ESS of summary(), and what the call said up front, between attempts
# and at the end (print()). On a shared machine the elapsed time counts other
# jobs; the CPU time per chain does not.
#
# Usage, from the source tree with parvolen installed:
#   R_LIBS=<lib> Rscript bench/network-45.R [--reps 1] [--p 45] [--n 500]
#       [--seed 45] [--workers 2] [--sampler NAME]
# --sampler passes `sampler = ` (to compare with the default's choice).

bench_args <- function(args = commandArgs(trailingOnly = TRUE)) {
  opt <- function(flag, default) {
    i <- match(flag, args)
    if (is.na(i)) default else args[i + 1L]
  }
  list(reps = as.integer(opt("--reps", 1L)), p = as.integer(opt("--p", 45L)),
       n = as.integer(opt("--n", 500L)), seed = as.integer(opt("--seed", 45L)),
       workers = as.integer(opt("--workers", 2L)), sampler = opt("--sampler", NULL))
}

bench_main <- function() {
  a <- bench_args()
  here <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  root <- if (length(here)) file.path(dirname(normalizePath(here[1L])), "..") else "."
  source(file.path(root, "bench", "networks.R"), local = globalenv())
  suppressPackageStartupMessages(library(parvolen))
  options(width = 100)
  future::plan(future::multisession, workers = a$workers)
  # the workers' process ids, and a first call that loads the package there
  pids <- worker_pids(a$workers)
  cat(sprintf("parvolen %s | kernel: %s | BLAS: %s | %d workers (pids %s)\n",
              utils::packageVersion("parvolen"), parvolen:::linear_algebra(),
              extSoftVersion()[["BLAS"]], a$workers, paste(pids, collapse = ", ")))

  rows <- list()
  for (rep in seq_len(a$reps)) {
    net <- simulate_network(a$p, density = 0.2, seed = a$seed + rep - 1L)
    x <- net$data(a$n, seed = rep)
    edges <- partial_correlations(x)
    said <- character()
    warned <- character()
    load <- load_average()
    before <- vapply(pids, process_cpu, 0)
    here0 <- proc.time()
    fit <- withCallingHandlers(
      if (is.null(a$sampler)) parvolen(edges, seed = rep) else parvolen(edges, seed = rep, sampler = a$sampler),
      message = function(m) {
        said <<- c(said, conditionMessage(m))
        invokeRestart("muffleMessage")
      },
      warning = function(w) {
        warned <<- c(warned, conditionMessage(w))
        invokeRestart("muffleWarning")
      })
    here1 <- proc.time()
    after <- vapply(pids, process_cpu, 0)
    elapsed <- here1[["elapsed"]] - here0[["elapsed"]]
    session_cpu <- sum((here1 - here0)[c("user.self", "sys.self")])
    workers_cpu <- sum(after - before)
    s <- suppressWarnings(summary(fit))
    stats <- rbind(s$estimates[, c("rhat", "ess_bulk", "ess_tail")],
                   s$group_variances[, c("rhat", "ess_bulk", "ess_tail")])
    att <- fit$settings$attempts
    cat(sprintf("\n== run %d: p = %d, n = %d, K = %d, load average %s at the start\n", rep, a$p,
                a$n, length(edges$estimates), load))
    cat("Said:\n")
    cat(paste0("  ", said), sep = "")
    if (length(warned)) cat("Warned:\n", paste0("  ", warned, "\n"), sep = "")
    cat("Attempts:\n")
    print(att, row.names = FALSE, digits = 4)
    cat("At the end, print(fit):\n")
    print(fit)
    rows[[rep]] <- data.frame(
      run = rep, sampler = fit$settings$sampler, elapsed_s = round(elapsed, 1),
      workers_cpu_s = round(workers_cpu, 1), session_cpu_s = round(session_cpu, 1),
      cpu_per_chain_s = round(workers_cpu / fit$settings$chains, 1), attempts = nrow(att),
      iterations = fit$settings$iterations, burnin = fit$settings$burnin,
      thin = fit$settings$thin, stopped = fit$settings$stopped,
      worst_rhat = round(max(stats$rhat), 4), min_bulk = round(min(stats$ess_bulk)),
      min_tail = round(min(stats$ess_tail)), load = load)
  }
  cat(sprintf("\nSummary (%s UTC):\n", format(Sys.time(), tz = "UTC")))
  print(do.call(rbind, rows), row.names = FALSE)
}

if (sys.nframe() == 0L) bench_main()
