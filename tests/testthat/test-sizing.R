# Sizing a run before it starts: the projected memory and time against a hand
# count, the refusals and their messages (with injected budgets, available
# memory and factorisation times, never by allocating much), and the checks
# of the run length.

# The arguments fit_inputs() passes, as parvolen()'s defaults make them.
sizing_arguments <- function(...) {
  utils::modifyList(list(prior = "horseshoe", group = NULL, chains = 4, iterations = "auto",
                         burnin = 1000, thin = NULL, control = parvolen_control(),
                         keep_tau2 = FALSE, sampler = "gibbs", standardize = TRUE,
                         dots = list()), list(...))
}

sizing_inputs <- function(k = 4, ...) {
  est <- stats::setNames(seq_len(k) / k, paste0("b", seq_len(k)))
  utils::modifyList(list(estimates = est, covmatrix = diag(k)), list(...))
}

# The sizing of one run, sequential, with a factorisation of `seconds`.
sizing_of <- function(inputs = sizing_inputs(), ..., seconds = 0.001, available = NA_real_) {
  withr::local_options(parvolen.linear_algebra = "blocked")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  withCallingHandlers(
    parvolen:::size_run(inputs, sizing_arguments(...), available = available, factorisation = seconds),
    parvolen_long_run = function(m) invokeRestart("muffleMessage"))
}

test_that("memory is counted in K x K matrices and stored numbers", {
  skip_if_not_installed("future")
  # K = 4: a K x K matrix is 128 bytes
  cases <- list(
    # Gibbs: 6 set-up copies, 1 factor; draws 10 x (4 + 1 group variance + 4 local
    # variances, which the horseshoe always stores) per chain
    list(args = list(chains = 2, iterations = 10, burnin = 5), inputs = sizing_inputs(),
         memory = c(setup = 6 * 128, chains = 128, draws = 4 * 8 * 2 * 10 * 9), draws = 1440),
    # collapsed, two groups, local variances kept: 2 factors; 4 + 2 + 4 numbers per draw
    list(args = list(chains = 1, iterations = 10, burnin = 5, sampler = "collapsed",
                     group = c(1, 1, 2, 2), keep_tau2 = TRUE),
         inputs = sizing_inputs(),
         memory = c(setup = 768, chains = 256, draws = 4 * 8 * 10 * 10), draws = 800),
    # the ridge with fixed group variances stores every iteration, and no lambda2
    list(args = list(chains = 1, iterations = 10, burnin = 5, thin = 5, prior = "ridge",
                     dots = list(fixed_lambda2 = 1)),
         inputs = sizing_inputs(),
         memory = c(setup = 768, chains = 128, draws = 4 * 8 * 10 * 4), draws = 320),
    # inputs on another scale: one more copy; standardised inputs given: two more
    list(args = list(chains = 1, iterations = 10, thin = 2), inputs = sizing_inputs(scale = c(1, 2, 3, 4)),
         memory = c(setup = 7 * 128, chains = 128, draws = 4 * 8 * 5 * 9), draws = 360),
    list(args = list(chains = 1, iterations = 10, thin = 2),
         inputs = sizing_inputs(scale = rep(2, 4), standardized = list(estimates = 1:4, covmatrix = diag(4))),
         memory = c(setup = 8 * 128, chains = 128, draws = 4 * 8 * 5 * 9), draws = 360),
    list(args = list(chains = 1, iterations = 10, thin = 2, standardize = FALSE),
         inputs = sizing_inputs(scale = c(1, 2, 3, 4)),
         memory = c(setup = 6 * 128, chains = 128, draws = 4 * 8 * 5 * 9), draws = 360),
    # the ridge stores no local variances
    list(args = list(chains = 1, iterations = 10, thin = 2, prior = "ridge"), inputs = sizing_inputs(),
         memory = c(setup = 6 * 128, chains = 128, draws = 4 * 8 * 5 * 5), draws = 200),
    # automatic: the first attempt, 2,000 draws per chain (or 2,000 %/% thin)
    list(args = list(chains = 3), inputs = sizing_inputs(),
         memory = c(setup = 768, chains = 128, draws = 4 * 8 * 3 * 2000 * 9), draws = 432000),
    list(args = list(chains = 3, thin = 8), inputs = sizing_inputs(),
         memory = c(setup = 768, chains = 128, draws = 4 * 8 * 3 * 250 * 9), draws = 54000)
  )
  for (case in cases) {
    s <- do.call(sizing_of, c(list(inputs = case$inputs), case$args))
    expected <- c(case$memory, total = sum(case$memory))
    expect_equal(s$memory, expected, info = deparse(case$args))
    expect_identical(s$draws, case$draws, info = deparse(case$args))
  }
})

