# ggmModSelect on the reported data sets of small-samples-fits.R (null
# networks and networks with edges), for the tables of small-samples.R:
# qgraph::ggmModSelect() on the Pearson correlations with bootnet's
# defaults for estimateNetwork(default = "ggmModSelect") on continuous data
# (gamma = 0, stepwise = TRUE).
#
#   Rscript validation/network-selection/small-samples-ggm.R
#
# writes validation/network-selection/small-samples/ggm.rds.
suppressPackageStartupMessages(library(parvolen))
source("bench/network-simulation.R")
fits <- readRDS("validation/network-selection/small-samples/fits-r.rds")
sets <- unique(fits[fits$set == "validation", c("density", "n", "rep", "set", "seed")])
p <- 10L
rows <- lapply(seq_len(nrow(sets)), function(i) {
  a <- sets[i, ]
  net <- if (a$density == 0) list(rho = rep(0, p * (p - 1) / 2), sigma = diag(p))
         else simulate_network(p, a$density, a$seed)
  x <- draw_data(net, a$n, a$seed + 1L)
  g <- suppressMessages(suppressWarnings(
    qgraph::ggmModSelect(stats::cor(x), a$n, gamma = 0, stepwise = TRUE, verbose = FALSE)))
  w <- upper(g$graph)
  data.frame(a, edge = parvolen:::pair_names(colnames(x)), truth = net$rho, weight = w,
             chosen = w != 0, row.names = NULL)
})
cat("qgraph", format(packageVersion("qgraph")), "\n")
saveRDS(do.call(rbind, rows), "validation/network-selection/small-samples/ggm.rds")
