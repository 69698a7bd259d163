// Factorisation and solves of symmetric positive-definite systems: the
// coefficient draw of every sampler and the set-up inversion.
//
// Two kernels compute the same thing. `lapack` calls LAPACK through the BLAS
// R was linked with (the three core routines always use it; with an optimised
// BLAS it is the fastest). `blocked` is a blocked Cholesky factorisation on
// Eigen's vectorised kernels, several times faster than LAPACK over R's
// reference BLAS; it checks for a user interrupt between blocks. Results
// agree to rounding.
#ifndef PARVOLEN_LINALG_H
#define PARVOLEN_LINALG_H

#include <RcppArmadillo.h>

#include <limits>
#include <string>
#include <vector>

namespace parvolen {

class run_monitor;

enum class kernel { lapack, blocked };

// What the coefficient draws of a chain met: the solves whose triangular
// factor was close to singular (each fell back to a least-squares solution)
// and the smallest reciprocal condition estimate among them. The chain
// entries keep one and return it with their draws, so that the R layer can
// raise one warning for a whole run instead of a line per solve.
struct solve_record {
  double near_singular = 0.0;
  double worst_rcond = std::numeric_limits<double>::infinity();
  void note(double rcond) {
    near_singular += 1.0;
    if (!(rcond >= worst_rcond)) worst_rcond = rcond;
  }
};

// "lapack" or "blocked"; anything else is refused.
kernel parse_kernel(const std::string& name);

// In place: the upper triangle of `a` (K x K, column-major) becomes U with
// U'U = a; the strict lower triangle is not read or written. False when `a`
// has no Cholesky factor (a pivot not positive, or not a number).
bool cholesky_upper(arma::mat& a, kernel kind, run_monitor* monitor);

// The inverse of a symmetric positive-definite matrix, from its lower
// triangle, exactly symmetric. `lapack`: Armadillo's inv_sympd (with its
// messages); `blocked`: the same by the blocked kernel, with inv_sympd's
// failure message.
arma::mat spd_inverse(const arma::mat& a, kernel kind, run_monitor* monitor);

// The inverse of U'U from the upper factor U (blocked kernels), exactly
// symmetric.
arma::mat spd_inverse_from_factor(const arma::mat& u, run_monitor* monitor);

// Draws one normal vector with precision `scale` * `precision` + diag(prior)
// and mean its inverse times `linear_term`. `scale` is a power of two (the
// chain's change of units), so the scaled precision is exact. All
// workspaces are sized once. A near-singular solve is written to R's error
// console as Armadillo words it (the three core routines), or, given a
// `record`, counted there in silence (the chain entries).
class coefficient_draw {
 public:
  coefficient_draw(const arma::mat& precision, double scale, const arma::vec& linear_term,
                   kernel kind = kernel::lapack, run_monitor* monitor = nullptr,
                   solve_record* record = nullptr);
  // Factorises and draws: K standard normals.
  void draw(const arma::vec& prior_precision, arma::vec& beta);

  // The two halves of draw(), for samplers that look at the factor before
  // they draw. factorise() returns false when there is no factor (then the
  // factor is unusable until the next successful call).
  bool factorise(const arma::vec& prior_precision);
  void draw_from_factor(arma::vec& beta);

  // With a factor in place: log det of the factorised matrix and the squared
  // norm of U^-T linear_term (= linear_term' A^-1 linear_term).
  double log_determinant() const;
  double quadratic_form();

  // Swaps factors with another draw of the same size (a proposal that was
  // accepted becomes the current factor without a copy).
  void swap_factor(coefficient_draw& other) { factor_.swap(other.factor_); }

  // A precision that is block diagonal (blocks of these sizes along the
  // diagonal, zero between them) is factorised block by block: a problem of
  // two independent halves costs two factorisations of half the size, a
  // quarter of one of the whole. Called once, before the first draw; the
  // factor is then zero between the blocks for good.
  // With `arrow`, the last block is coupled with every other (and the
  // others only with it): see factorise_arrow().
  void set_blocks(const std::vector<arma::uword>& sizes, bool arrow = false);

 private:
  // Triangular solve with the upper factor (`transposed`: with its
  // transpose), Armadillo's warnings and least-squares fallback included.
  void solve_triangular(arma::vec& x, bool transposed, double rcond);
  double condition_estimate(char norm);

  const arma::mat& precision_;
  double scale_;
  const arma::vec& linear_term_;
  kernel kind_;
  run_monitor* monitor_;
  solve_record* record_;
  arma::mat factor_;
  arma::vec mean_;
  arma::vec rhs_;
  arma::vec trcon_work_;
  arma::Col<arma::blas_int> trcon_iwork_;
  bool factorise_arrow();
  // rows and columns o .. o + s - 1 of the factor, in place
  bool factorise_diagonal_block(arma::uword o, arma::uword s);

  std::vector<arma::uword> block_start_;
  std::vector<arma::mat> block_factor_;
  bool arrow_ = false;
};

}  // namespace parvolen

#endif
