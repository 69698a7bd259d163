# Simulated Gaussian graphical models and the scores of a selected network,
# shared by bench/network-selection.R (the fits) and
# validation/network-selection/score-rules.R and merge.R (rules scored offline).

# A network with p nodes and the given share of edges, and its covariance.
simulate_network <- function(p, density, seed) {
  set.seed(seed)
  up <- which(upper.tri(diag(p)))
  edges <- sample(up, max(1L, round(density * length(up))))
  w <- matrix(0, p, p)
  w[edges] <- runif(length(edges), 0.1, 0.4) * sample(c(-1, 1), length(edges), replace = TRUE)
  w <- w + t(w)
  shrink <- 1
  repeat {
    rho <- ifelse(w == 0, 0, sign(w) * (0.1 + (abs(w) - 0.1) * shrink))
    omega <- diag(p) - rho
    if (min(eigen(omega, symmetric = TRUE, only.values = TRUE)$values) >= 0.1) break
    shrink <- shrink * 0.9
  }
  sigma <- solve(omega)
  list(rho = rho[upper.tri(rho)], sigma = (sigma + t(sigma)) / 2, shrink = shrink)
}

draw_data <- function(net, n, seed) {
  set.seed(seed)
  p <- nrow(net$sigma)
  x <- matrix(rnorm(n * p), n, p) %*% chol(net$sigma)
  colnames(x) <- sprintf("V%02d", seq_len(p))
  x
}

# The partial-correlation inputs of a stored network (its per-edge rows
# `e` of an edges file), recomputed from its seed; the stored estimates
# must agree.
stored_inputs <- function(e) {
  net <- simulate_network(e$p[1], e$density[1], e$seed[1])
  inputs <- partial_correlations(draw_data(net, e$n[1], e$seed[1] + 1L))
  stopifnot(max(abs(unname(inputs$estimates) - e$raw)) < 1e-10)
  inputs
}

scores <- function(truth, weights, chosen) {
  real <- truth != 0
  # doubles: the product under the square root passes 2^31 from about 400 pairs
  tp <- as.numeric(sum(chosen & real)); fp <- as.numeric(sum(chosen & !real))
  fn <- as.numeric(sum(!chosen & real)); tn <- as.numeric(sum(!chosen & !real))
  denom <- sqrt((tp + fp) * (tp + fn) * (tn + fp) * (tn + fn))
  data.frame(sensitivity = if (any(real)) tp / (tp + fn) else NA,
             specificity = if (any(!real)) tn / (tn + fp) else NA,
             mcc = if (denom > 0) (tp * tn - fp * fn) / denom else 0,
             mae = mean(abs(ifelse(chosen, weights, 0) - truth)),
             selected = sum(chosen))
}

# Edge vector (upper triangle, column order) of a symmetric p x p matrix.
upper <- function(m) m[upper.tri(m)]

# The estimates refitted on the selected support: the unselected partial
# correlations fixed at zero, the selected ones at their conditional mean
# given that (the constrained maximum of the normal likelihood),
# r_S - V_SU V_UU^-1 r_U.
# Applied to the posterior mean instead of the raw estimates it is the
# projection of the posterior onto the support in the likelihood's metric:
# the sparse vector on that support closest to the posterior mean in
# (g - m)' Q (g - m), as decoupled shrinkage and selection measures loss.
refit_weights <- function(raw, covmatrix, chosen) {
  out <- numeric(length(raw))
  s <- which(chosen); u <- which(!chosen)
  if (!length(s)) return(out)
  out[s] <- if (!length(u)) raw[s] else
    raw[s] - drop(covmatrix[s, u, drop = FALSE] %*% solve(covmatrix[u, u, drop = FALSE], raw[u]))
  out
}
