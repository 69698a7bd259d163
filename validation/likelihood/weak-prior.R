# The weak prior of the exact target, where a flat prior on an unpenalized
# estimate leaves the exact posterior improper, checked two ways.
#
# 1. Agreement: parvolen(likelihood = "exact") with a ridge of fixed prior
#    variance 1 on the standardised coefficients (so that a plain-R sampler
#    can state the whole posterior) against a random-walk Metropolis in plain
#    R on the model's likelihood written out with R's densities (plogis,
#    dnbinom, dpois), that ridge, and the weak prior normal(m, 10^2) on the
#    estimates parvolen names for it (settings$weak_prior: m the estimate,
#    or 0 for an uninformed one): every
#    posterior mean and sd, z = difference / combined Monte Carlo error.
#    Cases: birthwt on 80 rows (separated: the intercept ran off under the
#    flat prior), glm.nb (log(theta)), zeroinfl Poisson and negative binomial
#    (the zero part's intercept; log(theta)), glmmTMB's zero-inflated
#    nbinom2 (its zero intercept and dispersion; its own TMB objective).
#    A case runs alone by its name: `... weak-prior.R "glmmTMB Salamanders"`.
# 2. Influence on fits whose likelihood informs the estimates: the default
#    (horseshoe) exact fit reweighted by 1 / weak prior (Pareto-smoothed),
#    which gives the flat-prior answer where that is proper: the largest
#    shift of a posterior mean, in posterior sds, and k.
# 3. The default on the separated birthwt-80 fit: what "auto" does, its
#    message and time, the intercept's posterior.
# Run: R_LIBS=<library> nice Rscript validation/likelihood/weak-prior.R > validation/likelihood/weak-prior.txt
library(parvolen)
suppressMessages(library(pscl))
data("bioChemists", package = "pscl")
data("Salamanders", package = "glmmTMB")
birthwt <- MASS::birthwt
# its first 80 rows: a separated fit (bench/exact-default.R)
b80 <- birthwt[1:80, ]

# A random walk on `target` from `start`, its steps r'z (r an upper
# Cholesky factor): the draws, one per row.
random_walk <- function(target, start, r, iterations) {
  b <- start
  l <- target(b)
  out <- matrix(NA_real_, iterations, length(start))
  for (i in seq_len(iterations)) {
    p <- b + drop(rnorm(length(start)) %*% r)
    lp <- target(p)
    if (is.finite(lp) && log(runif(1)) < lp - l) {
      b <- p
      l <- lp
    }
    out[i, ] <- b
  }
  out
}

metropolis <- function(target, start, v, iterations = 40000, burnin = 5000, chains = 4, seed = 1) {
  set.seed(seed)
  k <- length(start)
  r <- chol(2.38^2 / k * v)
  runs <- lapply(seq_len(chains), function(chain) {
    random_walk(target, start + drop(rnorm(k) %*% chol(v)) / 2, r, iterations)[-seq_len(burnin), , drop = FALSE]
  })
  arr <- aperm(simplify2array(runs), c(1L, 3L, 2L))
  posterior::summarise_draws(posterior::as_draws_array(arr), "mean", "sd", "mcse_mean", "mcse_sd", "rhat")
}

# The covariance a random walk proposes from: of a pilot run started at
# `start` with proposals from `v`.
tuned_metropolis <- function(target, start, v) {
  set.seed(5)
  pilot <- random_walk(target, start, chol(2.38^2 / length(start) * v), 20000)
  metropolis(target, start, cov(pilot[-(1:5000), ]))
}

