#' parvolen: Bayesian shrinkage of estimates given their covariance matrix
#'
#' Gibbs samplers for ridge, lasso and horseshoe shrinkage of K estimates,
#' given their K x K covariance matrix as a normal approximation of the
#' likelihood of any fitted model.
#'
#' @keywords internal
#' @useDynLib parvolen, .registration = TRUE
#' @importFrom Rcpp sourceCpp
"_PACKAGE"
