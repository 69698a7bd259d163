// Horseshoe-type prior: the group variance times a local variance tau2 that
// is inverse-gamma given its mixing variable psi2, itself gamma distributed.
#include "arguments.h"
#include "samplers.h"
#include "storage.h"

namespace parvolen {

// Both vectors start at one because run_chain reads tau2 for the prior precision before the first
// call of draw, and that call reads psi2 before redrawing it.
horseshoe_steps::horseshoe_steps(arma::uword k, const variance_prior& local_prior_,
                                 double variance_offset_)
    : local_prior(local_prior_),
      variance_offset(variance_offset_),
      tau2(k, arma::fill::ones),
      psi2(k, arma::fill::ones) {}

// Updates the local variances given the coefficients just drawn and the group variances their
// prior precision was built from. Unpenalized coefficients get draws too, but a zero flag in
// build_prior_precision cancels their tau2 and the group sums leave them out.
void horseshoe_steps::draw(sampler_frame& f) {
  const arma::uword k = f.k();
  const double* lpe = f.lambda2_per_estimate.memptr();
  // Every tau2 is drawn before any psi2.
  for (arma::uword i = 0; i < k; ++i) {
    const double b = f.beta[i];
    // With b 2, lpe 1 and psi2 1 the rate is 4 / 2 + 1 = 3, passed to Rf_rgamma as scale 1/3. For
    // b equal to 0 the rate is psi2 alone.
    const double rate = (b * b) / (lpe[i] + lpe[i]) + psi2[i];
    // The offset becomes part of tau2 itself, so psi2, the group step and the stored draws see it,
    // unlike lambda2, whose offset enters only lambda2_per_estimate.
    tau2[i] = 1.0 / Rf_rgamma(local_prior.a + 0.5, 1.0 / rate) + variance_offset;
  }
  for (arma::uword i = 0; i < k; ++i) {
    // With tau2 0.5 and scale 2 the rate is 2 + 0.5 = 2.5.
    const double rate = 1.0 / tau2[i] + 1.0 / local_prior.scale;
    psi2[i] = Rf_rgamma(local_prior.a + local_prior.b, 1.0 / rate);
  }
}

Rcpp::List horseshoe(const arma::vec& estimates, const arma::mat& covmatrix,
                     const arma::ivec& group, int num_groups, const arma::uvec& penalized,
                     int iterations, int burnin, int thin, double group_a, double group_b,
                     double group_scale, double local_a, double local_b, double local_scale,
                     bool fix_lambda2, const arma::vec& lambda2_values, double variance_offset) {
  sampler_frame f(estimates, covmatrix, group, num_groups, penalized, true);
  f.init_group_state(fix_lambda2, lambda2_values);
  const schedule when(iterations, burnin, thin);

  const arma::uword n = when.stored(), k = f.k(), g = static_cast<arma::uword>(num_groups);
  horseshoe_steps s(k, {local_a, local_b, local_scale}, variance_offset);
  draw_storage beta_draws(n, k), tau2_draws(n, k), psi2_draws(n, k), lambda2_draws(n, g),
      gamma2_draws(n, g);
  run_monitor monitor(when.count());
  // A stored row pairs the beta drawn from the previous variances with the variances drawn after
  // it in the same iteration. With fix_lambda2 the group step is skipped, so lambda2 and gamma2
  // both repeat lambda2_values in each row.
  run_chain(f, s, when, fix_lambda2, {group_a, group_b, group_scale}, variance_offset, monitor,
            [&](arma::uword r) {
              beta_draws.copy_row(r, f.beta);
              tau2_draws.copy_row(r, s.tau2);
              psi2_draws.copy_row(r, s.psi2);
              lambda2_draws.copy_row(r, f.lambda2);
              gamma2_draws.copy_row(r, f.gamma2);
            });
  return make_result_list({{"beta", &beta_draws},
                           {"tau2", &tau2_draws},
                           {"gamma2", &gamma2_draws},
                           {"psi2", &psi2_draws},
                           {"lambda2", &lambda2_draws}});
}

}  // namespace parvolen

// Converts the arguments (see shared_arguments) and runs the sampler.
// [[Rcpp::export]]
Rcpp::List normal_horseshoe_cpp(SEXP estimates, SEXP covmatrix, SEXP group, SEXP num_groups,
                                SEXP penalized, SEXP iterations, SEXP burnin, SEXP thin,
                                SEXP group_a, SEXP group_b, SEXP group_scale, SEXP local_a,
                                SEXP local_b, SEXP local_scale, SEXP fix_lambda2,
                                SEXP lambda2_values, SEXP variance_offset) {
  // The frame inside horseshoe refers to a.group rather than copying it, so this object must stay
  // alive until the sampler returns.
  parvolen::shared_arguments a(estimates, covmatrix, group, num_groups, penalized, iterations,
                               burnin, thin, group_a, group_b, group_scale, fix_lambda2,
                               lambda2_values, variance_offset);
  const double local_a_ = a.in.real(local_a);
  const double local_b_ = a.in.real(local_b);
  const double local_scale_ = a.in.real(local_scale);
  return parvolen::horseshoe(a.estimates, a.covmatrix, a.group, a.num_groups, a.penalized,
                             a.iterations, a.burnin, a.thin, a.group_a, a.group_b, a.group_scale,
                             local_a_, local_b_, local_scale_, a.fix_lambda2, a.lambda2_values,
                             a.variance_offset);
}
