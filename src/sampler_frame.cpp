/*
 * Carries one sampler call from R arguments to result list: arguments are converted and checked, a
 * frame holds the chain's state, and draws go row by row into R matrices. Within the frame,
 * lambda2_per_estimate feeds the prior precision, the coefficient draw adds that to the data
 * precision, the group variances are drawn from beta, and refresh() spreads them over the
 * estimates again. Each step overwrites shared members, so a changed order changes what the next
 * step conditions on. Converted arguments, matrices and the list are allocated under unwind
 * protection, so that an R error still runs C++ destructors.
 */
#include "sampler_frame.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace parvolen {

// With an operation named "copy", sizes 5x1 and 4x1 read "copy: incompatible matrix dimensions:
// 5x1 and 4x1".
std::string size_mismatch(const char* op, arma::uword rows_a, arma::uword cols_a,
                          arma::uword rows_b, arma::uword cols_b) {
  std::ostringstream s;
  s << op << ": incompatible matrix dimensions: " << rows_a << "x" << cols_a << " and "
    << rows_b << "x" << cols_b;
  return s.str();
}

// build_prior_precision() reads k flags through a raw pointer, so a shorter vector has to be
// stopped here.
void check_penalized_length(const arma::vec& penalized_flags, arma::uword k) {
  if (penalized_flags.n_elem != k) {
    throw std::logic_error(
        size_mismatch("element-wise multiplication", k, 1, penalized_flags.n_elem, 1));
  }
}

namespace {

// Inputs outside the samplers' contract would index out of bounds or loop
// forever; they are refused with a message naming the argument.
[[noreturn]] void refuse(const std::string& what) { throw std::invalid_argument(what); }

// Prints to R's error stream instead of raising an R warning condition, so warning handlers in R
// do not see it and the draw goes on.
void warn(const std::string& text) {
  Rcpp::Rcerr << "\nwarning: " << text << '\n';
  Rcpp::Rcerr.flush();
}

}  // namespace

// Converts logical, integer, double, complex and raw vectors to `type`. A new vector is preserved
// and recorded in held_; anything returned unchanged remains the caller's and is not recorded.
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
  // In scalar mode a vector of length 0, or of 2 and more, also goes back as it came, without a
  // conversion.
  if (TYPEOF(x) == type || (scalar && Rf_xlength(x) != 1)) return x;
  struct request {
    SEXP x;
    int type;
  } req = {x, type};
  SEXP out = Rcpp::unwindProtect(
      [](void* d) -> SEXP {
        const request* r = static_cast<const request*>(d);
        SEXP y = Rf_coerceVector(r->x, r->type);
        // Preserved before control returns to C++, because nothing else refers to the new vector
        // yet.
        R_PreserveObject(y);
        return y;
      },
      &req);
  held_.push_back(out);  // within the reserved capacity: cannot throw
  return out;
}

// Balances the R_PreserveObject in coerce(), once per converted vector.
coerced_arguments::~coerced_arguments() {
  for (SEXP x : held_) R_ReleaseObject(x);
}

// Every initialiser goes through `in`, which therefore has to be constructed first. C++ follows
// the order of declaration in the class, not the order of this list.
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

// Zero is allowed. An integer NA is the smallest int, so it is refused as negative too.
void check_count(const char* name, int value) {
  if (value < 0) refuse(std::string(name) + " must be 0 or more, not " + std::to_string(value));
}

schedule::schedule(int iterations, int burnin, int thin)
    : iterations_(iterations), burnin_(burnin), thin_(thin) {
  check_count("iterations", iterations);
  check_count("burnin", burnin);
  if (thin < 1) refuse("thin must be 1 or more, not " + std::to_string(thin));
  // Summed as long long, since the int sum could overflow: 2147483647 iterations and a burnin of 1
  // make 2147483648, which is refused.
  if (static_cast<long long>(iterations) + burnin > std::numeric_limits<int>::max()) {
    refuse("burnin + iterations must not exceed " +
           std::to_string(std::numeric_limits<int>::max()));
  }
}

