# Log-likelihoods of generalised linear models (glm, glm.nb) and linear
# models (lm), as functions of their coefficients. Each is written out so
# that at the estimates it is the fit's own logLik(), constants included.

#' @rdname model_loglik
#' @export
model_loglik.glm <- function(model, inputs = model_inputs(model), dispersion = NULL, ...) {
  inputs <- loglik_inputs(model, inputs, list(...), dispersion, c("inputs", "dispersion"))
  fam <- stats::family(model)
  name <- fam$family
  if (startsWith(name, "quasi")) no_likelihood(model, paste0("the ", name, " family has none"))
  kind <- if (inherits(model, "negbin") || startsWith(name, "Negative Binomial")) "negbin" else name
  if (!kind %in% c("binomial", "poisson", "Gamma", "inverse.gaussian", "gaussian", "negbin")) {
    no_likelihood(model, paste0("the ", name, " family"))
  }
  if (!is.null(dispersion) && !kind %in% c("Gamma", "inverse.gaussian", "gaussian")) {
    input_error("dispersion", "must be NULL for a ", name, " model, which has no dispersion to hold.")
  }
  est <- inputs$estimates
  # glm.nb's log(theta) is an estimate (model_inputs() adds it); a glm of
  # the negative.binomial(theta) family was given theta
  log_theta <- inherits(model, "negbin")
  if (log_theta && !"Log(theta)" %in% names(est)) {
    no_likelihood(model, "its log(theta) is not among the estimates")
  }
  given_theta <- if (kind == "negbin" && !log_theta) environment(fam$variance)$.Theta
  coefficients <- setdiff(names(est), if (log_theta) "Log(theta)")
  design <- linear_design(model, coefficients, est[coefficients], model$linear.predictors)
  y <- as.double(model$y)
  wt <- as.double(model$prior.weights)
  keep <- wt > 0
  if (!all(keep)) {
    design$x <- design$x[keep, , drop = FALSE]
    design$offset <- design$offset[keep]
  }
  y <- y[keep]
  wt <- wt[keep]
  # the canonical logit and log links straight from eta: one log-logistic
  # or one exp per observation and draw, the cost of a check on large data
  if (kind == "binomial" && fam$link == "logit") {
    rows <- logit_rows(binomial_counts(model, y, wt, keep))
    return(loglik_function(names(est), function(theta) rows(eta_rows(theta, design)), length(y)))
  }
  if (kind == "poisson" && fam$link == "log") {
    constant <- -sum(wt * lgamma(y + 1))
    return(loglik_function(names(est), function(theta) {
      eta <- eta_rows(theta, design)
      constant + drop(eta %*% (wt * y)) - drop(exp(eta) %*% wt)
    }, length(y)))
  }
  mean_of <- mean_function(fam)
  if (kind == "negbin") {
    if (!log_theta && !(is.numeric(given_theta) && length(given_theta) == 1L && given_theta > 0)) {
      no_likelihood(model, "its family's theta cannot be recovered")
    }
    rows <- negbin_theta_rows(y, wt)
    beta_index <- match(coefficients, names(est))
    theta_index <- match("Log(theta)", names(est))
    return(loglik_function(names(est), function(theta) {
      mu <- suppressWarnings(mean_of(eta_rows(theta[, beta_index, drop = FALSE], design)))
      size <- if (log_theta) exp(theta[, theta_index]) else rep(given_theta, nrow(theta))
      out <- suppressWarnings(rows(mu, size))
      out[is.nan(out) | rowSums(!(mu > 0)) > 0] <- -Inf
      out
    }, 2L * length(y)))
  }
  rows <- switch(kind,
    binomial = binomial_rows(binomial_counts(model, y, wt, keep)),
    poisson = function(mu) count_rows(mu, y, wt, -lgamma(y + 1)),
    Gamma = gamma_rows(y, wt, dispersion %||% glm_dispersion(model)),
    inverse.gaussian = inverse_gaussian_rows(y, wt, dispersion %||% glm_dispersion(model)),
    gaussian = gaussian_rows(y, wt, dispersion))
  # a mean outside the family's range (a negative Poisson or Gamma mean on
  # an identity or inverse link) has likelihood zero
  positive <- kind %in% c("Gamma", "inverse.gaussian", "negbin")
  loglik_function(names(est), function(theta) {
    mu <- suppressWarnings(mean_of(eta_rows(theta, design)))
    out <- suppressWarnings(rows(mu))
    out[is.nan(out)] <- -Inf
    if (positive) out[rowSums(!(mu > 0)) > 0] <- -Inf
    out
  }, length(y))
}

#' @rdname model_loglik
#' @export
model_loglik.lm <- function(model, inputs = model_inputs(model), dispersion = NULL, ...) {
  inputs <- loglik_inputs(model, inputs, list(...), dispersion, c("inputs", "dispersion"))
  if (inherits(model, "mlm")) no_likelihood(model, "a multivariate linear model")
  est <- inputs$estimates
  design <- linear_design(model, names(est), est, stats::fitted(model))
  y <- as.double(stats::model.response(stats::model.frame(model)))
  wt <- model$weights %||% rep(1, length(y))
  keep <- wt > 0
  design$x <- design$x[keep, , drop = FALSE]
  design$offset <- design$offset[keep]
  rows <- gaussian_rows(y[keep], wt[keep], dispersion)
  loglik_function(names(est), function(theta) rows(eta_rows(theta, design)), sum(keep))
}

