/*
 * Checks the counts of a whole run, or of a stretch of one, before a schedule is built from them,
 * and counts the rows that schedule stores.
 */
#include "schedule.h"

#include "arguments.h"

#include <limits>

namespace parvolen {

schedule::schedule(int iterations, int burnin, int thin)
    : first_(0), count_(0), burnin_(burnin), thin_(thin) {
  check_count("iterations", iterations);
  check_count("burnin", burnin);
  // stored() and stores() divide by thin_, so a zero must not get past here.
  if (thin < 1) refuse("thin must be 1 or more, not " + std::to_string(thin));
  if (static_cast<long long>(iterations) + burnin > std::numeric_limits<int>::max()) {
    refuse("burnin + iterations must not exceed " +
           std::to_string(std::numeric_limits<int>::max()));
  }
  count_ = static_cast<std::int64_t>(burnin) + iterations;
}

schedule schedule::stretch(std::int64_t first, std::int64_t count, std::int64_t burnin,
                           std::int64_t thin) {
  if (first < 0 || count < 0 || burnin < 0) {
    refuse("the first iteration, the count and the burn-in must be 0 or more");
  }
  if (thin < 1) refuse("thin must be 1 or more, not " + std::to_string(thin));
  // 2^53: iteration numbers stay exact as R doubles
  const std::int64_t limit = std::int64_t(1) << 53;
  // Compared by subtraction, so that first + count is not formed before it is known to fit.
  if (first > limit - count || burnin > limit) refuse("iteration numbers must stay below 2^53");
  return schedule(first, count, burnin, thin);
}

arma::uword schedule::stored() const {
  // stored iterations up to t (exclusive): those with t - burnin >= thin, ...
  auto up_to = [this](std::int64_t t) -> std::int64_t {
    return t <= burnin_ ? 0 : (t - burnin_) / thin_;
  };
  // With burnin 10, thin 3, first 12 and count 8 this is up_to(20) - up_to(12) = 3 - 0: iterations
  // 12, 15 and 18, the ones stores() accepts.
  const std::int64_t n = up_to(end()) - up_to(first_);
  if (n > static_cast<std::int64_t>(std::numeric_limits<arma::uword>::max())) {
    throw std::logic_error(
        "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD");
  }
  return static_cast<arma::uword>(n);
}

}  // namespace parvolen
