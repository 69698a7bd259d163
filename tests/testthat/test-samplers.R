# Each routine against the plain-R restatement of its draw order, and the
# shapes of its list in both modes.

samplers <- c("ridge", "lasso", "horseshoe")
list_names <- list(ridge = c("beta", "lambda2", "gamma2"),
                   lasso = c("beta", "lambda2", "gamma2", "tau2"),
                   horseshoe = c("beta", "tau2", "gamma2", "psi2", "lambda2"))

both <- function(prior, ..., seed = 11) {
  f <- fixture
  args <- utils::modifyList(list(estimates = f$estimates, covmatrix = f$covmatrix,
                                 group = f$group, num_groups = f$num_groups,
                                 penalized = f$penalized, iterations = 7L, burnin = 2L,
                                 thin = 2L, group_a = 1.5, group_b = 0.7, group_scale = 2,
                                 local_a = 0.5, local_b = 0.5, local_scale = 1.3),
                            list(...))
  set.seed(seed)
  routine <- do.call(run_routine, c(list(prior), args))
  routine_seed <- .Random.seed
  set.seed(seed)
  restated <- do.call(restate_run, c(list(prior), args))
  list(routine = routine, restated = restated, same_stream = identical(routine_seed, .Random.seed))
}

test_that("every sampler follows its draw order, in sampling and fixed mode", {
  settings <- list(
    list(),
    list(variance_offset = 0.05),
    list(fix_lambda2 = TRUE, lambda2_values = c(0.8, 2.5)),
    list(fix_lambda2 = TRUE, lambda2_values = c(0.8, 2.5), variance_offset = 0.3),
    list(penalized = c(0, 0, 0, 0))
  )
  for (prior in samplers) for (s in settings) {
    res <- do.call(both, c(list(prior), s))
    expect_true(res$same_stream)
    expect_named(res$routine, list_names[[prior]])
    expect_equal(res$routine, res$restated, tolerance = 1e-9)
  }
})

test_that("list shapes in both modes and with nothing stored", {
  f <- fixture
  for (prior in samplers) for (fixed in c(FALSE, TRUE)) for (iterations in c(6L, 1L)) {
    res <- run_routine(prior, f$estimates, f$covmatrix, f$group, 2L, f$penalized, iterations,
                       burnin = 1L, thin = 3L, fix_lambda2 = fixed, lambda2_values = c(1, 2))
    n <- if (prior == "ridge" && fixed) iterations else iterations %/% 3L
    width <- c(beta = 4L, tau2 = 4L, psi2 = 4L, lambda2 = 2L, gamma2 = 2L)
    expected <- lapply(stats::setNames(nm = list_names[[prior]]), function(x) c(n, width[[x]]))
    if (prior == "ridge" && fixed) expected[c("lambda2", "gamma2")] <- list(NULL)
    expect_identical(lapply(res, dim), expected)
    for (x in res) if (!is.null(x)) expect_type(x, "double")
  }
})

test_that("fixed group variances are stored as given and draw only the local values", {
  f <- fixture
  values <- c(0.4, 3)
  for (prior in c("lasso", "horseshoe")) {
    set.seed(12)
    res <- run_routine(prior, f$estimates, f$covmatrix, f$group, 2L, f$penalized, 6L,
                       burnin = 2L, thin = 2L, fix_lambda2 = TRUE, lambda2_values = values)
    for (x in c("lambda2", "gamma2")) expect_identical(res[[x]], matrix(values, 3, 2, byrow = TRUE))
    # per iteration: K normals, then the lasso's K (normal, uniform) pairs or
    # the horseshoe's 2K gammas; no group draws
    after <- .Random.seed
    set.seed(12)
    for (t in 1:8) {
      rnorm(4)
      if (prior == "lasso") for (j in 1:4) { rnorm(1); runif(1) } else rgamma(8, 1)
    }
    expect_identical(after, .Random.seed)
  }
  # the ridge's fixed mode: K normals per draw and nothing else
  set.seed(12)
  run_routine("ridge", f$estimates, f$covmatrix, f$group, -3L, f$penalized, 5L, burnin = 9L,
              thin = 0L, fix_lambda2 = TRUE, lambda2_values = values)
  after <- .Random.seed
  set.seed(12)
  rnorm(20)
  expect_identical(after, .Random.seed)
})

