#include "linalg.h"

#include "arguments.h"
#include "run_monitor.h"

#include <Eigen/Core>
#include <Eigen/Cholesky>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace parvolen {
namespace {

// The upper triangle of a column-major matrix read as the lower triangle of
// a row-major one: U'U = A there is L L' = A here, in the same memory.
using row_major = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using row_major_map = Eigen::Map<row_major>;

// Unblocked lower Cholesky of a diagonal block, NaN-safe like LAPACK's
// dpotf2: a pivot that is not positive (or not a number) fails.
template <class block>
bool cholesky_unblocked(block&& a) {
  const Eigen::Index n = a.rows();
  for (Eigen::Index j = 0; j < n; ++j) {
    const Eigen::Index rest = n - j - 1;
    double x = a(j, j) - a.row(j).head(j).squaredNorm();
    if (!(x > 0.0)) return false;
    x = std::sqrt(x);
    a(j, j) = x;
    if (rest > 0) {
      if (j > 0) {
        a.col(j).tail(rest).noalias() -= a.bottomLeftCorner(rest, j) * a.row(j).head(j).transpose();
      }
      a.col(j).tail(rest) /= x;
    }
  }
  return true;
}

// Right-looking blocked lower Cholesky (Eigen's own scheme), with a check for
// a user interrupt between blocks so that a large factorisation can be
// stopped.
template <class matrix>
bool cholesky_blocked(matrix&& a, run_monitor* monitor) {
  const Eigen::Index n = a.rows();
  Eigen::Index block = std::min<Eigen::Index>(std::max<Eigen::Index>((n / 8 / 16) * 16, 8), 128);
  for (Eigen::Index k = 0; k < n; k += block) {
    const Eigen::Index bs = std::min(block, n - k);
    const Eigen::Index rs = n - k - bs;
    if (!cholesky_unblocked(a.block(k, k, bs, bs))) return false;
    if (rs > 0) {
      auto a11 = a.block(k, k, bs, bs);
      auto a21 = a.block(k + bs, k, rs, bs);
      a11.transpose().template triangularView<Eigen::Upper>().template solveInPlace<Eigen::OnTheRight>(a21);
      a.block(k + bs, k + bs, rs, rs).template selfadjointView<Eigen::Lower>().rankUpdate(a21, -1.0);
    }
    if (monitor) monitor->between_steps();
  }
  return true;
}

// A guaranteed lower bound of the reciprocal condition number of the upper
// triangular `u` in the 1-norm (norm '1') or the infinity norm ('I'), from
// its comparison matrix M (|u_ii| on the diagonal, -|u_ij| off it): |U^-1|
// <= M^-1 entry by entry, and M^-1 is non-negative, so one triangular solve
// with a vector of ones bounds the norm of U^-1. O(K^2); `y` and `sums` are
// K-long workspaces.
double rcond_lower_bound(const arma::mat& u, char norm, arma::vec& y, arma::vec& sums) {
  const arma::uword k = u.n_rows;
  double anorm = 0.0, ainv = 0.0;
  if (norm == '1') {
    // ||U||_1: largest column sum; ||U^-1||_1 <= max(y) with M' y = 1
    for (arma::uword j = 0; j < k; ++j) {
      const double* col = u.colptr(j);
      double sum = 0.0, dot = 0.0;
      for (arma::uword i = 0; i < j; ++i) {
        const double a = std::fabs(col[i]);
        sum += a;
        dot += a * y[i];
      }
      const double d = std::fabs(col[j]);
      anorm = std::max(anorm, sum + d);
      y[j] = (1.0 + dot) / d;
      ainv = std::max(ainv, y[j]);
    }
  } else {
    // ||U||_inf: largest row sum; ||U^-1||_inf <= max(y) with M y = 1,
    // solved column by column from the last
    sums.zeros();
    y.ones();
    for (arma::uword j = k; j-- > 0;) {
      const double* col = u.colptr(j);
      const double yj = y[j] / std::fabs(col[j]);
      y[j] = yj;
      sums[j] += std::fabs(col[j]);
      ainv = std::max(ainv, yj);
      for (arma::uword i = 0; i < j; ++i) {
        const double a = std::fabs(col[i]);
        sums[i] += a;
        y[i] += a * yj;
      }
    }
    for (arma::uword i = 0; i < k; ++i) anorm = std::max(anorm, sums[i]);
  }
  if (!(anorm > 0.0) || !(ainv > 0.0) || !std::isfinite(anorm * ainv)) return 0.0;
  return (1.0 / anorm) / ainv;
}

}  // namespace

kernel parse_kernel(const std::string& name) {
  if (name == "lapack") return kernel::lapack;
  if (name == "blocked") return kernel::blocked;
  refuse("linear algebra kernel must be \"lapack\" or \"blocked\", not \"" + name + "\"");
}

