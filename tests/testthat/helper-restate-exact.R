# A plain-R statement of the exact-likelihood chain, written from its
# description: the rescaling sampler (or, without its moves, the Gibbs
# frame) whose coefficient draw and non-centred steps are proposals,
# accepted with probability min(1, w(new) / w(old)), w = exact / normal
# likelihood, by one uniform drawn after each proposal's own draws. The
# start is at the estimates. `loglik(beta)`: the exact log-likelihood at the
# chain's coefficients (unit 1). `sweeps`: TRUE adds, after the coefficient
# draw, one proposal per coefficient from its normal-approximation
# conditional (one normal, one uniform each); NA turns them on from
# iteration adapt / 2 when the draw as one block was accepted in less than a
# fifth of the iterations before. Returns the stored draws of beta and
# lambda2, the acceptance counts after the burn-in and whether the sweeps
# ended on. `weak`: list(index, mean, sd, companions) of a weak prior on
# the chain's scale (unit 1), which `loglik` then includes: after the
# sweeps each of its coefficients is proposed from it, then each companion
# from its shrinkage prior (one normal, one uniform each).
restate_exact <- function(problem, loglik, iterations, burnin, thin, moves = TRUE, sweeps = FALSE,
                          adapt = burnin, weak = NULL) {
  b <- problem$estimates
  q <- problem$precision
  h <- drop(q %*% b)
  k <- length(b)
  group <- problem$group + 1L
  flags <- as.numeric(problem$penalized)
  G <- problem$num_groups
  off <- problem$variance_offset
  fixed <- !is.null(problem$fixed_lambda2)
  moves <- moves && !fixed && off == 0
  members <- restate_members(problem)
  lambda2 <- if (fixed) problem$fixed_lambda2 else rep(1, G)
  s <- list(beta = b, lambda2 = lambda2, gamma2 = lambda2, tau2 = rep(1, k), psi2 = rep(1, k),
            lpe = lambda2[group])
  normal <- function(beta) -0.5 * sum(beta * drop(q %*% beta)) + sum(h * beta)
  accepted <- c(beta = 0, groups = 0, sites = 0, weak = 0)
  proposed <- c(beta = 0, groups = 0, sites = 0, weak = 0)
  sweeping <- isTRUE(sweeps)
  decision <- if (is.na(sweeps)) adapt %/% 2 else -1
  early <- c(accepted = 0, proposed = 0)
  out_beta <- NULL
  out_lambda2 <- NULL
  for (t in seq_len(burnin + iterations) - 1L) {
    counted <- t >= burnin
    if (moves) s$lpe <- s$lambda2[group] + off
    local <- if (problem$prior == "ridge") rep(1, k) else s$tau2
    p <- (1 / (local * s$lpe)) * flags
    u <- chol(q + diag(p, k))
    exact_now <- loglik(s$beta)
    mean <- backsolve(u, backsolve(u, h, transpose = TRUE))
    proposal <- mean + backsolve(u, rnorm(k))
    exact_new <- loglik(proposal)
    accept <- log(runif(1)) < (exact_new - normal(proposal)) - (exact_now - normal(s$beta))
    if (accept) {
      s$beta <- proposal
      exact_now <- exact_new
    }
    if (counted) {
      proposed["beta"] <- proposed["beta"] + 1
      accepted["beta"] <- accepted["beta"] + accept
    }
    if (t < decision) early <- early + c(accept, 1)
    if (sweeping) {
      qb <- drop(q %*% s$beta)
      for (j in seq_len(k)) {
        a <- q[j, j] + p[j]
        from <- s$beta[j]
        rest <- qb[j] - q[j, j] * from
        to <- (h[j] - rest) / a + rnorm(1) / sqrt(a)
        moved <- s$beta
        moved[j] <- to
        exact_new <- loglik(moved)
        normal_change <- -0.5 * q[j, j] * (to^2 - from^2) + (to - from) * (h[j] - rest)
        accept <- log(runif(1)) < (exact_new - exact_now) - normal_change
        if (accept) {
          s$beta <- moved
          exact_now <- exact_new
          qb <- qb + (to - from) * q[, j]
        }
        if (counted) {
          proposed["sites"] <- proposed["sites"] + 1
          accepted["sites"] <- accepted["sites"] + accept
        }
      }
    }
    if (t + 1 == decision && early[["accepted"]] < 0.2 * early[["proposed"]]) sweeping <- TRUE
    # each coefficient under the weak prior: proposed from it, accepted by
    # the likelihood's ratio (loglik() holds the prior too, which cancels)
    # then each companion from its shrinkage prior given the variances
    for (m in seq_along(c(weak$index, weak$companions))) {
      first <- m <= length(weak$index)
      j <- c(weak$index, weak$companions)[m]
      from <- s$beta[j]
      to <- if (first) weak$mean[m] + weak$sd * rnorm(1) else rnorm(1) / sqrt(p[j])
      moved <- s$beta
      moved[j] <- to
      exact_new <- loglik(moved)
      prior_change <- if (!first) 0 else {
        dnorm(to, weak$mean[m], weak$sd, log = TRUE) - dnorm(from, weak$mean[m], weak$sd, log = TRUE)
      }
      accept <- log(runif(1)) < (exact_new - exact_now) - prior_change
      if (accept) {
        s$beta <- moved
        exact_now <- exact_new
      }
      if (counted) {
        proposed["weak"] <- proposed["weak"] + 1
        accepted["weak"] <- accepted["weak"] + accept
      }
    }
    if (!moves) {
      s <- restate_local_draws(s, problem)
      if (!fixed) s <- restate_centred(s, problem, members)
      s$lpe <- s$lambda2[group] + off
    } else {
      for (round in 1:3) {
        s <- restate_local_draws(s, problem)
        s <- restate_orbit(s, problem, members)
        s <- restate_centred(s, problem, members)
        for (g in seq_len(G)) {
          move <- restate_noncentred_proposal(s, problem, members, g)
          moved <- restate_apply_noncentred(s, members, g, move)
          exact_new <- loglik(moved$beta)
          accept <- log(runif(1)) < (exact_new - exact_now) - move$normal_change
          if (accept) {
            s <- moved
            exact_now <- exact_new
          }
          if (counted) {
            proposed["groups"] <- proposed["groups"] + 1
            accepted["groups"] <- accepted["groups"] + accept
          }
          s <- restate_mixing(s, problem, g)
        }
        s$lpe <- s$lambda2[group] + off
      }
    }
    if (t >= burnin && (t - burnin + 1) %% thin == 0) {
      out_beta <- rbind(out_beta, s$beta)
      out_lambda2 <- rbind(out_lambda2, s$lambda2)
    }
  }
  list(beta = unname(out_beta), lambda2 = if (!fixed) unname(out_lambda2), accepted = accepted,
       proposed = proposed, sweeps = sweeping)
}

