# Coverage of 95% intervals of unshrunk partial correlations at small
# n - p + 1: the normal-theory (delta method) standard error of
# partial_correlations(), r +- 1.96 se, against Fisher's z, atanh(r) +-
# 1.96 / sqrt(n - p - 1). p = 10; null networks and networks with 40% of
# edges (bench/network-simulation.R); 150 data sets per n, every edge.
# Behind the warning of partial_correlations() below n - p + 1 = 20.
#
#   Rscript validation/network-selection/small-samples-coverage.R > validation/network-selection/small-samples-coverage.txt
suppressPackageStartupMessages(library(parvolen))
source("bench/network-simulation.R")
p <- 10L
res <- NULL
for (density in c(0, 0.4)) for (n in c(13, 15, 17, 20, 25, 30, 40, 50, 100)) {
  delta <- fisher <- logical()
  for (rep in 1:150) {
    net <- if (density == 0) list(rho = rep(0, 45), sigma = diag(p)) else simulate_network(p, density, 1000 + rep)
    x <- draw_data(net, n, 5000 + rep)
    inputs <- suppressWarnings(partial_correlations(x))
    r <- inputs$estimates
    m <- n - p + 1
    delta <- c(delta, abs(r - net$rho) <= 1.96 * sqrt(diag(inputs$covmatrix)))
    fisher <- c(fisher, abs(atanh(r) - atanh(net$rho)) <= 1.96 / sqrt(m - 2))
  }
  res <- rbind(res, data.frame(density = density, n = n, m = n - p + 1,
                               coverage_delta = mean(delta), coverage_fisher_z = mean(fisher)))
}
cat("Coverage of 95% intervals of the unshrunk partial correlations, p = 10, 150 data sets per row",
    "(6,750 intervals; Monte Carlo standard error about 0.003 at 0.95, more as edges of one data set correlate)\n")
print(res, digits = 3, row.names = FALSE)
