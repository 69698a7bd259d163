# Predictions from the shrunk coefficients: the fitted model a fit stores
# (parvolen(model) and model_inputs(model) both carry it) gives the design
# (one matrix and one offset per linear predictor, its columns named by the
# estimates they multiply) and the inverse link; the draws give the rest.
# prediction_design() (likelihood-design.R) is the one place that knows a
# model class, so other classes add a method and predict() works for them;
# draws of new observations come from likelihood-sampling.R.

#' Predictions from a shrinkage fit
#'
#' `predict()` gives the posterior of the linear predictor (`type = "link"`),
#' of the mean response (`type = "response"`) or of new observations
#' (`type = "prediction"`) for new data (or the model's own), computed draw
#' by draw from the shrunk coefficients: posterior mean, median, standard
#' deviation and an equal-tailed interval per observation, and with
#' `draws = TRUE` the draws themselves. `fitted()` gives the posterior mean
#' response of the model's own observations, `nobs()` their number.
#'
#' The fit must hold the fitted model, as `parvolen(model)` and
#' `parvolen(model_inputs(model, ...))` store it, and the model's class must
#' have a [prediction_design()] method: linear and generalised linear models
#' (`lm`, `glm`, `glm.nb` and other classes that inherit from `lm`), mgcv's
#' `gam` (with its smooths shrunk too: `model_inputs(fit, shrink =
#' "smooth")`), the fixed part of lme4 and nlme mixed models, `nnet::multinom`
#' and `MASS::polr` (class probabilities), `betareg` (the mean), pscl's
#' `zeroinfl` and `hurdle` (the expected count), and pooled imputations (new
#' data only). For a mixed model the predictions are those of the fixed
#' effects alone (random effects at zero), with the offset, as lme4's
#' `predict(fit, re.form = NA)`. Fits of a vector of estimates and of models
#' without a known design (lavaan) are refused with an error that says so.
#'
#' Offsets count, whether given as `offset()` terms of the formula or as the
#' model's `offset =` argument, which is evaluated in `newdata` as
#' `predict.glm()` does. `newdata` is taken as the model's own `predict()`
#' takes it: zero rows give zero rows; a row with a missing predictor gives
#' `NA` for that row; a variable it lacks, a variable of another type than
#' the model's and a factor level the model was not fitted to are refused
#' with an error naming them. On the model's own data a model fitted with
#' `na.action = na.exclude` gives `NA` for the excluded rows, as
#' `fitted.glm()` does.
#'
#' The draws are those of the likelihood the fit sampled: on a fit sampled
#' under the model's own likelihood (`settings$likelihood` `"exact"`, as
#' [parvolen()]'s default makes it where the normal approximation moves the
#' answers) the predictions carry that posterior, with nothing else changed.
#'
#' @section Auxiliary parameters:
#' What a prediction needs besides the coefficients comes from the draws
#' where it is among the estimates, else from the fitted model: `polr`'s
#' thresholds and the theta of a negative binomial model (`glm.nb`,
#' `hurdle`) are the fit's; a beta regression's precision (`"(phi)"`, or
#' its precision model) is among the estimates, so `type = "prediction"`
#' takes it from the draws, draw by draw. For `type = "prediction"` the dispersion of
#' `lm` and of a gaussian, Gamma or inverse gaussian `glm` (the residual
#' variance; the fit's moment estimate, as `summary.glm()` gives it) is
#' drawn, one per draw, from a scaled inverse chi-square around the fit's
#' estimate on its residual degrees of freedom (for a gaussian model the
#' exact posterior of the residual variance), which carries its uncertainty
#' into the intervals. Binomial trials and prior
#' weights are the model's for its own rows; for new data they are
#' evaluated in `newdata` (the `weights =` argument, or a
#' `cbind(successes, failures)` response), which must hold what they need.
#'
#' @section New observations:
#' `type = "prediction"` draws one new observation per draw and row from the
#' family's sampling distribution at that draw's mean response: normal
#' (`lm`, gaussian), binomial (a proportion of the row's trials, as `glm`
#' holds the response; 0 or 1 for a single trial), Poisson, negative
#' binomial (`glm.nb`), Gamma, inverse gaussian, and beta (`betareg`, with
#' each draw's precision). It uses R's random
#' numbers, so `set.seed()` before `predict()` repeats it. Its intervals are
#' posterior predictive intervals: they hold a new observation with the
#' stated probability, where `type = "response"` holds the mean.
#'
#' Because the response is a non-linear function of the coefficients, the
#' posterior mean of the response is not the response at the posterior
#' mean of the coefficients; on the link scale the posterior mean is exactly
#' the model matrix times the coefficients' posterior mean, plus the offset.
#'
#' @param object A `"parvolen"` object from [parvolen()] of a fitted model.
#' @param newdata A data frame with the model's predictors (and the
#'   variables of its offset); `NULL` (default) for the data the model was
#'   fitted to.
#' @param type `"link"` (default) for the linear predictor, `"response"` for
#'   the mean response (the inverse link of the linear predictor; class
#'   probabilities for `multinom` and `polr`; the expected count for
#'   `zeroinfl` and `hurdle`), `"prediction"` for draws of new observations
#'   (see "New observations").
#' @param level Probability of the interval (default 0.95).
#' @param draws `TRUE` to return the draws instead of their summaries: a
#'   matrix with one row per draw (chain after chain) and one column per
#'   observation, or for several outcomes an array draws x observations x
#'   outcomes.
#' @param ... Unused; a misspelt argument is refused by name.
#' @return `predict()`: a data frame with one row per observation (per
#'   observation and outcome for `multinom` and `polr` probabilities, with
#'   columns `observation` and `outcome`) and columns `mean`, `median`,
#'   `sd`, `lower`, `upper` (`NA` for a row with a missing predictor); with
#'   `draws = TRUE` the draws. `fitted()`: a named vector (a matrix of class
#'   probabilities for `multinom` and `polr`). `nobs()`: a number.
#' @examples
#' fit <- glm(am ~ wt + hp, data = mtcars, family = binomial)
#' shrunk <- parvolen(fit, chains = 2, iterations = 1000, burnin = 500, seed = 1)
#' new <- data.frame(wt = c(2.5, 3.5), hp = c(100, 200))
#' predict(shrunk, new, type = "response")
#' dim(predict(shrunk, new, draws = TRUE))
#' head(fitted(shrunk))
#' nobs(shrunk)
#'
#' # counts with an exposure: the offset is evaluated in the new data
#' counts <- glm(carb ~ wt, family = poisson, data = mtcars, offset = log(gear))
#' shrunk <- parvolen(counts, chains = 2, iterations = 1000, burnin = 500, seed = 1)
#' set.seed(2)
#' predict(shrunk, data.frame(wt = 3, gear = c(3, 5)), type = "prediction")
#' @name predict.parvolen
#' @importFrom stats predict fitted nobs
#' @export
predict.parvolen <- function(object, newdata = NULL, type = c("link", "response", "prediction"),
                             level = 0.95, draws = FALSE, ...) {
  check_unused_dots(list(...), "predict()", c("newdata", "type", "level", "draws"))
  type <- match_choice(type, c("link", "response", "prediction"), "type")
  check_level(level)
  check_flag(draws, "draws")
  if (!is.null(newdata) && !is.data.frame(newdata)) {
    input_error("newdata", "must be a data frame with the model's predictors, or NULL.")
  }
  design <- fit_design(object, newdata)
  values <- predictor_draws(object, design)
  if (type != "link") {
    if (is.null(design$inverse)) {
      input_error("type", "= \"", type, "\" is not known for this model; use type = \"link\".")
    }
    # the outcome's distribution is checked before any mean is computed
    outcome <- if (type == "prediction") {
      outcome_distribution(stored_model(object, "predict()"), newdata, estimate_draws(object))
    }
    values <- design$inverse(values)
    if (type == "prediction") values <- draw_outcomes(values, outcome)
  } else if (length(values) == 1L) {
    values <- values[[1L]]
  } else {
    values <- simplify2array(values)
  }
  padded <- pad_excluded(values, design)
  if (draws) return(padded$values)
  summarise_predictions(padded$values, level, padded$observations)
}

