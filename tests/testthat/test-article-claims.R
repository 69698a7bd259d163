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
