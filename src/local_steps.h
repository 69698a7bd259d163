// Where a chain of the R layer starts: the group state it stopped in (or the
// starting values) and the local steps of its prior, started likewise; the
// one dispatch on the prior that every chain entry shares.
#ifndef PARVOLEN_LOCAL_STEPS_H
#define PARVOLEN_LOCAL_STEPS_H

#include "arguments.h"
#include "chain_arguments.h"
#include "samplers.h"

#include <utility>
#include <vector>

namespace parvolen {

using state_entries = std::vector<std::pair<const char*, const arma::vec*> >;

// The group variances, their mixing variables and the per-estimate
// variances from `s0` when the chain has started; else ones, or the fixed
// values (in the user's units, put on the chain's unit scale).
inline void start_group_state(sampler_frame& f, const chain_problem& p, const chain_state& s0) {
  if (s0.started) {
    f.lambda2 = s0.lambda2;
    f.gamma2 = s0.gamma2;
    f.lambda2_per_estimate = s0.lambda2_per_estimate;
  } else {
    const double u2 = p.unit * p.unit;
    f.init_group_state(p.fixed, p.fixed ? arma::vec(p.fixed_lambda2 / u2) : arma::vec());
  }
  if (p.fixed) check_group_index(f.group, f.k(), f.lambda2.n_elem, "length(lambda2_values)");
}

// Calls run(steps, entries) with the local steps of `p`'s prior (from `s0`
// when the chain has started, else their starting values) and the state
// entries they add to the chain's: none for the ridge, tau2 for the lasso,
// tau2 and psi2 for the horseshoe.
template <class run_fn>
Rcpp::List with_local_steps(const chain_problem& p, const chain_state& s0, run_fn&& run) {
  const arma::uword k = p.estimates.n_elem;
  switch (p.prior) {
    case prior_kind::ridge: {
      ridge_steps s;
      return run(s, state_entries{});
    }
    case prior_kind::lasso: {
      lasso_steps s(k, p.variance_offset);
      if (s0.started) s.tau2 = s0.tau2;
      return run(s, state_entries{{"tau2", &s.tau2}});
    }
    case prior_kind::horseshoe:
    default: {
      horseshoe_steps s(k, {p.local_a, p.local_b, p.local_scale}, p.variance_offset);
      if (s0.started) {
        s.tau2 = s0.tau2;
        s.psi2 = s0.psi2;
      }
      return run(s, state_entries{{"tau2", &s.tau2}, {"psi2", &s.psi2}});
    }
  }
}

}  // namespace parvolen

#endif
