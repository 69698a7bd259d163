# The networks of several groups compared: from one joint fit (see
# network-contrasts.R), or from two separate fits, whose draws are paired.

#' Compare the networks of several groups
#'
#' `compare_networks()` reads how the networks of groups differ, without
#' running any chain. Its main input is a joint fit,
#' `parvolen(partial_correlations(data, group = ...))`, which shrinks the
#' groups' differences under a sparsity prior of their own (see "Several
#' groups" in [partial_correlations()]): for every edge and every contrast of
#' the groups the posterior of the difference, node strength differences,
#' and beside them the permutation test of whether the networks differ at
#' all. Two separate fits of the same variables can also be compared
#' (`compare_networks(x, y)`): every edge is then judged on its own, with no
#' control of the number of comparisons.
#'
#' @section A joint fit:
#' Each group's network is computed draw by draw from the joint estimates,
#' and a contrast is a weighted sum of the groups' networks whose weights sum
#' to zero: `contrasts = NULL` (the default) gives every pair (`"A - B"`,
#' `"A - C"`, ...); text in the groups' names gives others, such as
#' `"(A - B) - (C - D)"` (do A and B differ more than C and D?) or
#' `"A - (B + C) / 2"`, and a named list of weights per group does the same
#' (`list(gap = c(A = 1, B = -1, C = -1, D = 1))`). Names that are not
#' syntactic go in backticks. For every contrast and edge: the posterior
#' median of the difference, its equal-tailed interval, `different` (the
#' interval excludes zero), `prob_direction` and `prob_beyond`, the
#' posterior probability that the difference exceeds `size` in absolute
#' value. The default `size = 0.05` is the smallest partial correlation that
#' [selected()] counts as an edge: under a continuous prior a difference is
#' never exactly zero, so "P(difference != 0)" is 1 and says nothing, while
#' P(|difference| > 0.05) is the probability of a difference that matters.
#' For every contrast and node: the difference of strength (the sum of
#' absolute edge values) and of expected influence. `networks` holds each
#' group's network (posterior medians).
#'
#' Shrinking the differences keeps chance differences out: over 20 random
#' halves of the women of `psych::bfi` (no edge differs), the joint fit's
#' default call reported no edge as differing in any of them (0 of 300 every
#' time), where two separate fits compared edge by edge reported 9.0 on average
#' (`validation/network-compare/bfi-groups.R`). On simulated pairs of
#' networks of 20 nodes whose second has 3 edges (partial correlation 0.3)
#' that the first lacks, n = 500 per group, 20 replications, it found 2.90
#' of the 3 changed edges on average (all three in 18) with no false
#' difference, where NetworkComparisonTest's `NCT()` (1,000 permutations,
#' Benjamini-Hochberg edge tests) found 1.05 with 0.45 false ones
#' (`validation/network-compare/simulated-differences.R`); it took 1.1
#' times NCT's time (median). A sparsity prior also hides many small real
#' differences; the global test does not.
#'
#' @section Do the networks differ at all?:
#' `global` starts with the permutation test that [partial_correlations()]
#' computed from the data (`statistic` `"largest_edge_statistic"`, its value
#' as `estimate`, and `p.value`): the largest squared standardised
#' difference of an edge between the groups (a squared z for two groups)
#' against its distribution over permutations of the
#' group labels. A permutation test holds its level when the rows of the
#' groups are exchangeable; on 200 data sets per setting whose groups
#' share one network it rejected at 5% in 7.5%, 6.5%, 6.5% and 6.5% of
#' them (normal data, Likert items, unequal groups, 60 rows per group;
#' Monte Carlo standard error 1.5%) and in 4.6% of 1,000 small null data
#' sets (standard error 0.7%), with p-values uniform
#' (`validation/network-compare/global-null.R`). On the split halves of
#' `psych::bfi` above it said "no difference" (p > 0.05) 19 times in 20.
#' Men against women (2,436 complete rows of the 25 items): the joint fit
#' finds no edge that differs and the test gives p = 0.22, where two
#' separate fits compared edge by edge report 9 of the 300 edges. The
#' printout also counts the
#' edges whose max-T adjusted p-value is at most 0.05. Then, per contrast,
#' the posterior of the sum of absolute edge differences (above zero even for
#' equal networks: read it as a size, not a test).
#'
#' @section Two separate fits:
#' `compare_networks(x, y)` compares two fits of the same variables (say one
#' per group, each from [partial_correlations()] of that group's rows) edge by
#' edge. Nothing controls the number of comparisons: with many edges some
#' intervals exclude zero by chance (9.0 of 300 on average over the split
#' halves above). There is no permutation test, since the fits do not hold
#' the data.
#'
#' @section Pairing the draws:
#' The two fits come from independent samples, so their posteriors are
#' independent, and a draw of one paired with any draw of the other is a
#' draw of the joint posterior. The draws are paired in order (chain after
#' chain): with S draws in the fit that has fewer, draw s of it goes with
#' draw s of the other; when the other has more, S of its draws at evenly
#' spaced positions are used (positions `round(seq(1, S2, length.out = S))`),
#' so that every chain contributes alike. There is no random choice: the
#' same fits give the same comparison, and fits refitted with the same seeds
#' give the same answer.
#'
#' @section What is reported for two fits:
#' For every edge, the difference `x - y` of its value in the two networks:
#' its posterior median and equal-tailed credible interval, `different`
#' (the interval excludes zero), `prob_direction` (the posterior probability
#' of the difference's more likely sign, `max(P(d > 0), P(d < 0))`) and,
#' when `size` is above zero, `prob_beyond` (the posterior probability that
#' the edge differs by more than `size` in absolute value). Two global
#' differences: `sum_abs_difference`, the sum of the absolute edge
#' differences (its posterior is above zero even for two equal networks,
#' since every edge is uncertain: read it as a size, not a test), and
#' `strength_difference`, the global strength (sum of absolute edge values)
#' of `x` minus that of `y`. For every node, its strength and expected
#' influence (see [centrality()]) in both networks and their difference,
#' computed on the same paired draws.
#'
#' @param x A joint fit of several groups' networks
#'   (`parvolen(partial_correlations(data, group = ...))`), or the first of
#'   two network fits.
#' @param y With two separate fits: the second, whose estimates are the same
#'   edges (in any order) of a network of the same nodes. Not given with a
#'   joint fit.
#' @param level Probability of the credible intervals (default 0.95).
#' @param size A difference that matters, for `prob_beyond` (default 0.05; 0
#'   leaves `prob_beyond` out).
#' @param labels Names of the two networks; default the expressions given
#'   as `x` and `y` (followed by `(x)` and `(y)` when they are the same, as
#'   in `compare_networks(fit, fit)`).
#' @param contrasts For a joint fit: the contrasts of the groups to report,
#'   as text (`"A - B"`, `"(A - B) - (C - D)"`) or a named list of weights per
#'   group; default every pair. See "A joint fit".
#' @param ... Unused; a misspelt argument is refused by name.
#' @return A list of class `"parvolen_network_comparison"`, with
#'   `print()`, `summary()`, `tidy()` and `plot()` methods (`tidy()` takes
#'   `effects = "edges"`, `"nodes"`, `"global"` or, for a joint fit,
#'   `"networks"`):
#'   * for a joint fit: `edges` (one row per contrast and edge: `contrast`,
#'     `edge`, `from`, `to`, `difference` (posterior median), `conf.low`,
#'     `conf.high`, `different`, `prob_direction` and, with `size > 0`,
#'     `prob_beyond`), `nodes` (one row per contrast, node and measure:
#'     `contrast`, `node`, `measure`, then the same columns), `global` (rows
#'     of `statistic`, `contrast`, `estimate`, `conf.low`, `conf.high`,
#'     `p.value`: the permutation test first, when the inputs have one),
#'     `networks` (one row per edge, a column of posterior medians per group),
#'     `contrasts` (the weights), `labels` (the groups), `level`, `size`,
#'     `draws`, `structure`, `joint = TRUE` and `permutation` (the inputs'
#'     test);
#'   * for two fits: `edges` (a data frame, one row per edge in the order of
#'     `x`: `edge`, `from`, `to`, `estimate_x` and `estimate_y` (the posterior
#'     medians in each network), `difference` (the median of `x - y`),
#'     `conf.low`, `conf.high`, `different`, `prob_direction` and, with
#'     `size > 0`, `prob_beyond`), `nodes` (a data frame, one row per node and
#'     measure: `node`, `measure`, `estimate_x`, `estimate_y`, `difference`,
#'     `conf.low`, `conf.high`, `different`, `prob_direction`), `global` (a
#'     data frame with one row per global difference: `statistic`,
#'     `estimate`, `conf.low`, `conf.high`), `labels`, `level`, `size`,
#'     `draws` (the number of pairs) and `structure` (the nodes and edges).
#' @seealso [network_matrix()], [centrality()].
#' @examples
#' set.seed(1)
#' make <- function(n, link) {
#'   x <- matrix(rnorm(n * 4), n, 4, dimnames = list(NULL, c("a", "b", "c", "d")))
#'   x[, 2] <- x[, 2] + x[, 1]
#'   x[, 3] <- x[, 3] + link * x[, 2]
#'   x
#' }
#' first <- parvolen(partial_correlations(make(300, 1)), chains = 2,
#'                   iterations = 1000, seed = 1)
#' second <- parvolen(partial_correlations(make(300, 0)), chains = 2,
#'                    iterations = 1000, seed = 2)
#' # one joint fit of both groups: the differences shrunk together
#' both <- rbind(make(300, 1), make(300, 0))
#' joint <- parvolen(partial_correlations(both, group = rep(c("first", "second"), each = 300),
#'                                        seed = 1),
#'                   chains = 2, iterations = 1000, seed = 1)
#' compare_networks(joint)
#'
#' # three groups and a contrast of contrasts
#' three <- rbind(make(200, 1), make(200, 0), make(200, 0.5))
#' labels <- rep(c("a", "b", "c"), each = 200)
#' fit3 <- parvolen(partial_correlations(three, group = labels, seed = 1),
#'                  chains = 2, iterations = 1000, seed = 1)
#' compare_networks(fit3, contrasts = c("a - b", "(a - b) - (a - c)"))
#'
#' # two separate fits: each edge on its own
#' comparison <- compare_networks(first, second, size = 0.1)
#' comparison
#' generics::tidy(comparison)
#' plot(comparison)
#' if (requireNamespace("qgraph", quietly = TRUE)) plot(comparison, type = "network")
#' @export
compare_networks <- function(x, y = NULL, level = 0.95, size = 0.05, labels = NULL,
                             contrasts = NULL, ...) {
  check_unused_dots(list(...), "compare_networks()", c("y", "level", "size", "labels", "contrasts"))
  if (!inherits(x, "parvolen")) input_error("x", "must be a network fit from parvolen().")
  check_level(level)
  if (!is.numeric(size) || length(size) != 1L || is.na(size) || !is.finite(size) || size < 0) {
    input_error("size", "must be a single number of at least 0.")
  }
  if (is_joint_network_fit(x)) {
    if (!is.null(y)) {
      input_error("y", "must not be given with a joint fit of several groups: `x` holds every ",
                  "group's network.")
    }
    if (!is.null(labels)) input_error("labels", "is not used with a joint fit: its groups are named.")
    return(joint_comparison(x, level, size, contrasts))
  }
  if (is.null(y)) {
    input_error("y", "is missing: give a second network fit, or fit the groups jointly with ",
                "parvolen(partial_correlations(data, group = ...)).")
  }
  if (!is.null(contrasts)) {
    input_error("contrasts", "needs a joint fit of several groups: ",
                "parvolen(partial_correlations(data, group = ...)).")
  }
  if (is.null(labels)) labels <- default_labels(deparse1(substitute(x)), deparse1(substitute(y)))
  if (!inherits(y, "parvolen")) input_error("y", "must be a network fit from parvolen().")
  if (!is.character(labels) || length(labels) != 2L || anyNA(labels) || anyDuplicated(labels)) {
    input_error("labels", "must be two different names.")
  }
  net <- network_structure(x)
  other <- network_structure(y)
  if (!setequal(net$nodes, other$nodes) || !setequal(net$edges, canonical_edges(other, net))) {
    input_error("y", "must be a network of the same nodes and edges as `x`; ",
                "nodes of only one: ", show_values(c(setdiff(net$nodes, other$nodes),
                                                     setdiff(other$nodes, net$nodes))),
                "; edges of `x` missing from `y`: ",
                show_values(setdiff(net$edges, canonical_edges(other, net))), ".")
  }
  pairs <- paired_edge_draws(x, y, match(net$edges, canonical_edges(other, net)))
  d <- pairs$x - pairs$y
  probs <- c((1 - level) / 2, (1 + level) / 2)
  edges <- cbind(data.frame(edge = net$edges, from = net$nodes[net$ends[, 1L]],
                            to = net$nodes[net$ends[, 2L]],
                            estimate_x = apply(pairs$x, 2L, stats::median),
                            estimate_y = apply(pairs$y, 2L, stats::median),
                            stringsAsFactors = FALSE),
                 difference_summary(d, probs, size))
  nodes <- node_differences(pairs, net, probs)
  totals <- cbind(sum_abs_difference = rowSums(abs(d)),
                  strength_difference = rowSums(abs(pairs$x)) - rowSums(abs(pairs$y)))
  qg <- difference_summary(totals, probs, 0)
  global <- data.frame(statistic = colnames(totals), estimate = qg$difference,
                       conf.low = qg$conf.low, conf.high = qg$conf.high, stringsAsFactors = FALSE)
  rownames(edges) <- rownames(global) <- NULL
  structure(list(edges = edges, nodes = nodes, global = global, labels = labels, level = level,
                 size = size,
                 draws = nrow(d), structure = net),
            class = "parvolen_network_comparison")
}

