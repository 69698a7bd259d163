#!/usr/bin/env Rscript
# The approximation table redone with the exact sampler, and the check's
# reported shifts against the exact fit's actual ones.
#
# For every model of table_models() (models.R) and for a few cells of the
# simulated grid (grid.R's simulate_regression()): a long normal-approximation
# fit, check_approximation() of it (the shifts it reports), a long exact fit
# (the shifts there are: exact mean minus normal mean, in the normal
# posterior's sds), Stan's exact means where agreement.R has them
# (stan-summaries.csv), and the default call (likelihood = "auto"): what it
# did and how long it took.
#
# Usage, with parvolen installed (R_LIBS at its library), from the source tree:
#   Rscript validation/exact/table.R [--iterations 50000] [--out validation/exact]
#   Rscript validation/exact/table.R --report   (Stan's means again, from the saved fits)
# Writes table-fits.rds (what the fits gave), table-estimates.csv (one row per
# model and estimate), table.csv (one row per model) and table.md.

script_dir <- function() {
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file)) dirname(normalizePath(file[1L])) else file.path("validation", "exact")
}

# Cells of the grid where the exact sampler's answer is worth having: the
# Poisson intercept at many rows and many estimates, logistic regressions at
# 20 and 40 estimates, and the hard corner of 50 rows with 40 estimates.
grid_cases <- function() {
  cells <- list(c("poisson", 5000, 40, "strong"), c("poisson", 500, 20, "weak"),
                c("logistic", 500, 20, "weak"), c("logistic", 200, 20, "strong"),
                c("logistic", 1000, 40, "weak"), c("poisson", 50, 40, "weak"),
                c("logistic", 50, 5, "weak"))
  out <- list()
  for (cell in cells) {
    set.seed(31 + as.integer(cell[2]) + as.integer(cell[3]))
    d <- simulate_regression(cell[1], as.integer(cell[2]), as.integer(cell[3]), cell[4])
    fam <- if (cell[1] == "logistic") stats::binomial() else stats::poisson()
    out[[sprintf("%s n %s K %s %s", cell[1], cell[2], cell[3], cell[4])]] <- stats::glm(y ~ ., fam, d)
  }
  out
}

events_of <- function(model) {
  y <- model$y * model$prior.weights
  if (stats::family(model)$family == "binomial") min(sum(y), sum(model$prior.weights - y)) else sum(y)
}

quiet <- function(expr) suppressWarnings(suppressMessages(expr))

one_model <- function(name, model, iterations, seed) {
  fit_args <- list(model, chains = 4, iterations = iterations, burnin = 2000, seed = seed)
  t0 <- proc.time()[["elapsed"]]
  normal <- quiet(do.call(parvolen::parvolen, c(fit_args, likelihood = "normal")))
  t1 <- proc.time()[["elapsed"]]
  exact <- tryCatch(quiet(do.call(parvolen::parvolen, c(fit_args, likelihood = "exact"))),
                    error = function(e) e)
  t2 <- proc.time()[["elapsed"]]
  check <- parvolen::check_approximation(normal)
  said <- character()
  default <- withCallingHandlers(quiet(parvolen::parvolen(model, seed = seed)),
                                 parvolen_likelihood_rerun = function(m) said <<- conditionMessage(m))
  t3 <- proc.time()[["elapsed"]]
  tab <- check$table
  sn <- summary(normal)$estimates
  est <- data.frame(model = name, estimate = rownames(tab), mean_normal = sn$mean, sd_normal = sn$sd,
                    reported_mean_exact = tab$mean_exact, reported_shift = tab$shift,
                    reported_shift_mcse = tab$shift_mcse, stringsAsFactors = FALSE)
  if (inherits(exact, "error")) {
    est$mean_exact <- NA_real_
    est$actual_shift <- NA_real_
    est$actual_shift_mcse <- NA_real_
    acceptance <- c(NA_real_, NA_real_)
    ess <- NA_real_
  } else {
    se <- summary(exact)$estimates
    est$mean_exact <- se$mean
    est$actual_shift <- (se$mean - sn$mean) / sn$sd
    # both fits' Monte Carlo errors of their means, in normal sds
    est$actual_shift_mcse <- sqrt((se$sd^2 / se$ess_bulk) + (sn$sd^2 / sn$ess_bulk)) / sn$sd
    acceptance <- c(exact$settings$exact_acceptance$coefficients, exact$settings$exact_acceptance$groups[[1L]])
    ess <- min(c(se$ess_bulk, summary(exact)$group_variances$ess_bulk))
  }
  worst <- which.max(abs(est$reported_shift))
  worst_actual <- which.max(abs(est$actual_shift))
  row <- data.frame(
    model = name, n = stats::nobs(model), K = length(stats::coef(model)), events = events_of(model),
    k = check$k, reported_largest = est$reported_shift[worst], reported_of = est$estimate[worst],
    mean_normal = est$mean_normal[worst], mean_exact = est$mean_exact[worst],
    sd_normal = est$sd_normal[worst],
    actual_there = est$actual_shift[worst], actual_largest = est$actual_shift[worst_actual],
    actual_of = est$estimate[worst_actual],
    max_abs_reported_minus_actual = max(abs(est$reported_shift - est$actual_shift)),
    max_z_reported_actual = max(abs(est$reported_shift - est$actual_shift) /
                                sqrt(est$reported_shift_mcse^2 + est$actual_shift_mcse^2)),
    acceptance_coefficients = acceptance[1L], acceptance_group = acceptance[2L],
    exact_min_ess = ess, normal_seconds = t1 - t0, exact_seconds = t2 - t1,
    exact_refused = if (inherits(exact, "error")) conditionMessage(exact) else "",
    default = default$settings$likelihood, default_seconds = t3 - t2,
    default_said = if (length(said)) said else "", stringsAsFactors = FALSE)
  list(estimates = est, row = row)
}

