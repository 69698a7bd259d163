# A sparse point estimate by decoupled shrinkage and selection: the posterior
# is summarised by the sparse vector closest to its mean under an
# adaptive-lasso penalty, along the exact path of penalties (sparse-path.R).

#' A sparse point estimate: decoupled shrinkage and selection
#'
#' Shrinkage priors give posteriors whose mean or median is never exactly
#' zero. Decoupled shrinkage and selection (Hahn and Carvalho 2015) turns the
#' posterior into a sparse point estimate after the fit: for a penalty
#' `lambda`, the sparse vector `gamma` minimises
#' \deqn{(\gamma - \bar\beta)' Q (\gamma - \bar\beta) + \lambda \sum_j |\gamma_j| / |\bar\beta_j|,}{(gamma - m)' Q (gamma - m) + lambda sum_j |gamma_j| / |m_j|,}
#' with `m` the posterior mean and `Q` the precision of the estimates (the
#' inverse of their covariance matrix, which stands for X'X / sigma^2 of a
#' regression): the closest vector to the posterior mean in the metric of
#' the likelihood, under an adaptive-lasso penalty whose weights
#' `1 / |m_j|` let large effects through and set small ones to zero. The sum
#' runs over the shrunk estimates; unpenalized ones are never set to zero.
#' Neither term depends on the units of an estimate, so the path is the
#' same on the standardised scale and in the model's units. For
#' uncorrelated estimates each coordinate is the posterior mean
#' soft-thresholded at `lambda / (2 q_j |m_j|)`, `q_j = 1 / se_j^2`.
#'
#' The path is computed exactly, at its breakpoints: the solution is
#' piecewise linear in `lambda`, and a homotopy follows it from the penalty
#' that sets every shrunk estimate to zero down to zero penalty (the
#' posterior mean itself), one breakpoint each time an estimate enters the
#' model or leaves it (an estimate that crosses zero leaves). Every model
#' size the penalty passes through is on the path; two sizes apart only
#' where estimates tie, entering at the same penalty. For each number of
#' non-zero shrunk estimates the last solution on the path with that many
#' (the smallest penalty before another estimate enters: the least shrunk,
#' closest to the posterior mean) is a candidate model. Its loss under the
#' posterior, the distance `(gamma - beta)' Q (gamma - beta)` to each
#' posterior draw `beta`, has a posterior mean and spread; the full model
#' (the posterior mean) has the smallest mean loss. The default choice is
#' the smallest model whose mean loss lies within one posterior standard
#' deviation of the full model's loss (`choose` picks another size).
#'
#' On a fit sampled under the model's own likelihood (`settings$likelihood`
#' `"exact"`) the posterior mean and the draws are that posterior's; the
#' metric `Q` stays the estimates' precision matrix (the curvature of the
#' likelihood at its maximum), a distance that does not depend on which
#' likelihood was sampled.
#'
#' @section Many estimates:
#' The rule keeps more estimates than the truth has when there are hundreds
#' of them and most are null: their posterior means are small but not zero,
#' and dropping hundreds of them costs more loss than one posterior
#' standard deviation allows. Measured on simulated networks with a known
#' sparse truth and 5,000 rows: 88 edges kept for 60 true of 300 (every true
#' edge among them), 448 kept for 198 true of 990, while the path's model of
#' the true size was exactly the true network in both. For which edges of a
#' network are there, use [selected()]; the path's models of other sizes are
#' in `models` and `choose` reports any of them.
#'
#' @param x A `"parvolen"` object from [parvolen()].
#' @param n_lambda No longer used, and deprecated: the path is exact, at
#'   its breakpoints, so there is no grid of penalties to size. A value is
#'   accepted with a warning of class `"parvolen_deprecated_warning"` and
#'   changes nothing.
#' @param choose `NULL` for the default choice, or the number of non-zero
#'   shrunk estimates of the model to report (one of the sizes the path
#'   reaches).
#' @param level Probability of the posterior interval of each model's loss.
#' @param ... Unused; a misspelt argument is refused by name.
#' @return An object of class `"parvolen_sparse"`: a list with
#'   * `estimate`: the chosen sparse estimate, named, in the model's units,
#'     and `nonzero`, its number of non-zero shrunk estimates;
#'   * `models`: a data frame, one row per model size on the path, with
#'     `nonzero`, `lambda`, `loss` (posterior mean), `loss_sd`, `lower`,
#'     `upper` (the interval at `level`), `excess` (mean loss above the full
#'     model's) and `chosen`;
#'   * `path`: `lambda`, the breakpoints from the largest down to 0, and
#'     `solutions`, a matrix with one row per breakpoint, the solution there,
#'     in the model's units (between two breakpoints the solution is linear
#'     in `lambda`);
#'   * `full` (the mean and standard deviation of the full model's loss),
#'     `mean` (the posterior mean) and `rule` (how the model was chosen).
#'
#'   `coef()` gives the estimate, `plot()` the loss against the model size;
#'   `print()` shows a table of more than 30 models in part (the ends, the
#'   chosen model with five sizes on each side, sizes between).
#' @references Hahn, P. R. and Carvalho, C. M. (2015). Decoupling shrinkage
#'   and selection in Bayesian linear models: a posterior summary
#'   perspective. *Journal of the American Statistical Association*, 110,
#'   435-448.
#' @examples
#' est <- c(a = 1.2, b = 0.1, c = -0.05, d = 2, e = 0.4)
#' fit <- parvolen(est, covmatrix = diag(0.05, 5), chains = 2,
#'                 iterations = 1000, burnin = 200, seed = 1)
#' sparse <- sparse_estimates(fit)
#' sparse
#' coef(sparse)
#' plot(sparse)
#' @export
sparse_estimates <- function(x, ...) UseMethod("sparse_estimates")

