#!/usr/bin/env Rscript
# Simulation-based calibration (Talts, Betancourt, Simpson, Vehtari and Gelman,
# 2018) of the ridge, lasso and horseshoe samplers, and a closed-form check of
# the ridge with fixed group variances; and the same calibration of the public
# parvolen() call for a named sampler (--sampler).
#
# For every setting and replication: draw the parameters from the prior, draw
# the estimates from N(beta, covmatrix), run the sampler, keep L = 199 thinned
# draws and record the rank of every true parameter among them (0 .. 199).
# When the sampler draws from the posterior, each rank is uniform on 0 .. 199;
# 20 bins of 10 ranks each are then equally likely, which a chi-square test
# with 19 degrees of freedom checks.
#
# Usage, with the package installed (R_LIBS pointing at its library):
#   Rscript tools/sbc.R --full     1,000 replications per setting, written to
#                                  validation/ (README.md, PNGs, tables, ranks)
#   Rscript tools/sbc.R --quick    200 replications per setting, to a temporary
#                                  directory unless --out is given
#   Rscript tools/sbc.R --sampler NAME [--full | --quick]
#                                  parvolen(..., sampler = NAME) with one chain
#                                  per replication (`sampler = ` is passed only
#                                  when NAME is not "gibbs"): lasso and
#                                  horseshoe, one and two groups, one
#                                  unpenalized estimate, and a negative
#                                  control; --full writes validation/sbc-NAME/
#   Rscript tools/sbc.R --glm [--full | --quick]
#                                  parvolen(model, likelihood = "exact") on
#                                  simulated logistic and Poisson regressions
#                                  (coefficients from the prior, data from the
#                                  model, a glm fitted to them), with the
#                                  normal approximation on the same problems
#                                  as negative controls; --full writes
#                                  validation/exact/sbc/
# Further options: --reps N, --workers N (default 2; 1 with --glm), --seed N (default 20180),
# --out DIR, --keep-tau2 false (with --sampler: calibrate beta and lambda2
# only, for a sampler that does not return the local variances).
#
# Sourcing the file defines the functions without running anything; the test
# tests/testthat/test-calibration.R uses them.

sbc_draws <- 199L          # L: posterior draws kept per replication
sbc_bins <- 20L            # (L + 1) / bins = 10 ranks per bin
stopifnot((sbc_draws + 1L) %% sbc_bins == 0L)

# A fixed, non-diagonal covariance of the K = 6 estimates: unequal standard
# errors and correlations 0.5^|i - j|.
sbc_covmatrix <- function(k = 6L) {
  sds <- rep(c(0.5, 0.8, 1.0, 1.2, 0.7, 1.5), length.out = k)
  corr <- 0.5^abs(outer(seq_len(k), seq_len(k), "-"))
  corr * outer(sds, sds)
}

# One calibration setting. `fixed` holds the group variances at a value drawn
# from their prior once per replication (passed as lambda2_values).
# `sampler = NULL` runs the compiled routine directly; a sampler's name runs
# one chain of the public parvolen() call with that sampler instead. Only such
# settings can have `unpenalized` estimates (flat prior; their true values are
# drawn from N(0, unpenalized_sd^2), see sbc_prior_draw()); the penalized ones
# are split into the groups in order. `tau2 = FALSE` leaves the local
# variances out of the calibration (and asks parvolen() not to keep them).
sbc_setting <- function(prior, num_groups, fixed = FALSE, group_a = 1, group_b = 1,
                        group_scale = 1, local_a = 0.5, local_b = 0.5, local_scale = 1,
                        burnin = 1000L, thin = 20L, k = 6L, name = NULL,
                        sampler_group_a = group_a, sampler = NULL, unpenalized = integer(),
                        unpenalized_sd = 2, tau2 = TRUE) {
  if (is.null(sampler) && length(unpenalized)) {
    stop("unpenalized estimates are calibrated through parvolen(): give `sampler`")
  }
  if (is.null(name)) {
    name <- sprintf("%s%s_G%d%s%s", if (is.null(sampler)) "" else paste0(sampler, "_"), prior,
                    num_groups, if (length(unpenalized)) sprintf("_u%d", length(unpenalized)) else "",
                    if (fixed) "_fixed" else "")
  }
  penalized <- setdiff(seq_len(k), unpenalized)
  group <- rep(NA_integer_, k)
  group[penalized] <- (seq_along(penalized) - 1L) %/% ceiling(length(penalized) / num_groups)
  list(name = name, prior = prior, num_groups = as.integer(num_groups), fixed = fixed,
       k = as.integer(k), group = as.integer(group),
       group_a = group_a, group_b = group_b, group_scale = group_scale,
       local_a = local_a, local_b = local_b, local_scale = local_scale,
       burnin = as.integer(burnin), thin = as.integer(thin),
       # Only the negative control passes the sampler another group_a than
       # the prior draws use.
       sampler_group_a = sampler_group_a,
       sampler = sampler, unpenalized = as.integer(unpenalized),
       unpenalized_sd = unpenalized_sd, tau2 = tau2)
}

# The settings of the full run. Ridge and lasso use the heavier-tailed group
# prior (group_a = group_b = 1, lambda2 without a finite mean); the horseshoe,
# whose half-Cauchy-like local stage (local_a = local_b = 0.5) already has
# heavy tails, uses group_a = group_b = 2 and a longer thinning interval.
sbc_settings <- function() {
  list(
    sbc_setting("ridge", 1), sbc_setting("ridge", 3),
    sbc_setting("lasso", 1), sbc_setting("lasso", 3),
    sbc_setting("horseshoe", 1, group_a = 2, group_b = 2, burnin = 2000L, thin = 50L),
    sbc_setting("horseshoe", 3, group_a = 2, group_b = 2, burnin = 2000L, thin = 50L),
    sbc_setting("lasso", 1, fixed = TRUE), sbc_setting("lasso", 3, fixed = TRUE),
    sbc_setting("horseshoe", 1, fixed = TRUE, group_a = 2, group_b = 2, burnin = 2000L,
                thin = 50L),
    sbc_setting("horseshoe", 3, fixed = TRUE, group_a = 2, group_b = 2, burnin = 2000L,
                thin = 50L)
  )
}

# Negative control: the prior draws use group_a = 1, the sampler is told
# group_a = 2. A harness that cannot flag this has no power.
sbc_negative_control <- function() {
  sbc_setting("ridge", 3, group_a = 1, sampler_group_a = 2, name = "control_ridge_G3_wrong_a")
}

