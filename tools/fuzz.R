# Fuzz harness for parvolen's compiled samplers.
#
# Feeds normal_ridge_cpp(), normal_lasso_cpp(), normal_horseshoe_cpp() (through
# their R wrappers and through raw .Call on the registered routines, and
# parvolen() when the package has it) random and hostile arguments. Cases run
# in batches in child R processes, so a crash or a hang is counted and pinned
# to its case instead of taking the harness down.
#
#   Rscript tools/fuzz.R [--cases 20000] [--seed 1] [--batch 250]
#                        [--timeout 120] [--lib DIR] [--no-big-alloc]
#                        [--memlimit-kb 6000000] [--report FILE]
#   Rscript tools/fuzz.R --functions [--cases 20000] [--seed 1] [--batch 500] ...
#
# --functions fuzzes the exported functions instead (see "The exported
# functions" below): every post-fit function and the fit itself, on fits of
# several kinds, with hostile arguments and new data; it counts the calls
# that returned, were refused by name, failed inside, or wrote to the
# console past R's condition system.
#
# Every case is a pure function of (--seed, case number), so any case can be
# replayed alone:  Rscript tools/fuzz.R --seed S --from I --to I --verbose
#
# Big-allocation cases (storage or group tables of tens of gigabytes that
# must fail with "std::bad_alloc") run only under the children's address
# space limit (ulimit -v, --memlimit-kb); --no-big-alloc drops them (needed
# under AddressSanitizer, which reserves a huge address space).
#
# Checked in every case, besides crash and hang:
#   - an R error or a returned list, nothing else (R warnings are recorded);
#   - a returned list has the sampler's element names and double matrices;
#   - every argument is bit-identical after the call (serialize()d copies);
#   - a canary call under a fixed seed, made after each case, gives the same
#     draws and leaves the same generator state as in a fresh process (the
#     process is not corrupted and R's generator is in step).
# The exit status is 1 when any case crashed, hung or broke a check.

fuzz_args <- function(argv = commandArgs(trailingOnly = TRUE)) {
  # AddressSanitizer reserves terabytes of address space: no ulimit -v, and
  # so no big-allocation cases, under it.
  under_asan <- grepl("libasan", Sys.getenv("LD_PRELOAD"), fixed = TRUE)
  opt <- list(cases = 20000L, seed = 1L, batch = 250L, timeout = 120, lib = NULL,
              big_alloc = !under_asan, memlimit_kb = 6000000, report = NULL, child = FALSE,
              from = NA_integer_, to = NA_integer_, out = NULL, verbose = FALSE,
              functions = FALSE, console = NULL)
  i <- 1L
  while (i <= length(argv)) {
    a <- argv[[i]]
    val <- if (i < length(argv)) argv[[i + 1L]] else NA_character_
    switch(a,
      "--cases" = { opt$cases <- as.integer(val); i <- i + 1L },
      "--seed" = { opt$seed <- as.integer(val); i <- i + 1L },
      "--batch" = { opt$batch <- as.integer(val); i <- i + 1L },
      "--timeout" = { opt$timeout <- as.numeric(val); i <- i + 1L },
      "--lib" = { opt$lib <- val; i <- i + 1L },
      "--memlimit-kb" = { opt$memlimit_kb <- as.numeric(val); i <- i + 1L },
      "--report" = { opt$report <- val; i <- i + 1L },
      "--from" = { opt$from <- as.integer(val); i <- i + 1L },
      "--to" = { opt$to <- as.integer(val); i <- i + 1L },
      "--out" = { opt$out <- val; i <- i + 1L },
      "--console" = { opt$console <- val; i <- i + 1L },
      "--functions" = { opt$functions <- TRUE },
      "--no-big-alloc" = { opt$big_alloc <- FALSE },
      "--child" = { opt$child <- TRUE },
      "--verbose" = { opt$verbose <- TRUE },
      stop("unknown option ", a))
    i <- i + 1L
  }
  opt
}

# ---------------------------------------------------------------------------
# Case generation
# ---------------------------------------------------------------------------

NUM_SPECIALS <- c(NaN, Inf, -Inf, NA, 0, -0, -1, 1e308, -1e308, 5e-324, 1e-300, 2^31, -2^31,
                  2^32, 1e10, 0.5, 1.9, -0.5, 2147483647, -2147483647, 1e300, -1e-300)

any_type_values <- function() {
  list(NULL, NA, NA_character_, "a", c("1", "2"), list(1, 2), list(), list(NULL), 1i,
       complex(0), as.raw(1), raw(0), function(x) x, sum, new.env(), globalenv(), quote(a),
       expression(1), character(0), logical(0), factor("a"), data.frame(a = 1), pairlist(1),
       quote(f(x)), emptyenv())
}

pick <- function(x) x[[sample.int(length(x), 1L)]]

spd_matrix <- function(k) {
  if (k == 0L) return(matrix(numeric(0), 0L, 0L))
  a <- matrix(rnorm(k * k), k, k)
  crossprod(a) / k + diag(runif(k, 0.2, 2), k)
}

valid_base <- function(sampler) {
  k <- pick(list(0L, 1L, 1L, 2L, 3L, 3L, 4L, 5L, 8L, 17L, 20L))
  g <- if (k == 0L) pick(list(0L, 1L, 2L)) else pick(list(1L, 1L, 2L, 3L))
  g_eff <- max(g, 1L)
  args <- list(
    estimates = rnorm(k, sd = 2),
    covmatrix = spd_matrix(k),
    group = as.integer(sample.int(g_eff, k, replace = TRUE) - 1L),
    num_groups = g,
    penalized = as.integer(sample(c(0L, 1L, 1L), k, replace = TRUE)),
    iterations = pick(list(0L, 1L, 2L, 5L, 10L, 20L)),
    burnin = pick(list(0L, 0L, 1L, 5L)),
    thin = pick(list(1L, 1L, 2L, 3L)),
    group_a = runif(1, 0.3, 3), group_b = runif(1, 0.3, 3), group_scale = runif(1, 0.3, 3))
  if (sampler == "horseshoe") {
    args <- c(args, list(local_a = runif(1, 0.3, 3), local_b = runif(1, 0.3, 3),
                         local_scale = runif(1, 0.3, 3)))
  }
  c(args, list(fix_lambda2 = runif(1) < 0.3, lambda2_values = runif(max(g, 0L), 0.2, 3),
               variance_offset = pick(list(0, 0, 1e-8, 0.1))))
}

arg_kind <- function(name) {
  switch(name,
    estimates = "dvec", lambda2_values = "dvec", covmatrix = "mat", group = "ivec",
    penalized = "uvec", num_groups = "count", iterations = "count", burnin = "count",
    thin = "count", fix_lambda2 = "bool", "dbl")
}

inject_specials <- function(v) {
  if (length(v) == 0L) return(v)
  n <- sample.int(length(v), 1L)
  v[sample.int(length(v), n)] <- sample(NUM_SPECIALS, n, replace = TRUE)
  v
}

hostile_dvec <- function(v) {
  k <- length(v)
  switch(sample.int(14L, 1L),
    inject_specials(v),
    rnorm(k + 1L),
    rnorm(max(k - 1L, 0L)),
    numeric(0),
    rep(v, 2L),
    { if (k > 0L) dim(v) <- c(1L, k); v },
    { if (k > 0L) dim(v) <- c(k, 1L, 1L); v },
    as.integer(round(pmax(pmin(v, 1e6), -1e6))),
    as.logical(round(v)),
    complex(real = v, imaginary = pick(list(0, 1, NaN))),
    as.raw(abs(round(pmin(v, 255)))) ,
    rep(pick(as.list(NUM_SPECIALS)), k),
    NA,
    pick(any_type_values()))
}

