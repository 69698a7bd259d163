#include "variates.h"

#include <Rcpp.h>
#include <Rmath.h>

#include <cmath>
#include <limits>

namespace parvolen {
namespace {

// On u = log x the log-density h(u) = p u - a e^-u - b e^u is strictly
// concave (h'' = -a e^-u - b e^u < 0).
struct log_gig {
  double p, a, b;
  double h(double u) const { return p * u - a * std::exp(-u) - b * std::exp(u); }
  double dh(double u) const { return p + a * std::exp(-u) - b * std::exp(u); }
};

// The distance d from the mode m, on one side (`sign` +1 or -1), where h has
// dropped by about 1: found from outside by Newton steps, which approach the
// root of the concave h(m + sign d) - h(m) + 1 monotonically. Any d > 0
// keeps the draw exact; this one keeps the rejection rate low.
double drop_distance(const log_gig& g, double m, double hm, double sign, double d) {
  auto f = [&](double x) { return g.h(m + sign * x) - hm + 1.0; };
  auto df = [&](double x) { return sign * g.dh(m + sign * x); };
  for (int i = 0; i < 64 && f(d) > 0.0; ++i) d *= 2.0;
  for (int i = 0; i < 30; ++i) {
    const double fd = f(d);
    if (fd > -1e-3) break;
    const double step = fd / df(d);
    if (!std::isfinite(step) || d - step <= 0.0) break;
    d -= step;
  }
  return d;
}

}  // namespace

double draw_gig(double p, double a, double b) {
  // parameters out of range (from numbers that overflowed): no draw, and no
  // rejection loop that could never end
  if (!std::isfinite(p) || !std::isfinite(a) || !std::isfinite(b) || a < 0.0 || b < 0.0 ||
      (a == 0.0 && !(p > 0.0 && b > 0.0)) || (b == 0.0 && !(p < 0.0 && a > 0.0))) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (a <= 0.0) return Rf_rgamma(p, 1.0 / b);
  if (b <= 0.0) return 1.0 / Rf_rgamma(-p, 1.0 / a);
  const log_gig g{p, a, b};
  // mode: b e^(2u) - p e^u - a = 0, the root written without cancellation
  const double root = std::sqrt(p * p + 4.0 * a * b);
  const double m = p >= 0.0 ? std::log((p + root) / (2.0 * b)) : std::log(2.0 * a / (root - p));
  const double hm = g.h(m);
  const double curvature = a * std::exp(-m) + b * std::exp(m);
  const double d0 = std::sqrt(2.0 / curvature);
  const double ul = m - drop_distance(g, m, hm, -1.0, d0);
  const double ur = m + drop_distance(g, m, hm, 1.0, d0);
  // envelope: the mode's height on [ul, ur], the tangents of h beyond
  const double hl = g.h(ul) - hm, hr = g.h(ur) - hm;
  const double sl = g.dh(ul), sr = g.dh(ur);
  const double wl = std::exp(hl) / sl, wm = ur - ul, wr = std::exp(hr) / -sr;
  const double total = wl + wm + wr;
  if (!std::isfinite(total) || !(total > 0.0)) return std::numeric_limits<double>::quiet_NaN();
  // each trial is accepted with probability well above 1/2 (the envelope is
  // tight around a log-concave density): a cap only stops loops on numbers
  // that are not numbers any more
  for (int trial = 0; trial < 100000; ++trial) {
    const double pick = unif_rand() * total;
    double u, envelope;
    if (pick < wl) {
      u = ul + std::log(unif_rand()) / sl;
      envelope = hl + sl * (u - ul);
    } else if (pick < wl + wm) {
      u = ul + (ur - ul) * unif_rand();
      envelope = 0.0;
    } else {
      u = ur + std::log(unif_rand()) / sr;
      envelope = hr + sr * (u - ur);
    }
    if (std::log(unif_rand()) <= g.h(u) - hm - envelope) return std::exp(u);
  }
  return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace parvolen