# The settings for one sampler through parvolen(): lasso and horseshoe, one
# and two groups, estimate 3 of 6 unpenalized (between correlated penalized
# neighbours; with two groups estimates 1, 2, 4 form the first and 5, 6 the
# second), with the hyperparameters, burn-in and thinning of the routine
# settings above.
sbc_interface_settings <- function(sampler, tau2 = TRUE) {
  lasso <- function(g) {
    sbc_setting("lasso", g, sampler = sampler, unpenalized = 3L, tau2 = tau2)
  }
  horseshoe <- function(g) {
    sbc_setting("horseshoe", g, group_a = 2, group_b = 2, burnin = 2000L, thin = 50L,
                sampler = sampler, unpenalized = 3L, tau2 = tau2)
  }
  list(lasso(1), lasso(2), horseshoe(1), horseshoe(2))
}

# The negative control through parvolen(): the lasso with two groups, drawn
# with group_a = 1 and sampled with group_a = 2.
sbc_interface_control <- function(sampler, tau2 = TRUE) {
  sbc_setting("lasso", 2, group_a = 1, sampler_group_a = 2, sampler = sampler,
              unpenalized = 3L, tau2 = tau2,
              name = sprintf("control_%s_lasso_G2_u1_wrong_a", sampler))
}

# A setting of the exact-likelihood sampler: a logistic (base rate 0.3) or
# Poisson (mean count 2) regression of n rows on three predictors in
# different units (standard normal, normal with sd 2, a 0/1 dummy), every
# coefficient shrunk by the horseshoe on the standardised scale, with one
# group or two (x1, x2 and x3). A flat prior cannot be drawn from, and
# unlike the estimate-level settings above a glm's likelihood is no location
# family in its intercept, so the model has none: the baseline is a known
# offset. `likelihood = "normal"` samples the normal approximation instead:
# the negative control.
sbc_glm_setting <- function(family, n, likelihood = "exact", num_groups = 1L, group_a = 2,
                            group_b = 2, group_scale = 0.5, burnin = 2000L, thin = 20L,
                            name = NULL, sampler_group_a = group_a) {
  if (is.null(name)) name <- sprintf("%s_%s_n%d_G%d", likelihood, family, n, num_groups)
  s <- sbc_setting("horseshoe", num_groups, group_a = group_a, group_b = group_b,
                   group_scale = group_scale, burnin = burnin, thin = thin, k = 3L, name = name,
                   sampler_group_a = sampler_group_a)
  s$group <- if (num_groups == 1L) c(0L, 0L, 0L) else c(0L, 0L, 1L)
  s$glm <- list(family = family, n = as.integer(n), likelihood = likelihood,
                offset = if (family == "logistic") stats::qlogis(0.3) else log(2))
  s
}

sbc_glm_settings <- function() {
  list(sbc_glm_setting("logistic", 40L), sbc_glm_setting("poisson", 25L, num_groups = 2L))
}

# The same problems under the normal approximation, which is off at these
# sizes by a fair share of a posterior sd (in the logistic regression; the
# Poisson one, with 50 counts expected and no intercept, is closer), and the
# Poisson problem sampled exactly but told group_a = 1 where the prior
# draws use 2.
sbc_glm_controls <- function() {
  list(sbc_glm_setting("logistic", 40L, likelihood = "normal"),
       sbc_glm_setting("poisson", 25L, likelihood = "normal", num_groups = 2L),
       sbc_glm_setting("poisson", 25L, num_groups = 2L, sampler_group_a = 1,
                       name = "wrong_prior_poisson_n25_G2"))
}

# The predictors of a glm setting (drawn again until the dummy varies).
sbc_glm_design <- function(n) {
  repeat {
    x <- cbind(x1 = stats::rnorm(n), x2 = stats::rnorm(n, 0, 2), x3 = stats::rbinom(n, 1L, 0.4))
    if (stats::sd(x[, "x3"]) > 0) return(x)
  }
}

# Poisson counts, also for the means beyond rpois()'s integer range that the
# horseshoe's tails give now and then (there the normal limit, exact to
# many digits): leaving those replications out would truncate the prior.
sbc_rpois <- function(mu) {
  big <- mu > 1e8
  y <- numeric(length(mu))
  y[!big] <- stats::rpois(sum(!big), mu[!big])
  # an infinite mean gives NA, which the caller reports
  y[big] <- suppressWarnings(round(stats::rnorm(sum(big), mu[big], sqrt(mu[big]))))
  y
}

# One replication of a glm setting: predictors, standardised coefficients
# from the prior (in the model's units divided by each column's sd), the
# outcome, the glm and one chain of parvolen(model). Data that give no
# usable glm are set aside: a fit that fails or has aliased columns, a
# separated outcome (model_inputs() names separated estimates), inputs that
# parvolen() refuses (a covariance matrix that is not positive definite).
# The choice depends on the data alone, and the posterior given data that
# pass it is the posterior given the data, so the ranks of the others stay
# uniform.
sbc_glm_replicate <- function(s) {
  g <- s$glm
  x <- sbc_glm_design(g$n)
  scale <- apply(x, 2L, stats::sd)
  truth <- sbc_prior_draw(s)
  beta <- truth$beta / scale
  eta <- g$offset + drop(x %*% beta)
  y <- if (g$family == "logistic") stats::rbinom(g$n, 1L, stats::plogis(eta)) else sbc_rpois(exp(eta))
  # a prior draw so far out that the mean is beyond double range: no data
  # can be drawn (the harness reports these as failures)
  if (!all(is.finite(y))) stop("the linear predictor of the prior draw overflows")
  data <- data.frame(y = y, x, offset = g$offset)
  family <- if (g$family == "logistic") stats::binomial() else stats::poisson()
  set_aside <- function(why) list(discarded = TRUE, why = why)
  model <- tryCatch(suppressWarnings(stats::glm(y ~ 0 + x1 + x2 + x3 + offset(offset), family, data)),
                    error = function(e) NULL)
  if (is.null(model) || anyNA(stats::coef(model))) return(set_aside("no glm fit"))
  inputs <- parvolen::model_inputs(model)
  if (length(inputs$separated)) return(set_aside("separated"))
  stopifnot(isTRUE(all.equal(unname(inputs$scale), unname(scale))))
  groups <- sprintf("g%d", seq_len(s$num_groups))
  fit <- tryCatch(withCallingHandlers(
    parvolen::parvolen(model, prior = parvolen::prior_horseshoe(
                         group_a = s$sampler_group_a, group_b = s$group_b, group_scale = s$group_scale,
                         local_a = s$local_a, local_b = s$local_b, local_scale = s$local_scale),
                       group = factor(groups[s$group + 1L], levels = groups), chains = 1L,
                       iterations = sbc_draws * s$thin, burnin = s$burnin, thin = s$thin,
                       seed = sample.int(.Machine$integer.max, 1L), keep_tau2 = TRUE,
                       likelihood = g$likelihood),
    warning = function(w) invokeRestart("muffleWarning"),
    message = function(m) invokeRestart("muffleMessage")),
    # the checks of the inputs (a covariance matrix that is not positive
    # definite) look at the data alone
    parvolen_input_error = function(e) NULL)
  if (is.null(fit)) return(set_aside("inputs refused"))
  d <- posterior::as_draws_matrix(fit$draws)
  m <- matrix(as.numeric(d), nrow(d), dimnames = list(NULL, posterior::variables(d)))
  est <- colnames(x)
  draws <- cbind(m[, est, drop = FALSE], m[, sprintf("lambda2[%s]", groups), drop = FALSE],
                 m[, sprintf("tau2[%s]", est), drop = FALSE])
  sbc_rank_row(draws, c(beta, truth$lambda2, truth$tau2))
}