#' @rdname sparse_estimates
#' @export
sparse_estimates.parvolen <- function(x, n_lambda = NULL, choose = NULL, level = 0.9, ...) {
  check_unused_dots(list(...), "sparse_estimates()", c("choose", "level"))
  if (!is.null(n_lambda)) {
    classed_warning("parvolen_deprecated_warning", paste0(
      "`n_lambda` is deprecated and no longer used: the path is computed exactly, at every ",
      "penalty where an estimate enters or leaves the model. Drop the argument."))
  }
  check_level(level)
  names <- names(x$estimates)
  scale <- x$scale
  draws <- estimate_draws(x, standardized = TRUE)
  mean <- colMeans(draws)
  precision <- unname(x$problem$sampled$precision)
  path <- dss_path(mean, precision, x$penalized)

  nonzero <- as.integer(rowSums(path$solutions[, x$penalized, drop = FALSE] != 0))
  # of the solutions with one number of non-zero estimates, the last on the
  # path: the smallest penalty, the least shrunk, the closest to the mean
  first <- !duplicated(nonzero, fromLast = TRUE)
  # loss of gamma against every draw: g'Qg - 2 (BQ g)_d + b_d'Q b_d, for
  # all candidates in one product
  bq <- draws %*% precision
  own <- rowSums(draws * bq)
  loss_draws <- function(gammas) {
    gammas <- matrix(gammas, ncol = length(mean))
    quad <- rowSums(gammas * (gammas %*% precision))
    own - 2 * bq %*% t(gammas) + rep(quad, each = length(own))
  }
  full <- drop(loss_draws(mean))
  full <- c(mean = mean(full), sd = stats::sd(full))
  losses <- loss_draws(path$solutions[first, , drop = FALSE])
  probs <- c((1 - level) / 2, (1 + level) / 2)
  bounds <- apply(losses, 2L, stats::quantile, probs = probs, names = FALSE)
  models <- data.frame(nonzero = nonzero[first], lambda = path$lambda[first], loss = colMeans(losses),
                       loss_sd = apply(losses, 2L, stats::sd), lower = bounds[1L, ],
                       upper = bounds[2L, ], excess = colMeans(losses) - full[["mean"]])
  rows <- which(first)
  if (is.null(choose)) {
    within <- models$loss <= full[["mean"]] + full[["sd"]]
    pick <- which(within)[which.min(models$nonzero[within])]
    rule <- "the smallest model whose mean loss is within one posterior sd of the full model's"
  } else {
    if (!is.numeric(choose) || length(choose) != 1L || !choose %in% models$nonzero) {
      input_error("choose", "must be one of the model sizes the path reaches: ",
                  size_ranges(models$nonzero), ".")
    }
    pick <- match(choose, models$nonzero)
    rule <- "chosen by the user"
  }
  models$chosen <- seq_len(nrow(models)) == pick
  rownames(models) <- NULL
  to_model <- function(v) v / scale
  solutions <- path$solutions / rep(scale, each = nrow(path$solutions))
  dimnames(solutions) <- list(NULL, names)
  structure(list(
    estimate = stats::setNames(to_model(path$solutions[rows[pick], ]), names),
    nonzero = models$nonzero[pick],
    models = models,
    path = list(lambda = path$lambda, solutions = solutions),
    full = full,
    mean = stats::setNames(to_model(mean), names),
    penalized = x$penalized,
    level = level,
    rule = rule
  ), class = "parvolen_sparse")
}

# The rows of the models table that print() shows: all of a short table;
# of a long one the ends, the chosen row with five on each side, and rows
# evenly spread between.
shown_models <- function(n, chosen, most = 30L) {
  if (n <= most) return(seq_len(n))
  rows <- c(round(seq(1, n, length.out = most - 11L)), chosen + (-5:5))
  sort(unique(rows[rows >= 1L & rows <= n]))
}

