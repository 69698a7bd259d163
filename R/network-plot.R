# The network picture: plot(fit, type = "network") and the picture of a
# comparison of two networks, drawn by qgraph with a legend of our own.

EDGE_COLOURS <- c(positive = "#2166AC", negative = "#B2182B", unselected = "grey55")

# Above this many edges the unselected ones are hidden unless asked for:
# faded, hundreds of them make a grey web that hides the selected ones.
FADE_LIMIT <- 50L

plot_network <- function(x, level, main, unselected, legend, ...) {
  if (!is.null(level)) check_level(level)
  check_flag(legend, "legend")
  args <- network_arguments(x, level, main, unselected, ...)
  need_package("qgraph", "plot(type = \"network\")", "r-cran-qgraph")
  draw_network(args, legend)
  invisible(x)
}

# Splits the arguments given to the network plot into those of selected()
# (by the formal arguments of the method that a fit of this class uses)
# and the rest, which go to qgraph::qgraph().
selection_arguments <- function(x, dots) {
  method <- NULL
  for (cls in class(x)) {
    method <- utils::getS3method("selected", cls, optional = TRUE)
    if (!is.null(method)) break
  }
  known <- setdiff(names(formals(method)), c("x", "...", "unpenalized"))
  mine <- names(dots) %in% known
  list(select = dots[mine], rest = dots[!mine])
}

# The arguments of qgraph::qgraph() for a network fit, and the legend's
# items: a symmetric matrix of posterior medians (zero for hidden edges),
# edge colours and line types, and what the user passed in `...` that is
# not an argument of selected(), which wins. `level` NULL leaves the
# selection to selected()'s default.
network_arguments <- function(x, level, main, unselected = NULL, ...) {
  dots <- selection_arguments(x, list(...))
  net <- network_structure(x)
  strength <- stats::coef(x)
  chosen <- do.call(edge_selection, c(list(x, level), dots$select))
  if (is.null(unselected)) unselected <- if (length(chosen) > FADE_LIMIT) "hide" else "fade"
  unselected <- match_choice(unselected, c("fade", "hide"), "unselected")
  drawn <- chosen | unselected == "fade"
  title <- main %||% network_title(sum(chosen), length(chosen), rule_label(x, level, dots$select))
  args <- network_picture(ifelse(drawn, strength, 0), chosen, net, title, dots$rest)
  hidden <- sum(!drawn)
  args$legend_items <- edge_legend(
    c(positive = "positive", negative = "negative"),
    faded = if (any(drawn & !chosen)) "not selected (dashed)",
    hidden = if (hidden) paste(hidden, "unselected", if (hidden == 1L) "edge" else "edges", "hidden"))
  args
}

# qgraph's arguments for edge values (zero: no line) with the chosen ones
# drawn solid in blue or red, stronger colours for larger values, and the
# others dashed grey; nodes and labels sized for the number of nodes.
network_picture <- function(values, chosen, net, title, user = list()) {
  p <- length(net$nodes)
  largest <- max(abs(values), 1e-12)
  edge_col <- ifelse(values > 0, EDGE_COLOURS[["positive"]], EDGE_COLOURS[["negative"]])
  edge_col <- unname(mapply(grDevices::adjustcolor, edge_col,
                            alpha.f = 0.35 + 0.65 * abs(values) / largest))
  edge_col[!chosen] <- grDevices::adjustcolor(EDGE_COLOURS[["unselected"]], alpha.f = 0.6)
  colours <- edge_matrix(edge_col, net, diagonal = "grey60")
  dashes <- edge_matrix(ifelse(chosen, 1, 2), net, diagonal = 1)
  utils::modifyList(
    list(input = edge_matrix(unname(values), net), labels = net$nodes, layout = "spring",
         edge.color = colours, lty = dashes, maximum = largest, cut = 0, fade = FALSE,
         label.scale = FALSE, borders = TRUE, title = title, title.cex = title_cex(title)),
    user)
}

# The title's size: 1, or smaller so that it fits the device's width.
# qgraph writes it left-aligned a 40th of the way in, and its plot region
# spans nearly the whole device.
title_cex <- function(title) {
  if (is.null(title) || !nzchar(title)) return(1)
  width <- graphics::strwidth(title, units = "inches", cex = 1)
  min(1, 0.9 * graphics::par("din")[1L] / width)
}

