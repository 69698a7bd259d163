# The automatic run length: run, check every reported variable, and continue
# the chains to twice the length until the checks hold or the budget is
# spent. The chains are continued, not restarted: attempt j runs only the
# iterations that attempt j - 1 did not, and its draws are those a run of its
# whole length would store.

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

# The schedule of attempt j: 2,000 x 2^(j-1) iterations after a burn-in that
# doubles too, thinned so that at most `max_draws` draws are stored per
# chain. Each attempt's thinning is a multiple of the last one's, and the
# burn-in grows by a multiple of it, so that the draws the next attempt
# keeps from this one were stored by it.
attempt_schedule <- function(plan, attempt, control, previous = NULL) {
  factor <- 2^(attempt - 1L)
  iterations <- 2000 * factor
  thin <- if (!is.null(plan$thin)) {
    plan$thin
  } else {
    max(1, ceiling(2000 / control$max_draws)) * factor
  }
  burnin <- plan$burnin * factor
  if (!is.null(previous)) {
    step <- previous$thin
    burnin <- previous$burnin + step * round((burnin - previous$burnin) / step)
  }
  list(iterations = as.integer(iterations),
       burnin = as.integer(min(burnin, .Machine$integer.max - iterations)),
       thin = as.integer(min(thin, iterations)))
}

# Runs attempts of growing length until the draws pass the checks or the
# budget is spent. Returns the chains' outputs of the last attempt (draws
# in the rows its schedule stores, states and streams), its schedule and a
# table of the attempts.
run_auto <- function(problem, plan, control) {
  start <- proc.time()[["elapsed"]]
  rule <- problem$rule
  attempts <- list()
  attempt <- 1L
  schedule <- NULL
  outputs <- NULL
  done <- 0
  repeat {
    previous <- schedule
    schedule <- attempt_schedule(plan, attempt, control, previous)
    schedule$adapt <- plan$burnin
    total <- schedule_length(rule, schedule)
    t0 <- proc.time()[["elapsed"]]
    fresh <- run_chains(problem, schedule, plan$units, first = done, count = total - done,
                        from = chains_position(outputs), seed = if (is.null(outputs)) plan$seed,
                        label = sprintf("attempt %d (%s iterations): ", attempt, format_count(total)))
    outputs <- keep_stored(outputs, previous, fresh, schedule, rule)
    seconds <- proc.time()[["elapsed"]] - t0
    draws <- bind_draws(outputs, problem)
    verdict <- convergence_verdict(draws, control)
    attempts[[attempt]] <- data.frame(
      attempt = attempt, iterations = schedule$iterations, burnin = schedule$burnin,
      thin = schedule$thin, seconds = seconds, worst_rhat = verdict$rhat, min_ess = verdict$ess,
      converged = verdict$converged)
    next_count <- total
    per_iteration <- seconds / max(1, total - done)
    done <- total
    stop_reason <- if (verdict$converged) {
      "converged"
    } else if (2 * schedule$iterations > control$max_iterations ||
               2 * total > .Machine$integer.max) {
      "iterations"
    } else if (proc.time()[["elapsed"]] - start + per_iteration * next_count > control$max_time) {
      "time"
    }
    if (!is.null(stop_reason)) break
    attempt <- attempt + 1L
  }
  attempts <- do.call(rbind, attempts)
  if (stop_reason != "converged") auto_warning(verdict, schedule, attempts, control, stop_reason)
  list(outputs = outputs, draws = draws, schedule = schedule, attempts = attempts,
       reason = stop_reason)
}

# Where the chains stopped: their states and random-number streams, or NULL
# before they ran.
chains_position <- function(outputs) {
  if (is.null(outputs)) return(NULL)
  list(states = lapply(outputs, `[[`, "state"), streams = lapply(outputs, `[[`, "stream"))
}

# The chains' outputs under `schedule`: the rows of the earlier outputs that
# its schedule stores, then the fresh ones.
keep_stored <- function(earlier, earlier_schedule, fresh, schedule, rule) {
  if (is.null(earlier)) return(fresh)
  had <- stored_iterations(rule, earlier_schedule)
  rows <- match(intersect(stored_iterations(rule, schedule), had), had)
  Map(function(old, new) {
    for (part in c("beta", "lambda2", "tau2")) {
      if (!is.null(new[[part]])) new[[part]] <- rbind(old[[part]][rows, , drop = FALSE], new[[part]])
    }
    new
  }, earlier, fresh)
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
    "Continue the chains where they stopped (continue_chains(fit, iterations = ",
    schedule$iterations, ")), raise the budget (control = parvolen_control(max_time = ...)), ",
    "or make the model easier to sample (fewer, larger groups; fixed_lambda2), before trusting ",
    "these numbers."
  )
  warning(structure(class = c("parvolen_convergence_warning", "warning", "condition"),
                    list(message = msg, call = NULL)))
}

# One line for print() and summary(): how the run length was chosen, and
# what continue_chains() added since, with the checks of the longer run.
run_length_line <- function(settings) {
  a <- settings$attempts
  more <- continued_clause(settings$continued)
  if (is.null(a)) {
    return(if (!is.null(more)) paste0("Run of ", settings$iterations, " iterations after ",
                                      settings$burnin, " burn-in", more))
  }
  n <- nrow(a)
  why <- switch(settings$stopped,
                converged = "every variable passed the checks",
                time = "the time budget ended first; see the warning",
                iterations = "the iteration budget ended first; see the warning")
  if (!is.null(more)) {
    return(sprintf("Run length chosen automatically: %d iterations after %d burn-in (%s attempt, %s s: %s)%s",
                   a$iterations[n], settings$burnin, if (n == 1L) "first" else ordinal(n),
                   format(round(sum(a$seconds), 1)), sub("; see the warning", "", why), more))
  }
  sprintf("Run length chosen automatically: %d iterations after %d burn-in, %s attempt, %s s in all (%s)",
          settings$iterations, settings$burnin, if (n == 1L) "first" else ordinal(n),
          format(round(sum(a$seconds), 1)), why)
}

# "; continued to N iterations (m more, t s): ..." from the record of
# continue_chains(), judged by its last row; NULL without one.
continued_clause <- function(continued) {
  if (is.null(continued) || !nrow(continued)) return(NULL)
  last <- continued[nrow(continued), ]
  verdict <- if (last$converged) {
    "every variable passes the checks"
  } else {
    sprintf("%d variable%s still miss%s the checks (worst Rhat %s, smallest ESS %s)", last$failing,
            if (last$failing == 1L) "" else "s", if (last$failing == 1L) "es" else "",
            format(round(last$worst_rhat, 3)), format(round(last$min_ess)))
  }
  sprintf("; then continued to %d iterations (%d more, %s s): %s", last$iterations,
          as.integer(sum(continued$added)), format(round(sum(continued$seconds), 1)), verdict)
}

ordinal <- function(n) {
  suffix <- if (n %% 100L %in% 11:13) "th" else c("th", "st", "nd", "rd", rep("th", 6))[n %% 10L + 1L]
  paste0(n, suffix)
}
