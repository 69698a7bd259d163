# The distribution-free covariance of partial correlations against the
# bootstrap on real items (psych::bfi), and the three covariances on split
# halves of one group, where no edge differs: the share of edges whose
# unshrunk z of the halves' difference exceeds 1.96 (5% when the covariance
# is right). Also normal simulated data, where the normal-theory matrix is
# right, to see what the fourth moments cost there.
# Run: R_LIBS=<lib> nice -n 10 Rscript validation/network-compare/robust-covariance.R
library(parvolen)
data(bfi, package = "psych")
out <- file.path("validation", "network-compare", "robust-covariance.txt")
sink(out, split = TRUE)
items <- bfi[, 1:25]
items <- items[complete.cases(items), ]
cat("psych::bfi, 25 items,", nrow(items), "complete rows\n\n")
normal <- partial_correlations(items, covariance = "normal")
robust <- partial_correlations(items, covariance = "robust")
boot <- partial_correlations(items, covariance = "bootstrap", replicates = 4000, seed = 1)
se <- function(x) sqrt(diag(x$covmatrix))
ratio <- function(a, b) quantile(se(a) / se(b), c(0.05, 0.25, 0.5, 0.75, 0.95))
cat("Standard errors over the bootstrap's (quantiles over the 300 edges):\n")
print(round(rbind(normal = ratio(normal, boot), robust = ratio(robust, boot)), 3))
offdiag <- function(x) { r <- cov2cor(x$covmatrix); r[upper.tri(r)] }
cat("\nCorrelations between edges' errors: mean absolute difference from the bootstrap's\n")
cat("normal", round(mean(abs(offdiag(normal) - offdiag(boot))), 4),
    " robust", round(mean(abs(offdiag(robust) - offdiag(boot))), 4),
    " (bootstrap noise of a correlation with 4000 resamples: about", round(1 / sqrt(4000), 4), ")\n")
cat("form of the robust covariance:", robust$robust_form, "\n")

# Smaller samples: random subsets of the rows, the robust form against the
# bootstrap; below ROBUST_ROWS_PER_EDGE rows per edge the normal-theory
# correlations with fourth-moment variances are used.
cat("\nSubsets of rows: median SE ratio to the bootstrap (2000 resamples), and the full fourth-moment\n",
    "matrix's error in the edges' error correlations against the scaled form's\n", sep = "")
set.seed(2)
rows <- NULL
for (n in c(300, 600, 1000, 1500, 2400)) {
  sub <- items[sample(nrow(items), n), ]
  b <- partial_correlations(sub, covariance = "bootstrap", replicates = 2000, seed = n)
  nrm <- partial_correlations(sub, covariance = "normal")
  x <- as.matrix(sub)
  omega <- solve(cov(x))
  full <- parvolen:::robust_partials_covariance(x, omega, n - 24)
  scaled_cov <- {
    v <- parvolen:::partials_covariance(omega, n - 24)
    s <- sqrt(diag(full$covmatrix) / diag(v)); v * outer(s, s)
  }
  # the full fourth-moment matrix whatever n (the function switches form by n)
  e <- (sweep(x, 2, colMeans(x)) %*% omega) * rep(1 / sqrt(diag(omega)), each = n)
  up <- which(upper.tri(omega), arr.ind = TRUE)
  r <- -cov2cor(omega)[up]
  inf <- e[, up[, 1]] * e[, up[, 2]] + (e[, up[, 1]]^2 + e[, up[, 2]]^2) * rep(r / 2, each = n)
  full_cov <- crossprod(sweep(inf, 2, colMeans(inf))) / n / (n - 24)
  bc <- cov2cor(b$covmatrix)[upper.tri(b$covmatrix)]
  err <- function(v) mean(abs(cov2cor(v)[upper.tri(v)] - bc))
  rows <- rbind(rows, data.frame(
    n = n, rows_per_edge = round(n / 300, 1),
    se_normal = round(median(sqrt(diag(nrm$covmatrix)) / sqrt(diag(b$covmatrix))), 3),
    se_robust = round(median(sqrt(diag(full_cov)) / sqrt(diag(b$covmatrix))), 3),
    corr_error_full = round(err(full_cov), 4), corr_error_scaled = round(err(scaled_cov), 4),
    smallest_eigen_full = signif(min(eigen(cov2cor(full_cov), TRUE, TRUE)$values), 2),
    form = full$form))
}
print(rows, row.names = FALSE)

# Split halves of the women: no edge differs
women <- bfi[bfi$gender == 2, 1:25]
women <- women[complete.cases(women), ]
cat("\nSplit halves of the women (", nrow(women), " complete rows), 20 random halves:\n",
    "share of the 300 edges with |z| > 1.96 for the halves' difference\n", sep = "")
set.seed(3)
shares <- NULL
for (h in 1:20) {
  half <- sample(rep(1:2, length.out = nrow(women)))
  z <- sapply(c("normal", "robust", "bootstrap"), function(type) {
    a <- partial_correlations(women[half == 1, ], covariance = type, replicates = 1000, seed = h)
    b <- partial_correlations(women[half == 2, ], covariance = type, replicates = 1000, seed = h + 100)
    mean(abs(a$estimates - b$estimates) / sqrt(diag(a$covmatrix) + diag(b$covmatrix)) > 1.96)
  })
  shares <- rbind(shares, z)
}
print(round(rbind(mean = colMeans(shares), se = apply(shares, 2, sd) / sqrt(20)), 4))

# Normal data, the selection table's kind of network (20 nodes, 20% of
# edges, n = 100 and 250): share of the edges whose 95% interval (estimate
# +- 1.96 se) covers the true partial correlation
source(file.path("bench", "network-simulation.R"))
cat("\nNormal data (random networks of 20 nodes, 20% edges; 40 data sets per n):",
    " coverage of the unshrunk 95% intervals\n", sep = "")
cover <- NULL
for (n in c(100, 250, 1000)) {
  for (s in 1:40) {
    net <- simulate_network(20, 0.2, seed = 1000 * n + s)
    x <- draw_data(net, n, seed = 1000 * n + s + 1)
    cover <- rbind(cover, data.frame(n = n, type = c("normal", "robust"), coverage = sapply(c("normal", "robust"), function(type) {
      inp <- partial_correlations(x, covariance = type)
      mean(abs(inp$estimates - net$rho) <= 1.96 * sqrt(diag(inp$covmatrix)))
    })))
  }
}
print(aggregate(coverage ~ type + n, cover, function(v) round(mean(v), 4)))
sink()
