# fixest models (feols, feglm, fepois, femlm, fenegbin): the coefficients
# with the model's own covariance matrix (the one it was estimated or
# summarised with, clustered or not); the fixed effects are absorbed and
# not among the estimates. Columns are scaled by their standard deviations
# over the observations used, and a linear model's coefficients by the
# outcome's as well. A negative binomial's theta is left out.

#' @rdname model_inputs
#' @export
model_inputs.fixest <- function(x, shrink = NULL, ...) {
  check_inputs_dots(list(...))
  est <- stats::coef(x)
  est <- est[names(est) != ".theta"]
  mm <- tryCatch(stats::model.matrix(x, type = c("rhs", "iv.endo")), error = function(e) NULL)
  if (is.null(mm)) mm <- tryCatch(stats::model.matrix(x, type = "rhs"), error = function(e) NULL)
  columns <- sub("^fit_", "", names(est))
  units <- fixest_units(x)
  part <- model_part("coefficients", est, columns = columns, matrix = mm, units = units,
                     response = if (units) tryCatch(stats::model.matrix(x, type = "lhs"), error = function(e) NULL),
                     weights = tryCatch(stats::weights(x), error = function(e) NULL),
                     label = "model")
  left_out <- if (length(x$fixef_vars)) {
    paste0("the fixed effects of ", show_values(x$fixef_vars), " (absorbed: not estimates of the model)")
  }
  parts_inputs(x, list(part), model_vcov(x), shrink = shrink, left_out = left_out)
}

# TRUE when the coefficients are in the outcome's units: a linear model, or
# a gaussian family on the identity link.
fixest_units <- function(x) {
  if (identical(x$method_type, "feols") || identical(x$method, "feols")) return(TRUE)
  fam <- x$family
  if (inherits(fam, "family")) return(fam$link == "identity" && fam$family %in% c("gaussian", "quasi"))
  identical(fam, "gaussian")
}
