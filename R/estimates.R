# The shrunken estimates and what is read off them: coef(), confint(),
# vcov() and selected().

#' Shrunken estimates, credible intervals and posterior covariance
#'
#' `coef()` gives the shrunken estimates (posterior medians by default, or
#' means), `confint()` equal-tailed credible intervals and `vcov()` the
#' posterior covariance matrix of the estimates. For the draws themselves see
#' [as.matrix()][draws.parvolen].
#'
#' @param object A `"parvolen"` object from [parvolen()].
#' @param type `"median"` (default) or `"mean"` of the posterior draws.
#' @param parm Estimates to report, by name or index; default all. Other
#'   variables of the draws by name: group variances (`"lambda2[engine]"`)
#'   and kept local variances (`"tau2[hp]"`).
#' @param level Probability of the credible interval (default 0.95).
#' @param standardized `TRUE` for the estimates on the scale they were
#'   shrunk on (for a fitted model, per standard deviation of each
#'   predictor; see [parvolen()]); default `FALSE`, the model's own units.
#'   Group variances are always on the scale the prior acts on.
#' @param ... Unused; a misspelt argument is refused by name (an error of class
#'   `"parvolen_input_error"`).
#' @return `coef()`: a named numeric vector, one value per estimate.
#'   `confint()`: a matrix with one row per estimate (or named variable) and
#'   two columns, labelled like those of [stats::confint()] ("2.5 %",
#'   "97.5 %"). `vcov()`: a K x K matrix named by estimate.
#' @examples
#' est <- c(a = 1.2, b = 0.1, c = -0.05, d = 2)
#' fit <- parvolen(est, covmatrix = diag(0.1, 4), chains = 2,
#'                 iterations = 500, burnin = 200, seed = 1)
#' coef(fit)
#' coef(fit, type = "mean")
#' confint(fit, level = 0.9)
#' round(vcov(fit), 3)
#'
#' # a regression shrunk per standard deviation of its predictors
#' shrunk <- parvolen(lm(mpg ~ wt + hp + qsec, data = mtcars), chains = 2,
#'                    iterations = 500, burnin = 200, seed = 1)
#' coef(shrunk)                       # mpg per unit of each predictor
#' coef(shrunk, standardized = TRUE)  # per standard deviation
#' @export
coef.parvolen <- function(object, type = c("median", "mean"), standardized = FALSE, ...) {
  check_unused_dots(list(...), "coef()", c("type", "standardized"))
  type <- match_choice(type, c("median", "mean"), "type")
  standardized <- check_standardized_request(object, standardized)
  stats <- estimate_statistics(object, names(object$estimates), diagnostics = FALSE,
                               standardized = standardized)
  stats::setNames(stats[[type]], names(object$estimates))
}

# Statistics of the named variables, those of estimates on the standardised
# scale when asked: the draws times each estimate's (positive) scale, so
# every location and spread is multiplied by it and the diagnostics stay.
estimate_statistics <- function(x, variables, level = 0.95, diagnostics = TRUE,
                                standardized = FALSE) {
  stats <- draw_statistics(x, variables, level = level, diagnostics = diagnostics)
  if (!standardized) return(stats)
  rows <- intersect(variables, names(x$estimates))
  factor <- x$scale[rows]
  for (col in c("mean", "median", "sd", "lower", "upper")) {
    stats[rows, col] <- stats[rows, col] * factor
  }
  stats
}

# The input estimates on the scale asked for.
input_estimates <- function(x, standardized = FALSE) {
  if (!standardized) return(x$estimates)
  x$problem$sampled$estimates %||% (x$estimates * x$scale)
}

check_standardized_request <- function(x, standardized) {
  if (!is.logical(standardized) || length(standardized) != 1L || is.na(standardized)) {
    input_error("standardized", "must be TRUE or FALSE.")
  }
  if (standardized && !isTRUE(x$settings$standardized)) {
    input_error("standardized", "= TRUE needs a fit shrunk on a standardised scale; this one was ",
                "shrunk in the estimates' own units (standardize = FALSE, or inputs without a ",
                "scale), so its estimates are already the ones the prior saw.")
  }
  standardized
}

