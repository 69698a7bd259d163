# Predictions from the shrunk coefficients: the fitted model a fit stores
# gives the design (one matrix per linear predictor, its columns named by
# the estimates they multiply) and the inverse link; the draws give the
# rest. prediction_design() is the one place that knows a model class, so
# other classes add a method and predict() works for them.

#' Predictions from a shrinkage fit
#'
#' `predict()` gives the posterior of the linear predictor (`type = "link"`)
#' or of the mean response (`type = "response"`) for new data (or the
#' model's own), computed draw by draw from the shrunk coefficients:
#' posterior mean, median, standard deviation and an equal-tailed interval
#' per observation, and with `draws = TRUE` the draws themselves.
#' `fitted()` gives the posterior mean response of the model's own
#' observations, `nobs()` their number.
#'
#' The fit must hold the fitted model, as `parvolen(model)` stores it, and
#' the model's class must have a [prediction_design()] method: linear and
#' generalised linear models (`lm`, `glm`, `glm.nb` and other classes that
#' inherit from `lm`), the fixed part of lme4 and nlme mixed models, and
#' `nnet::multinom`. For a mixed model the predictions are those of the
#' fixed effects alone (random effects at zero). Fits of a vector of
#' estimates, of [model_inputs()] results, and of models without a known
#' design (lavaan) are refused with an error that says so.
#'
#' Because the response is a non-linear function of the coefficients, the
#' posterior mean of the response is not the response at the posterior
#' mean of the coefficients; on the link scale the posterior mean is exactly
#' the model matrix times the coefficients' posterior mean.
#'
#' @param object A `"parvolen"` object from [parvolen()] of a fitted model.
#' @param newdata A data frame with the model's predictors; `NULL` (default)
#'   for the data the model was fitted to.
#' @param type `"link"` (default) for the linear predictor, `"response"` for
#'   the mean response (the inverse link of the linear predictor; class
#'   probabilities for `multinom`).
#' @param level Probability of the interval (default 0.95).
#' @param draws `TRUE` to return the draws instead of their summaries: a
#'   matrix with one row per draw (chain after chain) and one column per
#'   observation, or for several outcomes an array draws x observations x
#'   outcomes.
#' @param ... Unused; a misspelt argument is refused by name.
#' @return `predict()`: a data frame with one row per observation (per
#'   observation and outcome for `multinom`, with columns `observation` and
#'   `outcome`) and columns `mean`, `median`, `sd`, `lower`, `upper`; with
#'   `draws = TRUE` the draws. `fitted()`: a named vector. `nobs()`: a
#'   number.
#' @examples
#' fit <- glm(am ~ wt + hp, data = mtcars, family = binomial)
#' shrunk <- parvolen(fit, chains = 2, iterations = 1000, burnin = 500, seed = 1)
#' new <- data.frame(wt = c(2.5, 3.5), hp = c(100, 200))
#' predict(shrunk, new, type = "response")
#' dim(predict(shrunk, new, draws = TRUE))
#' head(fitted(shrunk))
#' nobs(shrunk)
#' @name predict.parvolen
#' @importFrom stats predict fitted nobs
#' @export
predict.parvolen <- function(object, newdata = NULL, type = c("link", "response"), level = 0.95,
                             draws = FALSE, ...) {
  check_unused_dots(list(...), "predict()", c("newdata", "type", "level", "draws"))
  type <- match_choice(type, c("link", "response"), "type")
  check_level(level)
  if (!is.logical(draws) || length(draws) != 1L || is.na(draws)) input_error("draws", "must be TRUE or FALSE.")
  if (!is.null(newdata) && !is.data.frame(newdata)) {
    input_error("newdata", "must be a data frame with the model's predictors, or NULL.")
  }
  design <- fit_design(object, newdata)
  values <- predictor_draws(object, design)
  if (type == "response") {
    if (is.null(design$inverse)) {
      input_error("type", "= \"response\" is not known for this model; use type = \"link\".")
    }
    values <- design$inverse(values)
  } else if (length(values) == 1L) {
    values <- values[[1L]]
  } else {
    values <- simplify2array(values)
  }
  if (draws) return(values)
  summarise_predictions(values, level, design$observations)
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
  model <- stored_model(object, "nobs()")
  n <- tryCatch(stats::nobs(model), error = function(e) NULL)
  if (is.null(n)) {
    input_error("object", "holds a ", class(model)[1L], " model whose number of observations ",
                "nobs() does not know.")
  }
  n
}

