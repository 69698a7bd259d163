// What a chain entry returns: its stored draws in the user's units and the
// state it stopped in (on its own unit scale), from which the R layer can
// continue it exactly.
#ifndef PARVOLEN_CHAIN_OUTPUT_H
#define PARVOLEN_CHAIN_OUTPUT_H

#include <RcppArmadillo.h>

#include "linalg.h"
#include "storage.h"

#include <memory>
#include <utility>
#include <vector>

namespace parvolen {

class chain_output {
 public:
  // `rows` stored draws of K coefficients, G group variances (none when
  // `with_lambda2` is false) and K local variances (when `with_tau2`).
  chain_output(arma::uword rows, arma::uword k, arma::uword g, bool with_lambda2, bool with_tau2,
               double unit);
  // Row r: beta x unit, lambda2 x unit^2, tau2 as it is.
  void store(arma::uword r, const arma::vec& beta, const arma::vec& lambda2, const arma::vec* tau2);

  // list(beta, lambda2, tau2, state = list(<name> = <vector>, ...),
  // solves = c(near_singular, worst_rcond)); absent parts are R's NULL.
  // `worst_rcond` is Inf when no solve was near singular.
  Rcpp::List result(const std::vector<std::pair<const char*, const arma::vec*> >& state,
                    const solve_record& solves) const;

 private:
  double unit_;
  draw_storage beta_;
  std::unique_ptr<draw_storage> lambda2_;
  std::unique_ptr<draw_storage> tau2_;
};

}  // namespace parvolen

#endif