# Strength and expected influence of every node in both networks and their
# differences, draw by draw over the paired draws.
node_differences <- function(pairs, net, probs) {
  sums <- function(m) matrix(node_sums(array(m, c(nrow(m), 1L, ncol(m))), net), nrow(m))
  rows <- lapply(c("strength", "expected_influence"), function(measure) {
    f <- if (measure == "strength") abs else identity
    sx <- sums(f(pairs$x))
    sy <- sums(f(pairs$y))
    cbind(data.frame(node = net$nodes, measure = measure,
                     estimate_x = apply(sx, 2L, stats::median),
                     estimate_y = apply(sy, 2L, stats::median), stringsAsFactors = FALSE),
          difference_summary(sx - sy, probs, 0))
  })
  out <- do.call(rbind, rows)
  rownames(out) <- NULL
  out
}

# The edge names of network `net` written with the ends in the order that
# network `like` uses for the same pair ("b--a" becomes "a--b" when `like`
# has "a--b").
canonical_edges <- function(net, like) {
  from <- net$nodes[net$ends[, 1L]]
  to <- net$nodes[net$ends[, 2L]]
  forward <- paste(from, to, sep = "--")
  backward <- paste(to, from, sep = "--")
  ifelse(backward %in% like$edges & !forward %in% like$edges, backward, forward)
}

