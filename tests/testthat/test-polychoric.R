# Partial correlations of ordinal items: lavaan's correlations, the delta
# method and the data they accept.

likert_fixture <- function(n = 250, seed = 5) {
  set.seed(seed)
  omega <- diag(4)
  omega[1, 2] <- omega[2, 1] <- -0.4
  omega[2, 3] <- omega[3, 2] <- 0.3
  omega[3, 4] <- omega[4, 3] <- -0.35
  z <- matrix(stats::rnorm(n * 4), n) %*% chol(stats::cov2cor(solve(omega)))
  items <- apply(z, 2, findInterval, vec = c(-1, -0.2, 0.6, 1.4)) + 1L
  colnames(items) <- c("worry", "sleep", "tired", "focus")
  list(items = as.data.frame(items), z = z)
}

test_that("the Jacobian of the partial correlations matches numerical differentiation", {
  r <- matrix(c(1, 0.5, 0.3, 0.1,
                0.5, 1, 0.4, -0.2,
                0.3, 0.4, 1, 0.25,
                0.1, -0.2, 0.25, 1), 4)
  partials <- function(r) {
    p <- -stats::cov2cor(solve(r))
    p[upper.tri(p)]
  }
  up <- which(upper.tri(r), arr.ind = TRUE)
  numeric <- vapply(seq_len(nrow(up)), function(e) {
    h <- 1e-6
    step <- matrix(0, 4, 4)
    step[up[e, , drop = FALSE]] <- step[up[e, 2:1, drop = FALSE]] <- h
    (partials(r + step) - partials(r - step)) / (2 * h)
  }, numeric(nrow(up)))
  expect_equal(parvolen:::partials_jacobian(r), numeric, tolerance = 1e-8)
})

test_that("with the normal-theory covariance of correlations, the delta method gives the closed form of Pearson partial correlations", {
  r <- matrix(c(1, 0.5, 0.3, 0.1,
                0.5, 1, 0.4, -0.2,
                0.3, 0.4, 1, 0.25,
                0.1, -0.2, 0.25, 1), 4)
  up <- which(upper.tri(r), arr.ind = TRUE)
  # n Cov(r_ij, r_kl) of sample correlations under normality
  gamma <- outer(seq_len(nrow(up)), seq_len(nrow(up)), Vectorize(function(a, b) {
    i <- up[a, 1]; j <- up[a, 2]; k <- up[b, 1]; l <- up[b, 2]
    0.5 * r[i, j] * r[k, l] * (r[i, k]^2 + r[i, l]^2 + r[j, k]^2 + r[j, l]^2) +
      r[i, k] * r[j, l] + r[i, l] * r[j, k] -
      r[i, j] * (r[i, k] * r[i, l] + r[j, k] * r[j, l]) -
      r[k, l] * (r[i, k] * r[j, k] + r[i, l] * r[j, l])
  }))
  jacobian <- parvolen:::partials_jacobian(r)
  expect_equal(jacobian %*% gamma %*% t(jacobian) / 97,
               parvolen:::partials_covariance(solve(r), 97), tolerance = 1e-10)
})

test_that("polychoric partial correlations: lavaan's correlations, names and shapes", {
  skip_if_not_installed("lavaan")
  f <- likert_fixture()
  pc <- partial_correlations(f$items, type = "polychoric")
  expect_s3_class(pc, c("parvolen_partial_correlations", "parvolen_inputs"), exact = TRUE)
  edges <- c("worry--sleep", "worry--tired", "sleep--tired", "worry--focus", "sleep--focus",
             "tired--focus")
  expect_named(pc$estimates, edges)
  expect_identical(dimnames(pc$covmatrix), list(edges, edges))
  expect_true(isSymmetric(pc$covmatrix))
  expect_gt(min(eigen(pc$covmatrix, only.values = TRUE)$values), 0)
  expect_identical(pc[c("nodes", "n", "rows", "type", "covariance", "missing")],
                   list(nodes = colnames(f$items), n = 250L, rows = 250L, type = "polychoric",
                        covariance = "normal", missing = "listwise"))
  expect_identical(unname(pc$ordinal), rep(TRUE, 4))
  poly <- unclass(lavaan::lavCor(f$items, ordered = names(f$items)))
  expect_equal(unname(pc$correlations), unname(poly), tolerance = 1e-6)
  p <- -stats::cov2cor(solve(poly))
  expect_equal(unname(pc$estimates), p[upper.tri(p)], tolerance = 1e-6)
  # the items cut from a latent network: the edges have the latent signs and
  # more uncertainty than the latent variables' own partial correlations
  expect_identical(sign(unname(pc$estimates[c(1, 3, 6)])), c(1, -1, 1))
  latent <- partial_correlations(f$z)
  expect_gt(mean(diag(pc$covmatrix) / diag(latent$covmatrix)), 1)
  # ordered factors give the same as their codes
  as_factors <- as.data.frame(lapply(f$items, ordered))
  expect_equal(partial_correlations(as_factors, type = "polychoric")$estimates, pc$estimates)
  out <- capture.output(print(pc))
  expect_match(out[3], "^Correlations: polychoric, by lavaan::lavCor\\(\\)$")
  expect_match(out[4], "^Covariance: lavaan's asymptotic covariance, delta method with n - p \\+ 1 = 247$")
})

