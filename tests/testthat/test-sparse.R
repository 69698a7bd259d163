# Decoupled shrinkage and selection: the exact path against soft
# thresholding (uncorrelated estimates), an exhaustive solve over sign
# patterns (small problems) and the optimality conditions (larger ones).

# Largest violation of the optimality conditions of
# min (g - m)'Q(g - m) + lambda sum_pen |g_j| / |m_j| at `g`, relative to
# the size of the terms the gradient sums (rounding is relative to them).
kkt_violation <- function(g, lambda, m, q, pen) {
  r <- drop(q %*% (m - g))
  bound <- ifelse(pen, lambda / 2 / abs(m), 0)
  size <- pmax(drop(abs(q) %*% (abs(m) + abs(g))) + bound, 1e-300)
  on <- pen & g != 0
  off <- pen & g == 0
  max(abs(r[on] - bound[on] * sign(g[on])) / size[on],
      (abs(r[off]) - bound[off]) / size[off],
      abs(r[!pen]) / size[!pen], 0)
}

# The exact solution by trying every sign pattern of the penalized
# coordinates: on a pattern's support the solution solves a linear system,
# and the one pattern whose solution has those signs and leaves every other
# coordinate within its bound is the optimum (the loss is strictly convex).
solve_by_signs <- function(m, q, pen, lambda) {
  k <- length(m)
  mu <- lambda / 2
  w <- ifelse(pen, 1 / abs(m), 0)
  patterns <- as.matrix(expand.grid(rep(list(c(0, -1, 1)), sum(pen))))
  for (i in seq_len(nrow(patterns))) {
    s <- numeric(k)
    s[pen] <- patterns[i, ]
    if (any(s[pen & m == 0] != 0)) next
    a <- which(!pen | s != 0)
    g <- numeric(k)
    if (length(a)) g[a] <- solve(q[a, a, drop = FALSE], (q %*% m)[a] - mu * w[a] * s[a])
    r <- drop(q %*% (m - g))
    off <- which(pen & s == 0 & m != 0)  # a mean of zero: an infinite weight, no bound to meet
    bound <- mu * w[off]
    tol <- 1e-9 * (drop(abs(q) %*% (abs(m) + abs(g)))[off] + bound)
    on <- which(s != 0)
    if (all(sign(g[on]) == s[on]) && all(abs(r[off]) <= bound + tol)) return(g)
  }
  stop("no sign pattern meets the optimality conditions")
}

# The path's solutions at its breakpoints and halfway between them (where
# the exact path is the average of its two ends).
path_points <- function(path) {
  n <- length(path$lambda)
  list(lambda = c(path$lambda, (path$lambda[-1L] + path$lambda[-n]) / 2),
       solutions = rbind(path$solutions, (path$solutions[-1L, , drop = FALSE] +
                                            path$solutions[-n, , drop = FALSE]) / 2))
}

test_that("uncorrelated estimates: breakpoints and solutions are soft thresholding's", {
  est <- c(a = 1.2, b = 0.3, c = -0.05, d = 2, e = -0.6)
  se2 <- c(0.1, 0.2, 0.1, 0.3, 0.05)
  fit <- parvolen(est, covmatrix = diag(se2), chains = 2, iterations = 1000, burnin = 300, seed = 4)
  sp <- sparse_estimates(fit)
  m <- colMeans(as.matrix(fit)[, names(est)])
  expect_equal(sp$mean, m)
  # estimate j leaves soft thresholding's zero where lambda / (2 |m_j| / se2_j) = |m_j|
  expect_equal(sp$path$lambda, c(sort(unname(2 * m^2 / se2), decreasing = TRUE), 0), tolerance = 1e-12)
  points <- path_points(sp$path)
  for (i in seq_along(points$lambda)) {
    threshold <- points$lambda[i] / (2 * abs(m) / se2)
    expect_equal(points$solutions[i, ], sign(m) * pmax(abs(m) - threshold, 0), tolerance = 1e-8)
  }
  expect_identical(sp$models$nonzero, 0:5)
  expect_identical(sp$path$solutions[nrow(sp$path$solutions), ], m)
})

