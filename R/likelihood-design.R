# The linear predictors of a fitted model for a data frame: the model matrix
# of each predictor (columns named by the estimates they multiply) and its
# offset, from the formula's offset() terms and the model call's `offset =`
# argument alike. predict() rests on it, and so can anything else that
# rebuilds a linear predictor (an exact likelihood): an offset left out here
# would shift every prediction by exactly the offset, with no error.

#' The design of a fitted model, for predictions
#'
#' `prediction_design()` is what [predict()][predict.parvolen] asks of a
#' model class: for a data frame of predictors (or the model's own data),
#' the model matrix of every linear predictor, with columns named by the
#' estimates they multiply (the names [model_inputs()] gives them), the
#' offset of every linear predictor, and the inverse link that turns the
#' linear predictors into the mean response.
#'
#' Offsets count whether the model has them as `offset()` terms of its
#' formula or as an `offset =` argument of its call; for new data the
#' latter is evaluated in `newdata`, as `predict.glm()` does, so `newdata`
#' must hold the variables of both. `newdata` is handled as the class's own
#' `predict()` handles it: zero rows give zero rows, a row with a missing
#' predictor gives a row of `NA`, and a missing variable, a variable of
#' another type than the model's, or a factor level the model was not
#' fitted to are refused with an error that names them.
#'
#' Methods cover `lm` and its descendants (`glm`, `glm.nb`), mgcv's `gam`
#' (its linear-predictor matrix), `merMod` and `lme` (fixed part),
#' `multinom`, `polr` (class probabilities from the fit's thresholds),
#' `betareg` (the mean), `zeroinfl` and `hurdle` (the expected count), and
#' pooled imputations (the first imputation's model, for new data only);
#' the default refuses, naming the class. Write a method for another class
#' when its coefficients map to model-matrix columns.
#'
#' @param model A fitted model, as `parvolen()` stores it.
#' @param newdata A data frame, or `NULL` for the model's own data.
#' @param ... Unused; a misspelt argument is refused by name.
#' @return A list with `predictors` (a named list of numeric matrices, one
#'   per linear predictor, one row per observation, columns named by
#'   estimate), `offsets` (a list of numeric vectors, one per linear
#'   predictor, one entry per observation; zeros when the model has no
#'   offset), `inverse` (a function of the list of linear-predictor draws,
#'   each a draws x observations matrix, returning the response draws: a
#'   matrix, or an array draws x observations x outcomes; `NULL` when the
#'   response is not known), `observations` (their names) and, for the
#'   model's own data, `na_action` (the model's `na.action`, so that
#'   `na.exclude` pads the results with `NA` as `fitted.glm()` does). A
#'   model whose mean response needs estimates that multiply no column
#'   (`polr`'s thresholds, the log(theta) of a negative binomial `hurdle`)
#'   names them in `parameters`; `inverse` then takes their draws, a draws x
#'   parameters matrix, as its second argument.
#' @examples
#' fit <- glm(carb ~ wt + factor(cyl), family = poisson, data = mtcars,
#'            offset = log(gear))
#' d <- prediction_design(fit, data.frame(wt = 3, cyl = 6, gear = 4))
#' d$predictors
#' d$offsets     # log(4)
#' @export
prediction_design <- function(model, newdata = NULL, ...) {
  # no method takes more than newdata
  check_unused_dots(list(...), "prediction_design()", "newdata")
  if (!is.null(newdata) && !is.data.frame(newdata) && !(is.list(newdata) && !is.object(newdata))) {
    input_error("newdata", "must be a data frame with the model's predictors, or NULL.")
  }
  UseMethod("prediction_design")
}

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
  fam <- tryCatch(stats::family(model), error = function(e) NULL)
  inverse <- if (inherits(fam, "family")) fam$linkinv else identity
  if (is.null(newdata)) {
    x <- stats::model.matrix(model)
    return(one_predictor(x, inverse, own_offset(model$offset, nrow(x)), model$na.action))
  }
  d <- terms_design(stats::terms(model), newdata, model$xlevels, model$contrasts,
                    offset_call = model$call$offset)
  one_predictor(d$x, inverse, d$offset)
}

