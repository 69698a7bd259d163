# What a network fit answers as matrices: the shrunk partial correlations,
# their interval bounds and the selected edges, node by node, and the same
# network as an igraph graph. Shared by centrality, comparisons and the
# network picture.

#' Network matrices of a fit
#'
#' `network_matrix()` lays the edges of a network fit (one whose estimates
#' are named `"<node>--<node>"`, as those of [partial_correlations()] are)
#' out as a symmetric node-by-node matrix, the form that network packages
#' take: `qgraph::qgraph(network_matrix(fit, "selected"))` draws the
#' selected network, `igraph::graph_from_adjacency_matrix()` reads the
#' adjacency matrix, and `as_igraph()` converts the fit to an igraph graph.
#'
#' @section Types:
#' - `"median"`: the shrunk partial correlations, the posterior median of
#'   every edge.
#' - `"selected"`: the same for the selected edges, zero for the others:
#'   the estimated network.
#' - `"refit"`: the selected network re-estimated with the unselected edges
#'   fixed at zero, unshrunk: under the normal approximation of the
#'   estimates (`r`, covariance `V`), the selected edges `S` are
#'   `r_S - V_SU V_UU^-1 r_U`, their conditional mean given the unselected
#'   ones `U` at zero, which is the constrained maximum of the approximate
#'   likelihood (what an unregularized refit of the graph on its support
#'   gives, as bootnet's `ggmModSelect` reports). In large samples it is
#'   nearer the true network than the shrunk values of `"selected"`, in
#'   small ones further: in the simulations of [partial_correlations()]
#'   ("Selecting edges") its mean absolute error was up to 10% lower from
#'   n = 500 on and up to 17% higher at n = 100 and 250.
#' - `"adjacency"`: 1 for a selected edge, 0 otherwise.
#' - `"lower"`, `"upper"`: the bounds of the equal-tailed credible interval
#'   of every edge at `level`.
#' - `"mean"`: the posterior mean of every edge.
#'
#' Edges are selected by [selected()], with every edge a candidate
#' (`unpenalized = TRUE`); `level`, when given, and the arguments in `...`
#' go to it. The diagonal is 0 in every type, as in the weights matrices of
#' qgraph and bootnet.
#'
#' @param x A `"parvolen"` fit whose estimates are the edges of a network.
#' @param type `"median"` (default), `"selected"`, `"refit"`, `"adjacency"`,
#'   `"lower"`, `"upper"` or `"mean"`.
#' @param level Probability of the credible interval of `"lower"` and
#'   `"upper"` (default 0.95); when given, it also goes to [selected()].
#' @param ... `rule` and `negligible` of [selected()], for the types that select;
#'   any other name is refused.
#' @return A numeric p x p matrix (integer for `"adjacency"`) with the nodes
#'   as row and column names, in the order of the data's columns for a fit
#'   of [partial_correlations()] (otherwise in their order of appearance in
#'   the edge names).
#' @seealso [centrality()], [compare_networks()], [plot.parvolen()] with
#'   `type = "network"`.
#' @examples
#' set.seed(1)
#' x <- matrix(rnorm(300 * 4), 300, 4, dimnames = list(NULL, c("a", "b", "c", "d")))
#' x[, 2] <- x[, 2] + x[, 1]
#' x[, 3] <- x[, 3] - x[, 2]
#' fit <- parvolen(partial_correlations(x), chains = 2, iterations = 1000, seed = 1)
#' round(network_matrix(fit), 2)
#' network_matrix(fit, "adjacency")
#' round(network_matrix(fit, "refit"), 2)
#' round(network_matrix(fit, "lower", level = 0.9), 2)
#' if (requireNamespace("igraph", quietly = TRUE)) as_igraph(fit)
#' @export
network_matrix <- function(x, type = c("median", "selected", "refit", "adjacency", "lower", "upper",
                                       "mean"), level = 0.95, ...) {
  check_selection_dots(list(...), "network_matrix()", c("type", "level"))
  if (!inherits(x, "parvolen")) refuse_not_fit(x, "network_matrix()")
  type <- match_choice(type, c("median", "selected", "refit", "adjacency", "lower", "upper", "mean"),
                       "type")
  check_level(level)
  net <- network_structure(x)
  values <- switch(type,
    median = stats::coef(x),
    mean = stats::coef(x, type = "mean"),
    lower = stats::confint(x, level = level)[, 1L],
    upper = stats::confint(x, level = level)[, 2L],
    selected = ifelse(edge_selection(x, if (!missing(level)) level, ...), stats::coef(x), 0),
    refit = refit_on_support(x, edge_selection(x, if (!missing(level)) level, ...)),
    adjacency = as.integer(edge_selection(x, if (!missing(level)) level, ...)))
  edge_matrix(values, net)
}