test_that("chains running at once on their own workers each hold a factor and the precision", {
  shape <- list(k = 10L, groups = 1L, sampler = "collapsed", prior = "horseshoe", rule = "thinned",
                variables = 11, standardised = 0)
  plan <- list(chains = 4L, iterations = 100L, burnin = 0L, thin = 1L)
  workers <- list(
    sequential = list(n = 1L, own_memory = FALSE, per_chain = 2, at_once = 1),
    multicore = list(n = 2L, own_memory = FALSE, per_chain = 2, at_once = 2),
    multisession = list(n = 3L, own_memory = TRUE, per_chain = 3, at_once = 3),
    more_workers_than_chains = list(n = 8L, own_memory = TRUE, per_chain = 3, at_once = 4)
  )
  for (w in names(workers)) {
    s <- parvolen:::project_run(shape, plan, parvolen_control(), workers[[w]], factorisation = 1)
    expect_identical(s$memory[["chains"]], 800 * workers[[w]]$per_chain * workers[[w]]$at_once, info = w)
    expect_equal(s$at_once, workers[[w]]$at_once, info = w)
  }
})

test_that("the time of an iteration is the factorisations, the K^2 passes and the variates", {
  skip_if_not_installed("future")
  k <- 4
  rate <- 0.5 / (k^3 / 3)  # seconds per operation of a factorisation that takes 0.5 s
  # the samplers with moves draw the local variances three times an iteration
  cases <- list(
    list(args = list(), factorisations = 1, passes = 6, rounds = 1),
    list(args = list(sampler = "collapsed", group = c(1, 1, 2, 2)), factorisations = 3, passes = 11,
         rounds = 3),
    # at most three groups get a collapsed step per iteration
    list(args = list(sampler = "collapsed", group = 1:4), factorisations = 4, passes = 13, rounds = 3),
    # the rescaling sampler factorises once, and its moves start from one pass
    list(args = list(sampler = "rescaling", group = 1:4), factorisations = 1, passes = 7, rounds = 3),
    # the collapsed sampler has nothing to add for the ridge: the Gibbs sampler runs
    list(args = list(sampler = "collapsed", prior = "ridge"), factorisations = 1, passes = 6,
         rounds = 1)
  )
  for (case in cases) {
    s <- do.call(sizing_of, c(case$args, list(iterations = 100, burnin = 20, chains = 3, seconds = 0.5)))
    per_iteration <- case$factorisations * 0.5 + case$passes * rate * k^2 +
      case$rounds * (1e-6 + 1e-7 * k)
    expect_equal(s$seconds$iteration, per_iteration, info = deparse(case$args))
    expect_identical(s$factorisations, case$factorisations)
    # sequential: three chains of 120 iterations one after the other
    expect_equal(s$seconds$run, 3 * 120 * per_iteration)
    expect_equal(s$seconds$setup, 4 * rate * k^3 / 3 + 40 * rate * k^2)
  }
  # the first attempt of an automatic run: burn-in + 2,000 iterations
  s <- sizing_of(chains = 2, burnin = 500, seconds = 0.5, control = parvolen_control(max_time = Inf))
  expect_equal(s$seconds$run, 2 * 2500 * (0.5 + 6 * rate * k^2 + 1e-6 + 1e-7 * k))
})

