# Cost per iteration of the exact-likelihood chain: with the compiled glm
# likelihood, with the same likelihood through the call back into R
# (model_loglik()), and the normal-approximation rescaling chain on the same
# problem; and the call back's cost for classes that have only it
# (multinom, betareg). One chain, 1,000 iterations after 200, seconds of CPU
# per iteration. The constants of R/sizing.R's likelihood cost come from
# these figures.
#   Rscript bench/exact-likelihood-cost.R
suppressPackageStartupMessages(library(parvolen))
loadavg <- function() paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")
cat(sprintf("load average %s at the start, %s UTC\n", loadavg(), format(Sys.time(), tz = "UTC")))

logistic <- function(n, k, seed = 1) {
  set.seed(seed)
  X <- matrix(rnorm(n * k), n, k, dimnames = list(NULL, paste0("x", seq_len(k))))
  d <- data.frame(X, y = rbinom(n, 1, plogis(-0.3 + 0.3 * X[, 1] - 0.3 * X[, 2])))
  glm(stats::reformulate(colnames(X), "y"), binomial, data = d)
}
data("GasolineYield", package = "betareg")
set.seed(2)
md <- data.frame(x1 = rnorm(300), x2 = rnorm(300), x3 = rnorm(300))
md$y <- factor(sample(c("a", "b", "c"), 300, TRUE))

chain_seconds <- function(fit, lik_list = NULL, sampler = NULL, iterations = 1000) {
  problem <- fit$problem
  if (!is.null(lik_list)) problem$exact$likelihood <- lik_list
  if (!is.null(sampler)) problem$sampler <- sampler
  routine <- parvolen:::routine_problem(problem, fit$settings$units[1])
  control <- parvolen:::routine_control(problem)
  stretch <- list(first = 0, count = iterations + 200, burnin = 200, thin = 1)
  entry <- parvolen:::routine_table[[problem$sampler]]$entry
  set.seed(1)
  t0 <- proc.time()
  out <- entry(routine, NULL, stretch, control)
  t <- proc.time() - t0
  (t[["user.self"]] + t[["sys.self"]]) / (iterations + 200)
}

rows <- list()
for (n in c(200, 2000, 10000)) {
  m <- logistic(n, 10)
  fit <- parvolen(m, likelihood = "exact", chains = 1, iterations = 100, burnin = 50, seed = 1)
  callback <- list(kind = "callback", fn = local({
    loglik <- model_loglik(m)
    function(theta) loglik(theta)
  }), scale = as.double(fit$problem$scale))
  rows[[length(rows) + 1L]] <- data.frame(
    model = sprintf("logistic n = %d, K = 11", n), normal = chain_seconds(fit, sampler = "rescaling"),
    compiled = chain_seconds(fit), callback = chain_seconds(fit, callback, iterations = 300))
  print(rows[[length(rows)]], row.names = FALSE)
}
others <- list(
  multinom_n300_K8 = nnet::multinom(y ~ x1 + x2 + x3, data = md, trace = FALSE),
  betareg_n32_K12 = betareg::betareg(yield ~ batch + temp, data = GasolineYield))
for (name in names(others)) {
  fit <- parvolen(others[[name]], likelihood = "exact", chains = 1, iterations = 100, burnin = 50, seed = 1)
  rows[[length(rows) + 1L]] <- data.frame(model = name, normal = chain_seconds(fit, sampler = "rescaling"),
                                          compiled = NA, callback = chain_seconds(fit, iterations = 300))
  print(rows[[length(rows)]], row.names = FALSE)
}
out <- do.call(rbind, rows)
out$compiled_ratio <- out$compiled / out$normal
out$callback_ratio <- out$callback / out$normal
cat("\nCPU seconds per iteration (one chain; the rescaling moves, one group)\n")
print(format(out, digits = 3), row.names = FALSE)
cat(sprintf("load average %s at the end\n", loadavg()))
