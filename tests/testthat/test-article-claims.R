# Conclusions that the articles and the README draw from their outputs,
# checked against a reference outside the code that prints them, so that a
# change which makes one false fails here rather than on the web site.

test_that("the two identifications of a lavaan model shrink to one answer within Monte Carlo error", {
  skip_if_not_installed("lavaan")
  fits <- list(marker = political_democracy(), std.lv = political_democracy(std.lv = TRUE))
  regressions <- c("dem60~ind60", "dem65~ind60", "dem65~dem60")

  # one model on the standardised scale: lavaan's own standardised solution
  std_all <- lapply(fits, function(f) {
    s <- lavaan::standardizedSolution(f)
    s <- s[s$op == "~", ]
    stats::setNames(s$est.std, paste0(s$lhs, "~", s$rhs))[regressions]
  })
  expect_equal(std_all$marker, std_all$std.lv, tolerance = 1e-6)
  inputs <- lapply(fits, model_inputs)
  for (f in names(fits)) {
    expect_equal(inputs[[f]]$standardized$estimates[regressions], std_all[[f]], tolerance = 1e-6)
  }

  shrunk <- lapply(fits, parvolen, iterations = 4000, seed = 1)
  medians <- sapply(shrunk, function(f) coef(f, standardized = TRUE)[regressions])
  mc_error <- sapply(shrunk, function(f) {
    d <- sweep(posterior::as_draws_matrix(f)[, regressions], 2, f$scale[regressions], "*")
    apply(d, 2, posterior::mcse_median)
  })
  z <- (medians[, "marker"] - medians[, "std.lv"]) / sqrt(rowSums(mc_error^2))
  expect_true(all(abs(z) < 4), info = paste(names(z), round(z, 2), collapse = ", "))
})

test_that("the group variances summary() calls prior-dominated are those sensitivity() diagnoses so", {
  skip_if_not_installed("loo")
  fit <- lm(mpg ~ ., data = mtcars)
  groups <- list(engine = c("cyl", "disp", "hp", "carb"), body = c("wt", "qsec", "vs"),
                 drivetrain = c("drat", "am", "gear"))
  shrunk <- parvolen(fit, prior = "horseshoe", group = groups, iterations = 4000, seed = 1)
  named <- summary(shrunk)$prior_dominated
  expect_true(all(named %in% paste0("lambda2[", names(groups), "]")))
  table <- sensitivity(shrunk)$table
  # sensitivity() reports the group variances on the log scale
  diagnosed <- table$variable[startsWith(table$variable, "log lambda2[") &
                                table$diagnosis == "prior-dominated"]
  expect_setequal(named, sub("^log ", "", diagnosed))
})

# The difference of two fits' posterior medians of each variable in units of
# its Monte Carlo standard error (from each fit's draws, on one scale).
median_z <- function(a, b, variables, scale_b = 1) {
  mcse <- function(f, s) {
    vapply(variables, function(v) posterior::mcse_median(posterior::extract_variable(f$draws, v) / s),
           numeric(1))
  }
  ma <- vapply(variables, function(v) stats::median(posterior::extract_variable(a$draws, v)), numeric(1))
  mb <- vapply(variables, function(v) stats::median(posterior::extract_variable(b$draws, v)), numeric(1))
  (ma - mb / scale_b) / sqrt(mcse(a, 1)^2 + mcse(b, scale_b)^2)
}

test_that("Get started's three samplers give one posterior on its grouped example", {
  fit <- lm(mpg ~ ., data = mtcars)
  groups <- list(engine = c("cyl", "disp", "hp", "carb"), body = c("qsec", "vs"),
                 drivetrain = c("drat", "am", "gear"))
  fits <- lapply(c(rescaling = "rescaling", collapsed = "collapsed", gibbs = "gibbs"), function(s) {
    parvolen(fit, prior = "horseshoe", group = groups, unpenalized = c("(Intercept)", "wt"),
             sampler = s, seed = 1)
  })
  variables <- c(names(fit$coefficients), paste0("lambda2[", names(groups), "]"))
  for (s in c("collapsed", "gibbs")) {
    z <- median_z(fits$rescaling, fits[[s]], variables)
    # 14 comparisons per sampler: |z| past 4 has a chance of about 1e-3
    expect_true(all(abs(z) < 4), info = paste(s, ":", paste(names(z), round(z, 2), collapse = ", ")))
  }
})

test_that("estimates in dollars and in millions of dollars give one posterior, scaled (Get started)", {
  dollars <- c(a = 1e7, b = 1e5)
  in_dollars <- suppressWarnings(parvolen(dollars, covmatrix = diag(2) * 1e12, seed = 1))
  in_millions <- suppressWarnings(parvolen(dollars / 1e6, covmatrix = diag(2), group_scale = 1e-12,
                                           seed = 1))
  z <- median_z(in_millions, in_dollars, c("a", "b"), scale_b = 1e6)
  expect_true(all(abs(z) < 4), info = paste(round(z, 2), collapse = ", "))
})

test_that("an estimate ten standard errors from zero is not shrunk to zero by any prior (internals article)", {
  # the likelihood alone puts the median at 1e7; a prior whose scale is one
  # dollar may pull it by a fraction of a standard error (1e6), not to zero
  for (prior in c("ridge", "lasso", "horseshoe")) {
    fit <- suppressWarnings(parvolen(c(a = 1e7, b = 1e5), covmatrix = diag(2) * 1e12, prior = prior,
                                     seed = 1))
    expect_lt(abs(coef(fit)[["a"]] - 1e7), 0.5e6)
  }
})
