# The chain runner: runs a stretch of every chain through future.apply, each
# on its own unit scale and random-number stream, from a fresh start or from
# where the chains stopped, and binds the draws into posterior draws in the
# model's units.

# Runs iterations first + 1 .. first + count of every chain of `problem`
# under `schedule` (chain j on unit scale units[j]). `from` is NULL for a
# fresh start, or list(states, streams) of the chains' last stretch: each
# chain then continues its own random-number stream, so a run continued
# stretch by stretch gives the draws of one longer run, under any plan.
#
# A fresh start draws from the parallel streams (L'Ecuyer-CMRG, one per
# chain) that future.apply derives from `seed`, so a given seed gives the
# same draws under every plan and number of workers; `seed = NULL` derives
# them from R's current random-number state. Progress is signalled through
# progressr while each chain runs (R/progress.R), its messages headed by
# `label`, or through `progress` when the caller runs several stretches under
# one progressor. Returns one list per chain: the entry's draws (beta,
# lambda2, tau2, on the sampling scale), its final `state` and its `stream`.
run_chains <- function(problem, schedule, units, first = 0, count, from = NULL, seed = NULL,
                       label = "", progress = NULL) {
  chains <- length(units)
  stretch <- routine_stretch(problem$rule, schedule, first, count)
  # only what the entries read travels to the workers
  entry <- routine_table[[problem$sampler]]$entry
  routine <- routine_problem(problem, 1)
  control <- routine_control(problem)
  if (is.null(progress)) progress <- chains_progress(rep(as.double(count), chains), label)
  progress$count <- as.double(count)
  one_chain <- chain_function(entry, routine, control, stretch, units, from, progress)
  run <- function(future_seed) {
    interruptible(future.apply::future_lapply(seq_len(chains), one_chain,
                                              future.seed = future_seed,
                                              future.packages = "parvolen",
                                              future.globals = FALSE,
                                              future.label = chain_label))
  }
  # continuing chains set their own streams; the seed future.apply wants
  # then must not move the caller's
  if (!is.null(from)) return(with_caller_rng(run(1L)))
  run(if (is.null(seed)) TRUE else seed)
}

# The function that runs one chain on a worker. It is made here, so that its
# environment, which travels with it, holds what the entry reads and nothing
# else of the caller (the covariance matrix of a large problem, say), and so
# its globals need no search (future.globals = FALSE).
chain_function <- function(entry, routine, control, stretch, units, from, progress) {
  force(list(entry, routine, control, stretch, units, from, progress))
  function(chain) {
    if (!is.null(from)) assign(".Random.seed", from$streams[[chain]], envir = globalenv())
    routine$unit <- units[[chain]]
    out <- run_chain_reporting(progress, chain, function(hook, interval) {
      control$hook <- hook
      control$interval <- interval
      entry(routine, from$states[[chain]], stretch, control)
    })
    out$stream <- get(".Random.seed", envir = globalenv())
    out
  }
}

# Evaluates `expr` and then puts R's random-number state back as it was: a
# call with its own seed leaves the caller's stream alone.
with_caller_rng <- function(expr) {
  env <- globalenv()
  had_seed <- exists(".Random.seed", envir = env, inherits = FALSE)
  seed <- if (had_seed) get(".Random.seed", envir = env, inherits = FALSE)
  kind <- RNGkind()
  on.exit({
    if (had_seed) {
      assign(".Random.seed", seed, envir = env)
    } else {
      RNGkind(kind[1L], kind[2L], kind[3L])
      if (exists(".Random.seed", envir = env, inherits = FALSE)) rm(".Random.seed", envir = env)
    }
  })
  expr
}


# Binds the chains' draws into one draws_array in the model's units: the
# coefficients (named by estimate), unless they were fixed the group
# variances ("lambda2[<group>]", on the sampling scale) and, when kept, the
# local variances of the shrunk estimates ("tau2[<estimate>]", unit-free).
bind_draws <- function(outputs, problem) {
  names <- problem$names
  groups <- levels(problem$group)
  fixed <- !is.null(problem$fixed)
  tau2 <- isTRUE(problem$keep_tau2)
  shrunk <- which(problem$penalized)
  variables <- names
  if (!fixed) variables <- c(variables, paste0("lambda2[", groups, "]"))
  first_tau2 <- length(variables)
  if (tau2) variables <- c(variables, paste0("tau2[", names[shrunk], "]"))
  n <- nrow(outputs[[1L]]$beta)
  arr <- array(NA_real_, dim = c(n, length(outputs), length(variables)),
               dimnames = list(iteration = seq_len(n), chain = seq_along(outputs),
                               variable = variables))
  k <- length(names)
  to_model <- problem$scale
  for (ch in seq_along(outputs)) {
    beta <- outputs[[ch]]$beta
    if (any(to_model != 1)) beta <- beta / rep(to_model, each = n)
    arr[, ch, seq_len(k)] <- beta
    if (!fixed) arr[, ch, k + seq_along(groups)] <- outputs[[ch]]$lambda2
    if (tau2) arr[, ch, first_tau2 + seq_along(shrunk)] <- outputs[[ch]]$tau2[, shrunk]
  }
  posterior::as_draws_array(arr)
}

