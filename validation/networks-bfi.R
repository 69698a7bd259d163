# Networks of the 25 personality items of psych::bfi (Likert items, 1 to 6):
# polychoric partial correlations shrunk by the default horseshoe, node
# centrality with intervals, and the networks of men and women compared.
# Also draws the network pictures at 25 nodes (bfi) and 45 nodes (a
# simulated network of 990 edges) for a look.
#
#   R_LIBS=/work/lib-<branch> nice Rscript validation/networks-bfi.R
#
# Writes validation/networks-bfi.txt and validation/network-figures/*.png.
# The bfi fits are the default call (automatic run length) with a seed; the
# 45-node picture's fit is an explicit shorter run. Convergence is printed.

library(parvolen)
data(bfi, package = "psych")
out_dir <- "validation/network-figures"
dir.create(out_dir, showWarnings = FALSE)
report <- file("validation/networks-bfi.txt", "w")
say <- function(...) {
  text <- capture.output(...)
  writeLines(text, report)
  writeLines(text)
}
timed <- function(label, expr) {
  t0 <- Sys.time()
  value <- force(expr)
  say(cat(label, ": ", format(round(difftime(Sys.time(), t0, units = "secs"))), "\n", sep = ""))
  value
}
convergence <- function(fit) {
  g <- generics::glance(fit)
  say(cat("  draws ", g$draws, ", selected ", g$n_selected, " of ", g$n_estimates,
          ", worst Rhat ", round(g$max_rhat, 3), ", smallest bulk ESS ", round(g$min_ess_bulk),
          ", smallest tail ESS ", round(g$min_ess_tail), "\n", sep = ""))
}
run <- function(inputs, seed) {
  parvolen(inputs, seed = seed)
}

items <- bfi[, 1:25]
men <- items[bfi$gender == 1, ]
women <- items[bfi$gender == 2, ]

all_inputs <- timed("polychoric partial correlations, all", partial_correlations(items, type = "polychoric"))
say(print(all_inputs))
everyone <- timed("fit, all", run(all_inputs, 1))
convergence(everyone)

cent <- centrality(everyone)
say(print(cent))

men_inputs <- timed("polychoric partial correlations, men", partial_correlations(men, type = "polychoric"))
women_inputs <- timed("polychoric partial correlations, women", partial_correlations(women, type = "polychoric"))
say(cat("men: n =", men_inputs$n, "of", men_inputs$rows, "; women: n =", women_inputs$n, "of",
        women_inputs$rows, "\n"))
men_fit <- timed("fit, men", run(men_inputs, 2))
convergence(men_fit)
women_fit <- timed("fit, women", run(women_inputs, 3))
convergence(women_fit)

comparison <- compare_networks(men_fit, women_fit, size = 0.1, labels = c("men", "women"))
say(print(summary(comparison)))
say(print(generics::tidy(comparison, effects = "nodes")[1:25, ], digits = 3))

png_file <- function(name, width = 1000, height = 900, res = 110) {
  grDevices::png(file.path(out_dir, name), width = width, height = height, res = res)
}
png_file("bfi-25-network.png")
set.seed(1)
plot(everyone, type = "network")
dev.off()
png_file("bfi-25-centrality.png", height = 1000)
plot(cent)
dev.off()
png_file("bfi-25-men-women-edges.png", height = 1000)
plot(comparison)
dev.off()
png_file("bfi-25-men-women-network.png")
set.seed(1)
plot(comparison, type = "network")
dev.off()

# 45 nodes: a simulated network with 20% of its 990 edges present
sim_ggm <- function(p, n, seed, density = 0.2) {
  set.seed(seed)
  k <- matrix(0, p, p)
  up <- which(upper.tri(k))
  on <- sample(up, round(density * length(up)))
  k[on] <- stats::runif(length(on), 0.1, 0.4) * sample(c(1, 1, 1, -1), length(on), TRUE)
  omega <- -(k + t(k))
  diag(omega) <- 1 + max(0, -min(eigen(omega, only.values = TRUE)$values) + 0.1)
  x <- MASS::mvrnorm(n, rep(0, p), solve(omega))
  colnames(x) <- sprintf("item%02d", seq_len(p))
  x
}
x45 <- sim_ggm(45, 500, 45)
fit45 <- timed("fit, 45 nodes", parvolen(partial_correlations(x45), chains = 2, iterations = 1000,
                                         burnin = 500, seed = 1))
convergence(fit45)
png_file("sim-45-network.png")
set.seed(1)
plot(fit45, type = "network")
dev.off()
png_file("sim-45-network-faded.png")
set.seed(1)
plot(fit45, type = "network", unselected = "fade")
dev.off()
close(report)
