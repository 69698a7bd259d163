# Methods for "parvolen" objects. Summaries and diagnostics follow the
# posterior package's definitions; R/diagnostics.R computes them for many
# variables at once.

check_level <- function(level) {
  if (!is.numeric(level) || length(level) != 1L || is.na(level) || level <= 0 || level >= 1) {
    input_error("level", "must be a single number between 0 and 1.")
  }
  level
}

percent_labels <- function(probs) paste(format(100 * probs, trim = TRUE, scientific = FALSE, digits = 3), "%")

fixed_ridge <- function(x) identical(x$prior$name, "ridge") && !is.null(x$prior$fixed_lambda2)

#' Summaries of a shrinkage fit
#'
#' `summary()` gives, per estimate, the input estimate, the posterior mean,
#' median and standard deviation, an equal-tailed credible interval, Rhat and
#' the bulk and tail effective sample sizes (as [posterior::summarise_draws()]
#' defines them, computed for all variables at once), and the same for the
#' group variances; local variances kept with `keep_tau2` are left out. It
#' warns (class `"parvolen_convergence_warning"`) when an Rhat exceeds 1.01
#' or a bulk or tail effective sample size falls below 400 over all chains
#' (the thresholds of the fit's [parvolen_control()]), with the number of
#' such variables, the worst few and how many iterations to run instead.
#' `print()` shows the settings and the first ten estimates only, and
#' computes nothing else.
#'
#' @param object,x A `"parvolen"` object from [parvolen()].
#' @param level Probability of the credible interval (default 0.95).
#' @param digits Number of significant digits to print.
#' @param ... Unused.
#' @return `summary()`: an object of class `"summary.parvolen"`, a list with
#'   `estimates` (a data frame with one row per estimate, named by estimate,
#'   and columns `group`, `penalized`, `estimate`, `mean`, `median`, `sd`,
#'   `lower`, `upper`, `rhat`, `ess_bulk`, `ess_tail`), `group_variances`
#'   (the same statistics for each `lambda2[<group>]`, `NULL` when they were
#'   fixed), `level`, `prior`, `settings` and `poor` (the variables with poor
#'   diagnostics, worst first). The print methods return their argument
#'   invisibly.
#' @examples
#' est <- c(a = 1.2, b = 0.1, c = -0.05, d = 2)
#' fit <- parvolen(est, covmatrix = diag(0.1, 4), chains = 2,
#'                 iterations = 500, burnin = 200, seed = 1)
#' fit
#' s <- summary(fit, level = 0.9)
#' s$estimates[, c("estimate", "median", "lower", "upper")]
#' @export
summary.parvolen <- function(object, level = 0.95, ...) {
  check_level(level)
  est_names <- names(object$estimates)
  lambda2 <- group_variance_names(object)
  stats <- draw_statistics(object, c(est_names, lambda2), level)
  cols <- c("mean", "median", "sd", "lower", "upper", "rhat", "ess_bulk", "ess_tail")
  estimates <- data.frame(
    group = as.character(object$group),
    penalized = unname(object$penalized),
    estimate = unname(object$estimates),
    stats[est_names, cols],
    row.names = est_names, check.names = FALSE
  )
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
                 prior = object$prior, settings = object$settings, poor = poor),
            class = "summary.parvolen")
}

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

# Names of the variables with an Rhat above `max_rhat` or a bulk or tail ESS
# below `min_ess` (missing values, as for constant draws, pass), worst first:
# by how far the worse of the two diagnostics misses its threshold.
poor_convergence <- function(stats, max_rhat, min_ess) {
  rhat <- stats$rhat
  ess <- pmin(stats$ess_bulk, stats$ess_tail)
  bad <- (!is.na(rhat) & rhat > max_rhat) | (!is.na(ess) & ess < min_ess)
  if (!any(bad)) return(character())
  badness <- pmax(ifelse(is.na(rhat), 0, (rhat - 1) / (max_rhat - 1)),
                  ifelse(is.na(ess), 0, min_ess / pmax(ess, 1)))
  rownames(stats)[bad][order(-badness[bad])]
}

