# Zero-inflated and hurdle count models (pscl): a count part and a zero
# part, each a linear predictor on a unit-free link (log; logit or another
# binomial link, or a count model's log link for a zero hurdle). The
# coefficients of both are shrunk, each part's intercept is left
# unpenalized; `group = "parts"` gives each part its own group. A negative
# binomial part's log(theta) is an estimate too, in a part "theta" of its
# own, left unpenalized.

#' @rdname model_inputs
#' @export
model_inputs.zeroinfl <- function(x, shrink = NULL, ...) {
  check_inputs_dots(list(...))
  count_parts_inputs(x, shrink)
}

#' @rdname model_inputs
#' @export
model_inputs.hurdle <- function(x, shrink = NULL, ...) {
  check_inputs_dots(list(...))
  count_parts_inputs(x, shrink)
}

count_parts_inputs <- function(x, shrink) {
  est <- stats::coef(x)
  weights <- if (length(x$weights) == x$n) as.double(x$weights)
  part <- function(name, label) {
    mine <- startsWith(names(est), paste0(name, "_"))
    mm <- tryCatch(stats::model.matrix(x, model = name), error = function(e) NULL)
    labels <- tryCatch(attr(stats::terms(x, model = name), "term.labels"), error = function(e) NULL)
    model_part(name, est[mine], columns = sub(paste0("^", name, "_"), "", names(est)[mine]),
               matrix = mm, weights = weights, terms = column_terms(mm, labels),
               term_prefix = paste0(name, "_"), label = label)
  }
  parts <- list(part("count", "count part"), part("zero", "zero part"))
  parts <- Filter(function(p) length(p$estimates) > 0L, parts)
  v <- model_vcov(x)
  full <- count_parts_vcov(x, v)
  if (!is.null(full)) {
    log_theta <- setdiff(rownames(full), rownames(v))
    # zeroinfl's theta is one number, a hurdle's is named by part
    theta <- if (inherits(x, "zeroinfl")) x$theta[[1L]] else x$theta[sub("_Log\\(theta\\)$", "", log_theta)]
    parts <- c(parts, list(model_part("theta", stats::setNames(log(as.double(theta)), log_theta),
                                      role = "dispersion", label = "negative binomial log(theta)")))
    v <- full
    if (!is.null(weights) && any(weights != 1)) {
      # pscl's score of log(theta) leaves the prior weights out, so its
      # Hessian of a weighted fit is not the weighted likelihood's: the
      # covariance is the inverse of that likelihood's own curvature
      est <- unlist(lapply(parts, `[[`, "estimates"))
      names(est) <- unlist(lapply(parts, function(p) names(p$estimates)), use.names = FALSE)
      loglik <- count_parts_loglik(x, list(estimates = est), hurdle = inherits(x, "hurdle"))
      curvature <- -numeric_hessian(loglik, est, sqrt(diag(v)[names(est)]))
      v <- tryCatch(solve(curvature), error = function(e) v[names(est), names(est)])
      dimnames(v) <- list(names(est), names(est))
    }
  }
  parts_inputs(x, parts, v, shrink = shrink)
}

# The covariance matrix of a negative binomial part's coefficients and its
# log(theta), "count_Log(theta)" (and "zero_Log(theta)" for a hurdle's
# negative binomial zero part). pscl's vcov() drops log(theta)'s rows from
# the inverse Hessian of optim(), which the fit keeps; the full inverse is
# rebuilt from it and must give vcov() back. NULL without a negative
# binomial part, or when the Hessian is not there.
count_parts_vcov <- function(x, v) {
  negbin <- if (is.list(x$dist)) x$dist[c("count", "zero")] == "negbin" else c(count = x$dist == "negbin", zero = FALSE)
  if (!any(unlist(negbin)) || is.null(v)) return(NULL)
  coefs <- names(stats::coef(x))
  count <- coefs[startsWith(coefs, "count_")]
  zero <- coefs[startsWith(coefs, "zero_")]
  theta <- function(part) if (isTRUE(negbin[[part]])) paste0(part, "_Log(theta)")
  # the parameters of each optim() run, in its order
  runs <- if (inherits(x, "zeroinfl")) list(list(x$optim, c(count, zero, theta("count"))))
          else if (!is.null(x$optim[["count"]])) list(list(x$optim[["count"]], c(count, theta("count"))),
                                                 list(x$optim$zero, c(zero, theta("zero"))))
          else list(list(x$optim, c(count, theta("count"), zero, theta("zero"))))
  blocks <- lapply(runs, function(run) {
    h <- run[[1L]]$hessian
    if (!is.matrix(h) || nrow(h) != length(run[[2L]])) return(NULL)
    inverse <- tryCatch(-solve(h), error = function(e) NULL)
    if (!is.null(inverse)) dimnames(inverse) <- list(run[[2L]], run[[2L]])
    inverse
  })
  if (any(vapply(blocks, is.null, FALSE))) return(NULL)
  names <- unlist(lapply(runs, `[[`, 2L))
  full <- matrix(0, length(names), length(names), dimnames = list(names, names))
  for (b in blocks) full[rownames(b), colnames(b)] <- b
  if (!all(coefs %in% rownames(v)) || max(abs(full[coefs, coefs] - v[coefs, coefs])) > 1e-8 * max(abs(v))) {
    return(NULL)
  }
  full
}
