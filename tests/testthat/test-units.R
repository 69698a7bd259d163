# Units: the chains run on a scale derived from the data, so the answer does
# not depend on the units the estimates come in.

dollars <- c(a = 1e7, b = 1e5)
dollars_cov <- diag(2) * 1e12

# Medians of two fits agree when they differ by less than `z` Monte Carlo
# standard errors (per variable, after dividing the first by `c`).
expect_same_medians <- function(fit, twin, c = 1, variables = names(fit$estimates), z = 4) {
  for (v in variables) {
    d1 <- posterior::extract_variable_matrix(fit$draws, v) / c
    d2 <- posterior::extract_variable_matrix(twin$draws, v)
    se <- sqrt(posterior::mcse_median(d1)^2 + posterior::mcse_median(d2)^2)
    expect_lt(abs(stats::median(d1) - stats::median(d2)), z * se, label = v)
  }
}

quiet_fit <- function(...) {
  withCallingHandlers(parvolen(...), parvolen_scale_warning = function(w) invokeRestart("muffleWarning"))
}

test_that("estimates in dollars are not shrunk to zero, and agree with their twin in millions", {
  for (prior in c("horseshoe", "lasso", "ridge")) {
    expect_warning(
      fit <- parvolen(dollars, dollars_cov, prior = prior, iterations = 4000, seed = 1),
      class = "parvolen_scale_warning")
    # the same model in millions of dollars
    twin <- quiet_fit(dollars / 1e6, dollars_cov / 1e12, prior = prior, group_scale = 1e-12,
                      iterations = 4000, seed = 2)
    expect_gt(coef(fit)[["a"]], 9e6)
    expect_same_medians(fit, twin, c = 1e6)
  }
})

test_that("posterior medians are equivariant under a change of units", {
  x <- c(a = 1.5, b = -0.2, c = 0.05, d = 0.8)
  v <- diag(c(0.2, 0.2, 0.3, 0.25))
  v[1, 2] <- v[2, 1] <- 0.05
  for (prior in c("horseshoe", "lasso", "ridge")) {
    base <- parvolen(x, v, prior = prior, group = c(1, 1, 2, 2), group_scale = 0.5,
                     iterations = 4000, seed = 3)
    for (c in c(1e-4, 1e5)) {
      scaled <- parvolen(x * c, v * c^2, prior = prior, group = c(1, 1, 2, 2),
                         group_scale = 0.5 * c^2, iterations = 4000, seed = 4)
      expect_same_medians(scaled, base, c = c)
      expect_same_medians(scaled, base, c = c^2, variables = c("lambda2[1]", "lambda2[2]"))
    }
  }
})

test_that("each chain is the routine on its own unit scale, mapped back", {
  x <- c(a = 1500, b = -200, c = 50)
  v <- diag(c(2e5, 2e5, 3e5))
  fit <- parvolen(x, v, prior = "lasso", chains = 2, iterations = 20, burnin = 3, thin = 2,
                  seed = 11, group_scale = 3e6, fixed_lambda2 = 4e6)
  units <- fit$settings$units
  expect_identical(units, 1024 * c(1 / 8, 8))
  direct <- future.apply::future_lapply(1:2, function(i) {
    u <- units[i]
    parvolen:::normal_lasso_cpp(x / u, unname(v) / u^2, c(0L, 0L, 0L), 1L, c(1L, 1L, 1L), 20L, 3L,
                                2L, 0.5, 0.5, 3e6 / u^2, TRUE, 4e6 / u^2, 0)
  }, future.seed = 11L)
  arr <- unclass(fit$draws)
  for (i in 1:2) expect_identical(unname(arr[, i, ]), direct[[i]]$beta * units[i])

  # a variance offset is added on the data's scale, so every chain runs there
  fit <- quiet_fit(x, v, prior = "horseshoe", chains = 3, iterations = 20, seed = 1,
                   variance_offset = 1e-6)
  expect_identical(fit$settings$units, rep(1024, 3))
})

