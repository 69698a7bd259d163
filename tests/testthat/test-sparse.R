# Decoupled shrinkage and selection: the path against soft thresholding
# (uncorrelated estimates) and the optimality conditions (correlated).

test_that("uncorrelated estimates: every solution soft-thresholds the posterior mean", {
  est <- c(a = 1.2, b = 0.3, c = -0.05, d = 2, e = -0.6)
  se2 <- c(0.1, 0.2, 0.1, 0.3, 0.05)
  fit <- parvolen(est, covmatrix = diag(se2), chains = 2, iterations = 1000, burnin = 300, seed = 4)
  sp <- sparse_estimates(fit, n_lambda = 30)
  m <- colMeans(as.matrix(fit)[, names(est)])
  expect_equal(sp$mean, m)
  for (i in seq_along(sp$path$lambda)) {
    threshold <- sp$path$lambda[i] / (2 * abs(m) / se2)
    expect_equal(sp$path$solutions[i, ], sign(m) * pmax(abs(m) - threshold, 0), tolerance = 1e-8)
  }
  expect_identical(range(sp$models$nonzero), c(0L, 5L))
  expect_false(is.unsorted(sp$models$nonzero, strictly = TRUE))
  expect_equal(sp$path$solutions[30, ], m)
})

test_that("correlated estimates: the path meets the lasso's optimality conditions", {
  fit <- parvolen(lm(mpg ~ ., data = mtcars), chains = 2, iterations = 1000, burnin = 300, seed = 2)
  sp <- sparse_estimates(fit, n_lambda = 25)
  m <- colMeans(as.matrix(fit)[, names(fit$estimates)])
  q <- solve(fit$covmatrix)
  pen <- fit$penalized
  for (i in c(3, 10, 18)) {
    g <- sp$path$solutions[i, ]
    lambda <- sp$path$lambda[i]
    gradient <- drop(2 * q %*% (g - m))
    weight <- 1 / abs(m)
    # rounding in the gradient is relative to the terms it sums
    size <- drop(2 * abs(q) %*% abs(g - m)) + lambda * weight
    nonzero <- g != 0 & pen
    expect_lt(max(abs(gradient[nonzero] + lambda * weight[nonzero] * sign(g[nonzero])) / size[nonzero]), 1e-8)
    expect_true(all(abs(gradient[!nonzero & pen]) <= lambda * weight[!nonzero & pen] + 1e-8 * size[!nonzero & pen]))
    expect_lt(abs(gradient[!pen]) / size[!pen], 1e-8)
    expect_true(g[["(Intercept)"]] != 0)
  }
  # the loss of a model restated over the draws, and the choice rule
  draws <- as.matrix(fit)[, names(fit$estimates)]
  model <- sp$models[4, ]
  g <- sp$path$solutions[match(model$lambda, sp$path$lambda), ]
  loss <- apply(draws, 1, function(b) drop(t(g - b) %*% q %*% (g - b)))
  expect_equal(model$loss, mean(loss), tolerance = 1e-8)
  full <- apply(draws, 1, function(b) drop(t(m - b) %*% q %*% (m - b)))
  expect_equal(unname(sp$full), c(mean(full), sd(full)), tolerance = 1e-8)
  ok <- sp$models$loss <= mean(full) + sd(full)
  expect_identical(sp$nonzero, min(sp$models$nonzero[ok]))
  expect_identical(sum(sp$estimate[pen] != 0), sp$nonzero)
  expect_identical(sum(coef(sparse_estimates(fit, choose = 2))[pen] != 0), 2L)
  expect_error(sparse_estimates(fit, choose = 99), "^`choose` must be one of the model sizes",
               class = "parvolen_input_error")
  out <- gsub("\\s+", " ", paste(capture.output(print(sp)), collapse = " "))
  expect_match(out, paste0(sp$nonzero, " of 10 shrunk estimates non-zero"))
  path <- tempfile(fileext = ".png")
  grDevices::png(path)
  plot(sp)
  grDevices::dev.off()
  expect_gt(file.size(path), 0)
})

test_that("the active set and coordinate descent find the same solutions", {
  set.seed(3)
  x <- matrix(rnorm(200), 40, 5)
  x[, 2] <- x[, 1] + 0.1 * rnorm(40)   # two collinear columns
  q <- crossprod(cbind(1, x))
  m <- c(2, 0.5, -0.3, 0.2, -0.05, 0.8)
  gram <- q * outer(m, m)
  linear <- drop(gram %*% rep(1, 6))
  pen <- 2:6
  for (lambda in c(5, 1, 0.2, 0.01)) {
    exact <- dss_active_set(rep(0, 6), gram, linear, pen, 1L, lambda)
    descent <- dss_descent(rep(0, 6), gram, linear, pen, 1L, lambda, 1e-13, 200000L)
    expect_equal(exact, descent, tolerance = 1e-6, info = lambda)
  }
})
