# Power-scaling sensitivity against closed forms (the ridge with fixed
# group variances) and against refits with the prior actually scaled.

test_that("ridge with fixed variances: the importance-sampled means match the closed form", {
  skip_if_not_installed("loo")
  b <- c(a = 1.2, b = -0.4, c = 0.3)
  v <- matrix(c(0.2, 0.05, 0, 0.05, 0.3, 0.04, 0, 0.04, 0.25), 3)
  lambda2 <- 0.5
  fit <- parvolen(b, v, prior = prior_ridge(fixed_lambda2 = lambda2), chains = 4, iterations = 5000,
                  seed = 2)
  s <- sensitivity(fit, alpha = c(0.8, 1.25))
  q <- solve(v)
  p <- diag(1 / lambda2, 3)
  for (a in c(0.8, 1.25)) {
    prior_mean <- solve(q + a * p, q %*% b)
    likelihood_mean <- solve(a * q + p, a * q %*% b)
    expect_equal(s$table[[paste0("prior_", a)]], drop(prior_mean), tolerance = 0.02)
    expect_equal(s$table[[paste0("likelihood_", a)]], drop(likelihood_mean), tolerance = 0.02)
  }
  expect_identical(s$scaled, "the coefficients' normal prior (fixed group variances)")
  expect_true(all(s$shifts$method == "importance"))
})

test_that("the scaled prior is the prior to the power alpha, and a refit samples it", {
  for (alpha in c(0.8, 1.25)) {
    prior <- prior_horseshoe(group_a = 0.5, group_b = 0.7, group_scale = 2)
    scaled <- scaled_prior(prior, alpha)
    grid <- 10^seq(-3, 3, length.out = 50)
    log_density <- function(l, h) (h[["group_b"]] - 1) * log(l) - (h[["group_a"]] + h[["group_b"]]) *
      log1p(l / h[["group_scale"]])
    difference <- alpha * log_density(grid, prior$hyper) - log_density(grid, scaled$hyper)
    expect_equal(difference, rep(difference[1], 50), tolerance = 1e-10)
  }
  expect_null(scaled_prior(prior_horseshoe(), 0.6))   # group_a' = 0.6 * 1.5 - 1 < 0: improper
  expect_equal(scaled_prior(prior_ridge(fixed_lambda2 = 2), 1.25)$fixed_lambda2, 1.6)
  # the likelihood refit is the fit of the same estimates with covmatrix / alpha
  fit <- quick_fit(group = c(NA, 1, 1, 2))
  refit <- scaled_refit(fit, "likelihood", 1.25)
  direct <- quick_fit(group = c(NA, 1, 1, 2), covmatrix = fixture_covmatrix() / 1.25)
  expect_identical(refit$draws, direct$draws)
})

test_that("horseshoe: importance sampling agrees with a brute-force refit with the prior scaled", {
  skip_if_not_installed("loo")
  est <- c(a = 1.2, b = 0.1, c = -0.05, d = 0.6)
  fit <- parvolen(est, covmatrix = diag(0.1, 4), chains = 4, iterations = 4000, seed = 9)
  s <- sensitivity(fit, alpha = c(0.8, 1.25), refit = FALSE)
  for (a in c(0.8, 1.25)) {
    brute <- scaled_refit(fit, "prior", a)
    values <- sensitivity_variables(brute)
    is <- s$shifts[s$shifts$component == "prior" & s$shifts$alpha == a, ]
    expect_lt(max(abs(is$mean - colMeans(values)) / apply(values, 2, sd)), 0.08)
  }
})

test_that("diagnoses and the summary's flag", {
  sens <- cbind(prior = c(0.01, 0.2, 0.2, 0.2), likelihood = c(0.3, 0.01, 0.2, 0.2))
  shift <- cbind(prior = c(0, 0, -0.1, 0.01), likelihood = c(0.1, 0, 0.1, 0.01))
  expect_identical(sensitivity_diagnosis(sens, shift),
                   c("-", "prior-dominated", "prior-data conflict", "informative prior"))
  skip_if_not_installed("loo")
  fit <- parvolen(lm(mpg ~ ., data = mtcars), seed = 1, chains = 4, iterations = 3000,
                  group = list(engine = c("cyl", "disp", "hp", "carb"), body = c("wt", "qsec", "vs"),
                               drivetrain = c("drat", "am", "gear")))
  s <- sensitivity(fit)
  flagged <- sub("^log ", "", s$table$variable[s$table$diagnosis == "prior-dominated"])
  expect_true(length(flagged) > 0)
  sm <- summary(fit)
  expect_identical(sm$prior_dominated, flagged)
  # at large K the flag reads evenly spaced draws; here 2,000 of 12,000
  few <- prior_dominated_groups(fit, budget = 1)
  near <- sub("^log ", "", s$table$variable[s$table$prior >= 0.05 & s$table$likelihood < 0.1])
  expect_true(all(few %in% near))
  printed <- capture.output(print(sm))
  expect_length(grep("^Prior-dominated group variance", printed), 1L)
  expect_error(sensitivity(fit, alpha = 1.1), "^`alpha` must be two powers", class = "parvolen_input_error")
})
