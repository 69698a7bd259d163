// Lasso: the group variance times an exponential local variance per
// coefficient, which makes the coefficient Laplace given its group variance.
// 1 / tau2 is drawn from its inverse Gaussian full conditional.
#include "arguments.h"
#include "samplers.h"
#include "storage.h"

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

}  // namespace

lasso_steps::lasso_steps(arma::uword k, double variance_offset_)
    : variance_offset(variance_offset_),
      tau2(k, arma::fill::ones),
      normals(k, arma::fill::none),
      uniforms(k, arma::fill::none) {}

void lasso_steps::draw(sampler_frame& f) {
  const arma::uword k = f.k();
  // The draws take one normal and then one uniform per coefficient, whatever
  // the values, so they are taken first, in that order; the arithmetic, free
  // of calls, then overlaps across coefficients.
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

Rcpp::List lasso(const arma::vec& estimates, const arma::mat& covmatrix, const arma::ivec& group,
                 int num_groups, const arma::uvec& penalized, int iterations, int burnin, int thin,
                 double group_a, double group_b, double group_scale, bool fix_lambda2,
                 const arma::vec& lambda2_values, double variance_offset) {
  sampler_frame f(estimates, covmatrix, group, num_groups, penalized, true);
  f.init_group_state(fix_lambda2, lambda2_values);
  const schedule when(iterations, burnin, thin);

  const arma::uword n = when.stored(), k = f.k(), g = static_cast<arma::uword>(num_groups);
  lasso_steps s(k, variance_offset);
  draw_storage beta_draws(n, k), tau2_draws(n, k), lambda2_draws(n, g), gamma2_draws(n, g);
  run_monitor monitor(when.count());
  run_chain(f, s, when, fix_lambda2, {group_a, group_b, group_scale}, variance_offset, monitor,
            [&](arma::uword r) {
              beta_draws.copy_row(r, f.beta);
              tau2_draws.copy_row(r, s.tau2);
              lambda2_draws.copy_row(r, f.lambda2);
              gamma2_draws.copy_row(r, f.gamma2);
            });
  return make_result_list({{"beta", &beta_draws},
                           {"lambda2", &lambda2_draws},
                           {"gamma2", &gamma2_draws},
                           {"tau2", &tau2_draws}});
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