# Draws the parameters from the prior hierarchy of the setting.
sbc_prior_draw <- function(s) {
  g <- s$num_groups
  gamma2 <- stats::rgamma(g, shape = s$group_b, scale = s$group_scale)
  lambda2 <- 1 / stats::rgamma(g, shape = s$group_a, rate = gamma2)
  tau2 <- switch(s$prior,
    ridge = rep(1, s$k),
    lasso = stats::rexp(s$k, rate = 0.5),
    horseshoe = {
      psi2 <- stats::rgamma(s$k, shape = s$local_b, scale = s$local_scale)
      1 / stats::rgamma(s$k, shape = s$local_a, rate = psi2)
    })
  g <- s$group
  g[is.na(g)] <- 0L
  beta <- stats::rnorm(s$k, 0, sqrt(lambda2[g + 1L] * tau2))
  # An unpenalized estimate has a flat prior, which no draw can come from.
  # Its true value may be anything, though: shifting it by c shifts its
  # estimate and the whole posterior of it by c and leaves every other
  # estimate's posterior as it was, so the ranks have the same distribution
  # whatever the true value, and that distribution is the uniform one (it is
  # for a uniform prior on [-M, M] as M grows). The value is drawn from
  # N(0, unpenalized_sd^2) to vary it.
  u <- s$unpenalized
  if (length(u)) beta[u] <- stats::rnorm(length(u), 0, s$unpenalized_sd)
  list(beta = beta, lambda2 = lambda2, tau2 = tau2)
}

# Runs the sampler of the setting and returns its draw list.
sbc_run_sampler <- function(s, estimates, covmatrix, lambda2_values) {
  if (!is.null(s$sampler)) return(sbc_run_interface(s, estimates, covmatrix, lambda2_values))
  n <- sbc_draws * s$thin
  pen <- rep(1L, s$k)
  lv <- if (s$fixed) lambda2_values else numeric(0)
  switch(s$prior,
    ridge = parvolen:::normal_ridge_cpp(estimates, covmatrix, s$group, s$num_groups, pen, n,
                                        s$burnin, s$thin, s$sampler_group_a, s$group_b,
                                        s$group_scale, s$fixed, lv, 0),
    lasso = parvolen:::normal_lasso_cpp(estimates, covmatrix, s$group, s$num_groups, pen, n,
                                        s$burnin, s$thin, s$sampler_group_a, s$group_b,
                                        s$group_scale, s$fixed, lv, 0),
    horseshoe = parvolen:::normal_horseshoe_cpp(estimates, covmatrix, s$group, s$num_groups,
                                                pen, n, s$burnin, s$thin, s$sampler_group_a,
                                                s$group_b, s$group_scale, s$local_a, s$local_b,
                                                s$local_scale, s$fixed, lv, 0))
}

# One chain of the public parvolen() call, as a user runs it: named
# estimates, the groups as a factor (NA for the unpenalized estimates), the
# unpenalized ones by name, and a seed drawn from the replication's stream.
# `sampler = ` is passed whenever the build has the argument (on an older
# build the Gibbs sampler is all there is). Returns the
# draws in the layout of the routines (beta, lambda2, tau2 as matrices).
sbc_run_interface <- function(s, estimates, covmatrix, lambda2_values) {
  est <- sprintf("e%d", seq_len(s$k))
  groups <- sprintf("g%d", seq_len(s$num_groups))
  keep_tau2 <- s$prior != "ridge" && !isFALSE(s$tau2)
  hyper <- list(group_a = s$sampler_group_a, group_b = s$group_b, group_scale = s$group_scale)
  if (s$prior == "horseshoe") {
    hyper <- c(hyper, list(local_a = s$local_a, local_b = s$local_b, local_scale = s$local_scale))
  }
  if (s$fixed) hyper$fixed_lambda2 <- stats::setNames(lambda2_values, groups)
  constructor <- switch(s$prior, ridge = parvolen::prior_ridge, lasso = parvolen::prior_lasso,
                        horseshoe = parvolen::prior_horseshoe)
  args <- list(stats::setNames(estimates, est), covmatrix = covmatrix,
               prior = do.call(constructor, hyper),
               group = factor(groups[s$group + 1L], levels = groups),
               unpenalized = if (length(s$unpenalized)) est[s$unpenalized],
               chains = 1L, iterations = sbc_draws * s$thin, burnin = s$burnin,
               thin = s$thin, seed = sample.int(.Machine$integer.max, 1L),
               keep_tau2 = keep_tau2)
  if ("sampler" %in% names(formals(utils::getS3method("parvolen", "default",
                                                    envir = asNamespace("parvolen"))))) {
    args$sampler <- s$sampler
  }
  # Prior draws far from the default scale are intended here.
  fit <- withCallingHandlers(do.call(parvolen::parvolen, args),
                             parvolen_scale_warning = function(w) invokeRestart("muffleWarning"))
  d <- posterior::as_draws_matrix(fit$draws)
  m <- matrix(as.numeric(d), nrow(d), dimnames = list(NULL, posterior::variables(d)))
  list(beta = m[, est, drop = FALSE],
       lambda2 = if (!s$fixed) m[, sprintf("lambda2[%s]", groups), drop = FALSE],
       tau2 = if (keep_tau2) sbc_tau2_draws(m, est))
}