#' @rdname prediction_design
#' @export
prediction_design.gam <- function(model, newdata = NULL, ...) {
  # mgcv's own design: parametric columns and smooth bases alike
  if (is.null(newdata)) {
    x <- stats::predict(model, type = "lpmatrix")
    offset <- attr(x, "model.offset")
    return(one_predictor(x, stats::family(model)$linkinv, own_offset(offset, nrow(x)), model$na.action))
  }
  tt <- stats::terms(model)
  frame <- newdata_frame(stats::delete.response(tt), newdata, model$xlevels,
                         calls = list(model$call$offset), env = environment(stats::formula(model)))
  own <- stats::predict(model, type = "lpmatrix")
  if (nrow(frame) == 0L) return(one_predictor(own[0L, , drop = FALSE], stats::family(model)$linkinv))
  x <- stats::predict(model, newdata, type = "lpmatrix", na.action = stats::na.pass)
  offset <- attr(x, "model.offset")
  one_predictor(x, stats::family(model)$linkinv, own_offset(offset, nrow(x)))
}

#' @rdname prediction_design
#' @export
prediction_design.merMod <- function(model, newdata = NULL, ...) {
  tt <- stats::terms(model, fixed.only = TRUE)
  inverse <- stats::family(model)$linkinv
  if (is.null(newdata)) {
    x <- lme4::getME(model, "X")
    return(one_predictor(x, inverse, own_offset(lme4::getME(model, "offset"), nrow(x)),
                         attr(stats::model.frame(model), "na.action")))
  }
  frame <- stats::model.frame(model, fixed.only = TRUE)
  d <- terms_design(tt, newdata, stats::.getXlevels(stats::delete.response(tt), frame),
                    attr(lme4::getME(model, "X"), "contrasts"), offset_call = model@call$offset)
  one_predictor(d$x, inverse, d$offset)
}

#' @rdname prediction_design
#' @export
prediction_design.lme <- function(model, newdata = NULL, ...) {
  data <- nlme_data(model)
  form <- stats::formula(model)
  frame <- stats::model.frame(form, data)
  tt <- stats::terms(frame)
  # its own rows: those the fit used
  own <- if (is.null(model$na.action)) data else data[-model$na.action, , drop = FALSE]
  d <- terms_design(tt, if (is.null(newdata)) own else newdata, stats::.getXlevels(tt, frame),
                    model$contrasts)
  one_predictor(d$x, identity, d$offset, if (is.null(newdata)) model$na.action)
}

#' @rdname prediction_design
#' @export
prediction_design.multinom <- function(model, newdata = NULL, ...) {
  if (!is.null(attr(stats::terms(model), "offset")) || !is.null(model$call$offset)) {
    # multinom's offsets are a matrix of one column per class
    input_error("object", "holds a multinom model with an offset, whose predictions parvolen does ",
                "not rebuild.")
  }
  x <- if (is.null(newdata)) stats::model.matrix(model) else
    terms_design(stats::terms(model), newdata, model$xlevels, model$contrasts)$x
  na_action <- if (is.null(newdata)) model$na.action
  classes <- model$lev
  if (is.null(classes) || length(classes) < 2L) {
    input_error("object", "holds a multinom model whose outcome classes are not known.")
  }
  if (length(classes) == 2L) return(one_predictor(x, stats::plogis, na_action = na_action))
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
  list(predictors = predictors, offsets = rep(list(numeric(nrow(x))), length(others)),
       inverse = inverse, observations = rownames(x), na_action = na_action)
}

