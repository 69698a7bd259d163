# How far the normal approximation moves interval ends where it keeps the
# means: lm(mpg ~ wt + hp, mtcars) (29 residual degrees of freedom, whose
# own t likelihood widens the intervals), eight seeds of the normal fit,
# check_approximation() on all 8,000 draws and on the 1,000 evenly spaced
# ones the default reads, with a Monte Carlo error of each end's shift by
# linearising the weighted and the unweighted quantile on the same draws.
# Run: R_LIBS=<lib> Rscript validation/likelihood/interval-ends.R
library(parvolen)
model <- lm(mpg ~ wt + hp, mtcars)

# shift of the p-quantile (exact minus normal, in normal posterior sds) and
# its Monte Carlo error: h = -S w (1{x <= q_e} - p) / f_e + (1{x <= q_n} - p) / f_n
end_shift <- function(x, w, p, chains) {
  s <- length(x)
  qn <- stats::quantile(x, p, names = FALSE, type = 5)
  qe <- parvolen:::weighted_quantile(x, w, p)
  dn <- stats::density(x)
  de <- suppressWarnings(stats::density(x, weights = w))
  fn <- stats::approx(dn$x, dn$y, qn)$y
  fe <- stats::approx(de$x, de$y, qe)$y
  h <- -(s * w * ((x <= qe) - p)) / fe + ((x <= qn) - p) / fn
  ess <- posterior::ess_mean(matrix(h, ncol = chains))
  c(shift = (qe - qn) / stats::sd(x), mcse = stats::sd(h) / sqrt(ess) / stats::sd(x))
}

rows <- list()
for (seed in 1:8) {
  fit <- parvolen(model, seed = seed, likelihood = "normal")
  check <- check_approximation(fit)
  n <- posterior::niterations(fit$draws)
  chains <- posterior::nchains(fit$draws)
  keep <- as.vector(outer(round(seq(1, n, length.out = 1000 / chains)), (seq_len(chains) - 1) * n, `+`))
  sub <- parvolen:::psis_weights(check$log_weights[keep], chains)$weights
  for (term in colnames(check$draws)) {
    for (end in c(lower = 0.025, upper = 0.975)) {
      all <- end_shift(check$draws[, term], check$weights, end, chains)
      few <- end_shift(check$draws[keep, term], sub, end, chains)
      rows[[length(rows) + 1L]] <- data.frame(
        seed = seed, term = term, end = names(which(c(lower = 0.025, upper = 0.975) == end)),
        mean_shift = check$table[term, "shift"], end_shift = all[["shift"]], end_mcse = all[["mcse"]],
        end_shift_1000 = few[["shift"]], end_mcse_1000 = few[["mcse"]])
    }
  }
}
out <- do.call(rbind, rows)
cat("lm(mpg ~ wt + hp, mtcars), horseshoe, likelihood = \"normal\", 4 chains x 2000 draws, seeds 1 to 8\n")
cat("Shifts in posterior sds of the normal fit: the mean, a 95% interval end on all draws and on 1,000\n\n")
summary_rows <- aggregate(cbind(mean_shift, end_shift, end_mcse, end_shift_1000, end_mcse_1000) ~ term + end,
                          data = out, FUN = function(v) round(c(min = min(v), max = max(v)), 3))
print(summary_rows)
