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

# The political democracy model of lavaan's tutorial, marker identified
# unless lavaan::sem() is told otherwise (std.lv = TRUE).
political_democracy <- function(data = lavaan::PoliticalDemocracy, ...) {
  lavaan::sem("
    ind60 =~ x1 + x2 + x3
    dem60 =~ y1 + y2 + y3 + y4
    dem65 =~ y5 + y6 + y7 + y8
    dem60 ~ ind60
    dem65 ~ ind60 + dem60
    y1 ~~ y5
    y2 ~~ y4 + y6
    y3 ~~ y7
    y4 ~~ y8
    y6 ~~ y8", data = data, ...)
}