hostile_mat <- function(m) {
  k <- nrow(m)
  switch(sample.int(20L, 1L),
    matrix(rnorm(k * (k + 1L)), k, k + 1L),
    { if (k > 1L) m[1L, k] <- m[1L, k] + 1; m },                       # asymmetric
    { v <- rnorm(k); outer(v, v) },                                    # singular, rank 1
    { if (k > 0L) m[sample.int(k * k, 1L)] <- pick(list(NaN, Inf, -Inf, NA)); m },
    -m,
    matrix(0, k, k),
    as.vector(m),                                                      # no "dim"
    { x <- as.vector(m); dim(x) <- length(x); x },                     # 1-d array
    array(rep(as.vector(m), 2L), c(k, k, 2L)),
    { x <- round(m * 10); storage.mode(x) <- "integer"; x },
    m > 0,
    { x <- m; storage.mode(x) <- "complex"; if (k > 0L) x[1L] <- x[1L] + 1i; x },
    m * 1e300,
    m * 1e-300,
    diag(10^runif(k, -160, 160), k),                                   # huge range
    spd_matrix(k + 1L),
    { x <- m; dimnames(x) <- list(letters[seq_len(k)], NULL); attr(x, "extra") <- "x"; x },
    matrix(pick(as.list(NUM_SPECIALS)), k, k),
    data.frame(m),
    pick(any_type_values()))
}

hostile_ivec <- function(v, g) {
  k <- length(v)
  if (k == 0L) v <- 0L
  switch(sample.int(13L, 1L),
    { v[sample.int(length(v), 1L)] <- g; v },
    { v[sample.int(length(v), 1L)] <- -1L; v },
    { v[sample.int(length(v), 1L)] <- NA; v },
    { x <- as.double(v); x[sample.int(length(x), 1L)] <- pick(as.list(NUM_SPECIALS)); x },
    as.double(v) + 0.9,
    c(v, 0L),
    v[-1L],
    as.logical(v),
    complex(real = v, imaginary = pick(list(0, 2))),
    as.character(v),
    rep(.Machine$integer.max, length(v)),
    { dim(v) <- c(1L, length(v)); v },
    pick(any_type_values()))
}

hostile_uvec <- function(v) {
  k <- length(v)
  if (k == 0L) v <- 1L
  switch(sample.int(10L, 1L),
    { x <- as.double(v); x[sample.int(length(x), 1L)] <- pick(as.list(
        c(NUM_SPECIALS, 4294967295, 4294967296, 1e20, -1e20, 2))); x },
    c(1.9, 0.2, -1)[rep_len(1:3, length(v))],
    c(v, 1L),
    v[-1L],
    rep(NA, length(v)),
    as.logical(v),
    complex(real = v, imaginary = pick(list(0, 3))),
    as.raw(v),
    rep(2L, length(v)),
    pick(any_type_values()))
}

hostile_count <- function(name) {
  common <- list(-1L, 0L, 1L, NA, NA_real_, NaN, Inf, -Inf, 1e10, -2^31, 2.7, -0.3, TRUE,
                 "3", NULL, 1:2, integer(0), list(3L), 3 + 0i, 3 + 1i, as.raw(3),
                 -.Machine$integer.max)
  extra <- switch(name,
    num_groups = list(50L, 1e5, 4L),
    thin = list(.Machine$integer.max, 1e9, 7L),
    list(3L))
  pick(c(common, extra, list(pick(any_type_values()))))
}

hostile_dbl <- function() {
  switch(sample.int(4L, 1L),
    pick(as.list(NUM_SPECIALS)),
    pick(as.list(NUM_SPECIALS)),
    pick(list(numeric(0), c(1, 2), 1i, 1 + 2i, TRUE, NA, as.raw(2), 3L, matrix(1))),
    pick(any_type_values()))
}

hostile_bool <- function() {
  pick(c(list(NA, TRUE, FALSE, 0, 2.5, NaN, NA_integer_, "TRUE", c(TRUE, FALSE), logical(0),
              1i, 0i, list(TRUE), as.raw(0), matrix(TRUE)), list(pick(any_type_values()))))
}

hostile_value <- function(name, args) {
  # An earlier mutation may have left a value that a generator cannot work
  # from (a function, a symbol); any type is then as hostile as anything.
  tryCatch(hostile_value_of_kind(name, args), error = function(e) pick(any_type_values()))
}

hostile_value_of_kind <- function(name, args) {
  switch(arg_kind(name),
    dvec = hostile_dvec(args[[name]]),
    mat = hostile_mat(args[[name]]),
    ivec = hostile_ivec(args$group, max(args$num_groups, 1L)),
    uvec = hostile_uvec(args$penalized),
    count = hostile_count(name),
    bool = hostile_bool(),
    dbl = hostile_dbl())
}

# Runs that go on for a long time are not faults; these settings fail
# before the first iteration (the storage would exceed 4294967295 elements,
# or burnin + iterations exceeds the integer range).
overflow_case <- function(args) {
  k <- length(args$estimates)
  if (k < 3L) {
    k <- sample(3:5, 1L)
    args$estimates <- rnorm(k)
    args$covmatrix <- spd_matrix(k)
    args$group <- integer(k)
    args$num_groups <- 1L
    args$penalized <- rep(1L, k)
    args$lambda2_values <- 1
  }
  switch(sample.int(4L, 1L),
    { args$iterations <- pick(list(.Machine$integer.max, 1.5e9, 2e9)); args$thin <- 1L
      args$burnin <- 0L },
    { args$iterations <- .Machine$integer.max; args$burnin <- pick(list(1L, 100L,
        .Machine$integer.max)) },
    { args$burnin <- .Machine$integer.max; args$iterations <- pick(list(1L, 10L)) },
    { # G-wide storage overflowing with no estimates at all
      args$estimates <- numeric(0); args$covmatrix <- matrix(numeric(0), 0, 0)
      args$group <- integer(0); args$penalized <- integer(0); args$num_groups <- 3L
      args$lambda2_values <- c(1, 1, 1); args$fix_lambda2 <- FALSE
      args$iterations <- .Machine$integer.max; args$thin <- 1L; args$burnin <- 0L })
  args
}

# Storage or group tables of many gigabytes: only under an address space
# limit, where they must end in "std::bad_alloc" (or the length error).
big_alloc_case <- function(args) {
  k <- pick(list(1L, 2L))
  args$estimates <- rnorm(k); args$covmatrix <- diag(k); args$group <- integer(k)
  args$penalized <- rep(1L, k); args$lambda2_values <- 1; args$num_groups <- 1L
  switch(sample.int(3L, 1L),
    { args$iterations <- .Machine$integer.max; args$thin <- 1L; args$burnin <- 0L },
    { args$num_groups <- pick(list(.Machine$integer.max, 2^30)); args$fix_lambda2 <- FALSE },
    { args$estimates <- numeric(0); args$covmatrix <- matrix(numeric(0), 0, 0)
      args$group <- integer(0); args$penalized <- integer(0)
      args$num_groups <- pick(list(.Machine$integer.max, 1e9)); args$iterations <- 1L })
  args
}

# Precision far from well conditioned: the coefficient draw warns and may
# fall back to least squares.
ill_conditioned_case <- function(args) {
  k <- max(length(args$estimates), 2L)
  args$estimates <- rnorm(k); args$group <- integer(k); args$num_groups <- 1L
  args$penalized <- rep(1L, k); args$lambda2_values <- 1
  args$covmatrix <- switch(sample.int(3L, 1L),
    diag(10^runif(k, -150, 150), k),
    { v <- rnorm(k); outer(v, v) + diag(1e-12, k) },
    diag(c(1e-300, rep(1, k - 1L)), k))
  if (runif(1) < 0.5) {
    args$fix_lambda2 <- TRUE
    args$lambda2_values <- pick(list(1e-300, 1e300, 1e-30, 5e-324))
  }
  args
}

