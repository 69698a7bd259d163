# The automatic run length: run, check every reported variable, and run
# again twice as long until the checks hold or the budget is spent.

# The verdict on one attempt's draws: every reported variable (estimates and
# group variances, not kept local variances) against the thresholds, with the
# same statistics and rule as summary().
convergence_verdict <- function(draws, control) {
  vars <- posterior::variables(draws)
  reported <- which(!startsWith(vars, "tau2["))
  stats <- summarise_columns(draws, c(0.025, 0.975), variables = reported)
  failing <- poor_convergence(stats, control$rhat, control$ess)
  ess <- pmin(stats$ess_bulk, stats$ess_tail)
  worst_rhat <- if (all(is.na(stats$rhat))) NA_integer_ else which.max(stats$rhat)
  worst_ess <- if (all(is.na(ess))) NA_integer_ else which.min(ess)
  list(converged = !length(failing), failing = failing,
       rhat = stats$rhat[worst_rhat], rhat_variable = rownames(stats)[worst_rhat],
       ess = ess[worst_ess], ess_variable = rownames(stats)[worst_ess])
}

# The schedule of attempt j: iterations and burn-in doubled each time,
# thinned so that at most `max_draws` draws are stored per chain.
attempt_schedule <- function(schedule, attempt, control, user_thin) {
  factor <- 2^(attempt - 1L)
  iterations <- 2000 * factor
  burnin <- schedule$burnin * factor
  thin <- if (is.null(user_thin)) max(1, ceiling(iterations / control$max_draws)) else user_thin
  list(chains = schedule$chains, iterations = as.integer(iterations),
       burnin = as.integer(min(burnin, .Machine$integer.max - iterations)),
       thin = as.integer(min(thin, iterations)))
}

# The random-number seed of attempt j: the given seed for the first attempt
# (so it equals a numeric run with that seed), then a L'Ecuyer-CMRG state
# past the streams of every chain of the attempts before. Without a seed each
# attempt continues R's stream.
attempt_seed <- function(seed, attempt, chains) {
  if (is.null(seed) || attempt == 1L) return(seed)
  state <- with_caller_rng({
    set.seed(seed, kind = "L'Ecuyer-CMRG")
    get(".Random.seed", envir = globalenv())
  })
  for (i in seq_len((attempt - 1L) * chains)) state <- parallel::nextRNGStream(state)
  state
}

# Runs attempts of growing length through `run(schedule, seed, label)` until
# the draws pass the checks or the budget is spent. Returns the last draws,
# its schedule and a table of the attempts.
run_auto <- function(run, schedule, control, seed, user_thin) {
  start <- proc.time()[["elapsed"]]
  attempts <- list()
  attempt <- 1L
  repeat {
    s <- attempt_schedule(schedule, attempt, control, user_thin)
    t0 <- proc.time()[["elapsed"]]
    draws <- run(s, attempt_seed(seed, attempt, schedule$chains),
                 sprintf("attempt %d (%d iterations): ", attempt, s$burnin + s$iterations))
    verdict <- convergence_verdict(draws, control)
    seconds <- proc.time()[["elapsed"]] - t0
    attempts[[attempt]] <- data.frame(
      attempt = attempt, iterations = s$iterations, burnin = s$burnin, thin = s$thin,
      seconds = seconds, worst_rhat = verdict$rhat, min_ess = verdict$ess,
      converged = verdict$converged)
    stop_reason <- if (verdict$converged) {
      "converged"
    } else if (2 * s$iterations > control$max_iterations ||
               2 * (s$iterations + s$burnin) > .Machine$integer.max) {
      "iterations"
    } else if (proc.time()[["elapsed"]] - start + 2 * seconds > control$max_time) {
      "time"
    }
    if (!is.null(stop_reason)) break
    attempt <- attempt + 1L
  }
  attempts <- do.call(rbind, attempts)
  if (stop_reason != "converged") auto_warning(verdict, s, attempts, control, stop_reason)
  list(draws = draws, schedule = s, attempts = attempts, reason = stop_reason)
}

auto_warning <- function(verdict, schedule, attempts, control, reason) {
  budget <- if (reason == "time") {
    paste0("the time budget (max_time = ", format(control$max_time), " s)")
  } else {
    paste0("the iteration budget (max_iterations = ", format(control$max_iterations), ")")
  }
  msg <- paste0(
    "Not converged within ", budget, ": after ", nrow(attempts), " attempt",
    if (nrow(attempts) > 1L) "s", " (", format(round(sum(attempts$seconds), 1)), " s), the last with ",
    schedule$iterations, " iterations after ", schedule$burnin, " burn-in, the worst Rhat is ",
    format(round(verdict$rhat, 3)), " (", verdict$rhat_variable, ") and the smallest ESS ",
    format(round(verdict$ess)), " (", verdict$ess_variable, "); ", length(verdict$failing),
    " variable", if (length(verdict$failing) > 1L) "s miss" else " misses", " Rhat <= ",
    format(control$rhat), " or ESS >= ", format(control$ess), ". ",
    "Raise the budget (control = parvolen_control(max_time = ...)), or make the model easier to ",
    "sample (fewer, larger groups; fixed_lambda2), before trusting these numbers."
  )
  warning(structure(class = c("parvolen_convergence_warning", "warning", "condition"),
                    list(message = msg, call = NULL)))
}

# One line for print() and summary(): how the run length was chosen.
run_length_line <- function(settings) {
  a <- settings$attempts
  if (is.null(a)) return(NULL)
  n <- nrow(a)
  why <- switch(settings$stopped,
                converged = "every variable passed the checks",
                time = "the time budget ended first; see the warning",
                iterations = "the iteration budget ended first; see the warning")
  sprintf("Run length chosen automatically: %d iterations after %d burn-in, %s attempt, %s s in all (%s)",
          settings$iterations, settings$burnin, if (n == 1L) "first" else ordinal(n),
          format(round(sum(a$seconds), 1)), why)
}

ordinal <- function(n) {
  suffix <- if (n %% 100L %in% 11:13) "th" else c("th", "st", "nd", "rd", rep("th", 6))[n %% 10L + 1L]
  paste0(n, suffix)
}
