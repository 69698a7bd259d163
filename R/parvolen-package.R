#' parvolen: Bayesian shrinkage of estimates given their covariance matrix
#'
#' Gibbs samplers for ridge, lasso and horseshoe shrinkage of K estimates,
#' given their K x K covariance matrix as a normal approximation of the
#' likelihood of any fitted model. Start with [parvolen()]; the priors are
#' set with [prior_horseshoe()], [prior_lasso()] and [prior_ridge()]; the
#' result has [summary()][summary.parvolen], [coef()][coef.parvolen],
#' [confint()][coef.parvolen], [plot()][plot.parvolen] and [selected()]
#' methods and converts to the draws formats of the posterior package.
#'
#' @section Arguments:
#' Every exported function and method refuses an argument it does not take,
#' by name, with an error of class `"parvolen_input_error"` (and the
#' argument meant when the name is a near miss or a common name of other
#' packages: `prob` for `level`, `srhink` for `shrink`). The exceptions are
#' the methods whose `...` go on to graphics or to another package, which
#' then judge them:
#' * [plot()][plot.parvolen] (its shrinkage and network pictures) and the
#'   plot methods of centrality, sparse estimates and network comparisons:
#'   [graphics::plot.default()], or [qgraph::qgraph()] for network
#'   pictures;
#' * [shrinkage_legend()]: [graphics::legend()];
#' * `print()` of a subset of a centrality table: [base::print.data.frame()].
#'
#' The `...` of [parvolen()] take the prior's hyperparameters, those of
#' [update()][update.parvolen] the arguments of `parvolen()`, and those of
#' [network_matrix()], [as_igraph()] and [centrality()] the `rule` and
#' `negligible` of [selected()]; any other name is refused there too.
#'
#' @keywords internal
#' @docType package
#' @name parvolen-package
#' @aliases parvolen-package
#' @useDynLib parvolen, .registration = TRUE
#' @importFrom Rcpp sourceCpp
NULL