# The local variances in the routines' layout, one column per estimate: the
# fit returns those of the penalized estimates only (an unpenalized one has
# none in its prior), the others are left NA.
sbc_tau2_draws <- function(m, est) {
  cols <- sprintf("tau2[%s]", est)
  out <- matrix(NA_real_, nrow(m), length(est), dimnames = list(NULL, cols))
  have <- intersect(cols, colnames(m))
  out[, have] <- m[, have]
  out
}

# The local variances that are calibrated: those of the penalized estimates
# of the lasso and the horseshoe (an unpenalized estimate's local variance
# does not enter its prior).
sbc_tau2_columns <- function(s) {
  if (s$prior == "ridge" || isFALSE(s$tau2)) return(integer())
  setdiff(seq_len(s$k), s$unpenalized)
}

# Names of the calibrated parameters: every beta, the group variances unless
# they are fixed, and the local variances of sbc_tau2_columns().
sbc_parameter_names <- function(s) {
  c(sprintf("beta[%d]", seq_len(s$k)),
    if (!s$fixed) sprintf("lambda2[%d]", seq_len(s$num_groups)),
    sprintf("tau2[%d]", sbc_tau2_columns(s)))
}

# One replication: ranks (0 .. L) of the true values among the L draws, and
# the lag-1 rank autocorrelation of the thinned draws as a mixing check.
sbc_replicate <- function(s, covmatrix) {
  if (!is.null(s$glm)) return(sbc_glm_replicate(s))
  truth <- sbc_prior_draw(s)
  estimates <- truth$beta + drop(crossprod(chol(covmatrix), stats::rnorm(s$k)))
  fit <- sbc_run_sampler(s, estimates, covmatrix, truth$lambda2)
  tau <- sbc_tau2_columns(s)
  draws <- cbind(fit$beta, if (!s$fixed) fit$lambda2, if (length(tau)) fit$tau2[, tau, drop = FALSE])
  true <- c(truth$beta, if (!s$fixed) truth$lambda2, truth$tau2[tau])
  sbc_rank_row(draws, true)
}

# The ranks of the true values among the draws (one column per parameter)
# and the lag-1 autocorrelation of each column's ranks.
sbc_rank_row <- function(draws, true) {
  stopifnot(nrow(draws) == sbc_draws, ncol(draws) == length(true))
  ranks <- colSums(sweep(draws, 2L, true, "<"))
  l <- sbc_draws
  ac1 <- apply(draws, 2L, function(x) {
    r <- rank(x)
    if (stats::var(r) == 0) return(1)
    stats::cor(r[-1L], r[-l])
  })
  c(ranks, ac1)
}

