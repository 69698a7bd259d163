# Cost of iterations = "auto": the elapsed time of an automatic run against a
# numeric run of the length it chose (same seed, same plan), for the
# README's grouped example and simulated regressions with K estimates. The
# automatic run continues its chains from attempt to attempt, so the run of
# the chosen length gives the same draws (checked: same_draws).
#   Rscript bench/auto-cost.R [K,K,...] [--priors=horseshoe,lasso,ridge]
suppressPackageStartupMessages(library(parvolen))
args <- commandArgs(trailingOnly = TRUE)
priors_arg <- grep("^--priors=", args, value = TRUE)
priors <- if (length(priors_arg)) strsplit(sub("^--priors=", "", priors_arg), ",")[[1]] else
  c("horseshoe", "lasso", "ridge")
args <- grep("^--", args, value = TRUE, invert = TRUE)
ks <- if (length(args)) as.integer(strsplit(args[1], ",")[[1]]) else 200L
loadavg <- function() paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")
cat(sprintf("load average %s at the start, %s UTC\n", loadavg(), format(Sys.time(), tz = "UTC")))

cars <- mtcars
cars[-1] <- scale(cars[-1])
readme <- list(x = lm(mpg ~ ., data = cars),
               group = list(engine = c("cyl", "disp", "hp", "carb"), body = c("wt", "qsec", "vs"),
                            drivetrain = c("drat", "am", "gear")))
simulated_case <- function(k) {
  set.seed(20)
  n <- 4 * k
  X <- matrix(rnorm(n * k), n, k, dimnames = list(NULL, sprintf("x%03d", seq_len(k))))
  y <- drop(X[, 1:min(10, k)] %*% rep(0.3, min(10, k)) + rnorm(n))
  list(x = lm(y ~ X), group = NULL)
}

time <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  value <- expr
  list(value = value, seconds = proc.time()[["elapsed"]] - t0)
}

# warm up: the first call of a session loads and compiles what it needs
invisible(parvolen(readme$x, iterations = 200, chains = 1, seed = 1))

rows <- list()
for (case in c("readme", paste0("K", ks))) {
  input <- if (case == "readme") readme else simulated_case(as.integer(sub("K", "", case)))
  for (prior in priors) {
    auto <- time(parvolen(input$x, prior = prior, group = input$group, seed = 1,
                          control = parvolen_control(max_time = Inf)))
    s <- auto$value$settings
    direct <- time(parvolen(input$x, prior = prior, group = input$group, seed = 1,
                            iterations = s$iterations, burnin = s$burnin, thin = s$thin))
    sm <- suppressWarnings(summary(auto$value))
    all <- rbind(sm$estimates[, c("rhat", "ess_bulk", "ess_tail")],
                 sm$group_variances[, c("rhat", "ess_bulk", "ess_tail")])
    rows[[length(rows) + 1L]] <- data.frame(
      case = if (case == "readme") "README grouped" else sub("K", "K = ", case), prior = prior,
      attempts = nrow(s$attempts), iterations = s$iterations, burnin = s$burnin, thin = s$thin,
      worst_rhat = round(max(all$rhat), 4), min_ess = round(min(all$ess_bulk, all$ess_tail)),
      auto_s = round(auto$seconds, 2), final_length_s = round(direct$seconds, 2),
      ratio = round(auto$seconds / direct$seconds, 2),
      same_draws = identical(unclass(auto$value$draws), unclass(direct$value$draws)), load = loadavg())
    print(rows[[length(rows)]], row.names = FALSE)
  }
}
cat("\n")
print(do.call(rbind, rows), row.names = FALSE)
