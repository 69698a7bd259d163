// Shrinkage factors of correlated estimates, draw by draw: the diagonal of
// (Q + P)^-1 P, with Q the estimates' precision and P = diag(prior
// precision) of one draw. Each draw takes one factorisation of Q + P (by the
// kernel the samplers use) and the inverse of its triangular factor, whose
// squared rows sum to the diagonal of (Q + P)^-1.
#include <RcppArmadillo.h>

#include "linalg.h"

namespace parvolen {

arma::mat shrinkage_factors(const arma::mat& precision, const arma::mat& prior_precision,
                            kernel kind) {
  const arma::uword k = precision.n_rows, n = prior_precision.n_rows;
  if (precision.n_cols != k || prior_precision.n_cols != k) {
    throw std::invalid_argument("shrinkage_factors(): the prior precisions need one column per estimate");
  }
  arma::mat out(n, k);
  arma::mat a(k, k);
  arma::mat inverse(k, k);
  for (arma::uword d = 0; d < n; ++d) {
    a = precision;
    for (arma::uword i = 0; i < k; ++i) a(i, i) += prior_precision(d, i);
    if (!cholesky_upper(a, kind, nullptr)) {
      throw std::runtime_error("shrinkage_factors(): the posterior precision of a draw has no Cholesky factor");
    }
    // U^-1 is upper triangular; diag((U'U)^-1)_i = sum_j (U^-1)_ij^2
    inverse = arma::inv(arma::trimatu(a));
    for (arma::uword i = 0; i < k; ++i) {
      double s = 0.0;
      for (arma::uword j = i; j < k; ++j) s += inverse(i, j) * inverse(i, j);
      out(d, i) = prior_precision(d, i) * s;
    }
    if (d % 16 == 15) Rcpp::checkUserInterrupt();
  }
  return out;
}

}  // namespace parvolen

// One row per draw: the shrinkage factor of each estimate, from the
// estimates' precision matrix (K x K) and the prior precision of every
// estimate in each draw (draws x K; 0 for an unpenalized estimate).
// [[Rcpp::export]]
arma::mat shrinkage_factors_cpp(const arma::mat& precision, const arma::mat& prior_precision,
                                std::string linear_algebra) {
  return parvolen::shrinkage_factors(precision, prior_precision,
                                     parvolen::parse_kernel(linear_algebra));
}