# The edges' draws of both fits as two draws x edges matrices of the same
# number of rows, paired in order (see ?compare_networks); `order` puts the
# edges of y in the order of x.
paired_edge_draws <- function(x, y, order) {
  flat <- function(fit) {
    a <- edge_draws(fit)
    matrix(a, dim(a)[1L] * dim(a)[2L], dim(a)[3L])
  }
  dx <- flat(x)
  dy <- flat(y)[, order, drop = FALSE]
  s <- min(nrow(dx), nrow(dy))
  spread <- function(m) m[round(seq(1, nrow(m), length.out = s)), , drop = FALSE]
  list(x = spread(dx), y = spread(dy))
}

#' @export
print.parvolen_network_comparison <- function(x, show = x$show %||% 10L, ...) {
  check_unused_dots(list(...), "print()", "show")
  if (isTRUE(x$joint)) return(print_joint_comparison(x, show))
  e <- x$edges
  cat("Network comparison: ", x$labels[1L], " - ", x$labels[2L], ", ", length(x$structure$nodes),
      " nodes, ", nrow(e), " edges, ", x$draws, " paired draws\n", sep = "")
  cat("Global differences (posterior median and ", format(100 * x$level), "% interval):\n", sep = "")
  g <- x$global
  g$statistic <- c(sum_abs_difference = "sum of |edge differences|",
                   strength_difference = "global strength difference")[g$statistic]
  print(rounded(g), row.names = FALSE)
  n_diff <- sum(e$different)
  cat("\n", n_diff, " of ", nrow(e), " edges differ (", format(100 * x$level),
      "% interval of the difference excludes zero)", if (n_diff) ":" else ".", "\n", sep = "")
  if (n_diff) {
    shown <- e[e$different, , drop = FALSE]
    shown <- shown[order(-abs(shown$difference)), , drop = FALSE]
    columns <- c("edge", "estimate_x", "estimate_y", "difference", "conf.low", "conf.high",
                 "prob_direction", if (x$size > 0) "prob_beyond")
    tab <- utils::head(shown[columns], show)
    names(tab)[2:3] <- x$labels
    print(rounded(tab), row.names = FALSE)
    if (n_diff > show) cat("... ", n_diff - show, " more; tidy() lists every edge\n", sep = "")
  }
  strength <- x$nodes[x$nodes$measure == "strength", , drop = FALSE]
  n_strength <- sum(strength$different)
  cat("\n", n_strength, " of ", nrow(strength), " nodes differ in strength",
      if (n_strength) ":" else ".", "\n", sep = "")
  if (n_strength) {
    tab <- strength[strength$different, c("node", "estimate_x", "estimate_y", "difference",
                                          "conf.low", "conf.high", "prob_direction")]
    tab <- utils::head(tab[order(-abs(tab$difference)), , drop = FALSE], show)
    names(tab)[2:3] <- x$labels
    print(rounded(tab), row.names = FALSE)
  }
  invisible(x)
}

