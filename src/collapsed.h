// The collapsed sampler: each group variance is drawn with the coefficients
// integrated out (a Metropolis step on its logarithm, whose target needs one
// Cholesky factorisation per value; the accepted factor serves the
// coefficient draw), then the coefficients given all variances, then the
// local variances as in the Gibbs sampler, then an exact move of each group
// variance and its members' local variances along the direction that leaves
// their products, and so the likelihood, unchanged. Without the Metropolis
// step (control `metropolis` FALSE: the "rescaling" sampler) an iteration
// factorises once, and the rescaling moves alone mix the group variances.
#ifndef PARVOLEN_COLLAPSED_H
#define PARVOLEN_COLLAPSED_H

#include "chain_arguments.h"

namespace parvolen {

Rcpp::List collapsed_chain(const chain_problem& p, const chain_state& s0, const chain_stretch& st,
                           const chain_control& c);

}  // namespace parvolen

#endif
