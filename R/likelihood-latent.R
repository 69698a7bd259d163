# The distributions of a latent variable behind an ordinal regression (polr:
# which thresholds it falls between) and a parametric survival model
# (survreg: its value, or the interval censoring leaves it in). Each gives
# its log density, log cdf and log survival function, all on the log scale
# from R's own functions so that the far tails a draw can reach stay finite.

latent_distribution <- function(name, df = NULL) {
  # the minimum extreme value (Gumbel) law of log-Weibull times, the
  # latent law of polr's complementary log-log link
  extreme <- list(
    log_density = function(z) z - exp(z),
    log_cdf = function(z) log1mexp(-exp(z)),
    log_survival = function(z) -exp(z)
  )
  switch(name,
    extreme = , cloglog = extreme,
    # the maximum extreme value law: polr's log-log link
    loglog = list(
      log_density = function(z) -z - exp(-z),
      log_cdf = function(z) -exp(-z),
      log_survival = function(z) log1mexp(-exp(-z))
    ),
    logistic = list(
      log_density = function(z) stats::dlogis(z, log = TRUE),
      log_cdf = function(z) stats::plogis(z, log.p = TRUE),
      log_survival = function(z) stats::plogis(z, lower.tail = FALSE, log.p = TRUE)
    ),
    gaussian = , probit = list(
      log_density = function(z) stats::dnorm(z, log = TRUE),
      log_cdf = function(z) stats::pnorm(z, log.p = TRUE),
      log_survival = function(z) stats::pnorm(z, lower.tail = FALSE, log.p = TRUE)
    ),
    cauchit = list(
      log_density = function(z) stats::dcauchy(z, log = TRUE),
      log_cdf = function(z) stats::pcauchy(z, log.p = TRUE),
      log_survival = function(z) stats::pcauchy(z, lower.tail = FALSE, log.p = TRUE)
    ),
    t = list(
      log_density = function(z) stats::dt(z, df, log = TRUE),
      log_cdf = function(z) stats::pt(z, df, log.p = TRUE),
      log_survival = function(z) stats::pt(z, df, lower.tail = FALSE, log.p = TRUE)
    ),
    NULL)
}

# log(F(b) - F(a)) for a <= b, elementwise (matrices keep their shape): the
# difference of cdfs below the median, of survival functions above it, so
# that an interval far in either tail loses no digits. An empty or reversed
# interval (thresholds out of order) has probability zero: -Inf.
log_interval <- function(dist, a, b) {
  out <- a
  lower_a <- dist$log_cdf(a)
  upper <- !is.na(lower_a) & lower_a > log(0.5)
  below <- !upper
  if (any(below)) {
    lb <- dist$log_cdf(b[below])
    out[below] <- lb + log1mexp(pmin(lower_a[below] - lb, 0))
  }
  if (any(upper)) {
    sa <- dist$log_survival(a[upper])
    out[upper] <- sa + log1mexp(pmin(dist$log_survival(b[upper]) - sa, 0))
  }
  out[is.nan(out) | !(b >= a)] <- -Inf
  out
}
