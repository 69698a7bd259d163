# False edges of the default call on null networks (10 independent normal
# variables) at every n of 20, 25, 30, 40, 50, 60, 80 and 100, 20 data sets
# each (seeds apart from the calibration and validation sets of
# small-samples-fits.R): the selected edges per data set and their share of
# the 45 possible ones. Target: at most 5% at every n.
# Run: R_LIBS=<lib> nice -n 10 Rscript validation/network-selection/null-by-n.R
suppressPackageStartupMessages(library(parvolen))
p <- 10L
rows <- NULL
for (n in c(20, 25, 30, 40, 50, 60, 80, 100)) for (rep in 1:20) {
  seed <- 900000L + 1000L * n + rep
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, sprintf("V%02d", 1:p)))
  fit <- suppressWarnings(parvolen(partial_correlations(x), seed = seed))
  rows <- rbind(rows, data.frame(n = n, rep = rep, selected = sum(selected(fit, unpenalized = TRUE)),
                                 covariance = fit$inputs$covariance))
}
write.csv(rows, file.path("validation", "network-selection", "null-by-n.csv"), row.names = FALSE)
sink(file.path("validation", "network-selection", "null-by-n.md"))
cat("# False edges on null networks by n (10 nodes, 45 possible edges, 20 data sets per n)\n\n")
cat("| n | n - p + 1 | sign level | false edges per data set (SE) | share of 45 | data sets with any |\n")
cat("|---|---|---|---|---|---|\n")
for (n in unique(rows$n)) {
  s <- rows$selected[rows$n == n]
  cat(sprintf("| %d | %d | %.4f | %.2f (%.2f) | %.1f%% | %d |\n", n, n - p + 1,
              parvolen:::network_sign_level(n, p), mean(s), sd(s) / sqrt(length(s)),
              100 * mean(s) / 45, sum(s > 0)))
}
sink()