#' @rdname predict.parvolen
#' @export
fitted.parvolen <- function(object, ...) {
  check_unused_dots(list(...), "fitted()")
  p <- predict.parvolen(object, type = "response")
  if (!is.null(p$outcome)) {
    return(matrix(p$mean, ncol = length(unique(p$outcome)),
                  dimnames = list(unique(p$observation), unique(p$outcome))))
  }
  stats::setNames(p$mean, rownames(p))
}

#' @rdname predict.parvolen
#' @export
nobs.parvolen <- function(object, ...) {
  check_unused_dots(list(...), "nobs()")
  model <- stored_model(object, "nobs()")
  n <- model_nobs(model)
  if (is.null(n)) {
    input_error("object", "holds a ", class(model)[1L], " model whose number of observations ",
                "nobs() does not know.")
  }
  n
}

# The number of observations of a fitted model: lavaan's over all groups,
# and for pooled imputations that of one imputed data set (each has all
# the rows).
model_nobs <- function(model) {
  if (inherits(model, "mira")) model <- model$analyses
  if (!is.object(model) && is.list(model) && length(model)) return(model_nobs(model[[1L]]))
  n <- if (inherits(model, "lavaan")) {
    tryCatch(lavaan::lavInspect(model, "ntotal"), error = function(e) NULL)
  } else {
    # pscl's fits keep their n without a nobs() method
    tryCatch(stats::nobs(model), error = function(e) NULL) %||% if (is.list(model)) model$nobs %||% model$n
  }
  if (is.numeric(n) && length(n) == 1L && is.finite(n)) n
}

