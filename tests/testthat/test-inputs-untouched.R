# The routines read double vectors and matrices in place: whatever happens,
# the caller's objects keep every bit. And R's generator state after a call,
# successful or failed, is the state after exactly the draws the call made.

ridge <- function(...) parvolen:::normal_ridge_cpp(...)
lasso <- function(...) parvolen:::normal_lasso_cpp(...)
horseshoe <- function(...) parvolen:::normal_horseshoe_cpp(...)

# Arguments of one call as a list in the routine's order; `sampler` picks the
# hyperparameters.
call_args <- function(sampler, estimates, covmatrix, group = integer(length(estimates)),
                      num_groups = 1L, penalized = rep(1L, length(estimates)),
                      iterations = 4L, burnin = 1L, thin = 1L, fix_lambda2 = FALSE,
                      lambda2_values = 1, variance_offset = 0) {
  hyper <- if (sampler == "horseshoe") list(1, 1, 1, 1, 1, 1) else list(1, 1, 1)
  c(list(estimates, covmatrix, group, num_groups, penalized, iterations, burnin, thin),
    hyper, list(fix_lambda2, lambda2_values, variance_offset))
}

routine <- function(sampler) get(paste0("normal_", sampler, "_cpp"), asNamespace("parvolen"))

bits <- function(x) serialize(x, NULL)

test_that("double inputs are bit-identical after successful and failed calls", {
  # NA and NaN carry different payloads, -0 differs from 0 in its sign bit:
  # a copy-back or a normalisation would show.
  estimates <- c(0.5, -1.25, NA, NaN, -0)
  covmatrix <- diag(c(1, 2, 0.5, 1, 3))
  covmatrix[2, 1] <- covmatrix[1, 2] <- 0.25
  covmatrix[5, 4] <- -0
  good <- c(0.5, -1.25, 2, 0.1, -0)
  lambda2_values <- c(0.7, NaN)
  good_lambda2 <- c(0.7, 1.3)
  cases <- list(
    list("ridge", good, FALSE, NULL),
    list("ridge", good, TRUE, NULL),
    list("lasso", good, FALSE, NULL),
    list("horseshoe", good, FALSE, NULL),
    list("ridge", estimates, FALSE, "fails"),
    list("lasso", estimates, FALSE, "fails"),
    list("horseshoe", estimates, TRUE, "fails"))
  for (case in cases) {
    sampler <- case[[1]]
    est <- case[[2]]
    snap <- function() list(bits(est), bits(covmatrix), bits(lambda2_values), bits(good_lambda2))
    before <- snap()
    args <- call_args(sampler, est, covmatrix, group = c(0L, 0L, 1L, 1L, 0L), num_groups = 2L,
                      fix_lambda2 = case[[3]],
                      lambda2_values = if (is.null(case[[4]])) good_lambda2 else lambda2_values)
    if (is.null(case[[4]])) {
      res <- suppressWarnings(do.call(routine(sampler), args))
      expect_type(res, "list")
    } else {
      expect_error(do.call(routine(sampler), args), class = "C++Error")
    }
    expect_identical(snap(), before,
                     info = paste(sampler, "fix_lambda2 =", case[[3]]))
  }
})

