expect_input_error <- function(expr, pattern) {
  seed_before <- withr::with_seed(1, {
    state <- .Random.seed
    err <- tryCatch(expr, parvolen_input_error = identity)
    list(state = state, after = .Random.seed, err = err)
  })
  expect_s3_class(seed_before$err, "parvolen_input_error")
  expect_match(conditionMessage(seed_before$err), pattern)
  # raised before anything was drawn: R's stream has not moved
  expect_identical(seed_before$after, seed_before$state)
}

test_that("bad input is refused with a message naming the argument, before any draw", {
  x <- fixture_estimates()
  v <- fixture_covmatrix()
  asym <- v
  asym[1, 2] <- 0.01
  indefinite <- v
  indefinite[2, 3] <- indefinite[3, 2] <- 1
  fit <- function(...) parvolen(x, v, ...)
  cases <- list(
    list(quote(parvolen(c(a = 1, b = NA), diag(2))), "^`x` must hold finite estimates; not finite: 'b'"),
    list(quote(parvolen(c(a = 1, a = 2), diag(2))), "^`x` has duplicated names: 'a'"),
    list(quote(parvolen(x)), "^`covmatrix` is missing"),
    list(quote(parvolen(x, diag(3))), "^`covmatrix` must be 4 x 4 .* not 3 x 3"),
    list(quote(parvolen(x, asym)), "^`covmatrix` must be symmetric"),
    list(quote(parvolen(x, indefinite)), "^`covmatrix` must be positive definite"),
    list(quote(parvolen(x, v * Inf)), "^`covmatrix` must hold finite numbers"),
    list(quote(fit(group = c(1, 2))), "^`group` must have one entry per estimate \\(4\\), not 2"),
    list(quote(fit(group = c(1, 1, 2, NA))), "^`group` leaves penalized estimates without a group: 'c'"),
    list(quote(fit(group = list(g = c("a", "b"), h = c("b", "c")))), "^`group` places estimates in more than one group: 'b'"),
    list(quote(fit(group = list(g = c("a", "zz")))), "^`group` element 'g' names unknown estimates: 'zz'"),
    list(quote(fit(group = c(1, 2, 2, 2), unpenalized = 1:2)), "^`group` has groups without any penalized estimate: '1'"),
    list(quote(fit(unpenalized = "nope")), "^`unpenalized` names unknown estimates: 'nope'"),
    list(quote(fit(unpenalized = 1:4)), "^`unpenalized` leaves no estimate to shrink"),
    list(quote(fit(chains = 0)), "^`chains` must be between 1 and 1000, not 0"),
    list(quote(fit(iterations = 10.5)), "^`iterations` must be a single whole number"),
    list(quote(fit(burnin = -1)), "^`burnin` must be at least 0, not -1"),
    list(quote(fit(thin = 0)), "^`thin` must be at least 1, not 0"),
    list(quote(fit(iterations = "long")), "^`iterations` must be \"auto\" or a single whole number, not \"long\""),
    list(quote(fit(control = list(rhat = 1.1))), "^`control` must come from parvolen_control\\(\\)"),
    list(quote(parvolen_control(rhat = 1)), "^`rhat` must be a single number above 1"),
    list(quote(parvolen_control(max_time = 0)), "^`max_time` must be a single positive number of seconds"),
    list(quote(fit(iterations = 10, thin = 11)), "^`thin` must be between 1 and 10, not 11"),
    list(quote(fit(seed = "a")), "^`seed` must be a single whole number"),
    list(quote(fit(prior = "elastic")), "^`prior` must be one of"),
    list(quote(fit(prior = "lasso", local_a = 1)), "^`...` holds unknown hyperparameters for the lasso prior: 'local_a'"),
    list(quote(fit(prior = prior_ridge(), group_a = 1)), "^`...` must be empty when `prior` is a prior object"),
    list(quote(fit(group_scale = -1)), "^`group_scale` must be a single positive finite number"),
    list(quote(fit(group = c(NA, 1, 2, 2), fixed_lambda2 = c(1, 2, 3))), "^`fixed_lambda2` must have one value per group \\(2\\) or a single value, not 3"),
    list(quote(fit(variance_offset = -1)), "^`variance_offset` must be a single non-negative finite number"),
    list(quote(parvolen(list(1, 2))), "^`x` must be a numeric vector of estimates or a fitted model")
  )
  for (case in cases) expect_input_error(eval(case[[1]]), case[[2]])
})

