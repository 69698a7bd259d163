/*
 * Collects the kept draws of a chain and packs them into one R list when it ends. The constructor
 * sets up storage for the full number of rows, store fills one row per call in the user's units,
 * and result hands over that storage with the final state and the solve record. The state vectors
 * are copied unscaled.
 */
#include "chain_output.h"

#include <cstring>

namespace parvolen {

chain_output::chain_output(arma::uword rows, arma::uword k, arma::uword g, bool with_lambda2,
                           bool with_tau2, double unit)
    : unit_(unit), beta_(rows, k) {
  // A storage that is not requested stays a null pointer, which store skips and result turns into
  // NULL.
  if (with_lambda2) lambda2_.reset(new draw_storage(rows, g));
  if (with_tau2) tau2_.reset(new draw_storage(rows, k));
}

void chain_output::store(arma::uword r, const arma::vec& beta, const arma::vec& lambda2,
                         const arma::vec* tau2) {
  beta_.copy_row(r, beta, unit_);
  // A variance scales with the square: with unit 0.25, a beta of 8 is stored as 2 and a lambda2 of
  // 16 as 1.
  if (lambda2_) lambda2_->copy_row(r, lambda2, unit_ * unit_);
  if (tau2_ && tau2) tau2_->copy_row(r, *tau2);
}

namespace {

struct result_request {
  const draw_storage* beta;
  const draw_storage* lambda2;
  const draw_storage* tau2;
  const std::vector<std::pair<const char*, const arma::vec*> >* state;
  const solve_record* solves;
};

// R may leave this callback by a long jump, so it holds only plain pointers and R objects, with no
// C++ object that needs a destructor.
SEXP build_result(void* d) {
  const result_request& q = *static_cast<const result_request*>(d);
  const R_xlen_t n = static_cast<R_xlen_t>(q.state->size());
  SEXP state = PROTECT(Rf_allocVector(VECSXP, n));
  SEXP state_names = PROTECT(Rf_allocVector(STRSXP, n));
  for (R_xlen_t i = 0; i < n; ++i) {
    const arma::vec& v = *(*q.state)[i].second;
    SEXP x = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(v.n_elem));
    // Attached before Rf_mkChar allocates again; from here the protected list keeps x alive.
    SET_VECTOR_ELT(state, i, x);
    if (v.n_elem) std::memcpy(REAL(x), v.memptr(), sizeof(double) * v.n_elem);
    SET_STRING_ELT(state_names, i, Rf_mkChar((*q.state)[i].first));
  }
  Rf_setAttrib(state, R_NamesSymbol, state_names);
  SEXP solves = PROTECT(Rf_allocVector(REALSXP, 2));
  REAL(solves)[0] = q.solves->near_singular;
  REAL(solves)[1] = q.solves->worst_rcond;
  SEXP solves_names = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(solves_names, 0, Rf_mkChar("near_singular"));
  SET_STRING_ELT(solves_names, 1, Rf_mkChar("worst_rcond"));
  Rf_setAttrib(solves, R_NamesSymbol, solves_names);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 5));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 5));
  const char* labels[] = {"beta", "lambda2", "tau2", "state", "solves"};
  for (int i = 0; i < 5; ++i) SET_STRING_ELT(names, i, Rf_mkChar(labels[i]));
  SET_VECTOR_ELT(out, 0, q.beta->sexp());
  SET_VECTOR_ELT(out, 1, q.lambda2 ? q.lambda2->sexp() : R_NilValue);
  SET_VECTOR_ELT(out, 2, q.tau2 ? q.tau2->sexp() : R_NilValue);
  SET_VECTOR_ELT(out, 3, state);
  SET_VECTOR_ELT(out, 4, solves);
  Rf_setAttrib(out, R_NamesSymbol, names);
  // Matches the six PROTECT calls above; the vectors x need none of their own.
  UNPROTECT(6);
  return out;
}

}  // namespace

Rcpp::List chain_output::result(
    const std::vector<std::pair<const char*, const arma::vec*> >& state,
    const solve_record& solves) const {
  // Built under unwind protection: an allocation failure unwinds the call.
  result_request q{&beta_, lambda2_.get(), tau2_.get(), &state, &solves};
  // q points at locals and at the caller's arguments, which is enough because the callback
  // finishes before this call returns.
  return Rcpp::List(Rcpp::unwindProtect(build_result, &q));
}

}  // namespace parvolen
