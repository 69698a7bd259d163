# Which shrunk estimates count as selected. The edges of a network (a fit of
# partial_correlations() inputs) by the posterior probability of their sign
# and a size that is not negligible, other estimates by their credible
# interval; see ?selected for the measurements behind the choice.

# The rule a fit is judged by: given, or the default for its kind of input.
selection_rule <- function(x, rule = NULL) {
  if (is.null(rule)) return(if (is_network_fit(x)) "sign" else "interval")
  match_choice(rule, c("sign", "interval"), "rule")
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

# How a picture or a printout names the rule, e.g. "95% interval".
selection_label <- function(rule, level, negligible = 0) {
  text <- if (rule == "sign") paste0("sign probability >= ", format(level))
          else paste0(format(100 * level), "% interval")
  if (negligible > 0) text <- paste0(text, ", |median| >= ", format(negligible))
  text
}
