# iterations = "auto": runs grow until every reported variable converges or
# the budget is spent.

readme_fit <- function() {
  cars <- mtcars
  cars[-1] <- scale(cars[-1])
  lm(mpg ~ ., data = cars)
}
readme_groups <- list(engine = c("cyl", "disp", "hp", "carb"), body = c("wt", "qsec", "vs"),
                      drivetrain = c("drat", "am", "gear"))

test_that("the README's grouped example converges with the defaults, for every prior", {
  for (prior in c("horseshoe", "lasso", "ridge")) {
    expect_no_warning(fit <- parvolen(readme_fit(), prior = prior, group = readme_groups, seed = 1))
    expect_no_warning(s <- summary(fit))
    all <- rbind(s$estimates[, c("rhat", "ess_bulk", "ess_tail")],
                 s$group_variances[, c("rhat", "ess_bulk", "ess_tail")])
    expect_lte(max(all$rhat), 1.01)
    expect_gte(min(all$ess_bulk, all$ess_tail), 400)
    a <- fit$settings$attempts
    expect_identical(fit$settings$stopped, "converged")
    expect_identical(a$converged, c(rep(FALSE, nrow(a) - 1L), TRUE))
    # doubling, burn-in in proportion, at most 2,000 draws stored per chain
    expect_identical(a$iterations, as.integer(2000 * 2^(seq_len(nrow(a)) - 1)))
    expect_identical(a$burnin, a$iterations %/% 2L)
    expect_identical(posterior::niterations(fit$draws), 2000L)
    expect_identical(fit$settings$iterations, a$iterations[nrow(a)])
    printed <- gsub(" +", " ", paste(capture.output(print(fit)), collapse = " "))
    expect_match(printed,
                 "Run length chosen automatically: [0-9]+ iterations after [0-9]+ burn-in, (first|[0-9]+(st|nd|rd|th)) attempt, .* \\(every variable passed the checks\\)")
  }
})

test_that("a budget that ends first returns the last attempt with what was reached", {
  x <- c(a = 4, b = 0.3, c = -0.2, d = 0.1)
  for (control in list(parvolen_control(max_iterations = 4000, ess = 1e6),
                       parvolen_control(max_time = 1e-3, ess = 1e6))) {
    expect_warning(
      fit <- parvolen(x, diag(4), prior = "ridge", chains = 2, seed = 1, control = control),
      paste0("^Not converged within the (iteration|time) budget .*: after [12] attempts? .* the worst ",
             "Rhat is [0-9.]+ \\(.*\\) and the smallest ESS [0-9]+ \\(.*\\); 5 variables miss Rhat <= ",
             "1.01 or ESS >= 1e\\+06\\. Continue the chains where they stopped ",
             "\\(continue_chains\\(fit, iterations = [0-9]+\\)\\), raise the budget"),
      class = "parvolen_convergence_warning")
    expect_false(any(fit$settings$attempts$converged))
  }
  expect_identical(nrow(fit$settings$attempts), 1L)
  expect_identical(fit$settings$stopped, "time")
  expect_match(paste(capture.output(print(fit)), collapse = " "), "the time budget ended first")
})

test_that("automatic runs are reproducible under every plan, and the first attempt is a numeric run", {
  skip_if_not_installed("future")
  x <- c(a = 1.5, b = -0.2, c = 0.05)
  v <- diag(c(0.2, 0.2, 0.3))
  run <- function(sampler, control = parvolen_control(ess = 2500, max_time = Inf)) {
    parvolen(x, v, prior = "horseshoe", chains = 3, seed = 42, control = control,
             sampler = sampler)
  }
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  for (sampler in c("gibbs", "collapsed")) {
    future::plan(future::sequential)
    sequential <- run(sampler)
    if (sampler == "gibbs") expect_gt(nrow(sequential$settings$attempts), 1L)
    future::plan(future::multisession, workers = 2)
    parallel <- run(sampler)
    future::plan(future::sequential)
    expect_identical(parallel$draws, sequential$draws, label = sampler)
    expect_identical(parallel$settings$attempts[, -5], sequential$settings$attempts[, -5])

    first <- run(sampler, control = parvolen_control(ess = 1, max_time = Inf))
    numeric <- parvolen(x, v, prior = "horseshoe", chains = 3, seed = 42, iterations = 2000,
                        sampler = sampler)
    expect_identical(first$draws, numeric$draws, label = sampler)
    expect_null(numeric$settings$attempts)
    # the attempts continue one run: the last equals its schedule run directly
    s <- sequential$settings
    direct <- parvolen(x, v, prior = "horseshoe", chains = 3, seed = 42, iterations = s$iterations,
                       burnin = s$burnin, thin = s$thin, sampler = sampler)
    if (sampler == "gibbs") expect_identical(sequential$draws, direct$draws)
  }
})