logistic <- function(model) {
  x <- model.matrix(model)
  y <- model$y
  function(b) sum(dbinom(y, 1, plogis(drop(x %*% b)), log = TRUE))
}
negbin <- function(model, data) {
  x <- model.matrix(model)
  y <- model.response(model.frame(model))
  k <- ncol(x)
  function(b) sum(dnbinom(y, size = exp(b[k + 1L]), mu = exp(drop(x %*% b[1:k])), log = TRUE))
}
zero_inflated <- function(model, dist) {
  zero_inflated_design(model.matrix(model, "count"), model.matrix(model, "zero"), model$y, dist)
}
# count design x (log link), zero design z (logit), log(theta) last for
# the negative binomial
zero_inflated_design <- function(x, z, y, dist = "negbin") {
  kx <- ncol(x)
  kz <- ncol(z)
  function(b) {
    mu <- exp(drop(x %*% b[1:kx]))
    p <- plogis(drop(z %*% b[kx + 1:kz]))
    if (dist == "poisson") {
      d0 <- dpois(0, mu)
      dy <- dpois(y, mu, log = TRUE)
    } else {
      size <- exp(b[kx + kz + 1L])
      d0 <- dnbinom(0, size = size, mu = mu)
      dy <- dnbinom(y, size = size, mu = mu, log = TRUE)
    }
    sum(ifelse(y == 0, log(p + (1 - p) * d0), log(1 - p) + dy))
  }
}

cases <- list(
  "birthwt, 80 rows (separated)" = list(
    model = glm(low ~ age + lwt + race + smoke + ptl + ht + ui + ftv, binomial, b80),
    loglik = function(m) logistic(m)),
  "glm.nb quine" = list(model = MASS::glm.nb(Days ~ Sex + Age + Eth, MASS::quine),
                        loglik = function(m) negbin(m)),
  "zeroinfl Poisson bioChemists" = list(model = zeroinfl(art ~ fem + mar + kid5 + ment | ment, bioChemists),
                                        loglik = function(m) zero_inflated(m, "poisson")),
  "zeroinfl negbin bioChemists" = list(
    model = zeroinfl(art ~ fem + mar + kid5 + ment | ment, bioChemists, dist = "negbin"),
    loglik = function(m) zero_inflated(m, "negbin")),
  # its own TMB objective; written out: a zero-inflated negative binomial,
  # d~ the log of theta (the zero part's intercept and d~ take the prior)
  "glmmTMB Salamanders" = list(
    model = glmmTMB::glmmTMB(count ~ mined + spp, zi = ~ mined, family = glmmTMB::nbinom2, data = Salamanders),
    loglik = function(m) zero_inflated_design(model.matrix(~ mined + spp, Salamanders),
                                              model.matrix(~ mined, Salamanders), Salamanders$count))
)

only <- commandArgs(TRUE)
cat("== 1. exact fit (ridge, fixed prior variance 1, weak prior where named) against plain-R Metropolis ==\n")
for (name in if (length(only)) only else names(cases)) {
  case <- cases[[name]]
  model <- case$model
  fit <- suppressWarnings(parvolen(model, prior = prior_ridge(fixed_lambda2 = 1), likelihood = "exact",
                                   chains = 4, iterations = 20000, burnin = 2000, seed = 3),
                          classes = c("parvolen_separation_warning", "parvolen_scale_warning"))
  inputs <- fit$inputs
  weak <- fit$settings$weak_prior
  scale <- fit$problem$scale
  pen <- fit$problem$penalized
  loglik <- case$loglik(model)
  b <- inputs$estimates
  stopifnot(abs(loglik(b) - model_loglik(model)(b)) < 1e-6)
  target <- function(theta) {
    loglik(theta) + sum(dnorm(theta[pen] * scale[pen], 0, 1, log = TRUE)) +
      sum(dnorm(theta[weak$index] * scale[weak$index], weak$mean, 10, log = TRUE))
  }
  s <- posterior::summarise_draws(posterior::subset_draws(fit$draws, variable = names(b)),
                                  "mean", "sd", "mcse_mean", "mcse_sd")
  start <- s$mean
  mh <- tuned_metropolis(target, start, diag(s$sd^2))
  tab <- data.frame(exact_mean = s$mean, mh_mean = mh$mean,
                    z_mean = (s$mean - mh$mean) / sqrt(s$mcse_mean^2 + mh$mcse_mean^2),
                    exact_sd = s$sd, mh_sd = mh$sd, z_sd = (s$sd - mh$sd) / sqrt(s$mcse_sd^2 + mh$mcse_sd^2),
                    row.names = names(b))
  cat("\n--", name, "-- weak prior on", paste(weak$names, collapse = ", "),
      "; acceptance (coefficients):", round(fit$settings$exact_acceptance$coefficients, 2),
      "; Metropolis worst Rhat", round(max(mh$rhat), 3),
      "; largest |z| mean", round(max(abs(tab$z_mean)), 2), "sd", round(max(abs(tab$z_sd)), 2), "\n")
  print(signif(tab, 3))
}

