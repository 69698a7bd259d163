// The set-up that the R layer does once per problem, before any chain runs:
// checks that the covariance matrix has a Cholesky factor on the correlation
// scale (so that units per estimate do not matter) and inverts it.
#include "arguments.h"
#include "linalg.h"
#include "run_monitor.h"

#include <cmath>
#include <limits>

namespace parvolen {

// list(precision, pivot): `pivot` is the smallest squared pivot of the
// Cholesky factor of the correlation matrix (NA when it has none: then
// `precision` is NULL). With the LAPACK kernel the precision is Armadillo's
// inv_sympd() of the covariance matrix, as the specified routines compute it.
Rcpp::List covariance_setup(const arma::mat& covmatrix, kernel kind) {
  const arma::uword k = covmatrix.n_rows;
  if (covmatrix.n_cols != k) throw std::logic_error("inv_sympd(): given matrix must be square sized");
  run_monitor monitor(0);
  arma::vec d = covmatrix.diag();
  if (arma::any(d <= 0.0)) return Rcpp::List::create(Rcpp::_["precision"] = R_NilValue,
                                                     Rcpp::_["pivot"] = NA_REAL);
  arma::vec s = 1.0 / arma::sqrt(d);
  arma::mat corr = arma::symmatl(covmatrix);
  corr.each_col() %= s;
  corr.each_row() %= s.t();
  if (!cholesky_upper(corr, kind, &monitor)) {
    return Rcpp::List::create(Rcpp::_["precision"] = R_NilValue, Rcpp::_["pivot"] = NA_REAL);
  }
  double pivot = std::numeric_limits<double>::infinity();
  for (arma::uword i = 0; i < k; ++i) pivot = std::min(pivot, corr.at(i, i) * corr.at(i, i));
  if (k == 0) pivot = 1.0;
  arma::mat precision;
  if (kind == kernel::lapack) {
    precision = arma::inv_sympd(covmatrix);
  } else {
    precision = spd_inverse_from_factor(corr, &monitor);
    precision.each_col() %= s;
    precision.each_row() %= s.t();
  }
  return Rcpp::List::create(Rcpp::_["precision"] = precision, Rcpp::_["pivot"] = pivot);
}

}  // namespace parvolen

// [[Rcpp::export(rng = false)]]
Rcpp::List covariance_setup_cpp(SEXP covmatrix, SEXP linear_algebra) {
  parvolen::coerced_arguments in;
  Rcpp::traits::input_parameter<const arma::mat&>::type cov(in.vector(covmatrix, REALSXP));
  const std::string kind = Rcpp::as<std::string>(linear_algebra);
  return parvolen::covariance_setup(cov, parvolen::parse_kernel(kind));
}
