# What the decision features cost: storing the local variances at every
# stored draw (time and memory of a chain with and without them), the
# shrinkage factors of correlated estimates against K, and summary() of a
# small fit with its new columns and flag.
# Rscript bench/decisions.R [K values, comma-separated]
suppressPackageStartupMessages(library(parvolen))
`%||%` <- function(a, b) if (is.null(a) || is.na(a)) b else a
ks <- as.integer(strsplit(commandArgs(trailingOnly = TRUE)[1] %||% "100,300,1000", ",")[[1]])

problem_of <- function(k, seed = 1) {
  set.seed(seed)
  x <- matrix(rnorm(5 * k * k), 5 * k, k)
  v <- solve(crossprod(x))
  v <- v / mean(diag(v)) * 0.04
  b <- c(rnorm(5, sd = 1), rep(0, k - 5)) + drop(t(chol(v)) %*% rnorm(k))
  list(b = setNames(b, paste0("b", seq_len(k))), v = v)
}

cat("== Storing the local variances: one chain of 500 iterations, every one stored ==\n")
rows <- list()
for (k in ks) {
  p <- problem_of(k)
  fit <- parvolen(p$b, p$v, chains = 1, iterations = 10, burnin = 0, seed = 1, sampler = "gibbs")
  problem <- fit$problem
  stretch <- parvolen:::routine_stretch("thinned", list(iterations = 500, burnin = 0, thin = 1), 0, 500)
  timing <- function(keep) {
    control <- parvolen:::routine_control(problem)
    control$keep_tau2 <- keep
    set.seed(2)
    t <- system.time(out <- parvolen:::run_routine(problem, 1, NULL, stretch, control))[["elapsed"]]
    list(seconds = t, bytes = as.numeric(object.size(out$beta)) +
           (if (is.null(out$tau2)) 0 else as.numeric(object.size(out$tau2))))
  }
  without <- timing(FALSE)
  with <- timing(TRUE)
  rows[[length(rows) + 1]] <- data.frame(K = k, seconds_without = without$seconds, seconds_with = with$seconds,
                                         time_ratio = with$seconds / without$seconds,
                                         MB_without = without$bytes / 2^20, MB_with = with$bytes / 2^20)
}
print(do.call(rbind, rows), digits = 3)

cat("\n== Shrinkage factors of correlated estimates: seconds per 1,000 draws ==\n")
rows <- list()
for (k in ks) {
  p <- problem_of(k)
  fit <- parvolen(p$b, p$v, chains = 2, iterations = 500, burnin = 200, seed = 1, sampler = "gibbs")
  n <- 1000
  prior <- parvolen:::prior_precision_draws(fit, seq_len(n))
  t <- system.time(parvolen:::shrinkage_factors_cpp(unname(fit$problem$sampled$precision), prior,
                                                     fit$problem$linear_algebra))[["elapsed"]]
  rows[[length(rows) + 1]] <- data.frame(K = k, kernel = fit$problem$linear_algebra, seconds = t,
                                         draws_by_default = parvolen:::spaced_draws(8000, max(100, floor(2e9 / k^3))) |> length())
}
print(do.call(rbind, rows), digits = 3)

cat("\n== summary() of the README's mtcars fit (seconds, median of 5) ==\n")
fit <- parvolen(lm(mpg ~ ., data = mtcars), seed = 1,
                group = list(engine = c("cyl", "disp", "hp", "carb"), body = c("wt", "qsec", "vs"),
                             drivetrain = c("drat", "am", "gear")))
time_of <- function(f) median(replicate(5, system.time(f())[["elapsed"]]))
print(c(summary = time_of(function() summary(fit)),
        decisions = time_of(function() decisions(fit)),
        sensitivity_flag = time_of(function() parvolen:::prior_dominated_groups(fit)),
        sensitivity = time_of(function() sensitivity(fit)),
        sparse = time_of(function() sparse_estimates(fit))))
