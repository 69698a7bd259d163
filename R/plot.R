#' Plot a shrinkage fit
#'
#' Pictures of a fit. `type = "shrinkage"` (the default) shows, for each
#' estimate, the input estimate (open circle), the posterior median (filled
#' point; a square for unpenalized estimates) with its credible interval,
#' coloured and ordered by group. `type = "trace"` draws the chains of each
#' variable against the iteration, `type = "density"` the density of each
#' chain, with one colour per chain and a legend below the panels; group
#' variances are shown on the log scale. `type = "network"` draws the
#' network of a fit whose estimates are edges (see below).
#'
#' @section Many estimates:
#' The shrinkage plot shows at most `show` estimates (default 40). When
#' there are more, it shows the `show` estimates with the largest absolute
#' posterior median, in their usual order, and says below the title how
#' many of how many it shows. `show` can also name the estimates to show, and
#' `show = Inf` shows them all: the labels then shrink to fit the rows and,
#' when even that is too small, only every second (third, ...) row is
#' labelled.
#'
#' @section Networks:
#' `type = "network"` works for any fit whose estimate names all have the
#' form `"<node>--<node>"`, as those of [partial_correlations()] do, and
#' needs the qgraph package. Each edge is drawn with a width and colour
#' intensity proportional to its shrunken value (the posterior median; blue
#' positive, red negative, as the legend below the network says). Edges are
#' selected by [selected()] (every edge a candidate; `level`, when given, and
#' arguments of `selected()` given in `...` go to it): for a fit of
#' [partial_correlations()] inputs, an edge is selected when the posterior
#' probability of its sign is at least `level` and its posterior median at
#' least 0.05 in absolute value. Edges that are not selected are drawn faded
#' (grey and dashed, `unselected = "fade"`) or left out (`unselected =
#' "hide"`); by default they are faded in networks of at most 50 edges and
#' hidden in larger ones, where hundreds of faded lines would hide the
#' selected ones. Nodes and labels are sized for the number of nodes, so
#' that labels stay readable at 45 nodes. Other arguments go to
#' [qgraph::qgraph()], for example `layout = "circle"` or `label.cex = 1.2`.
#' [network_matrix()] gives the matrices behind the picture.
#'
#' @param x A `"parvolen"` object from [parvolen()].
#' @param type `"shrinkage"`, `"trace"`, `"density"` or `"network"`.
#' @param variables For `"trace"` and `"density"`: the variables to show
#'   (names of estimates or `"lambda2[<group>]"`), one panel each and at most
#'   16. Default: the nine worst-mixing estimates and group variances (the
#'   larger of Rhat - 1 and 1 / ESS, each relative to the fit's thresholds
#'   of [parvolen_control()], first), with a line above the panels saying
#'   how many are left out.
#' @param level Probability of the credible intervals of the shrinkage plot;
#'   for the network plot, when given, it goes to [selected()].
#' @param main Title; a sensible default when `NULL`.
#' @param unpenalized For the shrinkage plot: also show the unpenalized
#'   estimates (default `FALSE`: they are not shrunk and often, like an
#'   intercept, on another scale).
#' @param show For the shrinkage plot: how many estimates to show at most
#'   (default 40; `Inf` for all), or the names of the estimates to show.
#' @param legend Draw the legend (`TRUE`, the default) or not: in the right
#'   margin of the shrinkage plot ([shrinkage_legend()] draws it on its own,
#'   for instance once for several plots side by side), below the network.
#' @param unselected For the network plot: `"fade"` or `"hide"` the edges
#'   that are not selected; by default faded when there are at most 50 edges
#'   and hidden when there are more.
#' @param standardized For the shrinkage plot: draw the estimates on the
#'   scale they were shrunk on (per standard deviation of each predictor,
#'   for a regression), where they share one axis meaningfully; the default
#'   for fits shrunk on a standardised scale. `FALSE` draws them in the
#'   model's units.
#' @param ... Passed to [graphics::plot.default()] for the shrinkage plot;
#'   for the network plot, to [selected()] when they are its arguments and
#'   to [qgraph::qgraph()] otherwise (for instance `pie`, a ring around each
#'   node: the nodes' predictability from [centrality()]). The trace and
#'   density plots take none: a misspelt argument is refused by name.
#' @return `x`, invisibly.
#' @examples
#' est <- c(a = 1.2, b = 0.1, c = -0.05, d = 2)
#' fit <- parvolen(est, covmatrix = diag(0.1, 4), group = c(1, 1, 2, 2),
#'                 chains = 2, iterations = 500, burnin = 200, seed = 1)
#' plot(fit)
#' plot(fit, show = 2)
#' plot(fit, type = "trace")
#' plot(fit, type = "density", variables = c("a", "lambda2[1]"))
#'
#' edges <- c("x--y" = 0.4, "x--z" = 0.02, "y--z" = -0.3)
#' net <- parvolen(edges, covmatrix = diag(0.01, 3), chains = 2,
#'                 iterations = 500, seed = 1)
#' if (requireNamespace("qgraph", quietly = TRUE)) {
#'   plot(net, type = "network")
#' }
#' @export
plot.parvolen <- function(x, type = c("shrinkage", "trace", "density", "network"),
                          variables = NULL, level = 0.95, main = NULL, unpenalized = FALSE,
                          show = 40, legend = TRUE, unselected = NULL,
                          standardized = NULL, ...) {
  type <- match_choice(type, c("shrinkage", "trace", "density", "network"), "type")
  if (!is.null(main) && !is.character(main) && !is.expression(main)) {
    input_error("main", "must be NULL, text or an expression, not ", class(main)[1L], ".")
  }
  if (type == "shrinkage") {
    if (is.null(standardized)) standardized <- isTRUE(x$settings$standardized)
    standardized <- check_standardized_request(x, standardized)
    plot_shrinkage(x, level = level, main = main, unpenalized = unpenalized, show = show,
                   legend = legend, standardized = standardized, ...)
  } else if (type == "network") {
    plot_network(x, level = if (!missing(level)) level, main = main, unselected = unselected,
                 legend = legend, ...)
  } else {
    # the chain panels set every graphical parameter they use
    check_unused_dots(list(...), paste0("plot(type = \"", type, "\")"),
                      c("type", "variables", "main"))
    note <- NULL
    if (is.null(variables)) {
      chosen <- trace_selection(x)
      variables <- chosen$variables
      note <- chosen$note
    }
    known <- posterior::variables(x$draws)
    if (!is.character(variables) || !length(variables) || !all(variables %in% known)) {
      input_error("variables", "must name variables of the fit: ", show_values(known), ".")
    }
    if (length(variables) > 16L) {
      input_error("variables", "names ", length(variables), " variables; one plot shows at most ",
                  "16 panels, so draw them in several plots.")
    }
    plot_chains(x, type, variables, main, note)
  }
  invisible(x)
}

