# Sizing a run before it starts: the memory the set-up, the chains and the
# stored draws will hold, and the time the chains will take, projected from
# K, the sampler, the run length and the future plan, before anything of
# size K x K is allocated. A run that cannot fit in memory, or an automatic
# run whose first attempt would overrun its time budget by far, is refused
# with both figures and the remedy; a long numeric run says how long it will
# take, once, before it starts.

#' @rdname parvolen
#' @section Run length, memory and time:
#' Before anything of size K x K is allocated, `parvolen()` checks the run
#' length and sizes the run:
#'
#' * `burnin + iterations` is at most 2,147,483,647 (the compiled samplers
#'   count the iterations of a run in 32-bit integers), and `thin` is at
#'   most `iterations`, since each chain stores `iterations %/% thin` draws
#'   and must store at least one. The draws of one chain (one matrix per
#'   kind of variable) hold at most 4,294,967,295 numbers.
#' * The memory of the run is projected: the copies of the K x K covariance
#'   matrix that the checks and the inversion make (about six at once, one
#'   more for standardised inputs), one K x K factor per chain that runs at
#'   once (two for `sampler = "collapsed"`) plus a copy of the precision
#'   matrix per worker of a `multisession` or `cluster` plan, and the stored
#'   draws (8 bytes per number), held about 4 times over while the chains'
#'   draws are bound into one array. A run that needs more than the memory
#'   available (`MemAvailable` of `/proc/meminfo`, or a lower limit of the
#'   control group, on Linux; elsewhere this check is skipped) is refused
#'   with an error of class `"parvolen_size_error"` (also a
#'   `"parvolen_input_error"`) that says what takes the memory and what to
#'   change: fewer chains or workers at once, thinning, fewer estimates.
#' * The time of an iteration is projected from a timed Cholesky
#'   factorisation of a matrix of at most 500 x 500 (the time grows as
#'   K^3), times the factorisations per iteration (one; for the collapsed
#'   sampler one plus one per group, for at most three groups per
#'   iteration), plus the O(K^2) solves. A run projected to take more than
#'   a minute says how long before it starts, with a message of class
#'   `"parvolen_long_run"`: a numeric run its whole length; with
#'   `iterations = "auto"` the first attempt and the time budget, within
#'   which the chains continue while the checks need more. An automatic run
#'   is refused (with the same class of error) only when the part of its
#'   first attempt that no budget cuts (its burn-in and a quarter of its
#'   draws, see [parvolen_control()]) would take more than a day, or more
#'   than three times a `max_time` you gave (and more than 10 seconds).
#'
#' The projection takes well under a second (the factorisation is timed once
#' per session). At large K an optimised BLAS is
#' what makes a run feasible: see "Large K and the BLAS".
#' @name parvolen
NULL

# Hand count of the K x K matrices, in units of one such matrix (8 K^2
# bytes), checked against measured peaks in bench/sizing.R:
# - the set-up (check_covmatrix_shape(), check_positive_definite(),
#   covariance_setup_cpp()): the symmetrised copy it keeps, a transposed
#   copy and the difference of the symmetry check, the copy without names
#   handed to the compiled code, the correlation matrix and its factor (one
#   matrix), the inverse of the factor and the precision matrix with its copy
#   into R; R's garbage of the checks is still held while the chains start.
#   Measured: 5.7 at K = 1500.
# - standardised inputs: their covariance matrix on the sampling scale, one
#   more (two when a model method gives them ready, which are checked again).
# - each chain that runs: its factor (the collapsed sampler a second one for
#   the proposal); each worker of a plan that does not share memory with
#   this session (multisession, cluster): its copy of the precision matrix.
# - the stored draws: the chains' outputs, the array they are bound into and
#   posterior's copy of it. Measured: 3.3 to 3.6 times the draws.
SIZING_SETUP_MATRICES <- 6
SIZING_DRAWS_FACTOR <- 4

