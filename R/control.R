# parvolen_control(): the thresholds and the budget of the automatic run
# length.

#' Settings of the automatic run length
#'
#' With `iterations = "auto"` (the default of [parvolen()]) the chains are
#' run, every reported variable (the estimates and the group variances) is
#' checked, and when a check fails the chains are run again from the start,
#' twice as long, burn-in included, until every check holds or the budget is
#' spent. A variable passes when its Rhat is at most `rhat` and its bulk and
#' tail effective sample sizes, over all chains, are at least `ess` (as the
#' posterior package defines them). [summary.parvolen()] warns by the same
#' rule. The first attempt runs `burnin` + 2,000
#' iterations, the defaults of a numeric run; attempt j runs 2^(j-1) times
#' as many. The stored draws stay bounded: each chain keeps at most
#' `max_draws` draws, thinning as needed (a `thin` you give wins).
#'
#' The budget is spent when the next attempt would exceed `max_iterations`
#' per chain, or when, judged by the time of the last attempt, it would end
#' after `max_time` seconds from the start. The last attempt then comes back
#' with a warning of class `"parvolen_convergence_warning"` that says what
#' was reached. The sequence of attempts does not depend on the machine or
#' the future plan unless the time budget ends it: with a `seed`, every
#' attempt gives the same draws under any plan, and attempt j always draws
#' from the same streams (the first attempt from those of a numeric run with
#' the same seed). Set `max_time = Inf` to make the iteration budget alone
#' decide.
#'
#' @param rhat Largest acceptable Rhat (default 1.01).
#' @param ess Smallest acceptable bulk and tail effective sample size over
#'   all chains (default 400).
#' @param max_time Time budget in seconds (default 60).
#' @param max_iterations Most iterations per chain after the burn-in in any
#'   attempt (default 256,000, the eighth attempt).
#' @param max_draws Most draws stored per chain (default 2,000).
#' @return An object of class `"parvolen_control"`.
#' @examples
#' parvolen_control(max_time = 10)
#' est <- c(a = 1.2, b = 0.1, c = -0.05, d = 2)
#' fit <- parvolen(est, covmatrix = diag(0.1, 4), seed = 1,
#'                 control = parvolen_control(ess = 1000))
#' fit$settings$attempts
#' @export
parvolen_control <- function(rhat = 1.01, ess = 400, max_time = 60, max_iterations = 256000,
                             max_draws = 2000) {
  if (!is.numeric(rhat) || length(rhat) != 1L || is.na(rhat) || rhat <= 1) {
    input_error("rhat", "must be a single number above 1.")
  }
  ess <- check_positive(ess, "ess")
  if (!is.numeric(max_time) || length(max_time) != 1L || is.na(max_time) || max_time <= 0) {
    input_error("max_time", "must be a single positive number of seconds (Inf for no limit).")
  }
  structure(list(rhat = as.double(rhat), ess = ess, max_time = as.double(max_time),
                 max_iterations = check_whole(max_iterations, "max_iterations", min = 1),
                 max_draws = check_whole(max_draws, "max_draws", min = 1)),
            class = "parvolen_control")
}

#' @export
print.parvolen_control <- function(x, ...) {
  cat(sprintf("parvolen control: Rhat <= %s, bulk and tail ESS >= %s; budget %s s and %s iterations per chain; at most %s draws stored per chain\n",
              format(x$rhat), format(x$ess), format(x$max_time), format(x$max_iterations),
              format(x$max_draws)))
  invisible(x)
}

check_control <- function(control) {
  if (!inherits(control, "parvolen_control")) {
    input_error("control", "must come from parvolen_control().")
  }
  control
}
