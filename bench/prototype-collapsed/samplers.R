# Candidate samplers for beta, the local variances and the group variances.
# One function per move; a candidate is a choice of moves (see
# run_candidate). Plain R: chol() and backsolve() are the costly calls, and
# every chol() is counted.
#
# Model: b ~ N(beta, S), Q = S^-1, h = Q b. Penalized beta_k ~ N(0, lambda2_g
# tau2_k), unpenalized flat. lambda2_g | gamma2_g ~ InvGamma(a, gamma2_g),
# gamma2_g ~ Gamma(bb, scale s). Horseshoe: tau2_k | psi2_k ~ InvGamma(al,
# psi2_k), psi2_k ~ Gamma(bl, scale sl). Lasso: tau2_k ~ Exponential(1/2).

default_prior <- function(local = c("horseshoe", "lasso")) {
  list(local = match.arg(local), a = 0.5, bb = 0.5, s = 1, al = 0.5, bl = 0.5, sl = 1)
}

# ---- state -----------------------------------------------------------------
init_state <- function(prob, prior) {
  k <- prob$k
  g <- prob$groups
  list(beta = prob$b, tau2 = rep(1, k), psi2 = rep(1, k),
       lambda2 = exp(rnorm(g, log(0.05), 1)), gamma2 = rep(1, g),
       fac = NULL, chols = 0, step = rep(0.5, g), acc = numeric(g), tries = numeric(g))
}

members <- function(prob, g) which(prob$group == g)
penalized <- function(prob) prob$group > 0

prior_precision <- function(prob, st) {
  p <- numeric(prob$k)
  pen <- penalized(prob)
  p[pen] <- 1 / (st$tau2[pen] * st$lambda2[prob$group[pen]])
  p
}

# Cholesky factor of A = Q + diag(P), y = U^-T h, and the log marginal
# likelihood of b given the variances (beta integrated), up to a constant:
# 1/2 sum log P_k (penalized) - sum log diag(U) + 1/2 ||y||^2.
factorise <- function(prob, p) {
  a <- prob$q
  diag(a) <- diag(a) + p
  u <- chol(a)
  y <- backsolve(u, prob$h, transpose = TRUE)
  pen <- penalized(prob)
  list(u = u, y = y, logml = 0.5 * sum(log(p[pen])) - sum(log(diag(u))) + 0.5 * sum(y * y))
}

# ---- beta ----------------------------------------------------------------
# beta = A^-1 h + U^-1 z = U^-1 (y + z).
draw_beta_from <- function(prob, st, fac) {
  st$beta <- drop(backsolve(fac$u, fac$y + rnorm(prob$k)))
  st
}

step_beta_gibbs <- function(prob, prior, st) {
  fac <- factorise(prob, prior_precision(prob, st))
  st$chols <- st$chols + 1
  draw_beta_from(prob, st, fac)
}

# ---- local variances -------------------------------------------------------
step_local <- function(prob, prior, st) {
  pen <- penalized(prob)
  b2 <- st$beta[pen]^2
  l2 <- st$lambda2[prob$group[pen]]
  n <- sum(pen)
  if (prior$local == "horseshoe") {
    st$tau2[pen] <- 1 / rgamma(n, prior$al + 0.5, rate = b2 / (2 * l2) + st$psi2[pen])
    st$psi2[pen] <- rgamma(n, prior$al + prior$bl, rate = 1 / st$tau2[pen] + 1 / prior$sl)
  } else {
    st$tau2[pen] <- 1 / rinvgauss(sqrt(l2 / b2), 1)
  }
  st
}

# ---- group variances: centred Gibbs ---------------------------------------
draw_gamma2 <- function(prior, lambda2) {
  rgamma(length(lambda2), prior$a + prior$bb, rate = 1 / prior$s + 1 / lambda2)
}

step_group_centred <- function(prob, prior, st) {
  for (g in seq_len(prob$groups)) {
    m <- members(prob, g)
    rate <- st$gamma2[g] + sum(st$beta[m]^2 / (2 * st$tau2[m]))
    st$lambda2[g] <- 1 / rgamma(1, prior$a + length(m) / 2, rate = rate)
    st$gamma2[g] <- draw_gamma2(prior, st$lambda2[g])
  }
  st
}

# ---- group variances: collapsed random-walk Metropolis on log(lambda2) ------
# Prior term on theta = log(lambda2) (Jacobian included):
#   "a" given gamma2: -a theta - gamma2 e^-theta
#   "b" gamma2 integrated: bb (theta - log s) - (a + bb) log(1 + e^theta / s)
log_prior_theta <- function(version, prior, theta, gamma2) {
  if (version == "a") {
    -prior$a * theta - gamma2 * exp(-theta)
  } else {
    prior$bb * (theta - log(prior$s)) - (prior$a + prior$bb) * log1p(exp(theta) / prior$s)
  }
}