# The compiled limits: iterations of one run (burn-in included) and numbers
# in one chain's matrix of stored draws.
MAX_RUN_ITERATIONS <- .Machine$integer.max
MAX_STORED_NUMBERS <- 4294967295

# An automatic run is refused when the least of its first attempt (its
# burn-in and a quarter of its draws, which no budget cuts) is projected
# past SIZING_REFUSE seconds, or past a max_time the user gave by more than
# SIZING_TIME_FACTOR (and takes more than SIZING_MIN_REFUSE seconds: short
# projections are too rough to refuse a run on). A run projected to take
# more than SIZING_ANNOUNCE seconds says how long before it starts.
SIZING_REFUSE <- 86400
SIZING_TIME_FACTOR <- 3
SIZING_MIN_REFUSE <- 10
SIZING_ANNOUNCE <- 60

# Size at which the factorisation is timed, and its repetitions (the fastest
# counts: on a busy machine the slower ones measure the other jobs): beyond
# the processor's fastest caches, as a large factorisation is (smaller
# matrices run up to twice as fast per operation), and not a power of two.
SIZING_TIMED_K <- 500
SIZING_TIMED_REPS <- 5

# The set-up (checks, the factor of the correlation matrix, the inverse)
# takes about as long as this many factorisations: measured 3.4 with the
# built-in kernel at K = 5000 (17.4 s, bench/sizing.R), about 5 with LAPACK
# over OpenBLAS.
SIZING_SETUP_FACTORISATIONS <- 4

sizing_cache <- new.env(parent = emptyenv())

# Sizes the run of fit_inputs() before new_problem() allocates anything:
# checks the run length, then refuses a run that cannot fit in memory or an
# automatic run that cannot finish its first attempt near its time budget,
# and tells when a numeric run will be long. Returns the sizing invisibly
# (NULL when the inputs are malformed: new_problem() then says why).
# `available` (bytes, NA for unknown) and `factorisation` (seconds of one
# K x K factorisation, NULL to time one) can be given; the options
# parvolen.memory_available and parvolen.factorisation_seconds set them too.
size_run <- function(inputs, arguments, available = memory_available(), factorisation = NULL) {
  a <- arguments
  shape <- run_shape(inputs, a)
  storage <- if (!is.null(shape)) {
    list(variables = shape$variables, widest = shape$k, rule = shape$rule, available = available)
  }
  plan <- check_schedule(a$chains, a$iterations, a$burnin, a$thin, storage = storage)
  control <- check_control(a$control)
  if (is.null(shape)) return(invisible(NULL))
  sizing <- project_run(shape, plan, control, plan_workers(),
                        factorisation %||% getOption("parvolen.factorisation_seconds"))
  sizing$available <- available
  refuse_oversized(sizing)
  # a long run says how long; so does a first attempt that will overrun a
  # budget given by more than a second
  sizing$announced <- sizing$seconds$total > SIZING_ANNOUNCE ||
    (sizing$auto && sizing$seconds$least > sizing$budget + 1)
  if (sizing$announced) note_long_run(sizing)
  invisible(sizing)
}

# What the sizing needs of the problem, read without checking it (the
# checks come after, in new_problem()): K, the groups, the sampler that will
# run, the variables stored per draw and whether the inputs get rescaled.
# NULL when something is malformed.
run_shape <- function(inputs, a) {
  est <- inputs$estimates
  if (!is.numeric(est) || length(est) < 1L || is.null(inputs$covmatrix)) return(NULL)
  k <- length(est)
  prior <- tryCatch({
    p <- a$prior
    if (is.character(p) && length(p) > 1L) p <- p[1L]
    resolve_prior(p, a$dots %||% list())
  }, error = function(e) NULL)
  if (is.null(prior)) return(NULL)
  sampler <- tryCatch(choose_sampler(a$sampler, prior), error = function(e) NULL)
  if (is.null(sampler)) return(NULL)
  groups <- count_groups(a$group, est, inputs)
  fixed <- !is.null(prior$fixed_lambda2)
  # the lasso and horseshoe store their local variances whether or not the
  # draws show them
  tau2 <- prior$name != "ridge"
  standardize <- !isFALSE(a$standardize)
  exact <- identical(tryCatch(check_likelihood_choice(a$likelihood), error = function(e) NULL), "exact")
  list(k = k, groups = groups, prior = prior$name, sampler = effective_sampler(sampler, prior),
       rule = schedule_rule(prior), likelihood = if (exact) likelihood_shape(inputs$model, groups, sampler),
       variables = k + (if (fixed) 0 else groups) + (if (tau2) k else 0),
       standardised = if (!standardize) 0 else if (!is.null(inputs$standardized)) 2
                      else if (isTRUE(any(inputs$scale != 1))) 1 else 0)
}

