# bioChemists' largest disagreement with Stan (phd's upper quartile, z = -4.06
# in agreement.R's run): independent estimates of the exact posterior's phd
# and intercept from the normal fit reweighted by check_approximation(), the
# exact likelihood with the Gibbs moves only, and the rescaling moves with
# another seed. Run: R_LIBS=<library> Rscript validation/exact/biochemists-phd.R
# (about 4 minutes); output in biochemists-phd.txt.
suppressPackageStartupMessages(library(parvolen))
future::plan(future::sequential)
source("validation/exact/models.R")
m <- table_models()$bioChemists
q <- function(fit, v = c("(Intercept)", "phd")) {
  d <- posterior::as_draws_array(fit$draws)
  t(sapply(v, function(x) { y <- posterior::extract_variable_matrix(d, x)
    c(mean = mean(y), mcse = posterior::mcse_mean(y), q75 = unname(quantile(y, 0.75)), mcse75 = posterior::mcse_quantile(y, 0.75)) }))
}
t0 <- proc.time()[3]
fn <- parvolen(m, likelihood = "normal", chains = 4, iterations = 500000, burnin = 5000, thin = 10, seed = 31)
ch <- check_approximation(fn)
w <- ch$weights; dr <- ch$draws
cat("reweighted normal fit (k", ch$k, ", is-ess", ch$ess, "):\n")
for (v in c("(Intercept)", "phd")) cat(v, "mean", sum(w * dr[, v]), " q75", parvolen:::weighted_quantile(dr[, v], w, 0.75), "\n")
cat("normal fit:\n"); print(q(fn))
fg <- parvolen(m, likelihood = "exact", sampler = "gibbs", chains = 4, iterations = 1000000, burnin = 5000, thin = 20, seed = 32)
cat("exact gibbs (acceptance", unlist(fg$settings$exact_acceptance), "):\n"); print(q(fg))
fe <- parvolen(m, likelihood = "exact", chains = 4, iterations = 500000, burnin = 5000, thin = 10, seed = 33)
cat("exact rescaling, another seed:\n"); print(q(fe))
cat("Stan exact: (Intercept) mean 0.324679 q75 0.386906; phd mean 0.008409 q75 0.021439\n")
cat("parvolen exact seed 31: (Intercept) mean 0.325639 q75 0.387625; phd mean 0.008166 q75 0.020992\n")
cat(proc.time()[3] - t0, "s\n")
