// The machinery shared by the ridge, lasso and horseshoe samplers: the
// set-up, the coefficient draw, the group step, the schedule, the storage of
// draws and the returned list. Each sampler adds its own state, local steps
// and list order on top of `sampler_frame` and runs through `run_chain`.
#ifndef PARVOLEN_SAMPLER_FRAME_H
#define PARVOLEN_SAMPLER_FRAME_H

#include <RcppArmadillo.h>

#include "run_monitor.h"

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

// Hyperparameters of one two-stage variance prior: the variance is
// inverse-gamma(a, mixing) and the mixing variable gamma(b, scale).
struct variance_prior {
  double a;
  double b;
  double scale;
};

// "<op>: incompatible matrix dimensions: RxC and RxC", Armadillo's wording.
std::string size_mismatch(const char* op, arma::uword rows_a, arma::uword cols_a,
                          arma::uword rows_b, arma::uword cols_b);

// Throws the element-wise size mismatch when `penalized` is not K long.
void check_penalized_length(const arma::vec& penalized_flags, arma::uword k);

// Refuses a negative `iterations` or `burnin` before anything is drawn.
void check_count(const char* name, int value);

// Burn-in, then every `thin`-th iteration is stored.
class schedule {
 public:
  // Rejects counts outside the sampler's contract before anything is drawn.
  schedule(int iterations, int burnin, int thin);
  int total() const { return burnin_ + iterations_; }
  arma::uword stored() const { return static_cast<arma::uword>(iterations_ / thin_); }
  bool stores(int t) const {
    const int c = t - burnin_;
    return c >= 0 && (c + 1) % thin_ == 0;
  }

 private:
  int iterations_;
  int burnin_;
  int thin_;
};

// An R double matrix filled row by row in place, so that the draws are held
// once: the returned list hands these very vectors back to R.
class draw_storage {
 public:
  draw_storage(arma::uword rows, arma::uword cols);
  draw_storage(draw_storage&& other) noexcept;
  ~draw_storage();
  draw_storage(const draw_storage&) = delete;
  draw_storage& operator=(const draw_storage&) = delete;
  draw_storage& operator=(draw_storage&&) = delete;
  void copy_row(arma::uword r, const arma::vec& v);
  SEXP sexp() const { return data_; }

 private:
  SEXP data_;  // preserved while the storage lives
  double* mem_;
  arma::uword rows_;
  arma::uword cols_;
};

// One entry of a result list: a name and a matrix, or R's NULL.
struct list_entry {
  const char* name;
  const draw_storage* draws;
};

Rcpp::List make_result_list(const std::vector<list_entry>& entries);

// Draws one normal vector with precision `precision` + diag(prior) and mean
// its inverse times `linear_term`. All workspaces are sized once.
class coefficient_draw {
 public:
  coefficient_draw(const arma::mat& precision, const arma::vec& linear_term);
  void draw(const arma::vec& prior_precision, arma::vec& beta);

 private:
  // Triangular solve with the upper factor (`transposed`: with its
  // transpose), Armadillo's warnings and least-squares fallback included.
  void solve_triangular(arma::vec& x, bool transposed, double rcond);
  double condition_estimate(char norm);

  const arma::mat& precision_;
  const arma::vec& linear_term_;
  arma::mat factor_;
  arma::vec mean_;
  arma::vec rhs_;
  arma::vec trcon_work_;
  arma::Col<arma::blas_int> trcon_iwork_;
};

// The set-up and the state that all three samplers share.
class sampler_frame {
 public:
  // The ridge's fixed mode needs no group lists (`with_groups` false).
  sampler_frame(const arma::vec& estimates, const arma::mat& covmatrix,
                const arma::ivec& group, int num_groups, const arma::uvec& penalized,
                bool with_groups);

  arma::uword k() const { return linear_term.n_elem; }

  // Every `group` entry must index `values` (lambda2 or lambda2_values).
  void check_group_index(arma::uword n_values, const char* what) const;

  // Initial group state: lambda2 and gamma2 are ones (G entries) or, when
  // `fixed`, copies of `lambda2_values`; lambda2_per_estimate follows
  // without the offset.
  void init_group_state(bool fixed, const arma::vec& lambda2_values);

  // prior_precision[i] = 1 / (tau2[i] * lambda2_per_estimate[i]) * flag[i];
  // without local variances (the ridge) 1 / lambda2_per_estimate[i] * flag[i].
  void build_prior_precision(const arma::vec* tau2);
  void draw_beta() { coefficients_.draw(prior_precision, beta); }
  // Draws lambda2 and gamma2 of every group; the member term is
  // beta^2 / (tau2 + tau2), or beta^2 * 0.5 without local variances.
  void draw_group_variances(const arma::vec* tau2, const variance_prior& prior);
  // lambda2_per_estimate[i] = lambda2[group[i]] + offset.
  void refresh(double offset);

  const arma::ivec& group;
  arma::mat precision;
  arma::vec linear_term;
  arma::vec penalized_flags;
  std::vector<std::vector<arma::uword> > group_members;
  arma::vec group_sizes;

  arma::vec beta;
  arma::vec lambda2;
  arma::vec gamma2;
  arma::vec lambda2_per_estimate;
  arma::vec prior_precision;

 private:
  coefficient_draw coefficients_;
};

// The skeleton of one iteration over the schedule. A sampler supplies
// `local_variances()` (nullptr for none), `local_steps()` and
// `store(row)`; `fixed` skips the group step. The monitor lets a user
// interrupt end the run between iterations and reports progress.
template <class sampler>
void run_chain(sampler_frame& f, sampler& s, const schedule& when, bool fixed,
               const variance_prior& group_prior, double variance_offset) {
  arma::uword row = 0;
  const int total = when.total();
  run_monitor monitor(total);
  for (int t = 0; t < total; ++t) {
    f.build_prior_precision(s.local_variances());
    f.draw_beta();
    s.local_steps();
    if (!fixed) f.draw_group_variances(s.local_variances(), group_prior);
    f.refresh(variance_offset);
    if (when.stores(t)) s.store(row++);
    monitor.tick(t + 1);
  }
}

}  // namespace parvolen

#endif
