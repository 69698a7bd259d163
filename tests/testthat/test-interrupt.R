# A user interrupt ends a run between iterations, unwinds the compiled call
# and leaves R's generator at the state of the draws made; the session, and a
# parallel plan, keep working.

interrupt_inputs <- function(k) {
  set.seed(21)
  a <- matrix(rnorm(k * k), k)
  list(k = k, est = rnorm(k), cov = crossprod(a) / k + diag(k))
}

# The ridge's fixed mode takes exactly K normal values per iteration, so the
# generator state after n iterations is the state after n calls of rnorm(K):
# the number of iterations an interrupted run made can be read off its state.
iterations_behind <- function(seed, state, k, limit) {
  force(state)
  set.seed(seed)
  for (n in 0:limit) {
    if (identical(.Random.seed, state)) return(n)
    rnorm(k)
  }
  NA_integer_
}

fixed_ridge <- function(x, iterations, hook = NULL) {
  run_gibbs_chain(chain_problem("ridge", x$est, x$cov, fixed = 1), chain_stretch(iterations),
                  chain_control(hook, interval = 0))
}

catch_interrupt <- function(expr) tryCatch({ expr; "finished" }, interrupt = function(cnd) cnd)

test_that("an interrupt in the loop or in the hook unwinds and keeps the generator in step", {
  skip_on_os("windows")  # SIGINT to the own process
  x <- interrupt_inputs(20)
  total <- 100000L

  # Raised from a hook that returns at once: the loop's own check (or R's, in
  # the rest of the hook) ends the run a few polls later.
  set.seed(22)
  at <- NA
  hook <- function(done, total) {
    if (is.na(at)) { at <<- done; tools::pskill(Sys.getpid(), tools::SIGINT) }
  }
  cnd <- catch_interrupt(fixed_ridge(x, total, hook))
  expect_s3_class(cnd, "interrupt")
  n <- iterations_behind(22, .Random.seed, x$k, total)
  expect_true(n >= at && n < total)

  # Raised inside the hook, while it sleeps after drawing: the run ends at the
  # iteration the hook reported, and the hook's own draws are undone.
  set.seed(22)
  at <- NA
  hook <- function(done, total) {
    runif(5)
    if (is.na(at)) { at <<- done; tools::pskill(Sys.getpid(), tools::SIGINT); Sys.sleep(10) }
  }
  cnd <- catch_interrupt(fixed_ridge(x, total, hook))
  expect_s3_class(cnd, "interrupt")
  expect_identical(iterations_behind(22, .Random.seed, x$k, total), as.integer(at))

  # The same in the shared skeleton (horseshoe): the state equals that of an
  # uninterrupted run of the iterations reported.
  run <- function(iterations, hook = NULL) {
    run_gibbs_chain(chain_problem("horseshoe", x$est, x$cov),
                    chain_stretch(iterations, thin = 1000), chain_control(hook, interval = 0))
  }
  set.seed(23)
  at <- NA
  cnd <- catch_interrupt(run(total, hook))
  expect_s3_class(cnd, "interrupt")
  interrupted <- .Random.seed
  set.seed(23)
  run(as.integer(at))
  expect_identical(interrupted, .Random.seed)

  # the session goes on: same seed, same draws as before
  set.seed(24)
  a <- fixed_ridge(x, 50L)
  set.seed(24)
  expect_identical(fixed_ridge(x, 50L), a)
})

# A child R process, signalled from outside while it runs.
start_child <- function(fun, args = list()) {
  callr::r_bg(fun, args = args, stdout = "|", stderr = "|", package = FALSE,
              libpath = .libPaths())
}

wait_for_line <- function(p, pattern, timeout = 60) {
  deadline <- Sys.time() + timeout
  while (Sys.time() < deadline && p$is_alive()) {
    if (any(grepl(pattern, p$read_output_lines()))) return(TRUE)
    Sys.sleep(0.05)
  }
  FALSE
}

# Ctrl-C to the child (`pause` seconds after now), which must then end
# within `wait` milliseconds; its result.
interrupt_child <- function(p, pause = 0, wait = 60000, info = NULL) {
  if (pause > 0) Sys.sleep(pause)
  p$interrupt()
  p$wait(wait)
  expect_false(p$is_alive(), info = info)
  p$get_result()
}

