# The log partial likelihood of a Cox model (survival::coxph), with the
# fit's own handling of tied event times (Breslow or Efron), strata, case
# weights, offsets, and right-censored or (start, stop] data.

#' @rdname model_loglik
#' @export
model_loglik.coxph <- function(model, inputs = model_inputs(model), ...) {
  inputs <- loglik_inputs(model, inputs, list(...))
  if (!model$method %in% c("breslow", "efron")) {
    no_likelihood(model, paste0("its ties method is ", model$method, "; Breslow and Efron are known"))
  }
  if (!is.null(model$pterms) && any(model$pterms > 0)) no_likelihood(model, "a penalised Cox model")
  est <- inputs$estimates
  mf <- stats::model.frame(model)
  design <- linear_design(model, names(est), est, NULL)
  y <- model$y %||% stats::model.response(mf)
  type <- attr(y, "type")
  if (!type %in% c("right", "counting")) no_likelihood(model, paste0("its outcome is ", type, "-censored"))
  n <- nrow(y)
  start <- if (type == "counting") y[, 1L] else rep(-Inf, n)
  stop <- y[, ncol(y) - 1L]
  status <- y[, ncol(y)]
  weights <- stats::model.weights(mf) %||% rep(1, n)
  strata_columns <- attr(stats::terms(model), "specials")$strata
  strata <- if (length(strata_columns)) interaction(mf[, strata_columns, drop = FALSE], drop = TRUE)
            else factor(rep(1L, n))
  sets <- lapply(split(seq_len(n), strata), function(rows) {
    cox_risk_sets(start[rows], stop[rows], status[rows], weights[rows], rows, model$method)
  })
  loglik <- loglik_function(names(est), function(theta) {
    eta <- eta_rows(theta, design)
    eta <- eta - eta[cbind(seq_len(nrow(eta)), max.col(eta, ties.method = "first"))]
    risk <- exp(eta) * rep(weights, each = nrow(eta))
    out <- numeric(nrow(eta))
    for (s in sets) out <- out + cox_stratum(eta, risk, s)
    out
  }, 3L * n)
  own <- as.numeric(stats::logLik(model))
  if (abs(loglik(est) - own) > 1e-6 * (1 + abs(own))) {
    no_likelihood(model, "its partial likelihood, rebuilt from its model frame, differs from the fit's own")
  }
  loglik
}

# What one stratum's partial likelihood needs, computed once: the rows in
# decreasing stop and start times, and per distinct event time how many rows
# have stop (start) times at or after it, its deaths, their weights.
cox_risk_sets <- function(start, stop, status, weights, rows, method) {
  deaths <- which(status == 1)
  times <- sort(unique(stop[deaths]))
  by_stop <- order(-stop)
  by_start <- order(-start)
  list(
    stop_order = rows[by_stop], start_order = rows[by_start],
    at_stop = vapply(times, function(t) sum(stop >= t), 0L),
    # (start, stop] data: a row starting at or after t is not yet at risk
    at_start = vapply(times, function(t) sum(start >= t), 0L),
    deaths = rows[deaths], death_weights = weights[deaths],
    # which distinct time each death is at, as a deaths x times indicator
    death_at = outer(match(stop[deaths], times), seq_along(times), "==") * 1,
    count = tabulate(match(stop[deaths], times), length(times)),
    mean_weight = as.vector(tapply(weights[deaths], factor(match(stop[deaths], times), seq_along(times)), mean)),
    efron = method == "efron"
  )
}

# Log partial likelihood of one stratum for every row of eta (draws x
# observations, each row shifted by a constant), risk = w exp(eta).
cox_stratum <- function(eta, risk, s) {
  if (!length(s$deaths)) return(numeric(nrow(eta)))
  total <- function(order, counts) {
    sums <- row_cumsums(risk[, order, drop = FALSE])
    sums <- cbind(0, sums)
    sums[, counts + 1L, drop = FALSE]
  }
  at_risk <- total(s$stop_order, s$at_stop) - total(s$start_order, s$at_start)
  out <- drop(eta[, s$deaths, drop = FALSE] %*% s$death_weights)
  if (!s$efron) {
    return(out - drop(log(at_risk) %*% (s$count * s$mean_weight)))
  }
  # Efron: the d tied deaths at a time leave the risk set a share r / d at a
  # time, r = 0, ..., d - 1
  dying <- risk[, s$deaths, drop = FALSE] %*% s$death_at
  for (r in seq_len(max(s$count)) - 1L) {
    active <- s$count > r
    term <- log(at_risk[, active, drop = FALSE] -
                  dying[, active, drop = FALSE] * rep(r / s$count[active], each = nrow(eta)))
    out <- out - drop(term %*% s$mean_weight[active])
  }
  out
}

# Cumulative sums along each row of a matrix.
row_cumsums <- function(m) {
  if (ncol(m) > 1L) for (j in 2:ncol(m)) m[, j] <- m[, j - 1L] + m[, j]
  m
}