namespace {

// Passes sizes into the C callbacks and the matrix back out; `out` stays R_NilValue when the
// allocation fails.
struct storage_request {
  R_xlen_t n;
  int rows;
  int cols;
  SEXP out;
};

SEXP allocate_matrix(void* d) {
  storage_request* r = static_cast<storage_request*>(d);
  SEXP x = PROTECT(Rf_allocVector(REALSXP, r->n));
  // The vector is protected by now because this second allocation can trigger a garbage
  // collection.
  SEXP dim = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(dim)[0] = r->rows;
  INTEGER(dim)[1] = r->cols;
  Rf_setAttrib(x, R_DimSymbol, dim);
  UNPROTECT(2);
  r->out = x;
  return x;
}

// An R allocation failure becomes std::bad_alloc; any other jump out of R (an
// interrupt) passes through the unwind protection, so neither jumps over the
// destructors of the call.
SEXP allocate_storage(void* d) {
  storage_request* r = static_cast<storage_request*>(d);
  R_tryCatchError(
      allocate_matrix, d,
      [](SEXP, void* d) -> SEXP {
        static_cast<storage_request*>(d)->out = R_NilValue;
        return R_NilValue;
      },
      d);
  if (r->out != R_NilValue) R_PreserveObject(r->out);
  return r->out;
}

}  // namespace

draw_storage::draw_storage(arma::uword rows, arma::uword cols)
    : data_(R_NilValue), mem_(nullptr), rows_(rows), cols_(cols) {
  // Widened before multiplying, so that 32-bit sizes cannot wrap: 65536 x 65536 gives 4294967296,
  // one above the limit, and is refused.
  const unsigned long long n = static_cast<unsigned long long>(rows) * cols;
  if (n > 0xFFFFFFFFULL) {
    throw std::logic_error(
        "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD");
  }
  storage_request req = {static_cast<R_xlen_t>(n), static_cast<int>(rows), static_cast<int>(cols),
                         R_NilValue};
  SEXP out = Rcpp::unwindProtect(allocate_storage, &req);
  // A constructor that throws gets no destructor call; on this path nothing has been preserved, so
  // nothing is left to release.
  if (out == R_NilValue) throw std::bad_alloc();
  data_ = out;
  mem_ = REAL(data_);
  // R does not clear a new double vector; after this, a row that has not been copied yet reads as
  // zeros.
  if (n > 0) std::memset(mem_, 0, n * sizeof(double));
}

// Ownership moves with the pointer: the source is set to R_NilValue so that the matrix is released
// once, not twice.
draw_storage::draw_storage(draw_storage&& other) noexcept
    : data_(other.data_), mem_(other.mem_), rows_(other.rows_), cols_(other.cols_) {
  other.data_ = R_NilValue;
  other.mem_ = nullptr;
}

// Gives up this object's hold only; a matrix already placed in a result list lives on through the
// list.
draw_storage::~draw_storage() {
  if (data_ != R_NilValue) R_ReleaseObject(data_);
}

void draw_storage::copy_row(arma::uword r, const arma::vec& v) {
  if (r >= rows_) throw std::out_of_range("Mat::row(): index out of bounds");
  if (v.n_elem != cols_) {
    throw std::logic_error(size_mismatch("copy into submatrix", 1, cols_, 1, v.n_elem));
  }
  const double* src = v.memptr();
  // Storage is column-major, so neighbours in a row lie rows_ apart: with 3 rows, row 1 fills
  // elements 1, 4 and 7.
  double* dst = mem_ + r;
  for (arma::uword c = 0; c < cols_; ++c, dst += rows_) *dst = src[c];
}