# Stan's exact means (stan-summaries.csv of agreement.R) beside the fits':
# per estimate, and for the estimate the check moved most.
add_stan <- function(estimates, rows, stan) {
  estimates$stan_mean_exact <- NA_real_
  if (!is.null(stan)) {
    s <- stan[stan$likelihood == "exact" & stan$statistic == "mean", ]
    estimates$stan_mean_exact <- s$value[match(paste(estimates$model, estimates$estimate),
                                               paste(s$case, s$variable))]
  }
  estimates$stan_shift <- (estimates$stan_mean_exact - estimates$mean_normal) / estimates$sd_normal
  at <- match(paste(rows$model, rows$reported_of), paste(estimates$model, estimates$estimate))
  rows$mean_stan <- estimates$stan_mean_exact[at]
  rows$stan_there <- estimates$stan_shift[at]
  list(estimates = estimates, rows = rows)
}

table_main <- function(args = commandArgs(trailingOnly = TRUE)) {
  opt <- function(flag, default) {
    i <- match(flag, args)
    if (is.na(i)) default else args[i + 1L]
  }
  here <- script_dir()
  source(file.path(here, "models.R"), local = globalenv())
  grid <- new.env()
  sys.source(file.path(here, "grid.R"), envir = grid)
  assign("simulate_regression", grid$simulate_regression, globalenv())
  assign("md_table", grid$md_table, globalenv())
  iterations <- as.integer(opt("--iterations", 50000L))
  seed <- as.integer(opt("--seed", 1L))
  out <- opt("--out", here)
  dir.create(out, showWarnings = FALSE, recursive = TRUE)
  suppressPackageStartupMessages(library(parvolen))
  future::plan(future::sequential)
  fits <- file.path(out, "table-fits.rds")
  if (!"--report" %in% args) {
    models <- c(table_models(), if (!"--no-grid" %in% args) grid_cases())
    results <- lapply(names(models), function(name) {
      message(name, " ...")
      r <- one_model(name, models[[name]], iterations, seed)
      message(sprintf("  reported %.2f (%s), actual there %.2f, k %.2f, default %s %.1f s",
                      r$row$reported_largest, r$row$reported_of, r$row$actual_there, r$row$k,
                      r$row$default, r$row$default_seconds))
      r
    })
    saveRDS(list(estimates = do.call(rbind, lapply(results, `[[`, "estimates")),
                 rows = do.call(rbind, lapply(results, `[[`, "row")), iterations = iterations,
                 date = format(Sys.Date())), fits)
  }
  saved <- readRDS(fits)
  stan_file <- file.path(out, "stan-summaries.csv")
  stan <- if (file.exists(stan_file)) utils::read.csv(stan_file, stringsAsFactors = FALSE)
  both <- add_stan(saved$estimates, saved$rows, stan)
  estimates <- both$estimates
  rows <- both$rows
  utils::write.csv(estimates, file.path(out, "table-estimates.csv"), row.names = FALSE)
  utils::write.csv(rows, file.path(out, "table.csv"), row.names = FALSE)
  shown <- rows
  shown$default_said <- NULL
  writeLines(c("# The approximation table with the exact sampler", "",
               sprintf("Written by `validation/exact/table.R` on %s (4 chains x %s iterations per fit).",
                       saved$date, format(saved$iterations, big.mark = ",")), "",
               md_table(shown), "", "## Every estimate", "", md_table(estimates, digits = 3)),
             file.path(out, "table.md"))
  print(rows[, c("model", "k", "reported_largest", "reported_of", "actual_there", "stan_there",
                 "max_z_reported_actual", "default", "default_seconds")], digits = 2)
  invisible(rows)
}

if (sys.nframe() == 0L) table_main()
