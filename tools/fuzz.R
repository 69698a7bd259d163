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
              from = NA_integer_, to = NA_integer_, out = NULL, verbose = FALSE)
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

child_command <- function(opt, from, to, out) {
  script <- normalizePath(FUZZ_SCRIPT)
  args <- c("--child", "--seed", opt$seed, "--from", from, "--to", to, "--out", shQuote(out),
            if (!is.null(opt$lib)) c("--lib", shQuote(opt$lib)),
            if (!opt$big_alloc) "--no-big-alloc")
  limit <- if (opt$big_alloc) sprintf("ulimit -v %d; ", as.integer(opt$memlimit_kb)) else ""
  sprintf("%sexec timeout -k 5 %d %s --vanilla %s %s", limit, as.integer(opt$timeout),
          shQuote(file.path(R.home("bin"), "Rscript")), shQuote(script),
          paste(args, collapse = " "))
}

run_child <- function(opt, from, to, out, errfile) {
  cmd <- child_command(opt, from, to, out)
  status <- system2("bash", c("-c", shQuote(cmd)), stdout = errfile, stderr = errfile)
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

script_path <- function() {
  a <- commandArgs(FALSE)
  f <- sub("^--file=", "", a[grepl("^--file=", a)])
  if (length(f)) f[[1]] else "tools/fuzz.R"
}

if (sys.nframe() == 0L || identical(Sys.getenv("PARVOLEN_FUZZ_MAIN"), "1")) {
  FUZZ_SCRIPT <- script_path()
  opt <- fuzz_args()
  if (opt$child) {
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
