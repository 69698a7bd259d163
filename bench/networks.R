# Simulated Gaussian graphical models, shared by the network benchmarks.
# Sourcing defines functions only.

# A network of p nodes in which a share `density` of the pairs are edges,
# each with a partial correlation of size uniform on [low, high] and a random
# sign (positive with probability `positive`). The precision matrix is the
# identity with the negated partial correlations off the diagonal, its
# diagonal raised where needed to keep it positive definite, and rescaled to
# a unit diagonal, so that the partial correlations are the ones drawn up to
# that rescaling. Returns the precision matrix, its partial correlations and
# the edges (upper triangle, in column order: the order of
# partial_correlations()), and a data simulator.
simulate_network <- function(p, density = 0.2, low = 0.1, high = 0.4, positive = 0.8,
                             seed = 1L) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (!is.null(old)) assign(".Random.seed", old, globalenv()))
  set.seed(seed)
  pairs <- which(upper.tri(diag(p)))
  edges <- sample(pairs, round(density * length(pairs)))
  pcor <- matrix(0, p, p)
  sign <- ifelse(stats::runif(length(edges)) < positive, 1, -1)
  pcor[edges] <- sign * stats::runif(length(edges), low, high)
  pcor <- pcor + t(pcor)
  omega <- diag(p) - pcor
  smallest <- min(eigen(omega, symmetric = TRUE, only.values = TRUE)$values)
  if (smallest < 0.1) omega <- omega + diag(0.1 - smallest, p)
  omega <- stats::cov2cor(omega)
  truth <- -stats::cov2cor(omega)
  diag(truth) <- 0
  sigma <- solve(omega)
  nodes <- sprintf("v%02d", seq_len(p))
  dimnames(sigma) <- list(nodes, nodes)
  list(p = p, omega = omega, sigma = sigma, truth = truth[upper.tri(truth)],
       edge = truth[upper.tri(truth)] != 0,
       data = function(n, seed) {
         old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
         on.exit(if (!is.null(old)) assign(".Random.seed", old, globalenv()))
         set.seed(seed)
         x <- matrix(stats::rnorm(n * p), n, p) %*% chol(sigma)
         colnames(x) <- nodes
         as.data.frame(x)
       })
}