bool cholesky_upper(arma::mat& a, kernel kind, run_monitor* monitor) {
  const arma::uword k = a.n_rows;
  if (k == 0) return true;
  if (kind == kernel::lapack) {
    char uplo = 'U';
    arma::blas_int n = static_cast<arma::blas_int>(k), info = 0;
    arma::lapack::potrf(&uplo, &n, a.memptr(), &n, &info);
    return info == 0;
  }
  row_major_map m(a.memptr(), static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(k));
  return cholesky_blocked(m, monitor);
}

arma::mat spd_inverse(const arma::mat& a, kernel kind, run_monitor* monitor) {
  if (kind == kernel::lapack) return arma::inv_sympd(a);
  if (a.n_rows != a.n_cols) throw std::logic_error("inv_sympd(): given matrix must be square sized");
  const arma::uword k = a.n_rows;
  arma::mat u = arma::symmatl(a);
  if (!cholesky_upper(u, kind, monitor)) {
    throw std::runtime_error("inv_sympd(): matrix is singular or not positive definite");
  }
  return spd_inverse_from_factor(u, monitor);
}

arma::mat spd_inverse_from_factor(const arma::mat& u, run_monitor* monitor) {
  const arma::uword k = u.n_rows;
  // A^-1 = X X' with X = U^-1, upper triangular, a block of columns at a
  // time: columns c0..c1 of X are zero below row c1, so they solve the
  // leading c1 x c1 system and add to the leading c1 x c1 block of X X'.
  // That is a third of the work of solving against the whole identity and
  // multiplying full matrices, and an interrupt is honoured between blocks.
  const Eigen::Index n = static_cast<Eigen::Index>(k);
  const Eigen::Index block = 128;
  Eigen::Map<const Eigen::MatrixXd> um(u.memptr(), n, n);
  Eigen::MatrixXd x(n, std::min(block, n));
  arma::mat out(k, k, arma::fill::zeros);
  Eigen::Map<Eigen::MatrixXd> om(out.memptr(), n, n);
  for (Eigen::Index c0 = 0; c0 < n; c0 += block) {
    const Eigen::Index bs = std::min(block, n - c0), c1 = c0 + bs;
    auto cols = x.topLeftCorner(c1, bs);
    cols.setZero();
    cols.bottomRows(bs).setIdentity();
    um.topLeftCorner(c1, c1).triangularView<Eigen::Upper>().solveInPlace(cols);
    om.topLeftCorner(c1, c1).selfadjointView<Eigen::Lower>().rankUpdate(cols);
    if (monitor) monitor->between_steps();
  }
  for (arma::uword j = 0; j < k; ++j) {
    for (arma::uword i = j + 1; i < k; ++i) out.at(j, i) = out.at(i, j);
  }
  return out;
}

coefficient_draw::coefficient_draw(const arma::mat& precision, double scale,
                                   const arma::vec& linear_term, kernel kind,
                                   run_monitor* monitor, solve_record* record)
    : precision_(precision),
      scale_(scale),
      linear_term_(linear_term),
      kind_(kind),
      monitor_(monitor),
      record_(record),
      factor_(precision.n_rows, precision.n_cols, arma::fill::none),
      mean_(linear_term.n_elem, arma::fill::none),
      rhs_(linear_term.n_elem, arma::fill::none),
      trcon_work_(3 * linear_term.n_elem, arma::fill::none),
      trcon_iwork_(linear_term.n_elem, arma::fill::none) {}

double coefficient_draw::condition_estimate(char norm) {
  if (kind_ == kernel::blocked) {
    // LAPACK's estimate is at least the true reciprocal condition number
    // (up to rounding), so when a guaranteed lower bound clears the
    // threshold with room to spare it would too: the decision is the same
    // without the estimate's cost. Near the threshold the estimate decides.
    const double bound = rcond_lower_bound(factor_, norm, mean_, rhs_);
    if (bound > 4.0 * std::numeric_limits<double>::epsilon()) return bound;
  }
  char uplo = 'U', diag = 'N';
  arma::blas_int n = static_cast<arma::blas_int>(factor_.n_rows), info = 0;
  double rcond = 0.0;
  arma::lapack::trcon(&norm, &uplo, &diag, &n, factor_.memptr(), &n, &rcond,
                      trcon_work_.memptr(), trcon_iwork_.memptr(), &info);
  return info == 0 ? rcond : 0.0;
}

