# The run plan, the fit object and the two ways to run a fit's chains again:
# continue_chains() (the same chains, longer) and update() (a new fit from
# the stored inputs, with changed arguments).

# How the chains run: their number, run length, seed, unit scales and the
# budget of an automatic run length, checked.
new_run_plan <- function(problem, chains, iterations, burnin, thin, seed, control) {
  plan <- check_schedule(chains, iterations, burnin, thin)
  plan$seed <- check_seed(seed)
  plan$control <- check_control(control)
  plan$units <- unit_scales(problem$data_scale, plan$chains, problem$prior$variance_offset)
  plan
}

# The fit: the problem, the draws and the record of the run. `result` holds
# the chains' outputs (their states and streams serve continue_chains()),
# the draws and the schedule, and after an automatic run the attempts. A run
# whose coefficient draws met near-singular systems warns once here.
new_parvolen <- function(problem, plan, result, inputs, arguments, call) {
  schedule <- result$schedule
  settings <- list(chains = plan$chains, iterations = schedule$iterations,
                   burnin = schedule$burnin, thin = schedule$thin, seed = plan$seed,
                   sampler = problem$sampler, linear_algebra = problem$linear_algebra,
                   intercept_default = problem$unpenalized_default,
                   default_note = problem$default_note, units = plan$units,
                   control = plan$control, standardized = any(problem$scale != 1))
  settings$likelihood <- if (identical(problem$sampler, "exact")) "exact" else "normal"
  if (identical(problem$sampler, "exact")) {
    settings$sampler <- problem$exact$sampler
    settings$weak_prior <- problem$exact$weak
  }
  settings$acceptance <- acceptance_rates(result$outputs, levels(problem$group))
  settings$exact_acceptance <- exact_acceptance(result$outputs, levels(problem$group))
  settings$solves <- chains_solves(result$outputs)
  near_singular_warning(settings$solves, result$draws)
  if (!is.null(result$attempts)) {
    settings$attempts <- result$attempts
    settings$stopped <- result$reason
  }
  structure(list(
    draws = result$draws,
    local = bind_local_variances(result$outputs, problem),
    estimates = problem$estimates,
    covmatrix = problem$covmatrix,
    scale = problem$scale,
    group = problem$group,
    penalized = problem$penalized,
    prior = problem$prior,
    settings = settings,
    chains = list(position = chains_position(result$outputs), adapt = schedule$adapt),
    problem = problem,
    inputs = inputs,
    arguments = arguments,
    call = call
  ), class = "parvolen")
}

# The share of accepted proposals of each group variance after tuning, over
# all chains; NULL for samplers without proposals.
acceptance_rates <- function(outputs, groups) {
  states <- lapply(outputs, `[[`, "state")
  if (is.null(states[[1L]]$proposed)) return(NULL)
  accepted <- Reduce(`+`, lapply(states, `[[`, "accepted"))
  proposed <- Reduce(`+`, lapply(states, `[[`, "proposed"))
  stats::setNames(ifelse(proposed > 0, accepted / proposed, NA_real_), groups)
}

#' Continue the chains of a fit
#'
#' Runs every chain of a fit further, from where it stopped: the same
#' chains, each continuing its own random-number stream, so that a fit of n
#' iterations continued by m holds exactly the draws of one run of n + m
#' iterations with the same seed (under any future plan). The burn-in and the
#' thinning stay as they were; the new draws are added to the old.
#'
#' @param fit A `"parvolen"` object from [parvolen()].
#' @param iterations Iterations per chain to add (a whole number, at least 1).
#' @param ... Unused; a misspelt argument is refused by name (an error of class
#'   `"parvolen_input_error"`).
#' @return The fit with the longer chains:
#'   * its draws, `settings$iterations` and the chains' positions updated;
#'   * a row added to `settings$continued`: iterations `added`, `iterations`
#'     in all, `seconds`, `worst_rhat`, `min_ess`, the number of variables
#'     `failing` the checks of the fit's [parvolen_control()] and whether
#'     all pass, `converged`; `print()` reports it.
#'
#'   The convergence diagnostics of [summary()][summary.parvolen] then refer
#'   to all the draws.
#' @examples
#' est <- c(a = 1.2, b = 0.1, c = -0.05, d = 2)
#' fit <- parvolen(est, covmatrix = diag(0.1, 4), chains = 2,
#'                 iterations = 500, burnin = 200, seed = 1)
#' longer <- continue_chains(fit, iterations = 1000)
#' longer$settings$iterations
#' @export
continue_chains <- function(fit, iterations, ...) {
  check_unused_dots(list(...), "continue_chains()", "iterations")
  if (!inherits(fit, "parvolen")) input_error("fit", "must be a fit from parvolen().")
  if (is.null(fit$chains$position) || is.null(fit$problem)) {
    input_error("fit", "does not hold the chains' positions (it was made by an older version); ",
                "rerun it with update().")
  }
  s <- fit$settings
  iterations <- check_whole(iterations, "iterations", min = 1,
                            max = .Machine$integer.max - s$burnin - s$iterations)
  problem <- fit$problem
  rule <- problem$rule
  old <- list(iterations = s$iterations, burnin = s$burnin, thin = s$thin, adapt = fit$chains$adapt)
  schedule <- old
  schedule$iterations <- s$iterations + iterations
  done <- schedule_length(rule, old)
  t0 <- proc.time()[["elapsed"]]
  fresh <- run_chains(problem, schedule, s$units, first = done,
                      count = schedule_length(rule, schedule) - done, from = fit$chains$position)
  seconds <- proc.time()[["elapsed"]] - t0
  # every stored draw of the shorter run is one of the longer run's: the new
  # ones follow
  added <- bind_draws(fresh, problem)
  fit$draws <- posterior::bind_draws(fit$draws, added, along = "iteration")
  fit$local <- bind_iterations(fit$local, bind_local_variances(fresh, problem))
  fit$chains$position <- chains_position(fresh)
  fit$settings$iterations <- schedule$iterations
  fit$settings$acceptance <- acceptance_rates(fresh, levels(problem$group))
  fit$settings$exact_acceptance <- exact_acceptance(fresh, levels(problem$group))
  solves <- chains_solves(fresh)
  fit$settings$solves <- add_solves(fit$settings$solves, solves)
  near_singular_warning(solves, added, "The continued chains")
  fit$settings$continued <- rbind(fit$settings$continued,
                                  continued_record(fit, iterations, seconds))
  fit
}

