# Multiply imputed data: the fits pooled by Rubin's rules with full matrices.

imputed_fits <- function() {
  imp <- mice::mice(mice::nhanes, m = 5, seed = 1, printFlag = FALSE)
  with(imp, lm(chl ~ age + bmi + hyp))
}

test_that("a mira is pooled as mice::pool() pools it, with the full covariance matrix by hand", {
  skip_if_not_installed("mice")
  fit <- imputed_fits()
  inputs <- model_inputs(fit)
  pooled <- mice::pool(fit)$pooled
  expect_identical(names(inputs$estimates), as.character(pooled$term))
  expect_equal(unname(inputs$estimates), pooled$estimate, tolerance = 1e-12)
  expect_equal(unname(diag(inputs$covmatrix)), pooled$t, tolerance = 1e-12)
  expect_equal(unname(inputs$imputation$fmi), pooled$fmi, tolerance = 1e-12)
  expect_equal(unname(inputs$imputation$df), pooled$df, tolerance = 1e-12)

  # W + (1 + 1/m) B, written out entry by entry
  m <- 5L
  est <- lapply(fit$analyses, coef)
  covs <- lapply(fit$analyses, vcov)
  qbar <- Reduce(`+`, est) / m
  k <- length(qbar)
  total <- matrix(0, k, k, dimnames = list(names(qbar), names(qbar)))
  for (i in seq_len(k)) for (j in seq_len(k)) {
    within <- mean(vapply(covs, function(v) v[i, j], 0))
    between <- sum(vapply(est, function(e) (e[i] - qbar[i]) * (e[j] - qbar[j]), 0)) / (m - 1)
    total[i, j] <- within + (1 + 1 / m) * between
  }
  expect_equal(inputs$covmatrix, total, tolerance = 1e-12)
  expect_true(any(abs(total[upper.tri(total)]) > 0))
  # the scale is the mean of the imputations' scales
  expect_equal(inputs$scale, Reduce(`+`, lapply(fit$analyses, function(f) model_inputs(f)$scale)) / m)
  expect_identical(inputs$unpenalized, "(Intercept)")
  expect_identical(inputs$imputation$m, 5L)
  expect_output(print(inputs), "Pooled from 5 imputations by Rubin's rules")
  expect_output(print(inputs), "fmi")

  # a list of the same fits is the same
  expect_identical(model_inputs(fit$analyses), inputs)
  shrunk <- parvolen(fit, chains = 1, iterations = 100, burnin = 50, seed = 1)
  expect_identical(shrunk$estimates, inputs$estimates)
})

test_that("pooling refuses what it cannot pool", {
  skip_if_not_installed("mice")
  fit <- imputed_fits()
  expect_error(model_inputs(mice::pool(fit)), "^`x` is a pool\\(\\) result, which keeps only the variances",
               class = "parvolen_input_error")
  mixed <- list(lm(mpg ~ wt, mtcars), glm(am ~ wt, binomial, mtcars))
  expect_error(model_inputs(mixed), "^`x` is a list of fits of different classes \\('lm', 'glm'\\)",
               class = "parvolen_input_error")
  expect_error(model_inputs(list(lm(mpg ~ wt, mtcars))), "^`x` is a list: give the fits of two or more",
               class = "parvolen_input_error")
  different <- list(lm(mpg ~ wt, mtcars), lm(mpg ~ hp, mtcars))
  expect_error(model_inputs(different), "^`x` holds imputations whose fits have different estimates \\(imputation 2: 'wt', 'hp'\\)",
               class = "parvolen_input_error")
})
