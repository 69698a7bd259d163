#include "exact_chain.h"

#include "arguments.h"
#include "chain_output.h"
#include "likelihood.h"
#include "local_steps.h"
#include "rescaling_moves.h"
#include "samplers.h"
#include "weak_prior.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace parvolen {
namespace {

// Rounds of cheap moves per coefficient draw, as in the rescaling sampler.
constexpr int rounds = 3;
// The coefficient draw as one block is accepted the less often the further
// the model's likelihood is from its normal approximation (a separated
// model, few rows per estimate). When it accepts less than this share over
// the first half of the tuning iterations, every later iteration adds a
// sweep of one-coefficient proposals (bench/exact-corners.R).
constexpr double sweep_below = 0.2;

// What the chain keeps beyond the frame's state: the coefficients (the
// Metropolis steps start from them) and the acceptance counts, over the
// iterations after the burn-in.
struct exact_record {
  arma::vec beta;
  arma::vec accepted_beta, proposed_beta;      // one entry each
  arma::vec accepted_groups, proposed_groups;  // one per group
  arma::vec accepted_sites, proposed_sites;    // one entry each
  arma::vec accepted_weak, proposed_weak;      // one entry each
  // 1 once the sweeps are on; the block's acceptance before the decision
  arma::vec sweeps, early_accepted, early_proposed;

  exact_record(SEXP state, arma::uword k, arma::uword groups)
      : accepted_beta(1, arma::fill::zeros), proposed_beta(1, arma::fill::zeros),
        accepted_groups(groups, arma::fill::zeros), proposed_groups(groups, arma::fill::zeros),
        accepted_sites(1, arma::fill::zeros), proposed_sites(1, arma::fill::zeros),
        accepted_weak(1, arma::fill::zeros), proposed_weak(1, arma::fill::zeros), sweeps(1, arma::fill::zeros), early_accepted(1, arma::fill::zeros),
        early_proposed(1, arma::fill::zeros) {
    if (state == R_NilValue) return;
    read(state, "beta", beta, k);
    if (beta.n_elem != k) refuse("the chain state is incomplete");
    read(state, "accepted_beta", accepted_beta, 1);
    read(state, "proposed_beta", proposed_beta, 1);
    read(state, "accepted_groups", accepted_groups, groups);
    read(state, "proposed_groups", proposed_groups, groups);
    read(state, "accepted_sites", accepted_sites, 1);
    read(state, "proposed_sites", proposed_sites, 1);
    read(state, "accepted_weak", accepted_weak, 1);
    read(state, "proposed_weak", proposed_weak, 1);
    read(state, "sweeps", sweeps, 1);
    read(state, "early_accepted", early_accepted, 1);
    read(state, "early_proposed", early_proposed, 1);
  }

  void count_beta(bool accept) {
    proposed_beta[0] += 1.0;
    if (accept) accepted_beta[0] += 1.0;
  }
  void count_early(bool accept) {
    early_proposed[0] += 1.0;
    if (accept) early_accepted[0] += 1.0;
  }
  void count_site(bool accept) {
    proposed_sites[0] += 1.0;
    if (accept) accepted_sites[0] += 1.0;
  }
  void count_weak(bool accept) {
    proposed_weak[0] += 1.0;
    if (accept) accepted_weak[0] += 1.0;
  }
  void count_group(size_t g, bool accept) {
    proposed_groups[g] += 1.0;
    if (accept) accepted_groups[g] += 1.0;
  }

