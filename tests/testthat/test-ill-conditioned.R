# Nearly singular systems in the coefficient draw: every triangular solve
# checks the condition of its factor, warns on R's error console and falls
# back to a least-squares solution. A run then either goes on with finite
# draws or fails with the draw's own messages; with finite inputs inside
# their ranges it never hands back NaN.

ridge <- function(...) parvolen:::normal_ridge_cpp(...)
horseshoe <- function(...) parvolen:::normal_horseshoe_cpp(...)

# Runs `expr`, returning its value (or the error) and the lines it wrote
# to R's error console.
console <- function(expr) {
  value <- NULL
  lines <- utils::capture.output(
    value <- tryCatch(expr, error = function(e) e), type = "message")
  list(value = value, lines = lines[nzchar(lines)])
}

finite_or_known_failure <- function(value, info) {
  if (inherits(value, "error")) {
    expect_true(conditionMessage(value) %in%
                  c("chol(): decomposition failed", "solve(): solution not found"),
                info = paste(info, conditionMessage(value)))
    expect_s3_class(value, "std::runtime_error")
  } else {
    draws <- unlist(value)
    expect_true(length(draws) > 0 && all(is.finite(draws)), info = info)
  }
}

test_that("a precision with diagonal values over 300 decades warns and stays finite", {
  # Without prior precision the matrix is the precision itself, diagonal, so
  # its factor has diagonal 1e75, 1, 1e-75: each of the three solves of a
  # draw estimates the reciprocal condition 1e-150, warns and falls back.
  out <- console(ridge(c(1, 2, 3), diag(c(1e-150, 1, 1e150)), integer(3), 1L, integer(3),
                       4L, 0L, 1L, 1, 1, 1, TRUE, 1, 0))
  expect_named(out$value, c("beta", "lambda2", "gamma2"))
  expect_identical(dim(out$value$beta), c(4L, 3L))
  expect_true(all(is.finite(out$value$beta)))
  expect_identical(out$lines, rep(
    "warning: solve(): system is close to singular; rcond: 1e-150; attempting approx solution",
    3 * 4))
  # The first coordinate, precision 1e150, is held at its estimate.
  expect_equal(out$value$beta[, 1], rep(1, 4))
})

test_that("a well-conditioned run prints nothing", {
  out <- console(ridge(c(1, 2), diag(2), integer(2), 1L, c(1L, 1L), 5L, 2L, 1L, 1, 1, 1,
                       FALSE, 1, 0))
  expect_identical(out$lines, character(0))
  expect_true(all(is.finite(unlist(out$value))))
})

test_that("sampled group variances over a huge precision range keep the run finite", {
  for (seed in 1:4) {
    set.seed(seed)
    out <- console(ridge(c(0.2, -1, 3), diag(c(1e-200, 1, 1e200)), integer(3), 1L,
                         c(1L, 1L, 0L), 30L, 5L, 1L, 1, 1, 1, FALSE, 1, 0))
    expect_true(length(out$lines) > 0)
    finite_or_known_failure(out$value, paste("seed", seed))
  }
})

test_that("horseshoe local variances collapsing toward zero: finite draws or a clean failure", {
  # Tiny local scales drive tau2 toward 0 and the prior precision of the
  # penalized estimates toward 1e300 and beyond, against 1 for the
  # unpenalized third: the factor becomes badly conditioned, the solves warn
  # and fall back, and once the diagonal overflows the factorisation fails.
  grid <- expand.grid(seed = 1:2, local_scale = c(1e-100, 1e-300),
                      group_scale = c(1, 1e-300), local_a = c(0.5, 0.01))
  warned <- 0L
  for (i in seq_len(nrow(grid))) {
    p <- grid[i, ]
    set.seed(p$seed)
    out <- console(horseshoe(c(0.1, -0.2, 0.3), diag(3) * 0.5 + 0.1, integer(3), 1L,
                             c(1L, 1L, 0L), 300L, 0L, 1L, 1, 1, p$group_scale,
                             p$local_a, 0.5, p$local_scale, FALSE, 1, 0))
    warned <- warned + length(out$lines)
    expect_true(all(grepl("^warning: solve\\(\\): system is (close to )?singular", out$lines)))
    finite_or_known_failure(out$value, paste(names(p), p, collapse = " "))
  }
  expect_gt(warned, 0L)
})

test_that("non-finite values reaching the fallback end in the solve failure, not NaN", {
  # A zero group variance makes the prior precision infinite: the factor
  # holds Inf, the least-squares fallback refuses it.
  out <- console(ridge(c(1, 2), diag(2), integer(2), 1L, c(1L, 1L), 3L, 0L, 1L, 1, 1, 1,
                       TRUE, 0, 0))
  finite_or_known_failure(out$value, "lambda2_values = 0")
  # Huge but finite values stay finite.
  out <- console(ridge(c(1, 2), diag(2) * 1e-300, integer(2), 1L, c(1L, 1L), 3L, 0L, 1L,
                       1, 1, 1, TRUE, 1e300, 0))
  finite_or_known_failure(out$value, "covariance 1e-300, lambda2 1e300")
})