test_that("a slightly asymmetric covariance matrix is accepted and symmetrised", {
  v <- fixture_covmatrix()
  v[1, 2] <- 1e-12
  fit <- quick_fit(covmatrix = v)
  expect_true(isSymmetric(fit$covmatrix))
})

test_that("covariance matrices that are not positive definite are refused with the remedy", {
  x <- c(a = 0.1, b = 0.2, c = 0.3)
  # slightly indefinite, as vcov() of some fits comes out
  v <- matrix(c(1, 0.6, 0.8, 0.6, 1, 0.96, 0.8, 0.96, 1), 3) * 1e-2
  v[2, 3] <- v[3, 2] <- v[2, 3] + 2e-7
  expect_lt(min(eigen(v)$values), 0)
  cases <- list(
    list(matrix(0.01, 3, 3), "it is singular or nearly so: its smallest eigenvalue is -?[0-9.e-]+ times its largest"),
    list(v, "it is indefinite: its smallest eigenvalue is -[0-9.e-]+ times its largest"),
    list(diag(c(1, 0, 1)), "its diagonal holds variances that are not positive, for: 'b'")
  )
  for (case in cases) {
    expect_input_error(parvolen(x, case[[1]]), paste0("^`covmatrix` must be positive definite, but ", case[[2]]))
    err <- tryCatch(parvolen(x, case[[1]]), parvolen_input_error = identity)
    if (!grepl("diagonal", conditionMessage(err))) {
      expect_match(conditionMessage(err), "Drop aliased or constrained parameters.*nearPD", fixed = FALSE)
    }
  }
  # judged on the correlation scale: wildly different units are fine
  fit <- parvolen(c(a = 1e-6, b = 1e6), diag(c(1e-12, 1e12)), chains = 1, iterations = 10,
                  seed = 1) |> suppressWarnings()
  expect_s3_class(fit, "parvolen")
})

test_that("covariance names are matched to the estimates by name", {
  x <- c(a = 1, b = 0.5, c = -0.3)
  v <- diag(c(0.1, 0.2, 0.3))
  v[1, 2] <- v[2, 1] <- 0.05
  dimnames(v) <- list(names(x), names(x))
  shuffled <- v[c(3, 1, 2), c(3, 1, 2)]
  fit <- parvolen(x, shuffled, chains = 1, iterations = 10, seed = 1)
  expect_identical(fit$covmatrix, v)
  wrong <- v
  dimnames(wrong) <- list(c("a", "b", "z"), c("a", "b", "z"))
  expect_input_error(parvolen(x, wrong), "^`covmatrix` has row names that do not match the names of the estimates \\('z', 'c'\\)")
})

test_that("a covariance matrix given as a data frame is taken like a matrix, or refused by name", {
  est <- c(a = 0.4, b = -0.2, c = 0.1)
  v <- matrix(c(0.04, 0.01, 0, 0.01, 0.09, 0.02, 0, 0.02, 0.16), 3, dimnames = list(names(est), names(est)))
  new_problem_covmatrix <- function(est, v) parvolen:::new_problem(model_inputs(est, covmatrix = v))$covmatrix
  reference <- new_problem_covmatrix(est, v)
  # read back from a file: automatic row names, or the names in a column of their own
  plain <- as.data.frame(unname(v))
  names(plain) <- names(est)
  expect_identical(new_problem_covmatrix(est, plain), reference)
  with_names <- data.frame(term = names(est), as.data.frame(unname(v)))
  names(with_names)[-1] <- names(est)
  expect_identical(new_problem_covmatrix(est, with_names), reference)
  expect_identical(new_problem_covmatrix(est, as.data.frame(v)), reference)
  bad <- data.frame(a = c("x", "y", "z"), b = c(TRUE, FALSE, TRUE), c = 1:3)
  expect_error(parvolen(est, covmatrix = bad),
               "^`covmatrix` is a data frame with columns that are not numeric \\('a', 'b'\\)",
               class = "parvolen_input_error")
})