# The numeric columns of a table to three decimals, for printing.
rounded <- function(table) {
  table[] <- lapply(table, function(v) if (is.numeric(v)) round(v, 3L) else v)
  table
}

#' @export
summary.parvolen_network_comparison <- function(object, ...) {
  check_unused_dots(list(...), "summary()")
  object$show <- Inf  # every edge that differs
  object
}

#' @rdname compare_networks
#' @param effects For `tidy()`: `"edges"` (default), `"nodes"`, `"global"` or
#'   (a joint fit) `"networks"`.
#' @param ... Unused; a misspelt argument is refused by name (an error of class
#'   `"parvolen_input_error"`).
#' @export
tidy.parvolen_network_comparison <- function(x, effects = c("edges", "nodes", "global", "networks"),
                                             ...) {
  check_unused_dots(list(...), "tidy()", "effects")
  choices <- c("edges", "nodes", "global", if (isTRUE(x$joint)) "networks")
  if (identical(effects, c("edges", "nodes", "global", "networks"))) effects <- "edges"
  effects <- match_choice(effects, choices, "effects")
  x[[effects]]
}

#' Plot a comparison of two networks
#'
#' `type = "edges"` (the default) shows the edges that differ most: the
#' posterior median of each difference with its credible interval, the
#' edges whose interval excludes zero in colour. `type = "network"` draws
#' the network of differences with qgraph: the edges that differ, blue where
#' the edge's value is higher in the first network, red where it is lower
#' (for a negative edge, higher is weaker).
#'
#' @param x A `"parvolen_network_comparison"` from [compare_networks()].
#' @param type `"edges"` or `"network"`.
#' @param show For `"edges"`: how many edges to show at most, the largest
#'   differences (default 30).
#' @param main Title; a default when `NULL`.
#' @param legend Draw the legend (default `TRUE`).
#' @param contrast For a comparison of a joint fit: which contrast to draw
#'   (default the first).
#' @param ... Passed to [graphics::plot.default()] for `"edges"` and to
#'   [qgraph::qgraph()] for `"network"`.
#' @return `x`, invisibly.
#' @export
plot.parvolen_network_comparison <- function(x, type = c("edges", "network"), show = 30,
                                             main = NULL, legend = TRUE, contrast = NULL, ...) {
  type <- match_choice(type, c("edges", "network"), "type")
  check_flag(legend, "legend")
  if (isTRUE(x$joint)) x <- one_contrast(x, contrast)
  else if (!is.null(contrast)) input_error("contrast", "needs a comparison of a joint fit.")
  if (type == "network") {
    need_package("qgraph", "plot(type = \"network\")", "r-cran-qgraph")
    draw_network(comparison_network_arguments(x, main, ...), legend)
  } else {
    plot_edge_differences(x, show, main, legend, ...)
  }
  invisible(x)
}

