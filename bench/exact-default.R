# The default likelihood = "auto" against likelihood = "normal" (today's
# behaviour): the time of the default call (same seed, one run each, ratios
# measured in one session), whether the check kept the normal fit or sampled
# again exactly, and the largest shift it found. Where the approximation
# holds (bioChemists, a 10,000-row logistic regression) the default must stay
# within 1.3 times the normal call's time. The check itself is timed apart.
#   Rscript bench/exact-default.R [repeats]
suppressPackageStartupMessages(library(parvolen))
`%||%` <- function(a, b) if (is.null(a)) b else a
args <- commandArgs(trailingOnly = TRUE)
repeats <- if (length(args)) as.integer(args[1]) else 3L
loadavg <- function() paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")
cat(sprintf("load average %s at the start, %s UTC\n", loadavg(), format(Sys.time(), tz = "UTC")))

simulated_logistic <- function(n, k, effect, seed) {
  set.seed(seed)
  X <- matrix(rnorm(n * k), n, k, dimnames = list(NULL, paste0("x", seq_len(k))))
  beta <- c(rep(effect, min(3, k)), rep(0, k - min(3, k)))
  d <- data.frame(X, y = rbinom(n, 1, plogis(-0.5 + drop(X %*% beta))))
  glm(stats::reformulate(colnames(X), "y"), binomial, data = d)
}

data("bioChemists", package = "pscl")
bw <- MASS::birthwt
bw$race <- factor(bw$race)
models <- list(
  bioChemists = glm(art ~ fem + mar + kid5 + phd + ment, poisson, data = bioChemists),
  logistic_10000 = simulated_logistic(10000, 10, 0.3, 1),
  birthwt = glm(low ~ age + lwt + race + smoke + ptl + ht + ui + ftv, binomial, data = bw),
  birthwt_80 = glm(low ~ age + lwt + race + smoke + ptl + ht + ui + ftv, binomial, data = bw[1:80, ]),
  esoph = glm(cbind(ncases, ncontrols) ~ agegp + tobgp + alcgp, binomial, data = esoph),
  logistic_60 = simulated_logistic(60, 8, 0.8, 2))

cpu <- function(expr) {
  t0 <- proc.time()
  value <- expr
  t <- proc.time() - t0
  list(value = value, cpu = t[["user.self"]] + t[["sys.self"]], elapsed = t[["elapsed"]])
}

invisible(suppressMessages(parvolen(models$birthwt, iterations = 200, chains = 1, seed = 1)))
rows <- list()
for (name in names(models)) {
  m <- models[[name]]
  normal <- auto <- numeric()
  for (r in seq_len(repeats)) {
    n <- cpu(parvolen(m, seed = r, likelihood = "normal"))
    a <- cpu(suppressMessages(parvolen(m, seed = r)))
    normal[r] <- n$cpu
    auto[r] <- a$cpu
  }
  fit <- a$value
  # the check alone, on the normal fit
  check <- cpu(tryCatch(parvolen:::auto_check(n$value, n$value$inputs), error = function(e) NULL))
  # (a model the exact sampler refuses is not checked)
  rec <- fit$settings$approximation %||% list(largest_shift = c(none = NA_real_), k = NA_real_)
  rows[[name]] <- data.frame(
    model = name, n = nobs(m), K = length(coef(m)), normal_s = median(normal), auto_s = median(auto),
    ratio = median(auto) / median(normal), check_s = check$cpu,
    default = if (identical(fit$settings$likelihood, "exact")) "rerun exactly" else "kept normal",
    largest_shift = round(unname(rec$largest_shift), 3), shifted = names(rec$largest_shift),
    k = round(rec$k, 2))
  print(rows[[name]], row.names = FALSE)
}
out <- do.call(rbind, rows)
cat("\nCPU seconds (user + system), median of", repeats, "runs with seeds 1 ..", repeats, "\n")
print(out, row.names = FALSE)
cat(sprintf("load average %s at the end\n", loadavg()))
