# A plain-R statement of the collapsed sampler, written from its description:
# per iteration, a Metropolis step on the logarithm of each group variance
# with the coefficients integrated out, the coefficients from the accepted
# factor, then three rounds of the local variances, the orbit move, the
# centred and the non-centred draw of each group variance. Under one seed it
# takes the same random values in the same order as the compiled sampler.
# `metropolis = FALSE` states the rescaling sampler: the same without the
# Metropolis step.

restate_gig <- function(p, a, b) {
  if (a <= 0) return(rgamma(1, shape = p, scale = 1 / b))
  if (b <= 0) return(1 / rgamma(1, shape = -p, scale = 1 / a))
  h <- function(u) p * u - a * exp(-u) - b * exp(u)
  dh <- function(u) p + a * exp(-u) - b * exp(u)
  root <- sqrt(p * p + 4 * a * b)
  m <- if (p >= 0) log((p + root) / (2 * b)) else log(2 * a / (root - p))
  hm <- h(m)
  d0 <- sqrt(2 / (a * exp(-m) + b * exp(m)))
  drop <- function(sign) {
    f <- function(x) h(m + sign * x) - hm + 1
    df <- function(x) sign * dh(m + sign * x)
    d <- d0
    i <- 0
    while (i < 64 && f(d) > 0) { d <- d * 2; i <- i + 1 }
    for (i in 1:30) {
      fd <- f(d)
      if (fd > -1e-3) break
      step <- fd / df(d)
      if (!is.finite(step) || d - step <= 0) break
      d <- d - step
    }
    d
  }
  ul <- m - drop(-1)
  ur <- m + drop(1)
  hl <- h(ul) - hm
  hr <- h(ur) - hm
  sl <- dh(ul)
  sr <- dh(ur)
  wl <- exp(hl) / sl
  wm <- ur - ul
  wr <- exp(hr) / -sr
  repeat {
    pick <- runif(1) * (wl + wm + wr)
    if (pick < wl) {
      u <- ul + log(runif(1)) / sl
      env <- hl + sl * (u - ul)
    } else if (pick < wl + wm) {
      u <- ul + (ur - ul) * runif(1)
      env <- 0
    } else {
      u <- ur + log(runif(1)) / sr
      env <- hr + sr * (u - ur)
    }
    if (log(runif(1)) <= h(u) - hm - env) return(exp(u))
  }
}

restate_slice <- function(f, x0, w, max_steps = 50) {
  level <- f(x0) + log(runif(1))
  left <- x0 - w * runif(1)
  right <- left + w
  j <- floor(max_steps * runif(1))
  k <- max_steps - 1 - j
  while (j > 0 && f(left) > level) { left <- left - w; j <- j - 1 }
  while (k > 0 && f(right) > level) { right <- right + w; k <- k - 1 }
  repeat {
    x1 <- left + (right - left) * runif(1)
    if (f(x1) > level) return(x1)
    if (x1 < x0) left <- x1 else right <- x1
  }
}

# The width of the non-centred step's slice updates, from what the step holds
# fixed: 2 / sqrt(-f'') at a local mode of f (eta's log density) found by
# Newton steps inside a bracket, the prior's and the likelihood's curvature
# there where -f'' is not positive.
restate_noncentred_width <- function(quad, lin, a, gam) {
  slope <- function(e) -2 * a + 2 * gam * exp(-2 * e) - quad * exp(2 * e) + lin * exp(e)
  bend <- function(e) -4 * gam * exp(-2 * e) - 2 * quad * exp(2 * e) + lin * exp(e)
  if (!(quad > 0) || !(gam > 0) || !all(is.finite(c(quad, gam, lin, a)))) return(1)
  start <- 0.25 * log(2 * gam / quad)
  lo <- start
  hi <- start
  d <- 1
  if (slope(start) > 0) {
    i <- 0
    while (i < 64 && !(slope(hi) <= 0)) { lo <- hi; hi <- start + d; d <- d * 2; i <- i + 1 }
  } else {
    i <- 0
    while (i < 64 && !(slope(lo) > 0)) { hi <- lo; lo <- start - d; d <- d * 2; i <- i + 1 }
  }
  if (!(slope(lo) > 0) || !(slope(hi) <= 0)) return(1)
  eta <- 0.5 * (lo + hi)
  for (i in 1:100) {
    s <- slope(eta)
    if (s > 0) lo <- eta else hi <- eta
    newton <- eta - s / bend(eta)
    if (abs(newton - eta) < 1e-9 * (1 + abs(eta))) {
      eta <- newton
      break
    }
    eta <- if (newton > lo && newton < hi) newton else 0.5 * (lo + hi)
  }
  curvature <- -bend(eta)
  if (!(curvature > 0) || !is.finite(curvature)) {
    curvature <- 4 * gam * exp(-2 * eta) + 2 * quad * exp(2 * eta)
  }
  2 / sqrt(curvature)
}