# The variables a trace or density plot shows by default: the nine that mix
# worst, with a note when others are left out.
trace_selection <- function(x, show = 9L) {
  ranked <- mixing_order(x)
  variables <- utils::head(ranked, show)
  left <- length(ranked) - length(variables)
  list(variables = variables,
       note = if (left) paste0("The ", length(variables), " worst-mixing of ", length(ranked),
                               " variables (by Rhat and ESS against their thresholds); ", left,
                               " left out: choose with `variables`"))
}

# The estimates and group variances, the worst-mixing first: by the larger
# of (Rhat - 1) and 1 / ESS (the smaller of bulk and tail), each relative
# to the fit's thresholds.
mixing_order <- function(x) {
  vars <- c(names(x$estimates), group_variance_names(x))
  stats <- draw_statistics(x, vars)
  control <- x$settings$control %||% parvolen_control()
  ess <- pmin(stats$ess_bulk, stats$ess_tail)
  badness <- pmax((stats$rhat - 1) / (control$rhat - 1), control$ess / ess, na.rm = TRUE)
  badness[is.na(badness)] <- -Inf
  vars[order(badness, decreasing = TRUE)]
}

#' The legend of a shrinkage plot, on its own
#'
#' Starts a new, empty panel and draws in it the legend that
#' `plot(x, legend = TRUE)` draws in the margin: the symbols and, when there
#' are several, the groups. Use it with `plot(x, legend = FALSE)` to give
#' several plots side by side one shared legend.
#'
#' @param x A `"parvolen"` object from [parvolen()].
#' @param level Probability of the credible intervals, as in the plots.
#' @param unpenalized Whether the plots show the unpenalized estimates.
#' @param ... Passed to [graphics::legend()]. The legend is made smaller
#'   than `cex` asks when that is needed for it to fit the panel.
#' @return `x`, invisibly.
#' @examples
#' est <- c(a = 1.2, b = 0.1, c = -0.05, d = 2)
#' fit <- parvolen(est, covmatrix = diag(0.1, 4), group = c(1, 1, 2, 2),
#'                 chains = 2, iterations = 500, burnin = 200, seed = 1)
#' op <- par(no.readonly = TRUE)
#' layout(matrix(1:3, 1), widths = c(3, 3, 1.5))
#' plot(fit, legend = FALSE, main = "level 0.95")
#' plot(fit, legend = FALSE, level = 0.5, main = "level 0.5")
#' shrinkage_legend(fit)
#' par(op)
#' @export
shrinkage_legend <- function(x, level = 0.95, unpenalized = FALSE, ...) {
  check_level(level)
  keep <- x$penalized | isTRUE(unpenalized)
  grp <- shrinkage_groups(x)[keep]
  items <- legend_items(group_levels(x, grp), level)
  old <- graphics::par(mar = c(0, 0, 0, 0))
  on.exit(graphics::par(old))
  graphics::plot.new()
  dots <- list(...)
  cex <- dots$cex %||% 1
  dots$cex <- NULL
  draw <- function(cex, plot = TRUE) {
    do.call(graphics::legend, c(list("center", legend = items$text, pch = items$pch,
                                     lty = items$lty, lwd = 2.5, col = items$col, bty = "n",
                                     cex = cex, plot = plot, xpd = NA), dots))
  }
  size <- draw(cex, plot = FALSE)$rect
  # the panel spans 0..1 both ways; a margin for fonts whose drawn text is
  # wider than measured
  cex <- cex * min(1, 0.9 / size$w, 0.95 / size$h)
  draw(cex)
  invisible(x)
}

