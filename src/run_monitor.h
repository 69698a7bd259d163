// Watches a long run from inside its loop: lets R's user interrupt stop it
// between iterations (and between the blocks of a long factorisation) and,
// when the caller gives a progress hook, reports the iterations done.
// Neither touches the draws, so no result changes.
#ifndef PARVOLEN_RUN_MONITOR_H
#define PARVOLEN_RUN_MONITOR_H

#include <Rcpp.h>

#include <chrono>
#include <cstdint>

namespace parvolen {

class run_monitor {
 public:
  // `total`: the iterations the loop will run. `hook`: an R function called
  // as hook(done, total) about every `interval` seconds of work, or R's NULL
  // for none (then only interrupts are checked).
  explicit run_monitor(std::int64_t total, SEXP hook = R_NilValue, double interval = 1.0);
  ~run_monitor();
  run_monitor(const run_monitor&) = delete;
  run_monitor& operator=(const run_monitor&) = delete;

  // Called after each iteration with the number done. A countdown keeps the
  // common case to a decrement and a branch; the clock is read only when it
  // runs out.
  void tick(std::int64_t done) {
    if (--countdown_ == 0) poll(done);
  }

  // Called between the steps of a long computation inside one iteration:
  // checks for an interrupt when one is due by the clock. It leaves the
  // iteration stride alone, which is measured between ticks only.
  void between_steps();

 private:
  using clock = std::chrono::steady_clock;

  void poll(std::int64_t done);
  void report(std::int64_t done);

  std::int64_t total_;
  std::int64_t stride_;
  std::int64_t countdown_;
  // When the stride's iterations began: the stride is sized from the time
  // they took. Kept apart from the interrupt checks inside an iteration, so
  // that a check in a factorisation does not make iterations look free.
  clock::time_point stride_start_;
  clock::time_point last_check_;
  clock::time_point last_report_;
  clock::duration report_every_;
  // Preserved while the run lasts: [0] the hook, [1] R's generator state
  // saved around its call (kept here so that it survives an unwind).
  SEXP hook_;
};

}  // namespace parvolen

#endif
