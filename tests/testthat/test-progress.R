# The progress hook of the compiled loop and its relay through progressr.

hook_inputs <- function(k = 6) {
  set.seed(11)
  a <- matrix(rnorm(k * k), k)
  list(k = k, est = rnorm(k), cov = crossprod(a) / k + diag(k), group = rep(0:1, length.out = k))
}

# One chain call per case; `fixed` is the ridge's fixed mode, whose loop is
# separate from the shared skeleton.
hook_case <- function(prior, x, iterations, burnin = 0L, thin = 1L, fixed = FALSE) {
  count <- if (fixed) iterations else iterations + burnin
  function(hook = NULL) {
    run_gibbs_chain(chain_problem(prior, x$est, x$cov, group = x$group, num_groups = 2L,
                                  fixed = if (fixed) c(0.5, 2)),
                    chain_stretch(count, burnin = if (fixed) 0 else burnin, thin = if (fixed) 1 else thin),
                    chain_control(hook, interval = 0))
  }
}

test_that("a hook sees the iterations of the loop and changes no draw, even drawing itself", {
  x <- hook_inputs()
  cases <- list(
    list(run = hook_case("ridge", x, 3000L, 500L, 7L), total = 3500),
    list(run = hook_case("ridge", x, 3000L, fixed = TRUE), total = 3000),
    list(run = hook_case("lasso", x, 2000L, 1000L, 3L), total = 3000),
    list(run = hook_case("horseshoe", x, 3000L, 0L, 1L), total = 3000))
  for (case in cases) {
    set.seed(12)
    plain <- case$run()
    plain_seed <- .Random.seed
    seen <- list()
    hook <- function(done, total) {
      seen[[length(seen) + 1L]] <<- c(done, total)
      runif(3)        # R code in the hook that draws
      set.seed(99)    # or reseeds
    }
    set.seed(12)
    hooked <- case$run(hook)
    expect_identical(hooked, plain)
    expect_identical(.Random.seed, plain_seed)
    # interval 0: a report at every poll, the first after one iteration
    seen <- do.call(rbind, seen)
    expect_gte(nrow(seen), 2L)
    expect_identical(seen[1, ], c(1, case$total))
    expect_true(all(diff(seen[, 1]) > 0) && all(seen[, 1] <= case$total))
    expect_true(all(seen[, 2] == case$total))
  }
  # an error in the hook ends the run with that error
  expect_error(hook_case("ridge", x, 100L)(function(done, total) stop("hook failed")),
               "hook failed")
})

test_that("chains report their iterations through progressr, or nothing", {
  withr::local_options(progressr.enable = TRUE, parvolen.progress_interval = 0.01)
  x <- hook_inputs(40)
  est <- stats::setNames(x$est, paste0("b", seq_len(x$k)))
  fit <- function() parvolen(est, x$cov, chains = 1, iterations = 40000, burnin = 1000, seed = 3)
  expect_silent(fit())
  updates <- list()
  withCallingHandlers(
    fit(),
    progression = function(cond) {
      if (identical(cond$type, "update")) {
        updates[[length(updates) + 1L]] <<- list(message = conditionMessage(cond), amount = cond$amount)
      }
    })
  messages <- vapply(updates, `[[`, "", "message")
  amounts <- vapply(updates, `[[`, 0, "amount")
  n <- length(updates)
  # several reports from inside the chain, then the rest when it ends
  expect_gte(n, 3L)
  expect_match(messages[-n],
               "^chain 1 of 1: [0-9,]+ of 41,000$")
  expect_identical(messages[n], "chain 1 of 1")
  expect_identical(sum(amounts), 41000)
  expect_true(all(amounts > 0))
})

test_that("a caller running several attempts labels them and sets each chain's total", {
  withr::local_options(progressr.enable = TRUE, parvolen.progress_interval = 0)
  x <- hook_inputs()
  expect_identical(parvolen:::schedule_length("fixed", list(iterations = 300, burnin = 50)), 300)
  expect_identical(parvolen:::schedule_length("thinned", list(iterations = 300, burnin = 50)), 350)
  run <- hook_case("ridge", x, 300L, fixed = TRUE)
  attempt <- function() {
    progress <- parvolen:::chains_progress(c(300, 300), label = "attempt 2: ")
    lapply(1:2, function(chain) {
      parvolen:::run_chain_reporting(progress, chain, function(hook, interval) run(hook))
    })
  }
  messages <- character()
  total <- 0
  withCallingHandlers(
    out <- attempt(),
    progression = function(cond) {
      if (identical(cond$type, "update")) {
        messages <<- c(messages, conditionMessage(cond))
        total <<- total + cond$amount
      }
    })
  expect_identical(total, 600)
  expect_match(messages, "^attempt 2: chain [12] of 2")
  expect_true(any(grepl("^attempt 2: chain 2 of 2: [0-9]+ of 300$", messages)))
  expect_identical(dim(out[[2]]$beta), c(300L, as.integer(x$k)))
})

test_that("reports keep their cadence with every kernel and sampler, at small and large K", {
  # The report interval is a time, so the check is relative to the time the
  # chain took: about one report per interval, never a handful in a long
  # run (an interrupt check inside the blocked factorisation once made
  # iterations look free, and the reports thinned out to one in many
  # seconds). The floor counts the chain's CPU time, since a process that
  # waits for a busy core cannot report; the ceiling its elapsed time. The
  # chain grows until it has had a second of CPU.
  interval <- 0.05
  cases <- expand.grid(k = c(12L, 160L), linear_algebra = c("lapack", "blocked"),
                       entry = c("gibbs", "collapsed"), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    x <- hook_inputs(case$k)
    problem <- chain_problem("horseshoe", x$est, x$cov)
    run <- function(count, hook) {
      stretch <- chain_stretch(count)
      stretch$adapt <- 0
      control <- chain_control(hook, interval = interval, linear_algebra = case$linear_algebra)
      entry <- if (case$entry == "gibbs") parvolen:::gibbs_chain_cpp else parvolen:::collapsed_chain_cpp
      entry(problem, NULL, stretch, control)
    }
    count <- 200
    repeat {
      reports <- 0L
      started <- proc.time()
      run(count, function(done, total) reports <<- reports + 1L)
      spent <- proc.time() - started
      cpu <- spent[["user.self"]] + spent[["sys.self"]]
      if (cpu >= 1 || count > 1e7) break
      count <- count * 4
    }
    label <- paste(case, collapse = " ")
    expect_gte(cpu, 1, label = label)
    expect_gte(reports, floor(0.4 * cpu / interval), label = label)
    expect_lte(reports, ceiling(spent[["elapsed"]] / interval) + 1, label = label)
  }
})
