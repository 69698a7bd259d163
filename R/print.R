# Printing and summarising a fit: print(), summary() and its print method.

#' Summaries of a shrinkage fit
#'
#' `summary()` gives, per estimate, the input (the value given), the posterior mean,
#' median and standard deviation, an equal-tailed credible interval, Rhat and
#' the bulk and tail effective sample sizes (as [posterior::summarise_draws()]
#' defines them, computed for all variables at once), and the same for the
#' group variances; local variances kept with `keep_tau2` are left out. It
#' warns (class `"parvolen_convergence_warning"`) when an Rhat exceeds 1.01
#' or a bulk or tail effective sample size falls below 400 over all chains
#' (the thresholds of the fit's [parvolen_control()]), with the number of
#' such variables, the worst few and how many iterations to run instead.
#' It also gives the decision statistics of [decisions()] per estimate: the
#' probability of direction (`p_direction`), with `rope` the probability of
#' exceeding it (`p_beyond`), and the posterior mean of the shrinkage factor
#' (`kappa`; `NA` for more than 300 correlated estimates, where
#' [decisions()] computes it at more cost). One line flags group variances
#' whose posterior is dominated by their prior (see [sensitivity()]).
#' `print()` shows the settings and the first ten estimates only (all of
#' them when there are at most 13), and computes nothing else.
#'
#' @param object,x A `"parvolen"` object from [parvolen()].
#' @param level Probability of the credible interval (default 0.95).
#' @param standardized `TRUE` for the estimates (input and posterior) on the
#'   scale they were shrunk on; default `FALSE`, the model's own units.
#' @param rope `NULL`, or a size that matters for [decisions()]' `p_beyond`,
#'   in the units of `standardized`.
#' @param digits Number of significant digits to print.
#' @param ... Unused; a misspelt argument (such as `prob` for `level`) is
#'   refused by name.
#' @return `summary()`: an object of class `"summary.parvolen"`, a list with
#'   * `estimates`: a data frame with one row per estimate, named by
#'     estimate, and columns `group` (`"(unpenalized)"` for estimates left
#'     unshrunk), `penalized`, `input` (the value given), `mean`, `median`,
#'     `sd`, `lower`, `upper`, `rhat`, `ess_bulk`, `ess_tail`, `p_direction`,
#'     `p_beyond` (with `rope`) and `kappa`;
#'   * `group_variances`: the same statistics for each `lambda2[<group>]`,
#'     `NULL` when they were fixed;
#'   * `level`, `prior`, `settings`, `poor` (the variables with poor
#'     diagnostics, worst first), `rope` and `prior_dominated` (the names of
#'     prior-dominated group variances).
#'
#'   The print methods return their argument invisibly.
#'
#' @section Input and estimate:
#' Printed and returned tables call the value given to [parvolen()] the
#' `input` and a posterior summary the `estimate`: `print()` shows the
#' posterior median as `estimate`, as [tidy()][tidy.parvolen] does.
#' Earlier versions called the input `estimate` in `summary()$estimates`;
#' that column is still there, holding the input as before, so that code
#' reading it keeps its meaning, but it is deprecated and will be removed:
#' read `input` instead (or `median`, `mean` for the posterior).
#' @examples
#' est <- c(a = 1.2, b = 0.1, c = -0.05, d = 2)
#' fit <- parvolen(est, covmatrix = diag(0.1, 4), chains = 2,
#'                 iterations = 500, burnin = 200, seed = 1)
#' fit
#' s <- summary(fit, level = 0.9)
#' s$estimates[, c("input", "median", "lower", "upper")]
#' @export
summary.parvolen <- function(object, level = 0.95, standardized = FALSE, rope = NULL, ...) {
  check_unused_dots(list(...), "summary()", c("level", "standardized", "rope"))
  check_level(level)
  standardized <- check_standardized_request(object, standardized)
  est_names <- names(object$estimates)
  rope <- check_rope(rope, est_names)
  lambda2 <- group_variance_names(object)
  stats <- estimate_statistics(object, c(est_names, lambda2), level, standardized = standardized)
  cols <- c("mean", "median", "sd", "lower", "upper", "rhat", "ess_bulk", "ess_tail")
  estimates <- data.frame(
    group = unname(shrinkage_groups(object)),
    penalized = unname(object$penalized),
    input = unname(input_estimates(object, standardized)),
    stats[est_names, cols],
    row.names = est_names, check.names = FALSE
  )
  estimates <- cbind(estimates, summary_decisions(object, rope, standardized))
  # the input's old name, deprecated: code that reads it keeps its meaning
  estimates$estimate <- estimates$input
  group_variances <- if (length(lambda2)) stats[lambda2, cols] else NULL

  control <- object$settings$control %||% parvolen_control()
  poor <- poor_convergence(stats, control$rhat, control$ess)
  if (length(poor)) {
    warning(structure(
      class = c("parvolen_convergence_warning", "warning", "condition"),
      list(message = convergence_message(stats, poor, control, object$settings), call = NULL)
    ))
  }
  structure(list(estimates = estimates, group_variances = group_variances, level = level,
                 prior = object$prior, settings = object$settings, poor = poor,
                 standardized = standardized, rope = rope,
                 prior_dominated = prior_dominated_groups(object), likelihood = likelihood_note(object)),
            class = "summary.parvolen")
}