# The log-likelihood of a parametric survival model (survival::survreg) as a
# function of its coefficients and log scales: the (transformed) time is
# eta + sigma e, e of the distribution's base law (extreme value, logistic,
# gaussian, t), one sigma per stratum; an observed time adds its density
# (with the transformation's Jacobian, as survreg's own logLik() has it), a
# censored one the probability of its interval.

#' @rdname model_loglik
#' @export
model_loglik.survreg <- function(model, inputs = model_inputs(model), ...) {
  inputs <- loglik_inputs(model, inputs, list(...))
  family <- if (is.character(model$dist)) survival::survreg.distributions[[model$dist]]
  base_name <- if (!is.null(family$dist)) family$dist else if (!is.null(family)) model$dist
  df <- if (identical(base_name, "t")) model$parms %||% family$parms %||% survival::survreg.distributions$t$parms
  dist <- if (!is.null(base_name) && base_name %in% c("extreme", "logistic", "gaussian", "t")) {
    latent_distribution(base_name, df = as.double(df))
  }
  if (is.null(dist)) no_likelihood(model, "its distribution is not one survreg ships")
  trans <- family$trans %||% identity
  dtrans <- family$dtrans %||% function(y) rep(1, length(y))
  est <- inputs$estimates
  coefficients <- names(stats::coef(model))
  coefficients <- coefficients[!is.na(stats::coef(model))]
  if (!all(coefficients %in% names(est))) {
    no_likelihood(model, "its coefficients are not all among the estimates")
  }
  scale_names <- setdiff(rownames(stats::vcov(model)), coefficients)
  if (!all(scale_names %in% names(est))) {
    no_likelihood(model, paste0("its log scale (", show_values(setdiff(scale_names, names(est))),
                                ") is not among the estimates"))
  }
  if (length(setdiff(names(est), c(coefficients, scale_names)))) {
    no_likelihood(model, "its estimates are not its coefficients and log scales")
  }
  mf <- stats::model.frame(model)
  design <- linear_design(model, coefficients, est[coefficients], model$linear.predictors)
  y <- stats::model.response(mf)
  type <- attr(y, "type")
  if (!type %in% c("right", "left", "interval")) no_likelihood(model, paste0("its outcome is of type ", type))
  n <- nrow(y)
  status <- y[, ncol(y)]
  # interval data: 0 right-censored, 1 observed, 2 left-censored, 3 in (time1, time2]
  status <- if (type == "interval") status else if (type == "left") ifelse(status == 1, 1, 2) else status
  time1 <- trans(y[, 1L])
  time2 <- if (type == "interval") trans(y[, 2L]) else time1
  w <- stats::model.weights(mf) %||% rep(1, n)
  strata_columns <- attr(stats::terms(model), "specials")$strata
  stratum <- if (length(scale_names) > 1L) {
    as.integer(factor(interaction(mf[, strata_columns, drop = FALSE], drop = TRUE),
                      levels = names(model$scale)))
  } else rep(1L, n)
  if (anyNA(stratum)) no_likelihood(model, "its strata cannot be matched to its scales")
  keep <- w > 0
  design$x <- design$x[keep, , drop = FALSE]
  design$offset <- design$offset[keep]
  status <- status[keep]
  time1 <- time1[keep]
  time2 <- time2[keep]
  w <- w[keep]
  stratum <- stratum[keep]
  observed <- status == 1
  # the Jacobian of the observed times: a constant
  constant <- sum((w * log(dtrans(y[keep, 1L])))[observed])
  beta_index <- match(coefficients, names(est))
  scale_index <- match(scale_names, names(est))
  fixed_scale <- if (!length(scale_names)) as.double(model$scale)[1L]
  groups <- list(observed = which(observed), right = which(status == 0), left = which(status == 2),
                 interval = which(status == 3))
  rows <- function(theta) {
    eta <- eta_rows(theta[, beta_index, drop = FALSE], design)
    log_sigma <- if (is.null(fixed_scale)) theta[, scale_index, drop = FALSE][, stratum, drop = FALSE]
                 else matrix(log(fixed_scale), nrow(eta), ncol(eta))
    sigma <- exp(log_sigma)
    z1 <- (rep(time1, each = nrow(eta)) - eta) / sigma
    out <- matrix(0, nrow(eta), ncol(eta))
    i <- groups$observed
    out[, i] <- dist$log_density(z1[, i]) - log_sigma[, i]
    i <- groups$right
    out[, i] <- dist$log_survival(z1[, i])
    i <- groups$left
    out[, i] <- dist$log_cdf(z1[, i])
    i <- groups$interval
    if (length(i)) {
      z2 <- (rep(time2[i], each = nrow(eta)) - eta[, i, drop = FALSE]) / sigma[, i, drop = FALSE]
      out[, i] <- log_interval(dist, z1[, i, drop = FALSE], z2)
    }
    out <- drop(out %*% w) + constant
    out[is.nan(out)] <- -Inf
    out
  }
  loglik_function(names(est), rows, 6L * length(w))
}