test_that("a timed factorisation projects a positive time, and is timed once per size", {
  withr::local_options(parvolen.linear_algebra = "blocked")
  rate <- parvolen:::factorisation_rate(50)
  expect_gt(rate, 0)
  expect_identical(parvolen:::factorisation_rate(50), rate)
  expect_gt(parvolen:::factorisation_rate(10000), 0)
  expect_error(parvolen:::factorisation_rate(50, "fast"), class = "parvolen_input_error")
})

# Refusals through parvolen(), with what they are given injected: they come
# before anything is drawn (R's stream is where it was) and carry both
# figures and the remedy.
expect_refused <- function(expr, class, pattern) {
  state <- withr::with_seed(1, {
    before <- .Random.seed
    err <- tryCatch(expr, error = identity)
    list(before = before, after = .Random.seed, err = err)
  })
  expect_s3_class(state$err, class)
  expect_s3_class(state$err, "parvolen_input_error")
  expect_identical(conditionMessage(state$err), pattern)
  expect_identical(state$after, state$before)
}

# A sequential plan and the sizing's inputs fixed (blocked kernel, seconds
# of a factorisation, memory available) for the rest of the calling test.
local_sizing <- function(factorisation, available, env = parent.frame()) {
  withr::local_options(parvolen.linear_algebra = "blocked",
                       parvolen.factorisation_seconds = factorisation,
                       parvolen.memory_available = available, .local_envir = env)
  old <- future::plan(future::sequential)
  withr::defer(future::plan(old), envir = env)
}

test_that("a run that cannot fit in memory is refused with what takes it and the remedy", {
  skip_if_not_installed("future")
  local_sizing(factorisation = 0.001, available = 2000)
  x <- c(a = 0.25, b = 0.5, c = 0.75, d = 1)
  # the ridge: 768 + 128 + 4 x 400 = 2,496 bytes against 2,000; 10 iterations of
  # 5.5 ms (1 ms + 6 passes of 16 x 0.001 / (64 / 3) s + the variates), and
  # a set-up of 4 + 30 ms
  expect_refused(
    parvolen(x, diag(4), chains = 1, iterations = 10, burnin = 0, sampler = "gibbs", prior = "ridge"),
    "parvolen_size_error",
    paste0("`x` holds 4 estimates, and this run would need about 2.5 kB of memory where 2 kB is ",
           "available: 768 bytes for the set-up (6 copies of the 4 x 4 matrix, 128 bytes each), ",
           "128 bytes for the chains (1 at a time, 1 such matrix each) and 1.6 kB for the stored ",
           "draws (400 bytes, held about 4 times over while they are bound into one array). ",
           "The run would take about 89 ms (one iteration about 5.5 ms). To fit: store fewer ",
           "draws (a larger `thin`)."))
  # unknown memory: nothing is refused for memory
  withr::local_options(parvolen.memory_available = NA_real_)
  fit <- parvolen(x, diag(4), chains = 1, iterations = 10, burnin = 0, seed = 1, prior = "ridge")
  expect_identical(dim(fit$draws), c(10L, 1L, 5L))
})

test_that("K = 20,000 is refused for memory without touching its covariance matrix", {
  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  k <- 20000
  # a stand-in for the matrix: the sizing reads only K
  inputs <- list(estimates = stats::setNames(numeric(k), paste0("b", seq_len(k))), covmatrix = "not read")
  err <- tryCatch(parvolen:::size_run(inputs, sizing_arguments(), available = 16e9, factorisation = 100),
                  error = identity)
  expect_s3_class(err, "parvolen_size_error")
  # the first attempt of so costly a problem is a quarter long: 500 draws
  # of the estimates and their local variances
  expect_match(conditionMessage(err), paste0(
    "^`x` holds 20,000 estimates, and this run would need about 25 GB of memory where 16 GB is ",
    "available: 19.2 GB for the set-up \\(6 copies of the 20000 x 20000 matrix, 3.2 GB each\\), ",
    "3.2 GB for the chains \\(1 at a time, 1 such matrix each\\) and 2.56 GB for the stored draws ",
    "\\(640 MB, held about 4 times over .*\\)\\. The run would take about [0-9]+ days \\(one ",
    "iteration about 1.7 min\\)\\. To fit: store fewer draws \\(a larger `thin`\\); give fewer ",
    "estimates .*, or run on a machine with more memory\\.$"))
})