#' @rdname prediction_design
#' @export
prediction_design.polr <- function(model, newdata = NULL, ...) {
  d <- if (is.null(newdata)) {
    list(x = stats::model.matrix(model), offset = stats::model.offset(stats::model.frame(model)))
  } else {
    terms_design(stats::terms(model), newdata, model$xlevels, model$contrasts,
                 offset_call = model$call$offset)
  }
  x <- d$x[, colnames(d$x) != "(Intercept)", drop = FALSE]
  dist <- latent_distribution(model$method)
  # the thresholds are estimates: each draw's own
  inverse <- function(eta, zeta) {
    eta <- eta[[1L]]
    below <- lapply(seq_len(ncol(zeta)), function(j) exp(dist$log_cdf(zeta[, j] - eta)))
    cumulative <- c(list(0 * eta), below, list(0 * eta + 1))
    simplify2array(stats::setNames(lapply(seq_along(model$lev), function(j) {
      cumulative[[j + 1L]] - cumulative[[j]]
    }), model$lev))
  }
  out <- one_predictor(x, identity, own_offset(d$offset, nrow(x)), if (is.null(newdata)) model$na.action)
  out$inverse <- inverse
  out$parameters <- names(model$zeta)
  out
}

#' @rdname prediction_design
#' @export
prediction_design.betareg <- function(model, newdata = NULL, ...) {
  if (!is.null(model$dist) && !identical(model$dist, "beta")) {
    # an extended-support beta (outcomes of exactly 0 or 1) has another
    # mean than the inverse link of its linear predictor
    input_error("object", "holds a betareg model of the ", model$dist, " distribution, whose ",
                "predictions parvolen does not rebuild.")
  }
  inverse <- model$link$mean$linkinv
  if (is.null(newdata)) {
    x <- stats::model.matrix(model, model = "mean")
    return(one_predictor(x, inverse, own_offset(model$offset$mean, nrow(x)), model$na.action))
  }
  frame <- newdata_frame(stats::delete.response(model$terms$full), newdata, model$levels$full,
                         calls = list(model$call$offset))
  d <- frame_design(stats::delete.response(model$terms$mean), frame, model$contrasts$mean,
                    newdata, model$call$offset)
  one_predictor(d$x, inverse, d$offset)
}

#' @rdname prediction_design
#' @export
prediction_design.zeroinfl <- function(model, newdata = NULL, ...) {
  two_parts(model, newdata, function(eta) {
    mu <- exp(eta$count)
    mu * (1 - model$linkinv(eta$zero))
  })
}

#' @rdname prediction_design
#' @export
prediction_design.hurdle <- function(model, newdata = NULL, ...) {
  # a negative binomial part's theta is an estimate, "<part>_Log(theta)":
  # each draw's own
  thetas <- paste0(names(model$theta), "_Log(theta)")
  # log P(y > 0) of a count distribution of mean mu
  positive <- function(dist, mu, log_theta) {
    # an overflowing mean has P(y > 0) = 1 (pnbinom() gives NaN there)
    mu <- pmin(mu, .Machine$double.xmax)
    switch(dist,
           poisson = stats::ppois(0, mu, lower.tail = FALSE, log.p = TRUE),
           negbin = stats::pnbinom(0, size = exp(log_theta), mu = mu, lower.tail = FALSE, log.p = TRUE),
           geometric = stats::pnbinom(0, size = 1, mu = mu, lower.tail = FALSE, log.p = TRUE))
  }
  design <- two_parts(model, newdata, function(eta, theta = NULL) {
    log_theta <- function(part) {
      if (model$dist[[part]] != "negbin") return(NULL)
      theta[, paste0(part, "_Log(theta)")]
    }
    mu <- exp(eta$count)
    zero <- if (model$dist$zero == "binomial") log(model$linkinv(eta$zero))
            else positive(model$dist$zero, exp(eta$zero), log_theta("zero"))
    exp(zero - positive(model$dist$count, mu, log_theta("count")) + log(mu))
  })
  if (length(model$theta)) design$parameters <- thetas
  design
}

