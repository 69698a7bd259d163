#include "weak_prior.h"

#include "arguments.h"

#include <cstring>
#include <string>

namespace parvolen {

weak_prior::weak_prior(SEXP spec, double unit, arma::uword k) : precision_(k, arma::fill::zeros) {
  SEXP names = Rf_getAttrib(spec, R_NamesSymbol);
  SEXP weak = R_NilValue;
  for (R_xlen_t i = 0; names != R_NilValue && i < Rf_xlength(spec); ++i) {
    if (std::strcmp(CHAR(STRING_ELT(names, i)), "weak") == 0) weak = VECTOR_ELT(spec, i);
  }
  if (weak == R_NilValue) return;
  Rcpp::List w(weak);
  if (!w.containsElementNamed("index") || !w.containsElementNamed("sd")) {
    refuse("the likelihood's `weak` must be list(index, sd)");
  }
  const Rcpp::NumericVector index = w["index"];
  const double sd = Rcpp::as<double>(w["sd"]);
  if (!(sd > 0.0)) refuse("the weak prior's `sd` must be positive");
  for (double i : index) {
    if (!(i >= 1.0 && i <= static_cast<double>(k))) {
      refuse("the weak prior's `index` must name coefficients 1 to " + std::to_string(k));
    }
    const arma::uword j = static_cast<arma::uword>(i) - 1;
    index_.push_back(j);
    // beta * unit ~ normal(0, sd^2)
    precision_[j] = unit * unit / (sd * sd);
  }
}

double weak_prior::at(const arma::vec& beta) const {
  double s = 0.0;
  for (arma::uword j : index_) s -= 0.5 * precision_[j] * beta[j] * beta[j];
  return s;
}

double weak_prior::change(arma::uword j, double from, double to) const {
  return -0.5 * precision_[j] * (to * to - from * from);
}

}  // namespace parvolen