test_that("an automatic run is refused only for days, or far past a budget given", {
  skip_if_not_installed("future")
  local_sizing(factorisation = 0.01, available = 1e12)
  x <- c(a = 0.25, b = 0.5, c = 0.75, d = 1)
  # iterations of about 0.055 s (0.01 s, and 6 passes of 16 x 0.01 / (64 / 3)
  # s); the first attempt 2,000 after 100 burn-in, of which no budget cuts
  # the burn-in and 500: 2 chains x 600 iterations, 66 s, past 3 x 20 s
  err <- tryCatch(parvolen(x, diag(4), chains = 2, burnin = 100, sampler = "gibbs",
                           control = parvolen_control(max_time = 20)), error = identity)
  expect_s3_class(err, "parvolen_size_error")
  expect_s3_class(err, "parvolen_input_error")
  expect_match(conditionMessage(err), paste0(
    "^`iterations` = \"auto\" would spend at least 1.1 min on its first attempt \\(its burn-in and ",
    "a quarter of its draws, which no budget cuts\\), more than 3 times the time budget ",
    "\\(max_time = 20 s\\): one iteration takes about 55 ms here \\(1 factorisation of a ",
    "4 x 4 matrix, the built-in kernel, R's reference BLAS\\), and 2 chains x 600 iterations run ",
    "one after the other\\. Memory: about [0-9.]+ [kM]B needed, 1 TB available\\. Give a number of ",
    "`iterations` to run that long anyway \\(a long run says how long first\\), raise the budget to ",
    "at least the first attempt \\(control = parvolen_control\\(max_time = 500\\)\\), .*or link R to ",
    "an optimised BLAS such as OpenBLAS \\(see \"Large K and the BLAS\" in \\?parvolen\\)\\.$"))
  # the collapsed sampler's refusal also offers the rescaling sampler's
  # single factorisation
  err <- tryCatch(parvolen(x, diag(4), chains = 2, burnin = 100, sampler = "collapsed",
                           control = parvolen_control(max_time = 20)), error = identity)
  expect_s3_class(err, "parvolen_size_error")
  expect_match(conditionMessage(err), paste0(
    "\\(2 factorisations of a 4 x 4 matrix, .*run sampler = \"rescaling\" \\(one factorisation ",
    "per iteration instead of 2, with the same moves of the group variances\\), or link R"))
  # the default budget grows with the first attempt: minutes are not refused
  inputs <- list(estimates = x, covmatrix = diag(4))
  s <- suppressMessages(parvolen:::size_run(inputs, sizing_arguments(chains = 2, burnin = 100)))
  expect_equal(s$budget, 2 * 3000 * s$seconds$pace)
  # within 3 times a budget given, or too short to judge: it runs
  for (control in list(parvolen_control(max_time = 100), parvolen_control(max_time = 1e-3))) {
    seconds <- if (control$max_time < 1) 1e-4 else 0.01
    withr::local_options(parvolen.factorisation_seconds = seconds)
    expect_no_error(suppressMessages(parvolen:::size_run(
      inputs, sizing_arguments(chains = 2, burnin = 100, control = control))))
  }
  # more than a day is refused whatever the budget, without offering a
  # larger one: 2 x 600 iterations of 9.2 min
  withr::local_options(parvolen.factorisation_seconds = 100)
  err <- tryCatch(parvolen(x, diag(4), chains = 2, burnin = 100, sampler = "gibbs"), error = identity)
  expect_s3_class(err, "parvolen_size_error")
  expect_match(conditionMessage(err), paste0(
    "^`iterations` = \"auto\" would spend at least 8 days on its first attempt \\(its burn-in and a ",
    "quarter of its draws, which no budget cuts\\), more than a day: one iteration takes about ",
    "9.2 min here .* and 2 chains x 600 iterations run one after the other\\. Memory: .* Give a ",
    "number of `iterations` to run that long anyway \\(a long run says how long first\\), run the ",
    "chains in parallel"))
})

