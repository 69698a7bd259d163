#' Plot a shrinkage fit
#'
#' Base-graphics pictures of a fit. `type = "shrinkage"` (the default) shows,
#' for every estimate, the input estimate (open circle), the posterior median
#' (filled point; a square for unpenalized estimates) with its credible
#' interval, coloured and ordered by group. `type = "trace"` draws the chains of each variable against the
#' iteration, `type = "density"` the density of each chain; group variances
#' are shown on the log scale.
#'
#' @param x A `"parvolen"` object from [parvolen()].
#' @param type `"shrinkage"`, `"trace"` or `"density"`.
#' @param variables For `"trace"` and `"density"`: the variables to show
#'   (names of estimates or `"lambda2[<group>]"`); default the first nine
#'   estimates.
#' @param level Probability of the credible intervals of the shrinkage plot.
#' @param main Title; a sensible default when `NULL`.
#' @param unpenalized For the shrinkage plot: also show the unpenalized
#'   estimates (default `FALSE`: they are not shrunk and often, like an
#'   intercept, on another scale).
#' @param ... Passed to [graphics::plot.default()] for the shrinkage plot.
#' @return `x`, invisibly.
#' @examples
#' est <- c(a = 1.2, b = 0.1, c = -0.05, d = 2)
#' fit <- parvolen(est, covmatrix = diag(0.1, 4), group = c(1, 1, 2, 2),
#'                 chains = 2, iterations = 500, burnin = 200, seed = 1)
#' plot(fit)
#' plot(fit, type = "trace")
#' plot(fit, type = "density", variables = c("a", "lambda2[1]"))
#' @export
plot.parvolen <- function(x, type = c("shrinkage", "trace", "density"), variables = NULL,
                          level = 0.95, main = NULL, unpenalized = FALSE, ...) {
  type <- match_choice(type, c("shrinkage", "trace", "density"), "type")
  if (type == "shrinkage") {
    plot_shrinkage(x, level = level, main = main, unpenalized = unpenalized, ...)
  } else {
    if (is.null(variables)) variables <- utils::head(names(x$estimates), 9L)
    known <- posterior::variables(x$draws)
    if (!is.character(variables) || !all(variables %in% known)) {
      input_error("variables", "must name variables of the fit: ", show_values(known), ".")
    }
    plot_chains(x, type, variables, main)
  }
  invisible(x)
}

group_colours <- function(n) {
  cols <- grDevices::palette.colors(9L, "Okabe-Ito")[c(6, 7, 4, 2, 8, 3, 5, 9)]
  unname(rep_len(cols, n))
}

plot_shrinkage <- function(x, level, main, unpenalized = FALSE, ...) {
  check_level(level)
  keep <- x$penalized | isTRUE(unpenalized)
  est <- x$estimates[keep]
  med <- stats::coef(x)[keep]
  ci <- stats::confint(x, level = level)[keep, , drop = FALSE]
  pen <- x$penalized[keep]
  grp <- as.character(x$group)[keep]
  grp[!pen] <- "(unpenalized)"
  levels <- c(intersect(levels(x$group), grp), if (any(!pen)) "(unpenalized)")
  ord <- order(match(grp, levels), seq_along(est))
  k <- length(est)
  y <- integer(k)
  y[ord] <- rev(seq_len(k))  # first in order at the top
  cols <- stats::setNames(group_colours(length(levels)), levels)
  if (any(!pen)) cols["(unpenalized)"] <- "grey30"
  col <- cols[grp]

  legend_text <- c("input estimate", "posterior median", paste0(format(100 * level), "% interval"))
  legend_pch <- c(1, 19, NA)
  legend_lty <- c(NA, NA, 1)
  legend_col <- c("grey20", "grey20", "grey20")
  if (length(levels) > 1L) {
    legend_text <- c(legend_text, "", levels)
    legend_pch <- c(legend_pch, NA, ifelse(levels == "(unpenalized)", 15, 19))
    legend_lty <- c(legend_lty, NA, rep(NA, length(levels)))
    legend_col <- c(legend_col, NA, cols[levels])
  }
  # margins in lines, which scale with the text like the labels do
  right <- 3 + 0.4 * max(nchar(legend_text))
  left <- 1.5 + 0.45 * max(nchar(names(est)))
  old <- graphics::par(mar = c(4.5, min(left, 15), 3, min(right, 14)))
  on.exit(graphics::par(old))
  xlim <- range(c(est, ci, 0))
  graphics::plot.default(NA, xlim = xlim, ylim = c(0.5, k + 0.5), yaxt = "n", ylab = "",
                         xlab = "Estimate",
                         main = if (is.null(main)) paste0("Shrinkage with a ", x$prior$name, " prior") else main,
                         ...)
  graphics::abline(v = 0, col = "grey60", lty = 2)
  graphics::abline(h = seq_len(k), col = "grey92")
  graphics::axis(2, at = y, labels = names(est), las = 1, cex.axis = 0.85)
  graphics::segments(ci[, 1L], y, ci[, 2L], y, col = col, lwd = 2.5)
  graphics::points(est, y, pch = 1, cex = 1.2, col = "grey20")
  graphics::points(med, y, pch = ifelse(pen, 19, 15), cex = 1.1, col = col)
  usr <- graphics::par("usr")
  graphics::legend(usr[2L] + 0.02 * diff(usr[1:2]), usr[4L], legend = legend_text, pch = legend_pch,
                   lty = legend_lty, lwd = 2.5, col = legend_col, bty = "n", cex = 0.85, xpd = NA)
}

plot_chains <- function(x, type, variables, main) {
  arr <- unclass(posterior::subset_draws(x$draws, variable = variables))
  n_chains <- dim(arr)[2L]
  chain_cols <- grDevices::adjustcolor(group_colours(n_chains), alpha.f = 0.7)
  old <- graphics::par(mfrow = grDevices::n2mfrow(length(variables)), mar = c(3.5, 3.5, 2, 0.5),
                       mgp = c(2, 0.6, 0), oma = if (is.null(main)) c(0, 0, 0, 0) else c(0, 0, 2, 0))
  on.exit(graphics::par(old))
  iter <- draw_iterations(x)
  for (v in variables) {
    m <- matrix(arr[, , v], ncol = n_chains)
    variance <- startsWith(v, "lambda2[") && all(m > 0)  # skewed: shown on the log scale
    if (type == "trace") {
      graphics::matplot(iter, m, type = "l", lty = 1, col = chain_cols, xlab = "Iteration",
                        ylab = "", main = v, cex.main = 0.95, log = if (variance) "y" else "")
    } else {
      if (variance) m <- log(m)
      dens <- lapply(seq_len(n_chains), function(ch) stats::density(m[, ch]))
      graphics::plot(NA, xlim = range(vapply(dens, function(d) range(d$x), numeric(2))),
                     ylim = c(0, max(vapply(dens, function(d) max(d$y), numeric(1)))),
                     xlab = if (variance) "log(value)" else "Value", ylab = "Density", main = v,
                     cex.main = 0.95)
      for (ch in seq_len(n_chains)) graphics::lines(dens[[ch]], col = chain_cols[ch], lwd = 1.5)
    }
  }
  if (!is.null(main)) graphics::mtext(main, outer = TRUE, cex = 1.1, font = 2)
}