# The pieces of one round of cheap moves, on a state list `s` (beta,
# lambda2, gamma2, tau2, psi2, lpe) of `problem` (as chain_problem() builds
# it); `members` lists each group's penalized estimates.
restate_local_draws <- function(s, problem) {
  k <- length(s$beta)
  off <- problem$variance_offset
  if (problem$prior == "lasso") {
    z <- numeric(k)
    un <- numeric(k)
    for (j in seq_len(k)) { z[j] <- rnorm(1); un[j] <- runif(1) }
    for (j in seq_len(k)) {
      mu <- sqrt(s$lpe[j] / s$beta[j]^2)
      y <- z[j]^2
      c2 <- mu * y / 2
      x <- mu / (1 + c2 + sqrt(c2 * (c2 + 2)))
      if (!(un[j] <= mu / (x + mu))) x <- mu^2 / x
      s$tau2[j] <- 1 / x + off
    }
  } else if (problem$prior == "horseshoe") {
    for (j in seq_len(k)) {
      s$tau2[j] <- 1 / rgamma(1, problem$local_a + 0.5,
                              scale = 1 / (s$beta[j]^2 / (2 * s$lpe[j]) + s$psi2[j])) + off
    }
    for (j in seq_len(k)) {
      s$psi2[j] <- rgamma(1, problem$local_a + problem$local_b,
                          scale = 1 / (1 / s$tau2[j] + 1 / problem$local_scale))
    }
  }
  s
}

restate_orbit <- function(s, problem, members) {
  if (problem$prior == "ridge") return(s)
  bb <- problem$group_b
  for (g in seq_along(members)) {
    m <- members[[g]]
    factor <- if (problem$prior == "lasso") {
      restate_gig(bb - length(m), sum(0.5 * s$tau2[m]), s$gamma2[g] / problem$group_scale)
    } else {
      restate_gig(bb - length(m) * problem$local_b, sum(s$psi2[m] / problem$local_scale),
                  s$gamma2[g] / problem$group_scale)
    }
    s$lambda2[g] <- s$lambda2[g] * factor
    s$gamma2[g] <- s$gamma2[g] * factor
    s$tau2[m] <- s$tau2[m] / factor
    if (problem$prior == "horseshoe") s$psi2[m] <- s$psi2[m] / factor
  }
  s
}

restate_mixing <- function(s, problem, g) {
  a <- problem$group_a
  s$gamma2[g] <- rgamma(1, a + problem$group_b, scale = 1 / (1 / problem$group_scale + 1 / s$lambda2[g]))
  s
}

restate_centred <- function(s, problem, members) {
  for (g in seq_along(members)) {
    m <- members[[g]]
    rate <- s$gamma2[g] + sum(if (problem$prior == "ridge") s$beta[m]^2 * 0.5 else s$beta[m]^2 / (2 * s$tau2[m]))
    s$lambda2[g] <- 1 / rgamma(1, length(m) * 0.5 + problem$group_a, scale = 1 / rate)
    s <- restate_mixing(s, problem, g)
  }
  s
}

# The non-centred step's proposal for group g: the new eta = log lambda
# from two slice updates, and the normal likelihood's change along the move.
restate_noncentred_proposal <- function(s, problem, members, g) {
  q <- problem$precision
  b <- problem$estimates
  a <- problem$group_a
  m <- members[[g]]
  lambda <- sqrt(s$lambda2[g])
  v <- numeric(length(b))
  v[m] <- s$beta[m] / lambda
  r <- b - s$beta
  r[m] <- b[m]
  qv <- drop(q %*% v)
  quad <- sum(v * qv)
  lin <- sum(qv * r)
  gam <- s$gamma2[g]
  f <- function(e) -2 * a * e - gam * exp(-2 * e) - 0.5 * quad * exp(2 * e) + lin * exp(e)
  width <- restate_noncentred_width(quad, lin, a, gam)
  eta <- log(lambda)
  for (sweep in 1:2) eta <- restate_slice(f, eta, width)
  list(eta = eta, factor = exp(eta) / lambda,
       normal_change = -0.5 * quad * (exp(2 * eta) - lambda^2) + lin * (exp(eta) - lambda))
}