test_that("correlated estimates: the path meets the lasso's optimality conditions", {
  fit <- parvolen(lm(mpg ~ ., data = mtcars), chains = 2, iterations = 1000, burnin = 300, seed = 2)
  sp <- sparse_estimates(fit)
  m <- colMeans(as.matrix(fit)[, names(fit$estimates)])
  q <- solve(fit$covmatrix)
  pen <- fit$penalized
  # the path is in the model's units: Q and the weights 1 / |m| in the same units
  points <- path_points(sp$path)
  for (i in seq_along(points$lambda)) {
    expect_lt(kkt_violation(points$solutions[i, ], points$lambda[i], m, q, pen), 1e-9)
    expect_true(points$solutions[i, "(Intercept)"] != 0)
  }
  expect_identical(sp$models$nonzero, 0:10)
  # the loss of a model restated over the draws, and the choice rule
  draws <- as.matrix(fit)[, names(fit$estimates)]
  model <- sp$models[4, ]
  g <- sp$path$solutions[match(model$lambda, sp$path$lambda), ]
  loss <- apply(draws, 1, function(b) drop(t(g - b) %*% q %*% (g - b)))
  expect_equal(model$loss, mean(loss), tolerance = 1e-8)
  expect_equal(c(model$lower, model$upper), unname(quantile(loss, c(0.05, 0.95))), tolerance = 1e-8)
  full <- apply(draws, 1, function(b) drop(t(m - b) %*% q %*% (m - b)))
  expect_equal(unname(sp$full), c(mean(full), sd(full)), tolerance = 1e-8)
  ok <- sp$models$loss <= mean(full) + sd(full)
  expect_identical(sp$nonzero, min(sp$models$nonzero[ok]))
  expect_identical(sum(sp$estimate[pen] != 0), sp$nonzero)
  expect_identical(sum(coef(sparse_estimates(fit, choose = 2))[pen] != 0), 2L)
  expect_error(sparse_estimates(fit, choose = 99), "^`choose` must be one of the model sizes the path reaches: 0-10\\.$",
               class = "parvolen_input_error")
  out <- gsub("\\s+", " ", paste(capture.output(print(sp)), collapse = " "))
  expect_match(out, paste0(sp$nonzero, " of 10 shrunk estimates non-zero"))
  path <- tempfile(fileext = ".png")
  grDevices::png(path)
  plot(sp)
  grDevices::dev.off()
  expect_gt(file.size(path), 0)
})

test_that("the path equals the exact solve over sign patterns, at and between breakpoints", {
  correlated <- function(seed, k) {
    set.seed(seed)
    a <- matrix(rnorm(k * k), k, k)
    list(q = crossprod(a) + diag(0.05, k), m = rnorm(k) * exp(rnorm(k)))
  }
  # one of a thousand such problems where estimates leave: the fifth enters
  # positive, crosses zero and leaves, the second enters and leaves, both
  # come back (the fifth negative)
  set.seed(949)
  k <- sample(4:8, 1)
  a <- matrix(rnorm(k * k), k, k)
  leaves <- list(q = crossprod(a) + diag(0.05, k), m = rnorm(k) * exp(rnorm(k)))
  tied <- matrix(c(1, 0.9, 0.3, 0.9, 1, 0.3, 0.3, 0.3, 1), 3)
  cases <- list(
    list(name = "estimates leave", q = leaves$q, m = leaves$m, pen = rep(TRUE, 5), leaves = TRUE),
    list(name = "two estimates tie throughout", q = tied, m = c(1, 1, -2), pen = rep(TRUE, 3)),
    list(name = "three enter at one penalty", q = diag(c(1, 4, 1, 2)), m = c(1, 0.5, -1, 0.3),
         pen = rep(TRUE, 4)),
    list(name = "an unpenalized mean of zero, a penalized one", q = tied + diag(0.5, 3),
         m = c(0, 0, 0.8), pen = c(FALSE, TRUE, TRUE)),
    list(name = "strongly correlated, two free", q = correlated(3, 6)$q %*% diag(6:1) %*% correlated(3, 6)$q,
         m = correlated(5, 6)$m, pen = c(TRUE, FALSE, TRUE, TRUE, FALSE, TRUE))
  )
  for (case in cases) {
    path <- dss_path(case$m, case$q, case$pen)
    points <- path_points(path)
    for (i in seq_along(points$lambda)) {
      expect_equal(points$solutions[i, ], solve_by_signs(case$m, case$q, case$pen, points$lambda[i]),
                   tolerance = 1e-9, info = paste(case$name, "lambda", points$lambda[i]))
    }
    # above the first breakpoint nothing penalized is non-zero
    above <- solve_by_signs(case$m, case$q, case$pen, path$lambda[1L] * 1.5)
    expect_true(all(above[case$pen] == 0), info = case$name)
    expect_identical(path$lambda[length(path$lambda)], 0, info = case$name)
    expect_identical(path$solutions[length(path$lambda), ], case$m, info = case$name)
    nonzero <- rowSums(path$solutions[, case$pen, drop = FALSE] != 0)
    expect_identical(any(diff(nonzero) < 0), isTRUE(case$leaves), info = case$name)
  }
  # a penalized estimate whose mean is exactly zero stays zero all along
  expect_true(all(dss_path(c(0, 0, 0.8), tied + diag(0.5, 3), c(FALSE, TRUE, TRUE))$solutions[, 2] == 0))
})

