# The exact-likelihood sampler where its proposals fit worst: acceptance of
# the coefficient draw, of the one-coefficient sweeps and of the group
# moves, worst-variable bulk and tail ESS over the estimates, and CPU
# seconds, beside the normal-approximation sampler on the same data (4
# chains, fixed length, same seed). The exact sampler runs with the sweeps
# as the default decides them ("auto"), always on ("on") and never
# ("off"), and with the Gibbs frame's moves. The separated model of 50 rows
# and 40 predictors shrinks every estimate (with a flat prior on the
# intercept its exact posterior is improper, and exact sampling is refused).
#   Rscript bench/exact-corners.R [iterations]
suppressPackageStartupMessages(library(parvolen))
args <- commandArgs(trailingOnly = TRUE)
iterations <- if (length(args)) as.integer(args[1]) else 2000L
loadavg <- function() paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")
cat(sprintf("load average %s at the start, %s UTC\n", loadavg(), format(Sys.time(), tz = "UTC")))

simulated_logistic <- function(n, k, effect, seed) {
  set.seed(seed)
  X <- matrix(rnorm(n * k), n, k, dimnames = list(NULL, sprintf("x%02d", seq_len(k))))
  beta <- c(rep(effect, min(3, k)), rep(0, k - min(3, k)))
  d <- data.frame(X, y = rbinom(n, 1, plogis(drop(X %*% beta))))
  suppressWarnings(glm(stats::reformulate(colnames(X), "y"), binomial, data = d))
}
simulated_multinom <- function(n, seed) {
  set.seed(seed)
  d <- data.frame(x1 = rnorm(n), x2 = rnorm(n), x3 = rnorm(n), x4 = rnorm(n))
  eta <- cbind(0, 0.2 + 0.8 * d$x1, -0.3 + 0.5 * d$x2 - 0.6 * d$x1)
  p <- exp(eta) / rowSums(exp(eta))
  d$y <- factor(apply(p, 1, function(pr) sample(c("a", "b", "c"), 1, prob = pr)))
  nnet::multinom(y ~ x1 + x2 + x3 + x4, data = d, trace = FALSE)
}
bw <- MASS::birthwt
bw$race <- factor(bw$race)
models <- list(
  logistic_n50_K40 = simulated_logistic(50, 40, 1, 3),
  logistic_n200_K40 = simulated_logistic(200, 40, 0.5, 4),
  multinom_n150 = simulated_multinom(150, 5),
  birthwt = glm(low ~ age + lwt + race + smoke + ptl + ht + ui + ftv, binomial, data = bw),
  # 32 rows, 11 coefficients and the precision, through the call back
  betareg_gasoline = local({
    data("GasolineYield", package = "betareg", envir = environment())
    betareg::betareg(yield ~ batch + temp, data = GasolineYield)
  }))

cpu <- function(expr) {
  t0 <- proc.time()
  value <- expr
  t <- proc.time() - t0
  list(value = value, cpu = t[["user.self"]] + t[["sys.self"]])
}
worst_ess <- function(fit) {
  d <- posterior::subset_draws(fit$draws, variable = names(fit$estimates))
  s <- posterior::summarise_draws(d, "ess_bulk", "ess_tail")
  c(bulk = min(s$ess_bulk), tail = min(s$ess_tail))
}

variants <- list(
  list(likelihood = "normal", sampler = "rescaling", sweeps = NA),
  list(likelihood = "exact", sampler = "rescaling", sweeps = NA),
  list(likelihood = "exact", sampler = "rescaling", sweeps = TRUE),
  list(likelihood = "exact", sampler = "rescaling", sweeps = FALSE),
  list(likelihood = "exact", sampler = "gibbs", sweeps = NA))
rows <- list()
for (name in names(models)) {
  m <- models[[name]]
  unpenalized <- if (name == "logistic_n50_K40") list(unpenalized = NULL) else list()
  for (v in variants) {
    options(parvolen.exact_sweeps = v$sweeps)
    r <- cpu(suppressWarnings(do.call(parvolen, c(list(m, likelihood = v$likelihood, sampler = v$sampler,
                                                       chains = 4, iterations = iterations, burnin = 1000,
                                                       seed = 1), unpenalized))))
    fit <- r$value
    ess <- worst_ess(fit)
    acc <- fit$settings$exact_acceptance
    rows[[length(rows) + 1L]] <- data.frame(
      model = name, K = length(fit$estimates), likelihood = v$likelihood, sampler = v$sampler,
      sweeps = if (v$likelihood == "normal") "" else if (is.na(v$sweeps)) "auto" else if (v$sweeps) "on" else "off",
      accept_beta = if (is.null(acc)) NA else round(acc$coefficients, 3),
      accept_one = if (is.null(acc)) NA else round(acc$one_at_a_time, 3),
      accept_groups = if (is.null(acc)) NA else round(mean(acc$groups), 3),
      ess_bulk = round(ess[["bulk"]]), ess_tail = round(ess[["tail"]]), cpu_s = round(r$cpu, 2),
      ess_per_s = round(min(ess) / r$cpu, 1))
    print(rows[[length(rows)]], row.names = FALSE)
  }
}
options(parvolen.exact_sweeps = NULL)
cat("\n4 chains x", iterations, "iterations after 1000 burn-in, seed 1\n")
print(do.call(rbind, rows), row.names = FALSE)
cat(sprintf("load average %s at the end\n", loadavg()))
