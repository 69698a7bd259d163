# Time summary() and print() of a fit with K = 1000 estimates and 4 chains x
# 3,000 draws (the target: at most 3 s each), against posterior's
# summarise_draws() on the same draws.
#
#   R_LIBS=<lib> Rscript bench/summaries.R [--reps=3] [--posterior=TRUE] [--stress=TRUE]
#                                          [--before=<git revision>]
#
# The fit is built from ten horseshoe fits of K = 100 simulated regression
# estimates (10 true effects each), run with the package's own sampler and
# bound into one object with ten groups: real draws with real
# autocorrelation, without the hours a K = 1000 run takes. `--stress` adds a
# second set of draws, AR(1) chains with autocorrelations spread over 0 to
# 0.95, which makes the effective sample sizes look far back (the slowest
# case for the diagnostics). Times are the median of `reps` runs, elapsed
# and CPU (user + system); the machine is shared, so CPU time is the steadier
# figure. `--before` also times the statistics of summary() as computed by
# the summaries code of that revision (R/summaries.R and R/summaries-*.R, or
# R/diagnostics.R in older revisions; run from the repository's top
# directory), alternating with the installed code in the same process, and
# gives the paired ratios and the largest relative difference between the
# two.
suppressPackageStartupMessages(library(parvolen))
args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) type.convert(sub(".*=", "", hit[1]), as.is = TRUE) else default
}
reps <- opt("reps", 3L)
with_posterior <- opt("posterior", TRUE)
stress <- opt("stress", TRUE)
before <- opt("before", "")

build_fit <- function(blocks = 10, k = 100, chains = 4, iterations = 3000) {
  parts <- lapply(seq_len(blocks), function(b) {
    set.seed(b)
    n <- 300
    X <- matrix(rnorm(n * k), n)
    beta <- c(rnorm(10, 0, 1), rep(0, k - 10))
    y <- X %*% beta + rnorm(n)
    ols <- lm(y ~ X - 1)
    est <- stats::setNames(coef(ols), sprintf("b%02d_%03d", b, seq_len(k)))
    v <- vcov(ols)
    dimnames(v) <- list(names(est), names(est))
    parvolen(est, v, chains = chains, iterations = iterations, burnin = 1000, seed = b)
  })
  fit <- parts[[1]]
  arrs <- lapply(parts, function(p) unclass(p$draws))
  est_draws <- do.call(abind_variables, lapply(arrs, function(a) a[, , seq_len(k), drop = FALSE]))
  lambda2 <- do.call(abind_variables, lapply(arrs, function(a) a[, , k + 1L, drop = FALSE]))
  dimnames(lambda2)[[3]] <- paste0("lambda2[block", seq_len(blocks), "]")
  fit$draws <- posterior::as_draws_array(abind_variables(est_draws, lambda2))
  fit$estimates <- unlist(lapply(parts, `[[`, "estimates"))
  fit$covmatrix <- matrix(0, blocks * k, blocks * k, dimnames = list(names(fit$estimates), names(fit$estimates)))
  for (b in seq_len(blocks)) fit$covmatrix[(b - 1) * k + seq_len(k), (b - 1) * k + seq_len(k)] <- parts[[b]]$covmatrix
  fit$group <- stats::setNames(factor(rep(paste0("block", seq_len(blocks)), each = k)), names(fit$estimates))
  fit$penalized <- stats::setNames(rep(TRUE, blocks * k), names(fit$estimates))
  fit
}

abind_variables <- function(...) {
  arrs <- list(...)
  d <- dim(arrs[[1]])
  out <- array(unlist(arrs, use.names = FALSE), c(d[1], d[2], sum(vapply(arrs, function(a) dim(a)[3], 1))))
  dimnames(out) <- list(iteration = NULL, chain = NULL,
                        variable = unlist(lapply(arrs, function(a) dimnames(a)[[3]])))
  out
}

stress_fit <- function(fit) {
  d <- dim(fit$draws)
  set.seed(99)
  rho <- runif(d[3], 0, 0.95)
  arr <- array(0, d, dimnames = dimnames(fit$draws))
  for (ch in seq_len(d[2])) {
    x <- matrix(rnorm(d[1] * d[3]), d[1])
    for (i in 2:d[1]) x[i, ] <- rho * x[i - 1, ] + x[i, ]
    arr[, ch, ] <- x
  }
  fit$draws <- posterior::as_draws_array(arr)
  fit
}

