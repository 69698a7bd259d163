# Posterior summaries and convergence diagnostics of many variables at once.
#
# Contract. summarise_columns(arr, probs) returns, for each variable, the
# numbers that
#
#   posterior::summarise_draws(arr, mean, median, sd,
#                              ~posterior::quantile2(.x, probs),
#                              posterior::rhat, posterior::ess_bulk, posterior::ess_tail)
#
# returns (posterior 1.4.0's definitions: type 7 quantiles, rank-normalised
# split Rhat, bulk and tail ESS with Geyer's initial monotone sequence): the
# median and the quantiles exactly, the other measures to a relative 1e-12,
# and NA exactly where posterior gives NA. tests/testthat/test-summaries.R
# checks this on draws that reach every edge case. One exception: for chains
# of 2 or 3 iterations, posterior's split_chains() drops a dimension and its
# tail ESS then runs across chains (with 3 or more of them); here it is NA,
# as for any split chain shorter than three draws.
#
# Two ways to compute it:
# - "fast" (the default): the vectorised code of R/summaries-*.R, which
#   handles blocks of variables at once and is about ten times faster than
#   posterior, whose functions run once per variable (about 30 s for 1,000
#   variables of 12,000 draws);
# - "posterior": posterior::summarise_draws() itself, slow, for checking the
#   fast path or for a user who prefers posterior's own code. Chosen with
#   options(parvolen.summaries = "posterior").

SUMMARY_COLUMNS <- c("mean", "median", "sd", "lower", "upper", "rhat", "ess_bulk", "ess_tail")

# `arr`: iterations x chains x variables (a draws_array or a plain array with
# variable names); `probs`: the two probabilities of the interval;
# `variables`: the indices of the variables to summarise, in the order of the
# rows. Returns a data frame with one row per variable, named after it, and
# the columns SUMMARY_COLUMNS (lower and upper: the quantiles at `probs`).
# `diagnostics = FALSE` leaves rhat, ess_bulk and ess_tail NA (and skips
# their cost). `block`: how many variables the fast path handles at once.
summarise_columns <- function(arr, probs, variables = seq_len(dim(arr)[3L]), diagnostics = TRUE,
                              block = 16L) {
  switch(summaries_path(),
         fast = fast_summaries(arr, probs, variables, diagnostics, block),
         posterior = posterior_summaries(arr, probs, variables, diagnostics))
}

# The way chosen by options(parvolen.summaries = ...).
summaries_path <- function() {
  match_choice(getOption("parvolen.summaries", "fast"), c("fast", "posterior"), "parvolen.summaries")
}

# An all-NA result table for the variables named `names`, filled in by
# either path.
empty_summary_table <- function(names, n_rows = length(names)) {
  matrix(NA_real_, n_rows, length(SUMMARY_COLUMNS), dimnames = list(names, SUMMARY_COLUMNS))
}

# The reference path: posterior::summarise_draws() on the chosen variables.
# posterior refuses repeated variable names, so each variable is summarised
# once and its row repeated where it was asked for more than once.
posterior_summaries <- function(arr, probs, variables, diagnostics) {
  variables <- as.integer(variables)
  table <- empty_summary_table(dimnames(arr)[[3L]][variables], length(variables))
  distinct <- unique(variables)
  if (!length(distinct)) return(as.data.frame(table))
  draws <- posterior::as_draws_array(unclass(arr)[, , distinct, drop = FALSE])
  measures <- list(
    mean = mean, median = stats::median, sd = stats::sd,
    interval = function(x) stats::setNames(posterior::quantile2(x, probs), c("lower", "upper")))
  if (diagnostics) {
    measures <- c(measures, list(rhat = posterior::rhat, ess_bulk = posterior::ess_bulk,
                                 ess_tail = posterior::ess_tail))
  }
  summary <- do.call(posterior::summarise_draws, c(list(draws), measures))
  computed <- names(summary)[-1L]
  values <- matrix(unlist(lapply(summary[computed], as.numeric), use.names = FALSE), length(distinct))
  table[, computed] <- values[match(variables, distinct), , drop = FALSE]
  as.data.frame(table)
}

# The names of a fit's group variances among its draws (lambda2[...]).
group_variance_names <- function(x) {
  vars <- posterior::variables(x$draws)
  vars[startsWith(vars, "lambda2[")]
}

# Posterior statistics of the named variables (rows), diagnostics included
# unless `diagnostics = FALSE`.
draw_statistics <- function(x, variables, level = 0.95, diagnostics = TRUE) {
  probs <- c((1 - level) / 2, (1 + level) / 2)
  index <- match(variables, posterior::variables(x$draws))
  summarise_columns(x$draws, probs, variables = index, diagnostics = diagnostics)
}
