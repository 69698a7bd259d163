# Log-likelihoods of models with several linear predictors: multinomial
# logistic regression (nnet::multinom) and beta regression (betareg).

#' @rdname model_loglik
#' @export
model_loglik.multinom <- function(model, inputs = model_inputs(model), ...) {
  inputs <- loglik_inputs(model, inputs, list(...))
  est <- inputs$estimates
  mf <- stats::model.frame(model)
  response <- stats::model.response(mf)
  if (is.matrix(response)) {
    counts <- response
    levels <- colnames(response) %||% model$lev
  } else {
    levels <- model$lev
    counts <- outer(as.character(response), levels, "==") * 1
  }
  if (is.null(levels) || ncol(counts) != length(levels)) {
    no_likelihood(model, "its outcome levels cannot be recovered")
  }
  # each row's shares of its outcomes, weighted by its total and prior weight
  # (multinom keeps their product as its weights)
  share <- counts / rowSums(counts)
  share[!is.finite(share)] <- 0
  w <- as.double(model$weights %||% rowSums(counts))
  # which outcome and which model-matrix column each estimate belongs to
  others <- levels[-1L]
  plain <- length(others) == 1L && !any(startsWith(names(est), paste0(others, ":")))
  outcome <- if (plain) rep(others, length(est)) else {
    vapply(names(est), function(n) {
      hit <- others[startsWith(n, paste0(others, ":"))]
      if (length(hit) != 1L) NA_character_ else hit
    }, "")
  }
  if (anyNA(outcome)) no_likelihood(model, "its estimates cannot be matched to its outcomes")
  column <- if (plain) names(est) else substring(names(est), nchar(outcome) + 2L)
  designs <- lapply(others, function(level) {
    mine <- outcome == level
    linear_design(model, column[mine], est[mine], fitted_eta = NULL)
  })
  index <- lapply(others, function(level) which(outcome == level))
  rebuilt <- multinom_probabilities(est, designs, index)
  own <- as.matrix(stats::fitted(model))
  if (ncol(own) == 1L) rebuilt <- rebuilt[, 2L, drop = FALSE]
  if (!identical(dim(own), dim(rebuilt)) || max(abs(own - rebuilt)) > 1e-6) {
    no_likelihood(model, "its probabilities, rebuilt from its model frame, differ from the fit's own")
  }
  shares <- lapply(seq_along(levels), function(l) w * share[, l])
  loglik_function(names(est), function(theta) {
    etas <- lapply(seq_along(others), function(l) eta_rows(theta[, index[[l]], drop = FALSE], designs[[l]]))
    top <- Reduce(pmax, etas, 0)
    log_total <- top + log(exp(-top) + Reduce(`+`, lapply(etas, function(e) exp(e - top))))
    out <- -drop(log_total %*% w)
    for (l in seq_along(others)) out <- out + drop(etas[[l]] %*% shares[[l + 1L]])
    out
  }, nrow(counts) * length(levels))
}

# The fitted probabilities (observations x outcomes) at one parameter vector.
multinom_probabilities <- function(b, designs, index) {
  etas <- vapply(seq_along(designs), function(l) {
    drop(designs[[l]]$x %*% b[index[[l]]]) + designs[[l]]$offset
  }, numeric(nrow(designs[[1L]]$x)))
  etas <- cbind(0, matrix(etas, ncol = length(designs)))
  p <- exp(etas - apply(etas, 1L, max))
  p / rowSums(p)
}

#' @rdname model_loglik
#' @export
model_loglik.betareg <- function(model, inputs = model_inputs(model), ...) {
  inputs <- loglik_inputs(model, inputs, list(...))
  est <- inputs$estimates
  mean_names <- names(stats::coef(model, model = "mean"))
  precision_names <- setdiff(names(est), mean_names)
  x <- stats::model.matrix(model, model = "mean")
  z <- stats::model.matrix(model, model = "precision")
  columns <- if (identical(precision_names, "(phi)")) colnames(z)[1L] else sub("^\\(phi\\)_", "", precision_names)
  if (identical(precision_names, "(phi)") && ncol(z) != 1L) no_likelihood(model, "its precision model is not recognised")
  mean_link <- model$link$mean
  precision_link <- model$link$precision
  mean_part <- linear_design(model, intersect(mean_names, names(est)), est[intersect(mean_names, names(est))],
                             mean_link$linkfun(stats::fitted(model)), matrix = x,
                             offset = model$offset$mean %||% 0)
  precision_part <- linear_design(model, columns, est[precision_names],
                                  precision_link$linkfun(stats::predict(model, type = "precision")),
                                  matrix = z, offset = model$offset$precision %||% 0)
  mean_index <- match(intersect(mean_names, names(est)), names(est))
  precision_index <- match(precision_names, names(est))
  y <- as.double(model$y)
  w <- as.double(model$weights %||% rep(1, length(y)))
  log_y <- log(y)
  log_1my <- log1p(-y)
  loglik_function(names(est), function(theta) {
    mu <- mean_link$linkinv(eta_rows(theta[, mean_index, drop = FALSE], mean_part))
    phi <- precision_link$linkinv(eta_rows(theta[, precision_index, drop = FALSE], precision_part))
    a <- mu * phi
    b <- (1 - mu) * phi
    dens <- lgamma(phi) - lgamma(a) - lgamma(b) + (a - 1) * rep(log_y, each = nrow(a)) +
      (b - 1) * rep(log_1my, each = nrow(a))
    out <- drop(dens %*% w)
    out[is.nan(out) | rowSums(!(a > 0 & b > 0)) > 0] <- -Inf
    out
  }, 4L * length(y))
}
