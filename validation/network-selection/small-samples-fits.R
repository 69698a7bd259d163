# Posterior summaries of the default call's fit on small-sample networks,
# for choosing and checking the selection level at n from p + 5 to 100.
# Null networks (10 independent normal variables) and random networks with
# 20% or 40% of edges (bench/network-simulation.R), p = 10. Seeds below
# 800000 are the calibration sets, from 800000 the sets the tables report.
# Every data set is fitted twice: on the partial correlations (variant "r",
# the default inputs) and on their Fisher z (variant "z": atanh(r), with the
# r-scale covariance carried to z by the delta method and its variance set
# to 1 / (n - p - 1)). The sign probability and the median commute with the
# monotone map back to r, so selection of either variant is read off these
# summaries; the size floor is atanh(0.05) on z. The z variant is run on
# the reported sets from n = 20 only.
#
#   Rscript validation/network-selection/small-samples-fits.R [variant]
#
# writes validation/network-selection/small-samples/fits-<variant>.rds.
suppressPackageStartupMessages(library(parvolen))
source("bench/network-simulation.R")
variant <- commandArgs(trailingOnly = TRUE)[1]
if (is.na(variant)) variant <- "r"
p <- 10L
plan <- rbind(
  expand.grid(density = 0, n = c(15, 20, 30, 50, 100), rep = 1:5, set = "calibration"),
  expand.grid(density = 0, n = c(15, 20, 30, 50, 100), rep = 1:20, set = "validation"),
  expand.grid(density = c(0.2, 0.4), n = c(20, 30, 50, 100), rep = 1:3, set = "calibration"),
  expand.grid(density = c(0.2, 0.4), n = c(20, 30, 50, 100), rep = 1:6, set = "validation"),
  stringsAsFactors = FALSE)
# the z variant is measured on part of the reported sets: 10 null networks
# per n from 20, and the networks with edges below n = 100
if (variant == "z") {
  plan <- plan[plan$set == "validation" & plan$n >= 20 &
                 ifelse(plan$density == 0, plan$rep <= 10, plan$n < 100), ]
}
plan$seed <- ifelse(plan$set == "calibration", 700000L, 800000L) +
  1000L * round(100 * plan$density) + 10L * plan$rep

network_of <- function(density, seed) {
  if (density == 0) list(rho = rep(0, p * (p - 1) / 2), sigma = diag(p))
  else simulate_network(p, density, seed)
}

fisher_inputs <- function(inputs) {
  r <- inputs$estimates
  m <- inputs$n - p + 1
  j <- 1 / (1 - r^2)
  cz <- inputs$covmatrix * outer(j, j)
  d <- sqrt(diag(cz))
  cz <- cz / outer(d, d) / (m - 2)  # correlations of the delta method, variance 1 / (m - 2)
  model_inputs(stats::setNames(atanh(r), names(r)), covmatrix = cz)
}

out <- file.path("validation/network-selection/small-samples", paste0("fits-", variant, ".rds"))
rows <- list()
for (i in seq_len(nrow(plan))) {
  a <- plan[i, ]
  net <- network_of(a$density, a$seed)
  x <- draw_data(net, a$n, a$seed + 1L)
  inputs <- partial_correlations(x)
  if (variant == "z") inputs <- fisher_inputs(inputs)
  t0 <- proc.time()[["elapsed"]]
  fit <- suppressWarnings(parvolen(inputs, seed = a$seed))
  d <- as.matrix(fit)[, names(fit$estimates), drop = FALSE]
  rows[[i]] <- data.frame(a, variant = variant, edge = names(fit$estimates), truth = net$rho,
                          raw = unname(fit$estimates), median = apply(d, 2, stats::median),
                          p_sign = pmax(colMeans(d > 0), colMeans(d < 0)),
                          seconds = proc.time()[["elapsed"]] - t0, row.names = NULL)
  if (i %% 20 == 0 || i == nrow(plan)) saveRDS(do.call(rbind, rows), out)
}