 private:
  static void read(SEXP state, const char* name, arma::vec& into, arma::uword length) {
    SEXP names = Rf_getAttrib(state, R_NamesSymbol);
    if (TYPEOF(state) != VECSXP || names == R_NilValue) refuse("the chain state must be a named list");
    for (R_xlen_t i = 0; i < Rf_xlength(state); ++i) {
      if (std::strcmp(CHAR(STRING_ELT(names, i)), name) != 0) continue;
      SEXP x = VECTOR_ELT(state, i);
      if (TYPEOF(x) != REALSXP || static_cast<arma::uword>(Rf_xlength(x)) != length) {
        refuse(std::string("the chain state's `") + name + "` must be a double vector of length " +
               std::to_string(length));
      }
      into = arma::vec(REAL(x), length);
      return;
    }
  }
};

// The normal approximation's log-likelihood on the chain's scale, up to a
// constant: -beta'(u^2 Q) beta / 2 + h'beta, h the frame's linear term.
double normal_loglik(const sampler_frame& f, double u2, const arma::vec& beta) {
  const arma::uword k = f.k();
  double s = 0.0;
  for (arma::uword j = 0; j < k; ++j) {
    const double* col = f.precision.colptr(j);
    double d = 0.0;
    for (arma::uword i = 0; i < k; ++i) d += col[i] * beta[i];
    s += beta[j] * (f.linear_term[j] - 0.5 * u2 * d);
  }
  return s;
}

// w(new) / w(old) > a uniform drawn now; a proposal the model's likelihood
// rules out (or that gives no number) is rejected, and from a point it
// rules out every possible proposal is accepted.
bool accept_ratio(double log_ratio) {
  const double u = unif_rand();
  return std::log(u) < log_ratio;
}

// One proposal per coefficient in turn, each from its conditional under the
// normal approximation given the others and the variances (a Gibbs step,
// reversible under the normal-approximation posterior), accepted by the
// same ratio: one normal, then one uniform, per coefficient. `qb` is
// (u^2 Q) beta on entry and kept so.
template <class likelihood>
void coordinate_sweep(sampler_frame& f, double u2, likelihood& lik, double& exact_now, arma::vec& qb,
                      exact_record& record, bool counted) {
  const arma::uword k = f.k();
  for (arma::uword j = 0; j < k; ++j) {
    const double qjj = u2 * f.precision.at(j, j);
    const double a = qjj + f.prior_precision[j];
    const double from = f.beta[j];
    const double rest = qb[j] - qjj * from;
    const double to = (f.linear_term[j] - rest) / a + norm_rand() / std::sqrt(a);
    const double exact_new = lik.propose_coordinate(j, from, to);
    const double d = to - from;
    const double normal_change = -0.5 * qjj * (to * to - from * from) + d * (f.linear_term[j] - rest);
    const bool accept = accept_ratio((exact_new - exact_now) - normal_change);
    if (accept) {
      f.beta[j] = to;
      lik.accept_coordinate(j, from, to);
      exact_now = exact_new;
      const double* col = f.precision.colptr(j);
      for (arma::uword i = 0; i < k; ++i) qb[i] += u2 * d * col[i];
    }
    if (counted) record.count_site(accept);
  }
}

// Each coefficient under a weak prior in turn, proposed from that prior
// (one normal) and accepted by the ratio of the model's likelihood alone
// (one uniform): the prior cancels, and no other prior holds these
// unpenalized coefficients. Then each of its companions in turn, proposed
// from its shrinkage prior given the variances (the frame's prior
// precision, as the coefficient draw had it), in the same way. The normal
// approximation's proposals stay near the estimate, where its curvature is;
// where the likelihood keeps a floor far from it (a zero part whose
// intercept runs off, its slopes then free), the posterior's mass there is
// reached by these.
template <class likelihood>
void weak_prior_moves(sampler_frame& f, likelihood& lik, double& exact_now, exact_record& record,
                      bool counted) {
  const weak_prior& prior = lik.prior();
  auto move = [&](arma::uword j, double to, double prior_change) {
    const double from = f.beta[j];
    const double exact_new = lik.propose_coordinate(j, from, to);
    const bool accept = accept_ratio((exact_new - exact_now) - prior_change);
    if (accept) {
      f.beta[j] = to;
      lik.accept_coordinate(j, from, to);
      exact_now = exact_new;
    }
    if (counted) record.count_weak(accept);
  };
  for (arma::uword j : prior.index()) {
    const double to = prior.draw(j);
    move(j, to, prior.change(j, f.beta[j], to));
  }
  // a shrunk coefficient's prior is not in the likelihood's value
  for (arma::uword j : prior.companions()) move(j, norm_rand() / std::sqrt(f.prior_precision[j]), 0.0);
}

void scaled_product(const sampler_frame& f, double u2, const arma::vec& beta, arma::vec& out) {
  const arma::uword k = f.k();
  out.zeros();
  for (arma::uword j = 0; j < k; ++j) {
    const double b = u2 * beta[j];
    if (b == 0.0) continue;
    const double* col = f.precision.colptr(j);
    for (arma::uword i = 0; i < k; ++i) out[i] += b * col[i];
  }
}

template <class steps, class likelihood>
Rcpp::List run_exact(const chain_problem& p, SEXP state, const chain_stretch& st,
                     const chain_control& c, steps& local, state_entries extra, SEXP lik_list,
                     bool moves_asked, int sweeps_asked) {
  const double u = p.unit, u2 = u * u;
  const schedule when = schedule::stretch(st.first, st.count, st.burnin, st.thin);
  run_monitor monitor(when.count(), c.hook, c.interval);
  sampler_frame f(p.estimates, p.precision, u, p.group, p.num_groups, p.penalized,
                  c.linear_algebra, &monitor);
  const chain_state s0 = read_state(state, p);
  const arma::uword k = f.k();
  const size_t groups = f.group_members.size();
  exact_record record(state, k, static_cast<arma::uword>(groups));
  start_group_state(f, p, s0);
  if (record.beta.n_elem == k) f.beta = record.beta;

  likelihood lik(lik_list, u, f);
  const variance_prior group{p.group_a, p.group_b, p.group_scale / u2};
  const double offset = p.variance_offset;
  // the moves rest on the coefficients' prior variance being lambda2 * tau2
  const bool moves = moves_asked && !p.fixed && offset == 0.0;
  // the ridge with fixed group variances has one prior precision for the run
  const bool one_factor = p.fixed && !local.local_variances();
  group_products products(moves ? groups : 0, k);
  const bool tau2 = c.keep_tau2 && local.local_variances();
  chain_output out(when.stored(), k, f.lambda2.n_elem, !p.fixed, tau2, u);
  arma::vec proposal(k), qb(k);
  // sweeps on request (1), never (0), or decided halfway through the tuning
  // iterations (-1) by the block's acceptance until then
  if (sweeps_asked >= 0) record.sweeps[0] = sweeps_asked;
  const std::int64_t decision = sweeps_asked < 0 ? st.adapt / 2 : -1;
  if (one_factor) {
    f.build_prior_precision(nullptr);
    if (!f.coefficients.factorise(f.prior_precision)) {
      throw std::runtime_error("chol(): decomposition failed");
    }
  }

  arma::uword row = 0;
  for (std::int64_t t = when.first(); t < when.end(); ++t) {
    const bool counted = t >= st.burnin;
    if (moves) f.refresh(offset);
    if (!one_factor) {
      f.build_prior_precision(local.local_variances());
      if (!f.coefficients.factorise(f.prior_precision)) {
        throw std::runtime_error("chol(): decomposition failed");
      }
    }
    // the value at the current point is computed afresh each iteration (a
    // function of beta alone), so that a continued chain repeats one longer
    // run exactly
    double exact_now = lik.reset(f.beta);
    {
      const double normal_now = normal_loglik(f, u2, f.beta);
      f.coefficients.draw_from_factor(proposal);
      const double exact_new = lik.propose(proposal);
      const double normal_new = normal_loglik(f, u2, proposal);
      const bool accept = accept_ratio((exact_new - normal_new) - (exact_now - normal_now));
      if (accept) {
        f.beta.swap(proposal);
        lik.accept_proposal();
        exact_now = exact_new;
      }
      if (counted) record.count_beta(accept);
      if (t < decision) record.count_early(accept);
    }
    if (record.sweeps[0] == 1.0) {
      scaled_product(f, u2, f.beta, qb);
      coordinate_sweep(f, u2, lik, exact_now, qb, record, counted);
    }
    if (t + 1 == decision && record.early_accepted[0] < sweep_below * record.early_proposed[0]) {
      record.sweeps[0] = 1.0;
    }
    weak_prior_moves(f, lik, exact_now, record, counted);
    if (!moves) {
      local.draw(f);
      if (!p.fixed) f.draw_group_variances(local.local_variances(), group);
      f.refresh(offset);
    } else {
      products.compute(f, u2);
      for (int round = 0; round < rounds; ++round) {
        local.draw(f);
        orbit_moves(f, local, group);
        f.draw_group_variances(local.local_variances(), group);
        for (size_t g = 0; g < groups; ++g) {
          const noncentred_proposal move = propose_noncentred(f, products, g, group);
          if (!move.valid) continue;
          const double exact_new = lik.propose_group(static_cast<arma::uword>(g), move.factor);
          const bool accept = accept_ratio((exact_new - exact_now) - move.normal_change);
          if (accept) {
            apply_noncentred(f, products, g, move);
            lik.accept_group(static_cast<arma::uword>(g), move.factor);
            exact_now = exact_new;
          }
          if (counted) record.count_group(g, accept);
          draw_group_mixing(f, g, group);
        }
        f.refresh(offset);
      }
    }
    if (when.stores(t)) out.store(row++, f.beta, f.lambda2, local.local_variances());
    monitor.tick(t - when.first() + 1);
  }
  state_entries entries = {{"lambda2", &f.lambda2},
                           {"gamma2", &f.gamma2},
                           {"lambda2_per_estimate", &f.lambda2_per_estimate}};
  entries.insert(entries.end(), extra.begin(), extra.end());
  entries.insert(entries.end(), {{"beta", &f.beta},
                                 {"accepted_beta", &record.accepted_beta},
                                 {"proposed_beta", &record.proposed_beta},
                                 {"accepted_groups", &record.accepted_groups},
                                 {"proposed_groups", &record.proposed_groups},
                                 {"accepted_sites", &record.accepted_sites},
                                 {"proposed_sites", &record.proposed_sites},
                                 {"accepted_weak", &record.accepted_weak},
                                 {"proposed_weak", &record.proposed_weak},
                                 {"sweeps", &record.sweeps},
                                 {"early_accepted", &record.early_accepted},
                                 {"early_proposed", &record.early_proposed}});
  return out.result(entries, f.solves);
}

template <class likelihood>
Rcpp::List run_prior(const chain_problem& p, SEXP state, const chain_stretch& st,
                     const chain_control& c, SEXP lik_list, bool moves, int sweeps) {
  return with_local_steps(p, read_state(state, p), [&](auto& steps, state_entries extra) {
    return run_exact<typename std::decay<decltype(steps)>::type, likelihood>(p, state, st, c, steps, extra,
                                                                             lik_list, moves, sweeps);
  });
}

}  // namespace

Rcpp::List exact_chain(const chain_problem& p, SEXP state, const chain_stretch& st,
                       const chain_control& c, SEXP likelihood, bool moves, int sweeps) {
  const std::string kind = likelihood_kind(likelihood);
  if (kind == "glm") {
    return run_prior<weighted_likelihood<glm_likelihood> >(p, state, st, c, likelihood, moves, sweeps);
  }
  if (kind == "callback") {
    return run_prior<weighted_likelihood<callback_likelihood> >(p, state, st, c, likelihood, moves, sweeps);
  }
  refuse("the likelihood's kind must be \"glm\" or \"callback\", not \"" + kind + "\"");
}

}  // namespace parvolen