group_colours <- function(n) {
  cols <- grDevices::palette.colors(9L, "Okabe-Ito")[c(6, 7, 4, 2, 8, 3, 5, 9)]
  unname(rep_len(cols, n))
}

# The group label of every estimate, "(unpenalized)" for those left alone.
shrinkage_groups <- function(x) {
  grp <- as.character(x$group)
  grp[!x$penalized] <- "(unpenalized)"
  stats::setNames(grp, names(x$estimates))
}

group_levels <- function(x, grp) {
  c(intersect(levels(x$group), grp), if (any(grp == "(unpenalized)")) "(unpenalized)")
}

level_colours <- function(levels) {
  cols <- stats::setNames(group_colours(length(levels)), levels)
  cols[levels == "(unpenalized)"] <- "grey30"
  cols
}

legend_items <- function(levels, level) {
  items <- list(text = c("input estimate", "posterior median",
                         paste0(format(100 * level), "% interval")),
                pch = c(1, 19, NA), lty = c(NA, NA, 1), col = rep("grey20", 3L))
  if (length(levels) > 1L) {
    items$text <- c(items$text, "", levels)
    items$pch <- c(items$pch, NA, ifelse(levels == "(unpenalized)", 15, 19))
    items$lty <- c(items$lty, NA, rep(NA, length(levels)))
    items$col <- c(items$col, NA, level_colours(levels))
  }
  items
}

# The estimates a shrinkage plot shows: all candidates when there are at
# most `show`, else the `show` largest absolute posterior medians; or the
# estimates `show` names.
shown_estimates <- function(candidates, medians, show) {
  if (is.character(show)) {
    unknown <- setdiff(show, names(medians))
    if (!length(show) || anyNA(show) || length(unknown)) {
      input_error("show", "must name estimates of the fit; unknown: ", show_values(unknown), ".")
    }
    return(names(medians) %in% show)
  }
  if (!is.numeric(show) || length(show) != 1L || is.na(show) || show < 1) {
    input_error("show", "must be a positive number of estimates (Inf for all) or their names.")
  }
  if (sum(candidates) <= show) return(candidates)
  size <- ifelse(candidates, abs(medians), -Inf)
  seq_along(medians) %in% order(size, decreasing = TRUE)[seq_len(floor(show))]
}

