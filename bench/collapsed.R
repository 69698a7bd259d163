#!/usr/bin/env Rscript
# Worst-variable effective samples per second of parvolen's samplers, side by
# side in one run: by default "gibbs", "collapsed" (the group variances drawn
# with the coefficients integrated out) and "rescaling" (the collapsed
# sampler's moves without its Metropolis step), each against the first. It
# chose the default sampler by K and prior (default_sampler() in
# R/routines.R).
#
# Problems (--problems; K is the number of estimates):
# - sparse: validation/problems.R's sparse problem: ten real effects, error
#   correlations 0.6^|i - j|, the first estimate unpenalized, the others in
#   --groups groups (default 2);
# - regression: lm() on n = max(100, 4 K) simulated rows, K - 1 predictors
#   with correlations 0.5^|i - j|, a fifth of them real (0.1 to 0.4 per
#   standard deviation), as a user's default call shrinks it (standardised,
#   the intercept unpenalized, one group);
# - network: partial_correlations() of n rows from a Gaussian graphical
#   model with p nodes (K = p (p - 1) / 2: K is rounded to the nearest such
#   count), 20% of the pairs edges of size 0.1 to 0.4 (bench/networks.R),
#   n = 250 for p < 30 and 500 beyond; one group, as the default call;
# - null-network: the same with no edge at all.
# Each prior (horseshoe, lasso) runs on each problem with each sampler: 4
# chains, the same seed, a fixed run length (--iterations after --burnin;
# --large-k and beyond: --large-iterations after --large-burnin), a
# sequential plan, --reps problems per cell (seeds 1, 2, ...). Which sampler
# goes first alternates from case to case. Time is the CPU time of the
# parvolen() call (user + system of this process: the machine is shared,
# and the elapsed time counts other jobs; it is shown too). The ESS are
# those of summary() (posterior's ess_bulk and ess_tail), the worst over all
# estimates and group variances.
#
# Usage, from the source tree with parvolen installed:
#   R_LIBS=<lib> Rscript bench/collapsed.R [--samplers gibbs,collapsed,rescaling]
#       [--problems sparse] [--k 20,100,300] [--priors horseshoe,lasso]
#       [--groups 2] [--reps 1] [--iterations 2000] [--burnin 1000]
#       [--large-k 500] [--large-iterations 1000] [--large-burnin 500]
#       [--seed 1] [--csv FILE]
# The default sampler was chosen from
#   --problems regression,network,null-network --groups 1 --reps 2
#   --k 10,20,50,100,190,300,990
# `sampler = ` is passed to parvolen() whenever the build has the argument,
# so `--samplers gibbs,gibbs` also runs on an older build without it (the
# two runs give identical draws, and the ratios show the timing noise).

bench_args <- function(args = commandArgs(trailingOnly = TRUE)) {
  opt <- function(flag, default) {
    i <- match(flag, args)
    if (is.na(i)) default else args[i + 1L]
  }
  split <- function(x) strsplit(x, ",")[[1L]]
  list(samplers = split(opt("--samplers", "gibbs,collapsed,rescaling")),
       problems = split(opt("--problems", "sparse")),
       k = as.integer(split(opt("--k", "20,100,300"))),
       priors = split(opt("--priors", "horseshoe,lasso")),
       groups = as.integer(opt("--groups", 2L)),
       reps = as.integer(opt("--reps", 1L)),
       iterations = as.integer(opt("--iterations", 2000L)),
       burnin = as.integer(opt("--burnin", 1000L)),
       large_k = as.integer(opt("--large-k", 500L)),
       large_iterations = as.integer(opt("--large-iterations", 1000L)),
       large_burnin = as.integer(opt("--large-burnin", 500L)),
       seed = as.integer(opt("--seed", 1L)),
       csv = opt("--csv", NULL))
}

