/*
 * Reads the optional weak prior from the likelihood's list and evaluates it. The constructor turns
 * 1-based indices and a sampling-scale mean and sd into 0-based positions with unit-scale centres
 * and precisions, which the other methods only read.
 */
#include "weak_prior.h"

#include "arguments.h"
#include "likelihood.h"

#include <Rmath.h>

#include <cmath>
#include <string>

namespace parvolen {

weak_prior::weak_prior(SEXP lik_list, double unit, arma::uword k)
    : precision_(k, arma::fill::zeros), centre_(k, arma::fill::zeros) {
  SEXP weak = likelihood_element(lik_list, "weak", false);
  // Without `weak`, index_ stays empty and the precisions zero, so at() and change() return 0.
  if (weak == R_NilValue) return;
  Rcpp::List w(weak);
  if (!w.containsElementNamed("index") || !w.containsElementNamed("mean") || !w.containsElementNamed("sd")) {
    refuse("the likelihood's `weak` must be list(index, mean, sd)");
  }
  const Rcpp::NumericVector index = w["index"], mean = w["mean"];
  if (mean.size() != index.size()) refuse("the weak prior's `mean` must have one value per `index`");
  const double sd = Rcpp::as<double>(w["sd"]);
  if (!(sd > 0.0)) refuse("the weak prior's `sd` must be positive");
  for (R_xlen_t m = 0; m < index.size(); ++m) {
    const double i = index[m];
    // Written as a negation so that NaN is refused too, before the cast to an unsigned index.
    if (!(i >= 1.0 && i <= static_cast<double>(k))) {
      refuse("the weak prior's `index` must name coefficients 1 to " + std::to_string(k));
    }
    const arma::uword j = static_cast<arma::uword>(i) - 1;
    index_.push_back(j);
    // beta * unit ~ normal(mean, sd^2)
    precision_[j] = unit * unit / (sd * sd);
    // With unit 2, mean 3 and sd 4, the centre is 1.5 and the precision 4 / 16 = 0.25.
    centre_[j] = mean[m] / unit;
  }
  if (!w.containsElementNamed("companions")) return;
  const Rcpp::NumericVector companions = w["companions"];
  for (double i : companions) {
    if (!(i >= 1.0 && i <= static_cast<double>(k))) {
      refuse("the weak prior's `companions` must name coefficients 1 to " + std::to_string(k));
    }
    // Recorded only: being a companion adds nothing to at() or change().
    companions_.push_back(static_cast<arma::uword>(i) - 1);
  }
}

double weak_prior::at(const arma::vec& beta) const {
  double s = 0.0;
  for (arma::uword j : index_) {
    const double d = beta[j] - centre_[j];
    s -= 0.5 * precision_[j] * d * d;
  }
  return s;
}

double weak_prior::change(arma::uword j, double from, double to) const {
  const double c = centre_[j];
  return -0.5 * precision_[j] * ((to - c) * (to - c) - (from - c) * (from - c));
}

// Needs a j from index(): elsewhere the precision is 0 and the division breaks down.
double weak_prior::draw(arma::uword j) const { return centre_[j] + norm_rand() / std::sqrt(precision_[j]); }

}  // namespace parvolen
