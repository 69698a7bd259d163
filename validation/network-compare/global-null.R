# Calibration of the global answer (the permutation test of the largest
# standardised edge difference, partial_correlations(data, group = )) on
# data sets where the groups' networks are the same: its rejection rate at
# 5% over 200 data sets per setting, normal data and Likert-like items
# (the same latent network cut into 5 categories), groups of equal and of
# unequal size, and a small sample.
# Run: R_LIBS=<lib> nice -n 10 Rscript validation/network-compare/global-null.R
library(parvolen)
source(file.path("bench", "network-simulation.R"))
out <- file.path("validation", "network-compare", "global-null.csv")
settings <- data.frame(
  setting = c("normal, p = 20, n = 500 + 500", "Likert (5 categories), p = 20, n = 500 + 500",
              "normal, p = 20, n = 300 + 700", "normal, p = 10, n = 60 + 60"),
  p = c(20, 20, 20, 10), n1 = c(500, 500, 300, 60), n2 = c(500, 500, 700, 60),
  likert = c(FALSE, TRUE, FALSE, FALSE))
likert <- function(x) apply(x, 2, function(v) findInterval(v, c(-1.5, -0.5, 0.5, 1.5)) + 1)
results <- NULL
for (s in seq_len(nrow(settings))) {
  st <- settings[s, ]
  p_values <- vapply(seq_len(200), function(d) {
    net <- simulate_network(st$p, 0.2, 5000 * s + d)
    x <- draw_data(net, st$n1 + st$n2, 5000 * s + d + 1)
    if (st$likert) x <- likert(x)
    g <- rep(c("A", "B"), c(st$n1, st$n2))
    partial_correlations(x, group = g, seed = d)$global$p_value
  }, numeric(1))
  results <- rbind(results, data.frame(setting = st$setting, data_sets = 200,
                                       rejected_5 = mean(p_values <= 0.05),
                                       mc_se = sqrt(0.05 * 0.95 / 200),
                                       rejected_10 = mean(p_values <= 0.10),
                                       mean_p = mean(p_values)))
  print(results[nrow(results), ])
}
write.csv(results, out, row.names = FALSE)
