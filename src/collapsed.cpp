#include "collapsed.h"

#include "arguments.h"
#include "chain_output.h"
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

// Orbit moves: the group variance and its mixing variable times c, the
// members' local variances (and for the horseshoe their mixing variables)
// divided by c. Coefficients, likelihood and the coefficients' prior depend
// on lambda2 * tau2 only, so they stay; c is drawn from its conditional
// along the orbit (with Haar measure dc / c), an exact Gibbs step.
double orbit_factor(const ridge_steps&, const std::vector<arma::uword>&, double,
                    const variance_prior&) {
  return 1.0;
}

double orbit_factor(const lasso_steps& s, const std::vector<arma::uword>& members, double gamma2,
                    const variance_prior& group) {
  // c ~ GIG(b - n, sum tau2 / 2, gamma2 / scale)
  double a = 0.0;
  for (arma::uword k : members) a += 0.5 * s.tau2[k];
  return draw_gig(group.b - static_cast<double>(members.size()), a, gamma2 / group.scale);
}

double orbit_factor(const horseshoe_steps& s, const std::vector<arma::uword>& members,
                    double gamma2, const variance_prior& group) {
  // c ~ GIG(b - n local_b, sum psi2 / local_scale, gamma2 / scale)
  double a = 0.0;
  for (arma::uword k : members) a += s.psi2[k] / s.local_prior.scale;
  const double n = static_cast<double>(members.size());
  return draw_gig(group.b - n * s.local_prior.b, a, gamma2 / group.scale);
}

void divide_members(ridge_steps&, const std::vector<arma::uword>&, double) {}

void divide_members(lasso_steps& s, const std::vector<arma::uword>& members, double c) {
  for (arma::uword k : members) s.tau2[k] /= c;
}

void divide_members(horseshoe_steps& s, const std::vector<arma::uword>& members, double c) {
  for (arma::uword k : members) {
    s.tau2[k] /= c;
    s.psi2[k] /= c;
  }
}

// One slice-sampling update of a one-dimensional density (Neal 2003):
// stepping out from an interval of width `w`, then shrinkage.
template <class log_density>
double slice_update(const log_density& f, double x0, double w, int max_steps = 50) {
  const double level = f(x0) + std::log(unif_rand());
  // a density that overflowed has no slice to sample: stay
  if (!std::isfinite(level) || !std::isfinite(w) || !(w > 0.0)) return x0;
  double left = x0 - w * unif_rand();
  double right = left + w;
  int j = static_cast<int>(std::floor(max_steps * unif_rand()));
  int k = max_steps - 1 - j;
  while (j > 0 && f(left) > level) {
    left -= w;
    --j;
  }
  while (k > 0 && f(right) > level) {
    right += w;
    --k;
  }
  // the interval shrinks towards x0, which is in the slice; the cap only
  // matters when it has shrunk to rounding
  for (int trial = 0; trial < 1000; ++trial) {
    const double x1 = left + (right - left) * unif_rand();
    if (f(x1) > level) return x1;
    if (x1 < x0) left = x1; else right = x1;
  }
  return x0;
}

// The products the non-centred step needs, kept up to date as it rescales
// groups of coefficients: precision x (each group's coefficients) and
// precision x beta. Between two coefficient draws beta changes only by such
// rescaling, so they cost one pass over the precision per draw.
struct group_products {
  std::vector<arma::vec> by_group;  // Q beta restricted to a group's members
  arma::vec total;                  // Q beta

  group_products(size_t groups, arma::uword k) : by_group(groups, arma::vec(k)), total(k) {}

  void compute(const sampler_frame& f, double scale) {
    const arma::uword k = f.k();
    total.zeros();
    for (size_t g = 0; g < by_group.size(); ++g) {
      arma::vec& y = by_group[g];
      y.zeros();
      for (arma::uword j : f.group_members[g]) {
        const double b = f.beta[j] * scale;
        if (b == 0.0) continue;
        const double* col = f.precision.colptr(j);
        double* out = y.memptr();
        for (arma::uword i = 0; i < k; ++i) out[i] += b * col[i];
      }
      total += y;
    }
    // the coefficients outside every group (unpenalized)
    for (arma::uword j = 0; j < k; ++j) {
      if (f.penalized_flags[j] == 1.0) continue;
      const double b = f.beta[j] * scale;
      if (b == 0.0) continue;
      const double* col = f.precision.colptr(j);
      double* out = total.memptr();
      for (arma::uword i = 0; i < k; ++i) out[i] += b * col[i];
    }
  }

  void rescale(size_t g, double factor) {
    total += (factor - 1.0) * by_group[g];
    by_group[g] *= factor;
  }
};

