# partial_correlations(): the estimates, their normal-theory and bootstrap
# covariance matrices, missing values and refused data.

# A covariance matrix with partial correlations of both signs and sizes.
network_sigma <- function(p) {
  omega <- diag(p)
  for (i in seq_len(p - 1L)) omega[i, i + 1L] <- omega[i + 1L, i] <- 0.4
  omega[1L, p] <- omega[p, 1L] <- -0.25
  if (p > 3L) omega[1L, 3L] <- omega[3L, 1L] <- 0.2
  solve(omega)
}

normal_rows <- function(n, sigma) {
  matrix(stats::rnorm(n * ncol(sigma)), n) %*% chol(sigma)
}

partials_of <- function(s) {
  r <- -stats::cov2cor(solve(s))
  r[upper.tri(r)]
}

# Central differences of the partial correlations in the distinct entries
# of a covariance matrix (its lower triangle, column by column).
numeric_jacobian <- function(s) {
  p <- ncol(s)
  entries <- which(lower.tri(s, diag = TRUE), arr.ind = TRUE)
  at <- function(v) {
    m <- matrix(0, p, p)
    m[entries] <- v
    m[entries[, 2:1]] <- v
    partials_of(m)
  }
  v0 <- s[entries]
  vapply(seq_along(v0), function(e) {
    h <- replace(numeric(length(v0)), e, 1e-6)
    (at(v0 + h) - at(v0 - h)) / 2e-6
  }, numeric(p * (p - 1) / 2))
}

test_that("estimates are the partial correlations of every pair, named a--b in column order", {
  set.seed(11)
  x <- normal_rows(60, network_sigma(4))
  colnames(x) <- c("anx", "dep", "sleep", "fat")
  pc <- partial_correlations(x)
  expect_s3_class(pc, c("parvolen_partial_correlations", "parvolen_inputs"), exact = TRUE)
  expect_named(pc$estimates, c("anx--dep", "anx--sleep", "dep--sleep", "anx--fat", "dep--fat",
                               "sleep--fat"))
  expect_identical(dimnames(pc$covmatrix), list(names(pc$estimates), names(pc$estimates)))
  expect_identical(pc$nodes, colnames(x))
  expect_identical(pc$unpenalized, character())
  # independently: the correlation of the residuals given the other variables
  residual <- function(v, given) stats::residuals(stats::lm(x[, v] ~ x[, given]))
  for (pair in list(c(1, 2), c(3, 4), c(1, 4))) {
    others <- setdiff(1:4, pair)
    expected <- stats::cor(residual(pair[1], others), residual(pair[2], others))
    expect_equal(pc$estimates[[paste(colnames(x)[pair], collapse = "--")]], expected,
                 tolerance = 1e-12)
  }
  # a data frame gives the same, and unnamed matrix columns are V1, V2, ...
  expect_equal(partial_correlations(as.data.frame(x))$estimates, pc$estimates)
  expect_identical(partial_correlations(unname(x))$nodes, paste0("V", 1:4))
})

test_that("the normal-theory covariance is the delta method of the Wishart covariance of S", {
  sigma <- network_sigma(5)
  p <- ncol(sigma)
  m <- 37
  # numerical derivatives of the partial correlations in the distinct
  # entries of S, times Cov(s_ij, s_kl) = (s_ik s_jl + s_il s_jk) / m
  entries <- which(lower.tri(sigma, diag = TRUE), arr.ind = TRUE)
  v0 <- sigma[entries]
  jacobian <- numeric_jacobian(sigma)
  wishart <- outer(seq_along(v0), seq_along(v0), function(a, b) {
    i <- entries[a, 1]; j <- entries[a, 2]; k <- entries[b, 1]; l <- entries[b, 2]
    (sigma[cbind(i, k)] * sigma[cbind(j, l)] + sigma[cbind(i, l)] * sigma[cbind(j, k)]) / m
  })
  closed <- parvolen:::partials_covariance(solve(sigma), m)
  expect_equal(closed, jacobian %*% wishart %*% t(jacobian), tolerance = 1e-7,
               ignore_attr = TRUE)
  r <- partials_of(sigma)
  expect_equal(diag(closed), (1 - r^2)^2 / m)

  # partial_correlations() uses m = n - p + 1 at the sample precision matrix
  set.seed(3)
  x <- normal_rows(50, sigma)
  expect_equal(partial_correlations(x)$covmatrix,
               parvolen:::partials_covariance(solve(stats::cov(x)), 50 - p + 1),
               ignore_attr = TRUE)
})