void coefficient_draw::solve_triangular(arma::vec& x, bool transposed, double rcond) {
  char uplo = 'U', trans = transposed ? 'T' : 'N', diag = 'N';
  arma::blas_int n = static_cast<arma::blas_int>(factor_.n_rows), nrhs = 1, info = 0;
  // Keep the right-hand side: the least-squares fallback starts from it.
  std::memcpy(rhs_.memptr(), x.memptr(), sizeof(double) * x.n_elem);
  if (kind_ == kernel::blocked) {
    // the factor's diagonal is positive: the solve cannot fail
    Eigen::Map<const Eigen::MatrixXd> u(factor_.memptr(), n, n);
    Eigen::Map<Eigen::VectorXd> v(x.memptr(), n);
    if (transposed) {
      u.transpose().triangularView<Eigen::Lower>().solveInPlace(v);
    } else {
      u.triangularView<Eigen::Upper>().solveInPlace(v);
    }
  } else {
    arma::lapack::trtrs(&uplo, &trans, &diag, &n, &nrhs, factor_.memptr(), &n, x.memptr(), &n,
                        &info);
  }
  if (info != 0) rcond = 0.0;
  if (info == 0 && !(rcond < std::numeric_limits<double>::epsilon()) && !std::isnan(rcond)) {
    return;
  }
  if (record_) {
    record_->note(std::isnan(rcond) ? 0.0 : rcond);
  } else if (rcond == 0.0) {
    warn("solve(): system is singular; attempting approx solution");
  } else {
    std::ostringstream s;
    s << "solve(): system is close to singular; rcond: " << rcond
      << "; attempting approx solution";
    warn(s.str());
  }
  arma::mat tri = transposed ? arma::mat(arma::trimatl(factor_.t())) : arma::mat(arma::trimatu(factor_));
  arma::mat out;
  if (!arma::auxlib::solve_approx_svd(out, tri, rhs_)) {
    throw std::runtime_error("solve(): solution not found");
  }
  x = out;
}

void coefficient_draw::set_blocks(const std::vector<arma::uword>& sizes, bool arrow) {
  block_start_.clear();
  block_factor_.clear();
  arrow_ = false;
  if (sizes.size() < 2) return;
  arma::uword start = 0;
  for (const arma::uword size : sizes) {
    block_start_.push_back(start);
    start += size;
  }
  if (start != linear_term_.n_elem) throw std::runtime_error("`blocks` must sum to the number of estimates");
  block_start_.push_back(start);
  arrow_ = arrow;
  if (arrow_) return;  // factorised in place
  for (size_t b = 0; b + 1 < block_start_.size(); ++b) {
    const arma::uword size = block_start_[b + 1] - block_start_[b];
    block_factor_.emplace_back(size, size, arma::fill::zeros);
  }
  factor_.zeros();
}

// A precision whose blocks are independent of each other except for the
// last, which is coupled with all (the common network of several groups'
// deviations): U = [U_1 0 .. X_1; 0 U_2 .. X_2; ..; 0 .. 0 U_c], with
// U_g'U_g the block of group g, X_g = U_g^-T A_gc and U_c'U_c the last
// block less sum X_g'X_g. The zero blocks between the groups are never
// filled: G + 1 factorisations and G triangular solves and products of one
// block's size instead of one factorisation of the whole.
bool coefficient_draw::factorise_arrow() {
  const Eigen::Index n = static_cast<Eigen::Index>(factor_.n_rows);
  row_major_map a(factor_.memptr(), n, n);
  const size_t blocks = block_start_.size() - 1;
  const Eigen::Index oc = static_cast<Eigen::Index>(block_start_[blocks - 1]);
  const Eigen::Index sc = n - oc;
  for (size_t b = 0; b + 1 < blocks; ++b) {
    const Eigen::Index o = static_cast<Eigen::Index>(block_start_[b]);
    const Eigen::Index s = static_cast<Eigen::Index>(block_start_[b + 1]) - o;
    if (!factorise_diagonal_block(static_cast<arma::uword>(o), static_cast<arma::uword>(s))) {
      return false;
    }
    auto x = a.block(oc, o, sc, s);
    a.block(o, o, s, s).transpose().template triangularView<Eigen::Upper>()
        .template solveInPlace<Eigen::OnTheRight>(x);
    a.block(oc, oc, sc, sc).template selfadjointView<Eigen::Lower>().rankUpdate(x, -1.0);
    if (monitor_) monitor_->between_steps();
  }
  return factorise_diagonal_block(static_cast<arma::uword>(oc), static_cast<arma::uword>(sc));
}

