// The entry of the collapsed sampler (collapsed.h): a stretch of a chain from
// a given state, as for the Gibbs chains.
#include "collapsed.h"

// Runs `stretch` (list(first, count, burnin, thin, adapt)) of a collapsed
// chain of `problem` from `state` (NULL: the starting values) under
// `control`; returns list(beta, lambda2, tau2, state, solves).
// [[Rcpp::export]]
Rcpp::List collapsed_chain_cpp(SEXP problem, SEXP state, SEXP stretch, SEXP control) {
  const parvolen::chain_problem p = parvolen::read_problem(problem);
  const parvolen::chain_state s0 = parvolen::read_state(state, p);
  const parvolen::chain_stretch st = parvolen::read_stretch(stretch);
  const parvolen::chain_control c = parvolen::read_control(control);
  return parvolen::collapsed_chain(p, s0, st, c);
}
