# Cost of the weak prior's own proposals in the exact chain: each weakly
# bounded estimate (and a zero part's shrunk slopes) proposed from its prior
# once per iteration, one likelihood evaluation each. Seconds of CPU per
# iteration of one chain (2,000 iterations after 200), the exact problem as
# the fit has it against the same problem without its weak prior (no
# term, no proposals of its own), and the share of those proposals
# accepted. The compiled glm likelihood costs O(n) per proposal; the
# call-back ones an R call each.
#   Rscript bench/exact-weak-prior.R
suppressPackageStartupMessages({library(parvolen); library(pscl)})
loadavg <- function() paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")
cat(sprintf("load average %s at the start, %s UTC\n", loadavg(), format(Sys.time(), tz = "UTC")))
data("bioChemists", package = "pscl")
models <- list(
  "birthwt, first 80 rows (compiled)" = suppressWarnings(
    glm(low ~ age + lwt + race + smoke + ptl + ht + ui + ftv, binomial, MASS::birthwt[1:80, ])),
  "glm.nb quine (call back)" = MASS::glm.nb(Days ~ Sex + Age + Eth, MASS::quine),
  "zeroinfl Poisson bioChemists (call back)" = zeroinfl(art ~ fem + mar + kid5 + ment | ment, bioChemists),
  "zeroinfl negbin bioChemists (call back)" = zeroinfl(art ~ fem + mar + kid5 + ment | ment, bioChemists,
                                                        dist = "negbin"))
chain_seconds <- function(problem, unit, iterations = 2000) {
  routine <- parvolen:::routine_problem(problem, unit)
  control <- parvolen:::routine_control(problem)
  stretch <- list(first = 0, count = iterations + 200, burnin = 200, thin = 1)
  set.seed(1)
  t0 <- proc.time()
  out <- parvolen:::exact_chain_cpp(routine, NULL, stretch, control)
  t <- proc.time() - t0
  list(seconds = (t[["user.self"]] + t[["sys.self"]]) / (iterations + 200),
       accepted = out$state$accepted_weak / out$state$proposed_weak)
}
rows <- lapply(names(models), function(name) {
  fit <- suppressWarnings(parvolen(models[[name]], likelihood = "exact", chains = 1, iterations = 20, burnin = 10,
                                   seed = 1))
  problem <- fit$problem
  with_prior <- chain_seconds(problem, fit$settings$units[1])
  problem$exact$likelihood$weak <- NULL
  without <- chain_seconds(problem, fit$settings$units[1])
  weak <- fit$settings$weak_prior
  data.frame(model = name, proposals = length(weak$index) + length(weak$companions),
             ms_with = 1000 * with_prior$seconds, ms_without = 1000 * without$seconds,
             ratio = with_prior$seconds / without$seconds, accepted = with_prior$accepted)
})
print(format(do.call(rbind, rows), digits = 3), row.names = FALSE)
cat(sprintf("load average %s at the end\n", loadavg()))
