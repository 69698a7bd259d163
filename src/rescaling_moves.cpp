#include "rescaling_moves.h"

namespace parvolen {

// The slice width of the non-centred step. Stepping out leaves the density
// invariant only when the width does not depend on the point it starts from,
// so the width is taken from what the step holds fixed (q, l, a, gamma2):
// 2 / sqrt(-f'') at a local mode of the log density f on eta, found by
// Newton steps kept inside a bracket (bisection when they leave it). Where
// that curvature is not positive (a mode the search missed, a flat top) the
// prior's and the likelihood's curvature there serve instead.
double noncentred_width(double q, double l, double a, double gamma2) {
  auto slope = [&](double eta) {
    return -2.0 * a + 2.0 * gamma2 * std::exp(-2.0 * eta) - q * std::exp(2.0 * eta) +
           l * std::exp(eta);
  };
  auto bend = [&](double eta) {
    return -4.0 * gamma2 * std::exp(-2.0 * eta) - 2.0 * q * std::exp(2.0 * eta) + l * std::exp(eta);
  };
  // a density that is improper or not a number: any fixed width will do
  if (!(q > 0.0) || !(gamma2 > 0.0) || !std::isfinite(q) || !std::isfinite(gamma2) ||
      !std::isfinite(l) || !std::isfinite(a)) {
    return 1.0;
  }
  // start where the prior's and the likelihood's quadratic terms balance; the
  // slope is positive far to the left (gamma2 > 0), negative far to the right
  // (q > 0): step out until [lo, hi] brackets a root with slope(lo) > 0 >=
  // slope(hi)
  const double start = 0.25 * std::log(2.0 * gamma2 / q);
  double lo = start, hi = start, d = 1.0;
  if (slope(start) > 0.0) {
    for (int i = 0; i < 64 && !(slope(hi) <= 0.0); ++i) {
      lo = hi;
      hi = start + d;
      d *= 2.0;
    }
  } else {
    for (int i = 0; i < 64 && !(slope(lo) > 0.0); ++i) {
      hi = lo;
      lo = start - d;
      d *= 2.0;
    }
  }
  if (!(slope(lo) > 0.0) || !(slope(hi) <= 0.0)) return 1.0;
  double eta = 0.5 * (lo + hi);
  for (int i = 0; i < 100; ++i) {
    const double s = slope(eta);
    if (s > 0.0) lo = eta; else hi = eta;
    const double newton = eta - s / bend(eta);
    // a Newton step this small lands on the root to rounding (quadratic
    // convergence): the width then does not hinge on the tolerance
    if (std::fabs(newton - eta) < 1e-9 * (1.0 + std::fabs(eta))) {
      eta = newton;
      break;
    }
    eta = newton > lo && newton < hi ? newton : 0.5 * (lo + hi);
  }
  double curvature = -bend(eta);
  if (!(curvature > 0.0) || !std::isfinite(curvature)) {
    curvature = 4.0 * gamma2 * std::exp(-2.0 * eta) + 2.0 * q * std::exp(2.0 * eta);
  }
  return 2.0 / std::sqrt(curvature);
}

noncentred_proposal propose_noncentred(const sampler_frame& f, const group_products& products,
                                       size_t g, const variance_prior& group) {
  const std::vector<arma::uword>& members = f.group_members[g];
  const double lambda = std::sqrt(f.lambda2[g]);
  double quadratic = 0.0, linear = 0.0;
  const arma::vec& own = products.by_group[g];
  for (arma::uword j : members) {
    const double b = f.beta[j];
    quadratic += b * own[j];
    // v'Q r = v'h - v'Q (beta - beta_M)
    linear += b * (f.linear_term[j] - (products.total[j] - own[j]));
  }
  const double q = quadratic / (lambda * lambda);
  const double l = linear / lambda;
  const double a = group.a, gamma2 = f.gamma2[g];
  auto log_density = [&](double eta) {
    return -2.0 * a * eta - gamma2 * std::exp(-2.0 * eta) - 0.5 * q * std::exp(2.0 * eta) +
           l * std::exp(eta);
  };
  const double width = noncentred_width(q, l, a, gamma2);
  const double eta0 = std::log(lambda);
  double eta = eta0;
  for (int sweep = 0; sweep < 2; ++sweep) eta = slice_update(log_density, eta, width);
  noncentred_proposal move;
  move.factor = std::exp(eta) / lambda;
  move.valid = move.factor > 0.0 && std::isfinite(move.factor);
  move.lambda2 = std::exp(2.0 * eta);
  move.normal_change = -0.5 * q * (std::exp(2.0 * eta) - std::exp(2.0 * eta0)) +
                       l * (std::exp(eta) - std::exp(eta0));
  return move;
}

void apply_noncentred(sampler_frame& f, group_products& products, size_t g,
                      const noncentred_proposal& move) {
  for (arma::uword j : f.group_members[g]) f.beta[j] *= move.factor;
  products.rescale(g, move.factor);
  f.lambda2[g] = move.lambda2;
}

}  // namespace parvolen
