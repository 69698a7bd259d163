// The chain that samples under the model's own likelihood. It is the
// rescaling sampler with each move that changes coefficients made a
// Metropolis-Hastings proposal: the move's draw under the normal
// approximation is proposed and accepted with probability
// min(1, w(new) / w(old)), w = exact likelihood / normal likelihood. Each
// base move is reversible under the normal-approximation posterior, so the
// corrected one is reversible under the exact posterior.
//
// An iteration (no variance offset, group variances drawn, moves on):
//   1. the coefficients given all variances: K normals (the proposal), then
//      one uniform (its acceptance); rejected, the coefficients stay; with
//      the sweeps on, then each coefficient in turn given the others: one
//      normal, one uniform; then each coefficient under a weak prior
//      (weak_prior.h) in turn, proposed from that prior: one normal, one
//      uniform;
//   2. three rounds of: the local variances; the orbit move of each group;
//      the centred draw of each group variance; the non-centred step of
//      each group (its two slice updates, then one uniform for the
//      acceptance; rejected, the group variance, its coefficients and their
//      products stay), then its mixing variable given the group variance.
// With a variance offset, fixed group variances or moves off, an iteration
// is the Gibbs frame's: step 1, the local variances, the centred draw of
// the group variances unless they are fixed.
#ifndef PARVOLEN_EXACT_CHAIN_H
#define PARVOLEN_EXACT_CHAIN_H

#include "chain_arguments.h"

namespace parvolen {

// `state` as the chain returned it (NULL: the start, at the estimates);
// `likelihood` as likelihood.h reads it; `moves` false runs without the
// orbit and non-centred moves; `sweeps` 1 adds a sweep of one-coefficient
// proposals after the coefficient draw in every iteration, 0 never, -1
// from halfway through the tuning iterations when the draw as one block
// was accepted in less than a fifth of them until then.
Rcpp::List exact_chain(const chain_problem& p, SEXP state, const chain_stretch& st,
                       const chain_control& c, SEXP likelihood, bool moves, int sweeps);

}  // namespace parvolen

#endif
