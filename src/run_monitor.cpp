#include "run_monitor.h"

#include <R_ext/Random.h>

#include <algorithm>
#include <cmath>

namespace parvolen {
namespace {

// Polls come about this often in work time: Ctrl-C answers within a fraction
// of a second, and at K = 5 a poll is one clock read per ~10,000 iterations.
constexpr std::chrono::milliseconds poll_every(20);
// The stride may grow this much from one poll to the next, so that one
// cheap iteration on a quiet clock cannot make it jump out of reach.
constexpr std::int64_t max_growth = 16;
constexpr std::int64_t max_stride = std::int64_t(1) << 40;

struct hook_call {
  SEXP holder;
  double done;
  double total;
};

// Puts back the generator state saved before the hook ran, so that R code in
// the hook (drawing random numbers, say) leaves the sampler's stream as it
// was. A state that was not saved (the unwind came earlier) is left alone.
void restore_generator(SEXP holder) {
  SEXP saved = VECTOR_ELT(holder, 1);
  if (saved == R_NilValue) return;
  Rf_defineVar(Rf_install(".Random.seed"), saved, R_GlobalEnv);
  GetRNGstate();
}

SEXP call_hook(void* data) {
  const hook_call* c = static_cast<const hook_call*>(data);
  // The loop's generator state lives in C until the routine returns: store
  // it, so that R code in the hook continues from it rather than from the
  // state at entry, and keep a copy to restore afterwards.
  SET_VECTOR_ELT(c->holder, 1, R_NilValue);
  PutRNGstate();
  SEXP seed = Rf_findVarInFrame(R_GlobalEnv, Rf_install(".Random.seed"));
  if (TYPEOF(seed) == INTSXP) SET_VECTOR_ELT(c->holder, 1, Rf_duplicate(seed));
  SEXP done = PROTECT(Rf_ScalarReal(c->done));
  SEXP total = PROTECT(Rf_ScalarReal(c->total));
  SEXP call = PROTECT(Rf_lang3(VECTOR_ELT(c->holder, 0), done, total));
  Rf_eval(call, R_GlobalEnv);
  UNPROTECT(3);
  restore_generator(c->holder);
  return R_NilValue;
}

void restore_after_unwind(void* holder) { restore_generator(static_cast<SEXP>(holder)); }

}  // namespace

run_monitor::run_monitor(std::int64_t total, SEXP hook, double interval)
    : total_(total), stride_(1), countdown_(1), report_every_(), hook_(R_NilValue) {
  if (Rf_isFunction(hook)) {
    hook_ = Rcpp::unwindProtect(
        [](void* h) -> SEXP {
          SEXP holder = PROTECT(Rf_allocVector(VECSXP, 2));
          SET_VECTOR_ELT(holder, 0, static_cast<SEXP>(h));
          R_PreserveObject(holder);
          UNPROTECT(1);
          return holder;
        },
        hook);
  }
  if (!(interval >= 0.0) || !std::isfinite(interval)) interval = 1.0;
  report_every_ = std::chrono::duration_cast<clock::duration>(
      std::chrono::duration<double>(interval));
  stride_start_ = last_check_ = last_report_ = clock::now();
}

void run_monitor::between_steps() {
  const clock::time_point now = clock::now();
  if (now - last_check_ < poll_every) return;
  last_check_ = now;
  Rcpp::checkUserInterrupt();
}

run_monitor::~run_monitor() {
  if (hook_ != R_NilValue) R_ReleaseObject(hook_);
}

void run_monitor::poll(std::int64_t done) {
  const clock::time_point now = clock::now();
  const double spent = std::chrono::duration<double>(now - stride_start_).count();
  const double wanted = std::chrono::duration<double>(poll_every).count();
  const double next = spent > 0 ? static_cast<double>(stride_) * wanted / spent
                                : static_cast<double>(max_stride);
  stride_ = std::max<std::int64_t>(
      1, std::min<double>(next, static_cast<double>(std::min(stride_ * max_growth, max_stride))));
  countdown_ = stride_;
  last_check_ = now;
  // Leaves through Rcpp's interrupt exception: every frame of the call
  // unwinds, and the routine's generator scope stores R's state back.
  Rcpp::checkUserInterrupt();
  if (hook_ != R_NilValue && now - last_report_ >= report_every_) {
    last_report_ = now;
    report(done);
  }
  // the hook's own time is not the iterations'
  stride_start_ = clock::now();
}

void run_monitor::report(std::int64_t done) {
  hook_call c{hook_, static_cast<double>(done), static_cast<double>(total_)};
  try {
    Rcpp::unwindProtect(call_hook, &c);
  } catch (...) {
    // An error or interrupt inside the hook: the generator goes back to the
    // loop's own state before the routine's scope stores it. Nothing may
    // jump from here, hence the top-level context.
    R_ToplevelExec(restore_after_unwind, hook_);
    throw;
  }
}

}  // namespace parvolen

// Raises R's user interrupt, as the loop's own check does when Ctrl-C comes:
// the R layer uses it to hand an interrupt that reached a chain on to the
// caller as an interrupt.
// [[Rcpp::export(rng = false)]]
void raise_interrupt_cpp() { throw Rcpp::internal::InterruptedException(); }