# The decision columns of summary(): probability of direction, of exceeding
# `rope` when given, and the posterior mean of the shrinkage factor when it
# is cheap enough to compute for every summary (NA otherwise: decisions()
# computes it).
summary_decisions <- function(x, rope, standardized) {
  draws <- estimate_draws(x, standardized)
  direction <- direction_probabilities(draws)
  out <- data.frame(p_direction = unname(pmax(direction$positive, direction$negative)))
  if (!is.null(rope)) out$p_beyond <- unname(beyond_probabilities(draws, rope))
  kappa <- if (shrinkage_factors_cheap(x)) colMeans(shrinkage_factor_draws(x)) else NA_real_
  out$kappa <- unname(kappa)
  out
}

#' @rdname summary.parvolen
#' @export
print.summary.parvolen <- function(x, digits = 3, ...) {
  check_unused_dots(list(...), "print()", "digits")
  digits <- check_digits(digits)
  cat_lines(wrap_line(paste0("parvolen summary: ", describe_prior(x$prior))))
  cat_lines(wrap_line(draws_line(x$settings, x$prior)))
  cat_lines(sampler_lines(x$settings, poor_only = FALSE))
  cat_lines(scale_lines(x$settings, x$standardized))
  cat_lines(wrap_line(run_length_line(x$settings)))
  cat_lines(x$likelihood)
  cat("\n")
  interval <- paste0(format(100 * x$level), "% interval")
  est <- x$estimates
  tab <- est[, c("input", "mean", "median", "sd", "lower", "upper", "rhat", "ess_bulk", "ess_tail")]
  tab <- format_table(tab, digits)
  if (length(unique(est$group[est$penalized])) > 1L || any(!est$penalized)) {
    tab <- cbind(group = est$group, tab)
  }
  cat("Estimates (", interval, " in lower, upper):\n", sep = "")
  print(tab, right = TRUE)
  print_decisions(est, x$rope)
  if (!is.null(x$group_variances)) {
    cat("\nGroup variances:\n")
    print(format_table(x$group_variances, digits), right = TRUE)
  }
  if (length(x$prior_dominated)) {
    cat("\n")
    cat_lines(wrap_line(paste0(
      "Prior-dominated group variance", if (length(x$prior_dominated) > 1L) "s", ": ",
      paste(x$prior_dominated, collapse = ", "),
      " (moves with the prior's power-scaling, hardly with the likelihood's; see sensitivity())")))
  }
  if (length(x$poor)) {
    cat("\nPoor convergence for ", length(x$poor), " variable", if (length(x$poor) > 1L) "s",
        "; worst: ", paste(utils::head(x$poor, 5L), collapse = ", "),
        if (length(x$poor) > 5L) ", ...", "\n", sep = "")
  }
  invisible(x)
}

# The decision block of the summary's print: probability of direction, of
# exceeding the rope, and the shrinkage factor, shrunk estimates only.
print_decisions <- function(est, rope) {
  rows <- est$penalized
  if (!any(rows)) return(invisible())
  tab <- data.frame(p_direction = formatC(est$p_direction[rows], digits = 3, format = "f"),
                    row.names = rownames(est)[rows])
  head <- "probability of direction"
  if (!is.null(est$p_beyond)) {
    sizes <- unique(rope[rows])
    tab$p_beyond <- formatC(est$p_beyond[rows], digits = 3, format = "f")
    head <- c(head, paste0("p_beyond: P(|estimate| > ",
                           if (length(sizes) == 1L) format(sizes, digits = 3) else "rope", ")"))
  }
  if (!all(is.na(est$kappa))) {
    tab$kappa <- formatC(est$kappa[rows], digits = 3, format = "f")
    head <- c(head, "kappa: shrinkage factor, posterior mean")
  }
  cat("\nDecisions (", paste(head, collapse = "; "), "):\n", sep = "")
  print(tab, right = TRUE)
  invisible()
}