# The inputs of one problem: a list of parvolen()'s x, covmatrix, group and
# unpenalized (NULL where the default call leaves them).
bench_problem <- function(kind, k, groups, rep) {
  switch(kind,
    sparse = {
      p <- sparse_problem(k, effects = min(10L, k %/% 2L), rho = 0.6, groups = groups,
                          seed = k + 1000L * (rep - 1L))
      list(x = p$estimates, covmatrix = p$covmatrix, group = p$group, unpenalized = p$unpenalized)
    },
    regression = list(x = regression_fit(k, seed = k + 1000L * rep)),
    network = ,
    `null-network` = {
      p <- network_nodes(k)
      net <- simulate_network(p, density = if (kind == "network") 0.2 else 0, seed = p + 1000L * rep)
      list(x = parvolen::partial_correlations(net$data(if (p < 30) 250 else 500, seed = rep)))
    })
}

# Nodes of the network with about k edges.
network_nodes <- function(k) max(3L, as.integer(round((1 + sqrt(1 + 8 * k)) / 2)))

regression_fit <- function(k, seed) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (!is.null(old)) assign(".Random.seed", old, globalenv()))
  set.seed(seed)
  m <- k - 1L
  n <- max(100L, 4L * k)
  corr <- 0.5^abs(outer(seq_len(m), seq_len(m), "-"))
  x <- matrix(stats::rnorm(n * m), n, m) %*% chol(corr)
  colnames(x) <- sprintf("x%03d", seq_len(m))
  beta <- numeric(m)
  real <- sample(m, max(1L, m %/% 5L))
  beta[real] <- sample(c(-1, 1), length(real), TRUE) * stats::runif(length(real), 0.1, 0.4)
  d <- data.frame(y = drop(x %*% beta) + stats::rnorm(n), x)
  stats::lm(y ~ ., data = d)
}

# One timed fit: CPU seconds (user + system of this process; the plan is
# sequential) and elapsed, and the worst bulk and tail ESS over all
# estimates and group variances.
bench_fit <- function(problem, prior, sampler, iterations, burnin, seed) {
  args <- c(problem[!vapply(problem, is.null, TRUE)],
            list(prior = prior, chains = 4, iterations = iterations, burnin = burnin, seed = seed))
  time <- system.time(fit <- suppressMessages(do.call(parvolen_with, c(list(sampler), args))))
  seconds <- time[["elapsed"]]
  cpu <- time[["user.self"]] + time[["sys.self"]]
  s <- suppressWarnings(summary(fit))
  stats <- rbind(s$estimates[, c("rhat", "ess_bulk", "ess_tail")],
                 s$group_variances[, c("rhat", "ess_bulk", "ess_tail")])
  data.frame(seconds = seconds, cpu = cpu, min_ess_bulk = min(stats$ess_bulk),
             min_ess_tail = min(stats$ess_tail), max_rhat = max(stats$rhat),
             bulk_per_cpu_s = min(stats$ess_bulk) / cpu,
             tail_per_cpu_s = min(stats$ess_tail) / cpu,
             bulk_per_s = min(stats$ess_bulk) / seconds)
}

