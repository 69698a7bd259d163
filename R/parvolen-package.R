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
#' @keywords internal
#' @docType package
#' @name parvolen-package
#' @aliases parvolen-package
#' @useDynLib parvolen, .registration = TRUE
#' @importFrom Rcpp sourceCpp
NULL