make_case <- function(index, seed, big_alloc, has_interface) {
  set.seed((seed * 1000003 + index) %% .Machine$integer.max)
  targets <- c("ridge", "lasso", "horseshoe", "call_ridge", "call_lasso", "call_horseshoe",
               if (has_interface) "parvolen")
  target <- pick(as.list(targets))
  if (target == "parvolen") return(make_interface_case())
  sampler <- sub("^call_", "", target)
  args <- valid_base(sampler)
  scenario <- sample(c("mutate", "valid", "overflow", "ill", "big"), 1L,
                     prob = c(0.80, 0.06, 0.05, 0.05, if (big_alloc) 0.04 else 0))
  if (scenario == "mutate") {
    for (j in seq_len(sample(1:3, 1L, prob = c(0.6, 0.3, 0.1)))) {
      name <- pick(as.list(names(args)))
      value <- hostile_value(name, args)
      if (is.null(value)) args[name] <- list(NULL) else args[[name]] <- value
    }
  } else if (scenario == "overflow") {
    args <- overflow_case(args)
  } else if (scenario == "ill") {
    args <- ill_conditioned_case(args)
  } else if (scenario == "big") {
    args <- big_alloc_case(args)
  }
  arity <- length(args)
  if (startsWith(target, "call_") && runif(1) < 0.03) {
    arity <- arity + pick(list(-1L, 1L, -arity))
  }
  list(index = index, target = target, sampler = sampler, scenario = scenario,
       args = args, arity = arity,
       context = sample(c("plain", "exit_on_warning", "warn2"), 1L, prob = c(0.6, 0.2, 0.2)))
}

# Arguments for parvolen(), when the package has it: a small valid problem
# (one short chain), then hostile values for one to three of its arguments,
# hyperparameters of the prior constructors included. Every failure must be
# an R error; the package's own checks name the argument.
make_interface_case <- function() {
  k <- sample(1:4, 1L)
  est <- stats::setNames(rnorm(k), paste0("b", seq_len(k)))
  cov <- spd_matrix(k)
  dimnames(cov) <- list(names(est), names(est))
  sampler <- pick(list("horseshoe", "lasso", "ridge"))
  args <- list(x = est, covmatrix = cov, prior = sampler,
               group = if (runif(1) < 0.5) NULL else sample(c("g1", "g2"), k, replace = TRUE),
               chains = 1L, iterations = pick(list(5L, 20L)), burnin = pick(list(0L, 5L)),
               thin = 1L, seed = 1L)
  if (runif(1) < 0.3) args$unpenalized <- pick(list(character(0), names(est)[1], "zz", NA))
  hyper <- c("group_a", "group_b", "group_scale",
             if (sampler == "horseshoe") c("local_a", "local_b", "local_scale"))
  for (j in seq_len(sample(1:3, 1L))) {
    name <- pick(as.list(c(names(args), "prior_hyper", "prior_fixed", "prior_offset")))
    value <- tryCatch(switch(name,
      x = hostile_dvec(est),
      covmatrix = hostile_mat(cov),
      prior = pick(list("bogus", c("ridge", "lasso"), character(0), NA, 1, pick(any_type_values()))),
      group = pick(list(rep(NA, k), seq_len(k + 1L), list("a"), factor(rep("a", k)),
                        pick(any_type_values()))),
      unpenalized = pick(list(NA, 1:3, "b1", pick(any_type_values()))),
      seed = pick(list(NA, -1, "x", 1:2, 2^40, pick(any_type_values()))),
      prior_hyper = do.call(get(paste0("prior_", sampler), asNamespace("parvolen")),
                            stats::setNames(list(hostile_dbl()), pick(as.list(hyper))),
                            quote = TRUE),
      prior_fixed = get(paste0("prior_", sampler), asNamespace("parvolen"))(
        fixed_lambda2 = pick(list(0.5, c(1, 2), 0, -1, NaN, Inf, numeric(0), 1e-300, 1e300))),
      prior_offset = get(paste0("prior_", sampler), asNamespace("parvolen"))(
        variance_offset = hostile_dbl()),
      hostile_count(name)), error = function(e) e)
    if (inherits(value, "error")) return(list(index = NA, target = "parvolen",
      sampler = "interface", scenario = "prior", args = NULL, arity = 0L, context = "plain",
      constructor_error = value))
    if (startsWith(name, "prior_")) name <- "prior"
    if (is.null(value)) args[name] <- list(NULL) else args[[name]] <- value
  }
  list(index = NA, target = "parvolen", sampler = "interface", scenario = "mutate",
       args = args, arity = length(args), context = "plain")
}

# ---------------------------------------------------------------------------
# Running one case (in the child)
# ---------------------------------------------------------------------------

EXPECTED_NAMES <- list(ridge = c("beta", "lambda2", "gamma2"),
                       lasso = c("beta", "lambda2", "gamma2", "tau2"),
                       horseshoe = c("beta", "tau2", "gamma2", "psi2", "lambda2"))

call_target <- function(case) {
  ns <- asNamespace("parvolen")
  a <- case$args
  if (case$target == "parvolen") {
    if (!is.null(case$constructor_error)) stop(case$constructor_error)
    return(do.call(get("parvolen", ns), a, quote = TRUE))
  }
  if (startsWith(case$target, "call_")) {
    routine <- get(paste0("_parvolen_normal_", case$sampler, "_cpp"), ns)
    a <- unname(a)
    if (case$arity < length(a)) a <- a[seq_len(case$arity)]
    if (case$arity > length(a)) a <- c(a, list(1))
    return(do.call(.Call, c(list(routine), a), quote = TRUE))
  }
  do.call(get(paste0("normal_", case$sampler, "_cpp"), ns), unname(a), quote = TRUE)
}

canary <- function() {
  set.seed(99)
  r <- parvolen:::normal_horseshoe_cpp(c(1, -2, 0.5), diag(3) + 0.1, c(0L, 1L, 1L), 2L,
                                       c(1L, 1L, 0L), 4L, 2L, 1L, 1, 1, 1, 1, 1, 1,
                                       FALSE, c(1, 1), 0)
  list(r, .Random.seed)
}

message_template <- function(msg) {
  msg <- gsub("[\r\n\t]+", " ", msg)
  gsub("-?[0-9]+(\\.[0-9]+)?(e[-+]?[0-9]+)?", "#", msg)
}

run_case <- function(case) {
  before <- lapply(case$args, function(x) serialize(x, NULL))
  warned <- character(0)
  outcome <- "list"; cls <- ""; msg <- ""; res <- NULL
  old <- options(warn = if (case$context == "warn2") 2 else 0)
  # plain: warnings are recorded and muffled; exit_on_warning: the caller's
  # tryCatch(warning =) leaves the call at the first warning; warn2: R turns
  # the first warning into an error. The last two unwind out of the routine.
  r <- tryCatch(
    switch(case$context,
      plain = withCallingHandlers(call_target(case), warning = function(w) {
        warned <<- c(warned, conditionMessage(w))
        invokeRestart("muffleWarning")
      }),
      exit_on_warning = tryCatch(call_target(case), warning = function(w) {
        structure(list(w), class = "fuzz_exit_warning")
      }),
      warn2 = call_target(case)),
    error = function(e) e)
  options(old)
  if (inherits(r, "fuzz_exit_warning")) {
    outcome <- "warning"; cls <- class(r[[1]])[1]; msg <- conditionMessage(r[[1]])
  } else if (inherits(r, "error")) {
    outcome <- "error"; cls <- class(r)[1]; msg <- conditionMessage(r)
  } else if (is.list(r)) {
    res <- r
  } else {
    outcome <- "other"
  }
  problems <- character(0)
  after <- lapply(case$args, function(x) serialize(x, NULL))
  if (!identical(before, after)) problems <- c(problems, "argument modified")
  if (outcome == "list" && case$target != "parvolen") {
    if (!identical(names(res), EXPECTED_NAMES[[case$sampler]])) {
      problems <- c(problems, "unexpected list names")
    } else {
      ok <- vapply(res, function(x) is.null(x) || (is.double(x) && length(dim(x)) == 2L),
                   logical(1))
      if (!all(ok)) problems <- c(problems, "element not a double matrix")
      if (!is.null(res$beta) && !is.null(dim(res$beta)) &&
          ncol(res$beta) != length(case$args[[1]])) {
        problems <- c(problems, "beta has the wrong number of columns")
      }
    }
  }
  if (!identical(canary(), CANARY)) problems <- c(problems, "canary differs")
  list(outcome = outcome, class = cls, message = msg,
       warnings = unique(vapply(warned, message_template, "")), problems = problems)
}

