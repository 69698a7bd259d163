test_that("names, groups and unpenalized estimates map to the entries' codes", {
  nm <- c("(Intercept)", "a", "b", "c")
  cases <- list(
    list(group = NULL, unpen = NULL, default = TRUE,
         ids = c(0L, 0L, 0L, 0L), flags = c(FALSE, TRUE, TRUE, TRUE), levels = "all"),
    list(group = c(NA, "y", "x", "y"), unpen = "(Intercept)", default = FALSE,
         ids = c(0L, 0L, 1L, 0L), flags = c(FALSE, TRUE, TRUE, TRUE), levels = c("y", "x")),
    list(group = factor(c("p", "p", "q", "q"), levels = c("q", "z", "p")), unpen = NULL,
         default = FALSE, ids = c(1L, 1L, 0L, 0L), flags = c(TRUE, TRUE, TRUE, TRUE),
         levels = c("q", "p")),
    list(group = c(3, 3, 10, 10), unpen = c(FALSE, FALSE, TRUE, FALSE), default = FALSE,
         ids = c(0L, 0L, 1L, 1L), flags = c(TRUE, TRUE, FALSE, TRUE), levels = c("3", "10")),
    list(group = list(first = c("b", "c"), second = "a"), unpen = 1, default = FALSE,
         ids = c(0L, 1L, 0L, 0L), flags = c(FALSE, TRUE, TRUE, TRUE), levels = c("first", "second"))
  )
  for (case in cases) {
    inputs <- model_inputs(fixture_estimates(), covmatrix = fixture_covmatrix())
    problem <- parvolen:::new_problem(inputs, prior = "lasso", group = case$group,
                                      unpenalized = case$unpen, unpenalized_default = case$default)
    expect_identical(levels(problem$group), case$levels)
    args <- parvolen:::routine_problem(problem, 1)
    expect_identical(args$group, case$ids)
    expect_identical(args$penalized, case$flags)
    expect_identical(args$num_groups, length(case$levels))
  }
})

test_that("the entries' problem lists carry each prior's hyperparameters", {
  inputs <- model_inputs(fixture_estimates(), covmatrix = fixture_covmatrix())
  problem <- parvolen:::new_problem(
    inputs, prior = prior_horseshoe(group_scale = 2, local_scale = 0.5, variance_offset = 1e-4,
                                    fixed_lambda2 = 0.7))
  args <- parvolen:::routine_problem(problem, 4)
  expect_named(args, c("prior", "estimates", "precision", "unit", "group", "num_groups",
                       "penalized", "group_a", "group_b", "group_scale", "local_a", "local_b",
                       "local_scale", "fixed_lambda2", "variance_offset"))
  expect_identical(args$estimates, unname(fixture_estimates()))
  expect_identical(c(args$group_scale, args$local_scale, args$variance_offset, args$unit),
                   c(2, 0.5, 1e-4, 4))
  expect_identical(args$fixed_lambda2, 0.7)
  expect_identical(unname(args$precision),
                   parvolen:::covariance_setup_cpp(unname(fixture_covmatrix()),
                                                   problem$linear_algebra)$precision)
  for (p in list(prior_ridge(), prior_lasso())) {
    args <- parvolen:::routine_problem(parvolen:::new_problem(inputs, prior = p), 1)
    expect_false(any(c("local_a", "local_b", "local_scale") %in% names(args)))
    expect_null(args$fixed_lambda2)
  }
})

test_that("a fit holds exactly the draws of the core routine called on its inputs", {
  withr::local_options(parvolen.linear_algebra = "lapack")
  fit <- parvolen(fixture_estimates(), fixture_covmatrix(), prior = "ridge",
                  group = c(NA, "g2", "g1", "g2"), chains = 1, iterations = 20, burnin = 3,
                  thin = 2, seed = 11, group_scale = 3)
  # the call written out by hand, drawn from the same stream as chain 1, on
  # the chain's unit scale
  u <- fit$settings$units[1]
  direct <- future.apply::future_lapply(1, function(i) {
    parvolen:::normal_ridge_cpp(c(5, 1.5, -0.2, 0.05) / u, unname(fixture_covmatrix()) / u^2,
                                c(0L, 0L, 1L, 0L), 2L, c(0L, 1L, 1L, 1L), 20L, 3L, 2L,
                                0.5, 0.5, 3 / u^2, FALSE, double(), 0)
  }, future.seed = 11L)[[1]]
  arr <- unclass(fit$draws)
  expect_identical(dim(arr), c(10L, 1L, 6L))
  expect_identical(dimnames(arr)$variable,
                   c("(Intercept)", "a", "b", "c", "lambda2[g2]", "lambda2[g1]"))
  expect_identical(unname(arr[, 1, 1:4]), direct$beta * u)
  expect_identical(unname(arr[, 1, 5:6]), direct$lambda2 * u^2)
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