// The storage objects have to be alive during this call, as they keep the matrices preserved until
// the list refers to them.
Rcpp::List make_result_list(const std::vector<list_entry>& entries) {
  // Built under unwind protection: an allocation failure unwinds the call.
  SEXP out = Rcpp::unwindProtect(
      [](void* d) -> SEXP {
        const std::vector<list_entry>& e = *static_cast<const std::vector<list_entry>*>(d);
        const R_xlen_t n = static_cast<R_xlen_t>(e.size());
        SEXP list = PROTECT(Rf_allocVector(VECSXP, n));
        SEXP names = PROTECT(Rf_allocVector(STRSXP, n));
        for (R_xlen_t i = 0; i < n; ++i) {
          SET_VECTOR_ELT(list, i, e[i].draws ? e[i].draws->sexp() : R_NilValue);
          SET_STRING_ELT(names, i, Rf_mkChar(e[i].name));
        }
        Rf_setAttrib(list, R_NamesSymbol, names);
        UNPROTECT(2);
        return list;
      },
      const_cast<std::vector<list_entry>*>(&entries));
  // The list comes back unprotected; the Rcpp::List wrapper guards it from here on.
  return Rcpp::List(out);
}

// Workspaces start uninitialised because each is written before it is read. The sizes 3K and K are
// what LAPACK's trcon requires.
coefficient_draw::coefficient_draw(const arma::mat& precision, const arma::vec& linear_term)
    : precision_(precision),
      linear_term_(linear_term),
      factor_(precision.n_rows, precision.n_cols, arma::fill::none),
      mean_(linear_term.n_elem, arma::fill::none),
      rhs_(linear_term.n_elem, arma::fill::none),
      trcon_work_(3 * linear_term.n_elem, arma::fill::none),
      trcon_iwork_(linear_term.n_elem, arma::fill::none) {}

// Estimates the reciprocal condition number of the upper factor: near 1 is well conditioned, near
// 0 almost singular. A LAPACK error reports 0, which solve_triangular() treats as singular.
double coefficient_draw::condition_estimate(char norm) {
  char uplo = 'U', diag = 'N';
  arma::blas_int n = static_cast<arma::blas_int>(factor_.n_rows), info = 0;
  double rcond = 0.0;
  arma::lapack::trcon(&norm, &uplo, &diag, &n, factor_.memptr(), &n, &rcond,
                      trcon_work_.memptr(), trcon_iwork_.memptr(), &info);
  return info == 0 ? rcond : 0.0;
}

// Overwrites x with the solution. The caller supplies rcond, so that one estimate can serve
// several solves.
void coefficient_draw::solve_triangular(arma::vec& x, bool transposed, double rcond) {
  char uplo = 'U', trans = transposed ? 'T' : 'N', diag = 'N';
  arma::blas_int n = static_cast<arma::blas_int>(factor_.n_rows), nrhs = 1, info = 0;
  // Keep the right-hand side: the least-squares fallback starts from it.
  std::memcpy(rhs_.memptr(), x.memptr(), sizeof(double) * x.n_elem);
  arma::lapack::trtrs(&uplo, &trans, &diag, &n, &nrhs, factor_.memptr(), &n, x.memptr(), &n,
                      &info);
  // trtrs reports a zero on the diagonal without solving, so this case is sent to the fallback as
  // singular.
  if (info != 0) rcond = 0.0;
  // The direct solution stands when rcond is at least about 2.2e-16: 1e-10 returns here, while
  // 1e-17 or NaN goes on to the fallback.
  if (info == 0 && !(rcond < std::numeric_limits<double>::epsilon()) && !std::isnan(rcond)) {
    return;
  }
  if (rcond == 0.0) {
    warn("solve(): system is singular; attempting approx solution");
  } else {
    std::ostringstream s;
    s << "solve(): system is close to singular; rcond: " << rcond
      << "; attempting approx solution";
    warn(s.str());
  }
  // The unused triangle of factor_ still holds entries of the precision matrix; trimatu and
  // trimatl zero them before the general solver sees the matrix.
  arma::mat tri = transposed ? arma::mat(arma::trimatl(factor_.t())) : arma::mat(arma::trimatu(factor_));
  arma::mat out;
  if (!arma::auxlib::solve_approx_svd(out, tri, rhs_)) {
    throw std::runtime_error("solve(): solution not found");
  }
  x = out;
}

