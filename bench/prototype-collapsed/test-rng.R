# Checks the GIG and inverse Gaussian samplers against their densities:
# Kolmogorov-Smirnov tests against the CDF (numerical integral of the
# density for the GIG, closed form for the inverse Gaussian), and the
# GIG's mean number of rejection trials.
#   Rscript bench/prototype-collapsed/test-rng.R
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))))
source(file.path(here, "rng.R"))
set.seed(1)
n <- 20000

gig_cdf <- function(p, a, b) {
  # on u = log x, normalised around the mode
  m <- log((p + sqrt(p * p + 4 * a * b)) / (2 * b))
  h <- function(u) exp(p * u - a * exp(-u) - b * exp(u) - (p * m - a * exp(-m) - b * exp(m)))
  total <- integrate(h, -Inf, Inf, rel.tol = 1e-10)$value
  function(x) vapply(log(x), function(u) integrate(h, -Inf, u, rel.tol = 1e-10)$value / total, 0)
}

cases <- data.frame(
  p = c(149.5, -0.5, 0.5, -150, 2, -3, 0.01, 10, -10, 1000),
  a = c(2, 1e-3, 1, 50, 1e-6, 10, 1e-4, 100, 1e-3, 5),
  b = c(300, 1, 1e-3, 2, 4, 1e-6, 1e-4, 1e-2, 1e3, 5000)
)
ok <- TRUE
for (i in seq_len(nrow(cases))) {
  cs <- cases[i, ]
  gig_trials$n <- 0
  x <- vapply(seq_len(n), function(j) rgig1(cs$p, cs$a, cs$b), 0)
  trials <- gig_trials$n / n
  F <- gig_cdf(cs$p, cs$a, cs$b)
  # KS on a sorted subsample (the CDF is a numerical integral per point)
  xs <- sort(x[seq_len(4000)])
  Fx <- F(xs)
  d <- max(abs(Fx - seq_along(xs) / length(xs)), abs(Fx - (seq_along(xs) - 1) / length(xs)))
  pval <- 1 - .Call(stats:::C_pKolmogorov2x, d, length(xs))
  cat(sprintf("GIG p=%8.2f a=%8.2g b=%8.2g  KS D=%.4f p=%.3f  trials/draw=%.3f\n",
              cs$p, cs$a, cs$b, d, pval, trials))
  if (pval < 0.001 || trials > 3) ok <- FALSE
}

pinvgauss <- function(x, mu, lambda) {
  pnorm(sqrt(lambda / x) * (x / mu - 1)) +
    exp(2 * lambda / mu + pnorm(-sqrt(lambda / x) * (x / mu + 1), log.p = TRUE))
}
for (mu in c(1e-3, 0.5, 1, 20, 1e4)) {
  x <- rinvgauss(rep(mu, n), 1)
  k <- suppressWarnings(ks.test(x, pinvgauss, mu = mu, lambda = 1))
  cat(sprintf("IG  mu=%g  KS D=%.4f p=%.3f  mean/mu=%.3f\n", mu, k$statistic, k$p.value, mean(x) / mu))
  if (k$p.value < 0.001) ok <- FALSE
}
cat(if (ok) "all checks passed\n" else "A CHECK FAILED\n")