test_that("a chain that sticks shows in Rhat once chains start apart", {
  # Started in the user's units (group variance 1 against data at 1e7), a
  # chain sits at zero; started on the data's scale it does not.
  problem <- suppressWarnings(parvolen:::new_problem(
    model_inputs(dollars, covmatrix = dollars_cov), prior = "ridge", unpenalized_default = FALSE))
  schedule <- list(iterations = 1000L, burnin = 500L, thin = 1L, adapt = 500L)
  rhat_a <- function(units) {
    out <- parvolen:::run_chains(problem, schedule, units, count = 1500, seed = 5)
    draws <- parvolen:::bind_draws(out, problem)
    list(rhat = posterior::rhat(posterior::extract_variable_matrix(draws, "a")),
         median = stats::median(posterior::extract_variable_matrix(draws, "a")))
  }
  alike <- rhat_a(rep(1, 4))
  expect_lt(alike$rhat, 1.01)       # every chain stuck alike: Rhat cannot tell
  expect_lt(abs(alike$median), 1e3)
  apart <- rhat_a(c(1, 2^21, 2^23, 2^25))
  expect_gt(apart$rhat, 1.5)        # the stuck chain is flagged
  # parvolen() itself starts every chain where the data are
  fit <- quiet_fit(dollars, dollars_cov, prior = "ridge", chains = 4, seed = 5)
  a <- posterior::extract_variable_matrix(fit$draws, "a")
  expect_gt(stats::median(a), 9e6)
  expect_lt(posterior::rhat(a), 1.01)
})

test_that("the scale warning speaks when the prior's scale is far from the data's, once", {
  caught <- list()
  withCallingHandlers(
    parvolen(dollars, dollars_cov, chains = 2, iterations = 50, burnin = 10, seed = 1),
    parvolen_scale_warning = function(w) {
      caught[[length(caught) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
  expect_length(caught, 1L)
  expect_match(conditionMessage(caught[[1]]),
               "scale of about 7.1e\\+06 .* 7.1e\\+06 times larger than the prior's scale sqrt\\(group_scale\\) = 1\\..*set `group_scale`")
  expect_warning(parvolen(c(a = 2e-4, b = 1e-5), diag(2) * 1e-9, group = c("x", "y"), chains = 1,
                          iterations = 20, seed = 1),
                 "estimates of group 'y' .* 30000 times smaller .*Also off: 'x'", class = "parvolen_scale_warning")
  expect_warning(parvolen(dollars, dollars_cov, prior = prior_ridge(fixed_lambda2 = 1), chains = 1,
                          iterations = 20, seed = 1),
                 "sqrt\\(fixed_lambda2\\) = 1.*set `fixed_lambda2`", class = "parvolen_scale_warning")
  # ordinary standardised inputs, or a group_scale that matches the data: quiet
  cars <- mtcars
  cars[-1] <- scale(cars[-1])
  expect_no_warning(parvolen(lm(mpg ~ ., data = cars), chains = 1, iterations = 20, seed = 1))
  expect_no_warning(parvolen(dollars, dollars_cov, group_scale = 1e13, chains = 1, iterations = 20,
                             seed = 1))
})

test_that("a given seed leaves the caller's random-number state as it was", {
  run <- function() parvolen(c(a = 1, b = 0.5), diag(2) * 0.1, chains = 2, iterations = 20, seed = 3)
  withr::with_seed(9, {
    before <- .Random.seed
    run()
    expect_identical(.Random.seed, before)
  })
  withr::with_preserve_seed({
    rm(".Random.seed", envir = globalenv())
    kind <- RNGkind()
    run()
    expect_false(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
    expect_identical(RNGkind(), kind)
  })
  # without a seed the chains continue the caller's stream
  withr::with_seed(9, {
    before <- .Random.seed
    parvolen(c(a = 1, b = 0.5), diag(2) * 0.1, chains = 2, iterations = 20)
    expect_false(identical(.Random.seed, before))
  })
})
