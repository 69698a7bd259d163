// The moves of the rescaling samplers that change a group variance without
// a factorisation: the orbit move (a group variance against its members'
// local variances) and the non-centred step (a group variance with its
// members' coefficients), with the slice update and the products they use.
// The collapsed and rescaling chains apply the non-centred proposal as it
// comes; the exact-likelihood chain accepts or rejects it.
#ifndef PARVOLEN_RESCALING_MOVES_H
#define PARVOLEN_RESCALING_MOVES_H

#include "samplers.h"
#include "variates.h"

#include <cmath>
#include <vector>

namespace parvolen {

// Orbit moves: the group variance and its mixing variable times c, the
// members' local variances (and for the horseshoe their mixing variables)
// divided by c. Coefficients, likelihood and the coefficients' prior depend
// on lambda2 * tau2 only, so they stay; c is drawn from its conditional
// along the orbit (with Haar measure dc / c), an exact Gibbs step.
inline double orbit_factor(const ridge_steps&, const std::vector<arma::uword>&, double,
                           const variance_prior&) {
  return 1.0;
}

inline double orbit_factor(const lasso_steps& s, const std::vector<arma::uword>& members,
                           double gamma2, const variance_prior& group) {
  // c ~ GIG(b - n, sum tau2 / 2, gamma2 / scale)
  double a = 0.0;
  for (arma::uword k : members) a += 0.5 * s.tau2[k];
  return draw_gig(group.b - static_cast<double>(members.size()), a, gamma2 / group.scale);
}

inline double orbit_factor(const horseshoe_steps& s, const std::vector<arma::uword>& members,
                           double gamma2, const variance_prior& group) {
  // c ~ GIG(b - n local_b, sum psi2 / local_scale, gamma2 / scale)
  double a = 0.0;
  for (arma::uword k : members) a += s.psi2[k] / s.local_prior.scale;
  const double n = static_cast<double>(members.size());
  return draw_gig(group.b - n * s.local_prior.b, a, gamma2 / group.scale);
}

inline void divide_members(ridge_steps&, const std::vector<arma::uword>&, double) {}

inline void divide_members(lasso_steps& s, const std::vector<arma::uword>& members, double c) {
  for (arma::uword k : members) s.tau2[k] /= c;
}

inline void divide_members(horseshoe_steps& s, const std::vector<arma::uword>& members, double c) {
  for (arma::uword k : members) {
    s.tau2[k] /= c;
    s.psi2[k] /= c;
  }
}

// The orbit move of every group in turn.
template <class steps>
void orbit_moves(sampler_frame& f, steps& local, const variance_prior& group) {
  for (size_t g = 0; g < f.group_members.size(); ++g) {
    const double factor = orbit_factor(local, f.group_members[g], f.gamma2[g], group);
    // numbers that overflowed give no factor: the move is skipped
    if (!(factor > 0.0) || !std::isfinite(factor)) continue;
    f.lambda2[g] *= factor;
    f.gamma2[g] *= factor;
    divide_members(local, f.group_members[g], factor);
  }
}

// One slice-sampling update of a one-dimensional density (Neal 2003):
// stepping out from an interval of width `w`, then shrinkage.
template <class log_density>
double slice_update(const log_density& f, double x0, double w, int max_steps = 50) {
  const double level = f(x0) + std::log(unif_rand());
  // a density that overflowed has no slice to sample: stay
  if (!std::isfinite(level) || !std::isfinite(w) || !(w > 0.0)) return x0;
  double left = x0 - w * unif_rand();
  double right = left + w;
  int j = static_cast<int>(std::floor(max_steps * unif_rand()));
  int k = max_steps - 1 - j;
  while (j > 0 && f(left) > level) {
    left -= w;
    --j;
  }
  while (k > 0 && f(right) > level) {
    right += w;
    --k;
  }
  // the interval shrinks towards x0, which is in the slice; the cap only
  // matters when it has shrunk to rounding
  for (int trial = 0; trial < 1000; ++trial) {
    const double x1 = left + (right - left) * unif_rand();
    if (f(x1) > level) return x1;
    if (x1 < x0) left = x1; else right = x1;
  }
  return x0;
}

// The products the non-centred step needs, kept up to date as it rescales
// groups of coefficients: precision x (each group's coefficients) and
// precision x beta. Between two coefficient draws beta changes only by such
// rescaling, so they cost one pass over the precision per draw.
struct group_products {
  std::vector<arma::vec> by_group;  // Q beta restricted to a group's members
  arma::vec total;                  // Q beta