#' The design of a fitted model, for predictions
#'
#' `prediction_design()` is what [predict()][predict.parvolen] asks of a
#' model class: for a data frame of predictors (or the model's own data),
#' the model matrix of every linear predictor, with columns named by the
#' estimates they multiply (the names [model_inputs()] gives them), and the
#' inverse link that turns the linear predictors into the mean response.
#' Methods cover `lm` and its descendants (`glm`, `glm.nb`), mgcv's `gam`
#' (its linear-predictor matrix), `merMod` and `lme` (fixed part), and
#' `multinom`; the default refuses, naming the class. Write a method for another class when its coefficients map to
#' model-matrix columns.
#'
#' @param model A fitted model, as `parvolen()` stores it.
#' @param newdata A data frame, or `NULL` for the model's own data.
#' @param ... Unused.
#' @return A list with `predictors` (a named list of numeric matrices, one
#'   per linear predictor, one row per observation, columns named by
#'   estimate), `inverse` (a function of the list of linear-predictor draws,
#'   each a draws x observations matrix, returning the response draws: a
#'   matrix, or an array draws x observations x outcomes; `NULL` when the
#'   response is not known) and `observations` (their names).
#' @examples
#' fit <- lm(mpg ~ wt + factor(cyl), data = mtcars)
#' d <- prediction_design(fit, data.frame(wt = 3, cyl = 6))
#' d$predictors
#' @export
prediction_design <- function(model, newdata = NULL, ...) UseMethod("prediction_design")

#' @rdname prediction_design
#' @export
prediction_design.default <- function(model, newdata = NULL, ...) {
  input_error("object", "holds a model of class ", class(model)[1L], " whose design parvolen cannot ",
              "rebuild, so it cannot predict from it; a prediction_design() method for the class ",
              "would say how.")
}

#' @rdname prediction_design
#' @export
prediction_design.lm <- function(model, newdata = NULL, ...) {
  if (is.matrix(stats::coef(model))) {
    input_error("object", "holds a multivariate lm; predict() handles one outcome per model.")
  }
  tt <- stats::delete.response(stats::terms(model))
  x <- if (is.null(newdata)) {
    stats::model.matrix(model)
  } else {
    design_matrix(tt, newdata, model$xlevels, model$contrasts)
  }
  fam <- tryCatch(stats::family(model), error = function(e) NULL)
  offset <- if (is.null(newdata)) stats::model.offset(stats::model.frame(model)) else
    stats::model.offset(stats::model.frame(tt, newdata, na.action = stats::na.pass, xlev = model$xlevels))
  one_predictor(x, if (inherits(fam, "family")) fam$linkinv else identity, offset)
}

#' @rdname prediction_design
#' @export
prediction_design.gam <- function(model, newdata = NULL, ...) {
  # mgcv's own design: parametric columns and smooth bases alike
  x <- if (is.null(newdata)) stats::predict(model, type = "lpmatrix") else
    stats::predict(model, newdata, type = "lpmatrix")
  offset <- attr(x, "model.offset")
  one_predictor(x, stats::family(model)$linkinv, if (!is.null(offset) && length(offset) == nrow(x)) offset)
}

#' @rdname prediction_design
#' @export
prediction_design.merMod <- function(model, newdata = NULL, ...) {
  tt <- stats::delete.response(stats::terms(model, fixed.only = TRUE))
  x <- if (is.null(newdata)) {
    lme4::getME(model, "X")
  } else {
    frame <- stats::model.frame(model, fixed.only = TRUE)
    design_matrix(tt, newdata, stats::.getXlevels(tt, frame), attr(lme4::getME(model, "X"), "contrasts"))
  }
  one_predictor(x, stats::family(model)$linkinv)
}

#' @rdname prediction_design
#' @export
prediction_design.lme <- function(model, newdata = NULL, ...) {
  data <- nlme_data(model)
  form <- stats::formula(model)
  frame <- stats::model.frame(form, data)
  tt <- stats::delete.response(stats::terms(frame))
  x <- design_matrix(tt, if (is.null(newdata)) data else newdata, stats::.getXlevels(tt, frame),
                     model$contrasts)
  one_predictor(x, identity)
}

