#!/usr/bin/env Rscript
# Worst-variable effective samples per second of two of parvolen's samplers,
# side by side in one run: by default sampler "collapsed" (the group
# variances drawn with the coefficients integrated out) against "gibbs".
#
# Problems: sparse, with correlated errors (validation/problems.R): K = 20,
# 100 and 300 estimates, ten real effects, error correlations 0.6^|i - j|, the
# first estimate unpenalized and the others in two groups. Each prior
# (horseshoe, lasso) runs on each problem with each sampler: 4 chains, the
# same seed, a fixed run length, a sequential plan. The time is the elapsed
# time of the parvolen() call; the ESS are those of summary() (equal to
# posterior::summarise_draws()'s ess_bulk and ess_tail), the worst over all
# estimates and group variances. The table gives ESS per second and the ratio
# of the second sampler to the first; on a shared machine the elapsed time
# counts other jobs, so CPU time and bulk ESS per CPU second are shown too.
#
# Usage, from the source tree with parvolen installed:
#   R_LIBS=<lib> Rscript bench/collapsed.R [--samplers gibbs,collapsed]
#       [--k 20,100,300] [--priors horseshoe,lasso] [--iterations 2000]
#       [--burnin 1000] [--seed 1] [--csv FILE]
# `sampler = ` is passed to parvolen() whenever the build has the argument,
# so `--samplers gibbs,gibbs` also runs on an older build without it (the
# two runs give identical draws, and the ratios show the timing noise).

bench_args <- function(args = commandArgs(trailingOnly = TRUE)) {
  opt <- function(flag, default) {
    i <- match(flag, args)
    if (is.na(i)) default else args[i + 1L]
  }
  split <- function(x) strsplit(x, ",")[[1L]]
  list(samplers = split(opt("--samplers", "gibbs,collapsed")),
       k = as.integer(split(opt("--k", "20,100,300"))),
       priors = split(opt("--priors", "horseshoe,lasso")),
       iterations = as.integer(opt("--iterations", 2000L)),
       burnin = as.integer(opt("--burnin", 1000L)),
       seed = as.integer(opt("--seed", 1L)),
       csv = opt("--csv", NULL))
}

# One timed fit: elapsed and CPU seconds (user + system of this process; the
# plan is sequential) and the worst bulk and tail ESS over all estimates and
# group variances.
bench_fit <- function(problem, prior, sampler, a) {
  time <- system.time(fit <- suppressMessages(parvolen_with(
    sampler, problem$estimates, covmatrix = problem$covmatrix, prior = prior,
    group = problem$group, unpenalized = problem$unpenalized, chains = 4,
    iterations = a$iterations, burnin = a$burnin, seed = a$seed)))
  seconds <- time[["elapsed"]]
  cpu <- time[["user.self"]] + time[["sys.self"]]
  s <- suppressWarnings(summary(fit))
  stats <- rbind(s$estimates[, c("rhat", "ess_bulk", "ess_tail")],
                 s$group_variances[, c("rhat", "ess_bulk", "ess_tail")])
  data.frame(seconds = seconds, cpu = cpu, min_ess_bulk = min(stats$ess_bulk),
             min_ess_tail = min(stats$ess_tail), max_rhat = max(stats$rhat),
             bulk_per_s = min(stats$ess_bulk) / seconds,
             tail_per_s = min(stats$ess_tail) / seconds,
             bulk_per_cpu_s = min(stats$ess_bulk) / cpu)
}

bench_main <- function() {
  a <- bench_args()
  here <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  root <- if (length(here)) file.path(dirname(normalizePath(here[1L])), "..") else "."
  source(file.path(root, "validation", "problems.R"), local = globalenv())
  suppressPackageStartupMessages(library(parvolen))
  future::plan(future::sequential)
  options(width = 200)
  labels <- a$samplers
  if (anyDuplicated(labels)) labels <- paste0(labels, " (run ", seq_along(labels), ")")
  priors <- list(horseshoe = prior_horseshoe(), lasso = prior_lasso())[a$priors]

  # Warm-up: load everything each sampler touches before timing.
  warm <- sparse_problem(20L, seed = 0L)
  for (s in unique(a$samplers)) for (p in priors) {
    suppressMessages(parvolen_with(s, warm$estimates, covmatrix = warm$covmatrix, prior = p,
                                   group = warm$group, unpenalized = warm$unpenalized,
                                   chains = 4, iterations = 200, burnin = 100, seed = 1))
  }

  rows <- list()
  case <- 0L
  for (k in a$k) {
    problem <- sparse_problem(k, effects = 10L, rho = 0.6, groups = 2L, seed = k)
    for (p in names(priors)) {
      case <- case + 1L
      # Alternate which sampler goes first, so that drifts of a shared
      # machine's speed do not favour one.
      order <- if (case %% 2L == 1L) seq_along(labels) else rev(seq_along(labels))
      for (j in order) {
        r <- bench_fit(problem, priors[[p]], a$samplers[j], a)
        rows[[length(rows) + 1L]] <- data.frame(K = k, prior = p, sampler = labels[j], r)
        message(sprintf("K = %d, %s, %s: %.1f s, worst bulk ESS %.0f, tail ESS %.0f", k, p,
                        labels[j], r$seconds, r$min_ess_bulk, r$min_ess_tail))
      }
    }
  }
  runs <- do.call(rbind, rows)
  runs$sampler <- factor(runs$sampler, levels = labels)
  runs <- runs[order(runs$K, runs$prior, runs$sampler), ]
  rownames(runs) <- NULL

  first <- runs[runs$sampler == labels[1L], ]
  second <- runs[runs$sampler == labels[2L], ]
  ratio <- data.frame(K = first$K, prior = first$prior,
                      time = second$seconds / first$seconds,
                      bulk_per_s = second$bulk_per_s / first$bulk_per_s,
                      tail_per_s = second$tail_per_s / first$tail_per_s,
                      cpu = second$cpu / first$cpu,
                      bulk_per_cpu_s = second$bulk_per_cpu_s / first$bulk_per_cpu_s)

  cat(sprintf("\n%d chains x %d iterations after %d burn-in, seed %d, sequential plan, %s\n",
              4L, a$iterations, a$burnin, a$seed, format(Sys.time(), "%Y-%m-%d %H:%M %Z")))
  cat(sprintf("BLAS: %s\n\n", sessionInfo()$BLAS))
  print(runs, digits = 4, row.names = FALSE)
  cat(sprintf("\nRatio %s / %s (time and worst-variable ESS per second of elapsed time; cpu and bulk ESS per CPU second):\n\n",
              labels[2L], labels[1L]))
  print(ratio, digits = 3, row.names = FALSE)
  if (!is.null(a$csv)) utils::write.csv(runs, a$csv, row.names = FALSE)
  invisible(list(runs = runs, ratio = ratio))
}

if (sys.nframe() == 0L) bench_main()
