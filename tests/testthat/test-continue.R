# continue_chains(): a run of n iterations continued by m is, draw for draw,
# the run of n + m with the same seed.

continue_inputs <- function() {
  list(x = c(a = 1.2, b = 0.1, c = -0.05, d = 2, e = 0.4),
       v = 0.1 * 0.3^abs(outer(1:5, 1:5, "-")))
}

expect_continued_equal <- function(prior, sampler, thin = 1, group = NULL, info = "") {
  d <- continue_inputs()
  args <- list(d$x, d$v, prior = prior, sampler = sampler, chains = 2, burnin = 30, thin = thin,
               seed = 7, group = group)
  short <- do.call(parvolen, c(args, list(iterations = 40)))
  continued <- continue_chains(short, iterations = 60)
  long <- do.call(parvolen, c(args, list(iterations = 100)))
  expect_identical(unclass(continued$draws), unclass(long$draws), info = info)
  expect_identical(continued$settings$iterations, long$settings$iterations, info = info)
  expect_identical(continued$settings$acceptance, long$settings$acceptance, info = info)
  # and continued again, from where the continuation stopped
  again <- continue_chains(continue_chains(short, iterations = 20), iterations = 40)
  expect_identical(unclass(again$draws), unclass(long$draws), info = info)
}

test_that("a continued run is the longer run, for every prior and sampler", {
  cases <- expand.grid(prior = c("ridge", "lasso", "horseshoe"), sampler = c("gibbs", "collapsed"),
                       stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    expect_continued_equal(cases$prior[i], cases$sampler[i],
                           info = paste(cases$prior[i], cases$sampler[i]))
  }
  # thinned, two groups, fixed group variances
  expect_continued_equal("horseshoe", "collapsed", thin = 2, group = c(1, 1, 2, 2, 2),
                         info = "thinned, grouped")
  expect_continued_equal(prior_lasso(fixed_lambda2 = 0.5), "gibbs", info = "fixed")
})

test_that("a continued run is the longer run under a parallel plan", {
  skip_on_cran()
  skip_if_not_installed("future")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  expect_continued_equal("horseshoe", "collapsed", info = "multisession")
})

test_that("continue_chains() refuses what it cannot continue", {
  d <- continue_inputs()
  fit <- parvolen(d$x, d$v, chains = 1, iterations = 20, burnin = 5, seed = 1)
  expect_error(continue_chains(list(), 10), "^`fit` must be a fit from parvolen\\(\\)\\.",
               class = "parvolen_input_error")
  expect_error(continue_chains(fit, 0), class = "parvolen_input_error")
  fit$chains$position <- NULL
  expect_error(continue_chains(fit, 10), "does not hold the chains' positions",
               class = "parvolen_input_error")
})
