# tidy() and glance() (broom's generics): one row per estimate, one row per
# fit, in the columns tidyverse tools expect.

#' Tidy results and one-row summaries
#'
#' `tidy()` gives one row per estimate (and optionally per group variance)
#' in the columns tidyverse tools expect; `glance()` one row describing the
#' fit. To re-run a fit with
#' changed arguments use [update()][stats::update], e.g.
#' `update(fit, prior = "ridge")`.
#'
#' @section Shrinkage:
#' The `shrinkage` column is `1 - estimate / input` (the posterior median
#' over the value given): the share of the input that the posterior took
#' away, for the shrunk estimates only. It is 0 for an estimate left as it
#' was and 1 for one shrunk to zero. A negative shrinkage means that the
#' estimate moved away from zero: through its correlation with
#' other estimates, a shrunk estimate can be pushed as well as pulled (when
#' a correlated neighbour is shrunk, the part of it that this estimate
#' absorbed moves back); above 1 it crossed zero. It is `NA` for
#' unpenalized estimates (the prior took nothing from them; their
#' difference from the input, if any, comes from the shrunk ones), for the
#' group variances, and when the input is zero to
#' working precision: when its absolute value is at most
#' `sqrt(.Machine$double.eps)` (about 1.5e-8) times its standard error (the
#' square root of its variance in the covariance matrix given). Such an input
#' is rounding noise around zero (a partial correlation of -1.6e-17 with a
#' standard error of 0.1, say), and a ratio to it says nothing. The shrinkage factor of the prior itself, draw by draw, is
#' `kappa` (see [decisions()]).
#'
#' @param x A `"parvolen"` object from [parvolen()].
#' @param conf.int Include credible intervals (`conf.low`, `conf.high`)?
#' @param conf.level Their probability (default 0.95).
#' @param effects `"estimates"` (default), `"group_variances"` or both.
#' @param diagnostics Include `rhat`, `ess_bulk` and `ess_tail`? (Default
#'   `FALSE`: they take most of the time for many estimates.)
#' @param standardized `TRUE` for the estimates (input, estimate, interval)
#'   on the scale they were shrunk on; default `FALSE`, the model's units.
#'   The shrinkage is the same on either scale.
#' @param rope `NULL`, or a size that matters: adds `p_beyond`, the
#'   probability that the estimate's absolute value exceeds it (see
#'   [decisions()]), in the units of `standardized`.
#' @param level Probability of the intervals used by `glance()` to count
#'   the selected estimates.
#' @param ... Unused; a misspelt argument is refused by name (an error of class
#'   `"parvolen_input_error"`).
#' @return
#'   * `tidy()`: a data frame with columns `term`, `effect` (`"estimate"` or
#'     `"group_variance"`), `group` (`"(unpenalized)"` for estimates left
#'     unshrunk, as in [summary()][summary.parvolen]), `penalized`, `input`
#'     (the estimate given), `estimate` (posterior median), `std.error`
#'     (posterior standard deviation), `conf.low`, `conf.high`, `shrinkage`
#'     (see "Shrinkage"; `NA` for unpenalized estimates), `p_direction`
#'     (probability of direction), `p_beyond` (with `rope`), `kappa`
#'     (posterior mean of the shrinkage factor; see [decisions()]) for the
#'     estimates, and with `diagnostics = TRUE`, `rhat`, `ess_bulk`,
#'     `ess_tail`.
#'   * `glance()`: a one-row data frame with `prior`, `n_estimates`,
#'     `n_penalized`, `n_groups`, `chains`, `draws` (in all), `n_selected`,
#'     `max_rhat`, `min_ess_bulk`, `min_ess_tail`.
#' @examples
#' est <- c("(Intercept)" = 3, a = 1.2, b = 0.1, c = -0.05, d = 2)
#' fit <- parvolen(est, covmatrix = diag(0.1, 5), group = c(NA, 1, 1, 2, 2),
#'                 chains = 2, iterations = 500, burnin = 200, seed = 1)
#' generics::tidy(fit)
#' generics::tidy(fit, effects = c("estimates", "group_variances"))
#' generics::glance(fit)
#' confint(fit, parm = c("lambda2[1]", "lambda2[2]"))
#' @name tidy.parvolen
#' @importFrom generics tidy glance
#' @export
tidy.parvolen <- function(x, conf.int = TRUE, conf.level = 0.95,
                          effects = "estimates", diagnostics = FALSE, standardized = FALSE,
                          rope = NULL, ...) {
  check_unused_dots(list(...), "tidy()", c("conf.int", "conf.level", "effects", "diagnostics", "standardized", "rope"))
  check_level(conf.level)
  check_flag(conf.int, "conf.int")
  check_flag(diagnostics, "diagnostics")
  standardized <- check_standardized_request(x, standardized)
  known <- c("estimates", "group_variances")
  if (!is.character(effects) || !length(effects) || !all(effects %in% known)) {
    input_error("effects", "must hold \"estimates\" and/or \"group_variances\".")
  }
  est_names <- names(x$estimates)
  rope <- check_rope(rope, est_names)
  lambda2 <- if ("group_variances" %in% effects) group_variance_names(x) else character()
  terms <- c(if ("estimates" %in% effects) est_names, lambda2)
  stats <- estimate_statistics(x, terms, level = conf.level, diagnostics = diagnostics,
                               standardized = standardized)
  is_est <- seq_along(terms) <= if ("estimates" %in% effects) length(est_names) else 0L
  input <- ifelse(is_est, input_estimates(x, standardized)[terms], NA_real_)
  out <- data.frame(
    term = terms,
    effect = ifelse(is_est, "estimate", "group_variance"),
    group = ifelse(is_est, shrinkage_groups(x)[terms], sub("^lambda2\\[(.*)\\]$", "\\1", terms)),
    penalized = ifelse(is_est, x$penalized[terms], NA),
    input = unname(input),
    estimate = stats$median,
    std.error = stats$sd,
    stringsAsFactors = FALSE
  )
  if (conf.int) {
    out$conf.low <- stats$lower
    out$conf.high <- stats$upper
  }
  shrunk <- is_est & x$penalized[terms] %in% TRUE
  out$shrinkage <- ifelse(shrunk & !zero_input(x)[terms], 1 - stats$median / input, NA_real_)
  if ("estimates" %in% effects) {
    decided <- summary_decisions(x, rope, standardized)
    for (col in names(decided)) out[[col]] <- c(decided[[col]], rep(NA_real_, length(lambda2)))
  }
  if (diagnostics) out <- cbind(out, stats[c("rhat", "ess_bulk", "ess_tail")])
  rownames(out) <- NULL
  out
}

