# Statistical calibration of the samplers: a short version of tools/sbc.R (the
# full run writes validation/). Slow, so it runs only when asked for:
#   PARVOLEN_SBC=true Rscript tools/test.R

local_sbc <- function(env = parent.frame()) {
  skip_if_not(identical(Sys.getenv("PARVOLEN_SBC"), "true"),
              "calibration checks run with PARVOLEN_SBC=true")
  harness <- test_path("..", "..", "tools", "sbc.R")
  skip_if_not(file.exists(harness), "tools/sbc.R is not at hand (source tree only)")
  skip_if_not_installed("future.apply")
  h <- new.env()
  sys.source(harness, envir = h)
  old <- future::plan(future::sequential)
  withr::defer(future::plan(old), envir = env)
  withr::local_seed(20180, .local_envir = env)
  h
}

# Smallest p-value of a setting times its number of tests.
bonferroni_min_p <- function(summary) min(1, min(summary$p_value) * nrow(summary))

test_that("the ridge with fixed group variances draws from its exact normal posterior", {
  h <- local_sbc()
  res <- h$sbc_ridge_fixed_check(n = 20000L)
  expect_equal(nrow(res), 3L)
  # Mean and covariance of independent draws, each against its chi-square.
  expect_true(all(res$mean_p > 1e-3), info = paste(format(res$mean_p), collapse = " "))
  expect_true(all(res$cov_p > 1e-3), info = paste(format(res$cov_p), collapse = " "))
  expect_true(all(res$max_abs_z_mean < 4.5 & res$max_abs_z_cov < 4.5))
})

test_that("ranks of the true parameters among posterior draws are uniform for every prior", {
  h <- local_sbc()
  settings <- list(
    h$sbc_setting("ridge", 3),
    h$sbc_setting("lasso", 1),
    h$sbc_setting("horseshoe", 3, group_a = 2, group_b = 2, burnin = 2000L, thin = 50L)
  )
  for (s in settings) {
    run <- h$sbc_run_setting(s, reps = 300L)
    expect_length(run$failures, 0L)
    expect_identical(dim(run$ranks), c(300L, length(h$sbc_parameter_names(s))))
    expect_true(all(run$ranks >= 0L & run$ranks <= h$sbc_draws))
    sm <- h$sbc_summary(run)
    expect_gt(bonferroni_min_p(sm), 0.001)
    # Thinned draws are close to independent.
    expect_lt(max(abs(sm$lag1_autocorrelation)), 0.1)
  }
})

test_that("the calibration check flags a sampler run with the wrong prior", {
  h <- local_sbc()
  run <- h$sbc_run_setting(h$sbc_negative_control(), reps = 300L)
  sm <- h$sbc_summary(run)
  expect_lt(min(sm$p_value[startsWith(sm$parameter, "lambda2")]), 1e-6)
})

test_that("the exact-likelihood sampler is calibrated on a small logistic regression, and a wrong prior is flagged", {
  h <- local_sbc()
  skip_if_not_installed("loo")
  exact <- h$sbc_run_setting(h$sbc_glm_setting("logistic", 40L), reps = 300L)
  expect_length(exact$failures, 0L)
  # separated outcomes are set aside, nothing else
  expect_identical(names(exact$discarded_why), rep("separated", length(exact$discarded_why)))
  expect_identical(nrow(exact$ranks) + exact$discarded, 300L)
  expect_identical(colnames(exact$ranks), h$sbc_parameter_names(exact$setting))
  expect_gt(bonferroni_min_p(h$sbc_summary(exact)), 0.001)
  wrong <- h$sbc_glm_controls()[[3L]]
  run <- h$sbc_run_setting(wrong, reps = 300L)
  sm <- h$sbc_summary(run)
  expect_lt(min(sm$p_value[startsWith(sm$parameter, "lambda2")]), 1e-6)
})
