# The exact chain where the normal approximation is furthest from the
# model's likelihood among the classes' usual examples: a beta regression of
# 32 rows and 12 estimates (betareg's GasolineYield), whose precision phi
# has its posterior mean about 1.1 posterior sd below the estimate. Both
# frames (the rescaling moves and the plain Gibbs one), four seeds each, 4
# chains x 4,000 iterations after 1,000: the smallest bulk ESS of the
# estimates, phi's mean, CPU seconds, and how often phi stays where it was
# (the coefficient block's proposal is rejected) with the longest such run.
#   R_LIBS=<lib> Rscript bench/exact-betareg.R
suppressPackageStartupMessages(library(parvolen))
data("GasolineYield", package = "betareg", envir = environment())
m <- betareg::betareg(yield ~ batch + temp, data = GasolineYield)
res <- NULL
for (seed in 1:4) for (s in c("rescaling", "gibbs")) {
  t0 <- proc.time()
  f <- suppressWarnings(parvolen(m, seed = seed, likelihood = "exact", sampler = s,
                                 iterations = 4000, burnin = 1000))
  cpu <- sum((proc.time() - t0)[1:2])
  sm <- posterior::summarise_draws(f$draws, "ess_bulk", "mean")
  est <- sm$variable %in% names(f$estimates)
  phi <- posterior::as_draws_array(f$draws)[, , "(phi)"]
  unchanged <- apply(phi, 2, function(x) {
    r <- rle(diff(as.numeric(x)) == 0)
    c(share = mean(diff(as.numeric(x)) == 0), longest = max(c(0, r$lengths[r$values])))
  })
  res <- rbind(res, data.frame(seed, sampler = s, min_ess = round(min(sm$ess_bulk[est])),
                               phi_mean = round(sm$mean[sm$variable == "(phi)"]), cpu_s = round(cpu, 2),
                               phi_unchanged = round(mean(unchanged["share", ]), 2),
                               longest_run = max(unchanged["longest", ])))
}
print(res, row.names = FALSE)
cat("\nmedians\n")
print(aggregate(cbind(min_ess, cpu_s, phi_mean, phi_unchanged) ~ sampler, res, stats::median), row.names = FALSE)
