// The set-up that the R layer does once per problem, before any chain runs:
// checks that the covariance matrix has a Cholesky factor on the correlation
// scale (so that units per estimate do not matter) and inverts it.
#include "arguments.h"
#include "linalg.h"
#include "run_monitor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace parvolen {

// list(precision, pivot): `pivot` is the smallest squared pivot of the
// Cholesky factor of the correlation matrix (NA when it has none: then
// `precision` is NULL). With the LAPACK kernel the precision is Armadillo's
// inv_sympd() of the covariance matrix, as the three core routines compute it.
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

// Seconds per Cholesky factorisation of a K x K matrix by the given kernel,
// the median of `reps` timed runs on a fixed well-conditioned matrix: what
// the R layer scales to project the time of a run before it starts one.
// [[Rcpp::export(rng = false)]]
double time_cholesky_cpp(int k, std::string linear_algebra, int reps) {
  const parvolen::kernel kind = parvolen::parse_kernel(linear_algebra);
  if (k < 1 || reps < 1) parvolen::refuse("k and reps must be 1 or more");
  const arma::uword n = static_cast<arma::uword>(k);
  arma::mat a(n, n);
  for (arma::uword j = 0; j < n; ++j) {
    for (arma::uword i = 0; i < n; ++i) a.at(i, j) = 1.0 / (1.0 + static_cast<double>(i > j ? i - j : j - i));
  }
  a.diag() += static_cast<double>(n);
  arma::mat f(n, n);
  std::vector<double> seconds;
  for (int r = 0; r < reps; ++r) {
    f = a;
    const auto start = std::chrono::steady_clock::now();
    parvolen::cholesky_upper(f, kind, nullptr);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2];
}
