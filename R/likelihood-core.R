# The exact log-likelihood of a fitted model as a function of the estimates
# model_inputs() gives it. parvolen samples under a normal approximation of
# that likelihood; where the model's own likelihood is known, it tells how
# far the approximation moves the answers (check_approximation()).

#' The log-likelihood of a fitted model at many parameter vectors
#'
#' `model_loglik()` returns the log-likelihood of a fitted model as a
#' function of the estimates [model_inputs()] gives it, in their order and in
#' the model's own units. The function takes a matrix with one parameter
#' vector per row (draws x estimates; a vector is one row) and returns one
#' log-likelihood per row, vectorised over the rows. At the model's
#' estimates it equals `logLik(model)` exactly (for `coxph`, the log partial
#' likelihood; for a linear model and a Gaussian glm, see below).
#'
#' @section Models:
#' * **glm**: binomial (0/1, proportions with weights, `cbind(successes,
#'   failures)`), poisson, Gamma, inverse.gaussian and gaussian, with every
#'   link; prior weights and offsets as the fit has them. Quasi families
#'   (`quasibinomial`, `quasipoisson`, `quasi`) have no likelihood: their
#'   normal approximation is all there is. The dispersion of a Gamma or
#'   inverse Gaussian model is not among the estimates: it is held at the
#'   value `summary(model)$dispersion` (the one `vcov()` uses), or at
#'   `dispersion` when given; the glm's own `logLik()` uses the deviance
#'   over the number of observations.
#' * **lm** and a Gaussian **glm**: the residual variance is not among the
#'   estimates, so it is integrated out (under the prior 1 / sigma^2): the
#'   likelihood of the coefficients is then proportional to
#'   RSS(beta)^(-n/2), a multivariate t around the estimates with n - p
#'   degrees of freedom, whose curvature at the estimates is n / (n - p)
#'   times `solve(vcov(model))`. This equals the likelihood maximised over
#'   the residual variance, which is `logLik(model)` at the estimates. With
#'   the variance fixed (`dispersion`), the likelihood is exactly the
#'   normal approximation parvolen samples, for an identity link.
#' * **negbin** (`MASS::glm.nb`): the coefficients and `"Log(theta)"`, which
#'   [model_inputs()] adds.
#' * **multinom** (nnet): every outcome's coefficients; a factor outcome or
#'   a matrix of counts, with weights.
#' * **polr** (MASS): the coefficients and the thresholds, for every link
#'   (logistic, probit, loglog, cloglog, cauchit), with weights and
#'   offsets. Thresholds out of order have likelihood zero. For the cauchit
#'   link polr bounds each `zeta - eta` to +-100 when it fits, which keeps
#'   0.3% of the Cauchy's mass out of each end category: its `logLik()` is
#'   then that bounded objective's, and `model_loglik()` the Cauchy
#'   likelihood itself.
#' * **betareg**: the mean model's coefficients and the precision (a
#'   constant `(phi)` or a precision model), on the scale `coef()` gives
#'   them.
#' * **zeroinfl**, **hurdle** (pscl): both parts, Poisson, geometric or
#'   negative binomial, with a negative binomial part's log(theta)
#'   (`"count_Log(theta)"`, `"zero_Log(theta)"`) among the estimates.
#' * **coxph** (survival): the log partial likelihood with the fit's own
#'   ties method (Breslow or Efron), strata, weights and offsets.
#' * **survreg** (survival): the coefficients and the log scale (one per
#'   stratum: `"Log(scale)"`, `"Log(scale[sex=1])"`, ...; none when the scale
#'   is fixed by the distribution or the call), for every distribution
#'   survreg ships (extreme value, logistic, gaussian, t and their
#'   log-time versions: Weibull, exponential, Rayleigh, lognormal,
#'   loglogistic); right-, left- and interval-censored times, weights and
#'   offsets. An observed time counts with the Jacobian of its
#'   transformation, as `logLik()` counts it.
#' * **glmmTMB**: its own objective (the negative log-likelihood TMB
#'   compiled), for models whose parameters are all estimates: the fixed
#'   effects of the conditional, zero-inflation and dispersion models, of
#'   any family without a further parameter.
#'
#' Auxiliary parameters are estimates wherever the fitted object gives their
#' covariance with the coefficients (polr's thresholds, survreg's log
#' scales, a negative binomial's log(theta), betareg's precision), so that
#' the likelihood is evaluated at each draw of them: held at its estimate
#' instead, a likelihood would be narrower than the normal approximation,
#' which is marginal over them. Note that a negative binomial likelihood
#' tends to the Poisson one as theta grows, not to zero: under a flat prior
#' on log(theta) the exact posterior has a flat tail there; the normal
#' approximation has none. The exact sampler gives such estimates a weak
#' prior ([parvolen()], section "Likelihood").
#'
#' Every other class has none here, and an error of class
#' `"parvolen_no_likelihood_error"` says so: vector inputs, mixed models of
#' lme4 and nlme, glmmTMB models with random effects (their variances are
#' not among the estimates, and the likelihood with them integrated out is
#' not at hand) or a family parameter (a Tweedie power), structural equation
#' models (lavaan), fixest models with absorbed fixed effects, mgcv's gam with
#' smooths,
#' meta-regressions, pooled imputations. Their normal approximation is all
#' there is.
#'
#' The linear predictors are rebuilt from the model frame (`model.matrix()`
#' and `model.offset()`) and checked against the fit's own; a model whose
#' data have changed since it was fitted is refused.
#'
#' @param model A fitted model.
#' @param inputs Its inputs, from [model_inputs()]: they name the estimates
#'   and fix their order.
#' @param dispersion For a glm with a dispersion (gaussian, Gamma, inverse
#'   Gaussian) or a linear model: `NULL` for the default above, or a
#'   positive number at which to hold it.
#' @param ... Unused; a misspelt argument is refused by name.
#' @return A function of `theta` (a matrix with one column per estimate,
#'   matched by column name when it has them, or a vector of them) that
#'   returns the log-likelihood of each row.
#' @examples
#' fit <- glm(am ~ wt, binomial, data = mtcars)
#' loglik <- model_loglik(fit)
#' loglik(coef(fit))            # logLik(fit)
#' loglik(rbind(coef(fit), c(10, -3)))
#' @export
model_loglik <- function(model, inputs = model_inputs(model), ...) {
  UseMethod("model_loglik")
}