cat("\n== 2. influence of the weak prior on the default (horseshoe) exact fit: reweighted by 1 / weak prior ==\n")
influence <- list(
  "glm.nb quine" = cases[["glm.nb quine"]]$model,
  "zeroinfl Poisson bioChemists" = cases[["zeroinfl Poisson bioChemists"]]$model,
  "hurdle negbin bioChemists" = hurdle(art ~ fem + mar + kid5 + ment | ment, bioChemists, dist = "negbin"),
  "glm.nb bioChemists" = MASS::glm.nb(art ~ fem + mar + kid5 + phd + ment, bioChemists)
)
if (!length(only)) for (name in names(influence)) {
  fit <- parvolen(influence[[name]], likelihood = "exact", chains = 4, iterations = 10000, seed = 4)
  weak <- fit$settings$weak_prior
  draws <- posterior::as_draws_matrix(posterior::subset_draws(fit$draws, variable = fit$problem$names))
  theta <- unclass(draws)[, fit$problem$names, drop = FALSE]
  logw <- -rowSums(dnorm(theta[, weak$index, drop = FALSE] * rep(weak$scale, each = nrow(theta)),
                         rep(weak$mean, each = nrow(theta)), 10, log = TRUE))
  ps <- suppressWarnings(loo::psis(matrix(logw, ncol = 1), r_eff = NA))
  w <- as.vector(weights(ps, log = FALSE))
  m <- colMeans(theta)
  sds <- apply(theta, 2L, sd)
  shift <- (colSums(w * theta) - m) / sds
  worst <- which.max(abs(shift))
  cat(sprintf("%-30s weak prior on %-40s k %.2f; largest shift %.2g posterior sd (%s); of the weakly bounded: %s\n",
              name, paste(weak$names, collapse = ", "), loo::pareto_k_values(ps), shift[worst], names(shift)[worst],
              paste(sprintf("%s %.2g", weak$names, shift[weak$index]), collapse = ", ")))
}

cat("\n== 3. the default on the separated birthwt-80 fit ==\n")
if (!length(only)) {
  model <- cases[[1L]]$model
  said <- character()
  seconds <- system.time(fit <- withCallingHandlers(parvolen(model, seed = 1), message = function(m) {
    said <<- c(said, paste0(class(m)[1L], ": ", conditionMessage(m)))
    invokeRestart("muffleMessage")
  }, warning = function(w) {
    said <<- c(said, paste0(class(w)[1L], ": ", conditionMessage(w)))
    invokeRestart("muffleWarning")
  }))[["elapsed"]]
  cat("likelihood sampled:", fit$settings$likelihood, "; seconds", round(seconds, 1), "\n")
  cat(strwrap(said, exdent = 2), sep = "\n")
  print(summary(fit))
  normal <- suppressWarnings(parvolen(model, likelihood = "normal", seed = 1))
  cat("the normal approximation's intercept: mean", signif(mean(posterior::extract_variable(normal$draws, "(Intercept)")), 3),
      "sd", signif(sd(posterior::extract_variable(normal$draws, "(Intercept)")), 3), "\n")
}
