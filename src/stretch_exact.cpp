// The entry of the exact-likelihood chain (exact_chain.h): a stretch of a
// chain from a given state, as for the other chains, and the compiled
// likelihood alone, which the tests set against the model's own.
#include "exact_chain.h"
#include "likelihood.h"

#include "arguments.h"

// Runs `stretch` of an exact-likelihood chain of `problem` (whose element
// `likelihood` says how to evaluate the model's likelihood) from `state`
// (NULL: the start, at the estimates) under `control` (element `moves`:
// FALSE leaves out the orbit and non-centred moves; `sweeps`: TRUE, FALSE or
// NA, the default, for the one-coefficient sweeps, see exact_chain.h);
// returns list(beta, lambda2, tau2, state, solves).
// [[Rcpp::export]]
Rcpp::List exact_chain_cpp(SEXP problem, SEXP state, SEXP stretch, SEXP control) {
  const parvolen::chain_problem p = parvolen::read_problem(problem);
  const parvolen::chain_stretch st = parvolen::read_stretch(stretch);
  const parvolen::chain_control c = parvolen::read_control(control);
  Rcpp::List problem_list(problem), control_list(control);
  if (!problem_list.containsElementNamed("likelihood")) parvolen::refuse("the problem lacks `likelihood`");
  bool moves = true;
  if (control_list.containsElementNamed("moves")) moves = Rcpp::as<bool>(control_list["moves"]);
  int sweeps = -1;
  if (control_list.containsElementNamed("sweeps")) {
    SEXP x = control_list["sweeps"];
    if (TYPEOF(x) != LGLSXP || Rf_xlength(x) != 1) parvolen::refuse("`sweeps` must be TRUE, FALSE or NA");
    const int v = LOGICAL(x)[0];
    sweeps = v == NA_LOGICAL ? -1 : (v ? 1 : 0);
  }
  return parvolen::exact_chain(p, state, st, c, problem_list["likelihood"], moves, sweeps);
}

// The compiled log-likelihood of `problem`'s likelihood at each row of
// `beta` (a chain's coefficients on unit scale `problem$unit`).
// [[Rcpp::export]]
Rcpp::NumericVector exact_loglik_cpp(SEXP problem, const arma::mat& beta) {
  const parvolen::chain_problem p = parvolen::read_problem(problem);
  Rcpp::List problem_list(problem);
  parvolen::sampler_frame f(p.estimates, p.precision, p.unit, p.group, p.num_groups, p.penalized,
                            parvolen::kernel::lapack, nullptr);
  parvolen::glm_likelihood lik(problem_list["likelihood"], p.unit, f);
  Rcpp::NumericVector out(beta.n_rows);
  for (arma::uword r = 0; r < beta.n_rows; ++r) out[r] = lik.reset(arma::vec(beta.row(r).t()));
  return out;
}
