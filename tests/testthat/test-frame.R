ridge <- function(..., iterations = 3L) {
  f <- fixture
  args <- utils::modifyList(list(estimates = f$estimates, covmatrix = f$covmatrix,
                                 group = f$group, num_groups = f$num_groups,
                                 penalized = f$penalized, iterations = iterations),
                            list(...), keep.null = TRUE)
  do.call(run_routine, c(list("ridge"), args))
}

expect_failure_condition <- function(expr, class, message) {
  cnd <- catch_error(expr)
  expect_s3_class(cnd, "error")
  expect_identical(class(cnd), c(class, "C++Error", "error", "condition"))
  expect_identical(conditionMessage(cnd), message)
}

test_that("set-up and iteration failures carry their messages and classes", {
  cases <- list(
    list(quote(ridge(covmatrix = matrix(1, 4, 3))), "std::logic_error",
         "inv_sympd(): given matrix must be square sized"),
    list(quote(ridge(covmatrix = -diag(4))), "std::runtime_error",
         "inv_sympd(): matrix is singular or not positive definite"),
    list(quote(ridge(estimates = 1:3)), "std::logic_error",
         "matrix multiplication: incompatible matrix dimensions: 4x4 and 3x1"),
    list(quote(ridge(num_groups = -1L)), "std::length_error",
         "cannot create std::vector larger than max_size()"),
    # a negative count still gives the length error, not an argument check
    list(quote(ridge(num_groups = -1L, thin = 0L)), "std::length_error",
         "cannot create std::vector larger than max_size()"),
    list(quote(ridge(penalized = c(1, 1))), "std::logic_error",
         "element-wise multiplication: incompatible matrix dimensions: 4x1 and 2x1"),
    list(quote(ridge(fix_lambda2 = TRUE, lambda2_values = c(1, 1), penalized = 1, iterations = 0L)),
         "std::logic_error",
         "element-wise multiplication: incompatible matrix dimensions: 4x1 and 1x1"),
    # the prior precision of the unpenalized fourth estimate is -1 / 0.5:
    # precision + diag(prior) has no Cholesky factor
    list(quote(ridge(fix_lambda2 = TRUE, lambda2_values = c(1, -0.5), penalized = c(1, 1, 1, 1))),
         "std::runtime_error", "chol(): decomposition failed"),
    list(quote(ridge(iterations = 2147483647L, num_groups = 2L, thin = 1L, group = c(0L, 0L, 1L, 1L),
                     estimates = rep(0, 4))),
         "std::logic_error",
         "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD")
  )
  for (case in cases) expect_failure_condition(eval(case[[1]]), case[[2]], case[[3]])
})

test_that("the wrong-length penalized vector is not reported when no iteration runs", {
  res <- ridge(penalized = c(1, 1), iterations = 0L)
  expect_identical(dim(res$beta), c(0L, 4L))
})

test_that("input outside the samplers' range is refused before any draw, naming the argument", {
  cases <- list(
    list(quote(ridge(group = c(0L, 0L, 1L, 2L))), "group[4] is 2, outside 0..1 (num_groups = 2)"),
    list(quote(ridge(group = c(0L, NA, 1L, 1L))), "group[2] is NA, outside 0..1 (num_groups = 2)"),
    list(quote(ridge(group = c(0L, 0L, 1L))), "group must have one entry per estimate (4), not 3"),
    list(quote(ridge(num_groups = 0L)),
         "num_groups is 0 but there are 4 estimates; num_groups must be 1 or more"),
    list(quote(ridge(thin = 0L)), "thin must be 1 or more, not 0"),
    list(quote(ridge(thin = NA_integer_)), "thin must be 1 or more, not -2147483648"),
    list(quote(ridge(iterations = -1L)), "iterations must be 0 or more, not -1"),
    list(quote(ridge(burnin = -5L)), "burnin must be 0 or more, not -5"),
    list(quote(ridge(burnin = 2147483647L, iterations = 1L)),
         "burnin + iterations must not exceed 2147483647"),
    list(quote(ridge(fix_lambda2 = TRUE, lambda2_values = 1)),
         "group[3] is 1, outside 0..0 (length(lambda2_values) = 1)"),
    list(quote(ridge(fix_lambda2 = TRUE, lambda2_values = c(1, 1), iterations = -2L)),
         "iterations must be 0 or more, not -2"),
    list(quote(run_routine("lasso", fixture$estimates, fixture$covmatrix, fixture$group, 2L,
                           fixture$penalized, 3L, fix_lambda2 = TRUE, lambda2_values = 1)),
         "group[3] is 1, outside 0..0 (length(lambda2_values) = 1)"),
    list(quote(run_routine("horseshoe", fixture$estimates, fixture$covmatrix, fixture$group, 1L,
                           fixture$penalized, 3L)),
         "group[3] is 1, outside 0..0 (num_groups = 1)")
  )
  for (case in cases) {
    set.seed(9)
    before <- .Random.seed
    expect_failure_condition(eval(case[[1]]), "std::invalid_argument", case[[2]])
    expect_identical(.Random.seed, before)
  }
})