test_that("the normal-theory covariance matches simulated sampling variation, with n - p + 1", {
  # 2,000 normal samples of n = 40 rows of p = 8 variables: the formula at
  # the true matrix with m = 33 against the simulated covariance of the
  # estimates, along three directions. Each comparison allows four Monte
  # Carlo standard errors of the simulated quadratic form (about 3 % of it);
  # m = n - 1 = 39 would be 18 % off.
  sigma <- network_sigma(8)
  n <- 40
  truth <- partials_of(sigma)
  set.seed(2024)
  sims <- t(replicate(2000, partials_of(stats::cov(normal_rows(n, sigma)))))
  formula <- parvolen:::partials_covariance(solve(sigma), n - 8 + 1)
  centred <- sweep(sims, 2, colMeans(sims))
  eig <- eigen(formula, symmetric = TRUE)$vectors
  k <- length(truth)
  directions <- list(largest = eig[, 1], smallest = eig[, k], sum = rep(1, k) / sqrt(k))
  for (d in names(directions)) {
    a <- directions[[d]]
    form <- drop(centred %*% a)^2
    expect_lt(abs(mean(form) - drop(a %*% formula %*% a)), 4 * stats::sd(form) / sqrt(2000),
              label = paste("simulated minus formula along", d))
  }
  total <- rowSums(centred^2)
  expect_lt(abs(mean(total) - sum(diag(formula))), 4 * stats::sd(total) / sqrt(2000))
  expect_gt(abs(mean(total) - sum(diag(formula)) * 33 / 39), 4 * stats::sd(total) / sqrt(2000))
})

test_that("the bootstrap covariance agrees with the closed form on normal data", {
  # n = 5000 rows, 2,000 resamples. The bootstrap's error has two parts: the
  # Monte Carlo error of the resamples (sqrt(2 / 2000) = 3.2 % of a
  # variance) and the sampling error of the data's fourth moments that it
  # rests on. Over 20 data sets of this design the ratio of bootstrap to
  # closed-form variance had a standard deviation of 0.038-0.046 per edge
  # (mean -0.008 to 0.004), the difference between their correlation
  # matrices one of 0.021-0.039 per entry; four of those are allowed.
  set.seed(105)
  x <- normal_rows(5000, network_sigma(4))
  normal <- partial_correlations(x)
  boot <- partial_correlations(x, covariance = "bootstrap", replicates = 2000, seed = 9)
  expect_identical(boot$estimates, normal$estimates)
  expect_identical(boot$replicates, 2000L)
  expect_lt(max(abs(diag(boot$covmatrix) / diag(normal$covmatrix) - 1)), 4 * 0.046)
  expect_lt(max(abs(stats::cov2cor(boot$covmatrix) - stats::cov2cor(normal$covmatrix))),
            4 * 0.039)
})

test_that("the bootstrap is reproducible under a seed and leaves the caller's stream alone", {
  set.seed(8)
  x <- normal_rows(80, network_sigma(4))
  set.seed(99)
  before <- .Random.seed
  a <- partial_correlations(x, covariance = "bootstrap", replicates = 300, seed = 4)
  expect_identical(.Random.seed, before)
  b <- partial_correlations(x, covariance = "bootstrap", replicates = 300, seed = 4)
  c <- partial_correlations(x, covariance = "bootstrap", replicates = 300, seed = 5)
  expect_identical(a, b)
  expect_false(identical(a$covmatrix, c$covmatrix))
  # without a seed it draws from the current stream
  set.seed(4)
  d <- partial_correlations(x, covariance = "bootstrap", replicates = 300)
  expect_identical(d$covmatrix, a$covmatrix)
})

test_that("missing values: listwise by default, pairwise on request, each with its n", {
  set.seed(21)
  x <- normal_rows(70, network_sigma(4))
  colnames(x) <- letters[1:4]
  x[1:5, 1] <- NA
  x[6:12, 2] <- NA
  x[c(1, 13), 3] <- NA
  listwise <- partial_correlations(x)
  complete <- x[stats::complete.cases(x), ]
  expect_identical(listwise$n, nrow(complete))
  expect_identical(listwise$rows, 70L)
  expect_equal(listwise$estimates, partial_correlations(complete)$estimates)
  expect_equal(listwise$covmatrix, partial_correlations(complete)$covmatrix)

  pairwise <- partial_correlations(x, missing = "pairwise")
  expect_identical(pairwise$n, 70L - 7L - 5L)  # a--b: observed together on 58 rows
  expect_equal(pairwise$estimates,
               partials_of(stats::cov(x, use = "pairwise.complete.obs")), ignore_attr = TRUE)
  expect_equal(pairwise$covmatrix,
               parvolen:::partials_covariance(solve(stats::cov(x, use = "pairwise.complete.obs")),
                                              58 - 4 + 1), ignore_attr = TRUE)
  boot <- partial_correlations(x, missing = "pairwise", covariance = "bootstrap",
                               replicates = 200, seed = 1)
  expect_identical(dim(boot$covmatrix), c(6L, 6L))
})

