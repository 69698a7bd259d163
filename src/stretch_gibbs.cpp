// A Gibbs chain of the R layer: the three core samplers' iterations, run for a
// stretch of the schedule from a given state (or from their own starting
// values) on the chain's unit scale, returning the draws and the state they
// stopped in. From the starting values and with the LAPACK kernel its draws
// are those of normal_*_cpp(); a run continued from its returned state gives
// the draws of one longer run.
#include "arguments.h"
#include "chain_arguments.h"
#include "chain_output.h"
#include "local_steps.h"
#include "samplers.h"

namespace parvolen {
namespace {

template <class steps>
Rcpp::List run_gibbs(const chain_problem& p, const chain_state& s0, const chain_stretch& st,
                     const chain_control& c, steps& local, state_entries extra) {
  const double u = p.unit, u2 = u * u;
  const schedule when = schedule::stretch(st.first, st.count, st.burnin, st.thin);
  run_monitor monitor(when.count(), c.hook, c.interval);
  sampler_frame f(p.estimates, p.precision, u, p.group, p.num_groups, p.penalized,
                  c.linear_algebra, &monitor);
  start_group_state(f, p, s0);
  const bool tau2 = c.keep_tau2 && local.local_variances();
  chain_output out(when.stored(), f.k(), f.lambda2.n_elem, !p.fixed, tau2, u);
  run_chain(f, local, when, p.fixed, {p.group_a, p.group_b, p.group_scale / u2},
            p.variance_offset, monitor, [&](arma::uword r) {
              out.store(r, f.beta, f.lambda2, local.local_variances());
            });
  state_entries state = {{"lambda2", &f.lambda2},
                         {"gamma2", &f.gamma2},
                         {"lambda2_per_estimate", &f.lambda2_per_estimate}};
  state.insert(state.end(), extra.begin(), extra.end());
  return out.result(state, f.solves);
}

// The ridge with fixed group variances: the coefficients alone, every draw
// stored, one prior precision for the whole run.
Rcpp::List run_fixed_ridge(const chain_problem& p, const chain_stretch& st,
                           const chain_control& c) {
  const double u = p.unit;
  const schedule when = schedule::stretch(st.first, st.count, 0, 1);
  run_monitor monitor(when.count(), c.hook, c.interval);
  sampler_frame f(p.estimates, p.precision, u, p.group, p.num_groups, p.penalized,
                  c.linear_algebra, &monitor);
  const arma::vec values = p.fixed_lambda2 / (u * u);
  check_group_index(f.group, f.k(), values.n_elem, "length(lambda2_values)");
  for (arma::uword i = 0; i < f.k(); ++i) f.lambda2_per_estimate[i] = values[f.group[i]];
  f.build_prior_precision(nullptr);
  chain_output out(when.stored(), f.k(), 0, false, false, u);
  arma::uword row = 0;
  for (std::int64_t t = when.first(); t < when.end(); ++t) {
    f.draw_beta();
    out.store(row++, f.beta, f.lambda2, nullptr);
    monitor.tick(t - when.first() + 1);
  }
  return out.result({}, f.solves);
}

}  // namespace

Rcpp::List gibbs_chain(const chain_problem& p, const chain_state& s0, const chain_stretch& st,
                       const chain_control& c) {
  if (p.prior == prior_kind::ridge && p.fixed) return run_fixed_ridge(p, st, c);
  return with_local_steps(p, s0, [&](auto& steps, state_entries extra) {
    return run_gibbs(p, s0, st, c, steps, extra);
  });
}

}  // namespace parvolen

// Runs `stretch` (list(first, count, burnin, thin)) of a Gibbs chain of
// `problem` from `state` (NULL: the samplers' starting values) under
// `control` (list(hook, interval, linear_algebra, keep_tau2)); returns
// list(beta, lambda2, tau2, state, solves).
// [[Rcpp::export]]
Rcpp::List gibbs_chain_cpp(SEXP problem, SEXP state, SEXP stretch, SEXP control) {
  const parvolen::chain_problem p = parvolen::read_problem(problem);
  const parvolen::chain_state s0 = parvolen::read_state(state, p);
  const parvolen::chain_stretch st = parvolen::read_stretch(stretch);
  const parvolen::chain_control c = parvolen::read_control(control);
  return parvolen::gibbs_chain(p, s0, st, c);
}
