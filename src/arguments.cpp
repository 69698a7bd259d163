/*
 * Turns R values into typed C++ ones and rejects input that breaks a rule. A shared_arguments
 * object sends each R argument through its coerced_arguments member, which converts the type where
 * needed and keeps the converted copy alive, and Rcpp builds the C++ value from the result. The
 * check functions return silently on valid input and throw otherwise, so they belong before the
 * values serve as indices or counts.
 */
#include "arguments.h"

#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace parvolen {

void refuse(const std::string& what) { throw std::invalid_argument(what); }

void warn(const std::string& text) {
  Rcpp::Rcerr << "\nwarning: " << text << '\n';
  Rcpp::Rcerr.flush();
}

std::string size_mismatch(const char* op, arma::uword rows_a, arma::uword cols_a,
                          arma::uword rows_b, arma::uword cols_b) {
  std::ostringstream s;
  s << op << ": incompatible matrix dimensions: " << rows_a << "x" << cols_a << " and "
    << rows_b << "x" << cols_b;
  return s.str();
}

void check_penalized_length(const arma::vec& penalized_flags, arma::uword k) {
  if (penalized_flags.n_elem != k) {
    // For k = 3 and two flags the text ends in "3x1 and 2x1".
    throw std::logic_error(
        size_mismatch("element-wise multiplication", k, 1, penalized_flags.n_elem, 1));
  }
}

void check_count(const char* name, int value) {
  if (value < 0) refuse(std::string(name) + " must be 0 or more, not " + std::to_string(value));
}

void check_group_index(const arma::ivec& group, arma::uword k, arma::uword n_values,
                       const char* what) {
  if (group.n_elem != k) {
    refuse("group must have one entry per estimate (" + std::to_string(k) + "), not " +
           std::to_string(group.n_elem));
  }
  for (arma::uword i = 0; i < k; ++i) {
    const int g = group[i];
    // NA_INTEGER is the smallest int, so g < 0 catches it before the unsigned cast. With n_values
    // = 3, a 3 in second place gives "group[2] is 3, outside 0..2": positions count from 1 as in
    // R, values from 0.
    if (g < 0 || static_cast<arma::uword>(g) >= n_values) {
      std::string shown = g == NA_INTEGER ? std::string("NA") : std::to_string(g);
      refuse("group[" + std::to_string(i + 1) + "] is " + shown + ", outside 0.." +
             std::to_string(static_cast<long long>(n_values) - 1) + " (" + what + " = " +
             std::to_string(n_values) + ")");
    }
  }
}

void check_num_groups(int num_groups, arma::uword k) {
  if (num_groups == 0 && k > 0) {
    refuse("num_groups is 0 but there are " + std::to_string(k) +
           " estimates; num_groups must be 1 or more");
  }
}

SEXP coerced_arguments::coerce(SEXP x, int type, bool scalar) {
  switch (TYPEOF(x)) {
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case CPLXSXP:
    case RAWSXP:
      break;
    default:
      return x;
  }
  if (TYPEOF(x) == type || (scalar && Rf_xlength(x) != 1)) return x;
  // The callback captures nothing, so x and type reach it through this struct, which lives until
  // unwindProtect returns.
  struct request {
    SEXP x;
    int type;
  } req = {x, type};
  SEXP out = Rcpp::unwindProtect(
      [](void* d) -> SEXP {
        const request* r = static_cast<const request*>(d);
        SEXP y = Rf_coerceVector(r->x, r->type);
        R_PreserveObject(y);
        return y;
      },
      &req);
  held_.push_back(out);  // within the reserved capacity: cannot throw
  return out;
}

coerced_arguments::~coerced_arguments() {
  // coerce preserved each held object once, so one release balances it; arguments passed through
  // unchanged were never held.
  for (SEXP x : held_) R_ReleaseObject(x);
}

// Members are initialised in declaration order, so `in` exists before the first conversion and is
// destroyed after the members that read its copies. The 14 conversions here fit its reserved
// capacity of 24.
shared_arguments::shared_arguments(SEXP estimates_, SEXP covmatrix_, SEXP group_,
                                   SEXP num_groups_, SEXP penalized_, SEXP iterations_,
                                   SEXP burnin_, SEXP thin_, SEXP group_a_, SEXP group_b_,
                                   SEXP group_scale_, SEXP fix_lambda2_, SEXP lambda2_values_,
                                   SEXP variance_offset_)
    : estimates(in.vector(estimates_, REALSXP)),
      covmatrix(in.vector(covmatrix_, REALSXP)),
      group(in.vector(group_, INTSXP)),
      num_groups(in.integer(num_groups_)),
      penalized(in.vector(penalized_, REALSXP)),
      iterations(in.integer(iterations_)),
      burnin(in.integer(burnin_)),
      thin(in.integer(thin_)),
      group_a(in.real(group_a_)),
      group_b(in.real(group_b_)),
      group_scale(in.real(group_scale_)),
      fix_lambda2(in.flag(fix_lambda2_)),
      lambda2_values(in.vector(lambda2_values_, REALSXP)),
      variance_offset(in.real(variance_offset_)) {}

}  // namespace parvolen
