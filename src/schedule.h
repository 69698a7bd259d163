// Which iterations of a chain run and which are stored: burn-in, then every
// `thin`-th iteration. Iterations are numbered from the chain's start, so a
// chain continued later stores exactly what one longer run would have.
#ifndef PARVOLEN_SCHEDULE_H
#define PARVOLEN_SCHEDULE_H

#include <RcppArmadillo.h>

#include <cstdint>

namespace parvolen {

class schedule {
 public:
  // A whole run from the start: `burnin` + `iterations` iterations. Counts
  // outside the samplers' contract are refused before anything is drawn.
  schedule(int iterations, int burnin, int thin);

  // A stretch of `count` iterations of a chain, starting at iteration
  // `first`, of a run with the given burn-in and thinning.
  static schedule stretch(std::int64_t first, std::int64_t count, std::int64_t burnin,
                          std::int64_t thin);

  std::int64_t first() const { return first_; }
  std::int64_t end() const { return first_ + count_; }
  std::int64_t count() const { return count_; }
  std::int64_t burnin() const { return burnin_; }
  // Rows the stretch stores.
  arma::uword stored() const;
  bool stores(std::int64_t t) const {
    const std::int64_t c = t - burnin_;
    return c >= 0 && (c + 1) % thin_ == 0;
  }

 private:
  schedule(std::int64_t first, std::int64_t count, std::int64_t burnin, std::int64_t thin)
      : first_(first), count_(count), burnin_(burnin), thin_(thin) {}

  std::int64_t first_;
  std::int64_t count_;
  std::int64_t burnin_;
  std::int64_t thin_;
};

}  // namespace parvolen

#endif
