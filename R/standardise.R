# The standardised scale of estimates: the factor `scale` that maps each
# estimate, in the model's own units, to its value per standard deviation of
# its model-matrix column (and of the outcome, when the outcome has units of
# its own), the convention of glmnet and bayesreg. A prior stated on this
# scale means the same for every estimate of a group, whatever the units of
# the predictors.

# ---- regressions --------------------------------------------------------

# The scale of regression coefficients. `predictor` names the model-matrix
# column of each estimate, `outcome` (mlm only) the response column; both are
# named by the estimates. Returns list(scale = <named vector> or NULL,
# note = <one line>).
regression_scale <- function(x, predictor, outcome = NULL) {
  design <- model_design(x)
  if (is.null(design)) {
    return(no_scale(paste0("the design of this ", class(x)[1L], " model (its model matrix) ",
                           "cannot be recovered")))
  }
  units <- outcome_units(x)
  if (is.na(units) && inherits(x, "survreg")) {
    return(no_scale(paste0("the coefficients of a survreg model on untransformed time are in ",
                           "units of time, whose standard deviation under censoring is not known")))
  }
  if (is.na(units)) {
    return(no_scale(paste0("parvolen does not know whether the coefficients of a ", class(x)[1L],
                           " model are in the units of its outcome")))
  }
  unknown <- setdiff(unique(predictor), colnames(design$matrix))
  if (length(unknown)) {
    return(no_scale(paste0("estimates that are not columns of the model matrix: ",
                           show_values(unknown))))
  }
  if (units && is.null(design$response)) return(no_scale("the outcome of the model cannot be recovered"))
  scaled <- column_scale(design$matrix, predictor, design$weights,
                         response = if (units) design$response, outcome = outcome)
  if (is.null(scaled$scale)) return(scaled)
  list(scale = scaled$scale,
       note = paste0("per standard deviation of each model-matrix column",
                     if (units) " and of the outcome", "; constant columns (the intercept) 1"))
}

# The scale of the estimates whose model-matrix columns `predictor` names
# (named by the estimates): the weighted standard deviation of each column,
# 1 for a constant column, divided by the standard deviation of `response`
# when the coefficients are in the outcome's units (`outcome` picks the
# response column of each estimate when there are several). Returns
# list(scale, note), the scale NULL and the note saying why when it fails.
column_scale <- function(matrix, predictor, weights = NULL, response = NULL, outcome = NULL) {
  sds <- column_sd(matrix, weights)
  constant <- column_constant(matrix, weights)
  scale <- ifelse(constant[predictor], 1, sds[predictor])
  if (!is.null(response)) {
    y_sd <- column_sd(as.matrix(response), weights)
    if (is.null(outcome)) {
      if (length(y_sd) != 1L) return(no_scale("the model has more than one outcome"))
      outcome <- rep(1L, length(predictor))
    } else {
      if (is.null(names(y_sd)) || !all(outcome %in% names(y_sd))) {
        return(no_scale("the outcomes of the model cannot be matched to its coefficients"))
      }
    }
    divide <- y_sd[outcome]
    if (!all(is.finite(divide) & divide > 0)) return(no_scale("the outcome does not vary"))
    scale <- ifelse(constant[predictor], 1, scale / divide)
  }
  scale <- stats::setNames(as.double(scale), names(predictor))
  if (!all(is.finite(scale) & scale > 0)) {
    bad <- names(scale)[!(is.finite(scale) & scale > 0)]
    return(no_scale(paste0("model-matrix columns without a usable standard deviation: ",
                           show_values(bad))))
  }
  list(scale = scale, note = NULL)
}

no_scale <- function(why) list(scale = NULL, note = paste0("none: ", why))

