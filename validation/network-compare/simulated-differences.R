# Two groups whose networks differ in 3 of 190 edges (20 nodes, n = 500 per
# group, normal data), 20 replications: the default joint call
# (parvolen(partial_correlations(data, group = g)) and compare_networks())
# against NetworkComparisonTest's NCT() with 1,000 permutations and
# Benjamini-Hochberg edge tests, on the same data; which changed edges each
# finds, its false differences, the global answers and the time.
# Run: R_LIBS=<lib with parvolen and NetworkComparisonTest> nice -n 10 \
#   Rscript validation/network-compare/simulated-differences.R [replications]
library(parvolen)
suppressPackageStartupMessages(library(NetworkComparisonTest))
source(file.path("bench", "network-simulation.R"))
args <- commandArgs(TRUE)
reps <- if (length(args)) as.integer(args[1]) else 20L
out <- file.path("validation", "network-compare", "simulated-differences.csv")
p <- 20
n <- 500

# The base network and a second one with 3 of its absent edges present
# (partial correlation 0.3, random sign), both positive definite.
changed_networks <- function(seed) {
  net <- simulate_network(p, 0.2, seed)
  up <- which(upper.tri(diag(p)))
  repeat {
    changed <- sample(which(net$rho == 0), 3)
    rho <- matrix(0, p, p)
    rho[up] <- net$rho
    second <- rho
    second[up[changed]] <- 0.3 * sample(c(-1, 1), 3, replace = TRUE)
    second <- second + t(second) - diag(diag(second))
    rho <- rho + t(rho)
    omega <- diag(p) - second
    if (min(eigen(omega, TRUE, TRUE)$values) >= 0.05) break
  }
  sigma <- solve(omega)
  list(first = net, second = list(sigma = (sigma + t(sigma)) / 2), changed = changed)
}

done <- if (file.exists(out)) read.csv(out) else NULL
for (r in setdiff(seq_len(reps), done$replication)) {
  nets <- changed_networks(100 + r)
  a <- draw_data(nets$first, n, 1000 + r)
  b <- draw_data(nets$second, n, 2000 + r)
  edges <- parvolen:::pair_names(colnames(a))
  truth <- edges[nets$changed]

  start <- proc.time()[["elapsed"]]
  fit <- parvolen(partial_correlations(rbind(a, b), group = rep(c("A", "B"), each = n), seed = r),
                  seed = r)
  cmp <- compare_networks(fit)
  joint_time <- proc.time()[["elapsed"]] - start
  found <- cmp$edges$edge[cmp$edges$different]
  maxt <- edges[cmp$permutation$edge_p_adjusted <= 0.05]

  start <- proc.time()[["elapsed"]]
  nct <- NCT(a, b, it = 1000, test.edges = TRUE, edges = "all", p.adjust.methods = "BH",
             progressbar = FALSE, verbose = FALSE)
  nct_time <- proc.time()[["elapsed"]] - start
  e <- nct$einv.pvals
  nct_found <- paste(colnames(a)[e[[1]]], colnames(a)[e[[2]]], sep = "--")
  nct_found <- nct_found[e[[3]] < 0.05]
  # NCT names pairs by column order in either direction
  canon <- function(x) vapply(strsplit(x, "--"), function(v) paste(sort(v), collapse = "--"), "")
  nct_found <- edges[canon(edges) %in% canon(nct_found)]

  row <- data.frame(
    replication = r,
    joint_found = sum(truth %in% found), joint_false = sum(!found %in% truth),
    maxt_found = sum(truth %in% maxt), maxt_false = sum(!maxt %in% truth),
    global_p = cmp$permutation$p_value, joint_seconds = joint_time,
    joint_iterations = sum(fit$settings$attempts$iterations[nrow(fit$settings$attempts)]),
    nct_found = sum(truth %in% nct_found), nct_false = sum(!nct_found %in% truth),
    nct_global_max_p = nct$nwinv.pval, nct_global_strength_p = nct$glstrinv.pval,
    nct_seconds = nct_time)
  write.table(row, out, sep = ",", row.names = FALSE, col.names = !file.exists(out),
              append = file.exists(out))
  print(row)
}