# A joint fit's comparison cut to one contrast, its sides named for the
# pictures' legends ("A" and "B" for A - B; the contrast and 0 otherwise).
one_contrast <- function(x, contrast) {
  labels <- names(x$contrasts)
  contrast <- if (is.null(contrast)) labels[1L] else match_choice(contrast, labels, "contrast")
  w <- x$contrasts[[contrast]]
  x$edges <- x$edges[x$edges$contrast == contrast, , drop = FALSE]
  x$labels <- if (sum(w != 0) == 2L && all(abs(w[w != 0]) == 1)) {
    c(names(w)[w == 1], names(w)[w == -1])
  } else {
    c(paste0("(", contrast, ")"), "0")
  }
  x
}

comparison_network_arguments <- function(x, main, ...) {
  e <- x$edges
  values <- ifelse(e$different, e$difference, 0)
  title <- main %||% paste0("Edge differences ", x$labels[1L], " - ", x$labels[2L], ": ",
                            sum(e$different), " of ", nrow(e), " edges differ (",
                            format(100 * x$level), "% interval)")
  args <- network_picture(values, rep(TRUE, nrow(e)), x$structure, title, list(...))
  args$legend_items <- edge_legend(
    c(positive = paste(x$labels[1L], ">", x$labels[2L]),
      negative = paste(x$labels[1L], "<", x$labels[2L])),
    hidden = if (any(!e$different)) paste(sum(!e$different), "edges without a clear difference hidden"))
  args
}