# Number of groups `group` makes (1 when it cannot tell: the checks of
# new_problem() say why).
count_groups <- function(group, estimates, inputs) {
  n <- tryCatch({
    if (identical(group, "terms")) {
      length(unique(stats::na.omit(inputs$terms)))
    } else {
      names <- names(estimates) %||% paste0("beta[", seq_along(estimates), "]")
      nlevels(check_group(group, names))
    }
  }, error = function(e) 1L)
  max(1L, as.integer(n))
}

# The workers of the current future plan: how many chains run at once, and
# whether each has its own memory (multisession, cluster) or shares this
# session's pages (sequential, multicore).
plan_workers <- function() {
  if (!requireNamespace("future", quietly = TRUE)) return(list(n = 1L, own_memory = FALSE))
  n <- tryCatch(as.numeric(future::nbrOfWorkers()), error = function(e) 1)
  if (!is.finite(n) || n < 1) n <- 1
  strategy <- tryCatch(future::plan("next"), error = function(e) NULL)
  shared <- inherits(strategy, c("sequential", "uniprocess", "multicore"))
  list(n = as.integer(min(n, 1e6)), own_memory = !shared && n > 1)
}

# The schedule the projection is for: the numeric run, or the first attempt
# of an automatic one; with the iterations each chain runs and the draws it
# stores, and for an automatic run the least of them that no budget cuts.
projected_schedule <- function(plan, control, shape, share) {
  rule <- shape$rule
  schedule <- if (identical(plan$iterations, "auto")) {
    first_schedule(plan, control, share)
  } else {
    plan[c("iterations", "burnin", "thin")]
  }
  schedule$run <- as.double(schedule_length(rule, schedule))
  schedule$least <- schedule$run - schedule$iterations + ceiling(schedule$iterations / 4)
  schedule$stored <- stored_count(rule, schedule$iterations, schedule$thin)
  schedule
}

stored_count <- function(rule, iterations, thin) {
  if (rule == "fixed") as.double(iterations) else as.double(iterations %/% thin)
}

# Memory (bytes) and time (seconds) of the run of `shape` under `plan`.
project_run <- function(shape, plan, control, workers, factorisation = NULL) {
  auto <- identical(plan$iterations, "auto")
  share <- if (auto) first_attempt_share(shape, plan$chains)
  schedule <- projected_schedule(plan, control, shape, share)
  k <- as.double(shape$k)
  matrix_bytes <- 8 * k^2
  at_once <- min(workers$n, plan$chains)
  factors <- if (shape$sampler == "collapsed") 2 else 1
  per_chain <- factors + if (workers$own_memory) 1 else 0
  draws <- 8 * plan$chains * schedule$stored * shape$variables
  memory <- c(setup = matrix_bytes * (SIZING_SETUP_MATRICES + shape$standardised),
              chains = matrix_bytes * per_chain * at_once,
              draws = draws * SIZING_DRAWS_FACTOR)
  memory <- c(memory, total = sum(memory))

  rate <- factorisation_rate(shape$k, factorisation)
  per_iteration <- iteration_seconds(shape, rate)
  parallel <- max(1, min(at_once, available_cores()))
  rounds <- ceiling(plan$chains / parallel)
  setup <- SIZING_SETUP_FACTORISATIONS * rate * k^3 / 3 + 40 * rate * k^2
  pace <- rounds * per_iteration
  run <- schedule$run * pace
  list(k = shape$k, groups = shape$groups, sampler = shape$sampler, prior = shape$prior,
       chains = plan$chains, workers = workers$n, at_once = at_once, rounds = rounds,
       auto = auto, share = share, schedule = schedule, control = control,
       budget = if (auto) run_budget(control, pace),
       matrix_bytes = matrix_bytes, factors = factors, per_chain = per_chain,
       memory = memory, draws = draws,
       factorisations = factorisations_per_iteration(shape),
       seconds = list(factorisation = rate * k^3 / 3, iteration = per_iteration, pace = pace,
                      setup = setup, run = run, least = schedule$least * pace,
                      total = setup + run),
       kind = linear_algebra())
}

