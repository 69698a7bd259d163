# Coverage of predict(type = "prediction") intervals on data with a known
# truth: for every family, `reps` data sets of `n` rows are drawn, a model is
# fitted and shrunk, and 1,000 new rows drawn from the same truth are
# predicted; the share of new outcomes inside the 90% posterior predictive
# intervals should be near 0.90 (at or above it for counts, whose
# equal-tailed intervals on integers cannot be exact).
#
#   R CMD INSTALL -l <lib> . && R_LIBS=<lib> Rscript validation/predictions/coverage.R [reps]
#
# Writes validation/predictions/coverage.txt. One process, no workers.

suppressPackageStartupMessages({
  library(parvolen)
  library(MASS)
})
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args)) as.integer(args[1]) else 20L
n <- 100L
n_new <- 1000L
level <- 0.9

# Predictors and a linear predictor with two real effects and two nulls.
make_rows <- function(m) {
  d <- data.frame(x1 = rnorm(m), x2 = rnorm(m), x3 = rnorm(m), x4 = rnorm(m),
                  expo = runif(m, 1, 10), trials = sample(1:20, m, TRUE))
  d$eta <- 0.3 + 0.5 * d$x1 - 0.4 * d$x2
  d
}

families <- list(
  # predict.lm()'s t-based prediction intervals, from the unshrunk fit, as
  # the reference (a 0/1 outcome is left out: every interval holds it)
  lm = list(
    draw = function(d) d$eta * 2 + rnorm(nrow(d), sd = 1.5),
    fit = function(d) lm(y ~ x1 + x2 + x3 + x4, data = d),
    reference = function(model, new) predict(model, new, interval = "prediction", level = level)[, 2:3]),
  binomial_trials = list(
    draw = function(d) rbinom(nrow(d), d$trials, plogis(d$eta)),
    fit = function(d) glm(cbind(y, trials - y) ~ x1 + x2 + x3 + x4, binomial, data = d),
    # the outcome as glm holds it: the proportion of the trials
    observed = function(d) d$y / d$trials),
  poisson_offset = list(
    draw = function(d) rpois(nrow(d), d$expo * exp(d$eta)),
    fit = function(d) glm(y ~ x1 + x2 + x3 + x4, poisson, data = d, offset = log(expo))),
  negative_binomial = list(
    draw = function(d) rnbinom(nrow(d), size = 2, mu = exp(1 + d$eta)),
    fit = function(d) glm.nb(y ~ x1 + x2 + x3 + x4, data = d)),
  gamma = list(
    draw = function(d) rgamma(nrow(d), shape = 3, rate = 3 / exp(d$eta)),
    fit = function(d) glm(y ~ x1 + x2 + x3 + x4, Gamma(link = "log"), data = d)),
  # the precision from the draws, draw by draw
  beta = list(
    draw = function(d) rbeta(nrow(d), 10 * plogis(d$eta), 10 * (1 - plogis(d$eta))),
    fit = function(d) betareg::betareg(y ~ x1 + x2 + x3 + x4, data = d)),
  beta_precision_model = list(
    draw = function(d) {
      phi <- exp(3 + 0.5 * d$x3)
      rbeta(nrow(d), phi * plogis(d$eta), phi * (1 - plogis(d$eta)))
    },
    fit = function(d) betareg::betareg(y ~ x1 + x2 + x3 + x4 | x3, data = d)),
  inverse_gaussian = list(
    # statmod's sampler as the independent reference for the truth
    draw = function(d) statmod::rinvgauss(nrow(d), mean = exp(d$eta), shape = 4),
    fit = function(d) glm(y ~ x1 + x2 + x3 + x4, inverse.gaussian(link = "log"), data = d))
)

started <- Sys.time()
rows <- list()
for (name in names(families)) {
  fam <- families[[name]]
  cover <- width <- reference <- numeric(reps)
  for (r in seq_len(reps)) {
    set.seed(1000L * r + match(name, names(families)))
    d <- make_rows(n)
    d$y <- fam$draw(d)
    new <- make_rows(n_new)
    new$y <- fam$draw(new)
    model <- suppressWarnings(fam$fit(d))
    fit <- parvolen(model, chains = 2, iterations = 2000, burnin = 500, seed = r)
    p <- predict(fit, new, type = "prediction", level = level)
    y <- if (is.null(fam$observed)) new$y else fam$observed(new)
    cover[r] <- mean(p$lower <= y & y <= p$upper)
    width[r] <- mean(p$upper - p$lower)
    if (!is.null(fam$reference)) {
      q <- fam$reference(model, new)
      reference[r] <- mean(q[, 1] <= y & y <= q[, 2])
    } else {
      reference[r] <- NA
    }
  }
  rows[[name]] <- data.frame(family = name, reps = reps, coverage = mean(cover),
                             min = min(cover), max = max(cover),
                             se = sd(cover) / sqrt(reps), reference = mean(reference),
                             width = mean(width))
  cat(name, format(mean(cover), digits = 3), "\n")
}
tab <- do.call(rbind, rows)
out <- c(
  sprintf("Coverage of 90%% posterior predictive intervals: %d data sets of %d rows per family, %d new rows each,", reps, n, n_new),
  sprintf("horseshoe (default), 2 chains x 2,000 iterations; %s, %s, %.1f minutes.",
          format(Sys.Date()), R.version.string, as.numeric(difftime(Sys.time(), started, units = "mins"))),
  "se: standard error of the mean coverage over the data sets; reference: predict.lm()'s prediction",
  "intervals on the same data; width: mean interval width (binomial: a proportion of the trials).",
  "",
  utils::capture.output(print(tab, row.names = FALSE, digits = 3))
)
writeLines(out, file.path("validation", "predictions", "coverage.txt"))
writeLines(out)