plot_edge_differences <- function(x, show, main, legend, ...) {
  if (!is.numeric(show) || length(show) != 1L || is.na(show) || show < 1) {
    input_error("show", "must be a positive number of edges (Inf for all).")
  }
  e <- x$edges
  e <- e[order(-abs(e$difference)), , drop = FALSE]
  e <- utils::head(e, show)
  k <- nrow(e)
  y <- rev(seq_len(k))
  col <- ifelse(e$different, ifelse(e$difference > 0, EDGE_COLOURS[["positive"]],
                                    EDGE_COLOURS[["negative"]]), "grey50")
  left <- min(1.5 + 0.45 * max(nchar(e$edge)), 15)
  keys <- c(paste(x$labels[1L], ">", x$labels[2L]), paste(x$labels[1L], "<", x$labels[2L]),
            paste0(format(100 * x$level), "% interval includes 0"))
  # the legend goes under the axis title, in as many rows as the width needs
  old <- graphics::par(mar = c(if (legend) 4.3 + legend_lines(keys, 0.85) else 4.5, left, 3, 1))
  on.exit(graphics::par(old))
  rows <- row_labels(k)
  graphics::plot.default(NA, xlim = range(c(e$conf.low, e$conf.high, 0)), ylim = c(0.5, k + 0.5),
                         yaxt = "n", ylab = "", xlab = "", main = NULL, ...)
  main <- main %||% paste0("Edge differences", if (k < nrow(x$edges)) paste0(": the ", k, " largest of ",
                                                                           nrow(x$edges)))
  xlab <- paste0("Difference ", x$labels[1L], " - ", x$labels[2L])
  graphics::title(main = main, cex.main = fitting_cex(main, graphics::par("cex.main"), font = 2))
  graphics::title(xlab = xlab, cex.lab = fitting_cex(xlab, graphics::par("cex.lab")))
  graphics::abline(v = 0, col = "grey60", lty = 2)
  if (k <= 60L) graphics::abline(h = seq_len(k), col = "grey92")
  labelled <- y %% rows$every == 0L | k <= rows$every
  graphics::axis(2, at = y[labelled], labels = e$edge[labelled], las = 1, cex.axis = rows$cex)
  graphics::segments(e$conf.low, y, e$conf.high, y, col = col, lwd = rows$lwd)
  graphics::points(e$difference, y, pch = 19, cex = rows$points, col = col)
  if (legend) bottom_legend(keys, col = c(EDGE_COLOURS[c("positive", "negative")], "grey50"), lty = 1, cex = 0.85)
}

# Names of two networks from the expressions that gave them; one fit
# compared with itself still gets two names.
default_labels <- function(x, y) {
  if (identical(x, y)) paste(c(x, y), c("(x)", "(y)")) else c(x, y)
}