// With A = precision + diag(prior) = U'U, the mean comes from solving U'y = linear term and then
// Um = y. Adding the solution of Ue = z, with z standard normal, gives covariance A^-1. For K = 1,
// precision 3, prior 1 and linear term 8: U = 2, y = 4, mean 2, and z = 1 adds 0.5, so beta is
// 2.5.
void coefficient_draw::draw(const arma::vec& prior_precision, arma::vec& beta) {
  const arma::uword k = linear_term_.n_elem;
  // Without coefficients no random number is used and beta is left alone.
  if (k == 0) return;
  // Copied afresh for each draw, because potrf overwrites the matrix with its factor.
  std::memcpy(factor_.memptr(), precision_.memptr(), sizeof(double) * k * k);
  for (arma::uword i = 0; i < k; ++i) factor_.at(i, i) += prior_precision[i];

  char uplo = 'U';
  arma::blas_int n = static_cast<arma::blas_int>(k), info = 0;
  arma::lapack::potrf(&uplo, &n, factor_.memptr(), &n, &info);
  if (info != 0) throw std::runtime_error("chol(): decomposition failed");
  // potrf leaves the strict lower triangle as it was; the solves never read it
  // and the fallback builds its own triangular copy.

  // The transposed factor is lower triangular: its 1-norm condition is the
  // infinity-norm condition of the factor. The two solves with the factor
  // itself share one estimate.
  const double rcond_t = condition_estimate('I');
  const double rcond_u = condition_estimate('1');

  std::memcpy(mean_.memptr(), linear_term_.memptr(), sizeof(double) * k);
  solve_triangular(mean_, true, rcond_t);
  solve_triangular(mean_, false, rcond_u);

  // Takes K normals from R's generator in index order; another order or count would change the
  // results for a given seed.
  for (arma::uword i = 0; i < k; ++i) beta[i] = norm_rand();
  solve_triangular(beta, false, rcond_u);
  for (arma::uword i = 0; i < k; ++i) beta[i] += mean_[i];
}

// The precision is needed for linear_term, and both for coefficients_, so their declaration order
// in the class matters. Because linear_term is precision times estimates, a draw with zero prior
// precision is centred on the estimates.
sampler_frame::sampler_frame(const arma::vec& estimates, const arma::mat& covmatrix,
                             const arma::ivec& group_, int num_groups,
                             const arma::uvec& penalized, bool with_groups)
    : group(group_),
      precision(arma::inv_sympd(covmatrix)),
      linear_term(precision * estimates),
      penalized_flags(arma::conv_to<arma::vec>::from(penalized)),
      coefficients_(precision, linear_term) {
  const arma::uword kk = k();
  if (with_groups) {
    group_members = std::vector<std::vector<arma::uword> >(static_cast<size_t>(num_groups));
    // Caught separately, since the range message below would read "outside 0..-1".
    if (num_groups == 0 && kk > 0) {
      refuse("num_groups is 0 but there are " + std::to_string(kk) +
             " estimates; num_groups must be 1 or more");
    }
    // Has to precede the loop, which uses group[i] as an index into group_members.
    check_group_index(static_cast<arma::uword>(num_groups), "num_groups");
    for (arma::uword i = 0; i < kk; ++i) {
      // `penalized` may be shorter than K; its length is reported later.
      if (i < penalized.n_elem && penalized[i] == 1u) {
        // Only penalized estimates count towards their group: groups 0, 0, 1 with flags 0, 1, 1
        // give the members {1} and {2}, both of size 1.
        group_members[static_cast<size_t>(group[i])].push_back(i);
      }
    }
    group_sizes.set_size(group_members.size());
    for (size_t g = 0; g < group_members.size(); ++g) {
      group_sizes[g] = static_cast<double>(group_members[g].size());
    }
  }
  // The chain starts at the estimates. The two vectors below are only sized; they need values
  // before a draw uses them.
  beta = estimates;
  lambda2_per_estimate.set_size(kk);
  prior_precision.set_size(kk);
}

