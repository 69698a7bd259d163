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
