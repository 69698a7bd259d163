# Models of one linear predictor and auxiliary parameters its likelihood
# needs: an ordinal regression's thresholds (polr), a parametric survival
# model's log scale, one per stratum (survreg), a negative binomial's
# log(theta) (glm.nb). The auxiliaries are estimates like the coefficients,
# with their full covariance matrix, left unpenalized and never
# standardised: under the normal approximation a flat prior on them leaves
# the coefficients' posterior exactly what it would be without them, and the
# model's own likelihood (model_loglik()) can then be evaluated at every
# draw instead of being held at their estimates, which would make it
# narrower than the approximation it is set against.

#' @rdname model_inputs
#' @export
model_inputs.polr <- function(x, shrink = NULL, ...) {
  check_inputs_dots(list(...))
  zeta <- x$zeta
  # vcov() of a fit made without Hess = TRUE refits it from its estimates
  # and says so each time; the refit's Hessian is all that is needed of it
  v <- withCallingHandlers(model_vcov(x), message = function(m) {
    if (is.null(x$Hessian)) invokeRestart("muffleMessage")
  })
  auxiliary_inputs(x, stats::coef(x), v, zeta, role = "threshold", label = "the thresholds",
                   shrink = shrink)
}

#' @rdname model_inputs
#' @export
model_inputs.survreg <- function(x, shrink = NULL, ...) {
  check_inputs_dots(list(...))
  v <- model_vcov(x)
  est <- stats::coef(x)
  # a scale fixed by the call (or by the distribution: exponential,
  # Rayleigh) is no estimate, and vcov() does not hold it
  scales <- setdiff(rownames(v), names(est))
  log_scale <- stats::setNames(log(as.double(x$scale))[seq_along(scales)], scales)
  auxiliary_inputs(x, est, v, log_scale, role = "scale",
                   label = if (length(scales) > 1L) "the log scales" else "the log scale", shrink = shrink)
}

#' @rdname model_inputs
#' @export
model_inputs.negbin <- function(x, shrink = NULL, ...) {
  check_inputs_dots(list(...))
  est <- stats::coef(x)
  v <- model_vcov(x)
  theta <- x$theta
  se <- x$SE.theta
  if (is.null(v) || !is.numeric(theta) || !is.numeric(se) || !is.finite(se) || !(se > 0)) {
    # without theta's standard error there is only the coefficients' block
    return(regression_inputs(x, est, v, shrink))
  }
  # vcov() holds theta at its estimate; the expected information of a
  # negative binomial regression has no cross term between the mean's
  # coefficients and theta, so their joint covariance is block diagonal,
  # and theta's block is MASS's standard error mapped to the log scale
  full <- rbind(cbind(v, 0), c(rep(0, nrow(v)), (se / theta)^2))
  dimnames(full) <- list(c(rownames(v), "Log(theta)"), c(rownames(v), "Log(theta)"))
  auxiliary_inputs(x, est, full, c("Log(theta)" = log(theta)), role = "dispersion",
                   label = "log(theta)", shrink = shrink)
}

# The inputs of a regression's coefficients `est` (the default rules of
# regression_inputs()) and of its auxiliary parameters `auxiliary` (named as
# the covariance matrix `v` names them), each with role `role`, scale 1 and
# its own name as term, left unpenalized unless `shrink` names them.
auxiliary_inputs <- function(x, est, v, auxiliary, role, label, shrink = NULL) {
  names_aux <- names(auxiliary)
  if (is.null(v) || is.null(rownames(v)) || !all(names_aux %in% rownames(v))) {
    input_error("x", "is a ", class(x)[1L], " model whose vcov() does not hold ", label, " (",
                show_values(setdiff(names_aux, rownames(v))), "); give the estimates and `covmatrix` ",
                "as a vector.")
  }
  if (!length(names_aux)) return(regression_inputs(x, est, v, shrink))
  coef_rows <- !rownames(v) %in% names_aux
  coefficients <- regression_inputs(x, est, v[coef_rows, coef_rows, drop = FALSE])
  nm <- c(names(coefficients$estimates), names_aux)
  roles <- c(coefficients$roles, stats::setNames(rep(role, length(names_aux)), names_aux))
  shrunk <- choose_shrunk(shrink, nm, roles == "coefficient")
  scale <- if (!is.null(coefficients$scale)) c(coefficients$scale, stats::setNames(rep(1, length(names_aux)), names_aux))
  intercept <- "(Intercept)" %in% nm[!shrunk]
  new_model_inputs(
    c(coefficients$estimates, auxiliary), v[nm, nm, drop = FALSE], unpenalized = nm[!shrunk],
    terms = if (!is.null(coefficients$terms)) c(coefficients$terms, stats::setNames(names_aux, names_aux)),
    note = if (!is.null(shrink)) "the estimates named in `shrink` are shrunk"
           else paste0(if (intercept) "the intercept and ", label, if (intercept || length(names_aux) > 1L) " are" else " is",
                       " left unpenalized"),
    scale = scale,
    scale_note = if (!is.null(scale)) paste0(coefficients$scale_note, "; ", label, " 1")
                 else coefficients$scale_note,
    roles = roles, separated = coefficients$separated)
}