test_that("every model size is on the path, however far below the largest penalty it enters", {
  # a partial-correlation network of 300 edges: weights 1 / |m_j| spread
  # the breakpoints over many orders of magnitude (a grid of penalties down
  # to a 10,000th of the largest missed every size above about 180)
  set.seed(11)
  p <- 25
  omega <- diag(p)
  omega[cbind(1:(p - 1), 2:p)] <- omega[cbind(2:p, 1:(p - 1))] <- 0.3
  x <- matrix(rnorm(2000 * p), 2000, p) %*% chol(solve(omega))
  colnames(x) <- sprintf("v%02d", 1:p)
  inputs <- partial_correlations(x)
  m <- unname(inputs$estimates)
  q <- solve(inputs$covmatrix)
  path <- dss_path(m, q, rep(TRUE, 300))
  expect_identical(path$lambda[length(path$lambda)], 0)
  expect_gt(path$lambda[1L] / min(path$lambda[path$lambda > 0]), 1e6)
  nonzero <- rowSums(path$solutions != 0)
  expect_setequal(nonzero, 0:300)
  points <- path_points(path)
  worst <- max(vapply(seq_along(points$lambda), function(i) {
    kkt_violation(points$solutions[i, ], points$lambda[i], m, q, rep(TRUE, 300))
  }, 0))
  expect_lt(worst, 1e-9)
})

test_that("a fit's sparse estimate can be any size; n_lambda is deprecated", {
  # small effects among large ones: their posterior means are tiny, their
  # penalties enter far below the largest
  est <- c(3, -2, 1.5, 0.02, -0.01, 0.005, 0.3, -0.002)
  names(est) <- letters[seq_along(est)]
  cov <- 0.01 * (diag(8) + 0.4)
  fit <- parvolen(est, covmatrix = cov, chains = 2, iterations = 1000, burnin = 300, seed = 7)
  sp <- sparse_estimates(fit)
  expect_identical(sp$models$nonzero, 0:8)
  for (size in c(0L, 5L, 8L)) {
    chosen <- sparse_estimates(fit, choose = size)
    expect_identical(sum(coef(chosen) != 0), size)
    expect_identical(chosen$models$chosen, sp$models$nonzero == size)
  }
  expect_identical(coef(sparse_estimates(fit, choose = 8)), sp$mean)
  expect_warning(old <- sparse_estimates(fit, n_lambda = 30), "^`n_lambda` is deprecated",
                 class = "parvolen_deprecated_warning")
  expect_identical(old, sp)
  expect_error(sparse_estimates(fit, nlambda = 30), "^`nlambda` is not an argument of sparse_estimates\\(\\)",
               class = "parvolen_input_error")
})

test_that("print() shows a long table of models in part, around the chosen one", {
  est <- stats::setNames(seq(-2, 2, length.out = 40) * rep(c(1, 0.05), 20), sprintf("e%02d", 1:40))
  fit <- parvolen(est, covmatrix = diag(0.02, 40), chains = 2, iterations = 600, burnin = 200, seed = 5)
  sp <- sparse_estimates(fit)
  expect_identical(sp$models$nonzero, 0:40)
  out <- capture.output(print(sp))
  table <- out[(grep("^Models on the path", out) + 2L):(grep("model sizes shown", out) - 1L)]
  sizes <- as.integer(sub("^\\s*(\\d+).*", "\\1", table))
  expect_lte(length(sizes), 30L)
  expect_true(all(intersect(c(0L, 40L, sp$nonzero + (-5:5)), 0:40) %in% sizes))
  expect_false(is.unsorted(sizes, strictly = TRUE))
  expect_match(table[sizes == sp$nonzero], "<-$")
  expect_match(paste(out, collapse = " "), paste0("\\(", length(sizes), " of the 41 model sizes shown"))
  # short tables in full
  expect_identical(shown_models(12L, 3L), 1:12)
  expect_identical(shown_models(100L, 100L), sort(unique(c(round(seq(1, 100, length.out = 19)), 95:100))))
})

test_that("model sizes are written as runs", {
  expect_identical(size_ranges(0:10), "0-10")
  expect_identical(size_ranges(c(0:3, 5L, 7:9)), "0-3, 5, 7-9")
  expect_identical(size_ranges(4L), "4")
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
