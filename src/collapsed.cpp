#include "collapsed.h"

#include "arguments.h"
#include "chain_output.h"
#include "local_steps.h"
#include "rescaling_moves.h"
#include "samplers.h"
#include "variates.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace parvolen {
namespace {

// Metropolis steps aim at this acceptance rate while they tune (the optimum
// for a one-dimensional random walk).
constexpr double target_acceptance = 0.44;
constexpr double initial_step = 0.5;
// Rounds of cheap moves per coefficient draw: three gain most per unit of
// work (more add little; the coefficient draw is then the limit).
constexpr int rounds = 3;
// Group variances given a collapsed Metropolis step per iteration: all of
// them up to this many groups, else this many in turn, so that the
// factorisations per iteration stay few however many groups there are.
constexpr size_t collapsed_per_iteration = 3;

// log p(estimates | variances) up to a constant, the coefficients
// integrated out: 1/2 sum log P_k (penalized k) - 1/2 log|A| + 1/2 h'A^-1 h
// with A = precision + diag(P), h = the linear term; `draw` holds A's factor.
double log_marginal(coefficient_draw& draw, const arma::vec& prior_precision) {
  double s = 0.0;
  for (arma::uword k = 0; k < prior_precision.n_elem; ++k) {
    if (prior_precision[k] > 0.0) s += std::log(prior_precision[k]);
  }
  return 0.5 * s - 0.5 * draw.log_determinant() + 0.5 * draw.quadratic_form();
}

// The group variance's prior on theta = log lambda2 with its mixing
// variable integrated out: lambda2 / scale is beta-prime(b, a).
double log_prior_theta(double theta, const variance_prior& prior) {
  return prior.b * theta - (prior.a + prior.b) * std::log1p(std::exp(theta) / prior.scale);
}

// The non-centred step of group g under the normal approximation: the
// proposal is the move.
void noncentred_step(sampler_frame& f, group_products& products, size_t g,
                     const variance_prior& group) {
  const noncentred_proposal move = propose_noncentred(f, products, g, group);
  if (!move.valid) return;
  apply_noncentred(f, products, g, move);
  draw_group_mixing(f, g, group);
}

template <class steps>
Rcpp::List run_collapsed(const chain_problem& p, const chain_state& s0, const chain_stretch& st,
                         const chain_control& c, steps& local, state_entries extra) {
  const double u = p.unit, u2 = u * u;
  const schedule when = schedule::stretch(st.first, st.count, st.burnin, st.thin);
  run_monitor monitor(when.count(), c.hook, c.interval);
  sampler_frame f(p.estimates, p.precision, u, p.group, p.num_groups, p.penalized,
                  c.linear_algebra, &monitor);
  // a second K x K factor only where proposals are made
  const arma::mat no_precision;
  coefficient_draw proposal(c.metropolis ? f.precision : no_precision, u2, f.linear_term,
                            c.linear_algebra, &monitor, &f.solves);
  const arma::uword k = f.k();
  const size_t groups = f.group_members.size();
  if (s0.started) {
    f.lambda2 = s0.lambda2;
    f.gamma2 = s0.gamma2;
    f.lambda2_per_estimate = s0.lambda2_per_estimate;
  } else {
    f.init_group_state(false, arma::vec());
  }
  arma::vec step = s0.step.n_elem == groups ? s0.step : arma::vec(groups, arma::fill::value(initial_step));
  arma::vec accepted = s0.accepted.n_elem == groups ? s0.accepted : arma::vec(groups, arma::fill::zeros);
  arma::vec proposed = s0.proposed.n_elem == groups ? s0.proposed : arma::vec(groups, arma::fill::zeros);
  arma::vec proposal_precision(k);

  const variance_prior group{p.group_a, p.group_b, p.group_scale / u2};
  const double offset = p.variance_offset;
  // the orbit and non-centred moves rest on the coefficients' prior variance
  // being lambda2 * tau2: without an offset only
  const bool moves = offset == 0.0;
  group_products products(groups, k);
  const bool tau2 = c.keep_tau2 && local.local_variances();
  chain_output out(when.stored(), k, groups, true, tau2, u);
  const arma::vec& flags = f.penalized_flags;

  arma::uword row = 0;
  for (std::int64_t t = when.first(); t < when.end(); ++t) {
    f.refresh(offset);
    f.build_prior_precision(local.local_variances());
    if (!f.coefficients.factorise(f.prior_precision)) {
      throw std::runtime_error("chol(): decomposition failed");
    }
    const size_t updates = c.metropolis ? std::min(groups, collapsed_per_iteration) : 0;
    double current = updates ? log_marginal(f.coefficients, f.prior_precision) : 0.0;
    const bool tuning = t < st.adapt;

    for (size_t i = 0; i < updates; ++i) {
      const size_t g = groups <= collapsed_per_iteration
                           ? i
                           : static_cast<size_t>((t * static_cast<std::int64_t>(updates) +
                                                  static_cast<std::int64_t>(i)) %
                                                 static_cast<std::int64_t>(groups));
      const double theta = std::log(f.lambda2[g]);
      const double theta_new = theta + step[g] * norm_rand();
      const double lambda2_new = std::exp(theta_new);
      const double u_accept = unif_rand();
      proposal_precision = f.prior_precision;
      const arma::vec* t2 = local.local_variances();
      for (arma::uword m : f.group_members[g]) {
        const double local_variance = t2 ? (*t2)[m] : 1.0;
        proposal_precision[m] = (1.0 / (local_variance * (lambda2_new + offset))) * flags[m];
      }
      bool accept = false;
      double candidate = 0.0;
      if (std::isfinite(lambda2_new) && lambda2_new > 0.0 && proposal.factorise(proposal_precision)) {
        candidate = log_marginal(proposal, proposal_precision);
        const double log_ratio = candidate - current + log_prior_theta(theta_new, group) -
                                 log_prior_theta(theta, group);
        accept = std::log(u_accept) < log_ratio;
      }
      if (accept) {
        f.coefficients.swap_factor(proposal);
        f.prior_precision.swap(proposal_precision);
        current = candidate;
        f.lambda2[g] = lambda2_new;
        for (arma::uword i = 0; i < k; ++i) {
          if (f.group[i] == static_cast<int>(g)) f.lambda2_per_estimate[i] = lambda2_new + offset;
        }
      }
      f.gamma2[g] = Rf_rgamma(group.a + group.b, 1.0 / (1.0 / group.scale + 1.0 / f.lambda2[g]));
      if (tuning) {
        const double rate = accept ? 1.0 : 0.0;
        step[g] = std::min(50.0, std::max(1e-3, step[g] * std::exp((rate - target_acceptance) /
                                                                    std::sqrt(t + 1.0))));
      } else {
        proposed[g] += 1.0;
        accepted[g] += accept ? 1.0 : 0.0;
      }
    }

    f.coefficients.draw_from_factor(f.beta);
    if (moves) products.compute(f, u2);
    // Three rounds of cheap moves between two coefficient draws: the local
    // variances, the orbit move, the centred and the non-centred draw of
    // each group variance.
    for (int round = 0; round < rounds; ++round) {
      local.draw(f);
      if (moves) orbit_moves(f, local, group);
      f.draw_group_variances(local.local_variances(), group);
      if (moves) {
        for (size_t g = 0; g < groups; ++g) noncentred_step(f, products, g, group);
      }
      f.refresh(offset);
    }
    if (when.stores(t)) out.store(row++, f.beta, f.lambda2, local.local_variances());
    monitor.tick(t - when.first() + 1);
  }
  state_entries state = {{"lambda2", &f.lambda2},
                         {"gamma2", &f.gamma2},
                         {"lambda2_per_estimate", &f.lambda2_per_estimate}};
  if (c.metropolis) {
    state.insert(state.end(), {{"step", &step}, {"accepted", &accepted}, {"proposed", &proposed}});
  }
  state.insert(state.end(), extra.begin(), extra.end());
  return out.result(state, f.solves);
}

}  // namespace

Rcpp::List collapsed_chain(const chain_problem& p, const chain_state& s0, const chain_stretch& st,
                           const chain_control& c) {
  if (p.fixed) refuse("the collapsed sampler draws the group variances; with fixed ones use the Gibbs sampler");
  return with_local_steps(p, s0, [&](auto& steps, state_entries extra) {
    return run_collapsed(p, s0, st, c, steps, extra);
  });
}

}  // namespace parvolen
