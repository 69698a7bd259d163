# A sparse point estimate by decoupled shrinkage and selection: the posterior
# is summarised by the sparse vector closest to its mean under an
# adaptive-lasso penalty, along a path of penalties.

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
#' The path runs from the penalty that sets every shrunk estimate to zero
#' down to zero penalty (the posterior mean itself), on `n_lambda` values
#' spaced evenly on the log scale to a 10,000th of the largest, each solved
#' exactly by an active-set method started from the previous solution
#' (coordinate descent where it does not settle). For each number of
#' non-zero shrunk estimates the last solution on the path with that many
#' (the smallest penalty before another estimate enters: the least shrunk,
#' closest to the posterior mean) is a candidate model. Its loss under the posterior, the distance
#' `(gamma - beta)' Q (gamma - beta)` to each posterior draw `beta`, has a
#' posterior mean and spread; the full model (the posterior mean) has the
#' smallest mean loss. The default choice is the smallest model whose mean
#' loss lies within one posterior standard deviation of the full model's
#' loss (`choose` picks another size).
#'
#' @param x A `"parvolen"` object from [parvolen()].
#' @param n_lambda Number of penalties on the path (at least 2).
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
#'   * `path`: `lambda` and the solutions along it, a matrix with one row per
#'     penalty, in the model's units;
#'   * `full` (the mean and standard deviation of the full model's loss),
#'     `mean` (the posterior mean) and `rule` (how the model was chosen).
#'
#'   `coef()` gives the estimate, `plot()` the loss against the model size.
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
sparse_estimates.parvolen <- function(x, n_lambda = 100, choose = NULL, level = 0.9, ...) {
  check_unused_dots(list(...), "sparse_estimates()", c("n_lambda", "choose", "level"))
  n_lambda <- check_whole(n_lambda, "n_lambda", min = 2, max = 10000)
  check_level(level)
  names <- names(x$estimates)
  scale <- x$scale
  draws <- estimate_draws(x, standardized = TRUE)
  mean <- colMeans(draws)
  precision <- unname(x$problem$sampled$precision)
  path <- dss_path(mean, precision, x$penalized, n_lambda)

  # loss of gamma against every draw: g'Qg - 2 (BQ g)_d + b_d'Q b_d
  bq <- draws %*% precision
  own <- rowSums(draws * bq)
  loss_draws <- function(gamma) drop(sum(gamma * (precision %*% gamma)) - 2 * bq %*% gamma + own)
  full <- loss_draws(mean)
  full <- c(mean = mean(full), sd = stats::sd(full))
  nonzero <- as.integer(rowSums(path$solutions[, x$penalized, drop = FALSE] != 0))
  # of the solutions with one number of non-zero estimates, the last on the
  # path: the smallest penalty, the least shrunk, the closest to the mean
  first <- !duplicated(nonzero, fromLast = TRUE)
  probs <- c((1 - level) / 2, (1 + level) / 2)
  models <- do.call(rbind, lapply(which(first), function(i) {
    l <- loss_draws(path$solutions[i, ])
    q <- stats::quantile(l, probs, names = FALSE)
    data.frame(nonzero = nonzero[i], lambda = path$lambda[i], loss = mean(l), loss_sd = stats::sd(l),
               lower = q[1L], upper = q[2L], excess = mean(l) - full[["mean"]])
  }))
  rows <- which(first)
  if (is.null(choose)) {
    within <- models$loss <= full[["mean"]] + full[["sd"]]
    pick <- which(within)[which.min(models$nonzero[within])]
    rule <- "the smallest model whose mean loss is within one posterior sd of the full model's"
  } else {
    if (!is.numeric(choose) || length(choose) != 1L || !choose %in% models$nonzero) {
      input_error("choose", "must be one of the model sizes the path reaches: ",
                  paste(models$nonzero, collapse = ", "), ".")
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

# The adaptive-lasso path of min (g - m)'Q(g - m) + lambda sum_pen |g_j| / |m_j|.
# With g = m * theta it is a lasso in theta with Gram matrix G = D Q D and
# linear term c = G 1 (D = diag(m)): min theta'G theta - 2 c'theta +
# lambda sum_pen |theta_j|, solved by coordinate descent with warm starts.
# Each penalty is solved exactly by an active set (coordinate descent where
# that does not settle). Returns list(lambda, solutions: one row per lambda,
# on m's scale).
dss_path <- function(m, precision, penalized, n_lambda, tolerance = 1e-9, max_sweeps = 5000L) {
  k <- length(m)
  gram <- precision * outer(m, m)
  linear <- drop(gram %*% rep(1, k))
  active <- m != 0  # an estimate whose mean is exactly 0 stays 0
  free <- which(!penalized & active)
  pen <- which(penalized & active)
  theta <- numeric(k)
  if (length(free)) theta[free] <- solve(gram[free, free, drop = FALSE], linear[free])
  gradient <- linear - drop(gram %*% theta)
  top <- if (length(pen)) 2 * max(abs(gradient[pen])) else 0
  lambdas <- c(if (top > 0) top * 10^seq(0, -4, length.out = n_lambda - 1L), 0)
  solutions <- matrix(0, length(lambdas), k)
  for (i in seq_along(lambdas)) {
    exact <- dss_active_set(theta, gram, linear, pen, free, lambdas[i])
    theta <- if (!is.null(exact)) exact else {
      dss_polish(dss_descent(theta, gram, linear, pen, free, lambdas[i], tolerance, max_sweeps),
                 gram, linear, pen, free, lambdas[i])
    }
    solutions[i, ] <- m * theta
  }
  list(lambda = lambdas, solutions = solutions)
}

# Coordinate descent from `theta` for one penalty; the residual linear term
# r = c - G theta is kept up to date as coordinates move.
dss_descent <- function(theta, gram, linear, pen, free, lambda, tolerance, max_sweeps) {
  if (lambda == 0) {
    # no penalty: G theta = c = G 1, so theta = 1 (gamma = m)
    theta[c(free, pen)] <- 1
    return(theta)
  }
  r <- linear - drop(gram %*% theta)
  half <- lambda / 2
  coords <- sort(c(free, pen))
  penalised <- seq_along(theta) %in% pen
  for (sweep in seq_len(max_sweeps)) {
    largest <- 0
    for (j in coords) {
      g <- gram[j, j]
      z <- r[j] + g * theta[j]
      new <- if (penalised[j]) sign(z) * max(abs(z) - half, 0) / g else z / g
      step <- new - theta[j]
      if (step != 0) {
        r <- r - gram[, j] * step
        theta[j] <- new
        largest <- max(largest, abs(step))
      }
    }
    if (largest <= tolerance * max(1, max(abs(theta)))) break
  }
  theta
}

# The exact solution by an active set, warm-started from the solution at
# the previous penalty: solve on the support with its signs, drop a
# coordinate whose sign flips, add the coordinate that most violates the
# optimality condition |c_j - (G theta)_j| <= lambda / 2, until none does.
# Along a fine path a step changes the support by a coordinate or two.
# NULL when it does not settle (coordinate descent takes over).
dss_active_set <- function(theta, gram, linear, pen, free, lambda, max_steps = 100L) {
  if (lambda == 0) return(dss_descent(theta, gram, linear, pen, free, 0, 0, 0L))
  signs <- numeric(length(theta))
  signs[pen] <- sign(theta[pen])  # unpenalized coordinates carry no penalty term
  for (step in seq_len(max_steps)) {
    on <- pen[signs[pen] != 0]
    act <- sort(c(free, on))
    exact <- numeric(length(theta))
    if (length(act)) {
      solved <- tryCatch(solve(gram[act, act, drop = FALSE], linear[act] - lambda / 2 * signs[act]),
                         error = function(e) NULL)
      if (is.null(solved)) return(NULL)
      exact[act] <- solved
    }
    flipped <- on[sign(exact[on]) != signs[on]]
    if (length(flipped)) {
      signs[flipped[which.max(abs(exact[flipped]))]] <- 0
      next
    }
    residual <- linear - drop(gram %*% exact)
    off <- setdiff(pen, on)
    excess <- abs(residual[off]) - lambda / 2 * (1 + 1e-9)
    if (!length(off) || all(excess <= 0)) return(exact)
    j <- off[which.max(excess)]
    signs[j] <- sign(residual[j])
  }
  NULL
}

# The exact solution on the support and signs coordinate descent found:
# G_AA theta_A = c_A - lambda / 2 * s_A (no penalty term for unpenalized
# coordinates), kept when it has those signs and every coordinate left at
# zero meets |c_j - (G theta)_j| <= lambda / 2; otherwise the descent's
# solution stands.
dss_polish <- function(theta, gram, linear, pen, free, lambda) {
  if (lambda == 0) return(theta)
  on <- pen[theta[pen] != 0]
  act <- sort(c(free, on))
  if (!length(act)) return(theta)
  signs <- numeric(length(theta))
  signs[on] <- sign(theta[on])
  exact <- theta
  exact[act] <- tryCatch(solve(gram[act, act, drop = FALSE], linear[act] - lambda / 2 * signs[act]),
                         error = function(e) NA_real_)
  if (anyNA(exact)) return(theta)
  off <- setdiff(pen, on)
  residual <- linear - drop(gram %*% exact)
  ok <- all(sign(exact[on]) == signs[on]) && all(abs(residual[off]) <= lambda / 2 * (1 + 1e-8))
  if (ok) exact else theta
}

#' @rdname sparse_estimates
#' @param object A `"parvolen_sparse"` object.
#' @export
coef.parvolen_sparse <- function(object, ...) object$estimate

#' @rdname sparse_estimates
#' @param digits Significant digits to print.
#' @export
print.parvolen_sparse <- function(x, digits = 3, ...) {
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
  m <- x$models
  shown <- data.frame(nonzero = m$nonzero, loss = format_each(m$loss, digits),
                      sd = format_each(m$loss_sd, digits), lower = format_each(m$lower, digits),
                      upper = format_each(m$upper, digits), excess = format_each(m$excess, digits),
                      chosen = ifelse(m$chosen, "<-", ""))
  print(shown, right = TRUE, row.names = FALSE)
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
