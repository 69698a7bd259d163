# check_approximation() on the other classes with a likelihood (multinom,
# betareg, zeroinfl with Poisson and negative binomial parts, glm.nb, polr,
# survreg, glmmTMB). Two runs per model:
# 1. the default (horseshoe) fit: Pareto k and the largest shift;
# 2. a flat prior (a ridge with a fixed prior variance of 1e6 per
#    standardised coefficient; unpenalized estimates flat already; where
#    that posterior is improper, a weak prior on every estimate): the
#    reweighted means against a random-walk Metropolis in plain R on the
#    model's likelihood written out here with R's own densities (dbeta,
#    dpois, dnbinom, plogis, dweibull, softmax), not model_loglik().
# Auxiliary parameters (thresholds, log scale, log(theta)) are estimates,
# drawn under both likelihoods.
# Run: R_LIBS=<library> Rscript validation/likelihood/classes.R [case ...]
library(parvolen)
suppressMessages(library(pscl))
only <- commandArgs(TRUE)
data("GasolineYield", package = "betareg")
data("bioChemists", package = "pscl")
birthwt <- MASS::birthwt

metropolis <- function(loglik, start, v, iterations = 30000, burnin = 5000, chains = 4, seed = 1) {
  set.seed(seed)
  k <- length(start)
  r <- chol(2.38^2 / k * v)
  runs <- lapply(seq_len(chains), function(chain) {
    b <- start + drop(rnorm(k) %*% chol(v))
    l <- loglik(b)
    out <- matrix(NA_real_, iterations, k)
    for (i in seq_len(iterations)) {
      p <- b + drop(rnorm(k) %*% r)
      lp <- loglik(p)
      if (is.finite(lp) && log(runif(1)) < lp - l) {
        b <- p
        l <- lp
      }
      out[i, ] <- b
    }
    out[-seq_len(burnin), , drop = FALSE]
  })
  arr <- aperm(simplify2array(runs), c(1L, 3L, 2L))
  summary <- posterior::summarise_draws(posterior::as_draws_array(arr), "mean", "mcse_mean", "rhat")
  # 200 of its draws, spread over the chains
  all <- do.call(rbind, runs)
  list(summary = summary, sample = all[round(seq(1, nrow(all), length.out = 200)), , drop = FALSE])
}

# the reweighted mean's own Monte Carlo error
reweighted_mcse <- function(check, chains) {
  apply(check$draws, 2L, function(v) {
    m <- sum(check$weights * v)
    h <- length(v) * check$weights * (v - m)
    sd(h) / sqrt(posterior::ess_mean(matrix(h, ncol = chains)))
  })
}

# A zero-inflated negative binomial with count design x, zero design z
# (logit) and log(theta) last: R's dnbinom.
zero_inflated_negbin <- function(x, z, y) {
  function(b) {
    mu <- exp(drop(x %*% b[seq_len(ncol(x))]))
    p <- plogis(drop(z %*% b[ncol(x) + seq_len(ncol(z))]))
    size <- exp(b[ncol(x) + ncol(z) + 1L])
    sum(ifelse(y == 0, log(p + (1 - p) * dnbinom(0, size = size, mu = mu)),
               log(1 - p) + dnbinom(y, size = size, mu = mu, log = TRUE)))
  }
}

# The weak prior: every estimate shrunk by a ridge of fixed variance 4 on
# the standardised scale (a standard deviation of 2 per estimate).
weak_variance <- 4