child_main <- function(opt) {
  if (!is.null(opt$lib)) .libPaths(c(opt$lib, .libPaths()))
  suppressPackageStartupMessages(library(parvolen))
  has_interface <- exists("parvolen", asNamespace("parvolen"), inherits = FALSE)
  CANARY <<- canary()
  con <- if (!is.null(opt$out)) file(opt$out, open = "a") else stdout()
  field <- function(x) gsub("[\t\n\r]", " ", paste(x, collapse = " | "))
  for (i in seq.int(opt$from, opt$to)) {
    case <- make_case(i, opt$seed, opt$big_alloc, has_interface)
    if (opt$verbose) {
      cat(sprintf("case %d: %s, %s, %s\n", i, case$target, case$scenario, case$context))
      utils::str(case$args)
    }
    r <- run_case(case)
    if (opt$verbose) utils::str(r)
    cat(i, case$target, r$outcome, field(r$class), field(message_template(r$message)),
        field(r$warnings), field(r$problems), sep = "\t", file = con)
    cat("\n", file = con)
    flush(con)
  }
  if (!is.null(opt$out)) close(con)
  invisible(NULL)
}

# ---------------------------------------------------------------------------
# The parent: batches, crash and hang accounting, the summary
# ---------------------------------------------------------------------------

DOCUMENTED <- c(
  "^Not compatible with requested type: \\[type=[A-Za-z]+; target=[a-z]+\\]\\.$",
  "^Not a matrix\\.$",
  "^Expecting a single value: \\[extent=#\\]\\.$",
  "^inv_sympd\\(\\): given matrix must be square sized$",
  "^inv_sympd\\(\\): matrix is singular or not positive definite$",
  "^matrix multiplication: incompatible matrix dimensions: #x# and #x#$",
  "^cannot create std::vector larger than max_size\\(\\)$",
  "^Mat::init\\(\\): requested size is too large; suggest to enable ARMA_#BIT_WORD$",
  "^element-wise multiplication: incompatible matrix dimensions: #x# and #x#$",
  "^chol\\(\\): decomposition failed$",
  "^solve\\(\\): solution not found$",
  "^copy into submatrix: incompatible matrix dimensions: #x# and #x#$",
  "^std::bad_alloc$",
  "^Mat::row\\(\\): index out of bounds$")

child_command <- function(opt, from, to, out, console = NULL) {
  script <- normalizePath(FUZZ_SCRIPT)
  args <- c("--child", "--seed", opt$seed, "--from", from, "--to", to, "--out", shQuote(out),
            if (opt$functions) c("--functions", "--console", shQuote(console)),
            if (!is.null(opt$lib)) c("--lib", shQuote(opt$lib)),
            if (!opt$big_alloc) "--no-big-alloc")
  limit <- if (opt$big_alloc) sprintf("ulimit -v %d; ", as.integer(opt$memlimit_kb)) else ""
  sprintf("%sexec timeout -k 5 %d %s --vanilla %s %s", limit, as.integer(opt$timeout),
          shQuote(file.path(R.home("bin"), "Rscript")), shQuote(script),
          paste(args, collapse = " "))
}

run_child <- function(opt, from, to, out, errfile) {
  cmd <- child_command(opt, from, to, out, errfile)
  # both descriptors into one file, appended in order: the functions fuzz
  # counts the lines a call writes there
  status <- system2("bash", c("-c", shQuote(paste0(cmd, " >> ", shQuote(errfile), " 2>&1"))))
  status
}

read_results <- function(out) {
  if (!file.exists(out) || file.size(out) == 0) return(NULL)
  lines <- readLines(out, warn = FALSE)
  parts <- strsplit(lines, "\t", fixed = TRUE)
  parts <- parts[lengths(parts) >= 3L]
  if (!length(parts)) return(NULL)
  pad <- function(p) c(p, rep("", 7L - length(p)))[1:7]
  m <- do.call(rbind, lapply(parts, pad))
  data.frame(case = as.integer(m[, 1]), target = m[, 2], outcome = m[, 3], class = m[, 4],
             message = m[, 5], warnings = m[, 6], problems = m[, 7], stringsAsFactors = FALSE)
}

parent_main <- function(opt) {
  work <- tempfile("fuzz"); dir.create(work)
  on.exit(unlink(work, recursive = TRUE), add = TRUE)
  t0 <- Sys.time()
  results <- list(); failures <- list()
  next_case <- 1L
  last <- opt$cases
  batch_id <- 0L
  while (next_case <= last) {
    batch_id <- batch_id + 1L
    from <- next_case; to <- min(last, from + opt$batch - 1L)
    out <- file.path(work, sprintf("b%05d.tsv", batch_id))
    err <- file.path(work, sprintf("b%05d.err", batch_id))
    status <- run_child(opt, from, to, out, err)
    got <- read_results(out)
    if (!is.null(got)) results[[length(results) + 1L]] <- got
    done_to <- if (is.null(got)) from - 1L else max(got$case)
    if (status == 0L && done_to == to) { next_case <- to + 1L; next }
    # The child died or hung: the first unfinished case is the suspect.
    # Rerun it alone to confirm and classify, then go on after it.
    suspect <- done_to + 1L
    out1 <- file.path(work, sprintf("single%05d.tsv", suspect))
    err1 <- file.path(work, sprintf("single%05d.err", suspect))
    s1 <- run_child(opt, suspect, suspect, out1, err1)
    got1 <- read_results(out1)
    if (s1 == 0L && !is.null(got1)) {
      # Alone it passed: the batch died from an earlier case's after-effects
      # or from timing; record it as a crash of the batch at this case.
      results[[length(results) + 1L]] <- got1
      kind <- if (status %in% c(124L, 137L)) "hang (in batch only)" else "crash (in batch only)"
    } else {
      kind <- if (s1 %in% c(124L, 137L)) "hang" else "crash"
    }
    tail_err <- tryCatch(utils::tail(readLines(err1, warn = FALSE), 5L), error = function(e) "")
    failures[[length(failures) + 1L]] <- list(case = suspect, kind = kind, status = s1,
                                              stderr = tail_err)
    if (length(tail_err)) cat(paste0("  | ", tail_err), sep = "\n")
    cat(sprintf("case %d: %s (exit status %d); replay: Rscript tools/fuzz.R --seed %d --from %d --to %d --verbose\n",
                suspect, kind, s1, opt$seed, suspect, suspect))
    next_case <- suspect + 1L
  }
  res <- do.call(rbind, results)
  if (is.null(res)) {
    res <- data.frame(case = integer(0), target = character(0), outcome = character(0),
                      class = character(0), message = character(0), warnings = character(0),
                      problems = character(0), stringsAsFactors = FALSE)
  }
  elapsed <- as.numeric(difftime(Sys.time(), t0, units = "secs"))
  n_crash <- sum(vapply(failures, function(f) grepl("crash", f$kind), logical(1)))
  n_hang <- sum(vapply(failures, function(f) grepl("hang", f$kind), logical(1)))
  n_prob <- sum(nzchar(res$problems))
  cat(sprintf("\nfuzz: seed %d, %d cases in %.0f s\n", opt$seed, opt$cases, elapsed))
  cat(sprintf("  ran to the end:         %d\n", nrow(res)))
  cat(sprintf("  returned a list:        %d\n", sum(res$outcome == "list")))
  cat(sprintf("  ended in an R error:    %d\n", sum(res$outcome == "error")))
  cat(sprintf("  left on an R warning:   %d (caller's tryCatch(warning =) exited)\n",
              sum(res$outcome == "warning")))
  cat(sprintf("  other return value:     %d\n", sum(res$outcome == "other")))
  cat(sprintf("  crashed:                %d\n", n_crash))
  cat(sprintf("  hung (> %d s per batch): %d\n", as.integer(opt$timeout), n_hang))
  cat(sprintf("  broke a check:          %d\n", n_prob))
  if (n_prob > 0) print(utils::head(res[nzchar(res$problems), ], 20))
  cat("\ncases per target:\n"); print(table(res$target, res$outcome))
  errs <- res[res$outcome %in% c("error", "warning"), ]
  tab <- sort(table(paste0("[", errs$class, "] ", errs$message)), decreasing = TRUE)
  documented <- vapply(errs$message, function(m) any(vapply(DOCUMENTED, grepl, logical(1), x = m)),
                       logical(1))
  cat("\ndistinct error messages (numbers shown as #), documented conversion and sampler messages:\n")
  d <- sort(table(paste0("[", errs$class[documented], "] ", errs$message[documented])), decreasing = TRUE)
  for (n in names(d)) cat(sprintf("  %6d  %s\n", d[[n]], n))
  cat("\nother messages (the package's own argument checks and R's own conditions):\n")
  o <- sort(table(paste0("[", errs$class[!documented], "] ", errs$message[!documented])), decreasing = TRUE)
  for (n in names(o)) cat(sprintf("  %6d  %s\n", o[[n]], n))
  w <- unlist(strsplit(as.character(res$warnings[nzchar(res$warnings)]), " | ", fixed = TRUE))
  if (length(w)) {
    cat("\nR warnings seen (muffled):\n")
    wt <- sort(table(w), decreasing = TRUE)
    for (n in names(wt)) cat(sprintf("  %6d  %s\n", wt[[n]], n))
  }
  if (!is.null(opt$report)) utils::write.table(res, opt$report, sep = "\t", row.names = FALSE, quote = FALSE)
  invisible(list(results = res, failures = failures,
                 ok = n_crash == 0 && n_hang == 0 && n_prob == 0 && nrow(res) == opt$cases))
}

