# Simulated Gaussian graphical models and the timing helpers of the network
# benchmarks. Sourcing defines functions only.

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

# CPU seconds (user + system) a process has used, from /proc (Linux; NA
# elsewhere).
process_cpu <- function(pid) {
  stat <- tryCatch(readLines(sprintf("/proc/%d/stat", pid), warn = FALSE), error = function(e) "")
  fields <- strsplit(sub("^.*\\) ", "", stat), " ")[[1L]]
  if (length(fields) < 13L) return(NA_real_)
  (as.double(fields[12L]) + as.double(fields[13L])) / 100  # clock ticks of 1/100 s
}

# The process ids of the current plan's workers, after a first call that
# loads parvolen there.
worker_pids <- function(workers) {
  pids <- unique(unlist(future.apply::future_lapply(seq_len(4 * workers), function(i) {
    Sys.sleep(0.2)
    Sys.getpid()
  })))
  invisible(parvolen::parvolen(c(a = 1, b = 2), diag(2), chains = workers, iterations = 20, seed = 1))
  pids
}

load_average <- function() {
  x <- tryCatch(readLines("/proc/loadavg", n = 1L), error = function(e) "")
  paste(strsplit(x, " ")[[1L]][1:3], collapse = " ")
}