test_that("an asymmetric covariance matrix warns and is read by its lower triangle", {
  upper_noise <- fixture$covmatrix
  upper_noise[1, 2] <- upper_noise[1, 2] + 5
  upper_noise[1, 4] <- -3
  # Armadillo's symmetry check samples a few corner elements; (1, K) is one
  out <- capture.output(
    { set.seed(4); asym <- ridge(covmatrix = upper_noise, iterations = 5L) },
    type = "message")
  expect_identical(out, c("", "warning: inv_sympd(): given matrix is not symmetric"))
  set.seed(4)
  expect_identical(asym, ridge(iterations = 5L))
})

test_that("the schedule stores every thin-th iteration after the burn-in", {
  # which iterations are stored shows in the generator state: K normals and
  # 2G gammas per iteration, the same for stored and unstored ones
  cases <- data.frame(iterations = c(5L, 10L, 10L, 2L, 0L), burnin = c(0L, 5L, 0L, 3L, 4L),
                      thin = c(1L, 3L, 3L, 3L, 1L), stored = c(5L, 3L, 3L, 0L, 0L))
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    set.seed(5)
    res <- ridge(iterations = cs$iterations, burnin = cs$burnin, thin = cs$thin)
    expect_identical(lapply(res, dim),
                     list(beta = c(cs$stored, 4L), lambda2 = c(cs$stored, 2L), gamma2 = c(cs$stored, 2L)))
    # same draws as a run without thinning: stored rows are the iterations
    # burnin + thin - 1, burnin + 2 thin - 1, ...
    set.seed(5)
    full <- ridge(iterations = cs$burnin + cs$iterations)
    rows <- cs$burnin + cs$thin * seq_len(cs$stored)
    expect_identical(res$beta, full$beta[rows, , drop = FALSE])
    expect_identical(res$lambda2, full$lambda2[rows, , drop = FALSE])
  }
})

test_that("no estimates and no groups are valid runs", {
  set.seed(6)
  empty <- ridge(estimates = numeric(), covmatrix = matrix(0, 0, 0), group = integer(),
                 num_groups = 0L, penalized = numeric(), iterations = 4L)
  expect_identical(lapply(empty, dim), list(beta = c(4L, 0L), lambda2 = c(4L, 0L), gamma2 = c(4L, 0L)))
  expect_identical(.Random.seed, seed_after(NULL, 6))

  # K = 0 with groups: every group takes its two gamma draws, shape group_a,
  # rate gamma2 (no members)
  set.seed(6)
  no_estimates <- ridge(estimates = numeric(), covmatrix = matrix(0, 0, 0), group = integer(),
                        num_groups = 2L, penalized = numeric(), iterations = 2L)
  set.seed(6)
  expect_equal(no_estimates, restate_run("ridge", numeric(), matrix(0, 0, 0), integer(), 2L,
                                         numeric(), 2L, 0L, 1L, 1, 1, 1))
})

test_that("penalized flags 0, 1 and 2 act on the prior precision and the group membership", {
  # flag 2 doubles the prior precision but leaves the estimate out of its group
  # (the restatement builds membership from flag == 1 and multiplies by the flag)
  penalized <- c(2, 1, 0, 1)
  set.seed(7)
  res <- ridge(penalized = penalized, iterations = 6L, burnin = 1L, thin = 2L)
  set.seed(7)
  ref <- restate_run("ridge", fixture$estimates, fixture$covmatrix, fixture$group, 2L, penalized,
                     6L, 1L, 2L, 1, 1, 1)
  expect_equal(res, ref, tolerance = 1e-10)
})

test_that("one seed gives one result, for every sampler", {
  for (prior in c("ridge", "lasso", "horseshoe")) {
    draw <- function() {
      set.seed(8)
      run_routine(prior, fixture$estimates, fixture$covmatrix, fixture$group, 2L,
                  fixture$penalized, 20L, 5L, 2L, variance_offset = 0.01)
    }
    expect_identical(draw(), draw())
  }
})
