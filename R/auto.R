# The automatic run length: run, check every reported variable, and continue
# the chains until the checks hold or the budget is spent. The chains are
# continued, not restarted: each attempt runs only the iterations the one
# before did not, and its draws are those a run of its whole length would
# store. The first attempt is short when iterations are costly, and each
# further one as long as the checks of the last one say is needed. An
# attempt runs in stretches, so that the time budget is checked while it
# runs, not only between attempts.

# The first attempt: burn-in + 2,000 iterations (1,000 + 2,000 by default),
# or a half or a quarter of that when all chains' first attempt would cost
# more than FIRST_ATTEMPT_HALF or FIRST_ATTEMPT_QUARTER seconds at
# REFERENCE_RATE: a cost of the problem (K, the sampler's factorisations,
# the chains), not a timing, so that the attempts and their draws are the
# same on every machine.
DEFAULT_BURNIN <- 1000
FIRST_ATTEMPT_ITERATIONS <- 2000
FIRST_ATTEMPT_HALF <- 0.5
FIRST_ATTEMPT_QUARTER <- 2
# Seconds per floating-point operation of a factorisation on a reference
# machine (a 2-core x86 server with R's reference BLAS and the built-in
# kernel, where a K = 1000 factorisation takes about 36 ms).
REFERENCE_RATE <- 1e-10

# Each further attempt runs the iterations that the worst ESS and Rhat of
# the last one ask for, extrapolated (the ESS grows, and Rhat - 1 shrinks,
# about in proportion to the run length), times AUTO_MARGIN, and grows the
# iterations by a factor within AUTO_GROWTH. An Rhat further from 1 than
# AUTO_RHAT_BAND times the threshold's distance is not noise of a short
# run: the burn-in then grows with the iterations, to half of them.
AUTO_MARGIN <- 1.2
AUTO_GROWTH <- c(1.25, 4)
AUTO_RHAT_BAND <- 3

# The budget when max_time is NULL: a minute, or this many times the
# projected time of a full first attempt (3,000 iterations per chain) when
# that is longer, whatever the first attempt's share.
DEFAULT_BUDGET <- 60
BUDGET_FACTOR <- 2

# Stretches of an attempt last at most this share of the budget (the time is
# checked between stretches), and at least STRETCH_MIN seconds.
STRETCH_SHARE <- 1 / 8
STRETCH_MIN <- 10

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

# The share of the full first attempt that a problem of this shape runs
# first: 1, 1/2 or 1/4, by the cost of all chains' 3,000 iterations at the
# reference rate.
first_attempt_share <- function(shape, chains) {
  cost <- chains * (DEFAULT_BURNIN + FIRST_ATTEMPT_ITERATIONS) *
    iteration_seconds(shape, REFERENCE_RATE)
  if (cost > FIRST_ATTEMPT_QUARTER) 1 / 4 else if (cost > FIRST_ATTEMPT_HALF) 1 / 2 else 1
}

# The schedule of the first attempt: its share of 2,000 iterations after its
# share of 1,000 burn-in (or the burn-in given), thinned to at most
# `max_draws` draws per chain (or as given). Its tuning window is its
# burn-in, for every attempt.
first_schedule <- function(plan, control, share) {
  iterations <- as.integer(FIRST_ATTEMPT_ITERATIONS * share)
  burnin <- as.integer(plan$burnin %||% (DEFAULT_BURNIN * share))
  thin <- as.integer(min(iterations, plan$thin %||% max(1, ceiling(iterations / control$max_draws))))
  list(iterations = iterations, burnin = burnin, thin = thin, adapt = burnin)
}

# The iterations the next attempt needs, from the worst diagnostics of the
# last one: the extrapolation of both checks, with the margin, within the
# growth bounds; whether the burn-in grows too.
next_length <- function(iterations, verdict, control) {
  ess_factor <- if (is.na(verdict$ess)) 1 else control$ess / max(verdict$ess, 1)
  rhat <- verdict$rhat
  rhat_factor <- if (is.na(rhat) || rhat <= control$rhat) 1 else (rhat - 1) / (control$rhat - 1)
  factor <- min(max(AUTO_MARGIN * max(ess_factor, rhat_factor), AUTO_GROWTH[1L]), AUTO_GROWTH[2L])
  list(iterations = ceiling(iterations * factor),
       grow_burnin = !is.na(rhat) && rhat > 1 + AUTO_RHAT_BAND * (control$rhat - 1))
}

# The schedule that continues `schedule` to `iterations`: the same burn-in,
# or, when it grows, half the iterations; the thinning a multiple of the
# last one's, enough to keep at most `max_draws` draws per chain, and the
# burn-in grown by a multiple of it, so that every draw the new schedule
# keeps from the old one was stored by it. The tuning window stays.
continued_schedule <- function(schedule, iterations, grow_burnin, plan, control) {
  step <- schedule$thin
  thin <- if (!is.null(plan$thin)) plan$thin else step * max(1, ceiling(iterations / (step * control$max_draws)))
  burnin <- schedule$burnin
  if (grow_burnin) {
    burnin <- burnin + step * max(0, round((iterations / 2 - burnin) / step))
  }
  iterations <- min(iterations, .Machine$integer.max - burnin)
  list(iterations = as.integer(iterations), burnin = as.integer(burnin),
       thin = as.integer(min(thin, iterations)), adapt = schedule$adapt)
}

