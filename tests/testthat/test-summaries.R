# The summaries' contract: summarise_columns() equals posterior's
# summarise_draws() with mean, median, sd, quantile2 at the given
# probabilities, rhat, ess_bulk and ess_tail, on draws that reach every edge
# case: ties, constant and non-finite draws, odd chain lengths, one chain,
# chains too short for an ESS, long autocorrelated chains. The fast path is
# compared with the reference path, options(parvolen.summaries =
# "posterior"), which calls summarise_draws() itself.

summarise_both <- function(arr, probs, ...) {
  list(fast = withr::with_options(list(parvolen.summaries = "fast"),
                                  parvolen:::summarise_columns(arr, probs, ...)),
       posterior = withr::with_options(list(parvolen.summaries = "posterior"),
                                       suppressWarnings(parvolen:::summarise_columns(arr, probs, ...))))
}

# The contract: the same rows and columns, NA in the same places, the
# median and the quantiles exactly (one formula, the same sorted draws), the
# rest to a relative 1e-12.
expect_same_summaries <- function(got, info = "") {
  expect_identical(dimnames(got$fast), dimnames(got$posterior), info = info)
  for (col in names(got$posterior)) {
    what <- paste(col, info)
    expect_identical(is.na(got$fast[[col]]), is.na(got$posterior[[col]]), info = what)
    if (col %in% c("median", "lower", "upper")) {
      expect_identical(got$fast[[col]], got$posterior[[col]], info = what)
    } else {
      expect_equal(got$fast[[col]], got$posterior[[col]], tolerance = 1e-12, info = what)
    }
  }
}

ar_draws <- function(n, chains, phi) {
  arr <- array(0, c(n, chains, length(phi)), dimnames = list(NULL, NULL, paste0("v", seq_along(phi))))
  for (v in seq_along(phi)) for (ch in seq_len(chains)) {
    arr[, ch, v] <- as.numeric(stats::filter(rnorm(n), phi[v], method = "recursive"))
  }
  arr
}

test_that("the reference path is posterior's default summary at the 5% and 95% quantiles", {
  set.seed(3)
  arr <- ar_draws(100, 3, c(0, 0.5, 0.9))
  default <- as.data.frame(posterior::summarise_draws(posterior::as_draws_array(arr)))
  expect_identical(names(default), c("variable", "mean", "median", "sd", "mad", "q5", "q95",
                                     "rhat", "ess_bulk", "ess_tail"))
  default <- stats::setNames(lapply(default[c("mean", "median", "sd", "q5", "q95", "rhat", "ess_bulk", "ess_tail")],
                                    as.numeric), parvolen:::SUMMARY_COLUMNS)
  default <- data.frame(default, row.names = c("v1", "v2", "v3"))
  got <- summarise_both(arr, c(0.05, 0.95))
  expect_identical(got$posterior, default)
  expect_same_summaries(got)
})

test_that("summaries of many variables at once equal posterior's", {
  set.seed(4)
  cases <- list(c(iterations = 200, chains = 4), c(51, 3), c(10, 2), c(7, 1), c(4, 2), c(3, 2), c(2, 2))
  for (case in cases) {
    n <- case[[1]]
    chains <- case[[2]]
    arr <- ar_draws(n, chains, 0.9 * (0:8) / 8)
    arr[, , 2] <- round(arr[, , 2])         # ties
    arr[, , 3] <- exp(3 * arr[, , 3])       # skewed
    arr[, , 4] <- 1                         # constant
    arr[, , 5] <- arr[, , 5] > 0            # two values
    arr[, 1, 6] <- 0                        # one chain stuck
    arr[1, 1, 7] <- Inf                     # not finite
    arr[n, chains, 8] <- NA                 # missing, in the last place of the sort
    got <- summarise_both(arr, c(0.1, 0.9), block = 4L)
    expect_identical(rownames(got$fast), dimnames(arr)[[3]])
    expect_same_summaries(got, paste(n, chains))
  }
})

