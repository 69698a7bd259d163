# The non-centred slice kernel alone, on fixed (q, l, a, gamma2): long runs with the
# old width (at the current point) and the new one (at the mode), against the
# density integrated numerically.
source(file.path("tests", "testthat", "helper-restate-collapsed.R"))
# Run from the source tree: Rscript kernel.R Q L A GAMMA2 STEPS
args <- as.numeric(commandArgs(TRUE))
q <- args[1]; l <- args[2]; a <- args[3]; g <- args[4]; n <- args[5]
f <- function(e) -2 * a * e - g * exp(-2 * e) - 0.5 * q * exp(2 * e) + l * exp(e)
grid <- seq(-30, 30, by = 1e-4)
lf <- f(grid); w <- exp(lf - max(lf)); w <- w / sum(w)
ref_mean <- sum(grid * w); ref_sd <- sqrt(sum((grid - ref_mean)^2 * w))
cdf <- cumsum(w)
ref_q <- sapply(c(.1, .25, .5, .75, .9), function(p) grid[which(cdf >= p)[1]])
run <- function(width_of) {
  set.seed(1)
  x <- numeric(n); e <- ref_mean
  for (i in seq_len(n)) { e <- restate_slice(f, e, width_of(e)); x[i] <- e }
  x
}
old <- run(function(e) 2 / sqrt(4 * g * exp(-2 * e) + 2 * q * exp(2 * e)))
wn <- restate_noncentred_width(q, l, a, g)
new <- run(function(e) wn)
summ <- function(x) {
  # Monte Carlo se of the mean from batch means (100 batches)
  b <- colMeans(matrix(x, ncol = 100))
  c(mean = mean(x), se = sd(b) / sqrt(100), sd = sd(x), quantile(x, c(.1, .25, .5, .75, .9)))
}
res <- rbind(reference = c(mean = ref_mean, se = 0, sd = ref_sd, setNames(ref_q, c("10%", "25%", "50%", "75%", "90%"))),
             old_width = summ(old), mode_width = summ(new))
print(round(res, 4))
cat(sprintf("z of the mean: old %.1f, new %.1f; width at mode %.3f\n",
            (res[2, 1] - ref_mean) / res[2, 2], (res[3, 1] - ref_mean) / res[3, 2], wn))