# The factor of the current variances is computed once (the local variances
# changed since the last one), then one factorisation per group's proposal;
# the accepted factor is kept for the beta draw.
step_group_collapsed <- function(prob, prior, st, version, adapt_at = 0) {
  p <- prior_precision(prob, st)
  fac <- factorise(prob, p)
  st$chols <- st$chols + 1
  for (g in seq_len(prob$groups)) {
    m <- members(prob, g)
    theta <- log(st$lambda2[g])
    prop <- theta + st$step[g] * rnorm(1)
    pp <- p
    pp[m] <- p[m] * exp(theta - prop)
    fac_p <- factorise(prob, pp)
    st$chols <- st$chols + 1
    log_r <- fac_p$logml - fac$logml + log_prior_theta(version, prior, prop, st$gamma2[g]) -
      log_prior_theta(version, prior, theta, st$gamma2[g])
    accept <- log(runif(1)) < log_r
    if (accept) {
      st$lambda2[g] <- exp(prop)
      p <- pp
      fac <- fac_p
    }
    st$tries[g] <- st$tries[g] + 1
    st$acc[g] <- st$acc[g] + accept
    if (adapt_at > 0) {
      st$step[g] <- exp(log(st$step[g]) + (accept - 0.44) / sqrt(adapt_at))
    }
    st$gamma2[g] <- draw_gamma2(prior, st$lambda2[g])
  }
  st$fac <- fac
  st
}

# ---- orbit move: lambda2 * c, tau2 / c (and psi2 / c, gamma2 * c) ----------
# c drawn from its conditional along the orbit with Haar measure dc/c; every
# case is GIG(p, A, B): density c^(p-1) exp(-(A / c + B c)). n = members.
#   horseshoe, variant "t":   p = n al - a,  A = gamma2/lambda2,  B = sum psi2/tau2
#   horseshoe, "tp":          p = -(a + n bl), A = gamma2/lambda2 + sum psi2/sl, B = 0
#   horseshoe, "tg":          p = n al + bb, A = 0, B = sum psi2/tau2 + gamma2/s
#   horseshoe, "tpg":         p = bb - n bl, A = sum psi2/sl, B = gamma2/s
#   lasso, "t":               p = -(a + n), A = gamma2/lambda2 + sum tau2/2, B = 0
#   lasso, "tg":              p = bb - n, A = sum tau2/2, B = gamma2/s
orbit_parameters <- function(prior, variant, n, lambda2, gamma2, tau2, psi2) {
  hs <- prior$local == "horseshoe"
  key <- paste(if (hs) "hs" else "lasso", variant)
  switch(key,
    "hs t" = c(n * prior$al - prior$a, gamma2 / lambda2, sum(psi2 / tau2)),
    "hs tp" = c(-(prior$a + n * prior$bl), gamma2 / lambda2 + sum(psi2) / prior$sl, 0),
    "hs tg" = c(n * prior$al + prior$bb, 0, sum(psi2 / tau2) + gamma2 / prior$s),
    "hs tpg" = c(prior$bb - n * prior$bl, sum(psi2) / prior$sl, gamma2 / prior$s),
    "lasso t" = c(-(prior$a + n), gamma2 / lambda2 + sum(tau2) / 2, 0),
    "lasso tg" = c(prior$bb - n, sum(tau2) / 2, gamma2 / prior$s),
    stop("no orbit variant ", key))
}

step_orbit <- function(prob, prior, st, variant) {
  for (g in seq_len(prob$groups)) {
    m <- members(prob, g)
    par <- orbit_parameters(prior, variant, length(m), st$lambda2[g], st$gamma2[g],
                            st$tau2[m], st$psi2[m])
    cc <- rgig1(par[1], par[2], par[3])
    st$lambda2[g] <- st$lambda2[g] * cc
    st$tau2[m] <- st$tau2[m] / cc
    if (grepl("p", variant)) st$psi2[m] <- st$psi2[m] / cc
    if (grepl("g", variant)) st$gamma2[g] <- st$gamma2[g] * cc
  }
  st
}

