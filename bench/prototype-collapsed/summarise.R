# Summaries of a candidate's chains with posterior::summarise_draws.
suppressPackageStartupMessages(library(posterior))

summarise_runs <- function(runs, prob) {
  arr <- simplify2array(lapply(runs, `[[`, "draws"))  # iter x variable x chain
  arr <- aperm(arr, c(1, 3, 2))
  d <- as_draws_array(arr)
  s <- summarise_draws(d, median, mcse_median, ess_bulk, ess_tail, rhat)
  ess <- pmin(s$ess_bulk, s$ess_tail)
  l2 <- grep("^lambda2", s$variable)
  list(
    chols = mean(vapply(runs, `[[`, 0, "chols")),
    seconds = sum(vapply(runs, `[[`, 0, "seconds")) / (nrow(arr) * length(runs)),
    accept = mean(vapply(runs, `[[`, 0, "accept")),
    draws = nrow(arr) * length(runs),
    lambda2_bulk = min(s$ess_bulk[l2]),
    lambda2_tail = min(s$ess_tail[l2]),
    worst = min(ess),
    worst_var = s$variable[which.min(ess)],
    rhat_max = max(s$rhat),
    summary = s
  )
}