test_that("the inputs go into parvolen() in one call and selected() names the edges", {
  set.seed(31)
  x <- normal_rows(300, network_sigma(4))
  colnames(x) <- c("a", "b", "c", "d")
  fit <- parvolen(partial_correlations(x), chains = 2, iterations = 400, burnin = 100, seed = 1)
  expect_named(coef(fit), c("a--b", "a--c", "b--c", "a--d", "b--d", "c--d"))
  expect_true(all(fit$penalized))
  kept <- selected(fit)
  expect_named(kept, names(coef(fit)))
  # the chain's edges (0.4 in the precision matrix) are clear at n = 300
  expect_true(all(kept[c("a--b", "b--c", "c--d")]))
})

test_that("print() says what the estimates rest on", {
  set.seed(1)
  x <- normal_rows(40, network_sigma(3))
  x[1, 1] <- NA
  expect_output(print(partial_correlations(x)),
                paste0("Partial correlations of 3 variables: 3 edges\n",
                       "Observations: 39 complete rows of 40 \\(listwise deletion\\)\n",
                       "Covariance: normal theory, delta method with n - p \\+ 1 = 37"))
  expect_output(print(partial_correlations(x, covariance = "bootstrap", replicates = 50, seed = 1,
                                           missing = "pairwise")),
                paste0("Observations: 39 \\(fewest rows observed for a pair, of 40; pairwise ",
                       "deletion\\)\nCovariance: nonparametric bootstrap, 50 resamples"))
})

test_that("unusable data and arguments are refused, naming the argument", {
  set.seed(2)
  good <- as.data.frame(normal_rows(30, network_sigma(3)))
  names(good) <- c("a", "b", "c")
  collinear <- transform(good, d = a + b)
  cases <- list(
    list(list(good["a"]), "^`data` must have at least two variables \\(columns\\), not 1\\."),
    list(list(cbind(good, g = "x", f = factor(1))),
         "^`data` must hold numeric columns only; not numeric: 'g', 'f'\\."),
    list(list(transform(good, k = 3)), "^`data` has constant columns \\(in the complete rows\\): 'k'\\."),
    # n = p + 1 rows leave 2 observations per partial correlation: all of them +-1
    list(list(good[1:4, ]), paste0("^`data` has 4 complete rows for 3 variables \\(columns\\); at least 5 ",
                                   "are needed: .* and with 2 it is -1 or 1\\.$")),
    list(list(transform(good, a = replace(a, 1:27, NA))),
         "^`data` has 3 complete rows .* \\(or choose missing = \"pairwise\"\\): "),
    list(list(collinear), "^`data` gives a covariance matrix that is not positive definite"),
    list(list(stats::setNames(good, c("a", "b--c", "d"))),
         "^`data` has column names containing \"--\".*'b--c'"),
    list(list(stats::setNames(good, c("a", "a", "d"))), "^`data` has duplicated column names: 'a'\\."),
    list(list(transform(good, a = replace(a, 2, Inf))), "^`data` holds infinite values in: 'a'\\."),
    list(list(list(a = 1:3, b = 3:1)), "^`data` must be a data frame or a numeric matrix"),
    list(list(matrix(letters[1:9], 3)), "^`data` must be numeric, not character\\."),
    list(list(good, covariance = "sandwich"), "^`covariance` must be one of \"auto\", \"normal\", \"robust\", \"bootstrap\""),
    list(list(good, missing = "fiml"), "^`missing` must be one of \"listwise\", \"pairwise\""),
    list(list(good, covariance = "bootstrap", replicates = 3),
         "^`replicates` must exceed the number of partial correlations \\(3\\)"),
    list(list(good, covariance = "bootstrap", replicates = 2.5), "^`replicates` must be a single whole number"),
    list(list(good, covariance = "bootstrap", seed = "a"), "^`seed` must be a single whole number")
  )
  for (case in cases) {
    expect_error(do.call(partial_correlations, case[[1]]), case[[2]], class = "parvolen_input_error")
  }
  # five rows of three variables: most resamples repeat a row and are singular
  expect_warning(
    expect_error(partial_correlations(good[1:5, ], covariance = "bootstrap", replicates = 100, seed = 1),
                 "^`data` has too few distinct rows for the bootstrap: [0-9]+ of 100 resamples",
                 class = "parvolen_input_error"),
    class = "parvolen_small_sample_warning")
})

