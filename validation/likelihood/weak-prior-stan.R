# The default exact fit (horseshoe) of two separated logistic regressions
# against Stan's NUTS on the same target (validation/likelihood/weak-prior.stan):
# the model's likelihood, the horseshoe on the standardised coefficients and
# the weak prior parvolen names (settings$weak_prior) on the unpenalized
# ones. A separated coefficient under the horseshoe keeps the prior's
# Cauchy-like tail, so means and sds are unstable: the quartiles and the
# 10% and 90% quantiles are compared, z = difference / combined Monte Carlo
# error (posterior::mcse_quantile).
# Run: R_LIBS=<library> nice Rscript validation/likelihood/weak-prior-stan.R > validation/likelihood/weak-prior-stan.txt
library(parvolen)
suppressMessages(library(rstan))
rstan_options(auto_write = FALSE)
# Debian's BH ships no headers of its own: its Boost is the system's
if (!nzchar(rstan_options("boost_lib")) && dir.exists("/usr/include/boost")) rstan_options(boost_lib = "/usr/include")
options(mc.cores = 1)
bw <- MASS::birthwt
cases <- list(
  # every outcome 0: the intercept is uninformed, its weak prior centred at 0
  "birthwt, first 80 rows (no events)" = glm(low ~ age + lwt + race + smoke + ptl + ht + ui + ftv, binomial, bw[1:80, ]),
  # the one mother with three premature labours had no low birth weight:
  # that dummy runs off; the intercept is informed, its prior centred at the estimate
  "birthwt, factor(ptl) (quasi-separated)" = glm(low ~ age + lwt + smoke + ht + ui + factor(ptl), binomial, bw)
)
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
program <- stan_model(file.path(if (length(here)) here else "validation/likelihood", "weak-prior.stan"))
probs <- c(0.1, 0.25, 0.5, 0.75, 0.9)
for (name in names(cases)) {
  model <- suppressWarnings(cases[[name]])
  fit <- suppressWarnings(parvolen(model, likelihood = "exact", chains = 4, iterations = 100000, burnin = 5000,
                                   thin = 10, seed = 11), classes = "parvolen_separation_warning")
  weak <- fit$settings$weak_prior
  pen <- which(fit$problem$penalized)
  unpen <- which(!fit$problem$penalized)
  unpen <- unname(unpen)
  pen <- unname(pen)
  stopifnot(identical(weak$index, unpen))
  data <- list(N = nrow(model.matrix(model)), K = ncol(model.matrix(model)), X = model.matrix(model),
               y = as.integer(model$y), scale = unname(fit$problem$scale), P = length(pen), pen = as.array(pen),
               U = length(unpen), unpen = as.array(unpen), weak_mean = as.array(weak$mean), weak_sd = weak$sd)
  st <- sampling(program, data = data, chains = 4, iter = 12000, warmup = 2000, seed = 11, refresh = 0,
                 control = list(adapt_delta = 0.99, max_treedepth = 12))
  divergent <- sum(get_divergent_iterations(st))
  stan_draws <- posterior::as_draws_array(as.array(st, pars = "theta"))
  posterior::variables(stan_draws) <- fit$problem$names
  rows <- lapply(fit$problem$names, function(v) {
    a <- posterior::extract_variable_matrix(fit$draws, v)
    b <- posterior::extract_variable_matrix(stan_draws, v)
    qa <- quantile(a, probs)
    qb <- quantile(b, probs)
    ea <- vapply(probs, function(p) posterior::mcse_quantile(a, p), 0)
    eb <- vapply(probs, function(p) posterior::mcse_quantile(b, p), 0)
    data.frame(estimate = v, q = probs, parvolen = qa, stan = qb, z = (qa - qb) / sqrt(ea^2 + eb^2))
  })
  tab <- do.call(rbind, rows)
  rhat <- max(summary(st)$summary[, "Rhat"], na.rm = TRUE)
  cat("\n==", name, "== weak prior on", paste(weak$names, collapse = ", "), "around",
      paste(signif(weak$mean, 3), collapse = ", "), "; parvolen acceptance (coefficients)",
      round(fit$settings$exact_acceptance$coefficients, 2), "; Stan divergences", divergent, ", worst Rhat",
      round(rhat, 3), "\n")
  cat("largest |z| over", nrow(tab), "quantiles:", round(max(abs(tab$z)), 2), "; |z| > 3:", sum(abs(tab$z) > 3), "\n")
  print(format(tab, digits = 3), row.names = FALSE)
}
