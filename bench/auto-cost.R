# Cost of iterations = "auto": the elapsed time of an automatic run against a
# numeric run of the length it chose (same seed, same plan), for the
# README's grouped example and a simulated regression with K = 200.
#   Rscript bench/auto-cost.R [K]
suppressPackageStartupMessages(library(parvolen))
args <- commandArgs(trailingOnly = TRUE)
k <- if (length(args)) as.integer(args[1]) else 200L

cars <- mtcars
cars[-1] <- scale(cars[-1])
readme <- list(x = lm(mpg ~ ., data = cars),
               group = list(engine = c("cyl", "disp", "hp", "carb"), body = c("wt", "qsec", "vs"),
                            drivetrain = c("drat", "am", "gear")))
set.seed(20)
n <- 4 * k
X <- matrix(rnorm(n * k), n, k, dimnames = list(NULL, sprintf("x%03d", seq_len(k))))
y <- drop(X[, 1:10] %*% rep(0.3, 10) + rnorm(n))
simulated <- list(x = lm(y ~ X), group = NULL)

time <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  value <- expr
  list(value = value, seconds = proc.time()[["elapsed"]] - t0)
}

# warm up: the first call of a session loads and compiles what it needs
invisible(parvolen(readme$x, iterations = 200, chains = 1, seed = 1))

rows <- list()
for (case in c("readme", "simulated")) {
  input <- get(case)
  for (prior in c("horseshoe", "lasso", "ridge")) {
    auto <- time(parvolen(input$x, prior = prior, group = input$group, seed = 1,
                          control = parvolen_control(max_time = Inf)))
    s <- auto$value$settings
    direct <- time(parvolen(input$x, prior = prior, group = input$group, seed = 1,
                            iterations = s$iterations, burnin = s$burnin, thin = s$thin))
    sm <- suppressWarnings(summary(auto$value))
    all <- rbind(sm$estimates[, c("rhat", "ess_bulk", "ess_tail")],
                 sm$group_variances[, c("rhat", "ess_bulk", "ess_tail")])
    rows[[length(rows) + 1L]] <- data.frame(
      case = if (case == "readme") "README grouped" else paste0("K = ", k), prior = prior,
      attempts = nrow(s$attempts), iterations = s$iterations, burnin = s$burnin, thin = s$thin,
      worst_rhat = round(max(all$rhat), 4), min_ess = round(min(all$ess_bulk, all$ess_tail)),
      auto_s = round(auto$seconds, 2), final_length_s = round(direct$seconds, 2),
      ratio = round(auto$seconds / direct$seconds, 2))
    print(rows[[length(rows)]], row.names = FALSE)
  }
}
cat("\n")
print(do.call(rbind, rows), row.names = FALSE)
