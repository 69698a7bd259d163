# Results read from a fit: tidy, glance, vcov, as.data.frame, confint of any
# variable, kept local variances, update and the convergence warning.

test_that("tidy and glance have their documented columns and agree with the other methods", {
  fit <- quick_fit(group = c(NA, "u", "u", "w"), prior = "lasso")
  td <- tidy(fit)
  expect_identical(names(td), c("term", "effect", "group", "penalized", "input", "estimate",
                                "std.error", "conf.low", "conf.high", "shrinkage", "p_direction",
                                "kappa"))
  expect_identical(td$term, names(fixture_estimates()))
  expect_identical(td$group, c("(unpenalized)", "u", "u", "w"))
  expect_identical(td$group, suppressWarnings(summary(fit))$estimates$group)
  expect_equal(td$estimate, unname(coef(fit)))
  expect_equal(td$std.error, unname(apply(as.matrix(fit)[, 1:4], 2, sd)))
  expect_equal(cbind(td$conf.low, td$conf.high), unname(confint(fit)))
  # shrinkage only where the prior shrank: none for the unpenalized intercept
  expect_identical(is.na(td$shrinkage), c(TRUE, FALSE, FALSE, FALSE))
  expect_equal(td$shrinkage[-1], unname(1 - coef(fit) / fixture_estimates())[-1])

  both <- tidy(fit, conf.level = 0.8, effects = c("estimates", "group_variances"), diagnostics = TRUE)
  expect_identical(both$term[5:6], c("lambda2[u]", "lambda2[w]"))
  expect_identical(both$effect, rep(c("estimate", "group_variance"), c(4, 2)))
  expect_identical(both$group[5:6], c("u", "w"))
  expect_true(all(is.na(both$shrinkage[5:6]) & is.na(both$input[5:6])))
  expect_identical(names(both)[13:15], c("rhat", "ess_bulk", "ess_tail"))
  s <- suppressWarnings(summary(fit, level = 0.8))
  expect_equal(both$conf.low[5:6], s$group_variances$lower)
  expect_equal(both$rhat, c(s$estimates$rhat, s$group_variances$rhat))
  expect_identical(tidy(fit, conf.int = FALSE, effects = "group_variances")$term, c("lambda2[u]", "lambda2[w]"))

  gl <- glance(fit)
  expect_identical(names(gl), c("prior", "n_estimates", "n_penalized", "n_groups", "chains", "draws",
                                "n_selected", "max_rhat", "min_ess_bulk", "min_ess_tail"))
  expect_identical(nrow(gl), 1L)
  expect_identical(unlist(gl[c("n_estimates", "n_penalized", "n_groups", "chains", "draws")]),
                   c(n_estimates = 4L, n_penalized = 3L, n_groups = 2L, chains = 2L, draws = 400L))
  expect_identical(gl$n_selected, sum(selected(fit)))
  expect_equal(gl$max_rhat, max(both$rhat))
})

test_that("vcov, as.data.frame and confint read the draws", {
  fit <- quick_fit(group = c(NA, "u", "u", "w"), keep_tau2 = TRUE)
  m <- as.matrix(fit)
  expect_equal(vcov(fit), cov(m[, 1:4]))
  expect_identical(dimnames(vcov(fit)), rep(list(names(fixture_estimates())), 2))
  df <- as.data.frame(fit)
  expect_identical(dim(df), c(400L, ncol(m) + 3L))
  expect_identical(df$.chain, rep(1:2, each = 200))
  expect_identical(df[["tau2[a]"]], unname(m[, "tau2[a]"]))
  ci <- confint(fit, parm = c("lambda2[u]", "tau2[b]"), level = 0.9)
  expect_identical(dimnames(ci), list(c("lambda2[u]", "tau2[b]"), c("5 %", "95 %")))
  expect_equal(ci["lambda2[u]", ], unname(quantile(m[, "lambda2[u]"], c(0.05, 0.95))), ignore_attr = TRUE)
})

