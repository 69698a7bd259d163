# Node centrality of a network fit, draw by draw: every draw of the edges
# is a network, and each node's strength and expected influence in it is a
# draw of the node's posterior.

#' Node centrality with credible intervals
#'
#' `centrality()` computes, for every node of a network fit, its strength
#' (the sum of the absolute values of its edges) and its expected influence
#' (the sum of its edges, signs kept: one-step expected influence), in every
#' posterior draw of the edges. The posterior median of these draws is the
#' estimate and their quantiles the credible interval, so the interval says
#' how sure the network is of a node's centrality; the order of two nodes is
#' only clear when their intervals are apart.
#'
#' Node predictability is the share of a node's variance that all the other
#' nodes explain together: the R^2 of regressing the node on the rest, under
#' the correlation matrix that the partial correlations of a draw imply
#' (`1 - 1 / diag(solve(R))`, with `R` that matrix). It is between 0 and 1
#' and, unlike strength, counts what a node shares with its neighbours
#' through the whole network. A draw whose partial correlations imply no
#' correlation matrix (the matrix with 1 on the diagonal and minus the
#' partial correlations off it is not positive definite) gives no
#' predictability: such draws are left out of this measure, and the
#' printout says how many. For ordinal items (`type = "polychoric"` or
#' `"mixed"` in [partial_correlations()]) it is the share of the latent
#' variable's variance.
#'
#' By default every edge counts in every draw, with the value the draw gives
#' it (`edges = "all"`): shrinkage has already pulled the weak edges to
#' zero. `edges = "selected"` sets the edges that [selected()] does not
#' select to zero in every draw, for the centrality of the estimated sparse
#' network, as it would be computed from [network_matrix()] with
#' `type = "selected"` (the median of a sum is not the sum of medians, so
#' the estimates differ a little).
#'
#' @param x A `"parvolen"` fit whose estimates are the edges of a network
#'   (see [network_matrix()]).
#' @param level Probability of the credible intervals (default 0.95); with
#'   `edges = "selected"` it also goes to [selected()] when given.
#' @param edges `"all"` (default) or `"selected"`.
#' @param ... `rule` and `negligible` of [selected()], for `edges = "selected"`;
#'   any other name is refused.
#' @return A data frame of class `"parvolen_centrality"`, one row per node
#'   and measure, nodes in the network's order, with columns
#'   * `node`, `measure` (`"strength"`, `"expected_influence"`,
#'     `"predictability"`);
#'   * `estimate` (posterior median), `std.error` (posterior standard
#'     deviation), `conf.low` and `conf.high`.
#'
#'   Attributes `not_positive_definite` (draws left out of predictability)
#'   and `draws` (all draws). It prints as a table with a column per measure
#'   and has [plot()][plot.parvolen_centrality] and `tidy()` (the plain data
#'   frame) methods. (qgraph also has a `centrality()`; whichever package is
#'   attached last masks the other, so write `parvolen::centrality()` or
#'   `qgraph::centrality()` when both are attached.)
#' @seealso [network_matrix()], [compare_networks()].
#' @examples
#' set.seed(1)
#' x <- matrix(rnorm(300 * 4), 300, 4, dimnames = list(NULL, c("a", "b", "c", "d")))
#' x[, 2] <- x[, 2] + x[, 1]
#' x[, 3] <- x[, 3] - x[, 2]
#' fit <- parvolen(partial_correlations(x), chains = 2, iterations = 1000, seed = 1)
#' cent <- centrality(fit)
#' cent
#' plot(cent)
#' # predictability as a ring around each node of the network picture
#' if (requireNamespace("qgraph", quietly = TRUE)) {
#'   plot(fit, type = "network", pie = cent$estimate[cent$measure == "predictability"])
#' }
#' @export
centrality <- function(x, ...) UseMethod("centrality")

#' @rdname centrality
#' @export
centrality.default <- function(x, ...) {
  input_error("x", "must be a network fit from parvolen(), not an object of class ", class(x)[1L],
              " (for graphs of other packages, see qgraph::centrality()).")
}

