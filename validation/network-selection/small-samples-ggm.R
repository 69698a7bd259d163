# ggmModSelect (bootnet's estimateNetwork(default = "ggmModSelect")) on the
# data sets of small-samples-fits.R with edges, for the sensitivity
# comparison of small-samples.R.
#
#   Rscript validation/network-selection/small-samples-ggm.R
#
# writes validation/network-selection/small-samples/ggm.rds.
suppressPackageStartupMessages({
  library(parvolen)
  library(bootnet)
})
source("bench/network-simulation.R")
fits <- readRDS("validation/network-selection/small-samples/fits-r.rds")
sets <- unique(fits[fits$density > 0, c("density", "n", "rep", "set", "seed")])
rows <- lapply(seq_len(nrow(sets)), function(i) {
  a <- sets[i, ]
  net <- simulate_network(10L, a$density, a$seed)
  x <- draw_data(net, a$n, a$seed + 1L)
  g <- suppressMessages(suppressWarnings(estimateNetwork(x, default = "ggmModSelect", verbose = FALSE)))
  w <- upper(g$graph)
  data.frame(a, edge = parvolen:::pair_names(colnames(x)), truth = net$rho, weight = w, chosen = w != 0,
             row.names = NULL)
})
cat("bootnet", format(packageVersion("bootnet")), "qgraph", format(packageVersion("qgraph")), "\n")
saveRDS(do.call(rbind, rows), "validation/network-selection/small-samples/ggm.rds")