# cat() of lines, one per line; nothing at all for none (cat() of an empty
# vector with sep = "\n" writes an empty line).
cat_lines <- function(lines) {
  if (length(lines)) cat(lines, sep = "\n")
  invisible()
}

format_table <- function(tab, digits) {
  out <- tab
  for (j in names(tab)) {
    v <- tab[[j]]
    out[[j]] <- if (j %in% c("ess_bulk", "ess_tail")) {
      ifelse(is.na(v), "NA", formatC(round(v), format = "d"))
    } else if (j == "rhat") {
      ifelse(is.na(v), "NA", formatC(v, digits = 3, format = "f"))
    } else if (is.numeric(v)) {
      format_each(v, digits)
    } else v
  }
  out
}

format_each <- function(v, digits) {
  vapply(v, function(e) if (is.na(e)) "NA" else format(e, digits = digits), character(1))
}

# A line of at most `width` characters, continued indented.
wrap_line <- function(text, width = 80L) {
  if (!length(text)) return(character())
  strwrap(text, width = width, exdent = 2L)
}

# Which sampler ran and, for the collapsed one, how often the group
# variances' proposals were accepted after tuning; with `poor_only`, a line
# only when a rate is poor.
sampler_lines <- function(settings, poor_only = FALSE) {
  sampler <- settings$sampler %||% "gibbs"
  rate <- settings$acceptance
  poor <- if (length(rate)) rate < 0.15 | rate > 0.9 else logical()
  if (poor_only && !any(poor, na.rm = TRUE)) return(likelihood_lines(settings, poor_only))
  line <- paste0("Sampler: ", sampler)
  if (length(rate)) {
    line <- paste0(line, "; group variances accepted ",
                   paste0(format(round(100 * rate)), "%", if (length(rate) > 1L) paste0(" (", names(rate), ")"),
                          collapse = ", "),
                   " of their proposals")
    if (any(poor, na.rm = TRUE)) {
      line <- paste0(line, ": poor (mixing may be slow; run longer, or sampler = \"gibbs\")")
    }
  }
  c(wrap_line(line), likelihood_lines(settings, poor_only))
}

# Which likelihood the chains sampled: the model's own (with the share of
# accepted proposals, poor below EXACT_POOR_ACCEPTANCE), or, when the
# default checked it, its normal approximation and the largest shift the
# check found. With `poor_only` (print() of a fit), the exact likelihood's
# line still shows: it says what was sampled.
EXACT_POOR_ACCEPTANCE <- 0.2

# Why the default sampled again: the estimate that moved by the rule, or the
# weights that could not be trusted (a fit from an older version keeps only
# the largest shift).
rerun_reason <- function(checked, shift) {
  if (is.null(checked$reason)) return(shift)
  if (length(checked$moved)) return(paste0("the normal approximation moved ", checked$reason))
  paste0("the check could not reweight the normal approximation (", checked$reason, ")")
}

likelihood_lines <- function(settings, poor_only = FALSE) {
  checked <- settings$approximation
  shift <- if (!is.null(checked)) {
    paste0("the normal approximation moved ", names(checked$largest_shift), "'s mean by ",
           format(round(abs(checked$largest_shift), 2), nsmall = 2), " posterior sd")
  }
  if (!identical(settings$likelihood, "exact")) {
    if (!is.null(settings$unchecked)) {
      return(wrap_line(paste0("Likelihood: normal approximation, not checked: ", settings$unchecked, ".")))
    }
    if (poor_only || is.null(checked)) return(character())
    return(wrap_line(paste0("Likelihood: normal approximation, checked against the model's own (",
                            shift, ", Pareto k ", format(round(checked$k, 2), nsmall = 2),
                            "): the posterior means hold (interval ends can move more; ",
                            "check_approximation(fit) shows them).")))
  }
  rate <- settings$exact_acceptance
  sweeps <- rate$one_at_a_time
  sweeps <- if (length(sweeps) && !is.na(sweeps)) sweeps
  groups <- rate$groups[!is.na(rate$groups)]
  # the block draw may be rarely accepted where the sweeps carry the chains
  poor <- any(c(if (is.null(sweeps)) rate$coefficients else sweeps, groups) < EXACT_POOR_ACCEPTANCE)
  c(wrap_line(paste0(
    "Likelihood: the model's own (exact)", if (!is.null(checked)) paste0(", as ", rerun_reason(checked, shift)),
    "; proposals accepted: coefficients ", format(round(100 * rate$coefficients)), "%",
    if (!is.null(sweeps)) paste0(", one at a time ", format(round(100 * sweeps)), "%"),
    if (isTRUE(rate$weak_prior >= 0)) paste0(", from the weak prior ", format(round(100 * rate$weak_prior)), "%"),
    if (length(groups)) paste0(", group moves ", paste0(format(round(100 * groups)), "%",
                                                        if (length(groups) > 1L) paste0(" (", names(groups), ")"),
                                                        collapse = ", ")),
    if (poor) ": poor (mixing may be slow; run longer)")),
    wrap_line(weak_prior_line(settings$weak_prior)))
}

