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