cases <- list(
  multinom = local({
    model <- nnet::multinom(factor(race) ~ age + lwt + smoke, birthwt, trace = FALSE)
    x <- model.matrix(model)
    y <- as.integer(factor(birthwt$race))
    list(model = model, loglik = function(b) {
      eta <- cbind(0, x %*% b[1:4], x %*% b[5:8])
      sum(eta[cbind(seq_along(y), y)] - log(rowSums(exp(eta))))
    })
  }),
  betareg = local({
    model <- betareg::betareg(yield ~ batch + temp, GasolineYield)
    x <- model.matrix(model)
    list(model = model, loglik = function(b) {
      mu <- plogis(drop(x %*% b[1:11]))
      phi <- b[12]
      if (phi <= 0) return(-Inf)
      sum(dbeta(GasolineYield$yield, mu * phi, (1 - mu) * phi, log = TRUE))
    })
  }),
  zeroinfl = local({
    model <- zeroinfl(art ~ fem + mar + kid5 + ment | ment, bioChemists)
    x <- model.matrix(model, "count")
    z <- model.matrix(model, "zero")
    y <- bioChemists$art
    list(model = model, loglik = function(b) {
      mu <- exp(drop(x %*% b[1:5]))
      p <- plogis(drop(z %*% b[6:7]))
      sum(ifelse(y == 0, log(p + (1 - p) * dpois(0, mu)), log(1 - p) + dpois(y, mu, log = TRUE)))
    })
  }),
  # theta is drawn too: log(theta) is the 7th estimate
  negbin = local({
    model <- MASS::glm.nb(Days ~ Sex + Age + Eth, MASS::quine)
    x <- model.matrix(model)
    list(model = model, loglik = function(b) {
      sum(dnbinom(MASS::quine$Days, size = exp(b[7]), mu = exp(drop(x %*% b[1:6])), log = TRUE))
    })
  }),
  # the thresholds are the last two estimates; 1,681 people in 72 rows
  polr = local({
    model <- MASS::polr(Sat ~ Infl + Type + Cont, weights = Freq, data = MASS::housing, Hess = TRUE)
    x <- model.matrix(model)[, -1L]
    y <- as.integer(MASS::housing$Sat)
    w <- MASS::housing$Freq
    list(model = model, loglik = function(b) {
      eta <- drop(x %*% b[1:6])
      cuts <- c(-Inf, b[7:8], Inf)
      p <- plogis(cuts[y + 1L] - eta) - plogis(cuts[y] - eta)
      if (any(p <= 0)) return(-Inf)
      sum(w * log(p))
    })
  }),
  # Weibull: log time = eta + sigma * extreme value, R's dweibull/pweibull
  survreg = local({
    lung <- na.omit(survival::lung[c("time", "status", "age", "sex", "ph.ecog")])
    model <- survival::survreg(survival::Surv(time, status) ~ age + sex + ph.ecog, data = lung)
    x <- model.matrix(model)
    dead <- lung$status == 2
    list(model = model, loglik = function(b) {
      scale <- exp(drop(x %*% b[1:4]))
      shape <- 1 / exp(b[5])
      sum(ifelse(dead, dweibull(lung$time, shape, scale, log = TRUE),
                 pweibull(lung$time, shape, scale, lower.tail = FALSE, log.p = TRUE)))
    })
  }),
  # the zero-inflation coefficients of these two run off to minus infinity
  # under a flat prior (the data hold no zeros to spare), which leaves that
  # posterior improper: both sides take a weak prior instead
  zeroinfl_negbin = local({
    model <- zeroinfl(art ~ fem + mar + kid5 + ment | ment, bioChemists, dist = "negbin")
    list(model = model, weak = TRUE,
         loglik = zero_inflated_negbin(model.matrix(model, "count"), model.matrix(model, "zero"), bioChemists$art))
  }),
  # its own TMB objective; written out: a zero-inflated negative binomial,
  # d~ the log of theta
  glmmTMB = local({
    data("Salamanders", package = "glmmTMB")
    model <- glmmTMB::glmmTMB(count ~ mined + spp, zi = ~ mined, family = glmmTMB::nbinom2, data = Salamanders)
    list(model = model, weak = TRUE,
         loglik = zero_inflated_negbin(model.matrix(~ mined + spp, Salamanders), model.matrix(~ mined, Salamanders),
                                       Salamanders$count))
  })
)

for (name in if (length(only)) only else names(cases)) {
  case <- cases[[name]]
  inputs <- model_inputs(case$model)
  b <- inputs$estimates
  stopifnot(abs(case$loglik(b) - model_loglik(case$model)(b)) < 1e-8)
  default <- check_approximation(parvolen(case$model, seed = 1))
  worst <- which.max(abs(default$table$shift))
  cat("\n==", name, "== default horseshoe: k", round(default$k, 2), "; largest shift",
      round(default$table$shift[worst], 2), "(", rownames(default$table)[worst], ", MC error",
      round(default$table$shift_mcse[worst], 3), ");", length(default$moved), "estimates moved\n")
  weak <- isTRUE(case$weak)
  target <- case$loglik
  if (weak) {
    scale <- inputs$scale
    target <- function(b) case$loglik(b) + sum(dnorm(b * scale, 0, sqrt(weak_variance), log = TRUE))
  }
  flat_fit <- suppressWarnings(parvolen(if (weak) model_inputs(case$model, shrink = names(b)) else case$model,
                                        prior = prior_ridge(fixed_lambda2 = if (weak) weak_variance else 1e6),
                                        chains = 4, iterations = 5000, burnin = 1000, seed = 2),
                               classes = "parvolen_scale_warning")
  flat <- check_approximation(flat_fit)
  run <- metropolis(target, b, inputs$covmatrix)
  mh <- run$summary
  # the likelihood written out here and model_loglik() far from the estimates
  gap <- max(abs(apply(run$sample, 1L, case$loglik) - model_loglik(case$model)(run$sample)))
  tab <- data.frame(normal = flat$table$mean_normal, reweighted = flat$table$mean_exact,
                    reweighted_mcse = reweighted_mcse(flat, 4L), metropolis = mh$mean,
                    metropolis_mcse = mh$mcse_mean, row.names = names(b))
  tab$z <- (tab$reweighted - tab$metropolis) / sqrt(tab$reweighted_mcse^2 + tab$metropolis_mcse^2)
  tab$shift_reweighted <- flat$table$shift
  tab$shift_metropolis <- (tab$metropolis - tab$normal) / flat$table$sd_normal
  cat(if (weak) "weak prior (every estimate N(0, 2^2) standardised):" else "flat prior:", "k", round(flat$k, 2), "; Metropolis worst Rhat", round(max(mh$rhat), 3),
      "; largest |z| reweighted vs Metropolis", round(max(abs(tab$z)), 2),
      "; largest |model_loglik() - written out| over 200 Metropolis draws", signif(gap, 2), "\n")
  print(signif(tab, 3))
}