# How the estimates were shrunk and in which units they are shown.
scale_lines <- function(settings, standardized) {
  if (!isTRUE(settings$standardized)) return(character())
  wrap_line(paste0(
    "Shrunk on the standardised scale (each estimate times its `scale`: for a regression, ",
    "per standard deviation of its predictor); ",
    if (standardized) "shown on that scale." else
      "shown in the model's units (standardized = TRUE for the standardised ones)."))
}

draws_line <- function(settings, prior) {
  n <- settings$iterations %/% settings$thin
  if (schedule_rule(prior) == "fixed") {
    return(sprintf("Draws: %d chains x %d (fixed group variances: no burn-in, no thinning) = %d draws",
                   settings$chains, settings$iterations, settings$chains * settings$iterations))
  }
  sprintf("Draws: %d chain%s x %d (iterations %d, burn-in %d, thin %d) = %d draws",
          settings$chains, if (settings$chains == 1L) "" else "s", n, settings$iterations,
          settings$burnin, settings$thin, settings$chains * n)
}

#' @rdname summary.parvolen
#' @export
print.parvolen <- function(x, digits = 3, ...) {
  check_unused_dots(list(...), "print()", "digits")
  digits <- check_digits(digits)
  cat_lines(wrap_line(paste0("parvolen fit with a ", describe_prior(x$prior), " prior")))
  k <- length(x$estimates)
  pen <- x$penalized
  sizes <- table(x$group[pen])
  shown_groups <- utils::head(names(sizes), 8L)
  cat_lines(wrap_line(sprintf("Estimates: %d, of which %d shrunk in %d group%s: %s%s", k, sum(pen),
                              length(sizes), if (length(sizes) == 1L) "" else "s",
                              paste0(shown_groups, " (", as.integer(sizes[shown_groups]), ")", collapse = ", "),
                              if (length(sizes) > 8L) ", ..." else "")))
  if (any(!pen)) {
    unpen <- names(x$estimates)[!pen]
    cat_lines(wrap_line(paste0(
      "Unpenalized: ", paste(utils::head(unpen, 8L), collapse = ", "),
      if (length(unpen) > 8L) paste0(", ... (", length(unpen), " in all)"),
      if (isTRUE(x$settings$intercept_default))
        paste0(" (", x$settings$default_note %||% "the intercept is left unpenalized", " by default)"))))
  }
  cat_lines(wrap_line(draws_line(x$settings, x$prior)))
  cat_lines(sampler_lines(x$settings, poor_only = TRUE))
  cat_lines(scale_lines(x$settings, FALSE))
  cat_lines(wrap_line(run_length_line(x$settings)))
  cat("\n")
  shown <- printed_rows(names(x$estimates))
  stats <- draw_statistics(x, shown, level = 0.95, diagnostics = FALSE)
  tab <- data.frame(input = x$estimates[shown], estimate = stats$median, stats$lower, stats$upper,
                    row.names = shown, check.names = FALSE)
  names(tab)[3:4] <- percent_labels(c(0.025, 0.975))
  cat("input: the value given; estimate: posterior median, with its 95% interval\n")
  print(format_table(tab, digits), right = TRUE)
  left <- k - length(shown)
  if (left) cat("... ", left, " more estimates\n", sep = "")
  cat("See summary() for all estimates, group variances and convergence diagnostics.\n")
  invisible(x)
}

# The rows print() shows: the first `first`, or all when no more than
# `spare` would be left out (a line saying "1 more" takes the room of it).
printed_rows <- function(names, first = 10L, spare = 3L) {
  if (length(names) <= first + spare) names else utils::head(names, first)
}