# Two iterations x chains x variables arrays, one after the other along
# the iterations; NULL when there are none.
bind_iterations <- function(first, second) {
  if (is.null(first) || is.null(second)) return(NULL)
  d1 <- dim(first)
  d2 <- dim(second)
  out <- array(NA_real_, dim = c(d1[1L] + d2[1L], d1[2L], d1[3L]), dimnames = dimnames(first))
  out[seq_len(d1[1L]), , ] <- first
  out[d1[1L] + seq_len(d2[1L]), , ] <- second
  out
}

# One row of the record of continuations: what was run and whether every
# reported variable now passes the checks of the fit's control.
continued_record <- function(fit, iterations, seconds) {
  control <- fit$settings$control %||% parvolen_control()
  verdict <- convergence_verdict(fit$draws, control)
  data.frame(added = iterations, iterations = fit$settings$iterations, seconds = seconds,
             worst_rhat = verdict$rhat, min_ess = verdict$ess,
             failing = length(verdict$failing), converged = verdict$converged)
}

#' Refit with changed arguments
#'
#' `update()` runs [parvolen()] again on the inputs the fit stores (the
#' estimates, their covariance matrix, the model's terms, scale and
#' defaults) with the arguments it was fitted with, changed where you give
#' new ones: `update(fit, prior = "ridge")`, `update(fit, iterations = 8000)`.
#' It does not look up the model or any object by name, so renaming or
#' changing objects after the fit, or calling it from another function,
#' changes nothing.
#'
#' @param object A `"parvolen"` object from [parvolen()].
#' @param ... Arguments of [parvolen()] to change (not `x`, `covmatrix` or
#'   `scale`, which the fit's inputs fix).
#' @param evaluate Unused; a fit is always computed.
#' @return A new `"parvolen"` object.
#' @examples
#' est <- c(a = 1.2, b = 0.1, c = -0.05, d = 2)
#' fit <- parvolen(est, covmatrix = diag(0.1, 4), chains = 2,
#'                 iterations = 500, burnin = 200, seed = 1)
#' update(fit, prior = "lasso")
#' @export
update.parvolen <- function(object, ..., evaluate = TRUE) {
  if (is.null(object$inputs) || is.null(object$arguments)) {
    input_error("object", "does not hold its inputs (it was made by an older version); ",
                "call parvolen() again.")
  }
  changes <- list(...)
  if (length(changes) && (is.null(names(changes)) || any(!nzchar(names(changes))))) {
    input_error("...", "holds an unnamed argument; name the arguments of parvolen() that update() changes.")
  }
  fixed <- intersect(names(changes), c("x", "covmatrix", "scale"))
  if (length(fixed)) {
    input_error(fixed[1L], "cannot be changed by update(): the fit's inputs hold it; ",
                "call parvolen() with the new inputs.")
  }
  arguments <- object$arguments
  own <- setdiff(names(formals(parvolen.default)), c("x", "covmatrix", "scale", "..."))
  for (name in intersect(names(changes), own)) {
    arguments[name] <- list(changes[[name]])
    if (name == "unpenalized") arguments$unpenalized_default <- FALSE
  }
  if ("prior" %in% names(changes)) {
    # hyperparameters given by name before stay where the new prior takes them
    prior <- arguments$prior
    keep <- if (is.character(prior)) constructor_arguments(prior_constructors[[prior[1L]]]) else character()
    arguments$dots <- arguments$dots[intersect(names(arguments$dots), keep)]
  }
  dots <- changes[setdiff(names(changes), own)]
  if (length(dots)) arguments$dots[names(dots)] <- dots
  call <- object$call
  # `[<-` with a list: a change to NULL is kept as `name = NULL`, where
  # `[[<-` would drop it, or fail for a name the call does not have
  for (name in names(changes)) call[name] <- list(changes[[name]])
  fit_inputs(object$inputs, arguments, call)
}
