// The floor of one Gibbs iteration: exactly the calls the algorithm needs,
// on workspaces allocated once, through R's LAPACK, BLAS and generator.
//   copy of the K x K precision with the prior diagonal added,
//   dpotrf, dtrcon ('I' for the transposed solve, '1' shared by the two
//   solves with the factor), three dtrtrs (one with trans = 'T'),
//   K norm_rand and 2G Rf_rgamma, plus the local draws of the sampler:
//   lasso K norm_rand + K unif_rand, horseshoe 2K Rf_rgamma.
// Nothing is stored: the routine's storage of draws counts against it.
#define USE_FC_LEN_T
// [[Rcpp::depends(RcppArmadillo)]]
#include <Rcpp.h>
#include <R_ext/Lapack.h>
#include <Rmath.h>

#include <climits>
#include <cstring>
#include <vector>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#ifndef FCONE
#define FCONE
#endif

// sampler: 0 ridge, 1 lasso, 2 horseshoe. Returns a checksum of the draws so
// that no call can be dropped.
// [[Rcpp::export]]
double floor_loop(Rcpp::NumericMatrix precision, Rcpp::NumericVector linear_term,
                  int num_groups, int sampler, int iterations) {
  const int k = precision.nrow();
  std::vector<double> factor(static_cast<size_t>(k) * k), mean(k), beta(k), pp(k, 1.0),
      work(3 * static_cast<size_t>(k)), local(k, 1.0);
  std::vector<int> iwork(k);
  const double* prec = precision.begin();
  const double* lin = linear_term.begin();
  const char U = 'U', N = 'N', T = 'T', I = 'I', ONE = '1';
  const int nrhs = 1;
  double check = 0.0;
  // The shapes the benchmark's routines use (all hyperparameters a = b = 0.5):
  // group members / 2 + a, then a + b; the horseshoe's locals a + 0.5 and a + b.
  const double group_shape = (static_cast<double>(k) / num_groups) * 0.5 + 0.5;
  Rcpp::RNGScope rng;
  for (int it = 0; it < iterations; ++it) {
    std::memcpy(factor.data(), prec, sizeof(double) * k * k);
    for (int i = 0; i < k; ++i) factor[static_cast<size_t>(i) * k + i] += pp[i];
    int info = 0;
    F77_CALL(dpotrf)(&U, &k, factor.data(), &k, &info FCONE);
    if (info != 0) Rcpp::stop("dpotrf failed");
    double rcond_t = 0.0, rcond_u = 0.0;
    F77_CALL(dtrcon)(&I, &U, &N, &k, factor.data(), &k, &rcond_t, work.data(), iwork.data(),
                     &info FCONE FCONE FCONE);
    F77_CALL(dtrcon)(&ONE, &U, &N, &k, factor.data(), &k, &rcond_u, work.data(), iwork.data(),
                     &info FCONE FCONE FCONE);
    std::memcpy(mean.data(), lin, sizeof(double) * k);
    F77_CALL(dtrtrs)(&U, &T, &N, &k, &nrhs, factor.data(), &k, mean.data(), &k, &info
                     FCONE FCONE FCONE);
    F77_CALL(dtrtrs)(&U, &N, &N, &k, &nrhs, factor.data(), &k, mean.data(), &k, &info
                     FCONE FCONE FCONE);
    for (int i = 0; i < k; ++i) beta[i] = norm_rand();
    F77_CALL(dtrtrs)(&U, &N, &N, &k, &nrhs, factor.data(), &k, beta.data(), &k, &info
                     FCONE FCONE FCONE);
    if (sampler == 1) {
      for (int i = 0; i < k; ++i) local[i] = norm_rand() + unif_rand();
    } else if (sampler == 2) {
      for (int i = 0; i < k; ++i) local[i] = Rf_rgamma(1.0, 1.0);
      for (int i = 0; i < k; ++i) local[i] += Rf_rgamma(1.0, 1.0);
    }
    double group = 0.0;
    for (int g = 0; g < num_groups; ++g) {
      group += Rf_rgamma(group_shape, 1.0);
      group += Rf_rgamma(1.0, 1.0);
    }
    check += beta[0] + mean[0] + local[0] + group + rcond_t + rcond_u;
  }
  return check;
}

// Freed memory stays in this process (no trimming, no mmap'ed blocks), so a
// routine's storage, freed after one timed run, is reused by the next run
// without fresh page faults. A first touch of a page is costly in some
// sandboxes and belongs to neither the floor nor the iteration.
// [[Rcpp::export]]
bool keep_freed_memory() {
#ifdef __GLIBC__
  return mallopt(M_MMAP_MAX, 0) == 1 && mallopt(M_TRIM_THRESHOLD, INT_MAX) == 1;
#else
  return false;
#endif
}