#' @rdname prediction_design
#' @export
prediction_design.mira <- function(model, newdata = NULL, ...) pooled_design(model$analyses, newdata)

#' @rdname prediction_design
#' @export
prediction_design.list <- function(model, newdata = NULL, ...) pooled_design(model, newdata)

#' @rdname prediction_design
#' @export
prediction_design.lavaan <- function(model, newdata = NULL, ...) {
  input_error("object", "holds a lavaan model: its estimates are not the coefficients of a ",
              "model matrix, so predict() has no design to use.")
}

# Pooled imputations: the imputations share the model, so new data have
# one design; their own data differ from one imputation to the next.
pooled_design <- function(fits, newdata) {
  if (is.null(newdata)) {
    input_error("newdata", "is needed for a fit of pooled imputations: each imputed data set has ",
                "rows of its own, so there are no fitted values of one data set to give.")
  }
  prediction_design(fits[[1L]], newdata)
}

# The count and zero parts of a pscl model, with their offsets.
two_parts <- function(model, newdata, mean) {
  parts <- c("count", "zero")
  if (is.null(newdata)) {
    x <- lapply(parts, function(p) stats::model.matrix(model, model = p))
    offsets <- lapply(parts, function(p) own_offset(model$offset[[p]], nrow(x[[1L]])))
  } else {
    frame <- newdata_frame(stats::delete.response(model$terms$full), newdata, model$levels,
                           calls = list(model$call$offset))
    d <- lapply(parts, function(p) {
      frame_design(stats::delete.response(model$terms[[p]]), frame, model$contrasts[[p]], newdata,
                   if (p == "count") model$call$offset)
    })
    x <- lapply(d, `[[`, "x")
    offsets <- lapply(d, `[[`, "offset")
  }
  x <- stats::setNames(lapply(seq_along(parts), function(j) {
    m <- as.matrix(x[[j]])
    colnames(m) <- paste0(parts[j], "_", colnames(m))
    m
  }), parts)
  list(predictors = x, offsets = stats::setNames(offsets, parts),
       inverse = function(eta, ...) mean(stats::setNames(eta, parts), ...),
       observations = rownames(x[[1L]]), na_action = if (is.null(newdata)) model$na.action)
}

# A design with one linear predictor.
one_predictor <- function(x, inverse, offset = NULL, na_action = NULL) {
  x <- as.matrix(x)
  list(predictors = list(x), offsets = list(own_offset(offset, nrow(x))),
       inverse = function(eta) inverse(eta[[1L]]), observations = rownames(x), na_action = na_action)
}

# An offset as one number per row: zeros when there is none.
own_offset <- function(offset, n) {
  if (is.null(offset) || !length(offset)) return(numeric(n))
  offset <- as.double(offset)
  if (length(offset) == 1L) rep(offset, n) else offset
}

# The model matrix and offset of `newdata` under a model's terms, levels
# and contrasts; `offset_call` is the model call's `offset =` argument.
terms_design <- function(tt, newdata, xlevels, contrasts, offset_call = NULL) {
  tt <- stats::delete.response(tt)
  frame <- newdata_frame(tt, newdata, xlevels, calls = list(offset_call))
  frame_design(tt, frame, contrasts, newdata, offset_call)
}

# The model matrix and offset of the terms `tt` within a model frame that
# holds their variables (the frame of all of a model's parts).
frame_design <- function(tt, frame, contrasts, newdata, offset_call = NULL) {
  x <- stats::model.matrix(tt, frame, contrasts.arg = contrasts)
  offset <- numeric(nrow(frame))
  variables <- as.list(attr(tt, "variables"))[-1L]
  for (i in attr(tt, "offset")) offset <- offset + frame[[deparse1(variables[[i]])]]
  if (!is.null(offset_call)) {
    given <- eval(offset_call, newdata, environment(tt))
    if (!is.numeric(given) || !length(given) %in% c(1L, nrow(frame))) {
      input_error("newdata", "gives the model's offset (", deparse1(offset_call), ") ", length(given),
                  " values for ", nrow(frame), " rows.")
    }
    offset <- offset + given
  }
  list(x = x, offset = offset)
}