# The collapsed sampler refactors the current state, then one proposal per
# group it updates (at most three per iteration); the others factorise once.
factorisations_per_iteration <- function(shape) {
  if (shape$sampler == "collapsed") 1 + min(shape$groups, 3) else 1
}

# Seconds of one iteration: the factorisations, the O(K^2) passes over the
# matrix (a copy per factorisation, the condition bounds and triangular
# solves of the draw, the collapsed sampler's quadratic form per proposal and
# the products its moves start from), and the draws of the variates, about a
# microsecond plus 0.1 per estimate, three rounds of them between two
# coefficient draws for the samplers with moves.
iteration_seconds <- function(shape, rate) {
  k <- as.double(shape$k)
  f <- factorisations_per_iteration(shape)
  moves <- shape$sampler != "gibbs"
  passes <- if (shape$sampler == "collapsed") 2 * f + 5 else if (moves) 7 else 6
  f * rate * k^3 / 3 + passes * rate * k^2 + (if (moves) 3 else 1) * (1e-6 + 1e-7 * k) +
    likelihood_seconds(shape$likelihood, k)
}

# Under the model's own likelihood an iteration also evaluates it: twice for
# the coefficient draw (the current point and the proposal, each a pass over
# the n x K design), once per group and round of the moves (O(n) each).
# Seconds per row and evaluation from bench/exact-likelihood-cost.R (a
# logistic regression of 200 to 10,000 rows, K = 11): the compiled glm
# likelihoods about 2e-8 per row and 1e-9 per design entry; a call back
# into R about 5e-5 per call and 5e-9 per design entry.
SIZING_COMPILED_ROW <- 2e-8
SIZING_DESIGN_ENTRY <- 1e-9
SIZING_CALLBACK_CALL <- 5e-5
SIZING_CALLBACK_ROW <- 5e-9

likelihood_shape <- function(model, groups, sampler) {
  rows <- tryCatch(as.double(stats::nobs(model)), error = function(e) NA_real_)
  if (!is.finite(rows)) return(NULL)
  list(rows = rows, compiled = compiled_family(model),
       evaluations = 2 + if (identical(sampler, "gibbs")) 0 else 3 * groups)
}

likelihood_seconds <- function(shape, k) {
  if (is.null(shape)) return(0)
  n <- shape$rows
  design <- 2 * n * k * SIZING_DESIGN_ENTRY
  if (shape$compiled) return(design + shape$evaluations * n * SIZING_COMPILED_ROW)
  design + shape$evaluations * (SIZING_CALLBACK_CALL + n * (k + 1) * SIZING_CALLBACK_ROW)
}