bool coefficient_draw::factorise_diagonal_block(arma::uword o, arma::uword s) {
  const arma::uword n = factor_.n_rows;
  if (kind_ == kernel::lapack) {
    char uplo = 'U';
    arma::blas_int size = static_cast<arma::blas_int>(s), lda = static_cast<arma::blas_int>(n),
                   info = 0;
    arma::lapack::potrf(&uplo, &size, factor_.colptr(o) + o, &lda, &info);
    return info == 0;
  }
  row_major_map a(factor_.memptr(), static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
  const Eigen::Index i = static_cast<Eigen::Index>(o), m = static_cast<Eigen::Index>(s);
  return cholesky_blocked(a.block(i, i, m, m), monitor_);
}

bool coefficient_draw::factorise(const arma::vec& prior_precision) {
  const arma::uword k = linear_term_.n_elem;
  if (k == 0) return true;
  if (arrow_) {
    const double* src = precision_.memptr();
    double* dst = factor_.memptr();
    for (arma::uword i = 0; i < k * k; ++i) dst[i] = src[i] * scale_;
    for (arma::uword i = 0; i < k; ++i) factor_.at(i, i) += prior_precision[i];
    return factorise_arrow();
  }
  if (!block_factor_.empty()) {
    for (size_t b = 0; b < block_factor_.size(); ++b) {
      arma::mat& a = block_factor_[b];
      const arma::uword o = block_start_[b], n = a.n_rows;
      for (arma::uword j = 0; j < n; ++j) {
        const double* src = precision_.colptr(o + j) + o;
        double* dst = a.colptr(j);
        for (arma::uword i = 0; i <= j; ++i) dst[i] = src[i] * scale_;
        dst[j] += prior_precision[o + j];
      }
      if (!cholesky_upper(a, kind_, monitor_)) return false;
      for (arma::uword j = 0; j < n; ++j) {
        std::memcpy(factor_.colptr(o + j) + o, a.colptr(j), sizeof(double) * (j + 1));
      }
    }
    return true;
  }
  const double* src = precision_.memptr();
  double* dst = factor_.memptr();
  if (scale_ == 1.0) {
    std::memcpy(dst, src, sizeof(double) * k * k);
  } else {
    for (arma::uword i = 0; i < k * k; ++i) dst[i] = src[i] * scale_;
  }
  for (arma::uword i = 0; i < k; ++i) factor_.at(i, i) += prior_precision[i];
  // The factorisation leaves the strict lower triangle as it was; the solves
  // never read it and the fallback builds its own triangular copy.
  return cholesky_upper(factor_, kind_, monitor_);
}

void coefficient_draw::draw_from_factor(arma::vec& beta) {
  const arma::uword k = linear_term_.n_elem;
  if (k == 0) return;
  // The transposed factor is lower triangular: its 1-norm condition is the
  // infinity-norm condition of the factor. The two solves with the factor
  // itself share one estimate.
  const double rcond_t = condition_estimate('I');
  const double rcond_u = condition_estimate('1');

  std::memcpy(mean_.memptr(), linear_term_.memptr(), sizeof(double) * k);
  solve_triangular(mean_, true, rcond_t);
  solve_triangular(mean_, false, rcond_u);

  for (arma::uword i = 0; i < k; ++i) beta[i] = norm_rand();
  solve_triangular(beta, false, rcond_u);
  for (arma::uword i = 0; i < k; ++i) beta[i] += mean_[i];
}

void coefficient_draw::draw(const arma::vec& prior_precision, arma::vec& beta) {
  if (!factorise(prior_precision)) throw std::runtime_error("chol(): decomposition failed");
  draw_from_factor(beta);
}

double coefficient_draw::log_determinant() const {
  double s = 0.0;
  for (arma::uword i = 0; i < factor_.n_rows; ++i) s += std::log(factor_.at(i, i));
  return 2.0 * s;
}

double coefficient_draw::quadratic_form() {
  const arma::uword k = linear_term_.n_elem;
  if (k == 0) return 0.0;
  std::memcpy(rhs_.memptr(), linear_term_.memptr(), sizeof(double) * k);
  if (kind_ == kernel::blocked) {
    const Eigen::Index n = static_cast<Eigen::Index>(k);
    Eigen::Map<const Eigen::MatrixXd> u(factor_.memptr(), n, n);
    Eigen::Map<Eigen::VectorXd> v(rhs_.memptr(), n);
    u.transpose().triangularView<Eigen::Lower>().solveInPlace(v);
  } else {
    char uplo = 'U', trans = 'T', diag = 'N';
    arma::blas_int n = static_cast<arma::blas_int>(k), nrhs = 1, info = 0;
    arma::lapack::trtrs(&uplo, &trans, &diag, &n, &nrhs, factor_.memptr(), &n, rhs_.memptr(), &n,
                        &info);
    if (info != 0) return std::numeric_limits<double>::quiet_NaN();
  }
  double s = 0.0;
  for (arma::uword i = 0; i < k; ++i) s += rhs_[i] * rhs_[i];
  return s;
}

}  // namespace parvolen
