# Which shrunk estimates count as selected. The edges of a network (a fit of
# partial_correlations() inputs) by the posterior probability of their sign,
# at a level that rises with the number of observations, and a size that is
# not negligible; other estimates by their credible interval. See ?selected
# for the measurements behind the choice.

# The rule a fit is judged by: given, or the default for its kind of input.
selection_rule <- function(x, rule = NULL) {
  if (is.null(rule)) return(if (is_network_fit(x)) "sign" else "interval")
  match_choice(rule, c("sign", "interval"), "rule")
}

# The level a fit is judged at: given, or for the sign rule on a network
# Phi(max(sqrt(log n) - 1, SMALL_SAMPLE_Z / sqrt(n - p))), and 0.95
# otherwise. sqrt(log n) is the z that BIC asks of one more parameter; the
# posterior's sign already carries the shrinkage, so one unit less. In small
# samples the normal-theory variance of a large chance partial correlation,
# (1 - r^2)^2 / (n - p + 1), is too small (by the factor (1 - r^2)^2, 0.4
# for a chance r of 0.6 at n - p + 1 = 11), and the sign looks surer than it
# is: the second term, calibrated on null and sparse networks of 10 nodes
# at n = 15 to 100 (validation/network-selection/small-samples.R), asks for
# more there. It binds below about n = p + 40 and leaves the level at
# n >= 100 as it was for up to 58 variables.
selection_level <- function(x, level = NULL, rule = selection_rule(x)) {
  if (!is.null(level)) return(check_level(level))
  if (rule == "sign" && is_network_fit(x)) {
    return(network_sign_level(network_size(x), length(network_structure(x)$nodes)))
  }
  0.95
}

network_sign_level <- function(n, p) {
  stats::pnorm(pmax(sqrt(log(n)) - 1, SMALL_SAMPLE_Z / sqrt(pmax(n - p, 1))))
}

SMALL_SAMPLE_Z <- 7.35

# The number of observations behind a network's partial correlations.
network_size <- function(x) {
  n <- x$inputs$n
  if (!is.numeric(n) || length(n) != 1L || !is.finite(n) || n < 2) {
    input_error("x", "does not record the number of observations of its partial correlations; ",
                "give `level`.")
  }
  n
}

# The smallest shrunken value that counts: given, or 0.05 for the partial
# correlations of a network (whose scale is known) and 0 otherwise.
selection_floor <- function(x, negligible = NULL) {
  if (is.null(negligible)) return(if (is_network_fit(x)) 0.05 else 0)
  if (!is.numeric(negligible) || length(negligible) != 1L || !is.finite(negligible) ||
      negligible < 0) {
    input_error("negligible", "must be a single non-negative number.")
  }
  negligible
}

is_network_fit <- function(x) inherits(x$inputs, "parvolen_partial_correlations")

# TRUE for each of `variables` that `rule` selects at `level` and whose
# posterior median is at least `negligible` in absolute value.
select_by_rule <- function(x, variables, rule, level, negligible = 0) {
  chosen <- if (rule == "sign") {
    sign_probability(x, variables) >= level
  } else {
    ci <- stats::confint(x, parm = variables, level = level)
    stats::setNames(ci[, 1L] > 0 | ci[, 2L] < 0, variables)
  }
  if (negligible > 0) chosen <- chosen & abs(stats::coef(x)[variables]) >= negligible
  chosen
}

# The posterior probability of each variable's more probable sign: the
# larger of the shares of draws above and below zero.
sign_probability <- function(x, variables) {
  index <- match(variables, posterior::variables(x$draws))
  draws <- read_block(x$draws, index, posterior::ndraws(x$draws))
  stats::setNames(pmax(colMeans(draws > 0), colMeans(draws < 0)), variables)
}

# The network's weights refitted on the selected edges: the unselected
# partial correlations fixed at zero and the selected ones at their
# conditional mean given that under the normal approximation,
# r_S - V_SU V_UU^-1 r_U (the constrained maximum of the approximate
# likelihood, as an unregularized refit of the graph on its support).
refit_on_support <- function(x, chosen) {
  raw <- x$estimates
  cov <- x$covmatrix
  s <- which(chosen)
  u <- which(!chosen)
  out <- stats::setNames(numeric(length(raw)), names(raw))
  if (!length(s)) return(out)
  out[s] <- if (!length(u)) raw[s] else {
    raw[s] - drop(cov[s, u, drop = FALSE] %*% solve(cov[u, u, drop = FALSE], raw[u]))
  }
  out
}

# How a picture or a printout names the rule, e.g. "95% interval".
selection_label <- function(rule, level, negligible = 0) {
  text <- if (rule == "sign") paste0("sign probability >= ", format(signif(level, 3)))
          else paste0(format(100 * level), "% interval")
  if (negligible > 0) text <- paste0(text, ", |median| >= ", format(negligible))
  text
}
