// The local state and steps of each prior, on top of the frame: none for the
// ridge; tau2 by an inverse Gaussian draw for the lasso; tau2, then psi2, for
// the horseshoe. Their draws come in the order the samplers fix.
#ifndef PARVOLEN_SAMPLERS_H
#define PARVOLEN_SAMPLERS_H

#include "gibbs_frame.h"

namespace parvolen {

struct ridge_steps {
  const arma::vec* local_variances() const { return nullptr; }
  void draw(sampler_frame&) {}
};

struct lasso_steps {
  lasso_steps(arma::uword k, double variance_offset);
  const arma::vec* local_variances() const { return &tau2; }
  // One normal, then one uniform, per coefficient; then tau2 = 1 / x + offset
  // with x inverse Gaussian (mean sqrt(lambda2_per_estimate / beta^2), shape 1).
  void draw(sampler_frame& f);

  double variance_offset;
  arma::vec tau2;  // ones at the start
  arma::vec normals;
  arma::vec uniforms;
};

struct horseshoe_steps {
  horseshoe_steps(arma::uword k, const variance_prior& local_prior, double variance_offset);
  const arma::vec* local_variances() const { return &tau2; }
  // Every tau2 (inverse gamma), then every psi2 (gamma).
  void draw(sampler_frame& f);

  variance_prior local_prior;
  double variance_offset;
  arma::vec tau2;  // ones at the start
  arma::vec psi2;  // ones at the start
};

}  // namespace parvolen

#endif