# TRUE when the coefficients are in the outcome's units (lm, mlm, linear
# mixed models, an identity link other than the binomial's), FALSE when they
# are on a unit-free link scale (logit, log, probit, Cox, ordinal, multinomial,
# survreg on log time), NA when parvolen cannot tell.
outcome_units <- function(x) {
  if (inherits(x, c("coxph", "polr", "multinom", "clm", "clmm"))) return(FALSE)
  if (inherits(x, "survreg")) {
    dist <- survival::survreg.distributions[[x$dist]]
    return(if (!is.null(dist$trans)) FALSE else NA)
  }
  if (inherits(x, c("lme", "gls", "lmerMod"))) return(TRUE)
  fam <- tryCatch(stats::family(x), error = function(e) NULL)
  if (inherits(fam, "family")) {
    if (fam$link != "identity") return(FALSE)
    return(!fam$family %in% c("binomial", "quasibinomial"))
  }
  if (inherits(x, "lm")) return(TRUE)
  NA
}

# The model matrix as the model holds it, its prior weights (NULL when it has
# none) and its response, or NULL when the model matrix cannot be had.
model_design <- function(x) {
  if (inherits(x, c("lme", "gls"))) return(nlme_design(x))
  mm <- tryCatch(stats::model.matrix(x), error = function(e) NULL)
  if (is.null(mm) || !is.numeric(mm) || is.null(colnames(mm))) return(NULL)
  mf <- tryCatch(stats::model.frame(x), error = function(e) NULL)
  rows_match <- !is.null(mf) && nrow(mf) == nrow(mm)
  weights <- prior_weights(x, nrow(mm))
  if (is.null(weights) && rows_match) weights <- stats::model.weights(mf)
  list(matrix = mm, weights = weights,
       response = if (rows_match) stats::model.response(mf))
}

# The weights a model's likelihood gives its rows, where the model keeps them
# itself: a glm's prior weights (for a binomial fit to cbind(successes,
# failures) the numbers of trials), multinom's weights (the row totals of a
# matrix of counts), lme4's prior weights. NULL otherwise, or when they do
# not have one entry per row of the model matrix.
prior_weights <- function(x, n) {
  w <- if (inherits(x, "glm")) x$prior.weights
       else if (inherits(x, "multinom")) x$weights
       else if (inherits(x, "merMod")) tryCatch(stats::weights(x), error = function(e) NULL)
  if (is.null(w) || length(w) != n || !is.numeric(w)) NULL else as.double(w)
}

# lme and gls keep no model frame: rebuild the fixed part from the data
# nlme kept. Their weights are variance functions, not prior weights.
nlme_design <- function(x) {
  mf <- tryCatch(stats::model.frame(stats::formula(x), nlme_data(x)), error = function(e) NULL)
  if (is.null(mf)) return(NULL)
  n <- tryCatch(stats::nobs(x), error = function(e) NA)
  if (!identical(as.integer(nrow(mf)), as.integer(n))) return(NULL)
  mm <- tryCatch(stats::model.matrix(stats::terms(mf), mf), error = function(e) NULL)
  if (is.null(mm)) return(NULL)
  list(matrix = mm, weights = NULL, response = stats::model.response(mf))
}

# nlme::getData() looks for a gls model's data from nlme's namespace, so it
# misses data that lived in the function that fitted the model; the
# formula's environment still knows them. (A subset is then not applied, and
# the row count check of the caller refuses the result.)
nlme_data <- function(x) {
  data <- tryCatch(nlme::getData(x), error = function(e) NULL)
  if (!is.null(data) || is.null(x$call$data)) return(data)
  eval(x$call$data, environment(stats::formula(x)))
}

# Standard deviation of each column. Weights count observations, as they do
# in the likelihood: a row of weight 3 counts as three rows, and the
# denominator is N - 1 with N the sum of the weights, so that frequency
# weights, aggregated binomial counts and one row per observation give one
# standard deviation. Weights that sum to less than the number of rows of
# positive weight (relative weights) are first scaled to mean 1; without
# weights, or with equal ones, this is the usual n - 1 standard deviation.
column_sd <- function(m, weights = NULL) {
  m <- as.matrix(m)
  storage.mode(m) <- "double"
  w <- usable_weights(weights, nrow(m))
  m <- m[w > 0, , drop = FALSE]
  w <- w[w > 0]
  n <- nrow(m)
  if (n < 2L) return(stats::setNames(rep(NA_real_, ncol(m)), colnames(m)))
  if (sum(w) < n) w <- w * n / sum(w)
  total <- sum(w)
  centre <- colSums(m * w) / total
  centred <- sweep(m, 2L, centre)
  stats::setNames(sqrt(colSums(w * centred^2) / (total - 1)), colnames(m))
}

