# Beta regression (betareg): the mean model's coefficients are shrunk; the
# precision model, a constant `(phi)` or a linear predictor of its own, is an
# auxiliary parameter and is left unpenalized. Both the mean's links (logit,
# probit, ...) and the precision's are unit-free, so only the columns are
# scaled.

#' @rdname model_inputs
#' @export
model_inputs.betareg <- function(x, shrink = NULL, ...) {
  check_inputs_dots(list(...))
  est <- stats::coef(x)
  mean_est <- stats::coef(x, model = "mean")
  weights <- betareg_weights(x)
  mean_mm <- tryCatch(stats::model.matrix(x, model = "mean"), error = function(e) NULL)
  precision_mm <- tryCatch(stats::model.matrix(x, model = "precision"), error = function(e) NULL)
  precision <- est[setdiff(names(est), names(mean_est))]
  lone <- identical(names(precision), "(phi)")
  parts <- list(
    model_part("mean", mean_est, matrix = mean_mm, weights = weights,
               terms = column_terms(mean_mm, attr(stats::terms(x, model = "mean"), "term.labels")),
               label = "mean model"),
    model_part("precision", precision,
               columns = if (lone) "(phi)" else sub("^\\(phi\\)_", "", names(precision)),
               matrix = if (!lone) precision_mm, role = "precision", weights = weights,
               term_prefix = if (!lone) "(phi)_", label = if (lone) "precision (phi)" else "precision model")
  )
  parts_inputs(x, parts, model_vcov(x), shrink = shrink)
}

betareg_weights <- function(x) {
  w <- x$weights
  if (is.null(w) || length(w) != x$nobs) NULL else as.double(w)
}