# ---------------------------------------------------------------------------
# The exported functions (--functions): every function a user calls after a
# fit, and the fit itself, on fits of several kinds (lm, glm, a vector of
# estimates, a network, lavaan; and, where their packages are installed,
# counts with an exposure as an offset, a glmer with an offset term, polr,
# betareg, zeroinfl, a gam with its smooths shrunk and pooled imputations)
# with hostile arguments, a misspelt argument now and then, and hostile new
# data. Each call ends in one of
#   returned   it returned (warnings and messages are recorded);
#   refused    an error of one of the package's classes, or a message that
#              names the argument (R's own "unused argument (x = 1)" and
#              "argument "x" is missing" included);
#   internal   any other error: a message from deep inside, naming nothing;
# and the lines it wrote to the process's stdout or stderr past R's
# condition system and R's own output (counted at the file descriptors the
# child writes to; more than 5 in one call is a flood). R output (print(),
# cat()) goes to a sink and is not counted.
# ---------------------------------------------------------------------------

FLOOD_LINES <- 5L

function_fixtures <- function() {
  quiet <- function(expr) suppressWarnings(suppressMessages(expr))
  short <- list(chains = 2L, iterations = 100L, burnin = 50L, seed = 1L)
  fit_of <- function(x, ...) quiet(do.call(parvolen::parvolen, c(list(x), list(...), short)))
  fx <- list()
  has <- function(p) requireNamespace(p, quietly = TRUE)
  if (has("lme4")) {
    # first: lme4's fit of this model has stopped with "Downdated VtV is not
    # positive definite" in a few percent of sessions after other work
    cbpp_model <- quiet(lme4::glmer(incidence ~ period + offset(log(size)) + (1 | herd), data = lme4::cbpp,
                                    family = stats::poisson))
  }
  cars <- mtcars
  cars$cyl <- factor(cars$cyl)
  lm_model <- stats::lm(mpg ~ wt + hp + cyl, data = cars)
  fx$lm <- list(model = lm_model, fit = fit_of(lm_model), data = cars)
  glm_model <- stats::glm(am ~ wt + hp, family = stats::binomial, data = cars)
  fx$glm <- list(model = glm_model, fit = fit_of(glm_model), data = cars)
  est <- c("(Intercept)" = 5, a = 1.5, b = -0.2, c = 0.05)
  v <- diag(c(0.5, 0.2, 0.2, 0.3))
  v[2, 3] <- v[3, 2] <- 0.05
  fx$vector <- list(model = est, covmatrix = v, fit = fit_of(est, covmatrix = v), data = NULL)
  set.seed(11)
  nd <- matrix(stats::rnorm(150 * 5), 150, 5, dimnames = list(NULL, c("a", "b", "c", "d", "e")))
  nd[, 2] <- nd[, 2] + nd[, 1]
  nd[, 3] <- nd[, 3] - nd[, 2]
  pc <- quiet(parvolen::partial_correlations(nd))
  fx$network <- list(model = pc, fit = fit_of(pc), data = as.data.frame(nd),
                     other = fit_of(quiet(parvolen::partial_correlations(nd[1:100, ]))))
  if (requireNamespace("lavaan", quietly = TRUE)) {
    sem <- quiet(lavaan::sem("ind60 =~ x1 + x2 + x3\n dem60 =~ y1 + y2 + y3\n dem60 ~ ind60",
                             data = lavaan::PoliticalDemocracy))
    fx$lavaan <- list(model = sem, fit = fit_of(sem), data = lavaan::PoliticalDemocracy)
  }
  set.seed(12)
  counts <- data.frame(x1 = stats::rnorm(120), f = factor(sample(c("a", "b", "c"), 120, TRUE)),
                       expo = stats::runif(120, 1, 20))
  counts$y <- stats::rpois(120, counts$expo * exp(0.3 * counts$x1 + 0.4 * (counts$f == "b")))
  offset_model <- stats::glm(y ~ x1 + f, stats::poisson, data = counts, offset = log(expo))
  fx$offset <- list(model = offset_model, fit = fit_of(offset_model), data = counts)
  if (has("lme4")) fx$glmer <- list(model = cbpp_model, fit = fit_of(cbpp_model), data = lme4::cbpp)
  if (has("MASS")) {
    housing <- MASS::housing
    polr_model <- MASS::polr(Sat ~ Infl + Type + Cont, weights = Freq, data = housing, Hess = TRUE)
    fx$polr <- list(model = polr_model, fit = fit_of(polr_model), data = housing)
  }
  if (has("betareg")) {
    gasoline <- get(utils::data("GasolineYield", package = "betareg", envir = environment()))
    beta_model <- betareg::betareg(yield ~ batch + temp, data = gasoline)
    fx$betareg <- list(model = beta_model, fit = fit_of(beta_model), data = gasoline)
  }
  if (has("pscl")) {
    chemists <- get(utils::data("bioChemists", package = "pscl", envir = environment()))
    zi_model <- pscl::zeroinfl(art ~ fem + kid5 + ment | ment, data = chemists)
    fx$zeroinfl <- list(model = zi_model, fit = fit_of(zi_model), data = chemists)
  }
  if (has("mgcv")) {
    gam_model <- mgcv::gam(mpg ~ wt + s(hp, k = 5), data = mtcars)
    fx$gam <- list(model = gam_model, fit = fit_of(quiet(parvolen::model_inputs(gam_model, shrink = "smooth"))),
                   data = mtcars)
  }
  if (has("mice")) {
    imputed <- mice::mice(mice::nhanes, m = 3, seed = 1, printFlag = FALSE)
    pooled <- with(imputed, stats::lm(chl ~ age + bmi))
    fx$mice <- list(model = pooled, fit = fit_of(pooled), data = mice::nhanes)
  }
  # what the print methods print, made once
  for (k in names(fx)) {
    f <- fx[[k]]$fit
    fx[[k]]$summary <- quiet(summary(f))
    fx[[k]]$decisions <- quiet(parvolen::decisions(f))
    fx[[k]]$sparse <- quiet(tryCatch(parvolen::sparse_estimates(f), error = function(e) NULL))
    fx[[k]]$centrality <- quiet(tryCatch(parvolen::centrality(f), error = function(e) NULL))
    fx[[k]]$approximation <- quiet(tryCatch(parvolen::check_approximation(f), error = function(e) NULL))
  }
  fx
}

