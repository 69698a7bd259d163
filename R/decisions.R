# Decision summaries read off the draws: the probability of each estimate's
# sign, the probability that it exceeds a size that matters, and how much of
# it the prior took (the shrinkage factor).

#' Decision summaries: direction, size and shrinkage of each estimate
#'
#' Three statistics per estimate, computed from the draws a fit holds:
#'
#' * `p_direction`: the posterior probability of the sign of the posterior
#'   median (the probability of direction, between 0.5 and 1), with
#'   `direction` `"+"` or `"-"`. A probability of direction of 0.975 says as
#'   much as a 95% equal-tailed interval that just touches zero.
#' * `p_beyond` (with `rope`): the posterior probability that the absolute
#'   value of the estimate exceeds `rope`, a size that matters in practice,
#'   in the units of the estimates reported (the model's, or the
#'   standardised scale with `standardized = TRUE`).
#' * `kappa`: the shrinkage factor, the share of the estimate the prior took
#'   (see below), its posterior mean with an equal-tailed interval
#'   (`kappa.low`, `kappa.high`); `NA` for unpenalized estimates.
#'
#' @section The shrinkage factor:
#' Given the variances of a draw, the prior precision of a shrunk estimate
#' is `p_i = 1 / (lambda2 * tau2_i)` on the scale it was shrunk on (`tau2_i =
#' 1` for the ridge). For uncorrelated estimates with standard errors
#' `se_i` this gives the familiar factor
#' `kappa_i = 1 / (1 + lambda2 * tau2_i / se_i^2)`: the posterior mean given
#' the variances is `(1 - kappa_i)` times the estimate, so the posterior mean
#' is `(1 - E[kappa_i])` times the estimate; 0 leaves an estimate as it was,
#' 1 shrinks it to zero. For correlated estimates with precision matrix
#' `Q` (the inverse of the covariance matrix) the posterior mean given the
#' variances is `(I - K) b` with the shrinkage matrix
#' `K = (Q + P)^-1 P`, `P = diag(p)`, and `kappa_i` is its diagonal entry:
#' the weight the prior takes from estimate i itself, equal to the ratio of
#' its posterior variance to its prior variance given the variances, and
#' always between 0 and 1. It reduces to the familiar factor when `Q` is
#' diagonal; the posterior mean then also depends on the other estimates
#' (through the off-diagonal entries of `K`), so `(1 - E[kappa_i])` times
#' the estimate is no longer the posterior mean.
#'
#' With a diagonal covariance matrix the factors take O(K) per draw. With a
#' correlated one each draw costs a factorisation of a K x K matrix; the
#' factors then come from all draws up to about 2e9 floating-point
#' operations, and beyond that from evenly spaced draws (at least 100; the
#' number used is the `draws` attribute of the result). The lasso and the
#' horseshoe store their local variances for this whether or not `keep_tau2`
#' shows them in the draws.
#'
#' @param x A `"parvolen"` object from [parvolen()].
#' @param rope `NULL` (default), or the size that matters: one positive
#'   number for every estimate, or one per estimate (named, or in the order
#'   of the estimates), in the units of `standardized`.
#' @param level Probability of the interval of the shrinkage factor.
#' @param standardized `TRUE` to read `rope` (and report the medians) on the
#'   scale the estimates were shrunk on; default `FALSE`, the model's units.
#'   The probabilities of direction and the shrinkage factors do not depend
#'   on it.
#' @param ... Unused; a misspelt argument is refused by name.
#' @return A data frame (class `"parvolen_decisions"`, printed rounded) with
#'   one row per estimate, named by it (`d["smokeTRUE", ]`), and columns
#'   * `term`, `group` (`"(unpenalized)"` for estimates left unshrunk),
#'     `penalized`, `median`;
#'   * `direction`, `p_direction`, then `rope` and `p_beyond` when `rope` is
#'     given;
#'   * `kappa`, `kappa.low`, `kappa.high`.
#'
#'   The attribute `draws` says how many draws the shrinkage factors came
#'   from, `units` in which units `median` and `rope` are (`"model"`,
#'   `"standardised"`, or `"estimates"` for inputs without a scale); the
#'   printed header says it.
#' @examples
#' est <- c(a = 1.2, b = 0.1, c = -0.05, d = 2)
#' fit <- parvolen(est, covmatrix = diag(0.1, 4), chains = 2,
#'                 iterations = 1000, burnin = 200, seed = 1)
#' decisions(fit)
#' decisions(fit, rope = 0.5)
#' # posterior mean = (1 - E[kappa]) x estimate for uncorrelated estimates
#' cbind(coef(fit, type = "mean"), (1 - decisions(fit)$kappa) * est)
#' @export
decisions <- function(x, ...) UseMethod("decisions")

