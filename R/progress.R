# Live progress of the compiled runs. A chain entry takes a hook, an R
# function that its loop calls as hook(done, total) after about `interval`
# seconds of work and again every `interval` seconds (it checks between
# iterations, so a single iteration longer than that reports once per
# iteration). R's generator state is stored before the call and restored
# after it, so a hook changes no draw.

# Seconds of work between two reports of one chain; an internal option lets
# the tests see several reports from a short run.
progress_interval <- function() {
  x <- getOption("parvolen.progress_interval", 1)
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x < 0) 1 else as.double(x)
}

# One progressr progressor over the chains of one run, in iterations: the
# bar moves with every report of every chain. `totals` gives each chain's
# iterations; `label` (e.g. "attempt 2: ") heads the messages, so that a
# caller running several attempts shows which one is running. Create it in the
# session that runs future_lapply(); it travels to the workers with the
# function that uses it, and progressr relays its signals from there. The
# progressor closes when the function calling this one (`envir`) returns. A
# caller that runs the iterations in stretches sets `offset`, the iterations
# each chain ran before the stretch, and `count`, those of the stretch.
chains_progress <- function(totals, label = "", envir = parent.frame()) {
  list(progressor = progressr::progressor(steps = sum(totals), envir = envir),
       totals = as.double(totals), label = label, interval = progress_interval())
}

# Runs chain `chain` through `run(hook, interval)` and forwards its progress:
# the iteration count at every report, then the rest of the chain's steps when
# it ends. A short chain thus signals once, at its end. The time left is the
# handler's to show: it sees every chain's steps and so estimates the whole
# run, where a figure per chain would stand beside it and disagree.
run_chain_reporting <- function(progress, chain, run) {
  total <- progress$totals[[chain]]
  count <- progress$count %||% total
  offset <- progress$offset %||% 0
  head <- sprintf("%schain %d of %d", progress$label, chain, length(progress$totals))
  signalled <- 0
  report <- function(done, stretch) {
    # the end of the stretch is signalled below, once
    if (done >= stretch) return(invisible())
    progress$progressor(
      message = sprintf("%s: %s of %s", head, format_count(offset + done), format_count(total)),
      amount = done - signalled)
    signalled <<- done
  }
  out <- run(report, progress$interval)
  progress$progressor(message = head, amount = count - signalled)
  out
}

format_count <- function(n) formatC(n, format = "d", big.mark = ",")