# AR(1) chains whose Geyer sequences end after a few lags, after 16 to 128
# lags (products of later segments) and after more (the FFT), in chains of
# even and odd length, summarised in blocks that mix them, for variables
# asked for in any order.
test_that("summaries of long autocorrelated chains equal posterior's", {
  set.seed(11)
  phi <- c(0, 0.6, 0.9, 0.97, 0.995, 0.995)
  cases <- list(list(n = 1000, chains = 4, block = 4L), list(n = 801, chains = 2, block = 5L))
  for (case in cases) {
    arr <- ar_draws(case$n, case$chains, phi)
    arr[, , 6] <- round(arr[, , 6])  # long-range and tied
    all <- summarise_both(arr, c(0.05, 0.95), block = case$block)
    expect_same_summaries(all, case$n)
    picked <- c(5L, 2L, 6L)
    sub <- summarise_both(arr, c(0.05, 0.95), variables = picked, block = 2L)
    expect_same_summaries(sub, paste(case$n, "picked"))
    expect_identical(rownames(sub$fast), dimnames(arr)[[3]][picked])
    expect_equal(unname(as.matrix(sub$fast)), unname(as.matrix(all$fast[picked, ])), tolerance = 1e-14)
  }
})

test_that("summaries equal posterior's at missing, infinite and heavily tied draws", {
  set.seed(12)
  for (case in list(c(n = 60, chains = 2), c(61, 3))) {
    n <- case[[1]]
    chains <- case[[2]]
    N <- n * chains
    arr <- array(rnorm(N * 7), c(n, chains, 7), dimnames = list(NULL, NULL, paste0("v", 1:7)))
    arr[5, 1, 1] <- NA                                   # missing
    arr[, , 2][sample(N, ceiling(0.6 * N))] <- Inf      # infinite median
    arr[, , 3][sample(N, ceiling(0.6 * N))] <- -Inf     # infinite median, below
    arr[, , 4][sample(N, ceiling(0.97 * N))] <- 1       # the 5% cut at the maximum
    arr[, , 5] <- c(1e20 + runif(N / 2) * 1e6, runif(N - N / 2))[sample(N)]  # folding makes ties
    arr[, , 6][sample(N, 3)] <- NaN                     # not a number
    arr[, , 7] <- sample(c(-1, 1), N, replace = TRUE) * rexp(N)^3  # ties across the median
    arr[, , 7][arr[, , 7] > 0][1:3] <- 0
    expect_same_summaries(summarise_both(arr, c(0.1, 0.9), block = 3L), n)
  }
})

test_that("both paths repeat a variable asked for twice, skip the diagnostics on request and take no variable", {
  set.seed(5)
  arr <- ar_draws(40, 2, c(0.2, 0.5, 0.8))
  twice <- summarise_both(arr, c(0.1, 0.9), variables = c(3L, 1L, 3L))
  expect_same_summaries(twice)
  expect_identical(unlist(twice$posterior[1, ]), unlist(twice$posterior[3, ]))
  quick <- summarise_both(arr, c(0.1, 0.9), diagnostics = FALSE)
  expect_same_summaries(quick)
  for (path in quick) {
    expect_true(all(is.na(path[c("rhat", "ess_bulk", "ess_tail")])))
    expect_false(anyNA(path[c("mean", "median", "sd", "lower", "upper")]))
  }
  none <- summarise_both(arr, c(0.1, 0.9), variables = integer())
  for (path in none) {
    expect_identical(dim(path), c(0L, 8L))
    expect_identical(names(path), parvolen:::SUMMARY_COLUMNS)
  }
})

test_that("summary() gives the same table through either path, and a bad path is refused", {
  fit <- quick_fit(group = c(NA, 1, 1, 2), prior = "lasso")
  fast <- suppressWarnings(summary(fit, level = 0.8))
  reference <- withr::with_options(list(parvolen.summaries = "posterior"),
                                   suppressWarnings(summary(fit, level = 0.8)))
  expect_equal(reference$estimates, fast$estimates, tolerance = 1e-12)
  expect_equal(reference$group_variances, fast$group_variances, tolerance = 1e-12)
  err <- withr::with_options(list(parvolen.summaries = "exact"),
                             tryCatch(summary(fit), parvolen_input_error = identity))
  expect_s3_class(err, "parvolen_input_error")
  expect_identical(conditionMessage(err),
                   "`parvolen.summaries` must be one of \"fast\", \"posterior\"; did you mean \"fast\"?")
})