#' @rdname decisions
#' @export
decisions.parvolen <- function(x, rope = NULL, level = 0.95, standardized = FALSE, ...) {
  check_unused_dots(list(...), "decisions()", c("rope", "level", "standardized"))
  check_level(level)
  standardized <- check_standardized_request(x, standardized)
  names <- names(x$estimates)
  rope <- check_rope(rope, names)
  draws <- estimate_draws(x, standardized)
  direction <- direction_probabilities(draws)
  out <- data.frame(term = names, group = unname(shrinkage_groups(x)),
                    penalized = unname(x$penalized),
                    median = unname(apply(draws, 2L, stats::median)),
                    direction = unname(ifelse(direction$positive >= direction$negative, "+", "-")),
                    p_direction = unname(pmax(direction$positive, direction$negative)),
                    stringsAsFactors = FALSE)
  if (!is.null(rope)) {
    out$rope <- unname(rope)
    out$p_beyond <- unname(beyond_probabilities(draws, rope))
  }
  kappa <- shrinkage_factor_draws(x)
  probs <- c((1 - level) / 2, (1 + level) / 2)
  out$kappa <- unname(colMeans(kappa))
  bounds <- apply(kappa, 2L, function(v) {
    if (anyNA(v)) c(NA_real_, NA_real_) else stats::quantile(v, probs, names = FALSE)
  })
  out$kappa.low <- bounds[1L, ]
  out$kappa.high <- bounds[2L, ]
  rownames(out) <- names
  structure(out, draws = attr(kappa, "draws"), units = decision_units(x, standardized),
            class = c("parvolen_decisions", "data.frame"))
}

# In which units the medians and `rope` of decisions() are.
decision_units <- function(x, standardized) {
  if (standardized) return("standardised")
  if (isTRUE(x$settings$standardized)) "model" else "estimates"
}

#' @export
print.parvolen_decisions <- function(x, digits = 3, ...) {
  check_unused_dots(list(...), "print()", "digits")
  digits <- check_digits(digits)
  draws <- attr(x, "draws")
  cat("Decisions per estimate: probability of direction",
      if (!is.null(x$p_beyond)) ", of exceeding `rope`", "; kappa: shrinkage factor",
      if (!is.null(draws) && !is.na(draws)) paste0(" (from ", format_count(draws), " draws)"),
      "\n", sep = "")
  what <- if (!is.null(x$rope)) "Medians and `rope`" else "Medians"
  units <- attr(x, "units")
  if (!is.null(units)) {
    cat(what, switch(units,
      standardised = " on the standardised scale (standardized = TRUE)",
      model = " in the model's units (standardized = TRUE for the standardised scale)",
      estimates = " in the units of the estimates given"), "\n", sep = "")
  }
  tab <- as.data.frame(unclass(x), stringsAsFactors = FALSE)
  rownames(tab) <- tab$term
  tab$term <- NULL
  print(format_table(tab, digits), right = TRUE)
  invisible(x)
}

# The draws of the estimates, one row per draw (chain after chain), one
# column per estimate, in the model's units or on the sampling scale.
estimate_draws <- function(x, standardized = FALSE) {
  k <- length(x$estimates)
  n <- posterior::ndraws(x$draws)
  # the estimates are the first K variables, each one contiguous block
  out <- matrix(.subset(x$draws, seq_len(k * n)), n, k, dimnames = list(NULL, names(x$estimates)))
  if (standardized) out <- out * rep(x$scale, each = n)
  out
}

# Probabilities of a positive and of a negative value, column by column of
# a draws matrix (draws x variables); an exact zero counts for neither.
direction_probabilities <- function(draws) {
  list(positive = colMeans(draws > 0), negative = colMeans(draws < 0))
}

# Probability that the absolute value exceeds `rope` (one per column).
beyond_probabilities <- function(draws, rope) {
  colMeans(abs(draws) > rep(rope, each = nrow(draws)))
}