test_that("inputs are untouched by every kind of early failure", {
  est <- c(1, 2, 3)
  cov <- matrix(c(2, 1, 0, 1, 2, 1, 0, 1, 2), 3)
  not_pd <- -cov
  l2 <- c(1, 2)
  snap <- function() list(bits(est), bits(cov), bits(not_pd), bits(l2))
  before <- snap()
  failures <- list(
    ridge = list(call_args("ridge", est, not_pd),
                 "inv_sympd(): matrix is singular or not positive definite"),
    lasso = list(call_args("lasso", est, cov[, 1:2]),
                 "inv_sympd(): given matrix must be square sized"),
    horseshoe = list(call_args("horseshoe", est[1:2], cov),
                     "matrix multiplication: incompatible matrix dimensions: 3x3 and 2x1"),
    ridge = list(call_args("ridge", est, cov, group = c(0L, 5L, 0L)), "group[2] is 5"),
    lasso = list(call_args("lasso", est, cov, penalized = c(1L, 1L)),
                 "element-wise multiplication: incompatible matrix dimensions: 3x1 and 2x1"),
    ridge = list(call_args("ridge", est, cov, iterations = .Machine$integer.max, burnin = 0L),
                 "Mat::init(): requested size is too large"),
    ridge = list(call_args("ridge", est, cov, fix_lambda2 = TRUE, lambda2_values = -l2),
                 "chol(): decomposition failed"),
    horseshoe = list(call_args("horseshoe", est, cov, thin = 0L), "thin must be 1 or more"),
    lasso = list(call_args("lasso", est, as.vector(cov)), "Not a matrix."))
  for (i in seq_along(failures)) {
    expect_error(do.call(routine(names(failures)[i]), failures[[i]][[1]]), failures[[i]][[2]],
                 fixed = TRUE)
  }
  expect_identical(snap(), before)
})

test_that("a failure before the first draw leaves the generator state unchanged", {
  est <- c(1, 2)
  cov <- diag(2)
  failures <- list(
    ridge = call_args("ridge", est, -cov),
    ridge = call_args("ridge", est, cov, group = c(0L, NA)),
    ridge = call_args("ridge", est, cov, fix_lambda2 = TRUE, lambda2_values = -1),
    lasso = call_args("lasso", est, cov, penalized = 1L),
    lasso = call_args("lasso", est, cov, iterations = "many"),
    horseshoe = call_args("horseshoe", est, cov, num_groups = -1L),
    horseshoe = call_args("horseshoe", est, cov, iterations = 2e9, burnin = 0L, thin = 1L))
  for (i in seq_along(failures)) {
    set.seed(11)
    before <- .Random.seed
    expect_error(do.call(routine(names(failures)[i]), failures[[i]]))
    expect_identical(.Random.seed, before, info = i)
  }
})

test_that("a leaving handler or warn = 2 on a conversion warning leaves the state in step", {
  est <- c(1, 2)
  cov <- diag(2)
  set.seed(5)
  before <- .Random.seed
  w <- tryCatch(ridge(est, cov, c(0L, 0L), 1L, c(1L, 1L), 1e10, 0L, 1L, 1, 1, 1, FALSE, 1, 0),
                warning = function(w) w)
  expect_s3_class(w, "warning")
  expect_identical(.Random.seed, before)
  withr::with_options(list(warn = 2), expect_error(
    lasso(est + c(0, 1i), cov, c(0L, 0L), 1L, c(1L, 1L), 2L, 0L, 1L, 1, 1, 1, FALSE, 1, 0),
    "imaginary parts discarded"))
  expect_identical(.Random.seed, before)
  # ...and the next call draws on from there, as in a fresh session.
  a <- ridge(est, cov, c(0L, 0L), 1L, c(1L, 1L), 3L, 0L, 1L, 1, 1, 1, FALSE, 1, 0)
  set.seed(5)
  expect_identical(ridge(est, cov, c(0L, 0L), 1L, c(1L, 1L), 3L, 0L, 1L, 1, 1, 1, FALSE, 1, 0), a)
})

test_that("a successful call leaves exactly its own draws taken", {
  # The ridge's fixed mode takes K normal values per draw and nothing else.
  set.seed(21)
  ridge(c(1, 2), diag(2), c(0L, 0L), 1L, c(1L, 1L), 3L, 0L, 1L, 1, 1, 1, TRUE, 1, 0)
  after_call <- .Random.seed
  set.seed(21)
  invisible(rnorm(6))
  expect_identical(after_call, .Random.seed)
})

