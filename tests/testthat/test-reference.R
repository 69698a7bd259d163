# The compiled samplers against a plain R statement of the same Gibbs steps,
# drawing from R's generator in the same order (rnorm, rgamma and runif take
# one value of norm_rand, Rf_rgamma and unif_rand each). The linear algebra
# is R's own (chol, backsolve, solve), so the draws agree up to rounding in
# the last bits, not exactly.

reference_draw <- function(precision, prior_precision, linear_term) {
  a <- precision
  diag(a) <- diag(a) + prior_precision
  u <- chol(a)
  mean <- backsolve(u, backsolve(u, linear_term, transpose = TRUE))
  mean + backsolve(u, rnorm(length(linear_term)))
}

inverse_gaussian_ref <- function(mu) {
  z <- rnorm(1)
  y <- z * z
  c <- 0.5 * mu * y
  x <- mu / (1 + c + sqrt(c * (c + 2)))
  u <- runif(1)
  if (!isTRUE(x > 0) && mu > 0 && y > 0) return(1 / y)
  if (!(u <= mu / (x + mu))) x <- (mu * mu) / x
  x
}

# sampler: "ridge", "lasso" or "horseshoe"; hp: group a, b, scale and, for
# the horseshoe, local a, b, scale.
reference_chain <- function(sampler, estimates, covmatrix, group, num_groups, penalized,
                            iterations, burnin, thin, hp, offset) {
  k <- length(estimates)
  precision <- solve(covmatrix)
  linear_term <- drop(precision %*% estimates)
  idx <- group + 1L
  members <- lapply(seq_len(num_groups), function(g) which(idx == g & penalized == 1L))
  lambda2 <- gamma2 <- rep(1, num_groups)
  tau2 <- psi2 <- rep(1, k)
  lpe <- lambda2[idx]
  keep <- list(beta = NULL, tau2 = NULL, psi2 = NULL, lambda2 = NULL, gamma2 = NULL)
  for (t in seq_len(burnin + iterations) - 1L) {
    local <- if (sampler == "ridge") 1 else tau2
    beta <- reference_draw(precision, (1 / (local * lpe)) * penalized, linear_term)
    if (sampler == "lasso") {
      for (j in seq_len(k)) {
        tau2[j] <- 1 / inverse_gaussian_ref(sqrt(lpe[j] / (beta[j] * beta[j]))) + offset
      }
    } else if (sampler == "horseshoe") {
      for (j in seq_len(k)) {
        rate <- (beta[j] * beta[j]) / (lpe[j] + lpe[j]) + psi2[j]
        tau2[j] <- 1 / rgamma(1, hp[4] + 0.5, scale = 1 / rate) + offset
      }
      for (j in seq_len(k)) {
        psi2[j] <- rgamma(1, hp[4] + hp[5], scale = 1 / (1 / tau2[j] + 1 / hp[6]))
      }
    }
    for (g in seq_len(num_groups)) {
      s <- gamma2[g]
      for (i in members[[g]]) {
        s <- s + if (sampler == "ridge") (beta[i] * beta[i]) * 0.5 else
          (beta[i] * beta[i]) / (tau2[i] + tau2[i])
      }
      lambda2[g] <- 1 / rgamma(1, length(members[[g]]) * 0.5 + hp[1], scale = 1 / s)
      gamma2[g] <- rgamma(1, hp[1] + hp[2], scale = 1 / (1 / hp[3] + 1 / lambda2[g]))
    }
    lpe <- lambda2[idx] + offset
    if (t >= burnin && (t - burnin + 1L) %% thin == 0L) {
      keep$beta <- rbind(keep$beta, beta)
      keep$tau2 <- rbind(keep$tau2, tau2)
      keep$psi2 <- rbind(keep$psi2, psi2)
      keep$lambda2 <- rbind(keep$lambda2, lambda2)
      keep$gamma2 <- rbind(keep$gamma2, gamma2)
    }
  }
  keep <- lapply(keep, unname)
  switch(sampler,
    ridge = keep[c("beta", "lambda2", "gamma2")],
    lasso = keep[c("beta", "lambda2", "gamma2", "tau2")],
    horseshoe = keep[c("beta", "tau2", "gamma2", "psi2", "lambda2")])
}

reference_inputs <- function(k = 7) {
  set.seed(101)
  a <- matrix(rnorm(k * k), k)
  cov <- crossprod(a) / k + diag(0.5, k)
  list(estimates = c(2.5, -1.5, rnorm(k - 2, sd = 0.3)), covmatrix = (cov + t(cov)) / 2,
       group = rep(0:2, length.out = k), penalized = c(1L, 1L, 0L, rep(1L, k - 3)))
}

test_that("each sampler follows its Gibbs steps draw for draw", {
  x <- reference_inputs()
  hp <- c(0.5, 0.5, 1, 0.5, 0.5, 1)
  cases <- list(
    list(sampler = "ridge", offset = 0.01),
    list(sampler = "lasso", offset = 0.01),
    list(sampler = "horseshoe", offset = 0)
  )
  for (case in cases) {
    routine <- function() {
      common <- list(x$estimates, x$covmatrix, x$group, 3L, x$penalized, 40L, 5L, 2L,
                     hp[1], hp[2], hp[3])
      tail_args <- list(FALSE, numeric(0), case$offset)
      switch(case$sampler,
        ridge = do.call(normal_ridge_cpp, c(common, tail_args)),
        lasso = do.call(normal_lasso_cpp, c(common, tail_args)),
        horseshoe = do.call(normal_horseshoe_cpp, c(common, as.list(hp[4:6]), tail_args)))
    }
    set.seed(7)
    got <- routine()
    set.seed(7)
    want <- reference_chain(case$sampler, x$estimates, x$covmatrix, x$group, 3L, x$penalized,
                            40L, 5L, 2L, hp, case$offset)
    expect_identical(names(got), names(want), label = case$sampler)
    expect_identical(lapply(got, dim), lapply(want, dim), label = case$sampler)
    expect_equal(got, want, tolerance = 1e-10, label = case$sampler)
  }
})

test_that("the ridge with fixed group variances draws from one normal throughout", {
  x <- reference_inputs(6)
  values <- c(0.5, 2, 1)
  set.seed(11)
  got <- normal_ridge_cpp(x$estimates, x$covmatrix, x$group, 3L, x$penalized, 25L, 0L, 1L,
                          0.5, 0.5, 1, TRUE, values, 0.3)
  set.seed(11)
  precision <- solve(x$covmatrix)
  linear_term <- drop(precision %*% x$estimates)
  prior <- (1 / values[x$group + 1L]) * x$penalized
  want <- t(vapply(1:25, function(i) reference_draw(precision, prior, linear_term),
                   numeric(6)))
  expect_null(got$lambda2)
  expect_null(got$gamma2)
  expect_equal(got$beta, want, tolerance = 1e-10)
})