# Columns that take one value among the observations that count.
column_constant <- function(m, weights = NULL) {
  m <- as.matrix(m)
  w <- usable_weights(weights, nrow(m))
  m <- m[w > 0, , drop = FALSE]
  stats::setNames(apply(m, 2L, function(col) all(col == col[1L])), colnames(m))
}

usable_weights <- function(weights, n) {
  if (is.null(weights) || length(weights) != n || anyNA(weights)) rep(1, n) else as.double(weights)
}

# ---- lavaan ---------------------------------------------------------------

# The completely standardised solution of the kept free parameters (`free`:
# the free rows of the parameter table in the order of coef(); `keep`: the
# rows kept after equal copies are collapsed) and its covariance matrix by
# the delta method, as lavaan computes vcov.std.all, except for variances:
# their standardised values are 1 (exogenous variables) or 1 - R^2, fixed by
# the other standardised parameters, so their delta-method covariance is
# singular. They are scaled by the fixed factor at the estimates instead,
# which keeps the matrix of full rank; every other block is lavaan's.
# Returns list(scale, standardized, note).
lavaan_standardized <- function(x, free, keep) {
  fail <- function(why) list(scale = NULL, standardized = NULL, note = paste0("none: ", why))
  model <- x@Model
  if (tryCatch(model@nefa > 0L, error = function(e) FALSE)) {
    return(fail("rotated (EFA) blocks are not standardised"))
  }
  est <- as.vector(lavaan::coef(x))
  theta <- tryCatch(lavaan::lav_model_get_parameters(model), error = function(e) NULL)
  if (is.null(theta) || length(theta) != length(est) ||
      max(abs(theta - est)) > 1e-8 * max(1, abs(est))) {
    return(fail("lavaan's free parameters do not match coef()"))
  }
  pt <- lavaan::parTable(x)
  rows <- match(free$id, pt$id)
  std_at <- function(theta) {
    all <- lavaan_std_all(x, theta)
    if (length(all) != nrow(pt)) stop("the standardised solution does not match the parameter table")
    all[rows]
  }
  values <- tryCatch(std_at(theta), error = function(e) NULL)
  jacobian <- if (!is.null(values)) tryCatch(central_jacobian(std_at, theta), error = function(e) NULL)
  if (is.null(jacobian) || !all(is.finite(values[keep])) || !all(is.finite(jacobian[keep, ]))) {
    return(fail("lavaan's standardised solution is not finite at the estimates"))
  }
  factor <- ifelse(est[keep] != 0, values[keep] / est[keep], diag(jacobian)[keep])
  if (!all(is.finite(factor) & factor > 0)) {
    return(fail("lavaan's standardised solution does not map every estimate by a positive factor"))
  }
  variance <- free$op[keep] == "~~" & free$lhs[keep] == free$rhs[keep]
  g <- jacobian[keep, , drop = FALSE]
  g[variance, ] <- 0
  g[cbind(which(variance), keep[variance])] <- factor[variance]
  v <- as.matrix(lavaan::vcov(x))
  covmatrix <- g %*% v %*% t(g)
  covmatrix <- (covmatrix + t(covmatrix)) / 2
  list(scale = factor,
       standardized = list(estimates = values[keep], covmatrix = covmatrix),
       note = paste0("lavaan's completely standardised solution (std.all); the estimates are ",
                     "mapped to it by `scale`, their ratio to it at the fit"))
}

