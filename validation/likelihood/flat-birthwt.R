# The reweighting of check_approximation() against an independent exact
# posterior: birthwt's logistic regression under a flat prior (a ridge with
# a fixed prior variance of 1e6 per standardised coefficient), reweighted
# parvolen draws set against a random-walk Metropolis in plain R on the
# binomial likelihood written out here (not model_loglik()).
# Run: R_LIBS=<library> Rscript validation/likelihood/flat-birthwt.R
library(parvolen)
model <- glm(low ~ age + lwt + race + smoke + ptl + ht + ui + ftv, binomial, MASS::birthwt)
fit <- suppressWarnings(parvolen(model, prior = prior_ridge(fixed_lambda2 = 1e6), chains = 4, iterations = 5000,
                burnin = 1000, seed = 2026)) # the flat prior warns of its scale
check <- check_approximation(fit)

# the exact posterior: Metropolis on the plain binomial likelihood, flat prior
x <- model.matrix(model)
y <- model$y
loglik <- function(b) {
  eta <- drop(x %*% b)
  sum(y * eta - log1p(exp(eta)))
}
metropolis <- function(start, iterations, step, seed) {
  set.seed(seed)
  k <- length(start)
  chol_step <- chol(step)
  out <- matrix(NA_real_, iterations, k)
  b <- start
  l <- loglik(b)
  accepted <- 0
  for (i in seq_len(iterations)) {
    proposal <- b + drop(rnorm(k) %*% chol_step)
    lp <- loglik(proposal)
    if (log(runif(1)) < lp - l) {
      b <- proposal
      l <- lp
      accepted <- accepted + 1
    }
    out[i, ] <- b
  }
  list(draws = out, acceptance = accepted / iterations)
}
step <- 2.38^2 / ncol(x) * vcov(model)
runs <- lapply(1:4, function(chain) {
  metropolis(coef(model) + rnorm(ncol(x)) * sqrt(diag(vcov(model))), 60000, step, 100 + chain)
})
kept <- lapply(runs, function(r) r$draws[-(1:10000), , drop = FALSE])
arr <- simplify2array(kept)                          # iterations x K x chains
arr <- aperm(arr, c(1L, 3L, 2L))
dimnames(arr) <- list(NULL, NULL, colnames(x))
mh <- posterior::as_draws_array(arr)
mh_summary <- posterior::summarise_draws(mh, "mean", "sd", "mcse_mean", "rhat", "ess_bulk")

# the reweighted mean's own Monte Carlo error
draws <- check$draws
chains <- 4L
is_mcse <- apply(draws, 2L, function(v) {
  m <- sum(check$weights * v)
  h <- length(v) * check$weights * (v - m)
  sd(h) / sqrt(posterior::ess_mean(matrix(h, ncol = chains)))
})
tab <- data.frame(
  normal_mean = check$table$mean_normal,
  reweighted_mean = check$table$mean_exact,
  reweighted_mcse = is_mcse,
  metropolis_mean = mh_summary$mean,
  metropolis_mcse = mh_summary$mcse_mean,
  metropolis_sd = mh_summary$sd,
  row.names = colnames(x))
tab$z <- (tab$reweighted_mean - tab$metropolis_mean) / sqrt(tab$reweighted_mcse^2 + tab$metropolis_mcse^2)
tab$shift_reweighted <- check$table$shift
tab$shift_metropolis <- (tab$metropolis_mean - tab$normal_mean) / check$table$sd_normal
cat("Pareto k", round(check$k, 3), "; Metropolis acceptance",
    round(mean(vapply(runs, `[[`, 0, "acceptance")), 3),
    "; Metropolis worst Rhat", round(max(mh_summary$rhat), 4),
    ", lowest bulk ESS", round(min(mh_summary$ess_bulk)), "\n")
print(signif(tab, 3))
cat("largest |z| (reweighted vs Metropolis means):", round(max(abs(tab$z)), 2), "\n")
