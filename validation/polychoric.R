# Polychoric (and mixed) partial correlations: are the delta-method
# covariances right? A latent normal network with known partial
# correlations is cut into ordered categories; over many samples, the
# intervals estimate +- 1.96 se should cover the true partial correlations
# 95% of the time, and the covariance matrix partial_correlations() gives
# should agree with the Monte Carlo covariance of the estimates.
#
#   R_LIBS=/work/lib-<branch> nice Rscript validation/polychoric.R [replications]
#
# Writes validation/polychoric.csv (one row per cell) and
# validation/polychoric.md (the table with how to read it).

library(parvolen)
args <- commandArgs(trailingOnly = TRUE)
replications <- if (length(args)) as.integer(args[1L]) else 500L

# Eight nodes: a ring of edges and two chords, both signs, 0.15 to 0.35.
p <- 8L
truth <- matrix(0, p, p)
ring <- cbind(1:p, c(2:p, 1L))
truth[ring] <- c(0.35, 0.3, -0.25, 0.3, 0.2, -0.2, 0.3, 0.25)
truth[cbind(c(1L, 3L), c(5L, 7L))] <- c(0.15, -0.2)
truth <- truth + t(truth)
omega <- -truth
diag(omega) <- 1
stopifnot(min(eigen(omega, only.values = TRUE)$values) > 0.1)
sigma <- stats::cov2cor(solve(omega))
true_rho <- truth[upper.tri(truth)]
nodes <- paste0("y", seq_len(p))

cut_items <- function(z, thresholds) {
  out <- vapply(seq_len(ncol(z)), function(j) findInterval(z[, j], thresholds) + 1L,
                integer(nrow(z)))
  colnames(out) <- nodes
  out
}

cells <- list(
  list(cell = "polychoric, 4 categories, symmetric", type = "polychoric", n = 300L,
       thresholds = c(-1, 0, 1)),
  list(cell = "polychoric, 5 categories, skewed", type = "polychoric", n = 300L,
       thresholds = c(-1.5, -0.8, 0, 0.5)),
  list(cell = "polychoric, 5 categories, skewed", type = "polychoric", n = 1000L,
       thresholds = c(-1.5, -0.8, 0, 0.5)),
  list(cell = "mixed: 4 ordinal (5 categories, skewed), 4 continuous", type = "mixed",
       n = 300L, thresholds = c(-1.5, -0.8, 0, 0.5))
)

run_cell <- function(cell, seed) {
  set.seed(seed)
  k <- length(true_rho)
  est <- matrix(NA_real_, replications, k)
  covs <- array(NA_real_, c(replications, k, k))
  failed <- 0L
  for (r in seq_len(replications)) {
    z <- MASS::mvrnorm(cell$n, rep(0, p), sigma)
    items <- as.data.frame(cut_items(z, cell$thresholds))
    if (cell$type == "mixed") {
      items[1:4] <- lapply(items[1:4], ordered)
      items[5:8] <- as.data.frame(z[, 5:8])
    }
    inputs <- tryCatch(suppressWarnings(partial_correlations(items, type = cell$type)),
                       error = function(e) NULL)
    if (is.null(inputs)) {
      failed <- failed + 1L
      next
    }
    est[r, ] <- inputs$estimates
    covs[r, , ] <- inputs$covmatrix
  }
  ok <- !is.na(est[, 1L])
  est <- est[ok, , drop = FALSE]
  covs <- covs[ok, , , drop = FALSE]
  se <- sqrt(t(apply(covs, 1L, diag)))
  covered <- abs(est - rep(true_rho, each = nrow(est))) <= 1.96 * se
  delta <- apply(covs, c(2L, 3L), mean)            # average delta-method covariance
  mc <- stats::cov(est)                              # Monte Carlo covariance
  half <- seq_len(nrow(est)) <= nrow(est) / 2
  noise <- stats::cov(est[half, ]) - stats::cov(est[!half, ])
  off <- upper.tri(mc)
  ratio <- diag(delta) / diag(mc)
  m <- cell$n - p + 1
  data.frame(
    cell = cell$cell, n = cell$n, replications = nrow(est), failed = failed,
    coverage = mean(covered), coverage_min = min(colMeans(covered)),
    coverage_max = max(colMeans(covered)),
    variance_ratio = mean(ratio), variance_ratio_min = min(ratio), variance_ratio_max = max(ratio),
    variance_ratio_with_n = mean(ratio) * m / cell$n,
    covariance_correlation = stats::cor(delta[off], mc[off]),
    covariance_relative_error = sqrt(sum((delta - mc)^2) / sum(mc^2)),
    halves_relative_difference = sqrt(sum(noise^2) / sum(mc^2)),
    bias_mean_abs = mean(abs(colMeans(est) - true_rho)),
    stringsAsFactors = FALSE)
}

started <- Sys.time()
rows <- lapply(seq_along(cells), function(i) {
  t0 <- Sys.time()
  row <- run_cell(cells[[i]], seed = 100 + i)
  row$seconds <- round(as.numeric(difftime(Sys.time(), t0, units = "secs")))
  print(row, digits = 3)
  row
})
table <- do.call(rbind, rows)
utils::write.csv(table, "validation/polychoric.csv", row.names = FALSE)
print(table, digits = 3)
cat("total", format(Sys.time() - started), "\n")
source("validation/polychoric-report.R")
polychoric_report(table, replications)
