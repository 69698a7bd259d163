# The exact-likelihood sampler's speed, and the default call's cost where
# the normal approximation holds.
#
#   R_LIBS=<lib with parvolen>[:<lib with bayesreg>] Rscript bench/exact.R \
#     [--main-lib=<lib with main's parvolen>] [--draws=10000] [--repeats=5] [--parts=ess,default,table]
#
# Part "ess": worst-variable effective samples per CPU second of
# parvolen(likelihood = "exact"), of the normal approximation
# (likelihood = "normal") and of bayesreg's logistic horseshoe (a Gibbs
# sampler on the raw data, Polya-Gamma augmented), one chain each, the same
# number of stored draws after the same burn-in: birthwt (189 rows, 8
# predictors) and a simulated logistic regression of 5,000 rows with 30
# predictors. Worst variable: the smallest bulk and tail ESS
# (posterior::ess_bulk, ess_tail) over the coefficients and the global
# variance (parvolen's lambda2, bayesreg's tau2). bayesreg's horseshoe has
# half-Cauchy local and global scales and an unpenalized intercept as
# parvolen's default does, but it scales each column to unit norm (its sd
# times sqrt(n - 1)), so its global scale's prior sits sqrt(n - 1) times
# lower on parvolen's standardised scale: the posteriors are alike, not the
# same. Posterior means are shown, and their largest difference from the
# exact fit's in its posterior sds.
#
# Part "default": the default call parvolen(model, seed = 1) on bioChemists'
# Poisson regression and a simulated 10,000-row logistic regression, where
# the approximation holds, with this build and with main's (--main-lib), each
# in a fresh R process, alternating, `--repeats` times; the ratio of the
# median CPU seconds. Target: at most 1.3.
#
# Part "table": the same timing of the default call on the models of the
# approximation table (validation/exact/models.R; run from the source tree),
# where the default samples again under the exact likelihood.

opt <- function(name, default) {
  a <- grep(paste0("^--", name, "="), commandArgs(trailingOnly = TRUE), value = TRUE)
  if (length(a)) sub(paste0("^--", name, "="), "", a[1]) else default
}
draws <- as.integer(opt("draws", "10000"))
repeats <- as.integer(opt("repeats", "5"))
main_lib <- opt("main-lib", "")
parts <- strsplit(opt("parts", "ess,default,table"), ",")[[1]]

options(width = 160)
suppressPackageStartupMessages(library(parvolen))
future::plan(future::sequential)
have_bayesreg <- requireNamespace("bayesreg", quietly = TRUE)
cat("parvolen", format(packageVersion("parvolen")), "| bayesreg",
    if (have_bayesreg) format(packageVersion("bayesreg")) else "absent", "\n")
cat("BLAS:", sessionInfo()$BLAS, "\n\n")

cpu <- function() sum(proc.time()[c("user.self", "sys.self")])

simulated_logistic <- function(n, p, seed) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, sprintf("x%02d", seq_len(p))))
  beta <- c(0.8, -0.6, 0.4, -0.3, 0.2, rep(0, p - 5))
  d <- as.data.frame(x)
  d$y <- rbinom(n, 1, plogis(-0.8 + drop(x %*% beta)))
  d
}

worst <- function(m) {
  c(ess_bulk = min(apply(m, 2, posterior::ess_bulk)), ess_tail = min(apply(m, 2, posterior::ess_tail)))
}

if ("ess" %in% parts) {
  birthwt <- MASS::birthwt
  problems <- list(
    birthwt = list(formula = low ~ age + lwt + race + smoke + ptl + ht + ui + ftv, data = birthwt),
    "logistic n 5000 p 30" = list(formula = y ~ ., data = simulated_logistic(5000, 30, 5030)))
  burnin <- 2000L
  rows <- list()
  means <- list()
  for (name in names(problems)) {
    pr <- problems[[name]]
    model <- glm(pr$formula, binomial, pr$data)
    coefs <- names(coef(model))[-1L]
    runs <- list()
    # the first call of a session loads what the chains use: not the sampler's cost
    invisible(suppressWarnings(parvolen(model, chains = 1, iterations = 100, burnin = 100, seed = 1,
                                        likelihood = "exact")))
    for (lik in c("exact", "normal")) {
      t0 <- cpu()
      fit <- suppressWarnings(parvolen(model, chains = 1, iterations = draws, burnin = burnin, seed = 1,
                                       likelihood = lik))
      seconds <- cpu() - t0
      m <- posterior::as_draws_matrix(fit$draws)
      runs[[paste("parvolen", lik)]] <- list(seconds = seconds, coef = unclass(m[, coefs]),
                                             global = as.numeric(m[, "lambda2[all]"]),
                                             acceptance = fit$settings$exact_acceptance)
    }
    if (have_bayesreg) {
      set.seed(1)
      t0 <- cpu()
      # bayesreg wants the outcome as a factor
      data <- pr$data
      outcome <- all.vars(pr$formula)[1L]
      data[[outcome]] <- factor(data[[outcome]])
      br <- suppressWarnings(bayesreg::bayesreg(pr$formula, data = data, model = "logistic",
                                                prior = "horseshoe", n.samples = draws, burnin = burnin,
                                                thin = 1))
      seconds <- cpu() - t0
      b <- t(br$beta)
      colnames(b) <- coefs
      runs[["bayesreg horseshoe"]] <- list(seconds = seconds, coef = b, global = as.numeric(br$tau2))
    }
    ref <- runs[["parvolen exact"]]$coef
    for (method in names(runs)) {
      r <- runs[[method]]
      w <- worst(cbind(r$coef, global = r$global))
      acc <- r$acceptance
      rows[[length(rows) + 1L]] <- data.frame(
        problem = name, method = method, cpu_s = r$seconds, ess_bulk_min = w[["ess_bulk"]],
        ess_tail_min = w[["ess_tail"]], bulk_per_s = w[["ess_bulk"]] / r$seconds,
        tail_per_s = w[["ess_tail"]] / r$seconds,
        acceptance = if (is.null(acc)) NA_real_ else acc$coefficients,
        max_mean_diff_sd = max(abs(colMeans(r$coef) - colMeans(ref)) / apply(ref, 2, sd)),
        stringsAsFactors = FALSE)
      cat(sprintf("%-22s %-20s %7.2f CPU s  worst bulk ESS %6.0f  tail %6.0f\n", name, method, r$seconds,
                  w[["ess_bulk"]], w[["ess_tail"]]))
    }
    means[[name]] <- sapply(runs, function(r) colMeans(r$coef))
  }
  ess <- do.call(rbind, rows)
  exact <- ess[ess$method == "parvolen exact", ]
  ess$bulk_ratio_exact <- ess$bulk_per_s / exact$bulk_per_s[match(ess$problem, exact$problem)]
  ess$tail_ratio_exact <- ess$tail_per_s / exact$tail_per_s[match(ess$problem, exact$problem)]
  cat("\nWorst-variable ESS per CPU second (ratios: the method over the exact sampler)\n")
  print(ess, digits = 3, row.names = FALSE)
  cat("\nPosterior means of the coefficients\n")
  for (name in names(means)) {
    cat(name, "\n")
    print(round(means[[name]], 4))
  }
}

