# Chains: the mapping of checked inputs to the arguments of a compiled routine,
# the chains run through future.apply, and their binding into posterior draws.

sampler_routine <- function(name) {
  switch(name,
         horseshoe = normal_horseshoe_cpp,
         lasso = normal_lasso_cpp,
         ridge = normal_ridge_cpp)
}

# The argument list of the routine, in its order. `group` is a factor (NA
# only for unpenalized estimates, which then read group 0: their prior
# precision is zero, so the group they read does not matter).
routine_arguments <- function(estimates, covmatrix, group, penalized, schedule, prior,
                              fixed_lambda2 = NULL) {
  ids <- as.integer(group) - 1L
  ids[is.na(ids)] <- 0L
  hyper <- prior$hyper
  args <- list(
    estimates = unname(as.double(estimates)),
    covmatrix = unname(covmatrix),
    group = ids,
    num_groups = nlevels(group),
    penalized = as.integer(penalized),
    iterations = schedule$iterations,
    burnin = schedule$burnin,
    thin = schedule$thin,
    group_a = hyper[["group_a"]],
    group_b = hyper[["group_b"]],
    group_scale = hyper[["group_scale"]]
  )
  if (prior$name == "horseshoe") {
    args <- c(args, list(local_a = hyper[["local_a"]], local_b = hyper[["local_b"]],
                         local_scale = hyper[["local_scale"]]))
  }
  c(args, list(fix_lambda2 = !is.null(fixed_lambda2),
               lambda2_values = if (is.null(fixed_lambda2)) double() else fixed_lambda2,
               variance_offset = prior$variance_offset))
}

# Runs one call of the routine per chain through future.apply, chain j on unit
# scale `units[j]` (see units.R), and returns the draws in the user's units.
# A given `seed` fixes the parallel random-number streams of all chains
# (L'Ecuyer-CMRG, one stream per chain), so the result does not depend on the
# future plan or the number of workers; `seed = NULL` derives those streams
# from R's current random-number state. Progress is signalled through
# progressr while each chain runs (R/progress.R), its messages headed by
# `label`, and shows only when the user asked for it.
run_chains <- function(routine, args, units, seed = NULL, label = "") {
  chains <- length(units)
  progress <- chains_progress(rep(chain_iterations(routine, args), chains), label)
  future.apply::future_lapply(
    seq_len(chains),
    function(chain) {
      out <- run_chain_reporting(progress, chain, routine, scale_arguments(args, units[chain]))
      unscale_draws(out, units[chain])
    },
    future.seed = if (is.null(seed)) TRUE else seed,
    future.packages = "parvolen"
  )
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

# Binds the routine outputs of all chains into one draws_array with the
# coefficients (named by estimate), unless they were fixed the group
# variances ("lambda2[<group>]") and, when asked for, the local variances
# ("tau2[<estimate>]", unit-free).
bind_draws <- function(outputs, estimate_names, group_names, fixed, tau2 = FALSE) {
  variables <- estimate_names
  if (!fixed) variables <- c(variables, paste0("lambda2[", group_names, "]"))
  first_tau2 <- length(variables)
  if (tau2) variables <- c(variables, paste0("tau2[", estimate_names, "]"))
  n <- nrow(outputs[[1L]]$beta)
  arr <- array(NA_real_, dim = c(n, length(outputs), length(variables)),
               dimnames = list(iteration = seq_len(n), chain = seq_along(outputs),
                               variable = variables))
  k <- length(estimate_names)
  for (ch in seq_along(outputs)) {
    arr[, ch, seq_len(k)] <- outputs[[ch]]$beta
    if (!fixed) arr[, ch, k + seq_along(group_names)] <- outputs[[ch]]$lambda2
    if (tau2) arr[, ch, first_tau2 + seq_len(k)] <- outputs[[ch]]$tau2
  }
  posterior::as_draws_array(arr)
}