test_that("Ctrl-C in a sequential run returns at once with an interrupt and the state stored", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not_installed("callr")
  p <- start_child(function() {
    library(parvolen)
    k <- 200L
    set.seed(21)
    a <- matrix(rnorm(k * k), k)
    cov <- crossprod(a) / k + diag(k)
    est <- rnorm(k)
    total <- 20000L   # minutes of work on any machine of today
    set.seed(22)
    before <- .Random.seed
    report <- function(done, total) cat("running", done, "\n")
    problem <- list(prior = "ridge", estimates = est,
                    precision = parvolen:::covariance_setup_cpp(cov, "blocked")$precision,
                    unit = 1, group = rep(0L, k), num_groups = 1L, penalized = rep(TRUE, k),
                    group_a = 1, group_b = 1, group_scale = 1, fixed_lambda2 = 1,
                    variance_offset = 0)
    cnd <- tryCatch(parvolen:::gibbs_chain_cpp(
      problem, NULL, list(first = 0, count = total, burnin = 0, thin = 1),
      list(hook = report, interval = 0, linear_algebra = "lapack", keep_tau2 = FALSE)),
      interrupt = function(cnd) cnd)
    after <- .Random.seed
    set.seed(22)
    n <- 0L
    while (!identical(.Random.seed, after) && n < total) { rnorm(k); n <- n + 1L }
    list(class = class(cnd), moved = !identical(before, after), iterations = n,
         matched = identical(.Random.seed, after),
         again = dim(parvolen(c(a = 1, b = 2), diag(2), chains = 2, iterations = 20, seed = 1)$draws))
  })
  on.exit(p$kill(), add = TRUE)
  expect_true(wait_for_line(p, "^running"))
  r <- interrupt_child(p)
  expect_identical(r$class, c("interrupt", "condition"))
  expect_true(r$moved)
  # stopped in the middle of the run, at the iteration the state shows
  expect_true(r$matched)
  expect_true(r$iterations >= 1L && r$iterations < 20000L)
  expect_identical(r$again, c(20L, 2L, 3L))
})

test_that("an interrupted run ends as an interrupt under every plan, leaves no zombie and working workers", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not_installed("callr")
  skip_if_not_installed("future")
  for (plan in c("sequential", "multisession", "multicore")) {
    p <- start_child(function(plan) {
      library(parvolen)
      k <- 200L
      set.seed(21)
      a <- matrix(rnorm(k * k), k)
      cov <- crossprod(a) / k + diag(k)
      est <- stats::setNames(rnorm(k), paste0("b", seq_len(k)))
      if (plan == "sequential") future::plan(plan) else future::plan(plan, workers = 2)
      options(progressr.enable = TRUE, parvolen.progress_interval = 0.1)
      cnd <- tryCatch(
        withCallingHandlers(
          parvolen(est, cov, chains = 2, iterations = 1e6, thin = 1000, seed = 1),
          progression = function(cnd) cat("progress\n"),
          parvolen_long_run = function(cnd) invokeRestart("muffleMessage")),
        interrupt = function(cnd) cnd, error = function(cnd) cnd)
      # a forked chain nobody collected would show as a zombie child
      Sys.sleep(1)
      children <- system(sprintf("ps -o stat= --ppid %d", Sys.getpid()), intern = TRUE)
      zombies <- sum(startsWith(trimws(children), "Z"))
      t <- system.time(fit <- parvolen(est[1:3], cov[1:3, 1:3], chains = 2, iterations = 20,
                                       seed = 1))[["elapsed"]]
      list(class = class(cnd), zombies = zombies, next_call = t, dim = dim(fit$draws))
    }, args = list(plan = plan))
    expect_true(wait_for_line(p, "^progress"), info = plan)
    # the first signal comes as the progressor starts: a second later the
    # chains are running. The interrupted run had hours of work left; the
    # next call needs a few seconds (new workers), not the rest of it
    r <- interrupt_child(p, pause = 1, wait = 120000, info = plan)
    said <- p$read_all_error_lines()
    p$kill()
    expect_identical(r$class, c("interrupt", "condition"), info = plan)
    # at most one short line
    expect_lte(length(said[nzchar(trimws(said))]), 1L, label = paste(plan, paste(said, collapse = " | ")))
    expect_identical(r$zombies, 0L, info = plan)
    expect_identical(r$dim, c(20L, 2L, 4L), info = plan)
  }
})

test_that("Ctrl-C in a long exact run with a call-back likelihood unwinds it and leaves the session working", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not_installed("callr")
  skip_if_not_installed("MASS")
  p <- start_child(function() {
    library(parvolen)
    # the negative binomial's likelihood is called back into R, with a
    # weak prior on log(theta) in the target
    model <- MASS::glm.nb(Days ~ Sex + Age + Eth, MASS::quine)
    short <- function() parvolen(model, likelihood = "exact", chains = 2, iterations = 30, burnin = 20, seed = 5)
    before <- short()
    cat("running\n")
    cnd <- tryCatch(parvolen(model, likelihood = "exact", chains = 1, iterations = 5e6, burnin = 10, seed = 6),
                    interrupt = function(cnd) cnd)
    after <- short()
    list(class = class(cnd), same = identical(unclass(before$draws), unclass(after$draws)),
         weak = after$settings$weak_prior$names)
  })
  on.exit(p$kill(), add = TRUE)
  expect_true(wait_for_line(p, "^running"))
  r <- interrupt_child(p, pause = 1)
  expect_identical(r$class, c("interrupt", "condition"))
  expect_true(r$same)
  expect_identical(r$weak, "Log(theta)")
})
