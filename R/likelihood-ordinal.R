# The log-likelihood of a proportional-odds (cumulative link) model,
# MASS::polr, as a function of its coefficients and thresholds: the outcome
# is category j when the latent eta + e falls between thresholds j - 1 and
# j, so P(y = j) = F(zeta_j - eta) - F(zeta_{j-1} - eta).

#' @rdname model_loglik
#' @export
model_loglik.polr <- function(model, inputs = model_inputs(model), ...) {
  inputs <- loglik_inputs(model, inputs, list(...))
  dist <- latent_distribution(model$method)
  if (is.null(dist)) no_likelihood(model, paste0("its ", model$method, " link"))
  est <- inputs$estimates
  thresholds <- names(model$zeta)
  if (!all(thresholds %in% names(est))) {
    no_likelihood(model, paste0("its thresholds (", show_values(setdiff(thresholds, names(est))),
                                ") are not among the estimates"))
  }
  coefficients <- setdiff(names(est), thresholds)
  design <- linear_design(model, coefficients, est[coefficients], model$lp)
  mf <- stats::model.frame(model)
  category <- match(as.character(stats::model.response(mf)), model$lev)
  w <- stats::model.weights(mf) %||% rep(1, length(category))
  keep <- w > 0
  if (anyNA(category[keep])) no_likelihood(model, "its outcome levels cannot be recovered")
  category <- category[keep]
  w <- w[keep]
  design$x <- design$x[keep, , drop = FALSE]
  design$offset <- design$offset[keep]
  beta_index <- match(coefficients, names(est))
  zeta_index <- match(thresholds, names(est))
  rows <- function(theta) {
    eta <- eta_rows(theta[, beta_index, drop = FALSE], design)
    cuts <- cbind(-Inf, theta[, zeta_index, drop = FALSE], Inf)
    # the cut below and above each observation's category, draws x obs
    below <- cuts[, category, drop = FALSE] - eta
    above <- cuts[, category + 1L, drop = FALSE] - eta
    drop(log_interval(dist, below, above) %*% w)
  }
  loglik_function(names(est), rows, 4L * length(category))
}