HOSTILE <- function() {
  c(list(NULL, NA, NaN, Inf, -Inf, -1, 0, 1e10, 0.5, 2L, "a", "", c(1, 2), c(TRUE, FALSE), TRUE,
         numeric(0), character(0), list(), list(1), 1i, function(x) x, data.frame(a = 1),
         matrix(1:4, 2), factor("a"), as.Date("2020-01-01"), -0.5, 1e-300, .Machine$integer.max),
    list(pick(any_type_values())))
}

# Pools of values for each argument: some valid, the rest hostile.
arg_pool <- function(name, fx) {
  nm <- names(fx$fit$estimates)
  valid <- switch(name,
    level = , conf.level = list(0.9, 0.5, 0.99),
    standardized = , unpenalized = , conf.int = , diagnostics = , refit = , draws = ,
    keep_tau2 = , optional = , evaluate = , standardize = , legend = list(TRUE, FALSE),
    digits = list(1, 3, 7),
    rope = list(0.1, stats::setNames(rep(0.2, length(nm)), nm), stats::setNames(0.1, nm[1L]), 1e6),
    type = list("median", "mean", "link", "response", "prediction", "selected", "adjacency", "refit", "lower"),
    parm = list(nm[1L], nm, 1L, seq_along(nm)),
    rule = list("interval", "sign"),
    negligible = list(0, 0.05, 0.5),
    effects = list("estimates", "group_variances", c("estimates", "group_variances"), "edges", "nodes"),
    # the last: a group variance that collapses towards zero, which made the
    # chains write thousands of console lines
    prior = list("ridge", "lasso", "horseshoe", parvolen::prior_ridge(), parvolen::prior_lasso(group_a = 2),
                 parvolen::prior_horseshoe(group_a = 1.85, group_b = 0.05)),
    group = list("terms", stats::setNames(as.list(nm), nm)[seq_len(min(2L, length(nm)))],
                 rep(c("g1", "g2"), length.out = length(nm))),
    chains = list(1L, 2L),
    iterations = list(20L, 50L),
    burnin = list(0L, 10L),
    thin = list(1L, 2L),
    seed = list(1L, 99L),
    sampler = list("gibbs", "collapsed", "rescaling"),
    alpha = list(c(0.8, 1.25), c(0.9, 1.1), c(0.5, 1.5), c(0.7, 1.9)),
    n_lambda = list(10L, 50L),
    choose = list(NULL, 1L, 3L, "bic"),
    shrink = list(nm[1L], nm, "~", "=~", "count"),
    scale = list(NULL, stats::setNames(rep(1, length(nm)), nm)),
    edges = list("all", "selected"),
    size = list(0, 0.1),
    labels = list(NULL, c("a", "b")),
    newdata = hostile_newdata(fx),
    row.names = list(NULL),
    variables = list(nm[1L], nm),
    show = list(5, 40),
    main = list("t", NULL),
    threshold = list(0, 0.1, 0.5),
    model = list(NULL, fx$model),
    dispersion = list(NULL, 1, 2.5),
    inputs = list(NULL, fx$fit$inputs),
    n = list(1L, 3L, 50L),
    list(1))
  list(valid = valid, hostile = HOSTILE())
}

# New data: the model's own rows and what goes wrong with them.
hostile_newdata <- function(fx) {
  d <- fx$data
  if (is.null(d)) return(list(NULL, data.frame(a = 1), data.frame()))
  d <- utils::head(d, 4L)
  with_na <- d
  with_na[1L, 1L] <- NA
  unknown <- d
  factors <- vapply(d, is.factor, FALSE)
  if (any(factors)) {
    f <- which(factors)[1L]
    unknown[[f]] <- factor(c("99", as.character(unknown[[f]][-1L])))
  }
  as_text <- d
  as_text[[1L]] <- as.character(as_text[[1L]])
  one_level <- d
  if (any(factors)) one_level[[which(factors)[1L]]] <- factor(rep(levels(d[[which(factors)[1L]]])[1L], nrow(d)))
  list(d, d[0L, , drop = FALSE], d[, -2L, drop = FALSE], with_na, unknown, as_text, one_level,
       as.matrix(d), as.list(d), d[1L, , drop = FALSE], data.frame(), "a", NA)
}

# What a misspelt argument looks like: a real one with two letters swapped,
# or a name of another function's argument.
misspelt <- function(args) {
  real <- setdiff(names(args), c("", "x", "object", "fit"))
  if (length(real) && runif(1) < 0.6) {
    n <- pick(as.list(real))
    if (nchar(n) >= 3L) {
      i <- sample.int(nchar(n) - 1L, 1L)
      ch <- strsplit(n, "")[[1L]]
      ch[c(i, i + 1L)] <- ch[c(i + 1L, i)]
      swapped <- paste(ch, collapse = "")
      if (!swapped %in% names(args)) return(swapped)
    }
  }
  pick(list("prob", "conf_level", "srhink", "n.iter", "weights", "data", "bogus", "probs", "ci"))
}