# The shrinkage factor of every estimate in (a subset of) the draws: a
# draws x K matrix, NA for unpenalized estimates, with the number of draws
# used as attribute "draws". `budget`: floating-point operations allowed
# for correlated estimates before evenly spaced draws stand in for all.
shrinkage_factor_draws <- function(x, budget = 2e9) {
  k <- length(x$estimates)
  n <- posterior::ndraws(x$draws)
  precision <- x$problem$sampled$precision
  diagonal <- all(precision[upper.tri(precision)] == 0)
  rows <- if (diagonal) seq_len(n) else spaced_draws(n, max(100, floor(budget / k^3)))
  tau2 <- local_variance_draws(x)
  if (x$prior$name != "ridge" && is.null(tau2)) {
    # a fit made before the local variances were stored
    return(structure(matrix(NA_real_, length(rows), k, dimnames = list(NULL, names(x$estimates))),
                     draws = length(rows)))
  }
  prior <- prior_precision_draws(x, rows, tau2)
  kappa <- if (diagonal) {
    prior / (prior + rep(diag(precision), each = length(rows)))
  } else {
    shrinkage_factors_cpp(unname(precision), prior, x$problem$linear_algebra %||% "lapack")
  }
  kappa[, !x$penalized] <- NA_real_
  dimnames(kappa) <- list(NULL, names(x$estimates))
  structure(kappa, draws = length(rows))
}

# `m` evenly spaced draws of `n` (all when m >= n).
spaced_draws <- function(n, m) {
  if (m >= n) return(seq_len(n))
  unique(round(seq(1, n, length.out = m)))
}

# The prior precision of every estimate in the draws `rows` (chain after
# chain), on the scale the estimates were shrunk on: 1 / ((lambda2 +
# offset) * tau2), 0 for unpenalized estimates. The offset is added on each
# chain's unit scale, as the sampler adds it. `tau2`: the local variances of
# the shrunk estimates in all draws (local_variance_draws()), NULL for the
# ridge.
prior_precision_draws <- function(x, rows, tau2 = local_variance_draws(x)) {
  k <- length(x$estimates)
  n <- posterior::ndraws(x$draws)
  per_chain <- n %/% x$settings$chains
  chain <- (rows - 1L) %/% per_chain + 1L
  group <- as.integer(x$group)
  pen <- which(x$penalized)
  lambda2 <- group_variance_draws(x)[rows, , drop = FALSE]
  offset <- x$prior$variance_offset * x$settings$units[chain]^2
  variance <- matrix(1, length(rows), length(pen))
  variance[] <- lambda2[, group[pen], drop = FALSE] + offset
  if (!is.null(tau2)) variance <- variance * tau2[rows, , drop = FALSE]
  out <- matrix(0, length(rows), k)
  out[, pen] <- 1 / variance
  out
}

# The group variances of every draw (draws x groups): the draws' own, or
# the fixed values repeated.
group_variance_draws <- function(x) {
  n <- posterior::ndraws(x$draws)
  groups <- levels(x$group)
  fixed <- x$problem$fixed
  if (!is.null(fixed)) {
    return(matrix(rep(as.double(fixed), each = n), n, length(groups), dimnames = list(NULL, groups)))
  }
  vars <- paste0("lambda2[", groups, "]")
  out <- posterior::as_draws_matrix(posterior::subset_draws(x$draws, variable = vars))
  matrix(as.numeric(out), n, length(groups), dimnames = list(NULL, groups))
}

# The local variances of the shrunk estimates (draws x shrunk estimates),
# from the draws when keep_tau2 showed them, else from where the fit keeps
# them; NULL for the ridge.
local_variance_draws <- function(x) {
  shrunk <- names(x$estimates)[x$penalized]
  if (!is.null(x$local)) {
    d <- dim(x$local)
    return(matrix(x$local, d[1L] * d[2L], d[3L], dimnames = list(NULL, shrunk)))
  }
  vars <- paste0("tau2[", shrunk, "]")
  if (!all(vars %in% posterior::variables(x$draws))) return(NULL)
  out <- posterior::as_draws_matrix(posterior::subset_draws(x$draws, variable = vars))
  matrix(as.numeric(out), nrow(out), length(shrunk), dimnames = list(NULL, shrunk))
}

# Whether summary() and tidy() compute the shrinkage factors: always for
# uncorrelated estimates (O(K) per draw), for correlated ones up to 300
# estimates (beyond that a factorisation per draw takes seconds to
# minutes; decisions() computes them on request).
shrinkage_factors_cheap <- function(x) {
  precision <- x$problem$sampled$precision
  length(x$estimates) <= 300L || all(precision[upper.tri(precision)] == 0)
}