#' @rdname prediction_design
#' @export
prediction_design.multinom <- function(model, newdata = NULL, ...) {
  tt <- stats::delete.response(stats::terms(model))
  x <- if (is.null(newdata)) stats::model.matrix(model) else
    design_matrix(tt, newdata, model$xlevels, model$contrasts)
  classes <- model$lev
  if (is.null(classes) || length(classes) < 2L) {
    input_error("object", "holds a multinom model whose outcome classes are not known.")
  }
  if (length(classes) == 2L) return(one_predictor(x, stats::plogis))
  others <- classes[-1L]
  predictors <- stats::setNames(lapply(others, function(cl) {
    m <- x
    colnames(m) <- paste(cl, colnames(x), sep = ":")
    m
  }), others)
  inverse <- function(eta) {
    # softmax with the first class at zero, shifted for stability
    top <- do.call(pmax, c(eta, list(0)))
    e <- lapply(eta, function(v) exp(v - top))
    base <- exp(-top)
    total <- base + Reduce(`+`, e)
    simplify2array(c(stats::setNames(list(base / total), classes[1L]), lapply(e, `/`, total)))
  }
  list(predictors = predictors, inverse = inverse, observations = rownames(x))
}

#' @rdname prediction_design
#' @export
prediction_design.lavaan <- function(model, newdata = NULL, ...) {
  input_error("object", "holds a lavaan model: its estimates are not the coefficients of a ",
              "model matrix, so predict() has no design to use.")
}

# The model matrix of `newdata` under the model's terms, factor levels and
# contrasts.
design_matrix <- function(tt, newdata, xlevels, contrasts) {
  frame <- stats::model.frame(tt, newdata, na.action = stats::na.pass, xlev = xlevels)
  stats::model.matrix(tt, frame, contrasts.arg = contrasts)
}

# A design with one linear predictor (an offset added when the model has one).
one_predictor <- function(x, inverse, offset = NULL) {
  x <- as.matrix(x)
  if (!is.null(offset) && length(offset) == nrow(x) && any(offset != 0)) attr(x, "offset") <- offset
  list(predictors = list(x), inverse = function(eta) inverse(eta[[1L]]), observations = rownames(x))
}

# The stored model of a fit, or an input error saying why there is none.
stored_model <- function(object, what) {
  model <- object$inputs$model
  if (is.null(model)) {
    input_error("object", "holds no fitted model: it was fitted to ",
                if (inherits(object$inputs, "parvolen_inputs") && !is.null(object$inputs$terms))
                  "the result of model_inputs(); give parvolen() the model itself"
                else "a vector of estimates, whose design is not known",
                ", for ", what, ".")
  }
  model
}

# The design of a fit's model for `newdata`, checked against the estimates.
fit_design <- function(object, newdata) {
  design <- prediction_design(stored_model(object, "predict()"), newdata)
  known <- names(object$estimates)
  model <- stored_model(object, "predict()")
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
  lapply(design$predictors, function(x) {
    cols <- intersect(colnames(x), colnames(beta))
    eta <- beta[, cols, drop = FALSE] %*% t(x[, cols, drop = FALSE])
    offset <- attr(x, "offset")
    if (!is.null(offset)) eta <- eta + rep(offset, each = nrow(eta))
    dimnames(eta) <- list(NULL, design$observations)
    eta
  })
}

# Mean, median, sd and interval of every column (and outcome) of the draws.
summarise_predictions <- function(values, level, observations) {
  probs <- c((1 - level) / 2, (1 + level) / 2)
  one <- function(m) {
    q <- apply(m, 2L, stats::quantile, probs = c(0.5, probs), names = FALSE)
    data.frame(mean = colMeans(m), median = q[1L, ], sd = apply(m, 2L, stats::sd),
               lower = q[2L, ], upper = q[3L, ])
  }
  if (length(dim(values)) == 2L) {
    out <- one(values)
    rownames(out) <- observations
    return(out)
  }
  outcomes <- dimnames(values)[[3L]]
  parts <- lapply(seq_along(outcomes), function(j) {
    cbind(data.frame(observation = observations, outcome = outcomes[j], stringsAsFactors = FALSE),
          one(values[, , j]))
  })
  out <- do.call(rbind, parts)
  rownames(out) <- NULL
  out
}
