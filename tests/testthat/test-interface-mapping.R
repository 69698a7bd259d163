test_that("names, groups and unpenalized estimates map to the routine's codes", {
  nm <- c("(Intercept)", "a", "b", "c")
  cases <- list(
    list(group = NULL, unpen = parvolen:::default_unpenalized(),
         ids = c(0L, 0L, 0L, 0L), flags = c(0L, 1L, 1L, 1L), levels = "all"),
    list(group = c(NA, "y", "x", "y"), unpen = "(Intercept)",
         ids = c(0L, 0L, 1L, 0L), flags = c(0L, 1L, 1L, 1L), levels = c("y", "x")),
    list(group = factor(c("p", "p", "q", "q"), levels = c("q", "z", "p")), unpen = NULL,
         ids = c(1L, 1L, 0L, 0L), flags = c(1L, 1L, 1L, 1L), levels = c("q", "p")),
    list(group = c(3, 3, 10, 10), unpen = c(FALSE, FALSE, TRUE, FALSE),
         ids = c(0L, 0L, 1L, 1L), flags = c(1L, 1L, 0L, 1L), levels = c("3", "10")),
    list(group = list(first = c("b", "c"), second = "a"), unpen = 1,
         ids = c(0L, 1L, 0L, 0L), flags = c(0L, 1L, 1L, 1L), levels = c("first", "second"))
  )
  schedule <- list(chains = 1L, iterations = 10L, burnin = 5L, thin = 2L)
  for (case in cases) {
    penalized <- !parvolen:::check_unpenalized(
      if (isTRUE(attr(case$unpen, "parvolen_default"))) "(Intercept)" else case$unpen, nm)
    group <- parvolen:::check_group(case$group, nm)
    expect_identical(levels(group), case$levels)
    args <- parvolen:::routine_arguments(fixture_estimates(), fixture_covmatrix(), group,
                                         penalized, schedule, prior_lasso())
    expect_identical(args$group, case$ids)
    expect_identical(args$penalized, case$flags)
    expect_identical(args$num_groups, length(case$levels))
  }
})

test_that("the argument lists follow the routines' order, hyperparameters included", {
  args <- parvolen:::routine_arguments(
    fixture_estimates(), fixture_covmatrix(), factor(rep("all", 4)), c(FALSE, TRUE, TRUE, TRUE),
    list(iterations = 30L, burnin = 4L, thin = 3L),
    prior_horseshoe(group_scale = 2, local_scale = 0.5, variance_offset = 1e-4), fixed_lambda2 = 0.7)
  expect_named(args, names(formals(parvolen:::normal_horseshoe_cpp)))
  expect_identical(args$estimates, unname(fixture_estimates()))
  expect_identical(c(args$group_scale, args$local_scale, args$variance_offset), c(2, 0.5, 1e-4))
  expect_true(args$fix_lambda2)
  expect_identical(args$lambda2_values, 0.7)
  for (p in list(prior_ridge(), prior_lasso())) {
    args <- parvolen:::routine_arguments(
      fixture_estimates(), fixture_covmatrix(), factor(rep("all", 4)), rep(TRUE, 4),
      list(iterations = 30L, burnin = 4L, thin = 3L), p)
    expect_named(args, names(formals(parvolen:::sampler_routine(p$name))))
    expect_false(args$fix_lambda2)
  }
})

test_that("a fit holds exactly the draws of the routine called with the mapped arguments", {
  fit <- parvolen(fixture_estimates(), fixture_covmatrix(), prior = "ridge",
                  group = c(NA, "g2", "g1", "g2"), chains = 1, iterations = 20, burnin = 3,
                  thin = 2, seed = 11, group_scale = 3)
  # the call written out by hand, drawn from the same stream as chain 1
  direct <- future.apply::future_lapply(1, function(i) {
    parvolen:::normal_ridge_cpp(c(5, 1.5, -0.2, 0.05), unname(fixture_covmatrix()),
                                c(0L, 0L, 1L, 0L), 2L, c(0L, 1L, 1L, 1L), 20L, 3L, 2L,
                                0.5, 0.5, 3, FALSE, double(), 0)
  }, future.seed = 11L)[[1]]
  arr <- unclass(fit$draws)
  expect_identical(dim(arr), c(10L, 1L, 6L))
  expect_identical(dimnames(arr)$variable,
                   c("(Intercept)", "a", "b", "c", "lambda2[g2]", "lambda2[g1]"))
  expect_identical(unname(arr[, 1, 1:4]), direct$beta)
  expect_identical(unname(arr[, 1, 5:6]), direct$lambda2)
})

test_that("names flow from the input, the covariance matrix or stable defaults", {
  v <- fixture_covmatrix()
  fit <- parvolen(unname(fixture_estimates()), v, chains = 1, iterations = 20, burnin = 0, seed = 1)
  expect_named(coef(fit), paste0("beta[", 1:4, "]"))
  expect_false(any(!fit$penalized))
  dimnames(v) <- list(letters[1:4], letters[1:4])
  fit <- parvolen(unname(fixture_estimates()), v, chains = 1, iterations = 20, burnin = 0, seed = 1)
  expect_named(coef(fit), letters[1:4])
})

test_that("an unpenalized estimate is left unshrunk and a fixed ridge stores only coefficients", {
  x <- c(big = 40, small = 0.1, tiny = -0.1)
  v <- diag(0.01, 3)
  fit <- parvolen(x, v, unpenalized = "big", prior = "ridge", chains = 2, iterations = 500,
                  burnin = 100, seed = 3, fixed_lambda2 = 1e-4)
  expect_equal(unname(coef(fit)["big"]), 40, tolerance = 0.01)
  expect_lt(abs(coef(fit)["small"]), 0.02)
  expect_identical(posterior::variables(fit$draws), names(x))
  expect_identical(posterior::niterations(fit$draws), 500L)
})

test_that("fitted models give their coefficients and covariance matrix", {
  lm_fit <- lm(mpg ~ wt + hp, data = mtcars)
  fit <- parvolen(lm_fit, chains = 1, iterations = 20, burnin = 0, seed = 1)
  expect_identical(fit$estimates, coef(lm_fit))
  expect_equal(fit$covmatrix, vcov(lm_fit))
  expect_identical(unname(fit$penalized), c(FALSE, TRUE, TRUE))
  expect_true(fit$settings$intercept_default)
  glm_fit <- glm(am ~ wt, data = mtcars, family = binomial)
  expect_identical(parvolen(glm_fit, chains = 1, iterations = 20, seed = 1)$estimates, coef(glm_fit))
  skip_if_not_installed("lme4")
  mixed <- lme4::lmer(Reaction ~ Days + (1 | Subject), data = lme4::sleepstudy)
  fit <- parvolen(mixed, chains = 1, iterations = 20, seed = 1)
  expect_identical(fit$estimates, lme4::fixef(mixed))
})
