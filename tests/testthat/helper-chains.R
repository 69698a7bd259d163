# Direct calls of the chain entries, with the problem, stretch and control
# lists written out as the R layer builds them.

chain_problem <- function(prior, estimates, covmatrix, group = rep(0L, length(estimates)),
                          num_groups = 1L, penalized = rep(TRUE, length(estimates)), unit = 1,
                          fixed = NULL, offset = 0, group_a = 1, group_b = 1, group_scale = 1,
                          local_a = 0.5, local_b = 0.5, local_scale = 1) {
  precision <- parvolen:::covariance_setup_cpp(covmatrix, "lapack")$precision
  list(prior = prior, estimates = as.double(estimates), precision = precision, unit = unit,
       group = as.integer(group), num_groups = as.integer(num_groups),
       penalized = as.logical(penalized), group_a = group_a, group_b = group_b,
       group_scale = group_scale, local_a = local_a, local_b = local_b,
       local_scale = local_scale, fixed_lambda2 = fixed, variance_offset = offset)
}

chain_stretch <- function(count, first = 0, burnin = 0, thin = 1) {
  list(first = as.double(first), count = as.double(count), burnin = as.double(burnin),
       thin = as.double(thin))
}

chain_control <- function(hook = NULL, interval = 1, linear_algebra = "lapack",
                          keep_tau2 = FALSE, metropolis = NULL) {
  c(list(hook = hook, interval = interval, linear_algebra = linear_algebra, keep_tau2 = keep_tau2),
    if (!is.null(metropolis)) list(metropolis = metropolis))
}

run_gibbs_chain <- function(problem, stretch, control = chain_control(), state = NULL) {
  parvolen:::gibbs_chain_cpp(problem, state, stretch, control)
}