# ---- non-centred step for lambda (interweaving) -------------------------------
# beta~ = beta / lambda on the group's members is held; the conditional of
# eta = log(lambda) is
#   g(eta) = -2 a eta - gamma2 e^(-2 eta) - q/2 e^(2 eta) + l e^eta
# with v = beta~ (0 off the group), r = b - beta (group's members set to 0
# in beta), q = v'Qv, l = v'Qr. Drawn by slice sampling (stepping out and
# shrinkage), `sweeps` updates; then gamma2 from its conditional.
step_noncentred <- function(prob, prior, st, sweeps = 2) {
  for (g in seq_len(prob$groups)) {
    m <- members(prob, g)
    lam <- sqrt(st$lambda2[g])
    v <- numeric(prob$k)
    v[m] <- st$beta[m] / lam
    r <- prob$b - st$beta
    r[m] <- prob$b[m]
    qv <- drop(prob$q %*% v)
    q <- sum(v * qv)
    l <- sum(qv * r)
    gam <- st$gamma2[g]
    a <- prior$a
    logf <- function(e) -2 * a * e - gam * exp(-2 * e) - 0.5 * q * exp(2 * e) + l * exp(e)
    eta <- log(lam)
    for (i in seq_len(sweeps)) {
      curv <- 4 * gam * exp(-2 * eta) + 2 * q * exp(2 * eta)
      eta <- slice_1d(logf, eta, w = 2 / sqrt(curv))
    }
    lam <- exp(eta)
    st$beta[m] <- lam * v[m]
    st$lambda2[g] <- lam * lam
    st$gamma2[g] <- draw_gamma2(prior, st$lambda2[g])
  }
  st
}

# One slice-sampling update (Neal 2003): stepping out, then shrinkage.
slice_1d <- function(logf, x0, w, max_steps = 50) {
  y <- logf(x0) + log(runif(1))
  left <- x0 - w * runif(1)
  right <- left + w
  j <- floor(max_steps * runif(1))
  kk <- max_steps - 1 - j
  while (j > 0 && logf(left) > y) { left <- left - w; j <- j - 1 }
  while (kk > 0 && logf(right) > y) { right <- right + w; kk <- kk - 1 }
  repeat {
    x1 <- left + (right - left) * runif(1)
    if (logf(x1) > y) return(x1)
    if (x1 < x0) left <- x1 else right <- x1
  }
}

# ---- one chain of a candidate ---------------------------------------------
# cand: list(collapse = "none" | "a" | "b", orbit = NULL | variant,
#            asis = FALSE, inner = 1, centred = collapse == "none")
# Per iteration: [collapsed lambda2 + gamma2] ; beta ; then `inner` times:
# local ; [orbit] ; [centred lambda2, gamma2] ; [non-centred lambda, gamma2].
run_chain <- function(prob, prior, cand, iter, burnin, seed) {
  set.seed(seed)
  collapse <- if (is.null(cand$collapse)) "none" else cand$collapse
  inner <- if (is.null(cand$inner)) 1 else cand$inner
  centred <- if (is.null(cand$centred)) collapse == "none" else cand$centred
  asis <- isTRUE(cand$asis)
  st <- init_state(prob, prior)
  k <- prob$k
  beta_out <- matrix(NA_real_, iter, k)
  lambda2_out <- matrix(NA_real_, iter, prob$groups)
  chols_at_burnin <- 0
  t0 <- NULL
  for (it in seq_len(burnin + iter)) {
    if (it == burnin + 1) {
      chols_at_burnin <- st$chols
      st$acc[] <- 0
      st$tries[] <- 0
      t0 <- proc.time()
    }
    if (collapse != "none") {
      st <- step_group_collapsed(prob, prior, st, collapse,
                                 adapt_at = if (it <= burnin) it else 0)
      st <- draw_beta_from(prob, st, st$fac)
    } else {
      st <- step_beta_gibbs(prob, prior, st)
    }
    for (i in seq_len(inner)) {
      st <- step_local(prob, prior, st)
      if (!is.null(cand$orbit)) st <- step_orbit(prob, prior, st, cand$orbit)
      if (centred) st <- step_group_centred(prob, prior, st)
      if (asis) st <- step_noncentred(prob, prior, st)
    }
    if (it > burnin) {
      beta_out[it - burnin, ] <- st$beta
      lambda2_out[it - burnin, ] <- st$lambda2
    }
  }
  t1 <- proc.time() - t0
  colnames(beta_out) <- sprintf("beta[%d]", seq_len(k))
  colnames(lambda2_out) <- sprintf("lambda2[%d]", seq_len(prob$groups))
  list(draws = cbind(lambda2_out, beta_out),
       seconds = t1[["user.self"]] + t1[["sys.self"]],
       chols = (st$chols - chols_at_burnin) / iter,
       accept = if (sum(st$tries)) sum(st$acc) / sum(st$tries) else NA,
       step = st$step)
}