#' @rdname model_loglik
#' @export
model_loglik.default <- function(model, inputs = NULL, ...) {
  no_likelihood(model)
}

no_likelihood <- function(model, why = NULL) {
  what <- if (is.numeric(model) && is.null(dim(model))) "estimates given as a vector"
          else paste0("a model of class ", class(model)[1L])
  msg <- paste0("parvolen knows no likelihood for ", what,
                if (!is.null(why)) paste0(" (", why, ")"),
                ": the normal approximation of its estimates and their covariance matrix is all there is.")
  stop(structure(class = c("parvolen_no_likelihood_error", "parvolen_input_error", "error", "condition"),
                 list(message = msg, call = NULL, argument = "model")))
}

# What every method checks first: no argument it does not take, inputs that
# are the model's (NULL for model_inputs(model)), a dispersion that is NULL
# or one positive number. Returns the inputs.
loglik_inputs <- function(model, inputs, dots, dispersion = NULL, own = "inputs") {
  check_unused_dots(dots, "model_loglik()", own)
  if (!is.null(dispersion)) check_positive(dispersion, "dispersion")
  if (is.null(inputs)) return(model_inputs(model))
  if (!inherits(inputs, "parvolen_inputs") || !is.numeric(inputs$estimates) || is.null(names(inputs$estimates))) {
    input_error("inputs", "must be model_inputs() of the model (or NULL for them), not ",
                if (is.list(inputs)) "a list" else paste("an object of class", class(inputs)[1L]), ".")
  }
  # only the names are compared: the notes and warnings of making them were
  # given when the inputs were made (and a model whose default inputs cannot
  # be made is left to the method)
  own <- names(own_estimates(model))
  given <- names(inputs$estimates)
  # fewer than the model's own (an auxiliary left out) is the method's to
  # judge: it says which part of the likelihood is then missing
  if (!is.null(own) && !all(given %in% own)) {
    input_error("inputs", "are not the model's: they hold ", show_values(given), " where the model has ",
                show_values(own), ".")
  }
  inputs
}

# The estimates model_inputs(model) gives by default (NULL when it gives
# none), which the likelihood's checks compare their inputs with. Within
# with_own_estimates() they are made once for that model: the default's
# check asks for them several times in one call, and on a large model each
# making costs more than the check's own arithmetic.
own_estimates <- function(model) {
  if (!is.null(own_cache$model) && identical(own_cache$model, model)) return(own_cache$estimates)
  tryCatch(suppressWarnings(suppressMessages(model_inputs(model)))$estimates, error = function(e) NULL)
}

own_cache <- new.env(parent = emptyenv())

with_own_estimates <- function(model, code) {
  if (is.null(model)) return(code)
  own_cache$estimates <- own_estimates(model)
  own_cache$model <- model
  on.exit(rm(list = c("model", "estimates"), envir = own_cache))
  code
}

