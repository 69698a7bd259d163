# The vectorised summaries against posterior's per-variable functions, on
# draws that reach their edge cases: ties, constant and non-finite draws,
# odd chain lengths, one chain, chains too short for an ESS.

reference_summary <- function(arr, probs) {
  s <- posterior::summarise_draws(
    posterior::as_draws_array(arr), mean = mean, median = stats::median, sd = stats::sd,
    interval = function(x) stats::setNames(posterior::quantile2(x, probs), c("lower", "upper")),
    rhat = posterior::rhat, ess_bulk = posterior::ess_bulk, ess_tail = posterior::ess_tail)
  as.data.frame(lapply(s[-1], as.numeric))
}

test_that("summaries of many variables at once equal posterior's", {
  set.seed(4)
  cases <- list(c(iterations = 200, chains = 4), c(51, 3), c(10, 2), c(7, 1), c(4, 2))
  for (case in cases) {
    n <- case[[1]]
    chains <- case[[2]]
    arr <- array(0, c(n, chains, 9), dimnames = list(NULL, NULL, paste0("v", 1:9)))
    for (v in 1:9) for (ch in 1:chains) {
      arr[, ch, v] <- as.numeric(stats::filter(rnorm(n), 0.9 * (v - 1) / 8, method = "recursive"))
    }
    arr[, , 2] <- round(arr[, , 2])         # ties
    arr[, , 3] <- exp(3 * arr[, , 3])       # skewed
    arr[, , 4] <- 1                         # constant
    arr[, , 5] <- arr[, , 5] > 0            # two values
    arr[, 1, 6] <- 0                        # one chain stuck
    arr[1, 1, 7] <- Inf                     # not finite
    ref <- suppressWarnings(reference_summary(arr, c(0.1, 0.9)))
    got <- parvolen:::summarise_columns(arr, c(0.1, 0.9), block = 4L)
    expect_identical(rownames(got), dimnames(arr)[[3]])
    for (col in names(ref)) {
      expect_identical(is.na(got[[col]]), is.na(ref[[col]]), info = paste(col, n, chains))
      expect_equal(got[[col]], ref[[col]], tolerance = 1e-12, info = paste(col, n, chains))
    }
  }
})

# AR(1) chains whose Geyer sequences end after a few lags, after 16 to 128
# lags (products of later segments) and after more (the FFT), in chains of
# even and odd length, summarised in blocks that mix them, for variables
# asked for in any order.
ar_draws <- function(n, chains, phi) {
  arr <- array(0, c(n, chains, length(phi)), dimnames = list(NULL, NULL, paste0("v", seq_along(phi))))
  for (v in seq_along(phi)) for (ch in seq_len(chains)) {
    arr[, ch, v] <- as.numeric(stats::filter(rnorm(n), phi[v], method = "recursive"))
  }
  arr
}

test_that("summaries of long autocorrelated chains equal posterior's", {
  set.seed(11)
  phi <- c(0, 0.6, 0.9, 0.97, 0.995, 0.995)
  cases <- list(list(n = 1000, chains = 4, block = 4L), list(n = 801, chains = 2, block = 5L))
  for (case in cases) {
    arr <- ar_draws(case$n, case$chains, phi)
    arr[, , 6] <- round(arr[, , 6])  # long-range and tied
    ref <- suppressWarnings(reference_summary(arr, c(0.05, 0.95)))
    got <- parvolen:::summarise_columns(arr, c(0.05, 0.95), block = case$block)
    for (col in names(ref)) {
      expect_equal(got[[col]], ref[[col]], tolerance = 1e-12, info = paste(col, case$n))
    }
    picked <- c(5L, 2L, 6L)
    sub <- parvolen:::summarise_columns(arr, c(0.05, 0.95), variables = picked, block = 2L)
    expect_identical(rownames(sub), dimnames(arr)[[3]][picked])
    expect_equal(unname(as.matrix(sub)), unname(as.matrix(got[picked, ])), tolerance = 1e-14)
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
    ref <- suppressWarnings(reference_summary(arr, c(0.1, 0.9)))
    got <- parvolen:::summarise_columns(arr, c(0.1, 0.9), block = 3L)
    for (col in names(ref)) {
      expect_identical(is.na(got[[col]]), is.na(ref[[col]]), info = paste(col, n))
      expect_equal(got[[col]], ref[[col]], tolerance = 1e-12, info = paste(col, n))
    }
  }
})