# std.all of every row of the parameter table at free parameters `theta`.
lavaan_std_all <- function(x, theta) {
  model <- lavaan::lav_model_set_parameters(x@Model, theta)
  user <- lavaan::lav_model_get_parameters(model, type = "user")
  lavaan::standardizedSolution(x, type = "std.all", se = FALSE, zstat = FALSE, pvalue = FALSE,
                               ci = FALSE, remove.eq = FALSE, remove.ineq = FALSE,
                               remove.def = FALSE, est = user, GLIST = model@GLIST)$est.std
}

# Central differences, steps relative to the size of each parameter.
central_jacobian <- function(f, theta) {
  h <- .Machine$double.eps^(1 / 3) * pmax(1, abs(theta))
  columns <- lapply(seq_along(theta), function(j) {
    up <- theta
    down <- theta
    up[j] <- theta[j] + h[j]
    down[j] <- theta[j] - h[j]
    (f(up) - f(down)) / (up[j] - down[j])
  })
  do.call(cbind, columns)
}

# ---- scales given by the user --------------------------------------------

# One positive finite number per estimate, matched by name when both are
# named. Returns the scale named like the estimates.
check_scale <- function(scale, estimates) {
  if (is.null(scale)) return(NULL)
  k <- length(estimates)
  if (!is.numeric(scale) || !is.null(dim(scale)) && length(dim(scale)) > 1L && min(dim(scale)) > 1L) {
    input_error("scale", "must be a numeric vector, one positive number per estimate.")
  }
  if (length(scale) != k) {
    input_error("scale", "must have one entry per estimate (", k, "), not ", length(scale), ".")
  }
  bad <- is.na(scale) | !is.finite(scale) | scale <= 0
  if (any(bad)) {
    where <- if (is.null(names(scale))) which(bad) else names(scale)[bad]
    input_error("scale", "must hold positive finite numbers; not so for: ", show_values(where), ".")
  }
  given <- names(scale)
  own <- names(estimates)
  if (!is.null(given)) {
    if (is.null(own)) {
      input_error("scale", "has names but the estimates have none; name the estimates or give ",
                  "`scale` without names, in the estimates' order.")
    }
    if (anyDuplicated(given) || !setequal(given, own)) {
      input_error("scale", "has names that do not match the names of the estimates (",
                  show_values(setdiff(union(given, own), intersect(given, own))), ").")
    }
    scale <- scale[own]
  }
  stats::setNames(as.double(scale), own)
}

# ---- estimates of one group in different units ----------------------------

# Estimates of one group share one prior variance, so they should be on one
# scale. When the standard errors of a group's penalized estimates span more
# than `orders` orders of magnitude, the estimates are most likely in
# different units (coefficients of predictors in grams and in tonnes), and one
# prior variance cannot suit them all: one warning (class
# "parvolen_scale_warning") names the worst group, the others in passing.
# `group`: a factor or vector (NA for estimates in no group), NULL for one
# group. Returns, invisibly, the names of the groups that span too much.
check_mixed_scales <- function(se, group, penalized, orders = 2) {
  k <- length(se)
  if (is.null(group)) group <- rep("all", k)
  group <- as.factor(group)
  spans <- lapply(levels(group), function(g) {
    m <- which(penalized & !is.na(group) & group == g & is.finite(se) & se > 0)
    if (length(m) < 2L) return(NULL)
    lo <- m[which.min(se[m])]
    hi <- m[which.max(se[m])]
    list(group = g, ratio = se[hi] / se[lo], lo = lo, hi = hi)
  })
  spans <- Filter(function(s) !is.null(s) && s$ratio > 10^orders, spans)
  off <- vapply(spans, `[[`, "", "group")
  if (!length(off)) return(invisible(character()))
  worst <- spans[[which.max(vapply(spans, `[[`, 0, "ratio"))]]
  label <- function(i) if (is.null(names(se))) paste0("estimate ", i) else paste0("'", names(se)[i], "'")
  msg <- paste0(
    "The standard errors of the shrunk estimates ",
    if (nlevels(group) > 1L) paste0("of group '", worst$group, "' ") else "",
    "span a factor of ", format_size(worst$ratio), " (", format_size(se[worst$lo]), " for ",
    label(worst$lo), " to ", format_size(se[worst$hi]), " for ", label(worst$hi), "): ",
    "the estimates are in different units, and one prior variance cannot suit them all. ",
    if (length(off) > 1L) paste0("(Also: ", show_values(setdiff(off, worst$group)), ".) "),
    "Give `scale` (what maps each estimate to a common unit, such as the standard deviation ",
    "of its predictor), or standardise the inputs (for a regression: scale() the predictors ",
    "and the outcome)."
  )
  classed_warning("parvolen_scale_warning", msg)
  invisible(off)
}