# Seconds per floating-point operation of the factorisation: from the given
# seconds of one K x K factorisation, or timed on a matrix of at most
# SIZING_TIMED_K (once per session and size).
factorisation_rate <- function(k, factorisation = NULL) {
  if (!is.null(factorisation)) {
    if (!is.numeric(factorisation) || length(factorisation) != 1L || !(factorisation >= 0)) {
      input_error("parvolen.factorisation_seconds", "must be a single number of seconds.")
    }
    return(as.double(factorisation) / (as.double(k)^3 / 3))
  }
  k0 <- min(as.integer(k), SIZING_TIMED_K)
  kind <- linear_algebra()
  key <- paste(kind, k0)
  if (is.null(sizing_cache[[key]])) {
    seconds <- min(vapply(seq_len(SIZING_TIMED_REPS), function(i) time_cholesky_cpp(k0, kind, 1L), 0))
    sizing_cache[[key]] <- max(seconds, 1e-9) / (k0^3 / 3)
  }
  sizing_cache[[key]]
}

available_cores <- function() {
  n <- tryCatch(parallel::detectCores(), error = function(e) NA)
  if (is.na(n) || n < 1) 1 else n
}

# Bytes of memory this process can still allocate: MemAvailable of
# /proc/meminfo, or what a control group's limit leaves when that is lower;
# NA where neither can be read cheaply (then no run is refused for memory).
# The option parvolen.memory_available (bytes) overrides it.
memory_available <- function() {
  given <- getOption("parvolen.memory_available")
  if (!is.null(given)) return(as.double(given))
  meminfo <- read_meminfo("/proc/meminfo")
  available <- meminfo[["MemAvailable"]]
  if (is.na(available)) return(NA_real_)
  min(available, cgroup_headroom(), na.rm = TRUE)
}

# Fields of a meminfo file, in bytes (NA when absent).
read_meminfo <- function(path) {
  lines <- tryCatch(suppressWarnings(readLines(path, n = 40L)), error = function(e) character())
  value <- function(field) {
    hit <- grep(paste0("^", field, ":"), lines, value = TRUE)
    if (!length(hit)) return(NA_real_)
    as.double(sub("^[^:]+:[[:space:]]*([0-9]+).*$", "\\1", hit[1L])) * 1024
  }
  c(MemTotal = value("MemTotal"), MemAvailable = value("MemAvailable"))
}

# What the memory limit of the process's control group leaves (its usage
# less the page cache it can reclaim), or NA when there is no limit.
cgroup_headroom <- function(root = "/sys/fs/cgroup") {
  number <- function(path) {
    x <- tryCatch(suppressWarnings(readLines(path, n = 1L)), error = function(e) character())
    if (!length(x)) NA_real_ else suppressWarnings(as.double(x))
  }
  stat <- function(path, field) {
    lines <- tryCatch(suppressWarnings(readLines(path)), error = function(e) character())
    hit <- grep(paste0("^", field, " "), lines, value = TRUE)
    if (!length(hit)) 0 else as.double(sub("^[^ ]+ ", "", hit[1L]))
  }
  v2 <- file.path(root, "memory.max")
  if (file.exists(v2)) {
    limit <- number(v2)
    used <- number(file.path(root, "memory.current")) - stat(file.path(root, "memory.stat"), "inactive_file")
  } else {
    limit <- number(file.path(root, "memory", "memory.limit_in_bytes"))
    used <- number(file.path(root, "memory", "memory.usage_in_bytes")) -
      stat(file.path(root, "memory", "memory.stat"), "total_inactive_file")
  }
  if (is.na(limit) || is.na(used) || limit >= 2^60) return(NA_real_)
  max(0, limit - used)
}

# ---- decisions -------------------------------------------------------------

size_error <- function(argument, ...) {
  msg <- paste0("`", argument, "` ", ...)
  stop(structure(class = c("parvolen_size_error", "parvolen_input_error", "error", "condition"),
                 list(message = msg, call = NULL, argument = argument)))
}