restate_apply_noncentred <- function(s, members, g, move) {
  m <- members[[g]]
  s$beta[m] <- s$beta[m] * move$factor
  s$lambda2[g] <- exp(2 * move$eta)
  s
}

restate_members <- function(problem) {
  group <- problem$group + 1L
  lapply(seq_len(problem$num_groups), function(g) which(group == g & problem$penalized))
}

# `problem` as chain_problem() builds it (unit 1, no offset unless given);
# returns the stored draws of beta and lambda2.
restate_collapsed <- function(problem, iterations, burnin, thin, adapt = burnin, metropolis = TRUE) {
  b <- problem$estimates
  q <- problem$precision
  h <- drop(q %*% b)
  k <- length(b)
  group <- problem$group + 1L
  flags <- as.numeric(problem$penalized)
  G <- problem$num_groups
  a <- problem$group_a
  bb <- problem$group_b
  sc <- problem$group_scale
  off <- problem$variance_offset
  members <- restate_members(problem)
  s <- list(beta = numeric(k), lambda2 = rep(1, G), gamma2 = rep(1, G), tau2 = rep(1, k),
            psi2 = rep(1, k))
  step <- rep(0.5, G)
  log_prior <- function(theta) bb * theta - (a + bb) * log1p(exp(theta) / sc)
  factorise <- function(p) tryCatch(chol(q + diag(p, k)), error = function(e) NULL)
  log_marginal <- function(u, p) {
    y <- backsolve(u, h, transpose = TRUE)
    0.5 * sum(log(p[p > 0])) - sum(log(diag(u))) + 0.5 * sum(y^2)
  }
  out_beta <- NULL
  out_lambda2 <- NULL
  for (t in seq_len(burnin + iterations) - 1L) {
    s$lpe <- s$lambda2[group] + off
    local <- if (problem$prior == "ridge") rep(1, k) else s$tau2
    p <- (1 / (local * s$lpe)) * flags
    u <- chol(q + diag(p, k))
    updates <- if (metropolis) min(G, 3) else 0
    if (updates) current <- log_marginal(u, p)
    for (i in seq_len(updates) - 1L) {
      g <- if (G <= 3) i + 1L else (t * updates + i) %% G + 1L
      theta <- log(s$lambda2[g])
      theta_new <- theta + step[g] * rnorm(1)
      lambda_new <- exp(theta_new)
      u_accept <- runif(1)
      p_new <- p
      m <- members[[g]]
      p_new[m] <- (1 / (local[m] * (lambda_new + off))) * flags[m]
      accept <- FALSE
      u_new <- if (is.finite(lambda_new) && lambda_new > 0) factorise(p_new)
      if (!is.null(u_new)) {
        candidate <- log_marginal(u_new, p_new)
        accept <- log(u_accept) < candidate - current + log_prior(theta_new) - log_prior(theta)
      }
      if (accept) {
        u <- u_new
        p <- p_new
        current <- candidate
        s$lambda2[g] <- lambda_new
        s$lpe[group == g] <- lambda_new + off
      }
      s <- restate_mixing(s, problem, g)
      if (t < adapt) {
        step[g] <- min(50, max(1e-3, step[g] * exp(((if (accept) 1 else 0) - 0.44) / sqrt(t + 1))))
      }
    }
    mean <- backsolve(u, backsolve(u, h, transpose = TRUE))
    s$beta <- mean + backsolve(u, rnorm(k))
    moves <- off == 0
    for (round in 1:3) {
      s <- restate_local_draws(s, problem)
      if (moves) s <- restate_orbit(s, problem, members)
      s <- restate_centred(s, problem, members)
      if (moves) {
        for (g in seq_len(G)) {
          s <- restate_apply_noncentred(s, members, g, restate_noncentred_proposal(s, problem, members, g))
          s <- restate_mixing(s, problem, g)
        }
      }
      s$lpe <- s$lambda2[group] + off
    }
    if (t >= burnin && (t - burnin + 1) %% thin == 0) {
      out_beta <- rbind(out_beta, s$beta)
      out_lambda2 <- rbind(out_lambda2, s$lambda2)
    }
  }
  list(beta = unname(out_beta), lambda2 = unname(out_lambda2))
}