# `standardized`: NULL, or list(estimates, covmatrix) with one estimate (and
# one row and column) per estimate of the inputs; returned named like them.
check_standardized <- function(standardized, names) {
  if (is.null(standardized)) return(NULL)
  k <- length(names)
  if (!is.list(standardized) || !all(c("estimates", "covmatrix") %in% names(standardized))) {
    input_error("standardized", "must be NULL or a list of `estimates` and `covmatrix`.")
  }
  est <- standardized$estimates
  cov <- standardized$covmatrix
  if (!is.numeric(est) || length(est) != k) {
    input_error("standardized", "must hold one standardised estimate per estimate (", k, ").")
  }
  if (!is.matrix(cov) || !is.numeric(cov) || nrow(cov) != k || ncol(cov) != k) {
    input_error("standardized", "must hold a ", k, " x ", k, " covariance matrix.")
  }
  est <- stats::setNames(as.double(est), names)
  dimnames(cov) <- if (is.null(names)) NULL else list(names, names)
  list(estimates = est, covmatrix = cov)
}

# The inputs on the standardised scale: `standardized` when the inputs carry
# it, otherwise `estimates * scale` with `covmatrix * outer(scale, scale)`;
# NULL without a scale.
standardized_inputs <- function(inputs) {
  if (!is.null(inputs$standardized)) return(inputs$standardized)
  s <- inputs$scale
  if (is.null(s)) return(NULL)
  cov <- inputs$covmatrix
  list(estimates = inputs$estimates * s,
       covmatrix = if (is.matrix(cov) && nrow(cov) == length(s)) cov * outer(s, s))
}

# ---- separation -------------------------------------------------------------

# TRUE for a model whose coefficients are on a link scale without units
# (logit, log, probit, Cox, ordinal, multinomial): where an outcome that some
# predictors predict perfectly sends the estimates off to infinity.
link_scale <- function(x) isFALSE(tryCatch(outcome_units(x), error = function(e) NA))

# On the standardised link scale a standard error above 10 (a log odds ratio
# per standard deviation of the predictor known to within +-20) does not come
# from data that inform the coefficient: the likelihood is flat in that
# direction, as under separation (or nearly aliased columns). Returns the
# standardised standard errors of the `checked` estimates above the limit,
# named, or NULL.
separated_estimates <- function(covmatrix, scale, checked, link, limit = 10) {
  if (!isTRUE(link) || is.null(scale) || !is.matrix(covmatrix) || nrow(covmatrix) != length(scale)) {
    return(NULL)
  }
  se <- sqrt(pmax(diag(covmatrix), 0)) * scale
  huge <- checked & is.finite(se) & se > limit
  if (!any(huge)) NULL else stats::setNames(se[huge], names(scale)[huge])
}

# What a separated model's inputs say, in the refusal of a singular
# covariance matrix and in the warning otherwise.
separation_text <- function(separated) {
  worst <- which.max(separated)
  paste0(
    "The standard errors of ", show_values(names(separated)), " are huge (up to ",
    format_size(separated[[worst]]), " per standard deviation of the predictor, on the link ",
    "scale): the outcome looks separated (a predictor, or a combination of predictors, predicts ",
    "it perfectly, or a category has no events), so the model's estimates run off to infinity and ",
    "its covariance matrix is no normal approximation of the likelihood. Refit with a ",
    "bias-reduced or penalised fit (for instance brglm2 or logistf), or merge or drop the ",
    "categories or predictors that separate the outcome."
  )
}