refuse_oversized <- function(s) {
  if (!is.na(s$available) && s$memory[["total"]] > s$available) {
    size_error("x", "holds ", format_number(s$k), " estimates, and this run would need about ",
               format_bytes(s$memory[["total"]]), " of memory where ", format_bytes(s$available),
               " is available: ", memory_parts(s), ". ", time_sentence(s), " ", memory_remedy(s))
  }
  if (!s$auto) return(invisible())
  least <- s$seconds$least
  budget <- s$control$max_time
  over <- if (least > SIZING_REFUSE) {
    "more than a day"
  } else if (!is.null(budget) && least > SIZING_TIME_FACTOR * budget && least > SIZING_MIN_REFUSE) {
    paste0("more than ", SIZING_TIME_FACTOR, " times the time budget (max_time = ", format(budget), " s)")
  }
  if (!is.null(over)) {
    size_error("iterations", "= \"auto\" would spend at least ", format_span(least),
               " on its first attempt (its burn-in and a quarter of its draws, which no budget cuts), ",
               over, ": ", time_parts(s, s$schedule$least), ". ", memory_sentence(s), " ", time_remedy(s))
  }
  invisible()
}

# What a run projected to take long says before it starts: how long, what
# takes the time, the memory, and how to see progress, stop it or speed it up.
note_long_run <- function(s) {
  text <- if (s$auto) {
    sc <- s$schedule
    budget <- s$budget
    paste0("This run will take about ", format_span(s$seconds$run), " for its first attempt (",
           format_number(sc$iterations), " iterations after ", format_number(sc$burnin),
           " burn-in): ", time_parts(s), "; the chains continue while the checks need more, for at ",
           "most ", format_span(budget), " in all (the time budget, ",
           if (is.null(s$control$max_time)) {
             "by default twice the time of 3,000 iterations per chain; max_time sets it"
           } else {
             "max_time"
           },
           ").", if (s$seconds$least > budget) {
             paste0(" The budget is shorter than the least of the first attempt (its burn-in and a ",
                    "quarter of its draws, about ", format_span(s$seconds$least),
                    "), which runs anyway.")
           }, " The set-up about ", format_span(s$seconds$setup), ".")
  } else {
    paste0("This run will take about ", format_span(s$seconds$total), ": ", time_parts(s),
           "; the set-up about ", format_span(s$seconds$setup), ".")
  }
  text <- paste0(text, " ", memory_sentence(s), " Ctrl-C (Esc) stops it between two iterations.",
                 progress_hint(),
                 if (nzchar(speed_remedy(s))) paste0(" Faster: ", speed_remedy(s)))
  classed_message("parvolen_long_run", text)
}

# How to see a run's progress, when progressr would not show it now.
progress_hint <- function() {
  global <- isTRUE(tryCatch(progressr::handlers(global = NA), error = function(e) FALSE))
  enabled <- isTRUE(getOption("progressr.enable", interactive()))
  if (global && enabled) return("")
  paste0(" To see its progress: ", if (!enabled) "options(progressr.enable = TRUE) and ",
         "progressr::handlers(global = TRUE).")
}

memory_parts <- function(s) {
  m <- s$memory
  paste0(format_bytes(m[["setup"]]), " for the set-up (", SIZING_SETUP_MATRICES,
         " copies of the ", s$k, " x ", s$k, " matrix, ", format_bytes(s$matrix_bytes),
         " each), ", format_bytes(m[["chains"]]), " for the chains (", s$at_once, " at a time, ",
         s$per_chain, " such matri", if (s$per_chain > 1L) "ces" else "x", " each) and ",
         format_bytes(m[["draws"]]), " for the stored draws (", format_bytes(s$draws),
         ", held about ", SIZING_DRAWS_FACTOR, " times over while they are bound into one array)")
}

memory_sentence <- function(s) {
  paste0("Memory: about ", format_bytes(s$memory[["total"]]), " needed, ",
         if (is.na(s$available)) "the memory available is unknown." else
           paste0(format_bytes(s$available), " available."))
}

time_parts <- function(s, iterations = s$schedule$run) {
  paste0("one iteration takes about ", format_span(s$seconds$iteration), " here (",
         s$factorisations, " factorisation", if (s$factorisations > 1) "s", " of a ",
         s$k, " x ", s$k, " matrix, ", blas_label(s$kind), "), and ", s$chains, " chain",
         if (s$chains > 1L) "s", " x ", format_number(iterations), " iterations",
         if (s$chains > 1L) {
           paste0(" run ", if (s$at_once > 1L) paste(s$at_once, "at a time") else "one after the other")
         })
}

