// Ridge: each penalized coefficient is normal with the variance of its group.
// Sampling mode draws beta, lambda2 and gamma2; fixed mode holds the group
// variances at `lambda2_values` and draws beta alone, every draw stored.
#include "arguments.h"
#include "samplers.h"
#include "storage.h"

namespace parvolen {
namespace {

// Expects a frame built without groups, so the group check that the frame's constructor then
// leaves out is made here against the number of supplied variances.
Rcpp::List ridge_fixed(sampler_frame& f, int iterations, const arma::vec& lambda2_values) {
  const arma::uword k = f.k();
  // Has to pass before the next loop, which uses the group entries as unchecked indices: with two
  // values, each entry must be 0 or 1.
  check_group_index(f.group, k, lambda2_values.n_elem, "length(lambda2_values)");
  for (arma::uword i = 0; i < k; ++i) f.lambda2_per_estimate[i] = lambda2_values[f.group[i]];
  // Computed once: the group variances never change in this mode.
  f.build_prior_precision(nullptr);
  // Refused before the cast below, where a negative count would turn into a huge number of rows.
  check_count("iterations", iterations);
  draw_storage beta_draws(static_cast<arma::uword>(iterations), k);
  run_monitor monitor(iterations);
  for (int r = 0; r < iterations; ++r) {
    f.draw_beta();
    beta_draws.copy_row(static_cast<arma::uword>(r), f.beta);
    // Counts iterations done, hence r + 1. An interrupt leaves from here as an exception, and the
    // destructor of beta_draws then gives up its matrix.
    monitor.tick(r + 1);
  }
  // Null entries become NULL in the list, so both modes return the same three names.
  return make_result_list({{"beta", &beta_draws}, {"lambda2", nullptr}, {"gamma2", nullptr}});
}

}  // namespace

Rcpp::List ridge(const arma::vec& estimates, const arma::mat& covmatrix, const arma::ivec& group,
                 int num_groups, const arma::uvec& penalized, int iterations, int burnin, int thin,
                 double group_a, double group_b, double group_scale, bool fix_lambda2,
                 const arma::vec& lambda2_values, double variance_offset) {
  sampler_frame f(estimates, covmatrix, group, num_groups, penalized, !fix_lambda2);
  // Returns before the schedule exists: burnin and thin are neither checked nor used in fixed
  // mode.
  if (fix_lambda2) return ridge_fixed(f, iterations, lambda2_values);

  const schedule when(iterations, burnin, thin);
  // Sizes lambda2, which the next line reads for the number of groups.
  f.init_group_state(false, lambda2_values);

  const arma::uword n = when.stored(), g = f.lambda2.n_elem;
  draw_storage beta_draws(n, f.k()), lambda2_draws(n, g), gamma2_draws(n, g);
  ridge_steps s;
  run_monitor monitor(when.count());
  run_chain(f, s, when, false, {group_a, group_b, group_scale}, variance_offset, monitor,
            [&](arma::uword r) {
              beta_draws.copy_row(r, f.beta);
              lambda2_draws.copy_row(r, f.lambda2);
              gamma2_draws.copy_row(r, f.gamma2);
            });
  return make_result_list(
      {{"beta", &beta_draws}, {"lambda2", &lambda2_draws}, {"gamma2", &gamma2_draws}});
}

}  // namespace parvolen

// Converts the arguments (see shared_arguments) and runs the sampler.
// [[Rcpp::export]]
Rcpp::List normal_ridge_cpp(SEXP estimates, SEXP covmatrix, SEXP group, SEXP num_groups,
                            SEXP penalized, SEXP iterations, SEXP burnin, SEXP thin, SEXP group_a,
                            SEXP group_b, SEXP group_scale, SEXP fix_lambda2, SEXP lambda2_values,
                            SEXP variance_offset) {
  // Objects made by the conversion stay preserved until this is destroyed, so it has to outlive
  // the run.
  parvolen::shared_arguments a(estimates, covmatrix, group, num_groups, penalized, iterations,
                               burnin, thin, group_a, group_b, group_scale, fix_lambda2,
                               lambda2_values, variance_offset);
  return parvolen::ridge(a.estimates, a.covmatrix, a.group, a.num_groups, a.penalized,
                         a.iterations, a.burnin, a.thin, a.group_a, a.group_b, a.group_scale,
                         a.fix_lambda2, a.lambda2_values, a.variance_offset);
}
