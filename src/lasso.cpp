// Lasso: the group variance times an exponential local variance per
// coefficient, which makes the coefficient Laplace given its group variance.
// 1 / tau2 is drawn from its inverse Gaussian full conditional.
#include "sampler_frame.h"

#include <cmath>

namespace parvolen {
namespace {

// Michael, Schucany and Haas: inverse Gaussian with mean mu and shape 1,
// from one normal z and then one uniform u, whatever the values (the caller
// draws both, in that order).
inline double inverse_gaussian(double mu, double z, double u) {
  const double y = z * z;
  // The smaller root mu + mu^2 y / 2 - (mu / 2) sqrt(4 mu y + mu^2 y^2),
  // written as mu / (1 + c + sqrt(c (c + 2))) with c = mu y / 2: the direct
  // difference cancels catastrophically once mu y passes about 1e8 and then
  // comes out zero or negative.
  const double c = 0.5 * mu * y;
  double x = mu / (1.0 + c + std::sqrt(c * (c + 2.0)));
  if (!(x > 0.0) && mu > 0.0 && y > 0.0) {
    // mu infinite (a coefficient of exactly 0) or so large that c (c + 2)
    // overflows: the limit as mu grows is the Levy draw 1 / y, which the
    // acceptance test (probability -> 1) keeps; past c ~ 1e154 it is exact to
    // double precision.
    return 1.0 / y;
  }
  if (!(u <= mu / (x + mu))) x = (mu * mu) / x;
  return x;
}

struct lasso_state {
  sampler_frame& f;
  double variance_offset;
  arma::vec tau2;
  arma::vec normals;
  arma::vec uniforms;
  draw_storage beta_draws;
  draw_storage tau2_draws;
  draw_storage lambda2_draws;
  draw_storage gamma2_draws;

  const arma::vec* local_variances() const { return &tau2; }
  void local_steps() {
    const arma::uword k = f.k();
    // The draws take one normal and then one uniform per coefficient,
    // whatever the values, so they are taken first, in that order; the
    // arithmetic, free of calls, then overlaps across coefficients.
    double* z = normals.memptr();
    double* u = uniforms.memptr();
    for (arma::uword j = 0; j < k; ++j) {
      z[j] = norm_rand();
      u[j] = unif_rand();
    }
    const double* lpe = f.lambda2_per_estimate.memptr();
    const double* b = f.beta.memptr();
    double* t2 = tau2.memptr();
    for (arma::uword j = 0; j < k; ++j) {
      const double mu = std::sqrt(lpe[j] / (b[j] * b[j]));
      t2[j] = 1.0 / inverse_gaussian(mu, z[j], u[j]) + variance_offset;
    }
  }
  void store(arma::uword r) {
    beta_draws.copy_row(r, f.beta);
    tau2_draws.copy_row(r, tau2);
    lambda2_draws.copy_row(r, f.lambda2);
    gamma2_draws.copy_row(r, f.gamma2);
  }
};

}  // namespace

Rcpp::List lasso(const arma::vec& estimates, const arma::mat& covmatrix, const arma::ivec& group,
                 int num_groups, const arma::uvec& penalized, int iterations, int burnin, int thin,
                 double group_a, double group_b, double group_scale, bool fix_lambda2,
                 const arma::vec& lambda2_values, double variance_offset) {
  sampler_frame f(estimates, covmatrix, group, num_groups, penalized, true);
  f.init_group_state(fix_lambda2, lambda2_values);
  const schedule when(iterations, burnin, thin);

  const arma::uword n = when.stored(), k = f.k(), g = static_cast<arma::uword>(num_groups);
  lasso_state s{f, variance_offset, arma::vec(k, arma::fill::ones), arma::vec(k, arma::fill::none),
                arma::vec(k, arma::fill::none), draw_storage(n, k),
                draw_storage(n, k), draw_storage(n, g), draw_storage(n, g)};
  run_chain(f, s, when, fix_lambda2, {group_a, group_b, group_scale}, variance_offset);
  return make_result_list({{"beta", &s.beta_draws},
                           {"lambda2", &s.lambda2_draws},
                           {"gamma2", &s.gamma2_draws},
                           {"tau2", &s.tau2_draws}});
}

}  // namespace parvolen

// Converts the arguments (see shared_arguments) and runs the sampler.
// [[Rcpp::export]]
Rcpp::List normal_lasso_cpp(SEXP estimates, SEXP covmatrix, SEXP group, SEXP num_groups,
                            SEXP penalized, SEXP iterations, SEXP burnin, SEXP thin, SEXP group_a,
                            SEXP group_b, SEXP group_scale, SEXP fix_lambda2, SEXP lambda2_values,
                            SEXP variance_offset) {
  parvolen::shared_arguments a(estimates, covmatrix, group, num_groups, penalized, iterations,
                               burnin, thin, group_a, group_b, group_scale, fix_lambda2,
                               lambda2_values, variance_offset);
  return parvolen::lasso(a.estimates, a.covmatrix, a.group, a.num_groups, a.penalized,
                         a.iterations, a.burnin, a.thin, a.group_a, a.group_b, a.group_scale,
                         a.fix_lambda2, a.lambda2_values, a.variance_offset);
}
