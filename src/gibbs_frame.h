// The set-up and state that every sampler shares, the group step, and the
// one skeleton of a Gibbs iteration. Each sampler adds only its local state
// and steps (samplers.h).
#ifndef PARVOLEN_GIBBS_FRAME_H
#define PARVOLEN_GIBBS_FRAME_H

#include <RcppArmadillo.h>

#include "linalg.h"
#include "run_monitor.h"
#include "schedule.h"

#include <vector>

namespace parvolen {

// Hyperparameters of one two-stage variance prior: the variance is
// inverse-gamma(a, mixing) and the mixing variable gamma(b, scale).
struct variance_prior {
  double a;
  double b;
  double scale;
};

class sampler_frame {
 public:
  // The three core routines: `precision` is the inverse of `covmatrix`. The
  // ridge's fixed mode needs no group lists (`with_groups` false).
  sampler_frame(const arma::vec& estimates, const arma::mat& covmatrix,
                const arma::ivec& group, int num_groups, const arma::uvec& penalized,
                bool with_groups);

  // A chain of the R layer: the precision comes computed (once for all
  // chains) and the chain runs on its own unit scale `unit`, a power of two:
  // estimates / unit and precision * unit^2, both exact. Its near-singular
  // solves are counted in `solves`, not written.
  sampler_frame(const arma::vec& estimates, const arma::mat& precision, double unit,
                const arma::ivec& group, int num_groups, const arma::uvec& penalized,
                kernel kind, run_monitor* monitor);

  arma::uword k() const { return linear_term.n_elem; }

  // Initial group state: lambda2 and gamma2 are ones (G entries) or, when
  // `fixed`, copies of `lambda2_values`; lambda2_per_estimate follows
  // without the offset.
  void init_group_state(bool fixed, const arma::vec& lambda2_values);

  // prior_precision[i] = 1 / (tau2[i] * lambda2_per_estimate[i]) * flag[i];
  // without local variances (the ridge) 1 / lambda2_per_estimate[i] * flag[i].
  void build_prior_precision(const arma::vec* tau2);
  void draw_beta() { coefficients.draw(prior_precision, beta); }
  // Draws lambda2 and gamma2 of every group; the member term is
  // beta^2 / (tau2 + tau2), or beta^2 * 0.5 without local variances.
  void draw_group_variances(const arma::vec* tau2, const variance_prior& prior);
  // lambda2_per_estimate[i] = lambda2[group[i]] + offset.
  void refresh(double offset);

  const arma::ivec& group;

 private:
  arma::mat own_precision_;  // empty when the precision comes from outside

 public:
  const arma::mat& precision;
  arma::vec linear_term;
  arma::vec penalized_flags;
  std::vector<std::vector<arma::uword> > group_members;
  arma::vec group_sizes;

  arma::vec beta;
  arma::vec lambda2;
  arma::vec gamma2;
  arma::vec lambda2_per_estimate;
  arma::vec prior_precision;

  // Near-singular solves of a chain's draws (the three core routines write
  // theirs instead and leave this empty).
  solve_record solves;
  coefficient_draw coefficients;

 private:
  void build_groups(int num_groups, const arma::uvec& penalized);
};

// The skeleton of one Gibbs iteration over a stretch of the schedule. The
// local steps `s` supply `local_variances()` (nullptr for none) and
// `draw(frame)`; `store(row)` copies the state into storage row `row`;
// `fixed` skips the group step. The monitor lets a user interrupt end the
// run between iterations and reports progress.
template <class local_steps, class store_fn>
void run_chain(sampler_frame& f, local_steps& s, const schedule& when, bool fixed,
               const variance_prior& group_prior, double variance_offset, run_monitor& monitor,
               store_fn&& store) {
  arma::uword row = 0;
  for (std::int64_t t = when.first(); t < when.end(); ++t) {
    f.build_prior_precision(s.local_variances());
    f.draw_beta();
    s.draw(f);
    if (!fixed) f.draw_group_variances(s.local_variances(), group_prior);
    f.refresh(variance_offset);
    if (when.stores(t)) store(row++);
    monitor.tick(t - when.first() + 1);
  }
}

}  // namespace parvolen

#endif