# The messages of class parvolen_long_run that `expr` gives, muffled.
long_run_notes <- function(expr) {
  notes <- character()
  value <- withCallingHandlers(expr, parvolen_long_run = function(m) {
    notes <<- c(notes, conditionMessage(m))
    invokeRestart("muffleMessage")
  })
  list(value = value, notes = notes)
}

test_that("a run of more than a minute says how long before it starts, and runs", {
  skip_if_not_installed("future")
  local_sizing(factorisation = 1, available = 1e12)
  withr::local_options(progressr.enable = TRUE)
  x <- c(a = 0.25, b = 0.5, c = 0.75, d = 1)
  run <- long_run_notes(parvolen(x, diag(4), chains = 2, iterations = 300, burnin = 10, seed = 1,
                                 sampler = "gibbs"))
  expect_length(run$notes, 1L)
  hint <- if (isTRUE(progressr::handlers(global = NA))) "" else
    " To see its progress: progressr::handlers\\(global = TRUE\\)\\."
  expect_match(run$notes, paste0(
    "^This run will take about 57 min: one iteration takes about 5.5 s here \\(1 factorisation ",
    "of a 4 x 4 matrix, the built-in kernel, R's reference BLAS\\), and 2 chains x 310 iterations ",
    "run one after the other; the set-up about 34 s\\. Memory: about 174 kB needed, ",
    "1 TB available\\. Ctrl-C \\(Esc\\) stops it between two iterations\\.", hint))
  expect_identical(dim(run$value$draws), c(300L, 2L, 5L))
  # under a minute: nothing is said
  withr::local_options(parvolen.factorisation_seconds = 0.01)
  expect_no_message(parvolen(x, diag(4), chains = 2, iterations = 250, burnin = 0, seed = 1),
                    class = "parvolen_long_run")

  # an automatic run: its first attempt (2 x 3,000 iterations of 0.275 s),
  # and the budget of twice that within which the chains continue
  withr::local_options(parvolen.factorisation_seconds = 0.05)
  inputs <- list(estimates = x, covmatrix = diag(4))
  first <- paste0(
    "^This run will take about 28 min for its first attempt \\(2,000 iterations after 1,000 ",
    "burn-in\\): one iteration takes about 275 ms here \\(1 factorisation of a 4 x 4 matrix, the ",
    "built-in kernel, R's reference BLAS\\), and 2 chains x 3,000 iterations run one after the ",
    "other; the chains continue while the checks need more, for at most 55 min in all \\(the time ",
    "budget, ")
  notes <- long_run_notes(parvolen:::size_run(inputs, sizing_arguments(chains = 2)))$notes
  expect_match(notes, paste0(first, "by default twice the time of 3,000 iterations per chain; ",
                             "max_time sets it\\)\\. The set-up about [0-9.]+ s\\. Memory: .* ",
                             "Ctrl-C \\(Esc\\) stops it between two iterations\\.", hint,
                             " Faster: run the chains in parallel"))
  # a budget given that is shorter than what no budget cuts (2 x 1,500
  # iterations, 14 min): said, and run anyway
  control <- parvolen_control(max_time = 600)
  notes <- long_run_notes(parvolen:::size_run(inputs, sizing_arguments(chains = 2, control = control)))$notes
  expect_match(notes, paste0(
    "for at most 10 min in all \\(the time budget, max_time\\)\\. The budget is shorter than the ",
    "least of the first attempt \\(its burn-in and a quarter of its draws, about 14 min\\), which ",
    "runs anyway\\."))
  # so is a shorter overrun, of a run under a minute: 1,500 iterations of
  # 11 ms, 16.5 s, past a budget of 10 s
  withr::local_options(parvolen.factorisation_seconds = 0.002)
  control <- parvolen_control(max_time = 10)
  notes <- long_run_notes(parvolen:::size_run(inputs, sizing_arguments(chains = 1, control = control)))$notes
  expect_match(notes, paste0("^This run will take about 33 s for its first attempt .* and 1 chain x ",
                             "3,000 iterations; the chains .* The budget is shorter than the least of ",
                             "the first attempt \\(its burn-in and a quarter of its draws, about ",
                             "17 s\\), which runs anyway\\."))
  withr::local_options(parvolen.factorisation_seconds = 0.05)
  # the run itself goes ahead (its iterations are far quicker than the
  # projection says)
  fit <- long_run_notes(parvolen(x, diag(4), chains = 2, seed = 1))$value
  expect_identical(fit$settings$stopped, "converged")
})