# Node size (qgraph's vsize) and label size for the nodes on the current
# device: labels of a size readable at the number of nodes, nodes wide
# enough for the widest label. qgraph draws a node about 0.09 * vsize *
# normC inches across, normC being the diagonal of the plot region over that
# of a 7 x 7 inch one. Very long labels would make huge nodes: past a cap
# the labels shrink instead (to cex 0.6, then they overflow).
node_sizes <- function(nodes, mar = c(5, 3, 3, 3)) {
  p <- length(nodes)
  label_cex <- max(0.8, min(1, 1.2 - p / 120))
  region <- pmax(graphics::par("din") - 0.2 * c(mar[2L] + mar[4L], mar[1L] + mar[3L]), 1)
  across <- 0.09 * sqrt(sum(region^2)) / sqrt(98)  # inches per unit of vsize
  widest <- max(graphics::strwidth(nodes, units = "inches", cex = label_cex))
  base <- 9 * exp(-p / 45)
  vsize <- max(base, widest / (0.9 * across))
  cap <- max(1.8 * base, 4)
  if (vsize > cap) {
    label_cex <- max(0.6, label_cex * cap / vsize)
    vsize <- cap
  }
  list(vsize = vsize, label.cex = label_cex)
}

network_title <- function(chosen, edges, rule = NULL) {
  paste0("Shrunken partial correlations: ", chosen, " of ", edges, " edges selected",
         if (!is.null(rule)) paste0(" (", rule, ")"))
}

# The rule of the picture's selection in words; NULL for a rule that
# parvolen's own selected() does not know (another class's method chose).
rule_label <- function(x, level, select) {
  if (!is.null(select$rule) && !select$rule %in% c("sign", "interval")) return(NULL)
  rule <- selection_rule(x, select$rule)
  selection_label(rule, selection_level(x, level, rule), selection_floor(x, select$negligible))
}

# The legend: one line per named edge kind (`kinds`: positive, negative,
# or the labels of a comparison) and lines for faded or hidden edges.
edge_legend <- function(kinds, faded = NULL, hidden = NULL) {
  list(text = c(unname(kinds), faded, hidden),
       col = c(EDGE_COLOURS[names(kinds)], if (!is.null(faded)) EDGE_COLOURS[["unselected"]],
               if (!is.null(hidden)) NA),
       lty = c(rep(1, length(kinds)), if (!is.null(faded)) 2, if (!is.null(hidden)) NA))
}

# Draws the network with qgraph, leaving a strip at the bottom for the
# legend when there is one.
draw_network <- function(args, legend = TRUE) {
  items <- args$legend_items
  args$legend_items <- NULL
  if (is.null(args$mar)) args$mar <- if (legend) c(5, 3, 3, 3) else c(3, 3, 3, 3)
  sizes <- node_sizes(args$labels, args$mar)
  if (is.null(args$vsize)) args$vsize <- sizes$vsize
  if (is.null(args$label.cex)) args$label.cex <- sizes$label.cex
  do.call(qgraph::qgraph, args)
  if (legend) bottom_legend(items$text, items$col, items$lty)
  invisible(NULL)
}

# A legend of lines along the bottom edge of the figure: one row when it
# fits the figure's width, else as many columns as fit.
# The margin lines that bottom_legend() needs on the current device: its
# keys side by side while they fit in the figure's width, else in rows.
legend_lines <- function(text, cex) {
  char <- graphics::par("cin")[1L] * cex
  key <- max(graphics::strwidth(text, units = "inches", cex = cex)) + 4.5 * char
  per_row <- max(1, min(length(text), floor(0.98 * graphics::par("fin")[1L] / key)))
  ceiling(length(text) / per_row) * cex + 0.8
}

bottom_legend <- function(text, col, lty, cex = 0.9) {
  width <- diff(graphics::grconvertX(c(0, 1), "nfc", "user"))
  draw <- function(ncol, plot = TRUE) {
    graphics::legend(mean(graphics::grconvertX(c(0, 1), "nfc", "user")),
                     graphics::grconvertY(0, "nfc", "user"), xjust = 0.5, yjust = 0,
                     legend = text, col = col, lty = lty, lwd = 3, ncol = ncol, bty = "n",
                     cex = cex, xpd = NA, seg.len = 2.5, plot = plot)
  }
  ncol <- length(text)
  while (ncol > 1L && draw(ncol, plot = FALSE)$rect$w > 0.98 * width) ncol <- ncol - 1L
  draw(ncol)
}