# The local variances of the shrunk estimates that the draws do not hold
# (keep_tau2 = FALSE): an iterations x chains x estimates array, kept beside
# the draws for the shrinkage factors and the sensitivity checks; NULL for
# the ridge and when the draws hold them.
bind_local_variances <- function(outputs, problem) {
  if (isTRUE(problem$keep_tau2) || is.null(outputs[[1L]]$tau2)) return(NULL)
  shrunk <- which(problem$penalized)
  n <- nrow(outputs[[1L]]$tau2)
  arr <- array(NA_real_, dim = c(n, length(outputs), length(shrunk)),
               dimnames = list(NULL, NULL, problem$names[shrunk]))
  for (ch in seq_along(outputs)) arr[, ch, ] <- outputs[[ch]]$tau2[, shrunk]
  arr
}

# The near-singular systems the chains' coefficient draws met (each solved
# by least squares instead, in silence): their number over all chains and
# the smallest reciprocal condition estimate among them (Inf when none).
chains_solves <- function(outputs) {
  solves <- lapply(outputs, `[[`, "solves")
  add_solves(Reduce(add_solves, solves, NULL))
}

# Two records of solves as one; NULL (none recorded) adds nothing.
add_solves <- function(earlier, later = NULL) {
  none <- c(near_singular = 0, worst_rcond = Inf)
  earlier <- earlier %||% none
  later <- later %||% none
  c(near_singular = earlier[["near_singular"]] + later[["near_singular"]],
    worst_rcond = min(earlier[["worst_rcond"]], later[["worst_rcond"]]))
}

# Mean log group variance below which a group variance counts as collapsed
# onto zero (on the sampling scale, where the estimates are about unit
# size: a prior sd under 1e-4).
COLLAPSED_LOG_LAMBDA2 <- log(1e-8)

# The group variances that a run's near-singular systems come from: those
# whose mean log draw is below COLLAPSED_LOG_LAMBDA2, with their means,
# named by group, smallest first; empty when none is (or they are fixed).
collapsed_groups <- function(draws) {
  vars <- grep("^lambda2\\[", posterior::variables(draws), value = TRUE)
  if (!length(vars)) return(numeric())
  m <- posterior::as_draws_matrix(posterior::subset_draws(draws, variable = vars))
  means <- colMeans(log(matrix(as.numeric(m), nrow(m), length(vars))))
  names(means) <- sub("^lambda2\\[(.*)\\]$", "\\1", vars)
  means <- sort(means)
  means[means < COLLAPSED_LOG_LAMBDA2]
}

# The three core routines (normal_*_cpp), which no R function runs (the
# routine table calls the chain entries alone), still write a line per
# near-singular solve on R's error stream, where no handler can catch it.
#
# One warning of class "parvolen_singular_warning" for a run whose
# coefficient draws met near-singular systems: how many, the worst
# reciprocal condition, the group variance(s) that collapsed and what to do.
# `what` says which run ("The chains", "The refit at prior alpha = 1.9").
near_singular_warning <- function(solves, draws, what = "The chains") {
  if (is.null(solves) || !(solves[["near_singular"]] > 0)) return(invisible(NULL))
  count <- solves[["near_singular"]]
  met <- paste0(what, " met ", format_number(count), " nearly singular system", if (count != 1) "s",
                " in the coefficient draws (worst reciprocal condition ",
                format(signif(solves[["worst_rcond"]], 3)), "), each solved by least squares")
  groups <- collapsed_groups(draws)
  classed_warning("parvolen_singular_warning", if (length(groups)) {
    paste0(met, ". They come from the group variance", if (length(groups) > 1L) "s", " of ",
           paste0(names(groups), " (mean log lambda2 ", formatC(groups, format = "f", digits = 1),
                  ")", collapse = ", "),
           ", collapsed onto zero (on the sampling scale); the draws there say little. Use a prior ",
           "that keeps the group variances away from zero (group_b above 1, such as group_b = 2, ",
           "gives them zero density at zero), a variance_offset, or fixed_lambda2; or fewer, ",
           "larger groups.")
  } else {
    paste0(met, ", with no group variance collapsed: the covariance matrix of the estimates, or ",
           "the prior variances beside it, span too many orders of magnitude. Check the ",
           "covariance matrix (the scale of each estimate; standardize = TRUE) before trusting ",
           "these draws.")
  })
}