plot_shrinkage <- function(x, level, main, unpenalized = FALSE, show = 40, legend = TRUE,
                           standardized = FALSE, ...) {
  check_level(level)
  if (!is.logical(legend) || length(legend) != 1L || is.na(legend)) {
    input_error("legend", "must be TRUE or FALSE.")
  }
  medians <- stats::coef(x, standardized = standardized)
  candidates <- x$penalized | isTRUE(unpenalized)
  keep <- shown_estimates(candidates, medians, show)
  hidden <- sum(candidates & !keep)
  est <- input_estimates(x, standardized)[keep]
  med <- medians[keep]
  ci <- stats::confint(x, parm = names(est), level = level, standardized = standardized)
  pen <- x$penalized[keep]
  grp <- shrinkage_groups(x)[keep]
  levels <- group_levels(x, grp)
  ord <- order(match(grp, levels), seq_along(est))
  k <- length(est)
  y <- integer(k)
  y[ord] <- rev(seq_len(k))  # first in order at the top
  col <- level_colours(levels)[grp]
  items <- legend_items(levels, level)

  xlim <- shrinkage_xlim(est, med, ci, pen)
  beyond <- !pen & (pmin(est, med, ci[, 1L]) < xlim[1L] | pmax(est, med, ci[, 2L]) > xlim[2L])
  # margins in lines, which scale with the text like the labels do; a line
  # more at the top for a note under the title
  right <- if (legend) min(4 + 0.42 * max(nchar(items$text)), 16) else 1
  left <- min(1.5 + 0.45 * max(nchar(names(est))), 15)
  old <- graphics::par(mar = c(4.5, left, if (hidden || any(beyond)) 4 else 3, right))
  on.exit(graphics::par(old))
  rows <- row_labels(k)
  graphics::plot.default(NA, xlim = xlim, ylim = c(0.5, k + 0.5), yaxt = "n", ylab = "",
                         xlab = "", main = NULL, ...)
  main <- if (is.null(main)) paste0("Shrinkage with a ", x$prior$name, " prior") else main
  xlab <- if (standardized) "Estimate (standardised scale)" else "Estimate"
  graphics::title(main = main, cex.main = fitting_cex(main, graphics::par("cex.main"), font = 2))
  graphics::title(xlab = xlab, cex.lab = fitting_cex(xlab, graphics::par("cex.lab")))
  notes <- c(if (hidden) paste0("Showing ", k, " of ", k + hidden, " estimates: ",
                                if (is.character(show)) "those named in `show`"
                                else "the largest posterior medians"),
             if (any(beyond)) "unpenalized estimates off the scale: arrows, median written")
  if (length(notes)) subtitle(paste(notes, collapse = "; "))
  graphics::abline(v = 0, col = "grey60", lty = 2)
  if (k <= 60L) graphics::abline(h = seq_len(k), col = "grey92")
  labelled <- y %% rows$every == 0L | k <= rows$every
  graphics::axis(2, at = y[labelled], labels = names(est)[labelled], las = 1,
                 cex.axis = rows$cex, tick = k <= 60L)
  inside <- function(v) ifelse(v >= xlim[1L] & v <= xlim[2L], v, NA)
  lo <- pmax(ci[, 1L], xlim[1L])
  hi <- pmin(ci[, 2L], xlim[2L])
  graphics::segments(lo, y, hi, y, col = col, lwd = rows$lwd)
  graphics::points(inside(est), y, pch = 1, cex = 1.2 * rows$points, col = "grey20")
  graphics::points(inside(med), y, pch = ifelse(pen, 19, 15), cex = 1.1 * rows$points, col = col)
  if (any(beyond)) mark_beyond(med[beyond], ci[beyond, , drop = FALSE], y[beyond], col[beyond], xlim)
  if (legend) {
    usr <- graphics::par("usr")
    graphics::legend(usr[2L] + 0.02 * diff(usr[1:2]), usr[4L], legend = items$text,
                     pch = items$pch, lty = items$lty, lwd = 2.5, col = items$col, bty = "n",
                     cex = 0.85, xpd = NA)
  }
}

# The x range of the shrinkage plot: that of the shrunk estimates (with 0)
# when the unpenalized ones shown, often on another scale like an intercept,
# would stretch it more than twofold and squash the shrunk ones together;
# those are then marked at the edge (mark_beyond()).
shrinkage_xlim <- function(est, med, ci, pen) {
  everything <- range(c(est, med, ci, 0))
  if (!any(pen) || all(pen)) return(everything)
  shrunk <- range(c(est[pen], med[pen], ci[pen, ], 0))
  if (diff(everything) <= 2 * diff(shrunk)) everything else shrunk
}