test_that("mixed: ordered factors ordinal, numeric columns continuous", {
  skip_if_not_installed("lavaan")
  f <- likert_fixture()
  mixed <- f$items
  mixed$worry <- ordered(mixed$worry)
  mixed$sleep <- ordered(mixed$sleep)
  mixed$tired <- f$z[, 3] * 10 + 50
  mixed$focus <- f$z[, 4]
  pc <- partial_correlations(mixed, type = "mixed")
  expect_identical(unname(pc$ordinal), c(TRUE, TRUE, FALSE, FALSE))
  # between continuous columns the correlation is Pearson's
  expect_equal(pc$correlations["tired", "focus"], stats::cor(f$z[, 3], f$z[, 4]), tolerance = 1e-6)
  expect_equal(diag(pc$correlations), c(worry = 1, sleep = 1, tired = 1, focus = 1))
  out <- capture.output(print(pc))
  expect_match(out[3], "^Correlations: polychoric, polyserial and Pearson \\(2 ordinal, 2 continuous variables\\)")
  # the continuous pair's variance is near the normal-theory one
  normal <- partial_correlations(f$z)
  expect_equal(pc$covmatrix[6, 6], normal$covmatrix[6, 6], tolerance = 0.3)
})

test_that("data an ordinal network cannot take are refused by name", {
  skip_if_not_installed("lavaan")
  f <- likert_fixture(n = 60)
  items <- f$items
  cases <- list(
    list(transform(items, worry = factor(worry)), "polychoric",
         "^`data` has columns that are neither numbers nor ordered categories: 'worry'\\. Make them ordered factors"),
    list(transform(items, worry = worry + 0.5), "polychoric",
         "^`data` has ordinal columns with values that are not whole numbers: 'worry'"),
    list(transform(items, worry = seq_len(60)), "polychoric",
         "^`data` has ordinal columns with more than 20 categories: 'worry'"),
    list(items, "mixed", "^`data` has no ordinal column: for type = \"mixed\""),
    list(transform(items, worry = 1L), "polychoric",
         "^`data` has constant columns \\(in the complete rows\\): 'worry'\\.$"),
    list(items[1:5, ], "polychoric",
         "^`data` has 5 complete rows for 4 variables \\(columns\\); at least 6 are needed: "))
  for (case in cases) {
    expect_error(partial_correlations(case[[1]], type = case[[2]]), case[[3]],
                 class = "parvolen_input_error")
  }
  expect_error(partial_correlations(items, type = "polychoric", covariance = "bootstrap"),
               "^`covariance` must be \"normal\" for type = \"polychoric\"", class = "parvolen_input_error")
  expect_error(partial_correlations(items, type = "polychoric", missing = "pairwise"),
               "^`missing` must be \"listwise\" for type = \"polychoric\"", class = "parvolen_input_error")
  expect_error(partial_correlations(items, type = "ordinal"),
               "^`type` must be one of \"pearson\", \"polychoric\", \"mixed\"", class = "parvolen_input_error")
  # missing values: the complete rows
  items$worry[1:5] <- NA
  pc <- partial_correlations(items, type = "polychoric")
  expect_identical(c(pc$n, pc$rows), c(55L, 60L))
})
