# Random variates the samplers need beyond base R: the generalized inverse
# Gaussian (GIG) and the inverse Gaussian.

# GIG with density proportional to x^(p - 1) exp(-(a / x + b * x)), x > 0,
# a >= 0, b >= 0 (not both 0; p > 0 when a = 0, p < 0 when b = 0).
#
# The edge cases are gamma and inverse-gamma variates. Otherwise the draw is
# made on u = log(x), whose log-density h(u) = p u - a e^-u - b e^u is
# strictly concave (h'' = -a e^-u - b e^u < 0), by rejection from a
# three-piece envelope: flat at the mode's height between two points ul < m
# < ur, and the tangent lines of h at ul and ur beyond them. By concavity
# the envelope lies above h for any ul < m < ur, so the draw is exact
# whatever ul and ur are; they are put where h has fallen by about 1 below
# its mode, which keeps the expected number of trials small (measured in
# test-rng.R) for every (p, a, b).
rgig1 <- function(p, a, b) {
  if (a <= 0) return(rgamma(1, shape = p, rate = b))
  if (b <= 0) return(1 / rgamma(1, shape = -p, rate = a))
  h <- function(u) p * u - a * exp(-u) - b * exp(u)
  dh <- function(u) p + a * exp(-u) - b * exp(u)
  # mode: b e^(2u) - p e^u - a = 0
  m <- log((p + sqrt(p * p + 4 * a * b)) / (2 * b))
  hm <- h(m)
  curv <- a * exp(-m) + b * exp(m)
  d0 <- sqrt(2 / curv)
  ur <- drop_point(function(d) h(m + d) - hm + 1, function(d) dh(m + d), d0)
  ul <- drop_point(function(d) h(m - d) - hm + 1, function(d) -dh(m - d), d0)
  ul <- m - ul
  ur <- m + ur
  hl <- h(ul) - hm
  hr <- h(ur) - hm
  sl <- dh(ul)
  sr <- dh(ur)
  # masses of the three pieces, relative to exp(hm)
  w <- c(exp(hl) / sl, ur - ul, exp(hr) / -sr)
  trials <- 0L
  repeat {
    trials <- trials + 1L
    piece <- sample.int(3L, 1L, prob = w)
    if (piece == 1L) {
      u <- ul + log(runif(1)) / sl
      env <- hl + sl * (u - ul)
    } else if (piece == 2L) {
      u <- ul + (ur - ul) * runif(1)
      env <- 0
    } else {
      u <- ur + log(runif(1)) / sr
      env <- hr + sr * (u - ur)
    }
    if (log(runif(1)) <= h(u) - hm - env) break
  }
  gig_trials$n <- gig_trials$n + trials
  exp(u)
}
gig_trials <- new.env()
gig_trials$n <- 0

# For g concave and decreasing on d > 0 with g(0) = 1: a point near the root
# of g, approached from the right by Newton steps (monotone for concave g).
drop_point <- function(g, dg, d) {
  while (g(d) > 0) d <- 2 * d
  for (i in 1:30) {
    gd <- g(d)
    if (gd > -1e-3) break
    d <- d - gd / dg(d)
  }
  d
}

# Inverse Gaussian (mean mu, shape lambda), vectorised; Michael, Schucany and
# Haas (1976).
rinvgauss <- function(mu, lambda = 1) {
  k <- length(mu)
  t <- mu * rnorm(k)^2 / (2 * lambda)
  # mu (1 + t - sqrt(t^2 + 2 t)), written without cancellation
  x <- mu / (1 + t + sqrt(t * t + 2 * t))
  ifelse(runif(k) <= mu / (mu + x), x, mu * mu / x)
}
