routine_args <- function(...) {
  args <- list(estimates = c(1, -2), covmatrix = diag(2), group = c(0L, 0L), num_groups = 1L,
               penalized = c(1, 1), iterations = 3L, burnin = 0L, thin = 1L, group_a = 1,
               group_b = 1, group_scale = 1, fix_lambda2 = FALSE, lambda2_values = numeric(),
               variance_offset = 0)
  utils::modifyList(args, list(...), keep.null = TRUE)
}

call_ridge <- function(args) do.call(parvolen:::normal_ridge_cpp, unname(args))

test_that("the three routines lead the registration table with their arity; nothing else is found", {
  routines <- getDLLRegisteredRoutines("parvolen")$.Call
  arity <- vapply(routines, function(r) r$numParameters, integer(1))
  expect_identical(utils::head(arity, 3L),
                   c("_parvolen_normal_horseshoe_cpp" = 17L, "_parvolen_normal_lasso_cpp" = 14L,
                     "_parvolen_normal_ridge_cpp" = 14L))
  # the R layer's own entries follow
  expect_setequal(names(arity)[-(1:3)],
                  c("_parvolen_raise_interrupt_cpp", "_parvolen_covariance_setup_cpp",
                    "_parvolen_gibbs_chain_cpp", "_parvolen_collapsed_chain_cpp",
                    "_parvolen_time_cholesky_cpp", "_parvolen_shrinkage_factors_cpp",
                    "_parvolen_exact_chain_cpp", "_parvolen_exact_loglik_cpp"))
  expect_false(getLoadedDLLs()[["parvolen"]][["dynamicLookup"]])
  expect_error(.Call("_parvolen_normal_ridge_cpp", PACKAGE = "parvolen"), "14")
})

test_that("conversion failures are classed and worded as Rcpp reports them", {
  cases <- list(
    list(args = routine_args(covmatrix = c(1, 0, 0, 1)), class = "Rcpp::not_a_matrix",
         message = "Not a matrix."),
    list(args = routine_args(num_groups = 1:2), class = "Rcpp::not_compatible",
         message = "Expecting a single value: [extent=2]."),
    list(args = routine_args(num_groups = integer()), class = "Rcpp::not_compatible",
         message = "Expecting a single value: [extent=0]."),
    list(args = routine_args(thin = "1"), class = "Rcpp::not_compatible",
         message = "Not compatible with requested type: [type=character; target=integer]."),
    list(args = routine_args(estimates = list(1, 2)), class = "Rcpp::not_compatible",
         message = "Not compatible with requested type: [type=list; target=double]."),
    list(args = routine_args(variance_offset = NULL), class = "Rcpp::not_compatible",
         message = "Expecting a single value: [extent=0]."),
    list(args = routine_args(fix_lambda2 = "yes"), class = "Rcpp::not_compatible",
         message = "Not compatible with requested type: [type=character; target=logical].")
  )
  for (case in cases) {
    cnd <- catch_error(call_ridge(case$args))
    expect_identical(class(cnd), c(case$class, "C++Error", "error", "condition"))
    expect_identical(conditionMessage(cnd), case$message)
    expect_named(unclass(cnd), c("message", "call", "cppstack"))
  }
})

test_that("accepted conversions: integer estimates, NA fix flag, odd penalized values", {
  set.seed(1)
  as_double <- call_ridge(routine_args(estimates = c(1, -2)))
  set.seed(1)
  expect_identical(call_ridge(routine_args(estimates = c(1L, -2L))), as_double)

  # NA reads as true, so fixed mode: lambda2 and gamma2 come back NULL
  res <- call_ridge(routine_args(fix_lambda2 = NA, lambda2_values = 1))
  expect_null(res$lambda2)

  # 1.9 -> 1, 0.2 -> 0, -1 -> 4294967295: the last multiplies the prior
  # precision by 2^32 - 1, so that estimate is pinned at zero, and it is not a
  # group member, so the ridge group step sees only the first estimate.
  args <- routine_args(estimates = c(3, 3, 3), covmatrix = diag(3), group = c(0L, 0L, 0L),
                       penalized = c(1.9, 0.2, -1), fix_lambda2 = TRUE, lambda2_values = 1,
                       iterations = 2000L)
  set.seed(2)
  beta <- call_ridge(args)$beta
  expect_equal(colMeans(beta), c(1.5, 3, 0), tolerance = 0.1)
  expect_lt(max(abs(beta[, 3])), 1e-3)
})

test_that("a sampler failure is an R condition and the generator state is stored back", {
  bad <- routine_args(covmatrix = matrix(c(1, 2, 2, 1), 2))
  set.seed(3)
  before <- .Random.seed
  cnd <- catch_error(call_ridge(bad))
  expect_identical(class(cnd), c("std::runtime_error", "C++Error", "error", "condition"))
  expect_identical(conditionMessage(cnd), "inv_sympd(): matrix is singular or not positive definite")
  expect_identical(.Random.seed, before)

  # a failure after draws: the state holds every draw made before it
  set.seed(3)
  expect_error(parvolen:::normal_lasso_cpp(
    c(1, -2), diag(2), c(0L, 0L), 1L, c(1, 1), 4L, 2L, 1L, 1, 1, 1, TRUE, c(1, 1), 0),
    "copy into submatrix: incompatible matrix dimensions: 1x1 and 1x2", fixed = TRUE)
  after_failure <- .Random.seed
  # three iterations ran (two of burn-in and the first stored one), each with
  # 2K normals and K uniforms
  set.seed(3)
  for (i in 1:3) { rnorm(2); for (j in 1:2) { rnorm(1); runif(1) } }
  expect_identical(after_failure, .Random.seed)
})
