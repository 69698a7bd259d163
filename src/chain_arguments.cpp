/*
 * Turns the R lists of one chain call into C++ structs and refuses bad input before sampling
 * starts. Each reader finds an entry by name with element, then passes it through typed or number,
 * which check type and length without R's coercion. read_problem has to run first, because
 * read_state takes its vector lengths from the finished problem. Optional entries may be missing
 * or NULL, and the readers then fall back to a default or an empty vector.
 */
#include "chain_arguments.h"

#include "arguments.h"

#include <cmath>
#include <cstring>
#include <string>

namespace parvolen {
namespace {

// Linear search in which the first matching name wins; a list without names matches nothing. A
// required entry that is present but NULL is returned as it is, and it is the type check in typed
// or number that then refuses it.
SEXP element(SEXP list, const char* name, bool required = true) {
  if (TYPEOF(list) != VECSXP) refuse(std::string("expected a list holding `") + name + "`");
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  for (R_xlen_t i = 0; i < Rf_xlength(list); ++i) {
    if (names != R_NilValue && std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) {
      return VECTOR_ELT(list, i);
    }
  }
  if (required) refuse(std::string("the list lacks `") + name + "`");
  return R_NilValue;
}

// Returns x itself, so a call can sit directly inside REAL() or INTEGER(). A length of -1 skips
// the length check.
SEXP typed(SEXP x, int type, const char* name, R_xlen_t length = -1) {
  if (TYPEOF(x) != type) {
    refuse(std::string("`") + name + "` must be of type " + Rf_type2char(static_cast<SEXPTYPE>(type)) +
           ", not " + Rf_type2char(TYPEOF(x)));
  }
  if (length >= 0 && Rf_xlength(x) != length) {
    refuse(std::string("`") + name + "` must have length " + std::to_string(length) + ", not " +
           std::to_string(Rf_xlength(x)));
  }
  return x;
}

double number(SEXP list, const char* name) {
  SEXP x = element(list, name);
  // Integer scalars such as 5L are accepted too. NA_INTEGER is mapped by hand, since a plain cast
  // would turn it into an ordinary negative number. A longer integer vector falls through and is
  // refused for its type.
  if (TYPEOF(x) == INTSXP && Rf_xlength(x) == 1) {
    const int v = INTEGER(x)[0];
    return v == NA_INTEGER ? NA_REAL : static_cast<double>(v);
  }
  return REAL(typed(x, REALSXP, name, 1))[0];
}

arma::vec vector_in_place(SEXP x, const char* name, R_xlen_t length = -1) {
  typed(x, REALSXP, name, length);
  // The flags mean no copy and a fixed size: the vector reads R's own memory, so the R object must
  // outlive it and a write would change the caller's data.
  return arma::vec(REAL(x), static_cast<arma::uword>(Rf_xlength(x)), false, true);
}

// Copies, so that a chain can update its state without touching the caller's list. An absent entry
// gives an empty vector, which read_state relies on to notice gaps; a present one of the wrong
// length is refused here.
arma::vec vector_copy(SEXP list, const char* name, arma::uword length) {
  SEXP x = element(list, name, false);
  if (x == R_NilValue) return arma::vec();
  return arma::vec(REAL(typed(x, REALSXP, name, static_cast<R_xlen_t>(length))), length);
}

}  // namespace

chain_problem read_problem(SEXP problem) {
  chain_problem p;
  SEXP prior = typed(element(problem, "prior"), STRSXP, "prior", 1);
  const std::string name = CHAR(STRING_ELT(prior, 0));
  if (name == "ridge") {
    p.prior = prior_kind::ridge;
  } else if (name == "lasso") {
    p.prior = prior_kind::lasso;
  } else if (name == "horseshoe") {
    p.prior = prior_kind::horseshoe;
  } else {
    refuse("`prior` must be \"ridge\", \"lasso\" or \"horseshoe\", not \"" + name + "\"");
  }
  p.estimates = vector_in_place(element(problem, "estimates"), "estimates");
  const R_xlen_t k = Rf_xlength(element(problem, "estimates"));
  // Only the total length is checked, not a dim attribute; the values are read column by column.
  SEXP precision = typed(element(problem, "precision"), REALSXP, "precision", k * k);
  p.precision = arma::mat(REAL(precision), static_cast<arma::uword>(k), static_cast<arma::uword>(k),
                          false, true);
  p.unit = number(problem, "unit");
  // The negated comparison also catches NaN. ilogb gives the exponent, so 6 yields 2, and 2^2 = 4
  // differs from 6 and is refused, while 0.25 yields -2 and passes. Scaling by a power of two
  // changes only the exponent, so it adds no rounding short of overflow or underflow.
  if (!(p.unit > 0) || !std::isfinite(p.unit) || std::ldexp(1.0, std::ilogb(p.unit)) != p.unit) {
    refuse("`unit` must be a positive power of two");
  }
  SEXP group = typed(element(problem, "group"), INTSXP, "group", k);
  p.group = arma::ivec(INTEGER(group), static_cast<arma::uword>(k));
  p.num_groups = INTEGER(typed(element(problem, "num_groups"), INTSXP, "num_groups", 1))[0];
  if (p.num_groups < 0 || p.num_groups == NA_INTEGER) refuse("`num_groups` must be 0 or more");
  SEXP penalized = typed(element(problem, "penalized"), LGLSXP, "penalized", k);
  p.penalized.set_size(static_cast<arma::uword>(k));
  for (R_xlen_t i = 0; i < k; ++i) {
    const int flag = LOGICAL(penalized)[i];
    // NA_LOGICAL is a nonzero integer and would otherwise count as TRUE below.
    if (flag == NA_LOGICAL) refuse("`penalized` must not hold NA");
    p.penalized[static_cast<arma::uword>(i)] = flag ? 1u : 0u;
  }
  p.group_a = number(problem, "group_a");
  p.group_b = number(problem, "group_b");
  p.group_scale = number(problem, "group_scale");
  // The other priors may omit these entries; the zeros only keep the fields defined.
  if (p.prior == prior_kind::horseshoe) {
    p.local_a = number(problem, "local_a");
    p.local_b = number(problem, "local_b");
    p.local_scale = number(problem, "local_scale");
  } else {
    p.local_a = p.local_b = p.local_scale = 0.0;
  }
  SEXP fixed = element(problem, "fixed_lambda2", false);
  // Presence alone selects fixed variances, so the entry must be NULL or missing for them to be
  // drawn.
  p.fixed = fixed != R_NilValue;
  if (p.fixed) {
    p.fixed_lambda2 = arma::vec(REAL(typed(fixed, REALSXP, "fixed_lambda2", p.num_groups)),
                                static_cast<arma::uword>(p.num_groups));
  }
  p.variance_offset = number(problem, "variance_offset");
  SEXP blocks = element(problem, "blocks", false);
  if (blocks != R_NilValue) {
    blocks = typed(blocks, INTSXP, "blocks", Rf_xlength(blocks));
    // Summed in R's long length type so that many large sizes cannot overflow an int. With 10
    // estimates, sizes 4 and 6 pass, and 4 and 5 are refused.
    R_xlen_t total = 0;
    for (R_xlen_t b = 0; b < Rf_xlength(blocks); ++b) {
      const int size = INTEGER(blocks)[b];
      if (size < 1 || size == NA_INTEGER) refuse("`blocks` must hold positive sizes");
      total += size;
      p.blocks.push_back(static_cast<arma::uword>(size));
    }
    if (total != k) refuse("`blocks` must sum to the number of estimates");
    // Read only when blocks are given; without them the entry is ignored.
    SEXP arrow = element(problem, "arrow", false);
    if (arrow != R_NilValue) {
      const int flag = LOGICAL(typed(arrow, LGLSXP, "arrow", 1))[0];
      if (flag == NA_LOGICAL) refuse("`arrow` must be TRUE or FALSE");
      p.arrow = flag != 0;
    }
  }
  return p;
}

chain_state read_state(SEXP state, const chain_problem& p) {
  chain_state s;
  // the ridge with fixed group variances keeps no state between stretches
  if (state == R_NilValue || (p.prior == prior_kind::ridge && p.fixed)) return s;
  const arma::uword k = p.estimates.n_elem, g = static_cast<arma::uword>(p.num_groups);
  s.lambda2 = vector_copy(state, "lambda2", g);
  s.gamma2 = vector_copy(state, "gamma2", g);
  s.lambda2_per_estimate = vector_copy(state, "lambda2_per_estimate", k);
  if (p.prior != prior_kind::ridge) s.tau2 = vector_copy(state, "tau2", k);
  if (p.prior == prior_kind::horseshoe) s.psi2 = vector_copy(state, "psi2", k);
  s.step = vector_copy(state, "step", g);
  s.accepted = vector_copy(state, "accepted", g);
  s.proposed = vector_copy(state, "proposed", g);
  // The vectors needed depend on the prior: tau2 for lasso and horseshoe, psi2 for horseshoe
  // alone. The step, accepted and proposed vectors are left out because run_collapsed fills in
  // defaults when their length does not match.
  const bool complete = s.lambda2.n_elem == g && s.gamma2.n_elem == g &&
                        s.lambda2_per_estimate.n_elem == k &&
                        (p.prior == prior_kind::ridge || s.tau2.n_elem == k) &&
                        (p.prior != prior_kind::horseshoe || s.psi2.n_elem == k);
  if (!complete) refuse("the chain state is incomplete");
  s.started = true;
  return s;
}

chain_stretch read_stretch(SEXP stretch) {
  chain_stretch s;
  const char* names[] = {"first", "count", "burnin", "thin"};
  double v[4];
  for (int i = 0; i < 4; ++i) {
    v[i] = number(stretch, names[i]);
    // The counts travel as doubles, so they may exceed the int range. The upper limit is 2^53, up
    // to which a double holds every whole number exactly. NaN fails the first test, and 2.5 fails
    // the last.
    if (!(v[i] >= 0) || v[i] > 9007199254740992.0 || v[i] != std::floor(v[i])) {
      refuse(std::string("`") + names[i] + "` must be a whole number, 0 or more");
    }
  }
  s.first = static_cast<std::int64_t>(v[0]);
  s.count = static_cast<std::int64_t>(v[1]);
  s.burnin = static_cast<std::int64_t>(v[2]);
  s.thin = static_cast<std::int64_t>(v[3]);
  // Tuning lasts as long as the burn-in unless `adapt` says otherwise: a burnin of 1000 tunes
  // iterations 0 to 999.
  s.adapt = s.burnin;
  SEXP adapt = element(stretch, "adapt", false);
  if (adapt != R_NilValue) {
    const double a = number(stretch, "adapt");
    if (!(a >= 0) || a > 9007199254740992.0 || a != std::floor(a)) {
      refuse("`adapt` must be a whole number, 0 or more");
    }
    s.adapt = static_cast<std::int64_t>(a);
  }
  return s;
}

// Absent entries keep the defaults set in chain_control. The hook is stored as a bare SEXP without
// protection, so the control list must stay alive while the chain runs.
chain_control read_control(SEXP control) {
  chain_control c;
  c.hook = element(control, "hook", false);
  if (c.hook != R_NilValue && !Rf_isFunction(c.hook)) refuse("`hook` must be a function or NULL");
  SEXP interval = element(control, "interval", false);
  if (interval != R_NilValue) c.interval = REAL(typed(interval, REALSXP, "interval", 1))[0];
  SEXP kind = element(control, "linear_algebra", false);
  if (kind != R_NilValue) {
    c.linear_algebra = parse_kernel(CHAR(STRING_ELT(typed(kind, STRSXP, "linear_algebra", 1), 0)));
  }
  SEXP keep = element(control, "keep_tau2", false);
  // Comparing with 1 makes NA count as FALSE, here and for metropolis.
  if (keep != R_NilValue) c.keep_tau2 = LOGICAL(typed(keep, LGLSXP, "keep_tau2", 1))[0] == 1;
  SEXP metropolis = element(control, "metropolis", false);
  if (metropolis != R_NilValue) {
    c.metropolis = LOGICAL(typed(metropolis, LGLSXP, "metropolis", 1))[0] == 1;
  }
  return c;
}

}  // namespace parvolen