# Runs attempts until the draws pass the checks or the budget is spent.
# `sizing` (from size_run()) gives the projected seconds per iteration of
# all chains and the time budget; `clock()` gives the seconds elapsed (an
# internal option replaces it in the tests). Returns the chains' outputs of
# the last attempt (draws in the rows its schedule stores, states and
# streams), its draws and schedule, a table of the attempts and why they
# ended.
run_auto <- function(problem, plan, control, sizing = NULL,
                     clock = getOption("parvolen.clock", elapsed_seconds)) {
  start <- clock()
  rule <- problem$rule
  budget <- sizing$budget %||% run_budget(control, NULL)
  deadline <- start + budget
  pace <- sizing$seconds$pace
  share <- sizing$share %||% first_attempt_share(problem_shape(problem), plan$chains)
  schedule <- first_schedule(plan, control, share)
  stretch_cap <- max(STRETCH_MIN, STRETCH_SHARE * budget)
  talk <- isTRUE(sizing$announced)
  attempts <- list()
  outputs <- NULL
  done <- 0
  repeat {
    attempt <- length(attempts) + 1L
    t0 <- clock()
    total <- schedule_length(rule, schedule)
    # the budget cuts the first attempt only after a quarter of its draws,
    # a later one after its first stored draw
    least <- total - schedule$iterations +
      if (attempt == 1L) ceiling(schedule$iterations / 4) else schedule$thin
    ran <- run_attempt(problem, plan, schedule, done, total, outputs,
                       limits = list(pace = pace, deadline = deadline, least = least, cap = stretch_cap),
                       clock = clock, label = sprintf("attempt %d (%s iterations): ", attempt,
                                                      format_count(total)))
    outputs <- ran$outputs
    done <- ran$done
    pace <- ran$pace
    if (ran$cut) schedule <- cut_schedule(schedule, done, rule)
    draws <- bind_draws(outputs, problem)
    verdict <- convergence_verdict(draws, control)
    attempts[[attempt]] <- data.frame(
      attempt = attempt, iterations = schedule$iterations, burnin = schedule$burnin,
      thin = schedule$thin, seconds = clock() - t0, worst_rhat = verdict$rhat,
      min_ess = verdict$ess, converged = verdict$converged)
    if (verdict$converged) {
      reason <- "converged"
      break
    }
    if (ran$cut) {
      reason <- "time"
      break
    }
    wanted <- next_length(schedule$iterations, verdict, control)
    if (wanted$iterations > control$max_iterations) {
      wanted$iterations <- control$max_iterations
      if (wanted$iterations <= schedule$iterations) {
        reason <- "iterations"
        break
      }
    }
    following <- continued_schedule(schedule, wanted$iterations, wanted$grow_burnin, plan, control)
    if (following$iterations <= schedule$iterations) {
      reason <- "iterations"
      break
    }
    following <- fit_to_budget(following, schedule, done, pace, deadline - clock(), rule, plan, control)
    if (is.null(following)) {
      reason <- "time"
      break
    }
    talk <- talk || clock() - start > SIZING_ANNOUNCE
    if (talk) note_next_attempt(attempt, attempts[[attempt]], verdict, following, rule, done, pace)
    outputs <- keep_stored(outputs, schedule, following, rule)
    schedule <- following
  }
  attempts <- do.call(rbind, attempts)
  if (reason != "converged") auto_warning(verdict, schedule, attempts, control, reason, budget)
  list(outputs = outputs, draws = draws, schedule = schedule, attempts = attempts, reason = reason)
}

elapsed_seconds <- function() proc.time()[["elapsed"]]

# The time budget of an automatic run: max_time, or without it a minute or
# BUDGET_FACTOR times the projected time of 3,000 iterations per chain
# (`pace`: seconds per iteration of all chains), whichever is longer.
run_budget <- function(control, pace) {
  if (!is.null(control$max_time)) return(control$max_time)
  max(DEFAULT_BUDGET, BUDGET_FACTOR * (DEFAULT_BURNIN + FIRST_ATTEMPT_ITERATIONS) * (pace %||% 0))
}

# What the sizing needs of a validated problem.
problem_shape <- function(problem) {
  list(k = length(problem$estimates), groups = nlevels(problem$group), sampler = problem$sampler)
}

