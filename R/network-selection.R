# Which shrunk estimates count as selected. The edges of a network (a fit of
# partial_correlations() inputs) by the posterior probability of their sign,
# other estimates by their credible interval; see ?selected for why.

# The rule a fit is judged by: given, or the default for its kind of input.
selection_rule <- function(x, rule = NULL) {
  if (is.null(rule)) return(if (is_network_fit(x)) "sign" else "interval")
  match_choice(rule, c("sign", "interval"), "rule")
}

is_network_fit <- function(x) inherits(x$inputs, "parvolen_partial_correlations")

# TRUE for each of `variables` that `rule` selects at `level`.
select_by_rule <- function(x, variables, rule, level) {
  if (rule == "sign") return(sign_probability(x, variables) >= level)
  ci <- stats::confint(x, parm = variables, level = level)
  stats::setNames(ci[, 1L] > 0 | ci[, 2L] < 0, variables)
}

# The posterior probability of each variable's more probable sign: the
# larger of the shares of draws above and below zero.
sign_probability <- function(x, variables) {
  index <- match(variables, posterior::variables(x$draws))
  draws <- read_block(x$draws, index, posterior::ndraws(x$draws))
  stats::setNames(pmax(colMeans(draws > 0), colMeans(draws < 0)), variables)
}

# How a picture or a printout names the rule, e.g. "95% interval".
selection_label <- function(rule, level) {
  if (rule == "sign") paste0("sign probability >= ", format(level))
  else paste0(format(100 * level), "% interval")
}