# A small logistic regression (40 rows, two predictors on different scales
# and a factor of three levels) and the chain problem of its inputs on the
# standardised scale, with the compiled likelihood.
exact_fixture <- function(prior = "horseshoe", groups = 1L, ...) {
  set.seed(11)
  n <- 40
  d <- data.frame(x1 = rnorm(n), x2 = 10 * rnorm(n), f = factor(sample(c("a", "b", "c"), n, TRUE)))
  d$y <- rbinom(n, 1, plogis(0.3 + 0.8 * d$x1 + 0.05 * d$x2 + 0.5 * (d$f == "b")))
  model <- glm(y ~ x1 + x2 + f, binomial, data = d)
  inputs <- model_inputs(model)
  scale <- inputs$scale
  group <- if (groups == 1L) c(0L, 0L, 0L, 0L, 0L) else c(0L, 0L, 0L, 1L, 1L)
  problem <- chain_problem(prior, inputs$estimates * scale, inputs$covmatrix * outer(scale, scale),
                           group = group, num_groups = groups,
                           penalized = c(FALSE, TRUE, TRUE, TRUE, TRUE), ...)
  problem$likelihood <- parvolen:::exact_likelihood(model, inputs, scale)
  loglik <- model_loglik(model, inputs)
  list(model = model, inputs = inputs, problem = problem,
       loglik = function(beta) loglik(beta / scale))
}

run_exact_chain <- function(problem, stretch, control = chain_control(), state = NULL, moves = NULL,
                            sweeps = NULL) {
  if (!is.null(moves)) control$moves <- moves
  if (!is.null(sweeps)) control$sweeps <- sweeps
  parvolen:::exact_chain_cpp(problem, state, stretch, control)
}
