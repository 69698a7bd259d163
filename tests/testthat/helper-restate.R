# Plain-R re-statements of the three samplers, written from the model
# description rather than from the C++ code. Under one seed they take the
# same random values in the same order as the compiled routines, so their
# draws agree up to rounding in the linear algebra.

restate_coefficients <- function(precision, prior_precision, linear_term) {
  k <- length(linear_term)
  if (k == 0) return(numeric())
  u <- chol(precision + diag(prior_precision, k))
  m <- backsolve(u, backsolve(u, linear_term, transpose = TRUE))
  m + backsolve(u, rnorm(k))
}

restate_group_step <- function(beta, tau2, group, penalized, num_groups, gamma2, a, b, scale) {
  lambda2 <- numeric(num_groups)
  for (g in seq_len(num_groups)) {
    members <- which(group == g - 1L & penalized == 1)
    s <- gamma2[g]
    for (i in members) {
      s <- s + if (is.null(tau2)) beta[i]^2 * 0.5 else beta[i]^2 / (tau2[i] + tau2[i])
    }
    lambda2[g] <- 1 / rgamma(1, shape = length(members) * 0.5 + a, scale = 1 / s)
    gamma2[g] <- rgamma(1, shape = a + b, scale = 1 / (1 / scale + 1 / lambda2[g]))
  }
  list(lambda2 = lambda2, gamma2 = gamma2)
}

restate_run <- function(prior, estimates, covmatrix, group, num_groups, penalized,
                        iterations, burnin, thin, group_a, group_b, group_scale,
                        local_a = NA, local_b = NA, local_scale = NA,
                        fix_lambda2 = FALSE, lambda2_values = numeric(),
                        variance_offset = 0) {
  k <- length(estimates)
  precision <- if (k == 0) covmatrix else chol2inv(chol(covmatrix))
  linear_term <- drop(precision %*% estimates)
  if (prior == "ridge" && fix_lambda2) {
    pp <- penalized / lambda2_values[group + 1L]
    beta <- matrix(0, iterations, k)
    for (r in seq_len(iterations)) beta[r, ] <- restate_coefficients(precision, pp, linear_term)
    return(list(beta = beta, lambda2 = NULL, gamma2 = NULL))
  }
  lambda2 <- if (fix_lambda2) lambda2_values else rep(1, num_groups)
  gamma2 <- lambda2
  tau2 <- psi2 <- rep(1, k)
  lpe <- lambda2[group + 1L]
  n <- iterations %/% thin
  out <- list(beta = matrix(0, n, k), tau2 = matrix(0, n, k), psi2 = matrix(0, n, k),
              lambda2 = matrix(0, n, num_groups), gamma2 = matrix(0, n, num_groups))
  row <- 0
  for (t in seq_len(burnin + iterations) - 1L) {
    local <- if (prior == "ridge") 1 else tau2
    beta <- restate_coefficients(precision, 1 / (local * lpe) * penalized, linear_term)
    if (prior == "lasso") {
      for (j in seq_len(k)) {
        # inverse Gaussian (mean mu, shape 1) by Michael, Schucany and Haas; the
        # smaller root mu + mu^2 y / 2 - mu / 2 sqrt(4 mu y + mu^2 y^2) in a
        # form without cancellation, and its limit 1 / y where mu overflows
        mu <- sqrt(lpe[j] / beta[j]^2)
        y <- rnorm(1)^2
        c <- mu * y / 2
        x <- mu / (1 + c + sqrt(c * (c + 2)))
        u <- runif(1)
        if (!isTRUE(x > 0) && isTRUE(mu > 0) && y > 0) {
          x <- 1 / y
        } else if (!isTRUE(u <= mu / (x + mu))) {
          x <- mu^2 / x
        }
        tau2[j] <- 1 / x + variance_offset
      }
    } else if (prior == "horseshoe") {
      for (j in seq_len(k)) {
        rate <- beta[j]^2 / (2 * lpe[j]) + psi2[j]
        tau2[j] <- 1 / rgamma(1, shape = local_a + 0.5, scale = 1 / rate) + variance_offset
      }
      for (j in seq_len(k)) {
        psi2[j] <- rgamma(1, shape = local_a + local_b, scale = 1 / (1 / tau2[j] + 1 / local_scale))
      }
    }
    if (!fix_lambda2) {
      step <- restate_group_step(beta, if (prior == "ridge") NULL else tau2, group, penalized,
                                 num_groups, gamma2, group_a, group_b, group_scale)
      lambda2 <- step$lambda2
      gamma2 <- step$gamma2
    }
    lpe <- lambda2[group + 1L] + variance_offset
    if (t >= burnin && (t - burnin + 1) %% thin == 0) {
      row <- row + 1
      out$beta[row, ] <- beta
      out$tau2[row, ] <- tau2
      out$psi2[row, ] <- psi2
      out$lambda2[row, ] <- lambda2
      out$gamma2[row, ] <- gamma2
    }
  }
  switch(prior,
         ridge = out[c("beta", "lambda2", "gamma2")],
         lasso = out[c("beta", "lambda2", "gamma2", "tau2")],
         horseshoe = out[c("beta", "tau2", "gamma2", "psi2", "lambda2")])
}

# Calls a compiled routine with named arguments; the horseshoe takes three
# more hyperparameters than the other two.
run_routine <- function(prior, estimates, covmatrix, group, num_groups, penalized,
                        iterations, burnin = 0L, thin = 1L, group_a = 1, group_b = 1,
                        group_scale = 1, local_a = 0.5, local_b = 0.5, local_scale = 1,
                        fix_lambda2 = FALSE, lambda2_values = numeric(), variance_offset = 0) {
  switch(prior,
    ridge = parvolen:::normal_ridge_cpp(estimates, covmatrix, group, num_groups, penalized,
      iterations, burnin, thin, group_a, group_b, group_scale, fix_lambda2, lambda2_values,
      variance_offset),
    lasso = parvolen:::normal_lasso_cpp(estimates, covmatrix, group, num_groups, penalized,
      iterations, burnin, thin, group_a, group_b, group_scale, fix_lambda2, lambda2_values,
      variance_offset),
    horseshoe = parvolen:::normal_horseshoe_cpp(estimates, covmatrix, group, num_groups,
      penalized, iterations, burnin, thin, group_a, group_b, group_scale, local_a, local_b,
      local_scale, fix_lambda2, lambda2_values, variance_offset))
}

# A small fixture: four estimates with correlated errors, two groups.
fixture <- local({
  covmatrix <- matrix(c(1.0, 0.3, 0.1, 0.0,
                        0.3, 0.8, 0.2, 0.1,
                        0.1, 0.2, 1.2, 0.4,
                        0.0, 0.1, 0.4, 0.9), 4, 4)
  list(estimates = c(1.5, -0.4, 0.05, 2.2), covmatrix = covmatrix,
       group = c(0L, 0L, 1L, 1L), num_groups = 2L, penalized = c(1, 1, 1, 0))
})

seed_after <- function(expr, seed = 42) {
  set.seed(seed)
  force(expr)
  .Random.seed
}

# The condition exactly as the routine raised it (expect_error() adds a trace).
catch_error <- function(expr) tryCatch(expr, error = identity)
