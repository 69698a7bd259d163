# A four-group example with a known answer: groups A, B and C share one
# network of 10 nodes; D has one more edge (partial correlation 0.35).
# "(A - B) - (C - D)" (do A and B differ as C and D do?) should find that
# edge and no other, the pairs with D too, the others nothing. n = 300 per
# group, default calls.
# Run: R_LIBS=<lib> nice -n 10 Rscript validation/network-compare/four-groups.R
library(parvolen)
source(file.path("bench", "network-simulation.R"))
sink(file.path("validation", "network-compare", "four-groups.txt"), split = TRUE)
p <- 10
net <- simulate_network(p, 0.2, 4242)
up <- which(upper.tri(diag(p)))
rho <- matrix(0, p, p)
rho[up] <- net$rho
rho <- rho + t(rho)
added <- which(net$rho == 0)[1]
changed <- rho
changed[up[added]] <- 0.35
changed[lower.tri(changed)] <- t(changed)[lower.tri(changed)]
stopifnot(min(eigen(diag(p) - changed, TRUE, TRUE)$values) > 0.05)
sigma <- solve(diag(p) - changed)
x <- rbind(draw_data(net, 900, 1), draw_data(list(sigma = (sigma + t(sigma)) / 2), 300, 2))
g <- rep(c("A", "B", "C", "D"), each = 300)
edge <- parvolen:::pair_names(colnames(x))[added]
cat("Edge present in D only:", edge, "\n\n")
t0 <- proc.time()[["elapsed"]]
fit <- parvolen(partial_correlations(x, group = g, seed = 1), seed = 1)
cmp <- compare_networks(fit, contrasts = c("(A - B) - (C - D)", "A - D", "A - B",
                                           "D - (A + B + C) / 3"))
cat("seconds:", round(proc.time()[["elapsed"]] - t0, 1), "\n\n")
print(cmp)
cat("\nThe changed edge in each contrast:\n")
print(cmp$edges[cmp$edges$edge == edge, c("contrast", "difference", "conf.low", "conf.high",
                                          "different", "prob_beyond")], row.names = FALSE)
cat("\nEdges reported as differing, per contrast (the changed one marked):\n")
for (label in names(cmp$contrasts)) {
  e <- cmp$edges[cmp$edges$contrast == label & cmp$edges$different, "edge"]
  cat(label, ": ", if (length(e)) paste0(e, ifelse(e == edge, " (changed)", ""), collapse = ", ") else "none",
      "\n", sep = "")
}
# the same groups in another order: the same answer within Monte Carlo error
fit2 <- parvolen(partial_correlations(x, group = factor(g, levels = c("D", "C", "B", "A")), seed = 1),
                 seed = 1)
cmp2 <- compare_networks(fit2, contrasts = names(cmp$contrasts))
cat("\nGroups in the order D, C, B, A: largest change of a contrast's median",
    signif(max(abs(cmp$edges$difference - cmp2$edges$difference)), 2), "; the same edges differ:",
    identical(cmp$edges$different, cmp2$edges$different), "\n")
sink()