test_that("samples too small for the normal approximation warn, from p + 2 rows up to n - p + 1 = 19", {
  set.seed(3)
  x <- normal_rows(40, network_sigma(6))
  colnames(x) <- letters[1:6]
  for (n in c(8, 24)) {  # n - p + 1 = 3 and 19
    expect_warning(out <- partial_correlations(x[seq_len(n), ]),
                   paste0("^`data` has ", n, " complete rows for 6 variables: the partial correlations ",
                          "rest on n - p \\+ 1 = ", n - 5, " observations, too few"),
                   class = "parvolen_small_sample_warning")
    expect_identical(out$n, as.integer(n))
  }
  expect_no_warning(partial_correlations(x[1:25, ]))  # n - p + 1 = 20
  expect_warning(partial_correlations(x[1:24, ], missing = "pairwise"),
                 "rows on which its scarcest pair of variables is observed for 6 variables",
                 class = "parvolen_small_sample_warning")
})

test_that("the fourth-moment covariance is the delta method of the empirical covariance of S", {
  # numerical derivatives of the partial correlations in the distinct
  # entries of S, times the empirical covariance of the rows' products
  # (x_i - mean_i)(x_j - mean_j): an independent statement of the closed form
  set.seed(5)
  p <- 4
  n <- 400
  x <- normal_rows(n, network_sigma(p))^3 / 3  # heavy tails: far from normal theory
  colnames(x) <- letters[1:p]
  s <- stats::cov(x)
  entries <- which(lower.tri(s, diag = TRUE), arr.ind = TRUE)
  jacobian <- numeric_jacobian(s)
  centred <- sweep(x, 2, colMeans(x))
  products <- centred[, entries[, 1]] * centred[, entries[, 2]]
  gamma <- crossprod(sweep(products, 2, colMeans(products))) / n
  m <- n - p + 1
  expected <- jacobian %*% gamma %*% t(jacobian) / m
  robust <- partial_correlations(x, covariance = "robust")
  expect_identical(robust$covariance, "robust")
  expect_identical(robust$robust_form, "full")
  expect_equal(unname(robust$covmatrix), expected, tolerance = 1e-6)
  # heavy tails: the normal-theory variances are far off, in either direction
  normal <- partial_correlations(x, covariance = "normal")
  expect_gt(max(abs(log(diag(robust$covmatrix) / diag(normal$covmatrix)))), log(2))

  # with fewer than 20 rows per edge: normal-theory correlations of the
  # estimates, fourth-moment variances
  few <- partial_correlations(x[1:100, ], covariance = "robust")
  expect_identical(few$robust_form, "scaled")
  base <- partial_correlations(x[1:100, ], covariance = "normal")$covmatrix
  full <- parvolen:::robust_partials_covariance(x[1:100, ], solve(stats::cov(x[1:100, ])), 97)
  expect_equal(cov2cor(few$covmatrix), cov2cor(base))
  expect_equal(diag(few$covmatrix), diag(full$covmatrix), ignore_attr = TRUE)
  expect_output(print(few), "distribution-free \\(fourth moments\\).*normal-theory correlations")
  expect_error(partial_correlations(x, covariance = "robust", missing = "pairwise"),
               "^`covariance` \"robust\" needs complete rows", class = "parvolen_input_error")
})

test_that("the default covariance is the fourth-moment one from n - p + 1 = 200 on", {
  set.seed(6)
  x <- normal_rows(300, network_sigma(4))
  cases <- list(list(rows = 202, missing = "listwise", covariance = "normal"),
                list(rows = 203, missing = "listwise", covariance = "robust"),
                list(rows = 300, missing = "pairwise", covariance = "normal"))
  for (case in cases) {
    inputs <- partial_correlations(x[seq_len(case$rows), ], missing = case$missing)
    expect_identical(inputs$covariance, case$covariance)
  }
})
