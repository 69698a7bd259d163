#!/usr/bin/env Rscript
# The exact path behind sparse_estimates() on networks of 300 and 990 edges
# simulated from a Gaussian graphical model with a known sparse truth
# (bench/network-simulation.R: p nodes, 20% of the pairs edges), and on the
# 25-variable psych::bfi network.
#
# Per network, two parts:
# - the path of the raw partial correlations (the estimates as given, Q the
#   inverse of their covariance) and of a default fit's posterior mean (the
#   path sparse_estimates() follows: shrunk means, weights 1 / |m_j| up to
#   millions): seconds, segments walked, breakpoints, model sizes reached
#   against the K + 1 possible, the largest jump in size between two
#   breakpoints, estimates leaving, the worst violation of the optimality
#   conditions at the breakpoints and halfway between them (relative to the
#   terms the gradient sums), and the largest difference to a solve of each
#   penalty on its own by the package's active-set method at 25 penalties
#   spread over the path's range on the log scale (an algorithm that
#   shares nothing with the path but Q);
# - sparse_estimates() of the default fit parvolen(partial_correlations(x)):
#   seconds, the chosen size against the true number of edges, the chosen
#   model's sensitivity and specificity for the true edges, and the share
#   of true edges in the path's model of the true size (how well the path
#   orders the edges, whatever the rule then picks); and, for comparison,
#   the size a paired rule would pick (the smallest model whose excess loss
#   over the full model, draw by draw, has a 90% interval reaching zero).
#
# Usage, from the source tree with parvolen installed:
#   R_LIBS=<lib> Rscript bench/sparse-path.R [--p 25,45] [--n 5000] [--seed 1]
#       [--bfi TRUE] [--out sparse-path.csv]
# One fit at a time, no workers: a shared machine's elapsed times count
# other jobs; the CPU seconds are reported alongside.

bench_args <- function(args = commandArgs(trailingOnly = TRUE)) {
  opt <- function(flag, default) {
    i <- match(flag, args)
    if (is.na(i)) default else args[i + 1L]
  }
  list(p = as.integer(strsplit(opt("--p", "25,45"), ",")[[1L]]), n = as.integer(opt("--n", 5000L)),
       seed = as.integer(opt("--seed", 1L)), bfi = as.logical(opt("--bfi", "TRUE")),
       out = opt("--out", NULL))
}

# Worst relative violation of the optimality conditions of
# min (g - m)'Q(g - m) + lambda sum |g_j| / |m_j| (every estimate penalized).
kkt_violation <- function(g, lambda, m, q) {
  r <- drop(q %*% (m - g))
  bound <- lambda / 2 / abs(m)
  size <- pmax(drop(abs(q) %*% (abs(m) + abs(g))) + bound, 1e-300)
  on <- g != 0
  max(abs(r[on] - bound[on] * sign(g[on])) / size[on], (abs(r[!on]) - bound[!on]) / size[!on], 0)
}

# The path's solution at any lambda: linear between breakpoints.
path_at <- function(path, lambda) {
  i <- findInterval(-lambda, -path$lambda)  # lambda decreasing along the path
  if (i >= length(path$lambda)) return(path$solutions[length(path$lambda), ])
  if (i == 0L) return(path$solutions[1L, ])
  l0 <- path$lambda[i]
  l1 <- path$lambda[i + 1L]
  t <- (l0 - lambda) / (l0 - l1)
  (1 - t) * path$solutions[i, ] + t * path$solutions[i + 1L, ]
}

# One lambda solved on its own: the lasso in theta = g / m (Gram D Q D,
# D = diag(m)) by the package's active-set method, coordinate descent where
# that does not settle, from zero.
solve_alone <- function(m, q, lambda) {
  ns <- asNamespace("parvolen")
  k <- length(m)
  gram <- q * outer(m, m)
  linear <- drop(gram %*% rep(1, k))
  theta <- ns$dss_active_set(numeric(k), gram, linear, seq_len(k), integer(0), lambda, max_steps = 10L * k)
  if (is.null(theta)) {
    theta <- ns$dss_polish(ns$dss_descent(numeric(k), gram, linear, seq_len(k), integer(0), lambda,
                                          1e-13, 100000L), gram, linear, seq_len(k), integer(0), lambda)
  }
  m * theta
}

path_row <- function(label, m, q) {
  k <- length(m)
  cpu <- proc.time()
  path <- parvolen:::dss_path(m, q, rep(TRUE, k))
  cpu <- proc.time() - cpu
  nonzero <- rowSums(path$solutions != 0)
  n <- length(path$lambda)
  kkt_at <- max(vapply(seq_len(n), function(i) kkt_violation(path$solutions[i, ], path$lambda[i], m, q), 0))
  kkt_mid <- max(vapply(seq_len(n - 1L), function(i) {
    kkt_violation((path$solutions[i, ] + path$solutions[i + 1L, ]) / 2,
                  (path$lambda[i] + path$lambda[i + 1L]) / 2, m, q)
  }, 0))
  positive <- path$lambda[path$lambda > 0]
  probes <- exp(seq(log(max(positive)), log(min(positive)), length.out = 25L))
  alone <- max(vapply(probes, function(l) max(abs(path_at(path, l) - solve_alone(m, q, l))), 0)) /
    max(abs(m))
  data.frame(problem = label, K = k, seconds = unname(cpu[["elapsed"]]),
             cpu = unname(cpu[["user.self"]] + cpu[["sys.self"]]), segments = path$steps,
             breakpoints = n, sizes = length(unique(nonzero)), max_jump = max(abs(diff(nonzero))),
             leaving = sum(diff(nonzero) < 0), lambda_range = max(positive) / min(positive),
             kkt_breakpoints = kkt_at, kkt_between = kkt_mid, vs_alone = alone)
}