convergence_message <- function(stats, poor, control, settings, show = 5L) {
  min_ess <- control$ess
  worst <- utils::head(poor, show)
  ess <- pmin(stats[worst, "ess_bulk"], stats[worst, "ess_tail"])
  rhat <- stats[worst, "rhat"]
  what <- ifelse(!is.na(rhat) & rhat > control$rhat,
                 paste0("Rhat ", formatC(rhat, digits = 3, format = "f")),
                 paste0("ESS ", round(ess)))
  # ESS grows about linearly with the run length
  factor <- min_ess / max(1, min(c(stats[poor, "ess_bulk"], stats[poor, "ess_tail"]), na.rm = TRUE))
  factor <- min(10, max(2, ceiling(if (is.finite(factor)) factor else 2)))
  paste0("Poor convergence for ", length(poor), " of ", nrow(stats), " variables (Rhat > ",
         format(control$rhat), " or ESS < ", format(min_ess), "); worst: ", paste0(worst, " (", what, ")", collapse = ", "),
         if (length(poor) > show) ", ...", ". Run longer chains before trusting these numbers, ",
         "e.g. update(fit, iterations = ", settings$iterations * factor, ", burnin = ",
         max(settings$burnin, (settings$iterations * factor) %/% 4), ").")
}

#' @rdname summary.parvolen
#' @export
print.summary.parvolen <- function(x, digits = 3, ...) {
  cat("parvolen summary: ", describe_prior(x$prior), "\n", sep = "")
  cat(draws_line(x$settings, x$prior), "\n", sep = "")
  cat(run_length_line(x$settings), if (!is.null(x$settings$attempts)) "\n", "\n", sep = "")
  interval <- paste0(format(100 * x$level), "% interval")
  est <- x$estimates
  tab <- est[, c("estimate", "mean", "median", "sd", "lower", "upper", "rhat", "ess_bulk", "ess_tail")]
  tab <- format_table(tab, digits)
  if (length(unique(est$group[est$penalized])) > 1L || any(!est$penalized)) {
    tab <- cbind(group = ifelse(est$penalized, est$group, "(unpenalized)"), tab)
  }
  cat("Estimates (", interval, " in lower, upper):\n", sep = "")
  print(tab, right = TRUE)
  if (!is.null(x$group_variances)) {
    cat("\nGroup variances:\n")
    print(format_table(x$group_variances, digits), right = TRUE)
  }
  if (length(x$poor)) {
    cat("\nPoor convergence for ", length(x$poor), " variable", if (length(x$poor) > 1L) "s",
        "; worst: ", paste(utils::head(x$poor, 5L), collapse = ", "),
        if (length(x$poor) > 5L) ", ...", "\n", sep = "")
  }
  invisible(x)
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

draws_line <- function(settings, prior) {
  n <- settings$iterations %/% settings$thin
  if (identical(prior$name, "ridge") && !is.null(prior$fixed_lambda2)) {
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
  cat("parvolen fit with a ", describe_prior(x$prior), " prior\n", sep = "")
  k <- length(x$estimates)
  pen <- x$penalized
  sizes <- table(x$group[pen])
  cat(sprintf("Estimates: %d, of which %d shrunk in %d group%s: %s\n", k, sum(pen), length(sizes),
              if (length(sizes) == 1L) "" else "s",
              paste0(names(sizes), " (", as.integer(sizes), ")", collapse = ", ")))
  if (any(!pen)) {
    unpen <- names(x$estimates)[!pen]
    cat("Unpenalized: ", paste(utils::head(unpen, 8L), collapse = ", "),
        if (length(unpen) > 8L) paste0(", ... (", length(unpen), " in all)"),
        if (isTRUE(x$settings$intercept_default))
          paste0(" (", x$settings$default_note %||% "the intercept is left unpenalized", " by default)"),
        "\n", sep = "")
  }
  cat(draws_line(x$settings, x$prior), "\n", sep = "")
  cat(run_length_line(x$settings), if (!is.null(x$settings$attempts)) "\n", "\n", sep = "")
  shown <- utils::head(names(x$estimates), 10L)
  stats <- draw_statistics(x, shown, level = 0.95, diagnostics = FALSE)
  tab <- data.frame(estimate = x$estimates[shown], median = stats$median, stats$lower, stats$upper,
                    row.names = shown, check.names = FALSE)
  names(tab)[3:4] <- percent_labels(c(0.025, 0.975))
  print(format_table(tab, digits), right = TRUE)
  if (k > 10L) cat("... ", k - 10L, " more estimates\n", sep = "")
  cat("See summary() for all estimates, group variances and convergence diagnostics.\n")
  invisible(x)
}

#' Shrunken estimates, credible intervals and draws
#'
#' `coef()` gives the shrunken estimates (posterior medians by default, or
#' means), `confint()` equal-tailed credible intervals, and `as.matrix()` the
#' draws as a plain matrix. The draws also convert to the formats of the
#' posterior package ([posterior::as_draws()], [posterior::as_draws_array()],
#' [posterior::as_draws_df()], [posterior::as_draws_matrix()]) and, when coda
#' is installed, to a `coda::mcmc.list` with `coda::as.mcmc.list()`.
#'
#' @param object,x A `"parvolen"` object from [parvolen()].
#' @param type `"median"` (default) or `"mean"` of the posterior draws.
#' @param parm Estimates to report, by name or index; default all. Other
#'   variables of the draws by name: group variances (`"lambda2[engine]"`)
#'   and kept local variances (`"tau2[hp]"`).
#' @param level Probability of the credible interval (default 0.95).
#' @param ... Unused.
#' @return `coef()`: a named numeric vector, one value per estimate.
#'   `confint()`: a matrix with one row per estimate (or named variable) and two columns, labelled
#'   like those of [stats::confint()] ("2.5 %", "97.5 %"). `as.matrix()`: a
#'   numeric matrix with one row per draw (chain after chain) and one column
#'   per variable (estimates, then group variances). `as_draws()` and
#'   `as_draws_array()`: the [posterior::draws_array]; `as_draws_df()` and
#'   `as_draws_matrix()`: the same draws in those formats. `as.mcmc.list()`: a
#'   `coda::mcmc.list` with one `mcmc` per chain.
#' @examples
#' est <- c(a = 1.2, b = 0.1, c = -0.05, d = 2)
#' fit <- parvolen(est, covmatrix = diag(0.1, 4), chains = 2,
#'                 iterations = 500, burnin = 200, seed = 1)
#' coef(fit)
#' coef(fit, type = "mean")
#' confint(fit, level = 0.9)
#' dim(as.matrix(fit))
#' posterior::summarise_draws(posterior::as_draws_df(fit))
#' @export
coef.parvolen <- function(object, type = c("median", "mean"), ...) {
  type <- match_choice(type, c("median", "mean"), "type")
  stats <- draw_statistics(object, names(object$estimates), diagnostics = FALSE)
  stats::setNames(stats[[type]], names(object$estimates))
}

#' @rdname coef.parvolen
#' @export
confint.parvolen <- function(object, parm, level = 0.95, ...) {
  check_level(level)
  est_names <- names(object$estimates)
  known <- posterior::variables(object$draws)
  if (missing(parm)) parm <- est_names
  if (is.numeric(parm)) parm <- est_names[parm]
  if (!is.character(parm) || anyNA(parm) || !all(parm %in% known)) {
    input_error("parm", "must name or index estimates, or name other variables of the draws (",
                show_values(setdiff(known, est_names), 3L), "); unknown: ",
                show_values(setdiff(parm, known)), ".")
  }
  probs <- c((1 - level) / 2, (1 + level) / 2)
  stats <- draw_statistics(object, parm, level = level, diagnostics = FALSE)
  out <- cbind(stats$lower, stats$upper)
  dimnames(out) <- list(parm, percent_labels(probs))
  out
}

#' @rdname coef.parvolen
#' @export
as.matrix.parvolen <- function(x, ...) {
  m <- posterior::as_draws_matrix(x$draws)
  matrix(as.numeric(m), nrow = nrow(m), ncol = ncol(m),
         dimnames = list(NULL, posterior::variables(m)))
}

#' @rdname coef.parvolen
#' @exportS3Method posterior::as_draws parvolen
as_draws.parvolen <- function(x, ...) x$draws

#' @rdname coef.parvolen
#' @exportS3Method posterior::as_draws_array parvolen
as_draws_array.parvolen <- function(x, ...) x$draws

#' @rdname coef.parvolen
#' @exportS3Method posterior::as_draws_df parvolen
as_draws_df.parvolen <- function(x, ...) posterior::as_draws_df(x$draws)

#' @rdname coef.parvolen
#' @exportS3Method posterior::as_draws_matrix parvolen
as_draws_matrix.parvolen <- function(x, ...) posterior::as_draws_matrix(x$draws)

#' @rdname coef.parvolen
#' @exportS3Method coda::as.mcmc.list parvolen
as.mcmc.list.parvolen <- function(x, ...) {
  if (!requireNamespace("coda", quietly = TRUE)) {
    stop("as.mcmc.list() needs the coda package; install it with install.packages(\"coda\").")
  }
  arr <- unclass(x$draws)
  s <- x$settings
  start <- if (fixed_ridge(x)) 1L else s$burnin + s$thin
  thin <- if (fixed_ridge(x)) 1L else s$thin
  coda::mcmc.list(lapply(seq_len(dim(arr)[2L]), function(ch) {
    coda::mcmc(matrix(arr[, ch, ], nrow = dim(arr)[1L], dimnames = list(NULL, dimnames(arr)[[3L]])),
               start = start, thin = thin)
  }))
}

#' Shrunk estimates whose credible interval excludes zero
#'
#' A simple selection rule after shrinkage: a shrunk estimate is selected
#' when its equal-tailed credible interval does not contain zero. Estimates
#' left unpenalized were never candidates for selection and are left out
#' unless asked for.
#'
#' @param x A `"parvolen"` object from [parvolen()].
#' @param level Probability of the credible interval (default 0.95).
#' @param unpenalized `TRUE` to report the unpenalized estimates too (by the
#'   same rule); default `FALSE`.
#' @param ... Unused.
#' @return A named logical vector, one entry per shrunk estimate (per
#'   estimate with `unpenalized = TRUE`); `names(which(selected(fit)))` lists
#'   the selected ones.
#' @examples
#' est <- c("(Intercept)" = 3, a = 1.2, b = 0.1, c = -0.05, d = 2)
#' fit <- parvolen(est, covmatrix = diag(0.1, 5), chains = 2,
#'                 iterations = 500, burnin = 200, seed = 1)
#' selected(fit)
#' selected(fit, unpenalized = TRUE)
#' @export
selected <- function(x, ...) UseMethod("selected")

#' @rdname selected
#' @export
selected.parvolen <- function(x, level = 0.95, unpenalized = FALSE, ...) {
  if (!is.logical(unpenalized) || length(unpenalized) != 1L || is.na(unpenalized)) {
    input_error("unpenalized", "must be TRUE or FALSE.")
  }
  keep <- names(x$estimates)[x$penalized | unpenalized]
  ci <- stats::confint(x, parm = keep, level = level)
  stats::setNames(ci[, 1L] > 0 | ci[, 2L] < 0, keep)
}