test_that("run lengths are checked against the compiled limits and the memory of the draws", {
  skip_if_not_installed("future")
  local_sizing(factorisation = 1e-9, available = 16e9)
  x <- c(a = 0.25, b = 0.5, c = 0.75, d = 1)
  fit <- function(...) parvolen(x, diag(4), ...)
  cases <- list(
    list(quote(fit(iterations = 1e12)), "parvolen_input_error", paste0(
      "`iterations` must be between 1 and 2,147,482,647, not 1,000,000,000,000: a chain runs at ",
      "most 2,147,483,647 iterations, burn-in included (`burnin` = 1,000).")),
    list(quote(fit(iterations = 2^31, burnin = 0)), "parvolen_input_error", paste0(
      "`iterations` must be at most 2,147,483,647, not 2,147,483,648: a chain runs at most ",
      "2,147,483,647 iterations.")),
    list(quote(fit(iterations = 2147483000, burnin = 1000)), "parvolen_input_error", paste0(
      "`iterations` must be between 1 and 2,147,482,647, not 2,147,483,000: a chain runs at most ",
      "2,147,483,647 iterations, burn-in included (`burnin` = 1,000).")),
    list(quote(fit(burnin = 1e12)), "parvolen_input_error", paste0(
      "`burnin` must be at most 2,147,483,646, not 1,000,000,000,000: a chain runs at most ",
      "2,147,483,647 iterations, burn-in included.")),
    list(quote(fit(thin = 1e12)), "parvolen_input_error", paste0(
      "`thin` must be at most 2,147,483,646, not 1,000,000,000,000.")),
    list(quote(fit(iterations = 10, thin = 11)), "parvolen_input_error", paste0(
      "`thin` must be between 1 and 10, not 11: each chain stores iterations %/% thin draws, ",
      "at least one.")),
    # 4 chains x 1e9 draws x 9 numbers (the local variances included): 288 GB
    list(quote(fit(iterations = 1e9)), "parvolen_size_error", paste0(
      "`iterations` = 1,000,000,000 stores 1,000,000,000 draws per chain (thin = 1): 4 chains x ",
      "1,000,000,000 draws x 9 variables take 288 GB, about 1.15 TB while they are bound into one ",
      "array, and 16 GB of memory is available. Thin the draws: thin = 200 keeps 5,000,000 per ",
      "chain.")),
    list(quote(fit(iterations = 1e9, thin = 10, chains = 2)), "parvolen_size_error", paste0(
      "`thin` = 10 stores 100,000,000 draws per chain: 2 chains x 100,000,000 draws x 9 variables ",
      "take 14.4 GB, about 57.6 GB while they are bound into one array, and 16 GB of memory is ",
      "available. Thin the draws: thin = 100 keeps 10,000,000 per chain.")),
    list(quote(fit(iterations = 1e9, prior = "ridge", fixed_lambda2 = 1, thin = 1e3, chains = 1)),
         "parvolen_size_error", paste0(
      "`thin` = 1,000 stores 1,000,000,000 draws per chain (with fixed group variances every ",
      "iteration is stored): 1 chain x 1,000,000,000 draws x 4 variables take 32 GB, about 128 GB ",
      "while they are bound into one array, and 16 GB of memory is available. Run at most ",
      "62,500,000 iterations."))
  )
  for (case in cases) expect_refused(eval(case[[1]]), case[[2]], case[[3]])
  # one chain's draws hold at most 2^32 - 1 numbers, whatever the memory
  withr::local_options(parvolen.memory_available = NA_real_)
  expect_refused(fit(iterations = 2e9, burnin = 0), "parvolen_input_error", paste0(
    "`iterations` = 2,000,000,000 stores 2,000,000,000 draws per chain (thin = 1), 8,000,000,000 ",
    "numbers of 4 estimates: more than one chain's draws can hold (4,294,967,295 numbers). Thin ",
    "the draws: thin = 2 keeps 1,000,000,000 per chain."))
})

