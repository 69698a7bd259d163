// The lists that the R layer's chain runner passes to the chain entries:
// the problem, the state a chain starts from, the stretch of iterations to
// run and the run's controls, read and checked.
#ifndef PARVOLEN_CHAIN_ARGUMENTS_H
#define PARVOLEN_CHAIN_ARGUMENTS_H

#include <RcppArmadillo.h>

#include "linalg.h"

#include <cstdint>
#include <vector>

namespace parvolen {

enum class prior_kind { ridge, lasso, horseshoe };

// What a chain of the R layer samples: the estimates and the precision of
// the whole problem (double data used in place), the chain's unit scale,
// the groups and flags, the hyperparameters in the user's units.
struct chain_problem {
  prior_kind prior;
  arma::vec estimates;   // in place
  arma::mat precision;   // in place
  double unit;
  arma::ivec group;
  int num_groups;
  arma::uvec penalized;
  double group_a, group_b, group_scale;
  double local_a, local_b, local_scale;
  bool fixed;
  arma::vec fixed_lambda2;  // in the user's units
  double variance_offset;
  // sizes of the diagonal blocks of a block-diagonal precision (empty: one)
  std::vector<arma::uword> blocks;
  // the last block is coupled with every other block (and they only with it)
  bool arrow = false;
};

// Where a chain stands between two stretches, on its own unit scale.
// Empty vectors mean the start of a run.
struct chain_state {
  arma::vec lambda2;
  arma::vec gamma2;
  arma::vec lambda2_per_estimate;
  arma::vec tau2;
  arma::vec psi2;
  arma::vec step;       // proposal scales of a sampler that has them
  arma::vec accepted;   // its accepted and proposed moves after tuning
  arma::vec proposed;
  bool started = false;
};

struct chain_stretch {
  std::int64_t first, count, burnin, thin;
  // iterations 0 .. adapt - 1 may tune a sampler's proposals
  std::int64_t adapt;
};

struct chain_control {
  SEXP hook = R_NilValue;
  double interval = 1.0;
  kernel linear_algebra = kernel::lapack;
  bool keep_tau2 = false;
  // the collapsed sampler's Metropolis step on the group variances; without
  // it the sampler keeps its rescaling moves (the "rescaling" sampler)
  bool metropolis = true;
};

// Each refuses a list that lacks an element or holds one of the wrong type
// or length, naming it.
chain_problem read_problem(SEXP problem);
chain_state read_state(SEXP state, const chain_problem& p);
chain_stretch read_stretch(SEXP stretch);
chain_control read_control(SEXP control);

}  // namespace parvolen

#endif
