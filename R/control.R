# parvolen_control(): the thresholds and the budget of the automatic run
# length.

#' Settings of the automatic run length
#'
#' With `iterations = "auto"` (the default of [parvolen()]) the chains are
#' run, every reported variable (the estimates and the group variances) is
#' checked, and while a check fails the same chains run on, until every
#' check holds or the budget is spent. A variable passes when its Rhat is at
#' most `rhat` and its bulk and tail effective sample sizes, over all
#' chains, are at least `ess` (as the posterior package defines them).
#' [summary.parvolen()] warns by the same rule.
#'
#' The first attempt runs 2,000 iterations per chain after 1,000 burn-in
#' (or the `burnin` given), or a half or a quarter of both when iterations
#' are costly: when all chains' 3,000 iterations would cost more than 1 or
#' 4 seconds on a reference machine (two factorisations of a 190 x 190
#' matrix per iteration already count as costly). This depends on the
#' number of estimates, the sampler and the chains, not on the machine, so a
#' seed gives the same attempts everywhere. Each further attempt continues
#' the chains (no iteration is run twice) to the length the last one's
#' checks ask for: the worst ESS and Rhat extrapolated in proportion to the
#' run length, with a margin of a fifth, growing the iterations 1.25 to 4
#' times. The burn-in stays, unless an Rhat is far from the threshold (its
#' distance from 1 more than three times the threshold's): then it grows to
#' half the iterations. The stored draws stay bounded: each chain keeps at
#' most `max_draws` draws, thinning as needed (a `thin` you give wins).
#'
#' The budget is spent when the checks would need more than
#' `max_iterations` per chain, or the time runs out. The time budget is
#' `max_time` seconds from the start, or by default a minute or twice the
#' projected time of 3,000 iterations per chain (the full first attempt),
#' whichever is longer. It is
#' checked while the chains run: an attempt runs in stretches of at most an
#' eighth of the budget, and stops between two of them when the next would
#' end past the budget (the first attempt not before its burn-in and a
#' quarter of its draws); an attempt that would not add a tenth to the
#' iterations in the time left does not start. A run projected to take more
#' than a minute says so before it starts, and between attempts how it goes
#' on (messages of class `"parvolen_long_run"`). When the budget ends the
#' run, its draws come back with a warning of class
#' `"parvolen_convergence_warning"` that says what was reached.
#'
#' The attempts and their draws do not depend on the machine or the future
#' plan unless the time budget ends the run: with a `seed`, every attempt
#' gives the same draws under any plan, the first attempt those of a
#' numeric run of its length with the same seed, and the last those of a
#' numeric run of its length, burn-in and thinning (for the collapsed
#' sampler, which tunes its proposals during the first attempt's burn-in, as
#' long as the burn-in did not grow). Set `max_time = Inf` to make the
#' iteration budget alone decide.
#'
#' @param rhat Largest acceptable Rhat (default 1.01).
#' @param ess Smallest acceptable bulk and tail effective sample size over
#'   all chains (default 400).
#' @param max_time Time budget in seconds, or `NULL` (the default) for a
#'   minute or twice the projected time of 3,000 iterations per chain,
#'   whichever is longer.
#' @param max_iterations Most iterations per chain after the burn-in in any
#'   attempt (default 256,000).
#' @param max_draws Most draws stored per chain (default 2,000).
#' @param ... Unused; a misspelt argument is refused by name.
#' @return An object of class `"parvolen_control"`.
#' @examples
#' parvolen_control(max_time = 10)
#' est <- c(a = 1.2, b = 0.1, c = -0.05, d = 2)
#' fit <- parvolen(est, covmatrix = diag(0.1, 4), seed = 1,
#'                 control = parvolen_control(ess = 1000))
#' fit$settings$attempts
#' @export
parvolen_control <- function(rhat = 1.01, ess = 400, max_time = NULL, max_iterations = 256000,
                             max_draws = 2000, ...) {
  check_unused_dots(list(...), "parvolen_control()",
                    c("rhat", "ess", "max_time", "max_iterations", "max_draws"))
  if (!is.numeric(rhat) || length(rhat) != 1L || is.na(rhat) || rhat <= 1) {
    input_error("rhat", "must be a single number above 1.")
  }
  ess <- check_positive(ess, "ess")
  if (!is.null(max_time) &&
      (!is.numeric(max_time) || length(max_time) != 1L || is.na(max_time) || max_time <= 0)) {
    input_error("max_time", "must be a single positive number of seconds (Inf for no limit), or NULL.")
  }
  structure(list(rhat = as.double(rhat), ess = ess,
                 max_time = if (!is.null(max_time)) as.double(max_time),
                 max_iterations = check_whole(max_iterations, "max_iterations", min = 1),
                 max_draws = check_whole(max_draws, "max_draws", min = 1)),
            class = "parvolen_control")
}

#' @export
print.parvolen_control <- function(x, ...) {
  check_unused_dots(list(...), "print()")
  budget <- if (is.null(x$max_time)) {
    sprintf("a minute or %d times 3,000 iterations", BUDGET_FACTOR)
  } else {
    paste(format(x$max_time), "s")
  }
  cat(sprintf("parvolen control: Rhat <= %s, bulk and tail ESS >= %s; budget %s and %s iterations per chain; at most %s draws stored per chain\n",
              format(x$rhat), format(x$ess), budget, format(x$max_iterations),
              format(x$max_draws)))
  invisible(x)
}

check_control <- function(control) {
  if (!inherits(control, "parvolen_control")) {
    input_error("control", "must come from parvolen_control().")
  }
  control
}