#' @rdname coef.parvolen
#' @export
confint.parvolen <- function(object, parm, level = 0.95, standardized = FALSE, ...) {
  check_unused_dots(list(...), "confint()", c("parm", "level", "standardized"))
  check_level(level)
  standardized <- check_standardized_request(object, standardized)
  est_names <- names(object$estimates)
  known <- posterior::variables(object$draws)
  if (missing(parm)) parm <- est_names
  if (is.numeric(parm)) parm <- est_names[parm]
  if (!is.character(parm) || anyNA(parm) || !all(parm %in% known)) {
    unknown <- if (is.character(parm)) show_values(setdiff(parm, known)) else paste("a", class(parm)[1L])
    input_error("parm", "must name or index estimates, or name other variables of the draws (",
                show_values(setdiff(known, est_names), 3L), "); unknown: ", unknown, ".")
  }
  probs <- c((1 - level) / 2, (1 + level) / 2)
  stats <- estimate_statistics(object, parm, level = level, diagnostics = FALSE,
                               standardized = standardized)
  out <- cbind(stats$lower, stats$upper)
  dimnames(out) <- list(parm, percent_labels(probs))
  out
}

#' Shrunk estimates that are selected
#'
#' Which shrunk estimates count as non-zero after shrinkage. Two rules:
#'
#' * `rule = "interval"`: an estimate is selected when its equal-tailed
#'   credible interval at `level` does not contain zero. The default for
#'   every fit but a network.
#' * `rule = "sign"`: an estimate is selected when the posterior probability
#'   of its sign (the larger of the shares of draws above and below zero) is
#'   at least `level`. The default for a network, a fit of
#'   [partial_correlations()] inputs.
#'
#' Either way an estimate whose shrunken value (posterior median, as
#' [coef()][coef.parvolen] gives it) is smaller than `negligible` in absolute
#' value is not selected. By default `negligible` is 0.05 for a network,
#' whose partial correlations have a known scale, and 0 for other fits.
#'
#' At the same `level` the sign rule selects more: a 95% interval excludes
#' zero when the probability of the sign is about 0.975, so `rule = "sign"`
#' at 0.95 is close to the 90% interval. Estimates left unpenalized were
#' never candidates for selection and are left out unless asked for.
#'
#' @section Networks:
#' The default for the edges of a network of `n` observations of `p`
#' variables is a sign probability of at least
#' `pnorm(max(sqrt(log(n)) - 1, 7.35 / sqrt(n - p)))` (0.87 at n = 100, 0.91
#' at 250, 0.93 at 500, 0.95 at 1,000; for 10 variables 0.990 at n = 20 and
#' 0.950 at 30) and a shrunken partial correlation of at least 0.05. `sqrt(log(n))` is the z-value that BIC asks of one more
#' parameter; the posterior's sign already carries the shrinkage of the
#' prior, hence one unit less. A level that rises with n keeps the false
#' edges few in large samples and finds more of the true ones in small
#' samples, where a fixed 0.95 was conservative.
#'
#' The rule was chosen by simulation (`bench/network-selection.R` in the
#' package's sources) on Gaussian graphical models with known structure,
#' with the default call `parvolen(partial_correlations(x))`, against
#' bootnet's `ggmModSelect`, in two rounds. First, on 57 calibration
#' networks (10 and 20 nodes, 100 to 1,000 observations), a fixed sign
#' probability of 0.95 with the floor of 0.05 beat the 95% interval
#' (Matthews correlation +0.013, standard error 0.007, paired by network),
#' which with a specificity of 0.99 found 76% of the edges, fewer at small
#' n; the floor restored the specificity that the sign rule alone lost at
#' n = 1,000. Second, candidate rules were scored on the posterior summaries
#' of 80 networks of 20 nodes: the level rising with n gave a Matthews
#' correlation 0.009 above `ggmModSelect`'s on the same networks (standard
#' error 0.004) where the fixed 0.95 gave 0.012 below it; the steeper
#' levels `pnorm(sqrt(log(n)) - 0.75)` and `- 0.5` and fixed levels from 0.9
#' to 0.975 did no better (0.9 with the floor came within 0.001). A third
#' round on 48 new networks of 20 nodes kept it: fourth of 49 candidate
#' rules, 0.021 above `ggmModSelect` (standard error 0.007); the floor
#' stated as a probability, P(|rho| > 0.05) >= 0.6, came out ahead by 0.003
#' there and by 0.002 on the second round's networks, too little for one
#' more constant, and bars on the unshrunk z-value, backward elimination by
#' BIC and decoupled shrinkage and selection did worse. Its error rates on
#' fresh networks are in [partial_correlations()].
#'
#' Below n = 100 the first term alone let chance edges through: on networks
#' of 10 independent variables it selected 19% of the 45 possible edges at
#' n = 20 and 9% at n = 30, since the normal-theory variance of a partial
#' correlation, `(1 - r^2)^2 / (n - p + 1)` at the estimate, is too small
#' for a large chance correlation. The second term, whose constant was
#' chosen on calibration networks of 10 nodes at n = 15 to 100
#' (`validation/network-selection/small-samples.R`), binds below about
#' `n = p + 40`; from n = 100 it changes nothing for networks of up to 58
#' nodes.
#'
#' @param x A `"parvolen"` object from [parvolen()].
#' @param level The interval's probability (`rule = "interval"`) or the
#'   smallest posterior probability of the sign (`rule = "sign"`); default
#'   `NULL`: 0.95, and for the edges of a network
#'   `pnorm(max(sqrt(log(n)) - 1, 7.35 / sqrt(n - p)))` of its number of
#'   observations and variables (see "Networks").
#' @param unpenalized `TRUE` to report the unpenalized estimates too (by the
#'   same rule); default `FALSE`.
#' @param rule `"sign"` or `"interval"`; default `NULL`, the rule that suits
#'   the fit (`"sign"` for a network, `"interval"` otherwise).
#' @param negligible The smallest absolute posterior median that is
#'   selected; default `NULL`, 0.05 for a network and 0 otherwise.
#' @param ... Unused; a misspelt argument is refused by name (an error of class
#'   `"parvolen_input_error"`).
#' @return A named logical vector, one entry per shrunk estimate (per
#'   estimate with `unpenalized = TRUE`); `names(which(selected(fit)))` lists
#'   the selected ones.
#' @examples
#' est <- c("(Intercept)" = 3, a = 1.2, b = 0.1, c = -0.05, d = 2)
#' fit <- parvolen(est, covmatrix = diag(0.1, 5), chains = 2,
#'                 iterations = 500, burnin = 200, seed = 1)
#' selected(fit)
#' selected(fit, unpenalized = TRUE)
#' selected(fit, rule = "sign")
#' @export
selected <- function(x, ...) UseMethod("selected")

#' @rdname selected
#' @export
selected.parvolen <- function(x, level = NULL, unpenalized = FALSE, rule = NULL,
                              negligible = NULL, ...) {
  check_unused_dots(list(...), "selected()", c("level", "unpenalized", "rule", "negligible"))
  if (!is.logical(unpenalized) || length(unpenalized) != 1L || is.na(unpenalized)) {
    input_error("unpenalized", "must be TRUE or FALSE.")
  }
  rule <- selection_rule(x, rule)
  level <- selection_level(x, level, rule)
  negligible <- selection_floor(x, negligible)
  keep <- names(x$estimates)[x$penalized | unpenalized]
  select_by_rule(x, keep, rule, level, negligible)
}

#' @rdname coef.parvolen
#' @export
vcov.parvolen <- function(object, standardized = FALSE, ...) {
  check_unused_dots(list(...), "vcov()", "standardized")
  standardized <- check_standardized_request(object, standardized)
  out <- stats::cov(estimate_draws(object))
  if (standardized) out <- out * outer(object$scale, object$scale)
  out
}
