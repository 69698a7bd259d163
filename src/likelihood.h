// The model's own log-likelihood as a function of a chain's coefficients,
// for the chain that samples under it. A chain's coefficients are on its
// unit scale and the sampling (standardised) scale; the model reads
// theta = beta * unit / scale, in its own units.
//
// Both kinds keep a current point and one proposal, and evaluate two kinds
// of proposal: new coefficients throughout, and one group's coefficients
// times a factor (the non-centred move). The generalised linear models keep
// their linear predictor by part (one per group, one for the unpenalized
// coefficients and the offset), so that a group's rescaling costs O(n).
#ifndef PARVOLEN_LIKELIHOOD_H
#define PARVOLEN_LIKELIHOOD_H

#include "gibbs_frame.h"

#include <string>
#include <vector>

namespace parvolen {

enum class glm_family { binomial, poisson };
enum class glm_link { logit, probit, cloglog, log };

// `lik_list`: list(kind = "glm", family, link, x (n x K, the model's units),
// offset, a, b, constant, power, scale): the log-likelihood times `power`
// (1 but in a power-scaled refit). Binomial: a and b the weighted successes
// and failures of each row; Poisson (log link): a = weight * y, b = weight.
// Each group of the frame `f` (its penalized coefficients) is one part of
// the linear predictor; the unpenalized coefficients and the offset form the
// last.
class glm_likelihood {
 public:
  glm_likelihood(SEXP lik_list, double unit, const sampler_frame& f);

  // The log-likelihood at `beta`, which becomes the current point.
  double reset(const arma::vec& beta);
  // At new coefficients, kept aside until accept_proposal().
  double propose(const arma::vec& beta);
  void accept_proposal();
  // With group g's coefficients times `factor`.
  double propose_group(arma::uword g, double factor);
  void accept_group(arma::uword g, double factor);
  // With coefficient j moved from `from` to `to`.
  double propose_coordinate(arma::uword j, double from, double to);
  void accept_coordinate(arma::uword j, double from, double to);

  // The log-likelihood of a linear predictor (constant included).
  double evaluate(const arma::vec& eta) const;

 private:
  void predictor(const arma::vec& beta, arma::mat& parts, arma::vec& eta) const;

  glm_family family_;
  glm_link link_;
  const double* x_;  // the model's design (n x K, column-major), R's own
  arma::uword n_;
  arma::vec offset_, a_, b_, to_model_;
  double constant_, power_;
  std::vector<arma::uword> part_;  // each coefficient's part of the predictor
  arma::mat parts_, parts_new_;
  arma::vec eta_, eta_new_;
};

// Any other model: `lik_list` = list(kind = "callback", fn, scale), fn(theta)
// the log-likelihood at theta (the model's units). One call per
// evaluation; the value at the current point is kept.
class callback_likelihood {
 public:
  callback_likelihood(SEXP lik_list, double unit, const sampler_frame& f);

  double reset(const arma::vec& beta);
  double propose(const arma::vec& beta);
  void accept_proposal();
  double propose_group(arma::uword g, double factor);
  void accept_group(arma::uword g, double factor);
  double propose_coordinate(arma::uword j, double from, double to);
  void accept_coordinate(arma::uword j, double from, double to);

 private:
  double call(const arma::vec& beta);

  Rcpp::Function fn_;
  const std::vector<std::vector<arma::uword> >& groups_;
  arma::vec to_model_;
  Rcpp::NumericVector theta_;
  arma::vec beta_, beta_new_;
  double value_ = 0.0, value_new_ = 0.0;
  bool known_ = false;
};

// "glm" or "callback".
std::string likelihood_kind(SEXP lik_list);

// The element `name` of a likelihood's list; refused when missing, or
// R_NilValue when it is optional.
SEXP likelihood_element(SEXP lik_list, const char* name, bool required = true);

}  // namespace parvolen

#endif