# Results on the model's own rows with the rows na.exclude left out put
# back as NA, as napredict() does for the model's own predict().
pad_excluded <- function(values, design) {
  observations <- design$observations
  if (is.null(design$na_action) || !inherits(design$na_action, "exclude")) {
    return(list(values = values, observations = observations))
  }
  index <- stats::naresid(design$na_action, stats::setNames(seq_along(observations), observations))
  full <- names(index) %||% as.character(seq_along(index))
  values <- if (length(dim(values)) == 3L) values[, index, , drop = FALSE] else values[, index, drop = FALSE]
  dimnames(values)[[2L]] <- full
  list(values = values, observations = full)
}

# The stored model of a fit, or an input error saying why there is none.
stored_model <- function(object, what) {
  model <- object$inputs$model
  if (is.null(model)) {
    input_error("object", "holds no fitted model: it was fitted to ",
                if (inherits(object$inputs, "parvolen_inputs") && !is.null(object$inputs$terms))
                  "inputs made without one; give parvolen() the model, or model_inputs() of it"
                else "a vector of estimates, whose design is not known",
                ", for ", what, ".")
  }
  model
}

# The design of a fit's model for `newdata`, checked against the estimates.
fit_design <- function(object, newdata) {
  model <- stored_model(object, "predict()")
  design <- prediction_design(model, newdata)
  known <- names(object$estimates)
  coefs <- tryCatch(stats::coef(model), error = function(e) NULL)
  aliased <- if (is.numeric(coefs) && is.null(dim(coefs))) names(coefs)[is.na(coefs)] else character()
  for (i in seq_along(design$predictors)) {
    unknown <- setdiff(colnames(design$predictors[[i]]), known)
    left_out <- setdiff(unknown, aliased)
    if (length(left_out)) {
      input_error("object", "was fitted to part of the model's coefficients: the columns ",
                  show_values(left_out), " have no estimate, so predictions would leave them out. ",
                  "Shrink them too (see model_inputs()) to predict.")
    }
    if (length(unknown)) {
      # aliased coefficients were dropped: their columns count for zero,
      # as predict.lm() has them
      classed_warning("parvolen_prediction_warning",
                      paste0("Columns of aliased coefficients count as zero: ", show_values(unknown), "."))
    }
  }
  if (is.null(design$observations)) design$observations <- as.character(seq_len(nrow(design$predictors[[1L]])))
  design
}

# Draws of every linear predictor: a list of draws x observations matrices.
predictor_draws <- function(object, design) {
  beta <- estimate_draws(object)
  etas <- lapply(seq_along(design$predictors), function(i) {
    x <- design$predictors[[i]]
    cols <- intersect(colnames(x), colnames(beta))
    eta <- beta[, cols, drop = FALSE] %*% t(x[, cols, drop = FALSE])
    offset <- design$offsets[[i]]
    if (!is.null(offset)) eta <- eta + rep(offset, each = nrow(eta))
    dimnames(eta) <- list(NULL, design$observations)
    eta
  })
  stats::setNames(etas, names(design$predictors))
}

# Mean, median, sd and interval of every column (and outcome) of the draws.
summarise_predictions <- function(values, level, observations) {
  probs <- c((1 - level) / 2, (1 + level) / 2)
  one <- function(m) {
    none <- rep(NA_real_, ncol(m))
    out <- data.frame(mean = none, median = none, sd = none, lower = none, upper = none)
    # a row with a missing predictor has missing draws: its summaries are NA
    ok <- which(colSums(is.na(m)) == 0L)
    if (length(ok)) {
      m <- m[, ok, drop = FALSE]
      q <- apply(m, 2L, stats::quantile, probs = c(0.5, probs), names = FALSE)
      out[ok, ] <- list(colMeans(m), q[1L, ], apply(m, 2L, stats::sd), q[2L, ], q[3L, ])
    }
    out
  }
  if (length(dim(values)) == 2L) {
    out <- one(values)
    rownames(out) <- observations
    return(out)
  }
  outcomes <- dimnames(values)[[3L]]
  parts <- lapply(seq_along(outcomes), function(j) {
    cbind(data.frame(observation = observations, outcome = outcomes[j], stringsAsFactors = FALSE),
          one(matrix(values[, , j], nrow = dim(values)[1L])))
  })
  out <- do.call(rbind, parts)
  rownames(out) <- NULL
  out
}
