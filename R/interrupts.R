# A user interrupt (Ctrl-C, Esc) during a run of the chains: it reaches the
# caller as R's own interrupt condition, silently apart from what a progress
# handler says about it, and leaves no chain of the run behind, neither a
# worker still busy with it nor a finished forked process that nobody
# collected (a zombie).

# Labels of the futures that run the chains (future.apply numbers them): the
# chains of a run can be found among the backend's futures by it.
chain_label <- "parvolen-chain-%d"

# Evaluates `expr`, a future_lapply() over the chains labelled `chain_label`.
# An interrupt, whether it reaches this session directly or comes back from a
# chain as future's FutureInterruptError, stops every chain still known to the
# backend and is then raised again as an interrupt. future.apply's note on
# cancelling ("Caught FutureInterruptError. Canceling all iterations ...") is
# not shown: the interrupt says it all. Chains left over by an earlier run
# whose clean-up was itself interrupted (a second Ctrl-C) are stopped first.
interruptible <- function(expr) {
  if (isTRUE(interrupt_state$restart)) restart_workers()
  stop_chains()
  interrupted <- tryCatch(
    withCallingHandlers({
      value <- expr
      FALSE
    }, message = muffle_cancel_note),
    FutureInterruptError = function(e) TRUE,
    interrupt = function(e) TRUE)
  if (!interrupted) return(value)
  # a second Ctrl-C waits until the chains are stopped, which takes moments
  suspendInterrupts(stop_chains())
  interrupt_state$restart <- TRUE
  raise_interrupt()
}

# What an interrupted run leaves to the next one.
interrupt_state <- new.env(parent = emptyenv())

muffle_cancel_note <- function(m) {
  if (grepl("^Caught FutureInterruptError\\. Canceling all iterations", conditionMessage(m))) {
    invokeRestart("muffleMessage")
  }
}

# Cancels the chains' futures that the current backend still holds and
# collects them. future.apply cancels the futures it knows of, but one that
# an interrupt caught while it was being started is launched without being
# known to it: it would keep its worker busy (for hours, in a long run) and,
# under multicore, leave a zombie process once it ends. Cancelling kills the
# forked process or the worker; collecting the result reaps the process, and
# the backend restarts a killed worker when it is next used.
stop_chains <- function() {
  futures <- chain_futures()
  for (f in futures) try(future::cancel(f), silent = TRUE)
  for (f in futures) try(future::value(f, stdout = FALSE, signal = FALSE), silent = TRUE)
  invisible(length(futures))
}

# The futures of the current plan's backend that run chains, or none when the
# backend cannot list its futures.
chain_futures <- function() {
  listed <- tryCatch(future::listFutures(future::plan("backend")), error = function(e) NULL)
  if (is.null(listed) || !nrow(listed)) return(list())
  ours <- startsWith(as.character(listed$label), sub("%d", "", chain_label, fixed = TRUE))
  lapply(listed$future[ours %in% TRUE], `[[`, 1L)
}

# Starts again the multisession workers that an interrupted run stopped, with
# interrupts held back until they run. future starts a stopped worker anew
# when it next sends it work, but an interrupt in the middle of that start (a
# second Ctrl-C soon after the first) leaves the backend unable to launch any
# future for the rest of the session. Sending a trivial future to every free
# worker does the starting here instead, where no interrupt can break it; it
# takes the seconds that the next run would spend on it anyway. Other backends
# need none of it: multicore forks anew for every future, and a cluster of
# remote machines may take long to reach, which no one should wait for
# without being able to interrupt.
restart_workers <- function() {
  interrupt_state$restart <- FALSE
  backend <- tryCatch(future::plan("backend"), error = function(e) NULL)
  if (!inherits(backend, "MultisessionFutureBackend")) return(invisible())
  suspendInterrupts(try(silent = TRUE, {
    free <- future::nbrOfFreeWorkers()
    futures <- lapply(seq_len(free), function(i) {
      future::future(NULL, globals = FALSE, packages = character(), seed = FALSE,
                     label = "parvolen-restart")
    })
    for (f in futures) future::value(f, stdout = FALSE, signal = FALSE)
  }))
  invisible()
}

# Signals a user interrupt to the caller: R's own interrupt condition, as the
# compiled loop raises it.
raise_interrupt <- function() raise_interrupt_cpp()
