// Horseshoe-type prior: the group variance times a local variance tau2 that
// is inverse-gamma given its mixing variable psi2, itself gamma distributed.
#include "sampler_frame.h"

namespace parvolen {
namespace {

struct horseshoe_state {
  sampler_frame& f;
  variance_prior local_prior;
  double variance_offset;
  arma::vec tau2;
  arma::vec psi2;
  draw_storage beta_draws;
  draw_storage tau2_draws;
  draw_storage psi2_draws;
  draw_storage lambda2_draws;
  draw_storage gamma2_draws;

  const arma::vec* local_variances() const { return &tau2; }
  void local_steps() {
    const arma::uword k = f.k();
    const double* lpe = f.lambda2_per_estimate.memptr();
    // Every tau2 is drawn before any psi2.
    for (arma::uword i = 0; i < k; ++i) {
      const double b = f.beta[i];
      const double rate = (b * b) / (lpe[i] + lpe[i]) + psi2[i];
      tau2[i] = 1.0 / Rf_rgamma(local_prior.a + 0.5, 1.0 / rate) + variance_offset;
    }
    for (arma::uword i = 0; i < k; ++i) {
      const double rate = 1.0 / tau2[i] + 1.0 / local_prior.scale;
      psi2[i] = Rf_rgamma(local_prior.a + local_prior.b, 1.0 / rate);
    }
  }
  void store(arma::uword r) {
    beta_draws.copy_row(r, f.beta);
    tau2_draws.copy_row(r, tau2);
    psi2_draws.copy_row(r, psi2);
    lambda2_draws.copy_row(r, f.lambda2);
    gamma2_draws.copy_row(r, f.gamma2);
  }
};

}  // namespace

Rcpp::List horseshoe(const arma::vec& estimates, const arma::mat& covmatrix,
                     const arma::ivec& group, int num_groups, const arma::uvec& penalized,
                     int iterations, int burnin, int thin, double group_a, double group_b,
                     double group_scale, double local_a, double local_b, double local_scale,
                     bool fix_lambda2, const arma::vec& lambda2_values, double variance_offset) {
  sampler_frame f(estimates, covmatrix, group, num_groups, penalized, true);
  f.init_group_state(fix_lambda2, lambda2_values);
  const schedule when(iterations, burnin, thin);

  const arma::uword n = when.stored(), k = f.k(), g = static_cast<arma::uword>(num_groups);
  horseshoe_state s{f,
                    {local_a, local_b, local_scale},
                    variance_offset,
                    arma::vec(k, arma::fill::ones),
                    arma::vec(k, arma::fill::ones),
                    draw_storage(n, k),
                    draw_storage(n, k),
                    draw_storage(n, k),
                    draw_storage(n, g),
                    draw_storage(n, g)};
  run_chain(f, s, when, fix_lambda2, {group_a, group_b, group_scale}, variance_offset);
  return make_result_list({{"beta", &s.beta_draws},
                           {"tau2", &s.tau2_draws},
                           {"gamma2", &s.gamma2_draws},
                           {"psi2", &s.psi2_draws},
                           {"lambda2", &s.lambda2_draws}});
}

}  // namespace parvolen

// Converts the arguments (see shared_arguments) and runs the sampler.
// [[Rcpp::export]]
Rcpp::List normal_horseshoe_cpp(SEXP estimates, SEXP covmatrix, SEXP group, SEXP num_groups,
                                SEXP penalized, SEXP iterations, SEXP burnin, SEXP thin,
                                SEXP group_a, SEXP group_b, SEXP group_scale, SEXP local_a,
                                SEXP local_b, SEXP local_scale, SEXP fix_lambda2,
                                SEXP lambda2_values, SEXP variance_offset) {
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