time_sentence <- function(s) {
  paste0("The run would take about ", format_span(s$seconds$total), " (one iteration about ",
         format_span(s$seconds$iteration), ").")
}

blas_label <- function(kind) {
  if (kind == "lapack") "LAPACK through R's BLAS" else "the built-in kernel, R's reference BLAS"
}

memory_remedy <- function(s) {
  m <- s$memory
  out <- character()
  if (m[["chains"]] >= 0.1 * m[["total"]] && s$at_once > 1L) {
    out <- c(out, "run fewer chains at a time (fewer future workers)")
  }
  if (m[["draws"]] >= 0.1 * m[["total"]]) {
    out <- c(out, "store fewer draws (a larger `thin`)")
  }
  if (m[["setup"]] + m[["chains"]] >= 0.5 * m[["total"]]) {
    out <- c(out, "give fewer estimates (each K x K matrix grows with K^2), or run on a machine with more memory")
  }
  paste0("To fit: ", paste(out, collapse = "; "), ".")
}

time_remedy <- function(s) {
  raise <- if (!is.null(s$control$max_time) && s$seconds$least <= SIZING_REFUSE) {
    paste0("raise the budget to at least the first attempt (control = parvolen_control(max_time = ",
           format(nice_ceiling(s$seconds$run), scientific = FALSE), "))")
  }
  paste0("Give a number of `iterations` to run that long anyway (a long run says how long ",
         "first), ", speed_remedy(s, raise))
}

# The ways to a faster run that apply, after `first`, joined with "or".
speed_remedy <- function(s, first = character()) {
  parts <- first
  if (s$at_once < min(s$chains, available_cores())) {
    parts <- c(parts, paste0("run the chains in parallel (future::plan(future::multisession, workers = ",
                             min(s$chains, available_cores()), "))"))
  }
  if (identical(s$sampler, "collapsed")) {
    parts <- c(parts, paste0("run sampler = \"rescaling\" (one factorisation per iteration instead of ",
                             s$factorisations, ", with the same moves of the group variances)"))
  }
  if (s$kind != "lapack") {
    parts <- c(parts, "link R to an optimised BLAS such as OpenBLAS (see \"Large K and the BLAS\" in ?parvolen)")
  }
  if (!length(parts)) return("")
  if (length(parts) > 1L) parts <- c(parts[-length(parts)], paste("or", parts[length(parts)]))
  paste0(paste(parts, collapse = ", "), ".")
}

# A count with thousands separators, beyond the range of integers too.
format_number <- function(n) formatC(as.double(n), format = "f", digits = 0, big.mark = ",")

format_bytes <- function(bytes) {
  units <- c("bytes", "kB", "MB", "GB", "TB", "PB")
  i <- if (bytes < 1000) 1L else min(length(units), floor(log10(bytes) / 3) + 1L)
  value <- bytes / 1000^(i - 1L)
  paste(if (i == 1L) format(round(value)) else trimws(formatC(value, digits = 3, format = "fg")),
        units[i])
}

# A projected duration in words: "45 s", "12 min", "3.5 h", "14 days".
format_span <- function(seconds) {
  if (!is.finite(seconds)) return("an unknown time")
  fg <- function(x) trimws(formatC(x, digits = 2, format = "fg"))
  if (seconds < 1) return(paste(fg(seconds * 1000), "ms"))
  if (seconds < 60) return(paste(fg(seconds), "s"))
  if (seconds < 3600) return(paste(fg(seconds / 60), "min"))
  if (seconds < 48 * 3600) return(paste(fg(seconds / 3600), "h"))
  if (seconds < 730 * 86400) return(paste(format_number(round(seconds / 86400)), "days"))
  paste(format_number(round(seconds / (365.25 * 86400))), "years")
}