# Estimates reaching past the x range: an arrow at each edge their interval
# crosses, and their median written inside the plot, at the edge nearer it,
# past the arrow and on a blank patch: the interval's line runs through the
# label's row and would hide a minus sign.
mark_beyond <- function(med, ci, y, col, xlim) {
  width <- diff(xlim)
  arrow <- 0.05 * width
  for (side in 1:2) {
    out <- if (side == 1L) ci[, 1L] < xlim[1L] else ci[, 2L] > xlim[2L]
    if (!any(out)) next
    edge <- xlim[side]
    from <- edge + (if (side == 1L) arrow else -arrow)
    graphics::arrows(from, y[out], edge, y[out], length = 0.07, col = col[out], lwd = 1.5)
  }
  right <- med > mean(xlim)
  labels <- formatC(signif(med, 3), format = "g")
  cex <- 0.75
  w <- graphics::strwidth(labels, cex = cex, font = 2)
  h <- graphics::strheight(labels, cex = cex, font = 2)
  gap <- graphics::strwidth("m", cex = cex)
  start <- ifelse(right, xlim[2L] - arrow - gap - w, xlim[1L] + arrow + gap)
  bg <- graphics::par("bg")
  graphics::rect(start - gap / 2, y - 0.8 * h, start + w + gap / 2, y + 0.8 * h,
                 col = if (bg %in% c("transparent", NA)) "white" else bg, border = NA)
  graphics::text(start, y, labels = labels, adj = c(0, 0.5), cex = cex, col = col, font = 2)
}

# The size at which a title or axis label centred on the plot region fits
# the figure: `cex`, or smaller down to 0.6 of it (a narrow panel of several
# side by side would cut it). `vertical` for the label of the y axis, which
# runs along the panel's height.
fitting_cex <- function(text, cex, font = 1, vertical = FALSE) {
  if (!length(text) || !nzchar(text)) return(cex)
  along <- if (vertical) 2L else 1L
  before <- graphics::par("mai")[if (vertical) 1L else 2L]  # margin below or left of the plot
  centre <- before + graphics::par("pin")[along] / 2  # inches from the bottom or the left
  room <- 2 * min(centre, graphics::par("fin")[along] - centre)
  width <- graphics::strwidth(text, units = "inches", cex = cex, font = font)
  # a vertical label ends at the figure's top, often the device's edge
  cex * max(0.6, min(1, (if (vertical) 0.9 else 0.95) * room / width))
}

# The outer margin, in lines, that a title of absolute size `cex` written
# by mtext(outer = TRUE) at `line` needs: margin lines shrink with the
# panels' text (par(mfrow) of three or more panels makes them two thirds
# high), while mtext()'s `cex` does not.
outer_title_lines <- function(cex, line) {
  line + 1.3 * cex / (graphics::par("cex") * graphics::par("mex"))
}

# `text` broken at spaces into lines that fit the device's width at the
# absolute size `cex` (that of mtext(outer = TRUE)).
wrap_to_device <- function(text, cex, font = 1) {
  room <- 0.95 * graphics::par("din")[1L]
  fits <- function(t) {
    graphics::strwidth(t, units = "inches", cex = cex / graphics::par("cex"), font = font) <= room
  }
  lines <- character()
  current <- ""
  for (word in strsplit(text, " ", fixed = TRUE)[[1L]]) {
    longer <- if (nzchar(current)) paste(current, word) else word
    if (nzchar(current) && !fits(longer)) {
      lines <- c(lines, current)
      current <- word
    } else {
      current <- longer
    }
  }
  c(lines, current)
}

# A line under the title, centred like it and small enough to fit in the
# figure.
subtitle <- function(text) {
  width <- graphics::strwidth(text, units = "inches", cex = 0.8)
  centre <- graphics::par("mai")[2L] + graphics::par("pin")[1L] / 2  # inches from the left
  room <- 2 * min(centre, graphics::par("fin")[1L] - centre)
  graphics::mtext(text, side = 3, line = 0.4, cex = 0.8 * min(1, 0.95 * room / width),
                  col = "grey25")
}

# Sizes for k rows in the current plot region: the label size (cex, as
# axis() takes it: relative to par("cex")), every how many rows a label
# fits, and the symbols' scale and line width. `largest` caps the label size,
# also relative to par("cex").
row_labels <- function(k, largest = 0.85) {
  row <- graphics::par("pin")[2L] / k          # inches per row
  line <- graphics::par("csi")                   # inches per line of text at the current cex
  cex <- min(largest, 1.1 * row / line)
  every <- 1L
  if (cex < 0.55) {
    cex <- 0.55
    every <- as.integer(ceiling(0.55 * line / (1.1 * row)))
  }
  scale <- max(0.35, min(1, row / 0.2))
  list(cex = cex, every = every, points = scale, lwd = max(1, 2.5 * scale))
}

