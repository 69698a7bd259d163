// Random variates beyond R's own, drawn from R's generator: the generalized
// inverse Gaussian (GIG).
#ifndef PARVOLEN_VARIATES_H
#define PARVOLEN_VARIATES_H

namespace parvolen {

// GIG with density proportional to x^(p - 1) exp(-(a / x + b x)) on x > 0,
// a >= 0, b >= 0 (a = 0 needs p > 0, b = 0 needs p < 0: then it is a gamma
// or an inverse gamma draw).
double draw_gig(double p, double a, double b);

}  // namespace parvolen

#endif