// The slice width of the non-centred step. Stepping out leaves the density
// invariant only when the width does not depend on the point it starts from,
// so the width is taken from what the step holds fixed (q, l, a, gamma2):
// 2 / sqrt(-f'') at a local mode of the log density f on eta, found by
// Newton steps kept inside a bracket (bisection when they leave it). Where
// that curvature is not positive (a mode the search missed, a flat top) the
// prior's and the likelihood's curvature there serve instead.
double noncentred_width(double q, double l, double a, double gamma2) {
  auto slope = [&](double eta) {
    return -2.0 * a + 2.0 * gamma2 * std::exp(-2.0 * eta) - q * std::exp(2.0 * eta) +
           l * std::exp(eta);
  };
  auto bend = [&](double eta) {
    return -4.0 * gamma2 * std::exp(-2.0 * eta) - 2.0 * q * std::exp(2.0 * eta) + l * std::exp(eta);
  };
  // a density that is improper or not a number: any fixed width will do
  if (!(q > 0.0) || !(gamma2 > 0.0) || !std::isfinite(q) || !std::isfinite(gamma2) ||
      !std::isfinite(l) || !std::isfinite(a)) {
    return 1.0;
  }
  // start where the prior's and the likelihood's quadratic terms balance; the
  // slope is positive far to the left (gamma2 > 0), negative far to the right
  // (q > 0): step out until [lo, hi] brackets a root with slope(lo) > 0 >=
  // slope(hi)
  const double start = 0.25 * std::log(2.0 * gamma2 / q);
  double lo = start, hi = start, d = 1.0;
  if (slope(start) > 0.0) {
    for (int i = 0; i < 64 && !(slope(hi) <= 0.0); ++i) {
      lo = hi;
      hi = start + d;
      d *= 2.0;
    }
  } else {
    for (int i = 0; i < 64 && !(slope(lo) > 0.0); ++i) {
      hi = lo;
      lo = start - d;
      d *= 2.0;
    }
  }
  if (!(slope(lo) > 0.0) || !(slope(hi) <= 0.0)) return 1.0;
  double eta = 0.5 * (lo + hi);
  for (int i = 0; i < 100; ++i) {
    const double s = slope(eta);
    if (s > 0.0) lo = eta; else hi = eta;
    const double newton = eta - s / bend(eta);
    // a Newton step this small lands on the root to rounding (quadratic
    // convergence): the width then does not hinge on the tolerance
    if (std::fabs(newton - eta) < 1e-9 * (1.0 + std::fabs(eta))) {
      eta = newton;
      break;
    }
    eta = newton > lo && newton < hi ? newton : 0.5 * (lo + hi);
  }
  double curvature = -bend(eta);
  if (!(curvature > 0.0) || !std::isfinite(curvature)) {
    curvature = 4.0 * gamma2 * std::exp(-2.0 * eta) + 2.0 * q * std::exp(2.0 * eta);
  }
  return 2.0 / std::sqrt(curvature);
}

// The non-centred step for group g: with v = beta_M / lambda held fixed,
// lambda given v and the rest has log density, on eta = log lambda,
// -2 a eta - gamma2 e^(-2 eta) - q/2 e^(2 eta) + l e^eta, q = v'Qv,
// l = v'Q r, r = estimates - beta off the group (the prior of lambda2 given
// gamma2, and the likelihood of lambda v). Two slice updates, then the
// members' coefficients are rescaled to the new lambda. Both updates use
// one width, noncentred_width().
void noncentred_step(sampler_frame& f, group_products& products, size_t g,
                     const variance_prior& group) {
  const std::vector<arma::uword>& members = f.group_members[g];
  const double lambda = std::sqrt(f.lambda2[g]);
  double quadratic = 0.0, linear = 0.0;
  const arma::vec& own = products.by_group[g];
  for (arma::uword j : members) {
    const double b = f.beta[j];
    quadratic += b * own[j];
    // v'Q r = v'h - v'Q (beta - beta_M)
    linear += b * (f.linear_term[j] - (products.total[j] - own[j]));
  }
  const double q = quadratic / (lambda * lambda);
  const double l = linear / lambda;
  const double a = group.a, gamma2 = f.gamma2[g];
  auto log_density = [&](double eta) {
    return -2.0 * a * eta - gamma2 * std::exp(-2.0 * eta) - 0.5 * q * std::exp(2.0 * eta) +
           l * std::exp(eta);
  };
  const double width = noncentred_width(q, l, a, gamma2);
  double eta = std::log(lambda);
  for (int sweep = 0; sweep < 2; ++sweep) eta = slice_update(log_density, eta, width);
  const double factor = std::exp(eta) / lambda;
  if (!(factor > 0.0) || !std::isfinite(factor)) return;
  for (arma::uword j : members) f.beta[j] *= factor;
  products.rescale(g, factor);
  f.lambda2[g] = std::exp(2.0 * eta);
  f.gamma2[g] = Rf_rgamma(group.a + group.b, 1.0 / (1.0 / group.scale + 1.0 / f.lambda2[g]));
}

using state_entries = std::vector<std::pair<const char*, const arma::vec*> >;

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
  f.coefficients.set_blocks(p.blocks, p.arrow);
  if (c.metropolis) proposal.set_blocks(p.blocks, p.arrow);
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
      if (moves) {
        for (size_t g = 0; g < groups; ++g) {
          const double factor = orbit_factor(local, f.group_members[g], f.gamma2[g], group);
          // numbers that overflowed give no factor: the move is skipped
          if (!(factor > 0.0) || !std::isfinite(factor)) continue;
          f.lambda2[g] *= factor;
          f.gamma2[g] *= factor;
          divide_members(local, f.group_members[g], factor);
        }
      }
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
  const arma::uword k = p.estimates.n_elem;
  switch (p.prior) {
    case prior_kind::ridge: {
      ridge_steps s;
      return run_collapsed(p, s0, st, c, s, {});
    }
    case prior_kind::lasso: {
      lasso_steps s(k, p.variance_offset);
      if (s0.started) s.tau2 = s0.tau2;
      return run_collapsed(p, s0, st, c, s, {{"tau2", &s.tau2}});
    }
    case prior_kind::horseshoe:
    default: {
      horseshoe_steps s(k, {p.local_a, p.local_b, p.local_scale}, p.variance_offset);
      if (s0.started) {
        s.tau2 = s0.tau2;
        s.psi2 = s0.psi2;
      }
      return run_collapsed(p, s0, st, c, s, {{"tau2", &s.tau2}, {"psi2", &s.psi2}});
    }
  }
}

}  // namespace parvolen
