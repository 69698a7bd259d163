# Log-likelihoods of zero-inflated and hurdle count models (pscl) with
# Poisson, geometric or negative binomial parts; a negative binomial part's
# log(theta) is among the estimates.

#' @rdname model_loglik
#' @export
model_loglik.zeroinfl <- function(model, inputs = model_inputs(model), ...) {
  inputs <- loglik_inputs(model, inputs, list(...))
  count_parts_loglik(model, inputs, hurdle = FALSE)
}

#' @rdname model_loglik
#' @export
model_loglik.hurdle <- function(model, inputs = model_inputs(model), ...) {
  inputs <- loglik_inputs(model, inputs, list(...))
  count_parts_loglik(model, inputs, hurdle = TRUE)
}

count_parts_loglik <- function(model, inputs, hurdle) {
  dist <- if (hurdle) model$dist else list(count = model$dist, zero = "binomial")
  known <- c("poisson", "geometric", "negbin")
  if (!dist$count %in% known) no_likelihood(model, paste0("its ", dist$count, " count part"))
  if (!dist$zero %in% c("binomial", known)) no_likelihood(model, paste0("its ", dist$zero, " zero part"))
  est <- inputs$estimates
  # a negative binomial part's log(theta), when it is among the estimates
  # (model_inputs() puts it there)
  theta_index <- lapply(c(count = "count", zero = "zero"), function(name) {
    if (dist[[name]] != "negbin") return(NULL)
    at <- match(paste0(name, "_Log(theta)"), names(est))
    if (is.na(at)) no_likelihood(model, paste0("the log(theta) of its negative binomial ", name,
                                               " part is not among the estimates"))
    at
  })
  part <- function(name) {
    mine <- setdiff(which(startsWith(names(est), paste0(name, "_"))), theta_index[[name]])
    design <- linear_design(model, sub(paste0("^", name, "_"), "", names(est)[mine]), est[mine], NULL,
                            matrix = stats::model.matrix(model, model = name),
                            offset = model$offset[[name]] %||% 0)
    list(index = mine, design = design)
  }
  count <- part("count")
  zero <- part("zero")
  if (length(count$index) + length(zero$index) + length(unlist(theta_index)) != length(est)) {
    no_likelihood(model, "its estimates are not those of a count and a zero part")
  }
  y <- as.double(model$y)
  w <- as.double(model$weights %||% rep(1, length(y)))
  positive <- y > 0
  constant <- -sum((w * lgamma(y + 1))[positive]) * (dist$count != "geometric")
  zero_inverse <- if (dist$zero == "binomial") (model$linkinv %||% stats::make.link(model$link)$linkinv)
  rows <- function(theta) {
    size <- lapply(theta_index, function(at) if (!is.null(at)) exp(theta[, at]))
    mu <- exp(eta_rows(theta[, count$index, drop = FALSE], count$design))
    log_f0 <- count_log_zero(mu, dist$count, size$count)
    log_f <- count_log_density(mu, y, dist$count, size$count)
    eta_zero <- eta_rows(theta[, zero$index, drop = FALSE], zero$design)
    # rows with a count and rows with none, each as the model has them
    if (hurdle) {
      log_pos <- hurdle_log_positive(eta_zero, dist$zero, zero_inverse, size$zero)
      counted <- log_pos + log_f - log1mexp(log_f0)
      none <- log1mexp(log_pos)
    } else {
      p <- zero_inverse(eta_zero)
      counted <- log1p(-p) + log_f
      none <- log(p + (1 - p) * exp(log_f0))
    }
    out <- drop(counted[, positive, drop = FALSE] %*% w[positive]) +
      drop(none[, !positive, drop = FALSE] %*% w[!positive]) + constant
    out[is.nan(out)] <- -Inf
    out
  }
  loglik <- loglik_function(names(est), rows, 6L * length(y))
  # the rebuilt likelihood must be the fit's own at its estimates
  own <- as.numeric(stats::logLik(model))
  if (abs(loglik(est) - own) > 1e-6 * (1 + abs(own))) {
    no_likelihood(model, "its likelihood, rebuilt from its model frame, differs from the fit's own")
  }
  loglik
}

# log P(Y = 0) of the count distribution at mean mu (draws x observations);
# `size` is a negative binomial's theta, one per draw.
count_log_zero <- function(mu, dist, size = NULL) {
  switch(dist,
         poisson = -mu,
         geometric = -log1p(mu),
         negbin = -size * log1p(mu / size))
}

# log P(Y = y) without the -lgamma(y + 1) of the Poisson and the negative
# binomial (a constant).
count_log_density <- function(mu, y, dist, size = NULL) {
  y_rows <- rep(y, each = nrow(mu))
  switch(dist,
         poisson = y_rows * log(mu) - mu,
         geometric = y_rows * log(mu) - (1 + y_rows) * log1p(mu),
         negbin = y_rows * (log(mu) - log(size + mu)) - size * log1p(mu / size) +
           log_rising(matrix(size, nrow(mu), ncol(mu)), y_rows))
}

# lgamma(size + y) - lgamma(size), the negative binomial's ratio of gamma
# functions, as lgamma(y) - lbeta(size, y): two lgamma() of a theta near
# e^30 (where a likelihood that tends to the Poisson one lets it run) are
# each about 1e15, and their difference, a few hundred, would keep no
# digit. 0 where y is 0.
log_rising <- function(size, y) {
  out <- lgamma(y) - lbeta(size, y)
  out[y == 0] <- 0
  out
}

# log P(Y > 0) of a hurdle's zero part at linear predictor eta.
hurdle_log_positive <- function(eta, dist, inverse, size = NULL) {
  switch(dist,
         binomial = log(inverse(eta)),
         poisson = log1mexp(-exp(eta)),
         geometric = eta - log1p(exp(eta)),
         negbin = log1mexp(count_log_zero(exp(eta), "negbin", size)))
}

# log(1 - exp(a)) for a <= 0, accurate at both ends; keeps a matrix's dims.
log1mexp <- function(a) {
  near <- !is.na(a) & a > -log(2)
  a[near] <- log(-expm1(a[near]))
  a[!near] <- log1p(-exp(a[!near]))
  a
}

# Where the likelihood keeps a floor as an estimate runs off
# (R/likelihood-weak-prior.R): a negative binomial part's log(theta), and a
# zero-inflation part, which tends to the plain count model as its
# intercept goes to minus infinity.
flat_tail_estimates.zeroinfl <- function(model, inputs) {
  c(estimates_in_role(inputs, "dispersion"), estimates_in_part(inputs, "zero"))
}

# A hurdle's zero part is a binary model of its own, bounded unless it is
# separated; a negative binomial zero hurdle, though, fits P(y = 0) through
# mu and theta together, and tends to a Poisson hurdle as theta grows.
flat_tail_estimates.hurdle <- function(model, inputs) {
  zero <- if (identical(model$dist$zero, "negbin")) estimates_in_part(inputs, "zero")
  c(estimates_in_role(inputs, "dispersion"), zero)
}