# Runs iterations done + 1 .. total of every chain under `schedule`, after
# `outputs` (NULL before the first stretch), in stretches: each as long as
# the time left allows at the pace measured so far (seconds per iteration of
# all chains), at most limits$cap seconds. The budget cuts the attempt
# between two stretches, never before iteration limits$least. Returns the
# outputs, the iterations done, the pace and whether the budget cut it.
run_attempt <- function(problem, plan, schedule, done, total, outputs, limits, clock, label) {
  progress <- chains_progress(rep(total - done, plan$chains), label)
  first <- done
  pace <- limits$pace
  repeat {
    count <- stretch_count(done, total, limits$least, pace, limits$deadline - clock(), limits$cap)
    if (count == 0) break
    t0 <- clock()
    progress$offset <- done - first
    fresh <- run_chains(problem, schedule, plan$units, first = done, count = count,
                        from = chains_position(outputs), seed = if (is.null(outputs)) plan$seed,
                        progress = progress)
    pace <- max(clock() - t0, 0) / count
    outputs <- append_stored(outputs, fresh)
    done <- done + count
    if (done >= total) break
  }
  list(outputs = outputs, done = done, pace = pace, cut = done < total)
}

# Iterations of the next stretch: the rest of the attempt, or as many as the
# time left and the cap allow at `pace` (unknown: all of them); at least up
# to `least`, and none once the time is up past it.
stretch_count <- function(done, total, least, pace, left, cap) {
  rest <- total - done
  if (is.null(pace) || !is.finite(left) || !(pace > 0)) return(rest)
  fits <- floor(max(left, 0) / pace)
  count <- min(rest, fits, max(1, floor(cap / pace)))
  if (done + count < least) count <- min(rest, least - done)
  max(0, count)
}

# The schedule of an attempt that the budget ended after `done` iterations.
cut_schedule <- function(schedule, done, rule) {
  schedule$iterations <- as.integer(if (rule == "fixed") done else done - schedule$burnin)
  schedule
}

# The next schedule shortened to what the time left allows at `pace` (its
# thinning then chosen for its own length), or NULL when that adds less than
# a tenth to the iterations already run.
fit_to_budget <- function(following, schedule, done, pace, left, rule, plan, control) {
  if (is.null(pace) || !is.finite(left)) return(following)
  more <- schedule_length(rule, following) - done
  if (more * pace <= left) return(following)
  burnin <- following$burnin - schedule$burnin
  iterations <- schedule$iterations + floor(max(left, 0) / pace) - burnin
  if (iterations < 1.1 * schedule$iterations) return(NULL)
  continued_schedule(schedule, iterations, following$burnin > schedule$burnin, plan, control)
}

# Says, in a long run, what the attempt found and how the chains go on.
note_next_attempt <- function(attempt, row, verdict, following, rule, done, pace) {
  more <- schedule_length(rule, following) - done
  text <- paste0(
    "Attempt ", attempt, " (", format_number(row$iterations), " iterations, ",
    format_span(row$seconds), "): worst Rhat ", format(round(verdict$rhat, 3)), " (",
    verdict$rhat_variable, "), smallest ESS ", format(round(verdict$ess)), " (",
    verdict$ess_variable, "); the chains continue to ", format_number(following$iterations),
    " iterations", if (following$burnin > row$burnin) {
      paste0(" after ", format_number(following$burnin), " burn-in")
    }, ", about ", format_span(more * pace), " more.")
  classed_message("parvolen_long_run", text)
}

# Where the chains stopped: their states and random-number streams, or NULL
# before they ran.
chains_position <- function(outputs) {
  if (is.null(outputs)) return(NULL)
  list(states = lapply(outputs, `[[`, "state"), streams = lapply(outputs, `[[`, "stream"))
}

# The chains' outputs that a schedule continuing `earlier_schedule` keeps:
# the rows of the stored draws that its schedule stores too.
keep_stored <- function(earlier, earlier_schedule, schedule, rule) {
  had <- stored_iterations(rule, earlier_schedule)
  rows <- match(intersect(stored_iterations(rule, schedule), had), had)
  lapply(earlier, function(old) {
    for (part in c("beta", "lambda2", "tau2")) {
      if (!is.null(old[[part]])) old[[part]] <- old[[part]][rows, , drop = FALSE]
    }
    old
  })
}

# The outputs of a stretch after those of the stretches before it: their
# draws bound, the state and stream the latest, their near-singular solves
# added up.
append_stored <- function(earlier, fresh) {
  if (is.null(earlier)) return(fresh)
  Map(function(old, new) {
    for (part in c("beta", "lambda2", "tau2")) {
      if (!is.null(new[[part]])) new[[part]] <- rbind(old[[part]], new[[part]])
    }
    new$solves <- add_solves(old$solves, new$solves)
    new
  }, earlier, fresh)
}

auto_warning <- function(verdict, schedule, attempts, control, reason, budget = control$max_time) {
  limit <- if (reason == "time") {
    paste0("the time budget (", if (is.null(control$max_time)) {
      paste0(format_span(budget), ", by default from the projected time of 3,000 iterations")
    } else {
      paste0("max_time = ", format(control$max_time), " s")
    }, ")")
  } else {
    paste0("the iteration budget (max_iterations = ", format(control$max_iterations), ")")
  }
  msg <- paste0(
    "Not converged within ", limit, ": after ", nrow(attempts), " attempt",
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
  classed_warning("parvolen_convergence_warning", msg)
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