# The table of functions: the call, the fit kinds it takes, its arguments
# (drawn from their pools), and whether its first argument may be swapped
# for something that is not a fit.
function_table <- function() {
  fit_first <- function(f) function(fx, a) do.call(f, c(list(fx$fit), a), quote = TRUE)
  ns <- function(f) get(f, asNamespace("parvolen"))
  all_kinds <- c("lm", "glm", "vector", "network", "lavaan", "offset", "glmer", "polr", "betareg", "zeroinfl",
                 "gam", "mice")
  # the kinds whose model has a design to predict from, and a likelihood
  designed <- c("lm", "glm", "offset", "glmer", "polr", "betareg", "zeroinfl", "gam", "mice")
  likelihood <- c("lm", "glm", "offset", "betareg", "zeroinfl")
  list(
    print = list(call = fit_first(print), args = "digits"),
    summary = list(call = fit_first(summary), args = c("level", "standardized", "rope"), weight = 0.25),
    print_summary = list(call = function(fx, a) do.call(print, c(list(fx$summary), a), quote = TRUE),
                         args = "digits"),
    coef = list(call = fit_first(stats::coef), args = c("type", "standardized")),
    confint = list(call = fit_first(stats::confint), args = c("parm", "level", "standardized")),
    vcov = list(call = fit_first(stats::vcov), args = "standardized"),
    selected = list(call = fit_first(parvolen::selected), args = c("level", "unpenalized", "rule", "negligible"),
                    generic = TRUE),
    tidy = list(call = fit_first(parvolen::tidy),
                args = c("conf.int", "conf.level", "effects", "diagnostics", "standardized", "rope")),
    glance = list(call = fit_first(parvolen::glance), args = "level"),
    decisions = list(call = fit_first(parvolen::decisions), args = c("rope", "level", "standardized"),
                     generic = TRUE),
    print_decisions = list(call = function(fx, a) do.call(print, c(list(fx$decisions), a),
                                                          quote = TRUE), args = "digits"),
    as.matrix = list(call = fit_first(as.matrix), args = character()),
    as.data.frame = list(call = fit_first(as.data.frame), args = c("row.names", "optional")),
    as_draws_df = list(call = fit_first(posterior::as_draws_df), args = character()),
    as_draws_matrix = list(call = fit_first(posterior::as_draws_matrix), args = character()),
    as.mcmc.list = list(call = fit_first(coda::as.mcmc.list), args = character()),
    update = list(call = function(fx, a) do.call(stats::update, c(list(fx$fit), a), quote = TRUE),
                  args = c("prior", "chains", "iterations", "burnin", "seed", "group", "sampler")),
    continue_chains = list(call = fit_first(parvolen::continue_chains), args = "iterations", generic = TRUE,
                           base = list(iterations = 20L)),
    predict = list(call = fit_first(stats::predict), args = c("newdata", "type", "level", "draws"),
                   kinds = designed),
    fitted = list(call = fit_first(stats::fitted), args = character(), kinds = c(designed, "vector")),
    nobs = list(call = fit_first(stats::nobs), args = character()),
    sensitivity = list(call = fit_first(parvolen::sensitivity), args = c("alpha", "refit"), generic = TRUE,
                       base = list(refit = FALSE), weight = 0.25),
    sparse_estimates = list(call = fit_first(parvolen::sparse_estimates), args = c("n_lambda", "choose", "level"),
                            generic = TRUE),
    print_sparse = list(call = function(fx, a) do.call(print, c(list(fx$sparse %||% parvolen::sparse_estimates(fx$fit)), a),
                                                       quote = TRUE), args = "digits"),
    model_inputs = list(call = function(fx, a) do.call(parvolen::model_inputs,
                          c(list(fx$model), if (!is.null(fx$covmatrix)) list(covmatrix = fx$covmatrix), a),
                          quote = TRUE), args = c("shrink", "scale"), generic = TRUE,
                        kinds = setdiff(all_kinds, "network")),
    parvolen = list(call = function(fx, a) do.call(parvolen::parvolen,
                      c(list(fx$model), if (!is.null(fx$covmatrix)) list(covmatrix = fx$covmatrix), a),
                      quote = TRUE),
                    args = c("prior", "group", "unpenalized", "chains", "iterations", "burnin", "thin", "seed",
                             "sampler", "standardize", "keep_tau2"),
                    base = list(chains = 1L, iterations = 50L, burnin = 20L, seed = 1L), generic = TRUE),
    network_matrix = list(call = fit_first(parvolen::network_matrix), args = c("type", "level", "rule"),
                          kinds = c("network", "vector"), generic = TRUE),
    as_igraph = list(call = fit_first(parvolen::as_igraph), args = c("edges", "level", "rule"),
                     kinds = c("network", "lm"), generic = TRUE),
    centrality = list(call = fit_first(parvolen::centrality), args = c("level", "edges", "rule"),
                      kinds = c("network", "vector"), generic = TRUE),
    print_centrality = list(call = function(fx, a) do.call(print, c(list(fx$centrality %||% parvolen::centrality(fx$fit)), a),
                                                           quote = TRUE), args = "digits", kinds = "network"),
    compare_networks = list(call = function(fx, a) do.call(parvolen::compare_networks,
                              c(list(fx$fit, fx$other %||% fx$fit), a), quote = TRUE),
                            args = c("level", "size", "labels"), kinds = "network"),
    partial_correlations = list(call = function(fx, a) do.call(parvolen::partial_correlations,
                                  c(list(fx$data), a), quote = TRUE),
                                args = c("missing", "seed", "type"), kinds = "network"),
    print_inputs = list(call = function(fx, a) do.call(print, c(list(fx$fit$inputs %||% parvolen::model_inputs(
                          fx$fit$estimates, covmatrix = fx$fit$covmatrix)), a), quote = TRUE),
                        args = character()),
    plot = list(call = fit_first(graphics::plot), args = c("type", "level", "variables", "show", "legend",
                                                           "standardized", "main")),
    shrinkage_legend = list(call = fit_first(parvolen::shrinkage_legend), args = c("level", "unpenalized")),
    prior = list(call = function(fx, a) do.call(pick(list(parvolen::prior_ridge, parvolen::prior_lasso,
                                                         parvolen::prior_horseshoe)), a, quote = TRUE),
                 args = c("group_a", "group_b", "group_scale", "fixed_lambda2", "variance_offset")),
    parvolen_control = list(call = function(fx, a) do.call(parvolen::parvolen_control, a, quote = TRUE),
                            args = c("rhat", "ess", "max_time", "max_iterations", "max_draws")),
    prediction_design = list(call = function(fx, a) do.call(parvolen::prediction_design, c(list(fx$model), a),
                                                            quote = TRUE),
                             args = "newdata", kinds = c(designed, "lavaan")),
    check_approximation = list(call = fit_first(parvolen::check_approximation), args = c("level", "threshold", "model"),
                               generic = TRUE, kinds = c(likelihood, "vector"), weight = 0.25),
    print_approximation = list(call = function(fx, a) do.call(print, c(list(fx$approximation %||%
                                 parvolen::check_approximation(fx$fit)), a), quote = TRUE),
                               args = "n", kinds = likelihood),
    # the likelihood is also evaluated, at three draws of the fit; when the
    # fit is swapped for something else, that goes in as the model
    model_loglik = list(call = function(fx, a) {
                          if (!inherits(fx$fit, "parvolen")) return(do.call(parvolen::model_loglik, c(list(fx$fit), a), quote = TRUE))
                          f <- do.call(parvolen::model_loglik, c(list(fx$model), a), quote = TRUE)
                          f(as.matrix(fx$fit)[1:3, names(fx$fit$estimates), drop = FALSE])
                        },
                        args = c("inputs", "dispersion"), generic = TRUE, kinds = c(likelihood, "polr", "lavaan")))
}

make_function_case <- function(index, seed, table, kinds) {
  set.seed((seed * 1000003 + index) %% .Machine$integer.max)
  # the slow ones (a summary's power-scaling, sensitivity's refits: seconds
  # each) less often, so that 20,000 calls take minutes, not hours
  weight <- vapply(table, function(e) e$weight %||% 1, 1)
  name <- names(table)[sample.int(length(table), 1L, prob = weight)]
  entry <- table[[name]]
  usable <- intersect(entry$kinds %||% kinds, kinds)
  kind <- pick(as.list(usable))
  list(index = index, name = name, kind = kind, draw = sample.int(.Machine$integer.max, 1L))
}

# The arguments of a case, drawn in the child from the fixtures (they hold
# the names and data the pools use).
case_arguments <- function(case, entry, fx) {
  set.seed(case$draw)
  a <- entry$base %||% list()
  for (j in seq_len(sample(0:3, 1L, prob = c(0.15, 0.45, 0.3, 0.1)))) {
    if (!length(entry$args)) break
    arg <- pick(as.list(entry$args))
    pool <- arg_pool(arg, fx)
    value <- if (runif(1) < 0.4) pick(pool$valid) else pick(pool$hostile)
    if (is.null(value)) a[arg] <- list(NULL) else a[[arg]] <- value
  }
  if (runif(1) < 0.15) a[[misspelt(a)]] <- pick(list(1, "a", TRUE))
  a
}

# Is an error a refusal that says what was wrong with which argument?
is_refusal <- function(e, args) {
  if (any(startsWith(class(e), "parvolen_"))) return(TRUE)
  msg <- conditionMessage(e)
  if (grepl("^unused argument|^argument \"[^\"]+\" is missing|^formal argument \"[^\"]+\" matched", msg)) {
    return(TRUE)
  }
  given <- names(args)[nzchar(names(args))]
  length(given) > 0L && any(vapply(given, function(n) {
    grepl(paste0("(^|[^[:alnum:]_.])[`'\"]?", gsub("([.])", "\\\\\\1", n), "[`'\"]? "), msg)
  }, FALSE))
}

# Lines the process wrote to its descriptors since `from` bytes.
console_lines <- function(console, from) {
  flush(stdout()); flush(stderr())
  size <- file.size(console)
  if (is.na(size) || size <= from) return(list(lines = 0L, size = from %||% 0, text = ""))
  con <- file(console, "rb")
  on.exit(close(con))
  seek(con, from)
  bytes <- readBin(con, "raw", size - from)
  text <- rawToChar(bytes[bytes != as.raw(0)])
  list(lines = sum(bytes == as.raw(10L)), size = size, text = text)
}

