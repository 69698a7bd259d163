test_that("a seed gives identical draws under sequential and multisession plans", {
  skip_if_not_installed("future")
  run <- function() {
    parvolen(fixture_estimates(), fixture_covmatrix(), group = c(NA, 1, 1, 2), chains = 3,
             iterations = 100, burnin = 20, thin = 2, seed = 42)$draws
  }
  withr::with_options(list(future.rng.onMisuse = "error"), {
    old <- future::plan(future::sequential)
    on.exit(future::plan(old), add = TRUE)
    sequential <- run()
    future::plan(future::multisession, workers = 2)
    parallel <- run()
  })
  expect_identical(parallel, sequential)
})

test_that("seeds select streams, and without a seed R's current stream decides", {
  a <- quick_fit()$draws
  expect_identical(quick_fit()$draws, a)
  b <- parvolen(fixture_estimates(), fixture_covmatrix(), chains = 2, iterations = 200, burnin = 50,
                seed = 8)$draws
  expect_false(identical(unclass(a), unclass(b)))
  unseeded <- function() {
    parvolen(fixture_estimates(), fixture_covmatrix(), chains = 2, iterations = 50)$draws
  }
  first <- withr::with_seed(5, unseeded())
  expect_identical(withr::with_seed(5, unseeded()), first)
  expect_false(identical(unclass(withr::with_seed(6, unseeded())), unclass(first)))
  # chains are different streams
  arr <- unclass(a)
  expect_false(identical(arr[, 1, ], arr[, 2, ]))
})

test_that("progress is signalled once per chain and prints nothing unless asked for", {
  withr::local_options(progressr.enable = TRUE)
  expect_silent(quick_fit())
  updates <- 0L
  withCallingHandlers(
    quick_fit(chains = 3),
    progression = function(cond) if (identical(cond$type, "update")) updates <<- updates + 1L
  )
  expect_identical(updates, 3L)
})