test_that("the group variance of a fixed mismatch fails at the first stored row only", {
  f <- fixture
  for (prior in c("lasso", "horseshoe")) {
    cnd <- catch_error(run_routine(prior, f$estimates, f$covmatrix, f$group, 2L, f$penalized, 4L,
                                   fix_lambda2 = TRUE, lambda2_values = c(1, 1, 1)))
    expect_identical(class(cnd)[1], "std::logic_error")
    expect_identical(conditionMessage(cnd),
                     "copy into submatrix: incompatible matrix dimensions: 1x2 and 1x3")
    res <- run_routine(prior, f$estimates, f$covmatrix, f$group, 2L, f$penalized, 2L, thin = 3L,
                       fix_lambda2 = TRUE, lambda2_values = c(1, 1, 1))
    expect_identical(dim(res$beta), c(0L, 4L))
  }
})

test_that("unpenalized estimates still get fresh local variances; the offset is where it belongs", {
  f <- fixture
  offset <- 0.25
  for (prior in c("lasso", "horseshoe")) {
    res <- run_routine(prior, f$estimates, f$covmatrix, f$group, 2L, f$penalized, 50L,
                       variance_offset = offset)
    tau2 <- res$tau2
    expect_true(all(tau2 > offset))
    expect_identical(anyDuplicated(tau2[, 4]), 0L)
    if (prior == "horseshoe") expect_identical(anyDuplicated(res$psi2[, 4]), 0L)
    # lambda2 carries no offset: it can fall below it
    expect_true(all(is.finite(res$lambda2)))
  }
})

test_that("fixed-variance ridge draws follow the exact normal posterior", {
  f <- fixture
  values <- c(0.5, 2)
  n <- 20000L
  set.seed(13)
  beta <- run_routine("ridge", f$estimates, f$covmatrix, f$group, 2L, f$penalized, n,
                      fix_lambda2 = TRUE, lambda2_values = values)$beta
  precision <- solve(f$covmatrix) + diag(f$penalized / values[f$group + 1L])
  post_cov <- solve(precision)
  post_mean <- drop(post_cov %*% solve(f$covmatrix, f$estimates))
  # mean: each coordinate within 4.5 Monte Carlo standard errors
  z <- (colMeans(beta) - post_mean) / sqrt(diag(post_cov) / n)
  expect_lt(max(abs(z)), 4.5)
  # covariance: entries within a few standard errors of the sample covariance
  # of a normal, sqrt((s_ij^2 + s_ii s_jj) / n)
  se <- sqrt((post_cov^2 + outer(diag(post_cov), diag(post_cov))) / n)
  expect_lt(max(abs(stats::cov(beta) - post_cov) / se), 4.5)
})

test_that("the lasso's local step stays positive for large inverse Gaussian means", {
  # mu around 1e10: the textbook difference for the smaller root cancels and
  # gave zero or negative values (then an infinite or negative prior
  # precision and a failed Cholesky factorisation)
  set.seed(15)
  res <- run_routine("lasso", c(0.5, -1), diag(2), c(0L, 0L), 1L, c(1, 1), 2000L,
                     fix_lambda2 = TRUE, lambda2_values = 1e20)
  expect_true(all(is.finite(res$tau2) & res$tau2 > 0))
  # 1 / tau2 is inverse Gaussian with a huge mean and shape 1, close to its
  # Levy limit: tau2 is then close to a chi-square with one degree of freedom
  expect_equal(mean(res$tau2 < stats::qchisq(0.5, 1)), 0.5, tolerance = 0.05)

  # huge group variance and a coefficient near 1e-10: mu * z^2 overflows; the
  # draw falls back to the limit as mu grows (1 / z^2), so tau2 and the next
  # prior precision stay finite
  set.seed(14)
  res <- run_routine("lasso", c(0, 0), diag(1e-20, 2), c(0L, 0L), 1L, c(1, 1), 30L,
                     fix_lambda2 = TRUE, lambda2_values = 1e300)
  expect_true(all(is.finite(res$tau2) & res$tau2 > 0))
  expect_true(all(is.finite(res$beta)))
  # the draw count is unchanged: K normals, then a normal and a uniform each
  after <- .Random.seed
  set.seed(14)
  for (t in 1:30) { rnorm(2); for (j in 1:2) { rnorm(1); runif(1) } }
  expect_identical(after, .Random.seed)
})
