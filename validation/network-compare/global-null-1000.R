# The global test on 1,000 null data sets of one small setting (10 nodes,
# two groups of 60 rows from one network, 199 permutations each): with many
# data sets the rejection rate is known to within 0.7 percentage points, and
# the p-values should be uniform.
# Run: R_LIBS=<lib> nice -n 10 Rscript validation/network-compare/global-null-1000.R
library(parvolen)
source(file.path("bench", "network-simulation.R"))
p <- sapply(1:1000, function(d) {
  net <- simulate_network(10, 0.2, 70000 + d)
  x <- draw_data(net, 120, 80000 + d)
  partial_correlations(x, group = rep(c("A", "B"), each = 60), seed = 90000 + d,
                       permutations = 199)$global$p_value
})
sink(file.path("validation", "network-compare", "global-null-1000.txt"))
cat("1,000 null data sets, 10 nodes, n = 60 + 60, 199 permutations\n")
print(c(rejected_5 = mean(p <= 0.05), mc_se = sqrt(0.05 * 0.95 / 1000), rejected_10 = mean(p <= 0.1),
        mean_p = mean(p)))
cat("\np-values by tenths:\n")
print(table(cut(p, seq(0, 1, 0.1))))
sink()
