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

# `problem` as chain_problem() builds it (unit 1, no offset unless given);
# returns the stored draws of beta and lambda2.
restate_collapsed <- function(problem, iterations, burnin, thin, adapt = burnin, metropolis = TRUE) {
  prior <- problem$prior
  b <- problem$estimates
  q <- problem$precision
  h <- drop(q %*% b)
  k <- length(b)
  group <- problem$group + 1L
  flags <- as.numeric(problem$penalized)
  G <- problem$num_groups
  a <- problem$group_a
  bb <- problem$group_b
  s <- problem$group_scale
  off <- problem$variance_offset
  members <- lapply(seq_len(G), function(g) which(group == g & flags == 1))
  lambda2 <- rep(1, G)
  gamma2 <- rep(1, G)
  tau2 <- rep(1, k)
  psi2 <- rep(1, k)
  step <- rep(0.5, G)
  log_prior <- function(theta) bb * theta - (a + bb) * log1p(exp(theta) / s)
  factorise <- function(p) tryCatch(chol(q + diag(p, k)), error = function(e) NULL)
  log_marginal <- function(u, p) {
    y <- backsolve(u, h, transpose = TRUE)
    0.5 * sum(log(p[p > 0])) - sum(log(diag(u))) + 0.5 * sum(y^2)
  }
  local_tau2 <- function(beta, lpe) if (prior == "ridge") rep(1, k) else tau2
  out_beta <- NULL
  out_lambda2 <- NULL
  for (t in seq_len(burnin + iterations) - 1L) {
    lpe <- lambda2[group] + off
    local <- if (prior == "ridge") rep(1, k) else tau2
    p <- (1 / (local * lpe)) * flags
    u <- chol(q + diag(p, k))
    updates <- if (metropolis) min(G, 3) else 0
    if (updates) current <- log_marginal(u, p)
    for (i in seq_len(updates) - 1L) {
      g <- if (G <= 3) i + 1L else (t * updates + i) %% G + 1L
      theta <- log(lambda2[g])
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
        lambda2[g] <- lambda_new
        lpe[group == g] <- lambda_new + off
      }
      gamma2[g] <- rgamma(1, a + bb, scale = 1 / (1 / s + 1 / lambda2[g]))
      if (t < adapt) {
        step[g] <- min(50, max(1e-3, step[g] * exp(((if (accept) 1 else 0) - 0.44) / sqrt(t + 1))))
      }
    }
    mean <- backsolve(u, backsolve(u, h, transpose = TRUE))
    beta <- mean + backsolve(u, rnorm(k))
    moves <- off == 0
    for (round in 1:3) {
      if (prior == "lasso") {
        z <- numeric(k)
        un <- numeric(k)
        for (j in seq_len(k)) { z[j] <- rnorm(1); un[j] <- runif(1) }
        for (j in seq_len(k)) {
          mu <- sqrt(lpe[j] / beta[j]^2)
          y <- z[j]^2
          c2 <- mu * y / 2
          x <- mu / (1 + c2 + sqrt(c2 * (c2 + 2)))
          if (!(un[j] <= mu / (x + mu))) x <- mu^2 / x
          tau2[j] <- 1 / x + off
        }
      } else if (prior == "horseshoe") {
        for (j in seq_len(k)) {
          tau2[j] <- 1 / rgamma(1, problem$local_a + 0.5,
                                scale = 1 / (beta[j]^2 / (2 * lpe[j]) + psi2[j])) + off
        }
        for (j in seq_len(k)) {
          psi2[j] <- rgamma(1, problem$local_a + problem$local_b,
                            scale = 1 / (1 / tau2[j] + 1 / problem$local_scale))
        }
      }
      if (moves && prior != "ridge") {
        for (g in seq_len(G)) {
          m <- members[[g]]
          factor <- if (prior == "lasso") {
            restate_gig(bb - length(m), sum(0.5 * tau2[m]), gamma2[g] / s)
          } else {
            restate_gig(bb - length(m) * problem$local_b, sum(psi2[m] / problem$local_scale),
                        gamma2[g] / s)
          }
          lambda2[g] <- lambda2[g] * factor
          gamma2[g] <- gamma2[g] * factor
          tau2[m] <- tau2[m] / factor
          if (prior == "horseshoe") psi2[m] <- psi2[m] / factor
        }
      }
      for (g in seq_len(G)) {
        m <- members[[g]]
        rate <- gamma2[g] + sum(if (prior == "ridge") beta[m]^2 * 0.5 else beta[m]^2 / (2 * tau2[m]))
        lambda2[g] <- 1 / rgamma(1, length(m) * 0.5 + a, scale = 1 / rate)
        gamma2[g] <- rgamma(1, a + bb, scale = 1 / (1 / s + 1 / lambda2[g]))
      }
      if (moves) {
        for (g in seq_len(G)) {
          m <- members[[g]]
          lambda <- sqrt(lambda2[g])
          v <- numeric(k)
          v[m] <- beta[m] / lambda
          r <- b - beta
          r[m] <- b[m]
          qv <- drop(q %*% v)
          quad <- sum(v * qv)
          lin <- sum(qv * r)
          gam <- gamma2[g]
          f <- function(e) -2 * a * e - gam * exp(-2 * e) - 0.5 * quad * exp(2 * e) + lin * exp(e)
          width <- restate_noncentred_width(quad, lin, a, gam)
          eta <- log(lambda)
          for (sweep in 1:2) eta <- restate_slice(f, eta, width)
          beta[m] <- beta[m] * (exp(eta) / lambda)
          lambda2[g] <- exp(2 * eta)
          gamma2[g] <- rgamma(1, a + bb, scale = 1 / (1 / s + 1 / lambda2[g]))
        }
      }
      lpe <- lambda2[group] + off
    }
    if (t >= burnin && (t - burnin + 1) %% thin == 0) {
      out_beta <- rbind(out_beta, beta)
      out_lambda2 <- rbind(out_lambda2, lambda2)
    }
  }
  list(beta = unname(out_beta), lambda2 = unname(out_lambda2))
}
