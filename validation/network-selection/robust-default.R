# The selection table's cells with n - p + 1 >= 200 (20 nodes, n = 250, 500,
# 1,000, 20% and 40% of edges), where covariance = "auto" now takes the
# fourth-moment covariance: the default call with the normal-theory and with
# the fourth-moment covariance on the same networks (the table's seeds),
# paired by network.
# Run: R_LIBS=<lib> nice -n 10 Rscript validation/network-selection/robust-default.R [reps]
library(parvolen)
source(file.path("bench", "network-simulation.R"))
args <- commandArgs(TRUE)
reps <- if (length(args)) as.integer(args[1]) else 8L
out <- file.path("validation", "network-selection", "robust-default.csv")
done <- if (file.exists(out)) read.csv(out) else NULL
for (rep in seq_len(reps)) for (n in c(250, 500, 1000)) for (density in c(0.2, 0.4)) {
  p <- 20
  seed <- as.integer(100000 + p * 1e7 + round(100 * density) * 1e5 + n * 100 + 2 * rep)
  if (!is.null(done) && any(done$seed == seed)) next
  net <- simulate_network(p, density, seed)
  x <- draw_data(net, n, seed + 1L)
  rows <- lapply(c("normal", "robust"), function(type) {
    fit <- parvolen(partial_correlations(x, covariance = type), seed = seed)
    chosen <- selected(fit, unpenalized = TRUE)[names(fit$estimates)]
    cbind(data.frame(covariance = type, p = p, density = density, n = n, rep = rep, seed = seed),
          scores(net$rho, coef(fit), chosen))
  })
  rows <- do.call(rbind, rows)
  write.table(rows, out, sep = ",", row.names = FALSE, col.names = !file.exists(out),
              append = file.exists(out))
  done <- rbind(done, rows)
}
d <- read.csv(out)
w <- reshape(d[c("covariance", "density", "n", "rep", "mcc", "sensitivity", "specificity")],
             idvar = c("density", "n", "rep"), timevar = "covariance", direction = "wide")
tab <- do.call(rbind, lapply(split(w, list(w$density, w$n)), function(c) {
  data.frame(density = c$density[1], n = c$n[1], networks = nrow(c),
             mcc_normal = mean(c$mcc.normal), mcc_robust = mean(c$mcc.robust),
             difference = mean(c$mcc.robust - c$mcc.normal),
             se = sd(c$mcc.robust - c$mcc.normal) / sqrt(nrow(c)),
             sens_normal = mean(c$sensitivity.normal), sens_robust = mean(c$sensitivity.robust),
             spec_normal = mean(c$specificity.normal), spec_robust = mean(c$specificity.robust))
}))
tab <- tab[order(tab$density, tab$n), ]
sink(file.path("validation", "network-selection", "robust-default.md"))
cat("# Selection with the fourth-moment covariance (20 nodes, the selection table's seeds)\n\n")
cat("Default call, MCC paired by network; difference robust - normal with its SE.\n\n")
cat("| edges | n | networks | MCC normal | MCC robust | difference (SE) | sens. normal | sens. robust | specif. normal | specif. robust |\n")
cat("|---|---|---|---|---|---|---|---|---|---|\n")
for (i in seq_len(nrow(tab))) with(tab[i, ], cat(sprintf(
  "| %d%% | %d | %d | %.3f | %.3f | %+.3f (%.3f) | %.2f | %.2f | %.3f | %.3f |\n", round(100 * density), n,
  networks, mcc_normal, mcc_robust, difference, se, sens_normal, sens_robust, spec_normal, spec_robust)))
all <- w$mcc.robust - w$mcc.normal
cat(sprintf("\nAll %d networks: difference %+.4f (SE %.4f).\n", length(all), mean(all), sd(all) / sqrt(length(all))))
sink()