# mu from eta, draws x observations.
mean_function <- function(fam) {
  function(eta) {
    mu <- fam$linkinv(eta)
    dim(mu) <- dim(eta)
    mu
  }
}

# The binomial likelihood as glm's own logLik() counts it: m trials per row
# (the row totals of cbind(successes, failures); otherwise the prior
# weights), round(m * y) successes, the row weighted by wt / m. Returns the
# constant and the weighted successes (a) and failures (b) per row.
binomial_counts <- function(model, y, wt, keep) {
  response <- stats::model.response(stats::model.frame(model))
  trials <- if (is.matrix(response)) rowSums(response)[keep] else rep(1, length(y))
  m <- if (any(trials > 1)) trials else wt
  share <- ifelse(m > 0, wt / m, 0)
  successes <- round(m * y)
  failures <- round(m) - successes
  list(constant = sum(share * lchoose(round(m), successes)), a = share * successes, b = share * failures)
}

binomial_rows <- function(counts) {
  function(mu) {
    lp <- log(mu)
    lq <- log1p(-mu)
    # a row with no successes (failures) adds nothing whatever its log(mu)
    lp[, counts$a == 0] <- 0
    lq[, counts$b == 0] <- 0
    counts$constant + drop(lp %*% counts$a) + drop(lq %*% counts$b)
  }
}

# On the logit link log(1 - mu) = log(mu) - eta, so
# a log(mu) + b log(1 - mu) = (a + b) log(mu) - b eta.
logit_rows <- function(counts) {
  function(eta) {
    counts$constant + drop(stats::plogis(eta, log.p = TRUE) %*% (counts$a + counts$b)) -
      drop(eta %*% counts$b)
  }
}

# Poisson: sum of wt * (y log mu - mu) plus the constant terms `extra`.
count_rows <- function(mu, y, wt, extra) {
  lm <- suppressWarnings(log(mu))
  lm[, y == 0] <- 0
  drop(lm %*% (wt * y)) - drop(mu %*% wt) + sum(wt * extra)
}

# The negative binomial with one theta per draw (a vector along the rows
# of mu), written without a difference of terms that grow with theta, so
# that it tends to the Poisson likelihood as theta grows (log_rising()).
negbin_theta_rows <- function(y, wt) {
  constant <- -sum(wt * lgamma(y + 1))
  function(mu, theta) {
    lm <- suppressWarnings(log(mu))
    lm[, y == 0] <- 0
    log_mean <- log(theta + mu)
    rising <- log_rising(matrix(theta, nrow(mu), length(y)), matrix(y, nrow(mu), length(y), byrow = TRUE))
    constant + drop(rising %*% wt) - theta * drop(log1p(mu / theta) %*% wt) +
      drop(lm %*% (wt * y)) - drop(log_mean %*% (wt * y))
  }
}

# Gamma with dispersion phi (shape 1 / phi), each row weighted by its prior
# weight as glm's logLik() weights it.
gamma_rows <- function(y, wt, phi) {
  phi <- check_dispersion(phi)
  shape <- 1 / phi
  constant <- sum(wt * ((shape - 1) * log(y) - lgamma(shape) - shape * log(phi)))
  function(mu) {
    constant - drop((1 / mu) %*% (wt * y)) / phi - shape * drop(log(mu) %*% wt)
  }
}

inverse_gaussian_rows <- function(y, wt, phi) {
  phi <- check_dispersion(phi)
  constant <- -0.5 * sum(wt * log(2 * pi * phi * y^3))
  function(mu) {
    y_rows <- rep(y, each = nrow(mu))
    constant - 0.5 * drop(((y_rows - mu)^2 / (mu^2 * y_rows)) %*% wt) / phi
  }
}

# Normal errors. With `sigma2` NULL the residual variance is integrated out
# under the prior 1 / sigma^2, which leaves RSS^(-n/2); written as the
# likelihood maximised over sigma^2, it is the model's logLik() at the
# estimates. With sigma2 given, the plain normal likelihood.
gaussian_rows <- function(y, wt, sigma2 = NULL) {
  n <- length(y)
  log_weights <- 0.5 * sum(log(wt))
  if (is.null(sigma2)) {
    return(function(mu) {
      rss <- drop(((rep(y, each = nrow(mu)) - mu)^2) %*% wt)
      log_weights - 0.5 * n * (log(2 * pi * rss / n) + 1)
    })
  }
  sigma2 <- check_dispersion(sigma2)
  function(mu) {
    rss <- drop(((rep(y, each = nrow(mu)) - mu)^2) %*% wt)
    log_weights - 0.5 * n * log(2 * pi * sigma2) - 0.5 * rss / sigma2
  }
}

glm_dispersion <- function(model) summary(model)$dispersion

check_dispersion <- function(value) {
  if (!is.numeric(value) || length(value) != 1L || !is.finite(value) || value <= 0) {
    input_error("dispersion", "must be one positive finite number.")
  }
  as.double(value)
}

# A negative binomial tends to the Poisson model as theta grows: under a
# flat prior log(theta) can run off (R/likelihood-weak-prior.R).
flat_tail_estimates.negbin <- function(model, inputs) estimates_in_role(inputs, "dispersion")