#' @rdname network_matrix
#' @param edges For `as_igraph()`: `"selected"` (default) keeps the selected
#'   edges, `"all"` every edge.
#' @return `as_igraph()`: an undirected igraph graph with every node and the
#'   kept edges, with edge attributes `weight` (the posterior median),
#'   `lower`, `upper` (the credible interval at `level`) and `selected`.
#'   igraph's functions read `weight` as a length or a strength depending on
#'   the function; use `abs()` for those that refuse negative weights.
#' @export
as_igraph <- function(x, edges = c("selected", "all"), level = 0.95, ...) {
  check_selection_dots(list(...), "as_igraph()", c("edges", "level"))
  # a function of our own rather than a method of igraph's as.igraph(): the
  # delayed registration of a method for a package not loaded left a hook
  # that an interrupted multicore run tripped over ("restarting interrupted
  # promise evaluation")
  if (!inherits(x, "parvolen")) input_error("x", "must be a network fit from parvolen().")
  need_package("igraph", "as_igraph()", "r-cran-igraph")
  edges <- match_choice(edges, c("selected", "all"), "edges")
  check_level(level)
  net <- network_structure(x)
  chosen <- edge_selection(x, if (!missing(level)) level, ...)
  ci <- stats::confint(x, level = level)
  keep <- if (edges == "all") rep(TRUE, length(chosen)) else chosen
  d <- data.frame(from = net$nodes[net$ends[keep, 1L]], to = net$nodes[net$ends[keep, 2L]],
                  weight = unname(stats::coef(x)[keep]), lower = unname(ci[keep, 1L]),
                  upper = unname(ci[keep, 2L]), selected = unname(chosen[keep]))
  igraph::graph_from_data_frame(d, directed = FALSE,
                                vertices = data.frame(name = net$nodes))
}

# The nodes of a network fit and the two ends of each edge, as indices into
# the nodes: list(nodes, ends = K x 2 matrix, edges = the edge names). The
# data's column order when the fit came from partial_correlations().
network_structure <- function(x) {
  if (is_joint_network_fit(x)) {
    input_error("x", "is a joint fit of several groups' networks: compare_networks(x) reads ",
                "each group's network and their differences.")
  }
  edges <- names(x$estimates)
  ends <- edge_ends(edges)
  nodes <- unique(as.vector(t(ends)))
  given <- x$inputs$nodes
  if (is.character(given) && setequal(given, nodes) && !anyDuplicated(given)) nodes <- given
  list(nodes = nodes, edges = edges,
       ends = cbind(match(ends[, 1L], nodes), match(ends[, 2L], nodes)))
}

# The two nodes of every edge, from names "<node>--<node>"; an input error
# when a name is not of that form.
edge_ends <- function(names) {
  parts <- strsplit(names, "--", fixed = TRUE)
  ok <- vapply(parts, function(p) length(p) == 2L && all(nzchar(p)) && p[1L] != p[2L],
               logical(1)) & !endsWith(names, "-")
  if (!all(ok)) {
    input_error("x", "is not a network: it needs every estimate named ",
                "\"<node>--<node>\" (as partial_correlations() names them); not: ",
                show_values(names[!ok]), ".")
  }
  do.call(rbind, parts)
}

# A symmetric node x node matrix holding one value per edge, `diagonal` on
# the diagonal and 0 (of the values' type) between nodes without an edge.
edge_matrix <- function(values, net, diagonal = 0) {
  p <- length(net$nodes)
  m <- matrix(vector(typeof(values), 1L), p, p, dimnames = list(net$nodes, net$nodes))
  m[net$ends] <- values
  m[net$ends[, 2:1, drop = FALSE]] <- values
  diag(m) <- as.vector(diagonal, typeof(values))
  m
}

# The `...` of the network functions go to selected(): `rule` and
# `negligible`; any other name is refused by the caller's name.
check_selection_dots <- function(dots, what, own = character()) {
  given <- names(dots) %||% rep("", length(dots))
  passed <- c("rule", "negligible")
  check_unused_dots(dots[!given %in% passed], what, c(own, passed))
}

# Which edges are selected, named and in the fit's order. selected() decides
# (every edge a candidate); `level` goes to it unless NULL, so that
# selected()'s own default applies when the caller gave none.
edge_selection <- function(x, level = NULL, ...) {
  args <- c(list(x, unpenalized = TRUE), if (!is.null(level)) list(level = level), list(...))
  chosen <- do.call(selected, args)
  chosen[names(x$estimates)]
}

# The draws of the edges: an iterations x chains x edges array.
edge_draws <- function(x) {
  k <- length(x$estimates)
  unclass(x$draws)[, , seq_len(k), drop = FALSE]
}

# Node-level sums of edge values, draw by draw: `draws` is iterations x
# chains x edges; returns iterations x chains x nodes, each node the sum of
# its edges.
node_sums <- function(draws, net) {
  d <- dim(draws)
  p <- length(net$nodes)
  incidence <- matrix(0, length(net$edges), p)
  incidence[cbind(seq_along(net$edges), net$ends[, 1L])] <- 1
  incidence[cbind(seq_along(net$edges), net$ends[, 2L])] <- 1
  sums <- matrix(draws, d[1L] * d[2L], d[3L]) %*% incidence
  array(sums, c(d[1L], d[2L], p), dimnames = list(NULL, NULL, net$nodes))
}