timed <- function(expr, reps) {
  expr <- substitute(expr)
  env <- parent.frame()
  t <- vapply(seq_len(reps), function(i) {
    gc()
    s <- system.time(suppressWarnings(eval(expr, env)))
    c(elapsed = s[["elapsed"]], cpu = s[["user.self"]] + s[["sys.self"]])
  }, numeric(2))
  apply(t, 1, stats::median)
}

cat("building the K = 1000 fit from ten K = 100 horseshoe runs ...\n")
t0 <- proc.time()
fit <- build_fit()
cat(sprintf("built in %.0f s: %d estimates + %d group variances, %d chains x %d draws\n",
            (proc.time() - t0)[["elapsed"]], length(fit$estimates), 10L,
            dim(fit$draws)[2], dim(fit$draws)[1]))

sinks <- function(expr) invisible(utils::capture.output(expr))

# The statistics summary() computes, by the installed code and by that of
# `before`, in alternating runs.
summaries_files <- function(revision) {
  files <- system2("git", c("ls-tree", "--name-only", revision, "R/"), stdout = TRUE)
  grep("^R/(diagnostics|summaries|summaries-.*)\\.R$", files, value = TRUE)
}
old_code <- if (nzchar(before)) {
  env <- new.env(parent = asNamespace("parvolen"))
  for (file in summaries_files(before)) {
    eval(parse(text = system2("git", c("show", paste0(before, ":", file)), stdout = TRUE)), env)
  }
  env
}
compare_before <- function(f, name) {
  vars <- posterior::variables(f$draws)
  index <- match(c(names(f$estimates), vars[startsWith(vars, "lambda2[")]), vars)
  arr <- f$draws
  now <- function() parvolen:::summarise_columns(arr, c(0.025, 0.975), variables = index)
  then <- function() old_code$summarise_columns(arr, c(0.025, 0.975), variables = index)
  a <- now()
  b <- then()
  diff <- max(vapply(names(a), function(n) max(abs(a[[n]] - b[[n]]) / pmax(1, abs(b[[n]])), na.rm = TRUE), 1))
  t <- matrix(NA_real_, reps, 2)
  for (r in seq_len(reps)) for (i in if (r %% 2L) 1:2 else 2:1) {
    gc()
    s <- system.time(if (i == 1L) now() else then())
    t[r, i] <- s[["user.self"]] + s[["sys.self"]]
  }
  cat(sprintf(paste0("%s draws, statistics of summary(): installed %.2f s CPU, %s %.2f s (medians of %d);",
                     " installed / %s: %.3f (median of paired ratios); largest relative difference %.1e\n"),
              name, stats::median(t[, 1]), before, stats::median(t[, 2]), reps, before,
              stats::median(t[, 1] / t[, 2]), diff))
}
cases <- list(real = fit)
if (stress) cases$stress <- stress_fit(fit)
rows <- list()
for (name in names(cases)) {
  f <- cases[[name]]
  s <- suppressWarnings(summary(f))
  rows[[length(rows) + 1]] <- data.frame(draws = name, call = "summary(fit)", t(timed(summary(f), reps)))
  rows[[length(rows) + 1]] <- data.frame(draws = name, call = "print(summary(fit))",
                                         t(timed(sinks(print(s)), reps)))
  rows[[length(rows) + 1]] <- data.frame(draws = name, call = "print(fit)", t(timed(sinks(print(f)), reps)))
  if (isTRUE(with_posterior)) {
    ref <- timed(posterior::summarise_draws(
      f$draws, mean = mean, median = stats::median, sd = stats::sd,
      interval = function(x) posterior::quantile2(x, c(0.025, 0.975)),
      rhat = posterior::rhat, ess_bulk = posterior::ess_bulk, ess_tail = posterior::ess_tail), 1L)
    rows[[length(rows) + 1]] <- data.frame(draws = name, call = "posterior::summarise_draws (1 run)", t(ref))
  }
  if (nzchar(before)) compare_before(f, name)
  cat(sprintf("%s draws: median ESS bulk %.0f, share of variables with ESS < 400: %.2f\n", name,
              stats::median(s$estimates$ess_bulk), mean(pmin(s$estimates$ess_bulk, s$estimates$ess_tail) < 400)))
}
res <- do.call(rbind, rows)
res$elapsed <- round(res$elapsed, 2)
res$cpu <- round(res$cpu, 2)
print(res, row.names = FALSE)
cat(sprintf("\nload average at the end: %s\n", paste(readLines("/proc/loadavg", warn = FALSE), collapse = " ")))