# Inputs that are zero to working precision: at most sqrt(eps) times their
# standard error. Named by estimate.
zero_input <- function(x) {
  se <- sqrt(diag(x$covmatrix))
  stats::setNames(abs(x$estimates) <= sqrt(.Machine$double.eps) * se, names(x$estimates))
}

#' @rdname tidy.parvolen
#' @export
glance.parvolen <- function(x, level = 0.95, ...) {
  check_unused_dots(list(...), "glance()", "level")
  check_level(level)
  est_names <- names(x$estimates)
  stats <- draw_statistics(x, c(est_names, group_variance_names(x)), level = level)
  max_or_na <- function(v) if (all(is.na(v))) NA_real_ else max(v, na.rm = TRUE)
  min_or_na <- function(v) if (all(is.na(v))) NA_real_ else min(v, na.rm = TRUE)
  data.frame(
    prior = x$prior$name,
    n_estimates = length(est_names),
    n_penalized = sum(x$penalized),
    n_groups = nlevels(x$group),
    chains = x$settings$chains,
    draws = posterior::ndraws(x$draws),
    n_selected = sum(selected(x, level = if (!missing(level)) level)),
    max_rhat = max_or_na(stats$rhat),
    min_ess_bulk = min_or_na(stats$ess_bulk),
    min_ess_tail = min_or_na(stats$ess_tail)
  )
}

#' @importFrom generics tidy
#' @export
generics::tidy

#' @importFrom generics glance
#' @export
generics::glance