# All replications of one setting, in parallel through future.apply (the plan
# is the caller's). Returns the rank matrix (replications x parameters) and
# the mean lag-1 autocorrelation per parameter.
sbc_run_setting <- function(s, reps, covmatrix = sbc_covmatrix(s$k)) {
  res <- future.apply::future_lapply(seq_len(reps), function(i) {
    # The stream of this replication, kept so that a failure can be replayed
    # with sbc_replay().
    seed <- get(".Random.seed", envir = globalenv())
    tryCatch(sbc_replicate(s, covmatrix), error = function(e) {
      list(replication = i, message = conditionMessage(e), seed = seed)
    })
  }, future.seed = TRUE, future.packages = "parvolen")
  discarded <- vapply(res, function(r) is.list(r) && isTRUE(r$discarded), logical(1))
  failed <- vapply(res, is.list, logical(1)) & !discarded
  if (all(failed | discarded)) {
    stop(sprintf("no replication of %s gave ranks; the first: %s", s$name,
                 res[[1L]]$message %||% "set aside"), call. = FALSE)
  }
  ok <- do.call(rbind, res[!failed & !discarded])
  p <- length(sbc_parameter_names(s))
  ranks <- ok[, seq_len(p), drop = FALSE]
  colnames(ranks) <- sbc_parameter_names(s)
  storage.mode(ranks) <- "integer"
  ac1 <- colMeans(ok[, p + seq_len(p), drop = FALSE])
  names(ac1) <- colnames(ranks)
  why <- vapply(res[discarded], function(r) r$why %||% "", character(1))
  list(setting = s, ranks = ranks, ac1 = ac1, failures = res[failed], discarded = sum(discarded),
       discarded_why = table(why))
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# Runs one replication again from its recorded stream (a failure's `seed`).
sbc_replay <- function(s, seed, covmatrix = sbc_covmatrix(s$k)) {
  assign(".Random.seed", seed, envir = globalenv())
  sbc_replicate(s, covmatrix)
}

# Chi-square test of uniformity of the ranks over the bins, per parameter.
sbc_bin_counts <- function(r) {
  tabulate(r %/% ((sbc_draws + 1L) %/% sbc_bins) + 1L, nbins = sbc_bins)
}

sbc_summary <- function(run) {
  ranks <- run$ranks
  n <- nrow(ranks)
  rows <- lapply(colnames(ranks), function(p) {
    counts <- sbc_bin_counts(ranks[, p])
    e <- n / sbc_bins
    chisq <- sum((counts - e)^2 / e)
    data.frame(setting = run$setting$name, parameter = p, replications = n,
               chisq = chisq, df = sbc_bins - 1L,
               p_value = stats::pchisq(chisq, sbc_bins - 1L, lower.tail = FALSE),
               min_bin = min(counts), max_bin = max(counts),
               mean_rank = mean(ranks[, p]), lag1_autocorrelation = unname(run$ac1[p]),
               stringsAsFactors = FALSE)
  })
  do.call(rbind, rows)
}

# Rank histograms of one setting, one panel per parameter, with the band in
# which 99% of the bin counts fall under uniformity.
sbc_plot <- function(run, file) {
  ranks <- run$ranks
  n <- nrow(ranks)
  p <- ncol(ranks)
  nc <- min(6L, p)
  nr <- ceiling(p / nc)
  grDevices::png(file, width = 220 * nc, height = 200 * nr + 40, res = 96)
  on.exit(grDevices::dev.off())
  graphics::par(mfrow = c(nr, nc), mar = c(2.5, 2.5, 2, 0.5), oma = c(0, 0, 2, 0),
                mgp = c(1.4, 0.4, 0), tcl = -0.2, cex = 0.8)
  band <- stats::qbinom(c(0.005, 0.995), n, 1 / sbc_bins)
  for (j in seq_len(p)) {
    counts <- sbc_bin_counts(ranks[, j])
    top <- max(counts, band[2]) * 1.1
    graphics::plot(NULL, xlim = c(0, sbc_draws + 1), ylim = c(0, top), xlab = "rank",
                   ylab = "count", main = colnames(ranks)[j])
    graphics::rect(0, band[1], sbc_draws + 1, band[2], col = "grey88", border = NA)
    graphics::abline(h = n / sbc_bins, col = "grey45")
    w <- (sbc_draws + 1) / sbc_bins
    graphics::rect((seq_len(sbc_bins) - 1) * w, 0, seq_len(sbc_bins) * w, counts,
                   col = grDevices::adjustcolor("steelblue", 0.7), border = "white")
  }
  graphics::mtext(sprintf("%s: %d replications, %d draws, %d bins (grey: 99%% band)",
                          run$setting$name, n, sbc_draws, sbc_bins), outer = TRUE, cex = 0.9)
  invisible(file)
}

# Ridge with fixed group variances against its exact posterior: normal with
# covariance V = (P + D)^-1 and mean V P y, P = solve(covmatrix), D the prior
# precisions (1 / lambda2 of the estimate's group, 0 when not penalized). The
# draws are independent, so the mean is tested by N (m - mu)' V^-1 (m - mu) ~
# chi-square(K), the covariance by the likelihood-ratio statistic N (tr(V^-1 S)
# - log det(V^-1 S) - K) ~ chi-square(K (K + 1) / 2), S the covariance of the
# draws around the exact mean. The z-scores divide each error by its Monte
# Carlo standard error.
sbc_ridge_fixed_cases <- function() {
  list(
    list(name = "G3, lambda2 = (0.5, 2, 10)", group = rep(0:2, each = 2),
         lambda2 = c(0.5, 2, 10), penalized = rep(1L, 6)),
    list(name = "G1, lambda2 = 1, estimate 3 unpenalized", group = rep(0L, 6),
         lambda2 = 1, penalized = c(1L, 1L, 0L, 1L, 1L, 1L)),
    list(name = "G2, lambda2 = (0.001, 100)", group = rep(0:1, 3),
         lambda2 = c(0.001, 100), penalized = rep(1L, 6))
  )
}

sbc_ridge_fixed_check <- function(n = 50000L, covmatrix = sbc_covmatrix()) {
  estimates <- c(1.5, -0.4, 0.8, 2.5, -1.2, 0.3)
  k <- length(estimates)
  rows <- lapply(sbc_ridge_fixed_cases(), function(cs) {
    prec <- solve(covmatrix)
    d <- ifelse(cs$penalized == 1L, 1 / cs$lambda2[cs$group + 1L], 0)
    v <- solve(prec + diag(d))
    mu <- drop(v %*% prec %*% estimates)
    fit <- parvolen:::normal_ridge_cpp(estimates, covmatrix, as.integer(cs$group),
                                       length(cs$lambda2), cs$penalized, n, 0L, 1L,
                                       1, 1, 1, TRUE, cs$lambda2, 0)
    b <- fit$beta
    m <- colMeans(b)
    vinv <- solve(v)
    t_mean <- n * drop(t(m - mu) %*% vinv %*% (m - mu))
    centred <- sweep(b, 2L, mu)
    s <- crossprod(centred) / n
    a <- vinv %*% s
    t_cov <- n * (sum(diag(a)) - as.numeric(determinant(a)$modulus) - k)
    z_mean <- (m - mu) / sqrt(diag(v) / n)
    se_cov <- sqrt((outer(diag(v), diag(v)) + v^2) / n)
    z_cov <- (s - v) / se_cov
    data.frame(case = cs$name, draws = n,
               mean_chisq = t_mean, mean_df = k,
               mean_p = stats::pchisq(t_mean, k, lower.tail = FALSE),
               cov_chisq = t_cov, cov_df = k * (k + 1) / 2,
               cov_p = stats::pchisq(t_cov, k * (k + 1) / 2, lower.tail = FALSE),
               max_abs_z_mean = max(abs(z_mean)),
               max_abs_z_cov = max(abs(z_cov[upper.tri(z_cov, diag = TRUE)])),
               stringsAsFactors = FALSE)
  })
  do.call(rbind, rows)
}

# --- report --------------------------------------------------------------

sbc_fmt_p <- function(p) ifelse(p < 1e-4, formatC(p, format = "e", digits = 1),
                                formatC(p, format = "f", digits = 4))

sbc_md_table <- function(df) {
  head <- paste0("| ", paste(names(df), collapse = " | "), " |")
  rule <- paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|")
  body <- apply(df, 1L, function(r) paste0("| ", paste(r, collapse = " | "), " |"))
  c(head, rule, body)
}

# One row per setting: its smallest p-value, where, Bonferroni-adjusted, and
# the failures and the largest lag-1 autocorrelation.
sbc_per_setting <- function(summary, runs) {
  do.call(rbind, lapply(split(summary, factor(summary$setting, unique(summary$setting))),
    function(d) {
      i <- which.min(d$p_value)
      data.frame(setting = d$setting[1], replications = d$replications[1],
                 thin = runs[[d$setting[1]]]$setting$thin,
                 burnin = runs[[d$setting[1]]]$setting$burnin,
                 parameters = nrow(d), smallest_p = sbc_fmt_p(d$p_value[i]),
                 at = d$parameter[i],
                 bonferroni = sbc_fmt_p(min(1, d$p_value[i] * nrow(d))),
                 failures = length(runs[[d$setting[1]]]$failures),
                 max_lag1_ac = formatC(max(d$lag1_autocorrelation), format = "f", digits = 3),
                 stringsAsFactors = FALSE)
    }))
}

# The failed replications of all settings, as a table, or "None.".
sbc_failure_lines <- function(runs) {
  fl <- do.call(rbind, lapply(names(runs), function(nm) {
    f <- runs[[nm]]$failures
    if (length(f) == 0L) return(NULL)
    data.frame(setting = nm, replication = vapply(f, `[[`, integer(1), "replication"),
               error = vapply(f, `[[`, character(1), "message"))
  }))
  if (is.null(fl)) "None." else sbc_md_table(fl)
}

sbc_all_tests_lines <- function(summary) {
  sbc_md_table(data.frame(setting = summary$setting, parameter = summary$parameter,
                          chisq = round(summary$chisq, 1), p_value = sbc_fmt_p(summary$p_value),
                          min_bin = summary$min_bin, max_bin = summary$max_bin,
                          lag1 = round(summary$lag1_autocorrelation, 3)))
}

sbc_overall_line <- function(summary) {
  all_p <- summary$p_value
  sprintf(paste("Over all %d tests the smallest p-value is %s; under uniformity the smallest of",
                "%d p-values is below %.4f with probability 0.05."),
          length(all_p), sbc_fmt_p(min(all_p)), length(all_p), 1 - 0.95^(1 / length(all_p)))
}

sbc_write_readme <- function(out, runs, summary, control, ridge_fixed, info) {
  per_setting <- sbc_per_setting(summary, runs)
  all_p <- summary$p_value
  findings <- file.path(out, "findings.md")
  lines <- c(
    "# Calibration of the samplers",
    "",
    "Simulation-based calibration (Talts et al. 2018) of the ridge, lasso and horseshoe",
    "samplers, and an exact check of the ridge with fixed group variances. Everything",
    "below is written by `tools/sbc.R`; run it again with",
    "",
    "```",
    "R CMD INSTALL -l <lib> . && R_LIBS=<lib> Rscript tools/sbc.R --full",
    "```",
    "",
    sprintf("This run: %s replications per setting, seed %d (setting i: `set.seed(%d + i)`), %d workers, %.1f minutes, %s, R %s.",
            format(info$reps, big.mark = ","), info$seed, info$seed, info$workers, info$minutes,
            info$date, info$r_version),
    "",
    "## Method",
    "",
    "For every replication the parameters are drawn from the prior hierarchy:",
    "`gamma2[g] ~ Gamma(shape group_b, scale group_scale)`,",
    "`lambda2[g] | gamma2[g] ~ InvGamma(shape group_a, scale gamma2[g])`; local variances",
    "`tau2[k] = 1` (ridge), `tau2[k] ~ Exponential(rate 1/2)` (lasso), or",
    "`psi2[k] ~ Gamma(shape local_b, scale local_scale)`,",
    "`tau2[k] | psi2[k] ~ InvGamma(shape local_a, scale psi2[k])` (horseshoe);",
    "`beta[k] ~ N(0, lambda2[g(k)] tau2[k])`. The estimates are drawn from",
    "`N(beta, covmatrix)` with the fixed covariance `sd_i sd_j 0.5^|i-j|`,",
    "`sd = (0.5, 0.8, 1, 1.2, 0.7, 1.5)`. K = 6, all estimates penalized, `variance_offset = 0`;",
    "G = 1 (one group) or G = 3 (groups of two consecutive estimates). The sampler runs",
    sprintf("with the burn-in and thinning of the table below and keeps L = %d draws; the rank", sbc_draws),
    sprintf("of each true value among them lies in 0..%d and is uniform when the sampler draws", sbc_draws),
    sprintf("from the posterior. The ranks are binned into %d bins of %d ranks and tested with a",
            sbc_bins, (sbc_draws + 1L) %/% sbc_bins),
    sprintf("chi-square test (%d degrees of freedom).", sbc_bins - 1L),
    "",
    "Hyperparameters: ridge and lasso `group_a = group_b = group_scale = 1` (a group variance",
    "without a finite mean); horseshoe `group_a = group_b = 2`, `group_scale = 1`,",
    "`local_a = local_b = 0.5`, `local_scale = 1` (a half-Cauchy-like local scale).",
    "The `_fixed` settings run with `fix_lambda2 = TRUE`: `lambda2` is drawn from its prior once",
    "per replication and passed as `lambda2_values`; `beta` and `tau2` are calibrated.",
    "`lag1` is the mean lag-1 autocorrelation of the ranks of the kept draws, a mixing check",
    "(independent draws give about 0).",
    "",
    "## Smallest p-value per setting",
    "",
    "`bonferroni` multiplies the smallest p-value by the number of parameters of the setting.",
    "",
    sbc_md_table(per_setting),
    "",
    sprintf(paste("Over all %d tests the smallest p-value is %s; under uniformity the smallest of",
                  "%d p-values is below %.4f with probability 0.05."),
            length(all_p), sbc_fmt_p(min(all_p)), length(all_p),
            1 - 0.95^(1 / length(all_p))),
    "",
    "## Negative control",
    "",
    "The harness must be able to fail. Here the prior draws use `group_a = 1` but the ridge",
    "sampler is told `group_a = 2`:",
    "",
    sbc_md_table(data.frame(parameter = control$parameter, chisq = round(control$chisq, 1),
                            p_value = sbc_fmt_p(control$p_value))),
    "",
    "## Ridge with fixed group variances against the exact posterior",
    "",
    "The draws are independent (the fixed-mode ridge draws beta alone), so Monte Carlo",
    "error is exact: the mean is tested with `N (m - mu)' V^-1 (m - mu) ~ chi2(K)`, the",
    "covariance with the likelihood-ratio statistic `N (tr(V^-1 S) - log det(V^-1 S) - K) ~",
    "chi2(K(K+1)/2)`, S the covariance of the draws around the exact mean;",
    "`max_abs_z` is the largest error of a mean or covariance entry in Monte Carlo standard",
    "errors. Estimates `(1.5, -0.4, 0.8, 2.5, -1.2, 0.3)`.",
    "",
    sbc_md_table(data.frame(case = ridge_fixed$case, draws = ridge_fixed$draws,
                            mean_p = sbc_fmt_p(ridge_fixed$mean_p),
                            cov_p = sbc_fmt_p(ridge_fixed$cov_p),
                            max_abs_z_mean = round(ridge_fixed$max_abs_z_mean, 2),
                            max_abs_z_cov = round(ridge_fixed$max_abs_z_cov, 2))),
    "",
    sbc_closing_lines(runs, summary, intro = c(
      "A replication whose sampler stops with an error is left out of its setting's ranks and",
      "listed here; `sbc_replay(setting, seed)` in `tools/sbc.R` runs it again from the stream",
      "stored in `sbc-ranks.rds`.",
      ""), findings = if (file.exists(findings)) c(readLines(findings), "")),
    "Files: `sbc-summary.csv` (all tests), `ridge-fixed.csv`, `sbc-ranks.rds` (the rank",
    "matrices, one per setting, with the settings).",
    "",
    "The same calibration through `parvolen()` for a named sampler: `tools/sbc.R --sampler",
    "<name>` (results in `sbc-<name>/`, or `sbc-gibbs-quick/` for the 200-replication run of",
    "the Gibbs sampler); agreement with Stan's NUTS: `nuts/`."
  )
  writeLines(lines, file.path(out, "README.md"))
}

# How to run a calibration again (`options` of tools/sbc.R) and what this
# run was.
sbc_rerun_lines <- function(options, info) {
  c("run it again with",
    "",
    "```",
    paste("R CMD INSTALL -l <lib> . && R_LIBS=<lib> Rscript tools/sbc.R", options),
    "```",
    "",
    sprintf("This run: %s replications per setting, seed %d (setting i: `set.seed(%d + i)`), %d workers, %.1f minutes, %s, R %s.",
            format(info$reps, big.mark = ","), info$seed, info$seed, info$workers, info$minutes,
            info$date, info$r_version))
}

# The failed replications of `runs` (after `intro`), `findings`, every test
# of `summary` and the rank histograms of `runs`.
sbc_closing_lines <- function(runs, summary, intro = NULL, findings = NULL) {
  c("## Failed replications",
    "",
    intro,
    sbc_failure_lines(runs),
    "",
    findings,
    "## All tests",
    "",
    sbc_all_tests_lines(summary),
    "",
    "## Rank histograms",
    "",
    unlist(lapply(names(runs), function(nm) c(sprintf("![%s](sbc-%s.png)", nm, nm), ""))))
}

# The smallest p-value of each setting and over all tests.
sbc_smallest_lines <- function(summary, runs) {
  c("## Smallest p-value per setting",
    "",
    "`bonferroni` multiplies the smallest p-value by the number of parameters of the setting.",
    "",
    sbc_md_table(sbc_per_setting(summary, runs)),
    "",
    sbc_overall_line(summary),
    "")
}

# The report of a calibration of parvolen() with one sampler.
sbc_write_interface_readme <- function(out, runs, summary, control, info) {
  s1 <- runs[[1L]]$setting
  lines <- c(
    sprintf("# Calibration of parvolen(sampler = \"%s\")", info$sampler),
    "",
    sprintf("Simulation-based calibration of the public `parvolen()` call with `sampler = \"%s\"`",
            info$sampler),
    "(the argument is left out on builds that lack it). Everything below is written by `tools/sbc.R`;",
    sbc_rerun_lines(sprintf("--sampler %s --reps %d --out <dir>", info$sampler, info$reps), info),
    "",
    "## Method",
    "",
    "As in `validation/README.md` (same prior hierarchy, hyperparameters, covariance matrix,",
    sprintf("L = %d kept draws, %d bins), with three differences:", sbc_draws, sbc_bins),
    "",
    "- each replication is one `parvolen()` call with `chains = 1`, numeric `iterations`,",
    "  `burnin` and `thin`, the replication's own `seed` (drawn from its stream),",
    "  `keep_tau2 = TRUE` and the prior from `prior_lasso()` / `prior_horseshoe()`: the unit",
    "  scale, the argument checks and the mapping of the draws back are part of what is checked;",
    sprintf("- estimate %s of %d is unpenalized (flat prior). Its true value is drawn from N(0, %g^2):",
            paste(s1$unpenalized, collapse = ", "), s1$k, s1$unpenalized_sd),
    "  a shift of it by c shifts its estimate and its posterior by c and leaves the rest of the",
    "  posterior alone, so its ranks are uniform whatever the true value;",
    "- G = 1 or G = 2; with two groups the penalized estimates 1, 2, 4 form group 1 and 5, 6",
    "  group 2. The local variances calibrated are those of the penalized estimates.",
    "",
    sbc_smallest_lines(summary, runs),
    "## Negative control",
    "",
    "The prior draws use `group_a = 1`, the sampler is told `group_a = 2`:",
    "",
    sbc_md_table(data.frame(parameter = control$parameter, chisq = round(control$chisq, 1),
                            p_value = sbc_fmt_p(control$p_value))),
    "",
    sbc_closing_lines(runs, summary),
    "Files: `sbc-summary.csv` (all tests), `sbc-ranks.rds` (the rank matrices, one per setting,",
    "with the settings)."
  )
  writeLines(lines, file.path(out, "README.md"))
}

# The report of the calibration of the exact-likelihood sampler.
sbc_write_glm_readme <- function(out, runs, summary, controls, control_summary, info) {
  discarded <- function(r) {
    why <- r$discarded_why
    sprintf("%s: %d of %d set aside (%s)", r$setting$name, r$discarded,
            r$discarded + nrow(r$ranks) + length(r$failures),
            if (length(why)) paste(sprintf("%s %d", names(why), as.integer(why)), collapse = ", ") else "none")
  }
  lines <- c(
    "# Calibration of parvolen(model, likelihood = \"exact\")",
    "",
    "Simulation-based calibration of the exact-likelihood sampler through the public call on a fitted",
    "glm. Everything below is written by `tools/sbc.R`;",
    sbc_rerun_lines(sprintf("--glm --reps %d --workers %d --out <dir>", info$reps, info$workers), info),
    "",
    "## Method",
    "",
    "Per replication: three predictors in different units (x1 standard normal, x2 normal with sd 2,",
    "x3 a 0/1 dummy with probability 0.4); standardised coefficients drawn from the horseshoe",
    "hierarchy (`group_a = group_b = 2`, `group_scale = 0.5`, `local_a = local_b = 0.5`,",
    "`local_scale = 1`), divided by each column's sd to give the model's coefficients; the outcome",
    "drawn from the model (logistic: offset qlogis(0.3), 40 rows; Poisson: offset log(2), 25 rows,",
    "groups x1, x2 and x3); `glm(y ~ 0 + x1 + x2 + x3 + offset(offset))`; one chain of",
    sprintf("`parvolen(model, likelihood = ...)` with %d burn-in iterations and %d thinned draws (thin %d),",
            info$burnin, sbc_draws, info$thin),
    "`keep_tau2 = TRUE`. Ranks of the true coefficients, group variances and local variances among the",
    sprintf("draws; %d bins, chi-square tests of uniformity.", sbc_bins),
    "",
    "The models have no intercept: a flat prior cannot be drawn from, and a glm's likelihood is no",
    "location family in its intercept (the argument that calibrates a flat-prior estimate of the",
    "normal-approximation settings does not carry over). Data that give no usable glm are set aside",
    "(a fit that fails or has aliased columns, a separated outcome, inputs that `parvolen()` refuses):",
    "the choice depends on the data alone, so the ranks of the others remain uniform. A prior draw",
    "whose mean count is beyond double range gives no data at all; it counts as a failure (of the",
    "prior's far tail, a truncation too small to see).",
    "",
    paste0(vapply(c(runs, controls), discarded, character(1)), "."),
    "",
    sbc_smallest_lines(summary, runs),
    "## Negative controls",
    "",
    "The normal approximation on the same problems (`normal_*`), and the Poisson problem sampled",
    "exactly but told `group_a = 1` where the prior draws use 2 (`wrong_prior_*`):",
    "",
    sbc_md_table(sbc_per_setting(control_summary, controls)),
    "",
    sbc_md_table(data.frame(setting = control_summary$setting, parameter = control_summary$parameter,
                            chisq = round(control_summary$chisq, 1),
                            p_value = sbc_fmt_p(control_summary$p_value),
                            mean_rank = round(control_summary$mean_rank, 1))),
    "",
    sbc_closing_lines(c(runs, controls), summary),
    "Files: `sbc-summary.csv` (all tests, controls included), `sbc-ranks.rds` (the rank matrices, one",
    "per setting, with the settings)."
  )
  writeLines(lines, file.path(out, "README.md"))
}

# Every setting in turn, each from a seed of its own (seed + its position)
# so that it can be rerun alone; the runs by name.
sbc_run_settings <- function(settings, reps, seed) {
  runs <- list()
  for (i in seq_along(settings)) {
    s <- settings[[i]]
    set.seed(seed + i)
    t0 <- Sys.time()
    runs[[s$name]] <- sbc_run_setting(s, reps)
    message(sprintf("%-34s %6.1f s, %d failures, %d set aside", s$name,
                    as.numeric(difftime(Sys.time(), t0, units = "secs")),
                    length(runs[[s$name]]$failures), runs[[s$name]]$discarded))
  }
  runs
}

# The calibration of the exact-likelihood sampler (--glm).
sbc_glm_main <- function(reps, workers, seed, out) {
  start <- Sys.time()
  settings <- sbc_glm_settings()
  controls <- sbc_glm_controls()
  runs <- sbc_run_settings(c(settings, controls), reps, seed)
  control_names <- vapply(controls, `[[`, character(1), "name")
  summary <- do.call(rbind, lapply(runs[setdiff(names(runs), control_names)], sbc_summary))
  control_summary <- do.call(rbind, lapply(runs[control_names], sbc_summary))
  rownames(summary) <- rownames(control_summary) <- NULL
  minutes <- as.numeric(difftime(Sys.time(), start, units = "mins"))
  for (nm in names(runs)) sbc_plot(runs[[nm]], file.path(out, sprintf("sbc-%s.png", nm)))
  utils::write.csv(rbind(cbind(summary, control = FALSE), cbind(control_summary, control = TRUE)),
                   file.path(out, "sbc-summary.csv"), row.names = FALSE)
  saveRDS(lapply(runs, function(r) r[c("setting", "ranks", "failures", "discarded", "discarded_why")]),
          file.path(out, "sbc-ranks.rds"), compress = "xz")
  sbc_write_glm_readme(out, runs[setdiff(names(runs), control_names)], summary, runs[control_names],
                       control_summary,
                       list(reps = reps, seed = seed, workers = workers, minutes = minutes,
                            date = format(Sys.Date()), r_version = getRversion(),
                            burnin = settings[[1L]]$burnin, thin = settings[[1L]]$thin))
  message(sprintf("written to %s in %.1f minutes", out, minutes))
  invisible(summary)
}

sbc_main <- function(args = commandArgs(trailingOnly = TRUE)) {
  opt <- function(flag, default) {
    i <- match(flag, args)
    if (is.na(i)) default else args[i + 1L]
  }
  full <- "--full" %in% args
  glm <- "--glm" %in% args
  reps <- as.integer(opt("--reps", if (full) 1000L else 200L))
  workers <- as.integer(opt("--workers", if (glm) 1L else 2L))
  seed <- as.integer(opt("--seed", 20180L))
  sampler <- opt("--sampler", NULL)
  tau2 <- !identical(tolower(opt("--keep-tau2", "true")), "false")
  name <- if (glm) c("exact", "sbc") else if (is.null(sampler)) "sbc" else paste0("sbc-", sampler)
  out <- opt("--out", if (full) {
    if (glm) file.path("validation", "exact", "sbc") else if (is.null(sampler)) "validation"
    else file.path("validation", name)
  } else {
    file.path(tempdir(), paste(name, collapse = "-"))
  })
  dir.create(out, showWarnings = FALSE, recursive = TRUE)
  suppressPackageStartupMessages(library(parvolen))
  oplan <- if (workers > 1L) future::plan(future::multisession, workers = workers) else
    future::plan(future::sequential)
  on.exit(future::plan(oplan), add = TRUE)
  if (glm) return(sbc_glm_main(reps, workers, seed, out))

  start <- Sys.time()
  control_setting <- if (is.null(sampler)) sbc_negative_control() else
    sbc_interface_control(sampler, tau2)
  all_settings <- c(if (is.null(sampler)) sbc_settings() else sbc_interface_settings(sampler, tau2),
                    list(control_setting))
  runs <- sbc_run_settings(all_settings, reps, seed)
  control <- sbc_summary(runs[[control_setting$name]])
  runs[[control_setting$name]] <- NULL
  summary <- do.call(rbind, lapply(runs, sbc_summary))
  rownames(summary) <- NULL
  if (is.null(sampler)) {
    set.seed(seed)
    ridge_fixed <- sbc_ridge_fixed_check()
  }
  minutes <- as.numeric(difftime(Sys.time(), start, units = "mins"))

  for (nm in names(runs)) sbc_plot(runs[[nm]], file.path(out, sprintf("sbc-%s.png", nm)))
  utils::write.csv(summary, file.path(out, "sbc-summary.csv"), row.names = FALSE)
  saveRDS(lapply(runs, function(r) list(setting = r$setting, ranks = r$ranks,
                                        failures = r$failures)),
          file.path(out, "sbc-ranks.rds"), compress = "xz")
  info <- list(reps = reps, seed = seed, workers = workers, minutes = minutes,
               date = format(Sys.Date()), r_version = getRversion(), sampler = sampler)
  if (is.null(sampler)) {
    utils::write.csv(ridge_fixed, file.path(out, "ridge-fixed.csv"), row.names = FALSE)
    sbc_write_readme(out, runs, summary, control, ridge_fixed, info)
  } else {
    sbc_write_interface_readme(out, runs, summary, control, info)
  }
  message(sprintf("written to %s in %.1f minutes", out, minutes))
  invisible(summary)
}

if (sys.nframe() == 0L) sbc_main()