// Group entries are 0-based, but the message counts positions from 1 as R does: a third entry of 3
// with three groups reads "group[3] is 3, outside 0..2 (num_groups = 3)".
void sampler_frame::check_group_index(arma::uword n_values, const char* what) const {
  const arma::uword kk = k();
  if (group.n_elem != kk) {
    refuse("group must have one entry per estimate (" + std::to_string(kk) + "), not " +
           std::to_string(group.n_elem));
  }
  for (arma::uword i = 0; i < kk; ++i) {
    const int g = group[i];
    if (g < 0 || static_cast<arma::uword>(g) >= n_values) {
      std::string shown = g == NA_INTEGER ? std::string("NA") : std::to_string(g);
      refuse("group[" + std::to_string(i + 1) + "] is " + shown + ", outside 0.." +
             std::to_string(static_cast<long long>(n_values) - 1) + " (" + what + " = " +
             std::to_string(n_values) + ")");
    }
  }
}

// The sampled case takes its size from group_members, so the frame must have been built with
// groups; their indices were checked then.
void sampler_frame::init_group_state(bool fixed, const arma::vec& lambda2_values) {
  if (fixed) {
    check_group_index(lambda2_values.n_elem, "length(lambda2_values)");
    lambda2 = lambda2_values;
    gamma2 = lambda2_values;
  } else {
    lambda2.ones(group_members.size());
    gamma2.ones(group_members.size());
  }
  for (arma::uword i = 0; i < k(); ++i) lambda2_per_estimate[i] = lambda2[group[i]];
}

// An unpenalized estimate has flag 0 and so gets prior precision 0, a flat prior. For a penalized
// one, lambda2 = 4 gives 0.25, and with tau2 = 0.5 it gives 1 / (0.5 * 4) = 0.5. The variances
// must be non-zero even where the flag is 0, as infinity times 0 is NaN.
void sampler_frame::build_prior_precision(const arma::vec* tau2) {
  const arma::uword kk = k();
  check_penalized_length(penalized_flags, kk);
  const double* lpe = lambda2_per_estimate.memptr();
  const double* flag = penalized_flags.memptr();
  double* pp = prior_precision.memptr();
  if (tau2) {
    const double* t2 = tau2->memptr();
    for (arma::uword i = 0; i < kk; ++i) pp[i] = (1.0 / (t2[i] * lpe[i])) * flag[i];
  } else {
    for (arma::uword i = 0; i < kk; ++i) pp[i] = (1.0 / lpe[i]) * flag[i];
  }
}

// Draws each lambda2 from its inverse gamma given beta and the old gamma2, then gamma2 given the
// new lambda2. With gamma2 = 1, coefficients 1 and 2 and no tau2, s is 1 + 0.5 + 2 = 3.5. A group
// without penalized members keeps s = gamma2 and shape prior.a.
void sampler_frame::draw_group_variances(const arma::vec* tau2, const variance_prior& prior) {
  const size_t n_groups = group_members.size();
  for (size_t g = 0; g < n_groups; ++g) {
    double s = gamma2[g];
    for (arma::uword i : group_members[g]) {
      const double b = beta[i];
      s += tau2 ? (b * b) / ((*tau2)[i] + (*tau2)[i]) : (b * b) * 0.5;
    }
    // Rf_rgamma takes a scale, so the rate s goes in as 1 / s; the reciprocal of the gamma draw is
    // the inverse-gamma one.
    lambda2[g] = 1.0 / Rf_rgamma(group_sizes[g] * 0.5 + prior.a, 1.0 / s);
    gamma2[g] = Rf_rgamma(prior.a + prior.b, 1.0 / (1.0 / prior.scale + 1.0 / lambda2[g]));
  }
}

// The offset enters only the per-estimate copy, and lambda2 stays as drawn. Values 0.2 and 3 with
// groups 0, 1, 1 and offset 0.1 give 0.3, 3.1, 3.1. prior_precision keeps its old values until
// build_prior_precision() runs again.
void sampler_frame::refresh(double offset) {
  const arma::uword kk = k();
  for (arma::uword i = 0; i < kk; ++i) lambda2_per_estimate[i] = lambda2[group[i]] + offset;
}

}  // namespace parvolen
