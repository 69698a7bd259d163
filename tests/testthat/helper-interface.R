# Small fixture shared by the interface tests: four named estimates with a
# correlated covariance matrix, and a fitted linear model.
fixture_estimates <- function() c("(Intercept)" = 5, a = 1.5, b = -0.2, c = 0.05)

fixture_covmatrix <- function() {
  v <- diag(c(0.5, 0.2, 0.2, 0.3))
  v[2, 3] <- v[3, 2] <- 0.05
  v
}

quick_fit <- function(..., x = fixture_estimates(), covmatrix = fixture_covmatrix(), chains = 2) {
  parvolen(x, covmatrix = covmatrix, chains = chains, iterations = 200, burnin = 50, seed = 7, ...)
}