# The candidate model of one size, from the path sparse_estimates() kept.
model_solution <- function(sp, size) {
  sp$path$solutions[match(sp$models$lambda[sp$models$nonzero == size], sp$path$lambda), ]
}

sparse_row <- function(label, fit, truth = NULL) {
  cpu <- proc.time()
  sp <- sparse_estimates(fit)
  cpu <- proc.time() - cpu
  chosen <- sp$estimate != 0
  real <- if (!is.null(truth)) truth != 0
  # the path's model with as many edges as the truth: how many are true
  at_truth <- if (!is.null(truth) && sum(real) %in% sp$models$nonzero) {
    g <- model_solution(sp, sum(real))
    mean(real[g != 0])
  } else NA
  # for comparison, a paired rule: the smallest model whose excess loss
  # over the full model, draw by draw, has a 90% interval reaching 0
  draws <- parvolen:::estimate_draws(fit, standardized = TRUE)
  q <- unname(fit$problem$sampled$precision)
  mean <- colMeans(draws)
  paired <- NA
  for (size in sp$models$nonzero) {
    g <- model_solution(sp, size) * fit$scale
    delta <- g - mean
    excess <- drop(sum(delta * (q %*% delta)) + 2 * (rep(1, nrow(draws)) %o% mean - draws) %*% (q %*% delta))
    if (stats::quantile(excess, 0.05) <= 0) {
      paired <- size
      break
    }
  }
  data.frame(problem = label, K = length(fit$estimates), seconds = unname(cpu[["elapsed"]]),
             cpu = unname(cpu[["user.self"]] + cpu[["sys.self"]]), sizes = nrow(sp$models),
             chosen = sp$nonzero, true_edges = if (is.null(truth)) NA else sum(real),
             sensitivity = if (is.null(truth)) NA else mean(chosen[real]),
             specificity = if (is.null(truth)) NA else mean(!chosen[!real]),
             true_at_true_size = at_truth, paired_rule = paired)
}

bench_main <- function() {
  a <- bench_args()
  here <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  root <- if (length(here)) file.path(dirname(normalizePath(here[1L])), "..") else "."
  source(file.path(root, "bench", "network-simulation.R"), local = globalenv())
  suppressPackageStartupMessages(library(parvolen))
  options(width = 160)
  cat(sprintf("parvolen %s | BLAS: %s\n", utils::packageVersion("parvolen"), extSoftVersion()[["BLAS"]]))
  paths <- list()
  sparse <- list()
  problems <- lapply(a$p, function(p) {
    net <- simulate_network(p, 0.2, a$seed)
    list(label = sprintf("simulated p = %d, n = %d", p, a$n), truth = net$rho,
         inputs = partial_correlations(draw_data(net, a$n, a$seed + 1L)))
  })
  if (a$bfi) {
    problems[[length(problems) + 1L]] <- list(label = "psych::bfi[, 1:25]", truth = NULL,
                                              inputs = partial_correlations(psych::bfi[, 1:25]))
  }
  for (pr in problems) {
    m <- unname(pr$inputs$estimates)
    q <- solve(pr$inputs$covmatrix)
    paths[[length(paths) + 1L]] <- path_row(paste(pr$label, "| raw estimates"), m, (q + t(q)) / 2)
    fit <- suppressMessages(parvolen(pr$inputs, seed = 1))
    mean <- colMeans(parvolen:::estimate_draws(fit, standardized = TRUE))
    paths[[length(paths) + 1L]] <- path_row(paste(pr$label, "| posterior mean"), unname(mean),
                                            unname(fit$problem$sampled$precision))
    sparse[[length(sparse) + 1L]] <- sparse_row(pr$label, fit, pr$truth)
    print(paths[[length(paths)]])
    print(sparse[[length(sparse)]])
  }
  paths <- do.call(rbind, paths)
  sparse <- do.call(rbind, sparse)
  cat("\nPaths:\n")
  print(format(paths, digits = 3), row.names = FALSE)
  cat("\nsparse_estimates() of the default fit:\n")
  print(format(sparse, digits = 3), row.names = FALSE)
  if (!is.null(a$out)) {
    utils::write.csv(paths, a$out, row.names = FALSE)
    utils::write.csv(sparse, sub("(\\.csv)?$", "-fits.csv", a$out), row.names = FALSE)
  }
  invisible(list(paths = paths, sparse = sparse))
}

if (sys.nframe() == 0L) bench_main()