test_that("a Cholesky failure in iteration 2 leaves the state after iteration 1's draws", {
  # One estimate with a tiny precision (1e-7). Iteration 1 uses the group
  # variance 1 without the offset, so the diagonal is 1e-7 + 1. Its refresh
  # adds the offset -1e6: iteration 2's prior precision is about -1e-6, the
  # matrix is negative and the factorisation fails before any normal value
  # is drawn. Iteration 1 took one normal value and two gamma values, of
  # shapes group_size / 2 + group_a and group_a + group_b; R's rgamma()
  # consumes the same stream for the same shape whatever the scale.
  group_a <- 1.5
  group_b <- 0.7
  run <- function(iterations) {
    ridge(0.3, matrix(1e7), 0L, 1L, 1L, iterations, 0L, 1L, group_a, group_b, 2,
          FALSE, 1, -1e6)
  }
  set.seed(8)
  expect_type(run(1L), "list")
  set.seed(8)
  expect_error(run(2L), "chol(): decomposition failed", fixed = TRUE,
               class = "std::runtime_error")
  after_failure <- .Random.seed
  set.seed(8)
  invisible(rnorm(1))
  invisible(rgamma(1, shape = 0.5 + group_a))
  invisible(rgamma(1, shape = group_a + group_b))
  expect_identical(after_failure, .Random.seed)
})

test_that("a failed row copy after the burn-in leaves the state after all draws so far", {
  # Lasso and horseshoe with fix_lambda2 and two groups but one value in
  # lambda2_values: the first stored iteration fails when it copies lambda2.
  # With burnin = 2 and thin = 1 that is iteration 3, after its draws.
  est <- c(0.4, -0.8)
  cov <- matrix(c(1, 0.3, 0.3, 1), 2)
  set.seed(3)
  expect_error(
    lasso(est, cov, c(0L, 0L), 2L, c(1L, 1L), 5L, 2L, 1L, 1, 1, 1, TRUE, 0.5, 0),
    "copy into submatrix: incompatible matrix dimensions: 1x2 and 1x1", fixed = TRUE)
  after_failure <- .Random.seed
  set.seed(3)
  for (t in 1:3) {
    invisible(rnorm(2))                         # the coefficient draw
    for (j in 1:2) invisible(c(rnorm(1), runif(1)))   # one inverse Gaussian each
  }
  expect_identical(after_failure, .Random.seed)

  local_a <- 0.8
  local_b <- 1.3
  set.seed(4)
  expect_error(
    horseshoe(est, cov, c(0L, 0L), 2L, c(1L, 1L), 5L, 2L, 1L, 1, 1, 1, local_a, local_b, 1,
              TRUE, 0.5, 0),
    "copy into submatrix: incompatible matrix dimensions: 1x2 and 1x1", fixed = TRUE)
  after_failure <- .Random.seed
  set.seed(4)
  for (t in 1:3) {
    invisible(rnorm(2))
    invisible(rgamma(2, shape = local_a + 0.5))
    invisible(rgamma(2, shape = local_a + local_b))
  }
  expect_identical(after_failure, .Random.seed)
})

test_that("a call left on a conversion warning releases what it converted", {
  # `penalized` given as integers is coerced to doubles (800 kB here) before
  # `iterations` = 1e10 warns; a handler that leaves at the warning must not
  # strand the coerced copy (nor the C++ copy of the flags).
  k <- 1e5
  pen <- rep(1L, k)
  leave <- function() {
    tryCatch(ridge(numeric(k), matrix(1), integer(k), 1L, pen, 1e10, 0L, 1L, 1, 1, 1, FALSE, 1, 0),
             warning = function(w) conditionMessage(w))
  }
  expect_identical(leave(), "NAs introduced by coercion to integer range")
  used <- function() { gc(); gc()["Vcells", "used"] }
  before <- used()
  for (i in 1:40) leave()
  # 40 stranded copies would be 4e6 cells.
  expect_lt(used() - before, 1e6)
})
