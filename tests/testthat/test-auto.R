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
    # a cheap problem's first attempt is 2,000 after 1,000; then the chains
    # continue 1.25 to 4 times as far, thinned to at most 2,000 draws each
    expect_identical(a$iterations[1L], 2000L)
    expect_identical(a$burnin[1L], 1000L)
    growth <- a$iterations[-1L] / a$iterations[-nrow(a)]
    expect_true(all(growth >= 1.25 & growth <= 4))
    expect_lte(posterior::niterations(fit$draws), 2000L)
    expect_identical(posterior::niterations(fit$draws), a$iterations[nrow(a)] %/% a$thin[nrow(a)])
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

test_that("each attempt runs as far as the last one's checks ask", {
  control <- parvolen_control()
  verdict <- function(rhat, ess) list(rhat = rhat, ess = ess)
  cases <- list(
    # ESS 200 of 400: twice as long, with a fifth more
    list(verdict(1.004, 200), 2000, 4800, FALSE),
    # nearly there: at least a quarter more
    list(verdict(1.009, 390), 2000, 2500, FALSE),
    # Rhat - 1 shrinks in proportion: 1.02 asks for twice as long
    list(verdict(1.02, 900), 1000, 2400, FALSE),
    # at most four times as long; an Rhat far off grows the burn-in too
    list(verdict(1.2, 20), 500, 2000, TRUE),
    list(verdict(1.031, 500), 500, 1860, TRUE),
    # constant draws have no diagnostics: the least growth
    list(verdict(NA_real_, NA_real_), 2000, 2500, FALSE)
  )
  for (case in cases) {
    out <- parvolen:::next_length(case[[2]], case[[1]], control)
    expect_identical(out$iterations, case[[3]], info = deparse(case[[1]]))
    expect_identical(out$grow_burnin, case[[4]], info = deparse(case[[1]]))
  }
})

test_that("a continued schedule keeps every draw it shares with the one before", {
  plan <- list(thin = NULL)
  cases <- expand.grid(iterations = c(500L, 2000L, 3000L), burnin = c(250L, 1000L),
                       thin = c(1L, 3L), to = c(1.25, 2.4, 4), grow = c(FALSE, TRUE),
                       max_draws = c(500L, 2000L))
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    control <- parvolen_control(max_draws = case$max_draws)
    old <- list(iterations = case$iterations, burnin = case$burnin, thin = case$thin, adapt = case$burnin)
    new <- parvolen:::continued_schedule(old, ceiling(case$iterations * case$to), case$grow, plan, control)
    info <- paste(names(case), case, collapse = " ")
    expect_identical(new$thin %% old$thin, 0L, info = info)
    expect_lte(new$iterations %/% new$thin, case$max_draws)
    expect_identical((new$burnin - old$burnin) %% old$thin, 0L, info = info)
    expect_identical(new$burnin > old$burnin, case$grow && case$iterations * case$to / 2 > case$burnin,
                     info = info)
    expect_identical(new$adapt, old$adapt)
    # the draws of the new schedule within the old run are draws of the old
    had <- parvolen:::stored_iterations("thinned", old)
    kept <- parvolen:::stored_iterations("thinned", new)
    expect_true(all(kept[kept <= old$burnin + old$iterations] %in% had), info = info)
  }
  # a thinning given stays
  new <- parvolen:::continued_schedule(list(iterations = 2000L, burnin = 1000L, thin = 5L, adapt = 1000L),
                                       8000, FALSE, list(thin = 5L), parvolen_control())
  expect_identical(new$thin, 5L)
})

test_that("the first attempt is shorter where iterations cost more, the same on every machine", {
  skip_if_not_installed("future")
  withr::local_options(parvolen.linear_algebra = "blocked")
  shape <- function(k, sampler, groups = 1L) {
    list(k = k, groups = groups, sampler = sampler, prior = "horseshoe", rule = "thinned",
         variables = k + groups, standardised = 0)
  }
  plan <- list(chains = 4L, iterations = "auto", burnin = NULL, thin = NULL)
  workers <- list(n = 1L, own_memory = FALSE)
  cases <- list(
    list(shape(20, "rescaling"), 2000L, 1000L),
    list(shape(100, "rescaling"), 1000L, 500L),
    list(shape(190, "rescaling"), 500L, 250L),
    list(shape(990, "gibbs"), 500L, 250L))
  for (case in cases) {
    # whatever one factorisation takes here
    for (seconds in c(1e-6, 10)) {
      s <- parvolen:::project_run(case[[1]], plan, parvolen_control(), workers, factorisation = seconds)
      expect_identical(s$schedule$iterations, case[[2]], info = case[[1]]$k)
      expect_identical(s$schedule$burnin, case[[3]], info = case[[1]]$k)
      # no budget cuts the burn-in and a quarter of the draws
      expect_identical(s$schedule$least, case[[3]] + case[[2]] / 4)
    }
  }
  # a burn-in given is the first attempt's
  s <- parvolen:::project_run(shape(990, "rescaling"), utils::modifyList(plan, list(burnin = 2000L)),
                              parvolen_control(), workers, factorisation = 1)
  expect_identical(c(s$schedule$iterations, s$schedule$burnin), c(500L, 2000L))
})