# TRUE when model_loglik() has a likelihood for `model`.
has_likelihood <- function(model, inputs = NULL) {
  if (is.null(model)) return(FALSE)
  ok <- tryCatch({
    model_loglik(model, inputs %||% model_inputs(model))
    TRUE
  }, parvolen_no_likelihood_error = function(e) FALSE, error = function(e) FALSE)
  ok
}

# A log-likelihood function of theta (rows: parameter vectors; columns: the
# estimates `names`) from `rows_loglik`, which takes such a matrix and
# returns one value per row. Evaluated in blocks of rows so that a
# draws x observations matrix stays small.
loglik_function <- function(names, rows_loglik, n_obs) {
  force(rows_loglik)
  block <- max(1L, as.integer(2e6 %/% max(1L, n_obs)))
  function(theta) {
    theta <- loglik_theta(theta, names)
    n <- nrow(theta)
    out <- numeric(n)
    for (start in seq(1L, n, by = block)) {
      rows <- start:min(n, start + block - 1L)
      out[rows] <- rows_loglik(theta[rows, , drop = FALSE])
    }
    out
  }
}

# theta as a matrix with the estimates' columns in their order.
loglik_theta <- function(theta, names) {
  if (is.null(dim(theta))) {
    theta <- matrix(theta, 1L, dimnames = list(NULL, names(theta)))
  }
  theta <- as.matrix(theta)
  if (!is.numeric(theta)) input_error("theta", "must be numeric.")
  if (!is.null(colnames(theta)) && all(names %in% colnames(theta))) {
    return(theta[, names, drop = FALSE])
  }
  if (ncol(theta) != length(names)) {
    input_error("theta", "must have one column per estimate (", length(names), ": ",
                show_values(names, 8L), "); it has ", ncol(theta), ".")
  }
  theta
}

# The design of a model's linear predictor, rebuilt from its model frame:
# the model-matrix columns of the estimates `columns`, the offset (formula
# offsets and the `offset` argument; a model of several parts gives each
# part's own, 0 for none), checked against the linear predictor
# the fit itself holds (`fitted_eta`) at its estimates `at`.
linear_design <- function(model, columns, at, fitted_eta, matrix = NULL, offset = NULL) {
  mm <- matrix %||% tryCatch(stats::model.matrix(model), error = function(e) NULL)
  if (is.null(mm) || !all(columns %in% colnames(mm))) {
    no_likelihood(model, "its model matrix cannot be recovered")
  }
  x <- mm[, columns, drop = FALSE]
  if (is.null(offset)) {
    mf <- tryCatch(stats::model.frame(model), error = function(e) NULL)
    offset <- if (!is.null(mf)) stats::model.offset(mf)
  }
  offset <- if (is.null(offset)) rep(0, nrow(x)) else rep_len(as.double(offset), nrow(x))
  eta <- drop(x %*% at) + offset
  if (!is.null(fitted_eta) && (length(fitted_eta) != length(eta) ||
                               max(abs(eta - fitted_eta)) > 1e-6 * (1 + max(abs(fitted_eta))))) {
    no_likelihood(model, "its linear predictor, rebuilt from its model frame, differs from the fit's own")
  }
  list(x = x, offset = offset)
}

# draws x observations: the linear predictors of every row of theta.
eta_rows <- function(theta, design) {
  eta <- tcrossprod(theta, design$x)
  if (any(design$offset != 0)) eta <- eta + rep(design$offset, each = nrow(eta))
  eta
}

# sum over observations of w * f, row by row, where f is draws x obs.
weighted_rows <- function(f, w) drop(f %*% w)

# The Hessian of a log-likelihood (a function of a matrix of parameter
# vectors, as model_loglik() gives) at `b` by central differences, steps a
# fraction of `se`, all points in one call.
numeric_hessian <- function(loglik, b, se, fraction = 1e-3) {
  k <- length(b)
  h <- se * fraction
  pairs <- which(upper.tri(diag(k), diag = TRUE), arr.ind = TRUE)
  signs <- rbind(c(1, 1), c(1, -1), c(-1, 1), c(-1, -1))
  points <- do.call(rbind, lapply(seq_len(nrow(pairs)), function(p) {
    i <- pairs[p, 1L]
    j <- pairs[p, 2L]
    t(vapply(1:4, function(s) {
      d <- numeric(k)
      d[i] <- d[i] + signs[s, 1L] * h[i]
      d[j] <- d[j] + signs[s, 2L] * h[j]
      b + d
    }, numeric(k)))
  }))
  values <- matrix(loglik(points), 4L)
  out <- matrix(0, k, k)
  second <- (values[1L, ] - values[2L, ] - values[3L, ] + values[4L, ]) / (4 * h[pairs[, 1L]] * h[pairs[, 2L]])
  out[pairs] <- second
  out[pairs[, 2:1, drop = FALSE]] <- second
  out
}