  group_products(size_t groups, arma::uword k) : by_group(groups, arma::vec(k)), total(k) {}

  void compute(const sampler_frame& f, double scale) {
    const arma::uword k = f.k();
    total.zeros();
    for (size_t g = 0; g < by_group.size(); ++g) {
      arma::vec& y = by_group[g];
      y.zeros();
      for (arma::uword j : f.group_members[g]) {
        const double b = f.beta[j] * scale;
        if (b == 0.0) continue;
        const double* col = f.precision.colptr(j);
        double* out = y.memptr();
        for (arma::uword i = 0; i < k; ++i) out[i] += b * col[i];
      }
      total += y;
    }
    // the coefficients outside every group (unpenalized)
    for (arma::uword j = 0; j < k; ++j) {
      if (f.penalized_flags[j] == 1.0) continue;
      const double b = f.beta[j] * scale;
      if (b == 0.0) continue;
      const double* col = f.precision.colptr(j);
      double* out = total.memptr();
      for (arma::uword i = 0; i < k; ++i) out[i] += b * col[i];
    }
  }

  void rescale(size_t g, double factor) {
    total += (factor - 1.0) * by_group[g];
    by_group[g] *= factor;
  }
};

// The slice width of the non-centred step. Stepping out leaves the density
// invariant only when the width does not depend on the point it starts from,
// so the width is taken from what the step holds fixed (q, l, a, gamma2):
// 2 / sqrt(-f'') at a local mode of the log density f on eta, found by
// Newton steps kept inside a bracket (bisection when they leave it). Where
// that curvature is not positive (a mode the search missed, a flat top) the
// prior's and the likelihood's curvature there serve instead.
double noncentred_width(double q, double l, double a, double gamma2);

// The non-centred step for group g: with v = beta_M / lambda held fixed,
// lambda given v and the rest has log density, on eta = log lambda,
// -2 a eta - gamma2 e^(-2 eta) - q/2 e^(2 eta) + l e^eta, q = v'Qv,
// l = v'Q r, r = estimates - beta off the group (the prior of lambda2 given
// gamma2, and the likelihood of lambda v). Two slice updates with one
// width, noncentred_width(), give the new eta: a kernel that leaves this
// density invariant and is reversible under it.
struct noncentred_proposal {
  double factor;     // new lambda / old lambda: the members' coefficients scale by it
  double lambda2;    // the new group variance, exp(2 eta)
  // the change of the normal approximation's log-likelihood along the move,
  // -q/2 (e^(2 eta') - e^(2 eta)) + l (e^eta' - e^eta)
  double normal_change;
  bool valid;        // false when the numbers overflowed: no move
};

noncentred_proposal propose_noncentred(const sampler_frame& f, const group_products& products,
                                       size_t g, const variance_prior& group);

// Rescales group g's coefficients and products by an accepted proposal.
void apply_noncentred(sampler_frame& f, group_products& products, size_t g,
                      const noncentred_proposal& move);

// gamma2 given the group variance.
inline void draw_group_mixing(sampler_frame& f, size_t g, const variance_prior& group) {
  f.gamma2[g] = Rf_rgamma(group.a + group.b, 1.0 / (1.0 / group.scale + 1.0 / f.lambda2[g]));
}

}  // namespace parvolen

#endif
