// A weak normal prior on some of the exact chain's coefficients, a term of
// its log weight: where a flat prior on an unpenalized estimate leaves the
// model's own likelihood with no bound (a separated model, a negative
// binomial's log(theta), a zero-inflation part), the target is the exact
// likelihood times this prior, and the chain's proposals come from the
// normal approximation times the same prior, so that the weight
// exact x prior / (normal x prior) keeps every compiled move as it is.
//
// The prior is on the sampling scale (beta * unit): normal(mean, sd^2) for
// each coefficient it names, all of them unpenalized, so that the moves of
// a group's coefficients never change it.
#ifndef PARVOLEN_WEAK_PRIOR_H
#define PARVOLEN_WEAK_PRIOR_H

#include "gibbs_frame.h"

#include <vector>

namespace parvolen {

class weak_prior {
 public:
  // `lik_list`: the likelihood's list; its optional element `weak` =
  // list(index (1-based), mean, sd, companions (1-based, optional)) names
  // the coefficients; `k` coefficients in
  // all, on unit scale `unit`.
  weak_prior(SEXP lik_list, double unit, arma::uword k);

  // The log density at `beta`, up to a constant.
  double at(const arma::vec& beta) const;
  // Its change when coefficient j moves from `from` to `to`.
  double change(arma::uword j, double from, double to) const;
  // A draw of coefficient j from the prior (one normal).
  double draw(arma::uword j) const;
  const std::vector<arma::uword>& index() const { return index_; }
  // The shrunk coefficients whose effect vanishes where a weakly bounded
  // one runs off (a zero part's slopes as its intercept goes to minus
  // infinity): there their likelihood is flat, and they are proposed from
  // their shrinkage prior too.
  const std::vector<arma::uword>& companions() const { return companions_; }

 private:
  std::vector<arma::uword> index_, companions_;
  // per coefficient of the chain: precision 0 where the prior is flat
  arma::vec precision_, centre_;
};

// A likelihood (likelihood.h) with the weak prior added to every value it
// gives: the chain's moves read it as they read the likelihood.
template <class likelihood>
class weighted_likelihood {
 public:
  weighted_likelihood(SEXP lik_list, double unit, const sampler_frame& f)
      : lik_(lik_list, unit, f), prior_(lik_list, unit, f.k()) {}

  double reset(const arma::vec& beta) {
    now_ = prior_.at(beta);
    return lik_.reset(beta) + now_;
  }
  double propose(const arma::vec& beta) {
    new_ = prior_.at(beta);
    return lik_.propose(beta) + new_;
  }
  void accept_proposal() {
    lik_.accept_proposal();
    now_ = new_;
  }
  // the prior names unpenalized coefficients only, which no group holds
  double propose_group(arma::uword g, double factor) { return lik_.propose_group(g, factor) + now_; }
  void accept_group(arma::uword g, double factor) { lik_.accept_group(g, factor); }
  double propose_coordinate(arma::uword j, double from, double to) {
    new_ = now_ + prior_.change(j, from, to);
    return lik_.propose_coordinate(j, from, to) + new_;
  }
  void accept_coordinate(arma::uword j, double from, double to) {
    lik_.accept_coordinate(j, from, to);
    now_ = new_;
  }
  const weak_prior& prior() const { return prior_; }

 private:
  likelihood lik_;
  weak_prior prior_;
  double now_ = 0.0, new_ = 0.0;
};

}  // namespace parvolen

#endif