bench_main <- function() {
  a <- bench_args()
  here <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  root <- if (length(here)) file.path(dirname(normalizePath(here[1L])), "..") else "."
  source(file.path(root, "validation", "problems.R"), local = globalenv())
  source(file.path(root, "bench", "networks.R"), local = globalenv())
  suppressPackageStartupMessages(library(parvolen))
  future::plan(future::sequential)
  options(width = 200)
  labels <- a$samplers
  if (anyDuplicated(labels)) labels <- paste0(labels, " (run ", seq_along(labels), ")")

  # Warm-up: load everything each sampler touches before timing.
  warm <- sparse_problem(20L, seed = 0L)
  for (s in unique(a$samplers)) for (p in a$priors) {
    suppressMessages(parvolen_with(s, warm$estimates, covmatrix = warm$covmatrix, prior = p,
                                   group = warm$group, unpenalized = warm$unpenalized,
                                   chains = 4, iterations = 200, burnin = 100, seed = 1))
  }

  rows <- list()
  case <- 0L
  for (kind in a$problems) for (k in a$k) for (rep in seq_len(a$reps)) {
    problem <- bench_problem(kind, k, a$groups, rep)
    size <- length(if (is.numeric(problem$x)) problem$x else model_inputs(problem$x)$estimates)
    large <- size >= a$large_k
    iterations <- if (large) a$large_iterations else a$iterations
    burnin <- if (large) a$large_burnin else a$burnin
    for (p in a$priors) {
      case <- case + 1L
      # Rotate which sampler goes first, so that drifts of a shared
      # machine's speed do not favour one.
      order <- (seq_along(labels) + case - 2L) %% length(labels) + 1L
      for (j in order) {
        r <- bench_fit(problem, p, a$samplers[j], iterations, burnin, a$seed)
        rows[[length(rows) + 1L]] <- data.frame(problem = kind, K = size, rep = rep, prior = p,
                                                sampler = labels[j], iterations = iterations, r)
        message(sprintf("%s K = %d (%d), %s, %s: %.1f CPU s, worst bulk ESS %.0f, tail ESS %.0f",
                        kind, size, rep, p, labels[j], r$cpu, r$min_ess_bulk, r$min_ess_tail))
      }
    }
  }
  runs <- do.call(rbind, rows)
  runs$sampler <- factor(runs$sampler, levels = labels)
  runs <- runs[order(runs$problem, runs$K, runs$prior, runs$rep, runs$sampler), ]
  rownames(runs) <- NULL

  cat(sprintf("\n4 chains, seed %d, sequential plan, %s\n", a$seed,
              format(Sys.time(), "%Y-%m-%d %H:%M %Z")))
  cat(sprintf("BLAS: %s\n\n", sessionInfo()$BLAS))
  print(runs, digits = 4, row.names = FALSE)
  ratios <- lapply(labels[-1L], function(label) sampler_ratios(runs, labels[1L], label))
  for (i in seq_along(ratios)) {
    cat(sprintf(paste0("\nRatio %s / %s (medians over the problems of a cell): CPU time, worst ",
                       "bulk and tail ESS per CPU second, and the smaller of the two (its range ",
                       "over the problems):\n\n"), labels[i + 1L], labels[1L]))
    print(ratios[[i]], digits = 3, row.names = FALSE)
  }
  if (!is.null(a$csv)) utils::write.csv(runs, a$csv, row.names = FALSE)
  invisible(list(runs = runs, ratios = ratios))
}

# The ratios of sampler `second` to sampler `first`, per problem, then their
# medians per cell (problem kind, K, prior).
sampler_ratios <- function(runs, first, second) {
  a <- runs[runs$sampler == first, ]
  b <- runs[runs$sampler == second, ]
  each <- data.frame(problem = a$problem, K = a$K, prior = a$prior,
                     cost = b$cpu / a$cpu,
                     bulk = b$bulk_per_cpu_s / a$bulk_per_cpu_s,
                     tail = b$tail_per_cpu_s / a$tail_per_cpu_s,
                     worst = pmin(b$bulk_per_cpu_s, b$tail_per_cpu_s) /
                       pmin(a$bulk_per_cpu_s, a$tail_per_cpu_s))
  ratio <- stats::aggregate(cbind(cost, bulk, tail, worst) ~ problem + K + prior, data = each,
                            FUN = stats::median)
  span <- stats::aggregate(worst ~ problem + K + prior, data = each,
                           FUN = function(x) sprintf("%.2f-%.2f", min(x), max(x)))
  ratio$worst_range <- span$worst[match(paste(ratio$problem, ratio$K, ratio$prior),
                                        paste(span$problem, span$K, span$prior))]
  ratio[order(ratio$prior, ratio$problem, ratio$K), ]
}

if (sys.nframe() == 0L) bench_main()