# Sorted whole numbers written as runs: 0-12, 14, 16-300.
size_ranges <- function(sizes) {
  run <- cumsum(c(1L, diff(sizes) != 1L))
  parts <- vapply(split(sizes, run), function(r) {
    if (length(r) == 1L) format(r) else paste0(r[1L], "-", r[length(r)])
  }, "")
  paste(parts, collapse = ", ")
}

#' @rdname sparse_estimates
#' @param object A `"parvolen_sparse"` object.
#' @export
coef.parvolen_sparse <- function(object, ...) {
  check_unused_dots(list(...), "coef()")
  object$estimate
}

#' @rdname sparse_estimates
#' @param digits Significant digits to print.
#' @export
print.parvolen_sparse <- function(x, digits = 3, ...) {
  check_unused_dots(list(...), "print()", "digits")
  digits <- check_digits(digits)
  shrunk <- sum(x$penalized)
  cat_lines(wrap_line(paste0(
    "Sparse estimate (decoupled shrinkage and selection, adaptive-lasso path): ", x$nonzero,
    " of ", shrunk, " shrunk estimates non-zero; ", x$rule, ".")))
  cat_lines(wrap_line(sprintf("Loss (gamma - beta)' Q (gamma - beta) over the posterior: full model %s (sd %s)",
                              format(x$full[["mean"]], digits = digits),
                              format(x$full[["sd"]], digits = digits))))
  cat("\n")
  tab <- data.frame(mean = format_each(x$mean, digits), sparse = format_each(x$estimate, digits),
                    row.names = names(x$estimate))
  tab$sparse[x$estimate == 0] <- "0"
  print(tab, right = TRUE)
  cat("\nModels on the path (loss: posterior mean; interval ", format(100 * x$level), "%):\n", sep = "")
  rows <- shown_models(nrow(x$models), which(x$models$chosen))
  m <- x$models[rows, , drop = FALSE]
  shown <- data.frame(nonzero = m$nonzero, loss = format_each(m$loss, digits),
                      sd = format_each(m$loss_sd, digits), lower = format_each(m$lower, digits),
                      upper = format_each(m$upper, digits), excess = format_each(m$excess, digits),
                      chosen = ifelse(m$chosen, "<-", ""))
  print(shown, right = TRUE, row.names = FALSE)
  if (length(rows) < nrow(x$models)) {
    cat_lines(wrap_line(paste0("(", length(rows), " of the ", nrow(x$models), " model sizes shown: ",
                               "the ends, the chosen model and its neighbours, and sizes between; ",
                               "`$models` holds them all.)")))
  }
  invisible(x)
}

#' @rdname sparse_estimates
#' @param main Title of the plot.
#' @export
plot.parvolen_sparse <- function(x, main = NULL, ...) {
  m <- x$models
  full <- x$full
  ylim <- range(c(m$lower, m$upper, m$loss - m$loss_sd, m$loss + m$loss_sd,
                  full[["mean"]] + c(-1, 1) * full[["sd"]]))
  graphics::plot.default(m$nonzero, m$loss, type = "n", ylim = ylim,
                         xlab = "Non-zero shrunk estimates", ylab = "Loss (gamma - beta)' Q (gamma - beta)",
                         main = main %||% "Decoupled shrinkage and selection", ...)
  graphics::rect(graphics::par("usr")[1L], full[["mean"]] - full[["sd"]], graphics::par("usr")[2L],
                 full[["mean"]] + full[["sd"]], col = "grey90", border = NA)
  graphics::abline(h = full[["mean"]], col = "grey50", lty = 2)
  graphics::segments(m$nonzero, m$lower, m$nonzero, m$upper, col = "grey55", lwd = 1)
  graphics::segments(m$nonzero, m$loss - m$loss_sd, m$nonzero, m$loss + m$loss_sd,
                     col = "#0072B2", lwd = 3)
  graphics::lines(m$nonzero, m$loss, col = "#0072B2")
  graphics::points(m$nonzero, m$loss, pch = ifelse(m$chosen, 19, 1), col = "#0072B2",
                   cex = ifelse(m$chosen, 1.4, 1))
  graphics::legend("topright", bty = "n", cex = 0.8,
                   legend = c("mean loss, +- 1 posterior sd", paste0(format(100 * x$level), "% interval"),
                              "full model: mean +- 1 sd", "chosen"),
                   col = c("#0072B2", "grey55", "grey70", "#0072B2"), lwd = c(3, 1, 8, NA),
                   lty = c(1, 1, 1, NA), pch = c(NA, NA, NA, 19))
  invisible(x)
}