test_that("available memory comes from meminfo and a lower control-group limit", {
  dir <- withr::local_tempdir()
  meminfo <- file.path(dir, "meminfo")
  writeLines(c("MemTotal:       24683532 kB", "MemFree:        21585088 kB",
               "MemAvailable:   22664720 kB"), meminfo)
  expect_identical(parvolen:::read_meminfo(meminfo),
                   c(MemTotal = 24683532 * 1024, MemAvailable = 22664720 * 1024))
  expect_identical(parvolen:::read_meminfo(file.path(dir, "none")),
                   c(MemTotal = NA_real_, MemAvailable = NA_real_))
  # cgroup v2: limit less usage, page cache that can be dropped not counted
  v2 <- file.path(dir, "v2")
  dir.create(v2)
  writeLines("8000000000", file.path(v2, "memory.max"))
  writeLines("3000000000", file.path(v2, "memory.current"))
  writeLines(c("anon 2000000000", "inactive_file 1000000000"), file.path(v2, "memory.stat"))
  expect_identical(parvolen:::cgroup_headroom(v2), 6e9)
  writeLines("max", file.path(v2, "memory.max"))
  expect_identical(parvolen:::cgroup_headroom(v2), NA_real_)
  # cgroup v1, without a limit (a huge number) and with one
  v1 <- file.path(dir, "v1")
  dir.create(file.path(v1, "memory"), recursive = TRUE)
  writeLines("9223372036854771712", file.path(v1, "memory", "memory.limit_in_bytes"))
  writeLines("3010494464", file.path(v1, "memory", "memory.usage_in_bytes"))
  writeLines("total_inactive_file 10494464", file.path(v1, "memory", "memory.stat"))
  expect_identical(parvolen:::cgroup_headroom(v1), NA_real_)
  writeLines("4000000000", file.path(v1, "memory", "memory.limit_in_bytes"))
  expect_identical(parvolen:::cgroup_headroom(v1), 1e9)
  withr::local_options(parvolen.memory_available = 123)
  expect_identical(parvolen:::memory_available(), 123)
})

test_that("sizes and durations read as a person would say them", {
  cases <- list(
    list(parvolen:::format_bytes(512), "512 bytes"),
    list(parvolen:::format_bytes(2296), "2.3 kB"),
    list(parvolen:::format_bytes(3.2e9), "3.2 GB"),
    list(parvolen:::format_bytes(5.6e11), "560 GB"),
    list(parvolen:::format_span(0.0055), "5.5 ms"),
    list(parvolen:::format_span(45.2), "45 s"),
    list(parvolen:::format_span(754), "13 min"),
    list(parvolen:::format_span(12.6 * 3600), "13 h"),
    list(parvolen:::format_span(14 * 86400), "14 days"),
    list(parvolen:::format_span(3 * 365.25 * 86400), "3 years"),
    list(parvolen:::format_number(1e12), "1,000,000,000,000"),
    list(parvolen:::nice_ceiling(1), 1), list(parvolen:::nice_ceiling(1.2), 2),
    list(parvolen:::nice_ceiling(36), 50), list(parvolen:::nice_ceiling(500), 500)
  )
  for (case in cases) expect_identical(case[[1]], case[[2]])
})
