# The optimised routines against the plain R statement of the same Gibbs
# steps (restate_run(), helper-restate.R) on random inputs: R's generator in
# the same order, R's own linear algebra, so the draws agree up to rounding
# in the last bits, not exactly.

reference_inputs <- function(k = 7) {
  set.seed(101)
  a <- matrix(rnorm(k * k), k)
  cov <- crossprod(a) / k + diag(0.5, k)
  list(estimates = c(2.5, -1.5, rnorm(k - 2, sd = 0.3)), covmatrix = (cov + t(cov)) / 2,
       group = rep(0:2, length.out = k), penalized = c(1L, 1L, 0L, rep(1L, k - 3)))
}

test_that("each sampler follows its Gibbs steps draw for draw", {
  x <- reference_inputs()
  hp <- c(0.5, 0.5, 1, 0.5, 0.5, 1)
  cases <- list(
    list(sampler = "ridge", offset = 0.01),
    list(sampler = "lasso", offset = 0.01),
    list(sampler = "horseshoe", offset = 0)
  )
  for (case in cases) {
    routine <- function() {
      common <- list(x$estimates, x$covmatrix, x$group, 3L, x$penalized, 40L, 5L, 2L,
                     hp[1], hp[2], hp[3])
      tail_args <- list(FALSE, numeric(0), case$offset)
      switch(case$sampler,
        ridge = do.call(normal_ridge_cpp, c(common, tail_args)),
        lasso = do.call(normal_lasso_cpp, c(common, tail_args)),
        horseshoe = do.call(normal_horseshoe_cpp, c(common, as.list(hp[4:6]), tail_args)))
    }
    set.seed(7)
    got <- routine()
    set.seed(7)
    want <- restate_run(case$sampler, x$estimates, x$covmatrix, x$group, 3L, x$penalized,
                        40L, 5L, 2L, hp[1], hp[2], hp[3], hp[4], hp[5], hp[6],
                        variance_offset = case$offset)
    expect_identical(names(got), names(want), label = case$sampler)
    expect_identical(lapply(got, dim), lapply(want, dim), label = case$sampler)
    expect_equal(got, want, tolerance = 1e-10, label = case$sampler)
  }
})

test_that("the ridge with fixed group variances draws from one normal throughout", {
  x <- reference_inputs(6)
  values <- c(0.5, 2, 1)
  set.seed(11)
  got <- normal_ridge_cpp(x$estimates, x$covmatrix, x$group, 3L, x$penalized, 25L, 0L, 1L,
                          0.5, 0.5, 1, TRUE, values, 0.3)
  set.seed(11)
  want <- restate_run("ridge", x$estimates, x$covmatrix, x$group, 3L, x$penalized, 25L, 0L, 1L,
                      0.5, 0.5, 1, fix_lambda2 = TRUE, lambda2_values = values,
                      variance_offset = 0.3)
  expect_null(got$lambda2)
  expect_null(got$gamma2)
  expect_equal(got$beta, want$beta, tolerance = 1e-10)
})