test_that("a stretch runs what the time left allows, never less than the least", {
  count <- parvolen:::stretch_count
  # done, total, least, pace, left, cap -> iterations of the next stretch
  cases <- list(
    list(list(0, 3000, 1500, NULL, 10, 5), 3000),       # no pace known: all of it
    list(list(0, 3000, 1500, 0.001, Inf, 5), 3000),     # no time limit
    list(list(0, 3000, 1500, 0.001, 100, 1), 1500),     # the cap is below the least
    list(list(0, 3000, 500, 0.001, 100, 1), 1000),      # the cap
    list(list(1000, 3000, 500, 0.001, 0.5, 5), 500),    # what the time left allows
    list(list(1000, 3000, 500, 0.001, -3, 5), 0),       # time is up: the attempt ends
    list(list(100, 3000, 500, 0.001, -3, 5), 400)       # but not before the least
  )
  for (case in cases) expect_identical(do.call(count, case[[1]]), case[[2]], info = deparse(case[[1]]))
})

test_that("the next attempt is shortened to the time left, or not started", {
  plan <- list(thin = NULL)
  control <- parvolen_control()
  schedule <- list(iterations = 2000L, burnin = 1000L, thin = 1L, adapt = 1000L)
  following <- parvolen:::continued_schedule(schedule, 8000, FALSE, plan, control)
  # iterations of 1/128 s, 3,000 run; the next attempt wants 6,000 more
  fit <- function(left) parvolen:::fit_to_budget(following, schedule, 3000, 1 / 128, left,
                                                 "thinned", plan, control)
  expect_identical(fit(Inf), following)
  expect_identical(fit(47), following)
  expect_identical(fit(3000 / 128)$iterations, 5000L)   # 3,000 more fit
  expect_identical(fit(3000 / 128)$thin, 3L)
  expect_null(fit(100 / 128))                           # 100 more: not a tenth more
})

# For the rest of the calling test: a sequential plan, iterations projected
# at 5.5 ms per chain (a factorisation of 1 ms, the blocked kernel), and a
# clock on which each look takes `step` seconds.
local_fake_clock <- function(step, env = parent.frame()) {
  old <- future::plan(future::sequential)
  withr::defer(future::plan(old), envir = env)
  now <- 0
  withr::local_options(parvolen.factorisation_seconds = 0.001, parvolen.linear_algebra = "blocked",
                       parvolen.clock = function() {
                         now <<- now + step
                         now
                       }, .local_envir = env)
}

test_that("the budget stops a run between stretches, and what ran is a numeric run of its length", {
  skip_if_not_installed("future")
  x <- c(a = 4, b = 0.3, c = -0.2, d = 0.1)
  # each look at the clock takes 40 s; iterations are projected at 11 ms
  # for both chains together
  local_fake_clock(40)
  expect_warning(
    fit <- parvolen(x, diag(4), prior = "horseshoe", chains = 2, seed = 3, sampler = "gibbs",
                    control = parvolen_control(max_time = 100, ess = 1e6)),
    "^Not converged within the time budget \\(max_time = 100 s\\): after 1 attempt",
    class = "parvolen_convergence_warning")
  # the first stretch is the burn-in and a quarter of the draws, which no
  # budget cuts; then the time is up
  a <- fit$settings$attempts
  expect_identical(fit$settings$stopped, "time")
  expect_identical(c(nrow(a), a$iterations, a$burnin), c(1L, 500L, 1000L))
  numeric <- parvolen(x, diag(4), prior = "horseshoe", chains = 2, seed = 3, sampler = "gibbs",
                      iterations = 500, burnin = 1000)
  expect_identical(unclass(fit$draws), unclass(numeric$draws))
})

test_that("attempts run in stretches give the draws of one run of their length", {
  skip_if_not_installed("future")
  x <- c(a = 4, b = 0.3, c = -0.2, d = 0.1)
  # a second per look at the clock, 11 ms projected per iteration and a
  # budget of 100 s: stretches of at most 12.5 s, 1,136 iterations
  local_fake_clock(1)
  for (sampler in c("gibbs", "collapsed")) {
    fit <- suppressWarnings(parvolen(x, diag(4), prior = "lasso", chains = 2, seed = 9,
                                     sampler = sampler, control = parvolen_control(
                                       max_time = 100, ess = 1e6, max_iterations = 8000)))
    s <- fit$settings
    expect_identical(s$stopped, "iterations")
    expect_identical(s$attempts$iterations, c(2000L, 8000L))
    expect_identical(c(s$burnin, s$thin), c(1000L, 4L))
    numeric <- suppressMessages(parvolen(x, diag(4), prior = "lasso", chains = 2, seed = 9,
                                         sampler = sampler, iterations = 8000, burnin = 1000,
                                         thin = 4))
    expect_identical(unclass(fit$draws), unclass(numeric$draws), info = sampler)
  }
})