test_that("keep_tau2 adds the local variances of the shrunk estimates and changes no other draw", {
  for (prior in c("lasso", "horseshoe")) {
    plain <- quick_fit(prior = prior, group = c(NA, 1, 1, 2))
    kept <- quick_fit(prior = prior, group = c(NA, 1, 1, 2), keep_tau2 = TRUE)
    vars <- posterior::variables(kept$draws)
    # the unpenalized intercept has no local variance of its own
    expect_identical(vars, c(posterior::variables(plain$draws), paste0("tau2[", c("a", "b", "c"), "]")))
    expect_identical(unclass(kept$draws)[, , 1:6], unclass(plain$draws)[, , 1:6])
    expect_true(all(unclass(kept$draws)[, , 7:9] > 0))
    # the fit without them stores the same local variances beside the draws
    expect_null(kept$local)
    expect_identical(unname(plain$local), unname(unclass(kept$draws)[, , 7:9]))
    # summaries leave them out
    expect_identical(rownames(suppressWarnings(summary(kept))$group_variances), c("lambda2[1]", "lambda2[2]"))
  }
})

test_that("update() re-runs the stored call with changed arguments", {
  fit <- parvolen(fixture_estimates(), fixture_covmatrix(), group = c(NA, 1, 1, 2), chains = 2,
                  iterations = 200, burnin = 50, seed = 7)
  expect_identical(fit$call[[1]], as.name("parvolen"))
  ridge <- update(fit, prior = "ridge")
  expect_identical(ridge$draws, quick_fit(group = c(NA, 1, 1, 2), prior = "ridge")$draws)
  lm_fit <- lm(mpg ~ wt + hp, data = mtcars)
  shrunk <- parvolen(lm_fit, chains = 1, iterations = 50, seed = 2)
  longer <- update(shrunk, iterations = 80)
  expect_identical(posterior::niterations(longer$draws), 80L)
  expect_identical(longer$estimates, shrunk$estimates)
})

test_that("the convergence warning stays short at K = 100: count, five worst, what to do", {
  k <- 100
  x <- stats::setNames(seq(-1, 1, length.out = k), paste0("estimate_", seq_len(k)))
  fit <- parvolen(x, diag(0.5, k), chains = 2, iterations = 30, burnin = 0, seed = 1)
  w <- tryCatch(summary(fit), parvolen_convergence_warning = identity)
  expect_s3_class(w, "parvolen_convergence_warning")
  msg <- conditionMessage(w)
  s <- suppressWarnings(summary(fit))
  n_poor <- length(s$poor)
  expect_gt(n_poor, 50)
  expect_match(msg, paste0("^Poor convergence for ", n_poor, " of 101 variables \\(Rhat > 1.01 or ESS < 400\\); worst: "))
  expect_match(msg, "update\\(fit, iterations = 300, burnin = 75\\)\\.$")
  named <- regmatches(msg, gregexpr("(estimate_[0-9]+|lambda2\\[all\\]) \\(", msg))[[1]]
  expect_identical(sub(" \\($", "", named), utils::head(s$poor, 5))
  expect_lt(nchar(msg), 400)
  out <- capture.output(print(s))
  expect_match(out[length(out)], paste0("^Poor convergence for ", n_poor, " variables; worst: "))
})

test_that("a negative shrinkage is an estimate pushed away from zero, as the closed form says", {
  # ridge with a fixed prior variance: the posterior is normal with mean
  # (Q + P)^-1 Q b, so its median is known; shrinking the large estimate
  # pushes its negatively correlated neighbour away from zero
  b <- c(a = 0.5, b = 2)
  v <- matrix(c(1, -0.8, -0.8, 1), 2, dimnames = list(names(b), names(b)))
  q <- solve(v)
  exact <- drop(solve(q + diag(1 / 0.5, 2), q %*% b))
  fit <- parvolen(b, covmatrix = v, prior = "ridge", fixed_lambda2 = 0.5, chains = 2, iterations = 4000,
                  seed = 1, standardize = FALSE)
  td <- tidy(fit)
  expect_equal(td$shrinkage, unname(1 - exact / b), tolerance = 0.03)
  expect_lt(td$shrinkage[1], -0.3)
  expect_gt(td$estimate[1], b[["a"]])
})
