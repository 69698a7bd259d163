# Methods for "parvolen" objects. Diagnostics and summaries come from the
# posterior package; nothing statistical is recomputed by hand.

check_level <- function(level) {
  if (!is.numeric(level) || length(level) != 1L || is.na(level) || level <= 0 || level >= 1) {
    input_error("level", "must be a single number between 0 and 1.")
  }
  level
}

estimate_draws <- function(x) {
  posterior::subset_draws(x$draws, variable = names(x$estimates))
}

percent_labels <- function(probs) paste(format(100 * probs, trim = TRUE, scientific = FALSE, digits = 3), "%")

interval_function <- function(level) {
  probs <- c((1 - level) / 2, (1 + level) / 2)
  function(x) stats::setNames(posterior::quantile2(x, probs = probs), c("lower", "upper"))
}

fixed_ridge <- function(x) identical(x$prior$name, "ridge") && !is.null(x$prior$fixed_lambda2)

#' Summaries of a shrinkage fit
#'
#' `summary()` gives, per estimate, the input estimate, the posterior mean,
#' median and standard deviation, an equal-tailed credible interval, Rhat and
#' the bulk and tail effective sample sizes (all computed by
#' [posterior::summarise_draws()]), and the same for the group variances. It
#' warns (class `"parvolen_convergence_warning"`) when an Rhat exceeds 1.01
#' or an effective sample size falls below 100 per chain; run longer chains
#' then.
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
#'   diagnostics). The print methods return their argument invisibly.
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
  stats <- posterior::summarise_draws(
    object$draws,
    mean = mean, median = stats::median, sd = stats::sd,
    interval = interval_function(level),
    rhat = posterior::rhat, ess_bulk = posterior::ess_bulk, ess_tail = posterior::ess_tail
  )
  stats <- as.data.frame(lapply(stats, function(v) if (is.numeric(v)) as.numeric(v) else v))
  rownames(stats) <- stats$variable
  cols <- c("mean", "median", "sd", "lower", "upper", "rhat", "ess_bulk", "ess_tail")
  est_names <- names(object$estimates)
  estimates <- data.frame(
    group = as.character(object$group),
    penalized = unname(object$penalized),
    estimate = unname(object$estimates),
    stats[est_names, cols],
    row.names = est_names, check.names = FALSE
  )
  others <- setdiff(rownames(stats), est_names)
  group_variances <- if (length(others)) stats[others, cols] else NULL

  min_ess <- 100 * object$settings$chains
  all <- rbind(estimates[, cols], group_variances)
  poor <- rownames(all)[(!is.na(all$rhat) & all$rhat > 1.01) |
                          (!is.na(all$ess_bulk) & all$ess_bulk < min_ess) |
                          (!is.na(all$ess_tail) & all$ess_tail < min_ess)]
  if (length(poor)) {
    warning(structure(
      class = c("parvolen_convergence_warning", "warning", "condition"),
      list(message = paste0("Poor convergence (Rhat > 1.01 or ESS < ", min_ess, ") for: ",
                            paste(poor, collapse = ", "),
                            ". Run longer chains (`iterations`, `burnin`) before trusting these numbers."),
           call = NULL)
    ))
  }
  structure(list(estimates = estimates, group_variances = group_variances, level = level,
                 prior = object$prior, settings = object$settings, poor = poor),
            class = "summary.parvolen")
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
  if (length(x$poor)) cat("\nPoor convergence for: ", paste(x$poor, collapse = ", "), "\n", sep = "")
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
      vapply(v, function(e) if (is.na(e)) "NA" else format(e, digits = digits), character(1))
    } else v
  }
  out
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
    cat("Unpenalized: ", paste(names(x$estimates)[!pen], collapse = ", "),
        if (isTRUE(x$settings$intercept_default)) " (the intercept is left unpenalized by default)",
        "\n", sep = "")
  }
  cat(draws_line(x$settings, x$prior), "\n", sep = "")
  cat(run_length_line(x$settings), if (!is.null(x$settings$attempts)) "\n", "\n", sep = "")
  ci <- stats::confint(x, level = 0.95)
  tab <- data.frame(estimate = x$estimates, median = stats::coef(x), ci, check.names = FALSE)
  show <- utils::head(tab, 10L)
  print(format_table(show, digits), right = TRUE)
  if (nrow(tab) > 10L) cat("... ", nrow(tab) - 10L, " more estimates\n", sep = "")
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
#' @param parm Estimates to report, by name or index; default all.
#' @param level Probability of the credible interval (default 0.95).
#' @param ... Unused.
#' @return `coef()`: a named numeric vector, one value per estimate.
#'   `confint()`: a matrix with one row per estimate and two columns, labelled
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
  type <- match.arg(type)
  fun <- switch(type, median = stats::median, mean = mean)
  arr <- unclass(estimate_draws(object))
  stats::setNames(apply(arr, 3L, fun), names(object$estimates))
}

#' @rdname coef.parvolen
#' @export
confint.parvolen <- function(object, parm, level = 0.95, ...) {
  check_level(level)
  est_names <- names(object$estimates)
  if (missing(parm)) parm <- est_names
  if (is.numeric(parm)) parm <- est_names[parm]
  if (anyNA(parm) || !all(parm %in% est_names)) input_error("parm", "must name or index estimates.")
  probs <- c((1 - level) / 2, (1 + level) / 2)
  arr <- unclass(posterior::subset_draws(object$draws, variable = parm))
  out <- t(apply(arr, 3L, function(v) posterior::quantile2(v, probs = probs)))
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

#' Estimates whose credible interval excludes zero
#'
#' A simple selection rule after shrinkage: an estimate is selected when its
#' equal-tailed credible interval does not contain zero.
#'
#' @param x A `"parvolen"` object from [parvolen()].
#' @param level Probability of the credible interval (default 0.95).
#' @param ... Unused.
#' @return A named logical vector, one entry per estimate (unpenalized ones
#'   included); `names(which(selected(fit)))` lists the selected estimates.
#' @examples
#' est <- c(a = 1.2, b = 0.1, c = -0.05, d = 2)
#' fit <- parvolen(est, covmatrix = diag(0.1, 4), chains = 2,
#'                 iterations = 500, burnin = 200, seed = 1)
#' selected(fit)
#' @export
selected <- function(x, ...) UseMethod("selected")

#' @rdname selected
#' @export
selected.parvolen <- function(x, level = 0.95, ...) {
  ci <- stats::confint(x, level = level)
  stats::setNames(ci[, 1L] > 0 | ci[, 2L] < 0, rownames(ci))
}