# The model frame of `newdata` under the terms `tt` (without response),
# with the model's factor levels and the rows kept as they are (a missing
# value gives a row of NA). What the class's own predict() would stop on
# deep inside is named here: a variable `newdata` lacks (of the terms or of
# `calls`, such as an `offset =` argument), a variable of another type than
# the model's, and a level the model was not fitted to.
newdata_frame <- function(tt, newdata, xlevels = NULL, calls = list(), env = environment(tt)) {
  if (!is.data.frame(newdata)) {
    newdata <- tryCatch(as.data.frame(newdata), error = function(e) {
      input_error("newdata", "cannot be made a data frame: ", conditionMessage(e))
    })
  }
  env <- env %||% globalenv()
  newdata <- unknown_columns(newdata, attr(tt, "dataClasses"))
  wanted <- unique(c(all.vars(tt), unlist(lapply(calls, all.vars))))
  absent <- wanted[!wanted %in% names(newdata) & !vapply(wanted, outside_constant, FALSE, env = env)]
  if (length(absent)) {
    input_error("newdata", "lacks ", if (length(absent) > 1L) "the variables " else "the variable ",
                show_values(absent, 10L), " that the model's predictions need",
                if (length(absent) < length(wanted)) paste0(" (it has ", show_values(intersect(wanted, names(newdata)), 10L), ")"),
                ".")
  }
  plain <- tryCatch(stats::model.frame(tt, newdata, na.action = stats::na.pass),
                    error = function(e) input_error("newdata", "cannot give the model's variables: ",
                                                    conditionMessage(e)))
  for (v in intersect(names(xlevels), names(plain))) {
    given <- plain[[v]]
    if (!is.factor(given) && !is.character(given) && !is.logical(given)) next
    unknown <- setdiff(unique(as.character(given[!is.na(given)])), xlevels[[v]])
    if (length(unknown)) {
      input_error("newdata", "holds ", if (length(unknown) > 1L) "levels" else "a level", " of ", v,
                  " that the model was not fitted to: ", show_values(unknown),
                  " (its levels: ", show_values(xlevels[[v]], 10L), ").")
    }
  }
  # a factor's own contrasts are dropped with its levels reset; the
  # model's contrasts (given to model.matrix()) put them back
  frame <- withCallingHandlers(
    stats::model.frame(tt, newdata, na.action = stats::na.pass, xlev = xlevels),
    warning = function(w) if (startsWith(conditionMessage(w), "contrasts dropped from factor")) invokeRestart("muffleWarning")
  )
  classes <- attr(tt, "dataClasses")
  if (!is.null(classes)) {
    tryCatch(stats::.checkMFClasses(classes, frame),
             error = function(e) input_error("newdata", "does not match the model: ", conditionMessage(e), "."))
  }
  frame
}

# A column of NA alone (logical, as data.frame(x = NA) makes it) says
# nothing of its type: it takes the model's, so its rows give NA.
unknown_columns <- function(newdata, classes) {
  for (v in intersect(names(classes), names(newdata))) {
    given <- newdata[[v]]
    if (is.logical(given) && all(is.na(given)) && classes[[v]] %in% c("numeric", "factor", "character")) {
      newdata[[v]] <- switch(classes[[v]], numeric = as.double(given), factor = factor(given),
                             character = as.character(given))
    }
  }
  newdata
}

# TRUE when `name` is no column the model needs from new data: a function
# or a single value that the formula's environment holds (a degree, a
# cut-off).
outside_constant <- function(name, env) {
  if (!exists(name, envir = env)) return(FALSE)
  value <- get(name, envir = env)
  is.function(value) || length(value) == 1L
}