#' @rdname centrality
#' @export
centrality.parvolen <- function(x, level = 0.95, edges = c("all", "selected"), ...) {
  check_selection_dots(list(...), "centrality()", c("level", "edges"))
  check_level(level)
  edges <- match_choice(edges, c("all", "selected"), "edges")
  net <- network_structure(x)
  draws <- edge_draws(x)
  if (edges == "selected") {
    keep <- edge_selection(x, if (!missing(level)) level, ...)
    draws[, , !keep] <- 0
  }
  predictable <- node_predictability(draws, net)
  measures <- list(strength = node_sums(abs(draws), net),
                   expected_influence = node_sums(draws, net),
                   predictability = predictable$draws)
  probs <- c((1 - level) / 2, (1 + level) / 2)
  rows <- lapply(names(measures), function(m) {
    s <- if (m == "predictability" && !predictable$kept) {
      list(median = NA_real_, sd = NA_real_, lower = NA_real_, upper = NA_real_)
    } else summarise_columns(measures[[m]], probs, diagnostics = FALSE)
    data.frame(node = net$nodes, measure = m, estimate = s$median, std.error = s$sd,
               conf.low = s$lower, conf.high = s$upper, stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, rows)
  rownames(out) <- NULL
  structure(out, class = c("parvolen_centrality", "data.frame"), level = level, edges = edges,
            not_positive_definite = predictable$dropped, draws = predictable$total)
}

# Each node's predictability in every draw whose network is a valid one:
# with P the matrix that has 1 on the diagonal and minus the partial
# correlations off it (the precision matrix scaled to a unit diagonal), the
# correlation matrix the draw implies is cov2cor(solve(P)), and the share of
# node i's variance explained by all the others is 1 - 1 / (R^-1)_ii, which
# is 1 - 1 / (P^-1)_ii since R^-1 = D P D with D^2 = diag(P^-1). Draws
# whose P is not positive definite imply no correlation matrix: they are
# left out and counted. Returns the kept draws as a draws x 1 x nodes array
# (one chain: the dropped draws break the chains), how many were dropped,
# of how many, and whether any was kept.
node_predictability <- function(draws, net) {
  d <- dim(draws)
  p <- length(net$nodes)
  flat <- matrix(draws, d[1L] * d[2L], d[3L])
  lower <- net$ends[, c(2L, 1L), drop = FALSE]
  out <- matrix(NA_real_, nrow(flat), p, dimnames = list(NULL, net$nodes))
  m <- diag(p)
  for (s in seq_len(nrow(flat))) {
    m[net$ends] <- m[lower] <- -flat[s, ]
    factor <- tryCatch(chol(m), error = function(e) NULL)
    if (!is.null(factor)) out[s, ] <- 1 - 1 / diag(chol2inv(factor))
  }
  valid <- !is.na(out[, 1L])
  kept <- out[valid, , drop = FALSE]
  list(draws = array(kept, c(nrow(kept), 1L, p), dimnames = list(NULL, NULL, net$nodes)),
       dropped = sum(!valid), total = nrow(out), kept = any(valid))
}

#' @export
print.parvolen_centrality <- function(x, digits = 2, ...) {
  digits <- check_digits(digits)
  level <- attr(x, "level")
  if (is.null(level)) return(print(as.data.frame(unclass(x)), digits = digits + 1L, ...))  # a subset
  check_unused_dots(list(...), "print()", "digits")
  cat("Node centrality, posterior median [", format(100 * level), "% interval], from ",
      if (identical(attr(x, "edges"), "selected")) "the selected edges" else "every edge",
      " draw by draw\n", sep = "")
  cell <- function(m) {
    rows <- x[x$measure == m, ]
    f <- function(v) formatC(v, format = "f", digits = digits)
    paste0(f(rows$estimate), " [", f(rows$conf.low), ", ", f(rows$conf.high), "]")
  }
  nodes <- x$node[x$measure == x$measure[1L]]
  tab <- data.frame(node = nodes, stringsAsFactors = FALSE)
  for (m in unique(x$measure)) tab[[m]] <- cell(m)
  names(tab) <- gsub("_", " ", names(tab))
  print(tab, row.names = FALSE, right = FALSE)
  dropped <- attr(x, "not_positive_definite")
  if ("predictability" %in% x$measure && isTRUE(dropped > 0)) {
    cat("Predictability from ", attr(x, "draws") - dropped, " of ", attr(x, "draws"),
        " draws: in ", dropped, " the partial correlations imply no correlation matrix ",
        "(not positive definite)\n", sep = "")
  }
  invisible(x)
}

#' @rdname centrality
#' @export
tidy.parvolen_centrality <- function(x, ...) {
  check_unused_dots(list(...), "tidy()")
  out <- as.data.frame(unclass(x), stringsAsFactors = FALSE)
  rownames(out) <- NULL
  out
}

#' Plot node centrality
#'
#' One panel per measure, one row per node: the posterior median (point) and
#' credible interval (line) of each node's strength, expected influence and
#' predictability.
#'
#' @param x A `"parvolen_centrality"` object from [centrality()].
#' @param sort `TRUE` (default) to order the nodes by their strength, the
#'   strongest at the top; `FALSE` keeps the network's order.
#' @param main Title; a default when `NULL`.
#' @param ... Passed to [graphics::plot.default()].
#' @return `x`, invisibly.
#' @export
plot.parvolen_centrality <- function(x, sort = TRUE, main = NULL, ...) {
  check_flag(sort, "sort")
  measures <- unique(x$measure[!is.na(x$estimate)])
  nodes <- x$node[x$measure == measures[1L]]
  p <- length(nodes)
  y <- rev(seq_len(p))
  if (sort) y[order(-x$estimate[x$measure == measures[1L]])] <- rev(seq_len(p))
  old <- graphics::par(mfrow = c(1L, length(measures)), mar = c(4.5, 2, 2, 1), oma = c(0, 0, 0, 0))
  on.exit(graphics::par(old))
  # three panels make par("cex") two thirds: the node labels keep the size
  # they have in one panel, and the margins their room; the title, over
  # all panels, shrinks to the device's width
  title <- main %||% paste0("Node centrality: posterior median and ", format(100 * attr(x, "level")),
                            "% interval")
  # (mtext()'s cex is absolute, strwidth()'s relative to par("cex"))
  wide <- graphics::strwidth(title, units = "inches", cex = 1.1 / graphics::par("cex"), font = 2)
  title_cex <- 1.1 * min(1, 0.95 * graphics::par("din")[1L] / wide)
  graphics::par(oma = c(0, 0, outer_title_lines(title_cex, 0.5), 0))
  rows <- row_labels(p, largest = 0.85 / graphics::par("cex"))
  graphics::par(mar = c(4.5, min(1.5 + 0.5 * rows$cex * max(nchar(nodes)), 12), 2, 1))
  for (m in measures) {
    d <- x[x$measure == m, ]
    graphics::plot.default(NA, xlim = range(c(d$conf.low, d$conf.high, 0)), ylim = c(0.5, p + 0.5),
                           yaxt = "n", ylab = "", xlab = gsub("_", " ", m), ...)
    graphics::abline(v = 0, col = "grey60", lty = 2)
    if (p <= 60L) graphics::abline(h = seq_len(p), col = "grey92")
    labelled <- y %% rows$every == 0L | p <= rows$every
    graphics::axis(2, at = y[labelled], labels = nodes[labelled], las = 1, cex.axis = rows$cex)
    graphics::segments(d$conf.low, y, d$conf.high, y, col = EDGE_COLOURS[["positive"]],
                       lwd = rows$lwd)
    graphics::points(d$estimate, y, pch = 19, cex = rows$points, col = EDGE_COLOURS[["positive"]])
  }
  graphics::mtext(title, outer = TRUE, cex = title_cex, font = 2, line = 0.5)
  invisible(x)
}