plot_chains <- function(x, type, variables, main, note = NULL) {
  arr <- unclass(posterior::subset_draws(x$draws, variable = variables))
  n_chains <- dim(arr)[2L]
  chain_cols <- grDevices::adjustcolor(group_colours(n_chains), alpha.f = 0.7)
  panels <- grDevices::n2mfrow(length(variables))
  size <- graphics::par("din")
  if (size[1L] > size[2L]) panels <- rev(panels)  # wide device: more columns than rows
  old <- graphics::par(mfrow = panels, mar = c(3.5, 3.5, 2, 0.5), mgp = c(2, 0.6, 0),
                       oma = c(2, 0, 0, 0))
  on.exit(graphics::par(old))
  # the note under the title, in as many lines as the device's width needs,
  # the title above it: room for both at their own sizes, whatever the
  # panels did to the margins' lines
  note <- if (!is.null(note)) wrap_to_device(note, 0.75)
  step <- 1.2 * 0.75 / (graphics::par("cex") * graphics::par("mex"))  # margin lines per note line
  note_top <- if (length(note)) outer_title_lines(0.75, 0.4 + (length(note) - 1L) * step) else 0
  main_line <- note_top
  graphics::par(oma = c(2, 0, if (!is.null(main)) outer_title_lines(1.1, main_line) else note_top, 0))
  iter <- draw_iterations(x)
  for (v in variables) {
    m <- matrix(arr[, , v], ncol = n_chains)
    variance <- startsWith(v, "lambda2[") && all(m > 0)  # skewed: shown on the log scale
    if (type == "trace") {
      graphics::matplot(iter, m, type = "l", lty = 1, col = chain_cols, xlab = "Iteration",
                        ylab = "", log = if (variance) "y" else "")
    } else {
      if (variance) m <- log(m)
      dens <- lapply(seq_len(n_chains), function(ch) stats::density(m[, ch]))
      graphics::plot(NA, xlim = range(vapply(dens, function(d) range(d$x), numeric(2))),
                     ylim = c(0, max(vapply(dens, function(d) max(d$y), numeric(1)))),
                     xlab = if (variance) "log(value)" else "Value", ylab = "Density")
      for (ch in seq_len(n_chains)) graphics::lines(dens[[ch]], col = chain_cols[ch], lwd = 1.5)
    }
    panel_title(v)
  }
  if (!is.null(main)) {
    graphics::mtext(main, outer = TRUE, cex = 1.1, font = 2, line = main_line)
  }
  for (i in seq_along(note)) {
    graphics::mtext(note[i], outer = TRUE, cex = 0.75, line = 0.4 + (length(note) - i) * step,
                    col = "grey25")
  }
  graphics::par(fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0), new = TRUE)
  graphics::plot.new()
  graphics::legend("bottom", legend = paste("chain", seq_len(n_chains)), col = chain_cols,
                   lty = 1, lwd = 2, horiz = TRUE, bty = "n", cex = 0.85, xpd = NA)
}

# A panel's title, shortened with an ellipsis when wider than the panel.
panel_title <- function(text) {
  width <- diff(graphics::par("usr")[1:2])
  cex <- 1
  fits <- function(t) graphics::strwidth(t, cex = cex, font = 2) <= width
  if (!fits(text)) {
    while (nchar(text) > 4L && !fits(paste0(text, "..."))) text <- substr(text, 1L, nchar(text) - 1L)
    text <- paste0(text, "...")
  }
  graphics::title(main = text, cex.main = cex, font.main = 2)
}

# Stops with a message saying what needs the missing package and how to
# install it.
need_package <- function(package, what, debian = NULL) {
  if (requireNamespace(package, quietly = TRUE)) return(invisible(TRUE))
  stop(structure(
    class = c("parvolen_missing_package", "error", "condition"),
    list(message = paste0(what, " needs the ", package, " package, which is not installed: ",
                          "install.packages(\"", package, "\")",
                          if (!is.null(debian)) paste0(" (on Debian and Ubuntu: apt-get install ", debian, ")"),
                          "."),
         call = NULL, package = package)
  ))
}
