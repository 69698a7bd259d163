// From R's arguments to C++ values, and the wording of every failure that is
// not Armadillo's own: the refusals of input outside the samplers' contract
// and Armadillo's size-mismatch text, which the frame raises itself.
#ifndef PARVOLEN_ARGUMENTS_H
#define PARVOLEN_ARGUMENTS_H

#include <RcppArmadillo.h>

#include <string>
#include <vector>

namespace parvolen {

// The R arguments of one call, coerced to the R type that their conversion
// reads (double, integer or logical) before Rcpp and RcppArmadillo convert
// them. R's coercion may warn ("imaginary parts discarded in coercion", "NAs
// introduced by coercion to integer range"); when the caller's handler then
// leaves (tryCatch(warning = ...)) or options(warn = 2) makes it an error,
// the coercion here runs under R's unwind protection, so the C++ frames of
// the call unwind and release what they hold instead of being jumped over.
// Arguments of the wanted type pass unchanged (double data stays in place);
// types that R does not coerce, and scalars whose length is not 1, pass
// unchanged too and are refused by the conversion with its own message.
class coerced_arguments {
 public:
  coerced_arguments() { held_.reserve(24); }
  ~coerced_arguments();
  coerced_arguments(const coerced_arguments&) = delete;
  coerced_arguments& operator=(const coerced_arguments&) = delete;

  SEXP vector(SEXP x, int type) { return coerce(x, type, false); }
  SEXP scalar(SEXP x, int type) { return coerce(x, type, true); }
  int integer(SEXP x) { return Rcpp::as<int>(scalar(x, INTSXP)); }
  double real(SEXP x) { return Rcpp::as<double>(scalar(x, REALSXP)); }
  bool flag(SEXP x) { return Rcpp::as<bool>(scalar(x, LGLSXP)); }

 private:
  SEXP coerce(SEXP x, int type, bool scalar);
  // Preserved from R's garbage collector inside the protected coercion, so
  // that no R allocation happens outside it.
  std::vector<SEXP> held_;
};

// The arguments that open and close every routine's list, converted as Rcpp
// and RcppArmadillo convert them: double vectors and matrices in place,
// `penalized` copied into unsigned flags, scalars checked for length one.
// The horseshoe converts its three local hyperparameters through `in`.
struct shared_arguments {
  shared_arguments(SEXP estimates, SEXP covmatrix, SEXP group, SEXP num_groups, SEXP penalized,
                   SEXP iterations, SEXP burnin, SEXP thin, SEXP group_a, SEXP group_b,
                   SEXP group_scale, SEXP fix_lambda2, SEXP lambda2_values,
                   SEXP variance_offset);

  coerced_arguments in;  // first: holds the coerced copies the others read
  Rcpp::traits::input_parameter<const arma::vec&>::type estimates;
  Rcpp::traits::input_parameter<const arma::mat&>::type covmatrix;
  Rcpp::traits::input_parameter<const arma::ivec&>::type group;
  int num_groups;
  Rcpp::traits::input_parameter<const arma::uvec&>::type penalized;
  int iterations;
  int burnin;
  int thin;
  double group_a;
  double group_b;
  double group_scale;
  bool fix_lambda2;
  Rcpp::traits::input_parameter<const arma::vec&>::type lambda2_values;
  double variance_offset;
};

// Inputs outside the samplers' contract would index out of bounds or loop
// forever; they are refused (std::invalid_argument) with a message naming the
// argument.
[[noreturn]] void refuse(const std::string& what);

// Armadillo's warnings: a line on R's error stream, flushed.
void warn(const std::string& text);

// "<op>: incompatible matrix dimensions: RxC and RxC", Armadillo's wording.
std::string size_mismatch(const char* op, arma::uword rows_a, arma::uword cols_a,
                          arma::uword rows_b, arma::uword cols_b);

// Throws the element-wise size mismatch when `penalized` is not K long.
void check_penalized_length(const arma::vec& penalized_flags, arma::uword k);

// Refuses a negative `iterations` or `burnin` before anything is drawn.
void check_count(const char* name, int value);

// Every entry of `group` (K of them) must index `n_values` values, named
// `what` in the message.
void check_group_index(const arma::ivec& group, arma::uword k, arma::uword n_values,
                       const char* what);

// K estimates need at least one group.
void check_num_groups(int num_groups, arma::uword k);

}  // namespace parvolen

#endif