# The default call's CPU seconds in a fresh R process per run (the library
# decides the build), `repeats` runs of each build alternating.
time_default <- function(models, libs, repeats) {
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "suppressPackageStartupMessages(library(parvolen))",
    "future::plan(future::sequential)",
    "args <- commandArgs(trailingOnly = TRUE)",
    "model <- if (args[1] == 'logistic') {",
    "  set.seed(10000)",
    "  x <- matrix(rnorm(10000 * 9), 10000, 9, dimnames = list(NULL, sprintf('x%d', 1:9)))",
    "  d <- as.data.frame(x)",
    "  d$y <- rbinom(10000, 1, plogis(-0.8 + drop(x %*% c(0.5, -0.4, 0.3, 0.2, 0, 0, 0, 0, 0))))",
    "  glm(y ~ ., binomial, d)",
    "} else {",
    "  source(args[2])",
    "  table_models()[[args[1]]]",
    "}",
    "cpu <- function() sum(proc.time()[c('user.self', 'sys.self')])",
    "t0 <- cpu(); e0 <- proc.time()[['elapsed']]",
    "fit <- suppressWarnings(suppressMessages(parvolen(model, seed = 1)))",
    "cat(cpu() - t0, proc.time()[['elapsed']] - e0,",
    "    if (is.null(fit$settings$likelihood)) 'normal' else fit$settings$likelihood,",
    "    if (is.null(fit$settings$approximation)) NA else abs(fit$settings$approximation$largest_shift), '\\n')"),
    script)
  models_file <- file.path("validation", "exact", "models.R")
  rows <- list()
  for (which in names(models)) for (r in seq_len(repeats)) {
    for (build in if (r %% 2L) names(libs) else rev(names(libs))) {
      out <- system2(file.path(R.home("bin"), "Rscript"), c(script, models[[which]], models_file),
                     stdout = TRUE, stderr = FALSE,
                     env = c(paste0("R_LIBS=", libs[[build]]), "OPENBLAS_NUM_THREADS=1"))
      v <- strsplit(trimws(utils::tail(out, 1L)), " +")[[1]]
      rows[[length(rows) + 1L]] <- data.frame(model = which, build = build, repeat_ = r,
                                              cpu_s = as.numeric(v[1]), elapsed_s = as.numeric(v[2]),
                                              likelihood = v[3], largest_shift = suppressWarnings(as.numeric(v[4])),
                                              stringsAsFactors = FALSE)
      cat(sprintf("%-18s %-5s %d: %6.2f CPU s (%s)\n", which, build, r, as.numeric(v[1]), v[3]))
    }
  }
  times <- do.call(rbind, rows)
  agg <- do.call(rbind, lapply(split(times, list(times$model, times$build), drop = TRUE), function(d) {
    data.frame(model = d$model[1], build = d$build[1], median_cpu_s = median(d$cpu_s),
               min_cpu_s = min(d$cpu_s), likelihood = paste(unique(d$likelihood), collapse = "/"),
               largest_shift = median(d$largest_shift), stringsAsFactors = FALSE)
  }))
  agg <- agg[order(match(agg$model, names(models)), agg$build), ]
  rownames(agg) <- NULL
  print(agg, digits = 3, row.names = FALSE)
  if (all(c("this", "main") %in% agg$build)) {
    ratio <- sapply(split(agg, agg$model), function(d) d$median_cpu_s[d$build == "this"] /
                                                         d$median_cpu_s[d$build == "main"])
    cat("\nratio this / main (median CPU s):\n")
    print(round(ratio[names(models)], 2))
  }
  invisible(agg)
}

libs <- c(this = Sys.getenv("R_LIBS"), main = main_lib)
libs <- libs[nzchar(libs)]
if ("default" %in% parts) {
  cat("\nThe default call's CPU time where the approximation holds, this build and main's\n")
  time_default(c(bioChemists = "bioChemists", "logistic n 10000" = "logistic"), libs, repeats)
}
if ("table" %in% parts) {
  cat("\nThe default call's CPU time on the approximation table's models\n")
  table <- c("birthwt", "birthwt_race", "birthwt80", "simulated60", "esoph", "bioChemists")
  time_default(stats::setNames(table, table), libs, max(3L, repeats %/% 2L))
}