run_function_case <- function(case, table, fx, console) {
  entry <- table[[case$name]]
  fxk <- fx[[case$kind]]
  args <- tryCatch(case_arguments(case, entry, fxk), error = function(e) list())
  if (isTRUE(entry$generic) && runif(1) < 0.05) {
    fxk$fit <- pick(c(list(fxk$model, NULL, list(), data.frame(a = 1)), list(pick(any_type_values()))))
  }
  warned <- character(0)
  start <- console_lines(console, 0)$size
  sink_file <- tempfile()
  sink(sink_file)
  t0 <- proc.time()[["elapsed"]]
  r <- tryCatch(withCallingHandlers(
    { entry$call(fxk, args); "returned" },
    warning = function(w) { warned <<- c(warned, class(w)[1L]); invokeRestart("muffleWarning") },
    message = function(m) invokeRestart("muffleMessage")),
    error = function(e) e)
  sink()
  unlink(sink_file)
  seconds <- proc.time()[["elapsed"]] - t0
  printed <- console_lines(console, start)
  outcome <- if (!inherits(r, "error")) "returned" else if (is_refusal(r, args)) "refused" else "internal"
  msg <- if (inherits(r, "error")) conditionMessage(r) else ""
  first_line <- strsplit(printed$text, "\n", fixed = TRUE)[[1L]][1L] %||% ""
  list(outcome = outcome, class = if (inherits(r, "error")) class(r)[1L] else "",
       message = msg, lines = printed$lines, console = if (is.na(first_line)) "" else first_line,
       warnings = unique(warned), seconds = seconds)
}

function_child_main <- function(opt) {
  if (!is.null(opt$lib)) .libPaths(c(opt$lib, .libPaths()))
  suppressPackageStartupMessages(library(parvolen))
  grDevices::pdf(NULL)
  fx <- function_fixtures()
  table <- function_table()
  console <- opt$console
  if (is.null(console)) {
    # replaying in a terminal: count nothing
    console <- tempfile()
    file.create(console)
  }
  con <- file(opt$out, open = "a")
  field <- function(x) gsub("[\t\n\r]", " ", paste(x, collapse = " | "))
  for (i in seq.int(opt$from, opt$to)) {
    case <- make_function_case(i, opt$seed, table, names(fx))
    r <- run_function_case(case, table, fx, console)
    if (opt$verbose) utils::str(c(case, r))
    cat(i, case$name, r$outcome, field(r$class), field(substr(message_template(r$message), 1L, 300L)),
        field(r$warnings), r$lines, case$kind, field(substr(r$console, 1L, 200L)),
        format(round(r$seconds, 3)), sep = "\t", file = con)
    cat("\n", file = con)
    flush(con)
  }
  close(con)
  invisible(NULL)
}

read_function_results <- function(out) {
  if (!file.exists(out) || file.size(out) == 0) return(NULL)
  parts <- strsplit(readLines(out, warn = FALSE), "\t", fixed = TRUE)
  parts <- parts[lengths(parts) >= 3L]
  if (!length(parts)) return(NULL)
  pad <- function(p) c(p, rep("", 10L - length(p)))[1:10]
  m <- do.call(rbind, lapply(parts, pad))
  data.frame(case = as.integer(m[, 1]), fun = m[, 2], outcome = m[, 3], class = m[, 4],
             message = m[, 5], warnings = m[, 6], lines = as.integer(m[, 7]), kind = m[, 8],
             console = m[, 9], seconds = as.numeric(m[, 10]), stringsAsFactors = FALSE)
}

# The post-fit functions (and the fit itself) from hostile calls, batch by
# batch in child processes; a crash or a hang ends its batch and is counted.
function_parent_main <- function(opt) {
  work <- tempfile("fuzzf"); dir.create(work)
  on.exit(unlink(work, recursive = TRUE), add = TRUE)
  t0 <- Sys.time()
  results <- list(); failures <- list()
  next_case <- 1L
  while (next_case <= opt$cases) {
    from <- next_case; to <- min(opt$cases, from + opt$batch - 1L)
    out <- file.path(work, sprintf("f%06d.tsv", from))
    err <- file.path(work, sprintf("f%06d.console", from))
    status <- run_child(opt, from, to, out, err)
    got <- read_function_results(out)
    if (!is.null(got)) results[[length(results) + 1L]] <- got
    done_to <- if (is.null(got)) from - 1L else max(got$case)
    if (status == 0L && done_to == to) { next_case <- to + 1L; next }
    suspect <- done_to + 1L
    failures[[length(failures) + 1L]] <- list(case = suspect, status = status,
      stderr = tryCatch(utils::tail(readLines(err, warn = FALSE), 5L), error = function(e) ""))
    cat(sprintf("case %d: %s (exit status %d); replay: Rscript tools/fuzz.R --functions --seed %d --from %d --to %d --verbose\n",
                suspect, if (status %in% c(124L, 137L)) "hang" else "crash", status, opt$seed, suspect, suspect))
    next_case <- suspect + 1L
  }
  res <- do.call(rbind, results)
  elapsed <- as.numeric(difftime(Sys.time(), t0, units = "secs"))
  res$flood <- res$lines > FLOOD_LINES
  cat(sprintf("\nfuzz --functions: seed %d, %d calls in %.0f s; %d crashed or hung\n", opt$seed, opt$cases,
              elapsed, length(failures)))
  tab <- table(res$fun, factor(res$outcome, c("returned", "refused", "internal")))
  tab <- cbind(tab, console_lines = tapply(res$lines, res$fun, sum)[rownames(tab)],
               floods = tapply(res$flood, res$fun, sum)[rownames(tab)],
               seconds = round(tapply(res$seconds, res$fun, sum)[rownames(tab)]))
  print(tab)
  cat(sprintf("\nin all: %d returned, %d refused, %d internal errors, %d calls wrote %d console lines, %d floods (> %d lines)\n",
              sum(res$outcome == "returned"), sum(res$outcome == "refused"), sum(res$outcome == "internal"),
              sum(res$lines > 0L), sum(res$lines), sum(res$flood), FLOOD_LINES))
  internal <- res[res$outcome == "internal", ]
  if (nrow(internal)) {
    cat("\ninternal errors (function: [class] message, numbers as #):\n")
    t <- sort(table(paste0(internal$fun, ": [", internal$class, "] ", internal$message)), decreasing = TRUE)
    for (n in names(t)) cat(sprintf("  %6d  %s\n", t[[n]], n))
  }
  loud <- res[res$lines > 0L, ]
  if (nrow(loud)) {
    cat("\nconsole lines (function: first line):\n")
    t <- sort(table(paste0(loud$fun, ": ", message_template(loud$console))), decreasing = TRUE)
    for (n in names(t)) cat(sprintf("  %6d  %s\n", t[[n]], n))
  }
  if (!is.null(opt$report)) utils::write.table(res, opt$report, sep = "\t", row.names = FALSE, quote = FALSE)
  invisible(list(results = res, failures = failures, elapsed = elapsed))
}

`%||%` <- function(a, b) if (is.null(a)) b else a

script_path <- function() {
  a <- commandArgs(FALSE)
  f <- sub("^--file=", "", a[grepl("^--file=", a)])
  if (length(f)) f[[1]] else "tools/fuzz.R"
}

if (sys.nframe() == 0L || identical(Sys.getenv("PARVOLEN_FUZZ_MAIN"), "1")) {
  FUZZ_SCRIPT <- script_path()
  opt <- fuzz_args()
  if (opt$functions) {
    if (opt$child || !is.na(opt$from)) {
      if (is.na(opt$to)) opt$to <- opt$from
      if (is.null(opt$out)) opt$out <- "/dev/stdout"
      function_child_main(opt)
    } else {
      r <- function_parent_main(opt)
      quit(status = if (length(r$failures)) 1L else 0L)
    }
  } else if (opt$child) {
    child_main(opt)
  } else if (!is.na(opt$from)) {
    # Replay in this process.
    opt$to <- if (is.na(opt$to)) opt$from else opt$to
    child_main(opt)
  } else {
    r <- parent_main(opt)
    quit(status = if (r$ok) 0L else 1L)
  }
}
