# Decision summaries: probability of direction, of exceeding a size that
# matters, and the shrinkage factor, each against a plain-R computation.

test_that("the shrinkage factors are the diagonal of (Q + P)^-1 P, draw by draw", {
  for (prior in c("ridge", "lasso", "horseshoe")) {
    fit <- quick_fit(prior = prior, group = c(NA, 1, 1, 2))
    kappa <- shrinkage_factor_draws(fit)
    q <- solve(fixture_covmatrix())
    m <- as.matrix(fit)
    tau2 <- if (prior == "ridge") matrix(1, nrow(m), 3) else local_variance_draws(fit)
    for (d in c(1, 137, 400)) {
      lambda2 <- m[d, c("lambda2[1]", "lambda2[1]", "lambda2[2]")]
      p <- c(0, 1 / (lambda2 * tau2[d, ]))
      expected <- diag(solve(q + diag(p)) %*% diag(p))
      expect_equal(unname(kappa[d, -1]), expected[-1], tolerance = 1e-10)
    }
    expect_true(all(is.na(kappa[, "(Intercept)"])))
    expect_identical(attr(kappa, "draws"), 400L)
  }
})

test_that("uncorrelated estimates: kappa is 1 / (1 + lambda2 tau2 / se^2) and the mean is (1 - E[kappa]) b", {
  est <- c(a = 1.2, b = 0.3, c = -0.05, d = 2)
  se2 <- c(0.1, 0.2, 0.1, 0.3)
  fit <- parvolen(est, covmatrix = diag(se2), chains = 4, iterations = 5000, burnin = 1000, seed = 3)
  m <- as.matrix(fit)
  tau2 <- local_variance_draws(fit)
  closed <- 1 / (1 + m[, "lambda2[all]"] * tau2 / rep(se2, each = nrow(m)))
  expect_equal(unname(shrinkage_factor_draws(fit)), unname(closed), tolerance = 1e-12, ignore_attr = TRUE)
  d <- decisions(fit)
  rao_blackwell <- (1 - d$kappa) * est
  mcse <- vapply(names(est), function(v) posterior::mcse_mean(posterior::subset_draws(fit$draws, v)), 0)
  expect_true(all(abs(colMeans(m[, names(est)]) - rao_blackwell) < 5 * mcse))
})

test_that("decisions() restates the draws: direction, size and shrinkage", {
  fit <- quick_fit(group = c(NA, 1, 1, 2))
  m <- as.matrix(fit)[, names(fixture_estimates())]
  d <- decisions(fit, rope = c(a = 1, b = 0.1), level = 0.9)
  expect_named(d, c("term", "group", "penalized", "median", "direction", "p_direction", "rope",
                    "p_beyond", "kappa", "kappa.low", "kappa.high"))
  expect_identical(d$group, c("(unpenalized)", "1", "1", "2"))
  positive <- colMeans(m > 0)
  expect_equal(d$p_direction, unname(pmax(positive, 1 - positive)))
  expect_identical(d$direction, unname(ifelse(positive >= 0.5, "+", "-")))
  expect_identical(d$rope, c(NA, 1, 0.1, NA))
  expect_equal(d$p_beyond[2:3], unname(c(mean(abs(m[, "a"]) > 1), mean(abs(m[, "b"]) > 0.1))))
  kappa <- shrinkage_factor_draws(fit)
  expect_equal(d$kappa.low[2], unname(quantile(kappa[, "a"], 0.05)))
  # summary() and tidy() carry the same numbers
  s <- suppressWarnings(summary(fit, rope = 0.5))
  expect_equal(s$estimates$p_direction, d$p_direction)
  expect_equal(s$estimates$kappa, d$kappa)
  expect_equal(s$estimates$p_beyond, unname(colMeans(abs(m) > 0.5)))
  t <- tidy(fit, rope = 0.5, effects = c("estimates", "group_variances"))
  expect_equal(t$kappa[1:4], d$kappa)
  expect_true(all(is.na(t$p_direction[5:6])))
  # a rope on the standardised scale of a regression
  lm_fit <- parvolen(lm(mpg ~ wt + hp, data = mtcars), chains = 2, iterations = 300, seed = 1)
  std <- decisions(lm_fit, rope = 0.2, standardized = TRUE)
  draws <- as.matrix(lm_fit)[, c("wt", "hp")] * rep(lm_fit$scale[c("wt", "hp")], each = 600)
  expect_equal(std$p_beyond[2:3], unname(colMeans(abs(draws) > 0.2)))
  # printed as a rounded table, one row per estimate, still a data frame underneath
  expect_s3_class(d, "data.frame")
  out <- capture.output(print(d))
  expect_match(out[1], "^Decisions per estimate: probability of direction, of exceeding `rope`")
  expect_identical(out[2], "Medians and `rope` in the units of the estimates given")
  expect_true(all(vapply(names(fixture_estimates()), function(n) any(startsWith(out, paste0(n, " "))), TRUE)))
})

test_that("bad ropes and misspelt arguments are refused by name", {
  fit <- quick_fit()
  cases <- list(
    list(quote(decisions(fit, rope = -1)), "^`rope` must be NULL or positive"),
    list(quote(decisions(fit, rope = c(1, 2))), "^`rope` must have one entry for all estimates or one per estimate \\(4\\), not 2"),
    list(quote(decisions(fit, rope = c(z = 1))), "^`rope` names estimates the fit does not have.*'z'"),
    list(quote(summary(fit, prob = 0.9)), "^`prob` is not an argument of summary\\(\\); did you mean `level`\\?"),
    list(quote(decisions(fit, threshold = 0.1)), "^`threshold` is not an argument of decisions\\(\\); did you mean `rope`\\?"),
    list(quote(summary(fit, 0.9, FALSE, NULL, 3)), "^`...` holds an unnamed argument")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], class = "parvolen_input_error", info = deparse(case[[1]]))
  }
})

test_that("a correlated problem beyond the budget uses evenly spaced draws", {
  fit <- quick_fit(group = c(NA, 1, 1, 2))
  few <- shrinkage_factor_draws(fit, budget = 1)
  expect_identical(attr(few, "draws"), 100L)
  rows <- spaced_draws(400, 100)
  expect_equal(unname(few), unname(shrinkage_factor_draws(fit)[rows, ]), ignore_attr = TRUE)
})

test_that("a fit without stored local variances gives no shrinkage factors rather than wrong ones", {
  fit <- quick_fit(prior = "lasso")
  fit$local <- NULL
  expect_true(all(is.na(decisions(fit)$kappa)))
})

test_that("decisions() rows are named by estimate and the header says the units", {
  lm_fit <- parvolen(lm(mpg ~ wt + hp, data = mtcars), chains = 1, iterations = 100, burnin = 50, seed = 1)
  cases <- list(
    list(standardized = FALSE, rope = NULL, header = "^Medians in the model's units \\(standardized = TRUE for"),
    list(standardized = TRUE, rope = 0.2, header = "^Medians and `rope` on the standardised scale \\(standardized = TRUE\\)$"))
  for (case in cases) {
    d <- decisions(lm_fit, rope = case$rope, standardized = case$standardized)
    expect_identical(rownames(d), c("(Intercept)", "wt", "hp"))
    expect_identical(d["wt", "term"], "wt")
    expect_equal(d["hp", "median"], d$median[3])
    expect_match(capture.output(print(d))[2], case$header)
  }
  expect_equal(d["wt", "median"], unname(median(as.matrix(lm_fit)[, "wt"] * lm_fit$scale["wt"])))
})
