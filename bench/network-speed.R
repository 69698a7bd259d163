#!/usr/bin/env Rscript
# The default call on a 20-variable network against bootnet's ggmModSelect,
# in one run: parvolen(partial_correlations(x)) with every other argument at
# its default, sequentially (the default plan) and on two workers
# (future::plan(future::multisession, workers = 2)), and
# bootnet::estimateNetwork(x, default = "ggmModSelect"), on the same data
# simulated from a Gaussian graphical model (bench/networks.R: p nodes, 20%
# of the pairs edges of size 0.1 to 0.4). The order of the three rotates
# from data set to data set.
#
# Reported: elapsed and CPU seconds of each (for two workers, the workers'
# CPU as well as this session's), the ratios to ggmModSelect, the attempts of
# the automatic run length, and where the sequential call spends its time
# (Rprof, by what the time is spent in: the set-up of the inputs, the
# chains' iterations, the convergence diagnostics, binding the draws, and
# the rest: argument checks, futures and the object).
#
# Usage, from the source tree with parvolen (and bootnet) installed:
#   R_LIBS=<lib> Rscript bench/network-speed.R [--reps 5] [--p 20]
#       [--n 250,1000] [--seed 20]

bench_args <- function(args = commandArgs(trailingOnly = TRUE)) {
  opt <- function(flag, default) {
    i <- match(flag, args)
    if (is.na(i)) default else args[i + 1L]
  }
  list(reps = as.integer(opt("--reps", 5L)), p = as.integer(opt("--p", 20L)),
       n = as.integer(strsplit(opt("--n", "250,1000"), ",")[[1L]]),
       seed = as.integer(opt("--seed", 20L)))
}

# Elapsed and CPU seconds of `expr`, the CPU of the processes `pids` too.
timed <- function(expr, pids = integer()) {
  before <- vapply(pids, process_cpu, 0)
  t0 <- proc.time()
  value <- expr
  t1 <- proc.time()
  list(value = value, elapsed = (t1 - t0)[["elapsed"]],
       cpu = sum((t1 - t0)[c("user.self", "sys.self")]) + sum(vapply(pids, process_cpu, 0) - before))
}

# Shares of a profile's samples by what they are spent in: the innermost
# frame of a known kind, else "rest".
profile_shares <- function(file) {
  lines <- readLines(file)[-1L]
  lines <- lines[!grepl("^(sample\\.interval|#)", lines)]
  kinds <- c(chains = "\"(collapsed|gibbs)_chain_cpp\"",
             diagnostics = "\"(summarise_columns|convergence_verdict)\"",
             binding = "\"(bind_draws|keep_stored|append_stored)\"",
             setup = "\"(partial_correlations|new_problem|size_run)\"")
  kind <- vapply(lines, function(l) {
    hit <- names(kinds)[vapply(kinds, grepl, TRUE, x = l)]
    if (length(hit)) hit[1L] else "rest"
  }, "")
  round(prop.table(table(factor(kind, c(names(kinds), "rest")))), 3)
}

bench_main <- function() {
  a <- bench_args()
  here <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  root <- if (length(here)) file.path(dirname(normalizePath(here[1L])), "..") else "."
  source(file.path(root, "bench", "networks.R"), local = globalenv())
  suppressPackageStartupMessages({
    library(parvolen)
    library(bootnet)
  })
  cat(sprintf("parvolen %s, bootnet %s | kernel: %s | BLAS: %s | load average %s, %s UTC\n",
              utils::packageVersion("parvolen"), utils::packageVersion("bootnet"),
              parvolen:::linear_algebra(), extSoftVersion()[["BLAS"]], load_average(),
              format(Sys.time(), tz = "UTC")))
  ggm <- function(x) {
    suppressMessages(suppressWarnings(bootnet::estimateNetwork(x, default = "ggmModSelect",
                                                               verbose = FALSE)))
  }
  # warm up both, so that loading is not timed
  warm <- simulate_network(a$p, seed = 0L)$data(200, seed = 0L)
  invisible(ggm(warm))
  invisible(parvolen(partial_correlations(warm), chains = 4, iterations = 50, seed = 1))

  rows <- list()
  shares <- list()
  case <- 0L
  for (n in a$n) for (rep in seq_len(a$reps)) {
    case <- case + 1L
    x <- simulate_network(a$p, density = 0.2, seed = a$seed + rep)$data(n, seed = rep)
    runs <- list(
      ggmModSelect = function() timed(ggm(x)),
      sequential = function() {
        future::plan(future::sequential)
        prof <- tempfile()
        Rprof(prof, interval = 0.005)
        on.exit(Rprof(NULL))
        out <- timed(parvolen(partial_correlations(x), seed = rep))
        Rprof(NULL)
        shares[[length(shares) + 1L]] <<- c(n = n, rep = rep, profile_shares(prof))
        out
      },
      two_workers = function() {
        # workers started (and parvolen loaded there) before the clock starts
        future::plan(future::multisession, workers = 2)
        on.exit(future::plan(future::sequential))
        pids <- worker_pids(2L)
        timed(parvolen(partial_correlations(x), seed = rep), pids)
      })
    order <- (seq_along(runs) + case - 2L) %% length(runs) + 1L
    got <- list()
    for (name in names(runs)[order]) got[[name]] <- runs[[name]]()
    for (name in c("sequential", "two_workers")) {
      fit <- got[[name]]$value
      att <- fit$settings$attempts
      rows[[length(rows) + 1L]] <- data.frame(
        n = n, rep = rep, plan = name, elapsed_s = got[[name]]$elapsed, cpu_s = got[[name]]$cpu,
        ggm_elapsed_s = got$ggmModSelect$elapsed, ggm_cpu_s = got$ggmModSelect$cpu,
        elapsed_ratio = got[[name]]$elapsed / got$ggmModSelect$elapsed,
        cpu_ratio = got[[name]]$cpu / got$ggmModSelect$cpu,
        sampler = fit$settings$sampler, attempts = nrow(att),
        iterations = paste(att$iterations, collapse = "/"), burnin = fit$settings$burnin,
        worst_rhat = round(att$worst_rhat[nrow(att)], 4), min_ess = round(att$min_ess[nrow(att)]),
        stopped = fit$settings$stopped)
    }
    message(sprintf("n = %d, data set %d: ggmModSelect %.1f s, sequential %.1f s, two workers %.1f s",
                    n, rep, got$ggmModSelect$elapsed, got$sequential$elapsed,
                    got$two_workers$elapsed))
  }
  runs <- do.call(rbind, rows)
  cat("\nEach run (seconds; ratio = parvolen / ggmModSelect on the same data):\n\n")
  print(runs, digits = 3, row.names = FALSE)
  cat("\nMedian ratios parvolen / ggmModSelect:\n\n")
  print(stats::aggregate(cbind(elapsed_ratio, cpu_ratio) ~ n + plan, data = runs, FUN = stats::median),
        digits = 3, row.names = FALSE)
  cat("\nWhere the sequential call spends its time (share of profile samples):\n\n")
  print(do.call(rbind, shares), digits = 3)
  cat(sprintf("\nload average %s at the end, %s UTC\n", load_average(), format(Sys.time(), tz = "UTC")))
}

if (sys.nframe() == 0L) bench_main()
