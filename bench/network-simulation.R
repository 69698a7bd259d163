# Simulated Gaussian graphical models and the scores of a selected network,
# shared by bench/network-selection.R (the fits) and
# validation/network-selection/score-rules.R (rules scored offline).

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

