#!/usr/bin/env Rscript
# Agreement of parvolen's posterior with Stan's NUTS on the same model.
#
# Two problems, each with the horseshoe and the lasso: the README's grouped
# example (lm(mpg ~ ., mtcars) with scaled predictors, three groups, the
# intercept unpenalized) and a sparse problem with K = 50 estimates with
# correlated errors, ten real effects, two groups and one unpenalized
# estimate (validation/problems.R). Both fits run long; for every estimate and
# group variance the posterior 2.5%, 50% and 97.5% quantiles are compared in
# units of the combined Monte Carlo standard error of the two quantile
# estimates (posterior::mcse_quantile on each fit's draws):
#   z = (q_parvolen - q_stan) / sqrt(mcse_parvolen^2 + mcse_stan^2).
# When both draw from the same posterior, z is approximately standard normal.
#
# Usage, from the source tree with parvolen installed (R_LIBS at its library):
#   Rscript validation/nuts/agreement.R [--sampler gibbs] [--reuse-stan]
# Options:
#   --sampler NAME      parvolen's sampler (default "gibbs"), passed as
#                       parvolen(..., sampler = NAME) on builds that have it
#   --reuse-stan        take Stan's quantiles and diagnostics from
#                       stan-quantiles.csv and stan-diagnostics.csv of an
#                       earlier run instead of fitting again
#   --cases LIST        comma-separated, default "mtcars,sparse50"
#   --priors LIST       comma-separated, default "horseshoe,lasso"
#   --iterations N      parvolen iterations per chain after burn-in (200000)
#   --thin N            parvolen thinning (10)
#   --stan-iter N       Stan draws per chain after warm-up (10000)
#   --stan-warmup N     Stan warm-up per chain (2000)
#   --adapt-delta X     Stan's target acceptance rate (0.95)
#   --seed N            seed of both fits (20240)
#   --out DIR           default validation/nuts
#   --workers N         parvolen's chains run on N R processes (2; 1 on a
#                       shared machine)
#   --model-cache DIR   keep the compiled Stan programs there (by source hash)
# Writes agreement-<sampler>.csv (every comparison), verdict-<sampler>.csv,
# parvolen-diagnostics-<sampler>.csv, results-<sampler>.md and, unless
# --reuse-stan, stan-quantiles.csv and stan-diagnostics.csv.

probs <- c(0.025, 0.5, 0.975)

script_dir <- function() {
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file)) dirname(normalizePath(file[1L])) else file.path("validation", "nuts")
}

# --- problems ------------------------------------------------------------

# The README's grouped example.
mtcars_case <- function() {
  cars <- datasets::mtcars
  cars[-1] <- scale(cars[-1])
  inputs <- parvolen::model_inputs(stats::lm(mpg ~ ., data = cars))
  groups <- list(engine = c("cyl", "disp", "hp", "carb"), body = c("wt", "qsec", "vs"),
                 drivetrain = c("drat", "am", "gear"))
  group <- rep(NA_character_, length(inputs$estimates))
  names(group) <- names(inputs$estimates)
  for (g in names(groups)) group[groups[[g]]] <- g
  list(name = "mtcars", estimates = inputs$estimates, covmatrix = inputs$covmatrix,
       group = factor(unname(group), levels = names(groups)), unpenalized = "(Intercept)")
}

sparse50_case <- function() {
  p <- sparse_problem(50L, effects = 10L, rho = 0.6, groups = 2L, seed = 50L)
  c(list(name = "sparse50"), p[c("estimates", "covmatrix", "group", "unpenalized")])
}

agreement_cases <- function(names) {
  all <- list(mtcars = mtcars_case, sparse50 = sparse50_case)
  unknown <- setdiff(names, names(all))
  if (length(unknown)) stop("unknown case(s): ", paste(unknown, collapse = ", "))
  lapply(all[names], function(f) f())
}

# Variable names as parvolen reports them: the estimates, then lambda2[<group>].
variable_names <- function(case) {
  c(names(case$estimates), sprintf("lambda2[%s]", levels(case$group)))
}

# --- parvolen ------------------------------------------------------------

fit_parvolen <- function(case, prior, sampler, iterations, thin, seed) {
  t0 <- proc.time()[["elapsed"]]
  fit <- parvolen_with(sampler, case$estimates, covmatrix = case$covmatrix, prior = prior,
                       group = case$group, unpenalized = case$unpenalized, chains = 4,
                       iterations = iterations, burnin = max(2000, iterations %/% 20),
                       thin = thin, seed = seed)
  seconds <- proc.time()[["elapsed"]] - t0
  s <- summary(fit)
  stats <- rbind(s$estimates[, c("rhat", "ess_bulk", "ess_tail")],
                 s$group_variances[, c("rhat", "ess_bulk", "ess_tail")])
  list(draws = posterior::subset_draws(posterior::as_draws_array(fit$draws),
                                      variable = variable_names(case)),
       diagnostics = data.frame(max_rhat = max(stats$rhat), min_ess_bulk = min(stats$ess_bulk),
                                min_ess_tail = min(stats$ess_tail),
                                draws = 4 * (iterations %/% thin), seconds = seconds))
}

# --- Stan ----------------------------------------------------------------

# The compiled Stan programs; with a `cache` directory, a program compiled
# from the same source before is read from <cache>/<prior>-<hash>.rds.
stan_models <- function(priors, dir, cache = NULL) {
  if (!file.exists(rstan::rstan_options("boost_lib"))) {
    # Debian's r-cran-bh keeps Boost's headers in /usr/include.
    rstan::rstan_options(boost_lib = "/usr/include")
  }
  stats::setNames(lapply(priors, function(p) {
    file <- file.path(dir, paste0(p, ".stan"))
    cached <- if (!is.null(cache)) {
      file.path(cache, sprintf("%s-%s.rds", p, unname(tools::md5sum(file))))
    }
    if (!is.null(cached) && file.exists(cached)) return(readRDS(cached))
    model <- rstan::stan_model(file, model_name = p, auto_write = FALSE)
    if (!is.null(cached)) {
      dir.create(cache, showWarnings = FALSE, recursive = TRUE)
      saveRDS(model, cached)
    }
    model
  }), priors)
}

stan_data <- function(case, prior) {
  pen <- which(!names(case$estimates) %in% case$unpenalized)
  hyper <- prior$hyper
  data <- list(K = length(case$estimates), b = unname(case$estimates),
               S = unname(case$covmatrix), G = nlevels(case$group),
               P = length(pen), pen = array(pen), grp = array(as.integer(case$group[pen])),
               unpen = array(setdiff(seq_along(case$estimates), pen), dim = length(case$estimates) - length(pen)),
               group_a = hyper[["group_a"]], group_b = hyper[["group_b"]],
               group_scale = hyper[["group_scale"]])
  if (prior$name == "horseshoe") {
    data <- c(data, list(local_a = hyper[["local_a"]], local_b = hyper[["local_b"]],
                         local_scale = hyper[["local_scale"]]))
  }
  data
}

fit_stan <- function(model, case, prior, iter, warmup, adapt_delta, seed) {
  t0 <- proc.time()[["elapsed"]]
  fit <- rstan::sampling(model, data = stan_data(case, prior), chains = 4, cores = 2,
                         iter = warmup + iter, warmup = warmup, seed = seed, refresh = 0,
                         pars = c("beta", "lambda2"),
                         control = list(adapt_delta = adapt_delta, max_treedepth = 12))
  seconds <- proc.time()[["elapsed"]] - t0
  arr <- as.array(fit)[, , c(sprintf("beta[%d]", seq_along(case$estimates)),
                             sprintf("lambda2[%d]", seq_len(nlevels(case$group)))), drop = FALSE]
  dimnames(arr)[[3L]] <- variable_names(case)
  sampler_params <- rstan::get_sampler_params(fit, inc_warmup = FALSE)
  stan_stat <- function(f) apply(arr, 3L, function(x) f(x))
  list(draws = posterior::as_draws_array(arr),
       diagnostics = data.frame(
         divergences = rstan::get_num_divergent(fit),
         max_treedepth_hits = rstan::get_num_max_treedepth(fit),
         min_bfmi = min(rstan::get_bfmi(fit)),
         mean_leapfrog = mean(unlist(lapply(sampler_params, function(p) p[, "n_leapfrog__"]))),
         max_rhat = max(stan_stat(rstan::Rhat)), min_ess_bulk = min(stan_stat(rstan::ess_bulk)),
         min_ess_tail = min(stan_stat(rstan::ess_tail)),
         draws = 4 * iter, seconds = seconds, adapt_delta = adapt_delta))
}

# --- comparison ----------------------------------------------------------

# Quantiles at `probs` and their Monte Carlo standard errors, one row per
# variable and probability.
quantile_table <- function(draws) {
  do.call(rbind, lapply(posterior::variables(draws), function(v) {
    x <- posterior::extract_variable_matrix(draws, v)
    data.frame(variable = v, prob = probs,
               quantile = unname(stats::quantile(x, probs, names = FALSE)),
               mcse = vapply(probs, function(p) posterior::mcse_quantile(x, probs = p),
                             numeric(1)),
               stringsAsFactors = FALSE)
  }))
}

compare_quantiles <- function(ours, stan) {
  m <- merge(ours, stan, by = c("case", "prior", "variable", "prob"),
             suffixes = c("_parvolen", "_stan"), sort = FALSE)
  m$difference <- m$quantile_parvolen - m$quantile_stan
  m$z <- m$difference / sqrt(m$mcse_parvolen^2 + m$mcse_stan^2)
  m
}

# Verdict per case and prior: with n comparisons and z standard normal under
# agreement, n * P(|z| > 3) exceedances are expected; the comparisons agree
# when the count of |z| > 3 is within the 99% Poisson range of that
# expectation and the largest |z| is below the Bonferroni bound for n tests
# at level 0.01.
verdict_table <- function(comparison) {
  parts <- split(comparison, list(comparison$case, comparison$prior), drop = TRUE)
  do.call(rbind, lapply(parts, function(d) {
    n <- nrow(d)
    expected3 <- n * 2 * stats::pnorm(-3)
    bound <- stats::qnorm(1 - 0.005 / n)
    exceed3 <- sum(abs(d$z) > 3)
    data.frame(case = d$case[1], prior = d$prior[1], comparisons = n,
               max_abs_z = max(abs(d$z)), at = paste(d$variable[which.max(abs(d$z))],
                                                     d$prob[which.max(abs(d$z))]),
               over_2 = sum(abs(d$z) > 2), expected_over_2 = n * 2 * stats::pnorm(-2),
               over_3 = exceed3, expected_over_3 = expected3, bonferroni_bound = bound,
               agree = exceed3 <= stats::qpois(0.99, expected3) && max(abs(d$z)) < bound,
               stringsAsFactors = FALSE)
  }))
}

# --- report --------------------------------------------------------------

# Whole numbers as such, Rhat with four decimals, other numbers with
# `digits` significant digits.
md_table <- function(df, digits = 3) {
  fmt <- vapply(names(df), function(nm) {
    col <- df[[nm]]
    if (!is.numeric(col)) return(as.character(col))
    if (grepl("rhat", nm)) return(sprintf("%.4f", col))
    ifelse(col == round(col) & abs(col) < 1e15, sprintf("%.0f", col),
           formatC(col, digits = digits, format = "fg"))
  }, character(nrow(df)))
  if (is.null(dim(fmt))) fmt <- matrix(fmt, nrow = 1L)
  fmt <- trimws(fmt)
  c(paste0("| ", paste(names(df), collapse = " | "), " |"),
    paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|"),
    apply(fmt, 1L, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
}

write_results <- function(out, sampler, comparison, verdict, ours_diag, stan_diag, info) {
  cmp <- comparison
  table <- data.frame(case = cmp$case, prior = cmp$prior, variable = cmp$variable,
                      prob = cmp$prob, parvolen = signif(cmp$quantile_parvolen, 4),
                      stan = signif(cmp$quantile_stan, 4),
                      mcse_parvolen = signif(cmp$mcse_parvolen, 2),
                      mcse_stan = signif(cmp$mcse_stan, 2), z = round(cmp$z, 2))
  lines <- c(
    sprintf("# parvolen (sampler \"%s\") against Stan's NUTS", sampler),
    "",
    sprintf("Written by `validation/nuts/agreement.R --sampler %s` on %s (R %s, rstan %s, posterior %s).",
            sampler, info$date, info$r, info$rstan, info$posterior),
    sprintf("parvolen: 4 chains x %s iterations after %s burn-in, thinned by %d (%s stored draws).",
            format(info$iterations, big.mark = ","), format(info$burnin, big.mark = ","),
            info$thin, format(4 * info$iterations %/% info$thin, big.mark = ",")),
    sprintf("Stan: %s.", info$stan),
    "",
    "## Verdict",
    "",
    "`over_3`: comparisons with |z| > 3 (`expected_over_3` under agreement); `agree`: that count",
    "within the 99% Poisson range of its expectation and the largest |z| below the Bonferroni",
    "bound for the case's comparisons at level 0.01.",
    "",
    md_table(verdict),
    "",
    "## Diagnostics",
    "",
    "parvolen (its own `summary()`, over every estimate and group variance):",
    "",
    md_table(ours_diag),
    "",
    "Stan (rstan's Rhat, bulk and tail ESS over every estimate and group variance):",
    "",
    md_table(stan_diag),
    "",
    "## Every comparison",
    "",
    md_table(table, digits = 4)
  )
  writeLines(lines, file.path(out, sprintf("results-%s.md", sampler)))
}

# --- main ----------------------------------------------------------------

agreement_main <- function(args = commandArgs(trailingOnly = TRUE)) {
  opt <- function(flag, default) {
    i <- match(flag, args)
    if (is.na(i)) default else args[i + 1L]
  }
  here <- script_dir()
  source(file.path(here, "..", "problems.R"), local = globalenv())
  sampler <- opt("--sampler", "gibbs")
  reuse <- "--reuse-stan" %in% args
  case_names <- strsplit(opt("--cases", "mtcars,sparse50"), ",")[[1]]
  prior_names <- strsplit(opt("--priors", "horseshoe,lasso"), ",")[[1]]
  iterations <- as.integer(opt("--iterations", 200000L))
  thin <- as.integer(opt("--thin", 10L))
  stan_iter <- as.integer(opt("--stan-iter", 10000L))
  stan_warmup <- as.integer(opt("--stan-warmup", 2000L))
  adapt_delta <- as.numeric(opt("--adapt-delta", 0.95))
  seed <- as.integer(opt("--seed", 20240L))
  out <- opt("--out", here)
  dir.create(out, showWarnings = FALSE, recursive = TRUE)
  suppressPackageStartupMessages(library(parvolen))
  workers <- as.integer(opt("--workers", 2L))
  future::plan(future::multisession, workers = workers)

  cases <- agreement_cases(case_names)
  priors <- list(horseshoe = prior_horseshoe(), lasso = prior_lasso())[prior_names]
  models <- if (!reuse) stan_models(prior_names, here, opt("--model-cache", NULL))
  ours_q <- list(); stan_q <- list(); ours_diag <- list(); stan_diag <- list()
  for (case in cases) for (p in prior_names) {
    tag <- c(case = case$name, prior = p)
    message(sprintf("%s / %s: parvolen (%s) ...", case$name, p, sampler))
    ours <- fit_parvolen(case, priors[[p]], sampler, iterations, thin, seed)
    ours_q[[length(ours_q) + 1L]] <- data.frame(as.list(tag), quantile_table(ours$draws))
    ours_diag[[length(ours_diag) + 1L]] <- data.frame(as.list(tag), ours$diagnostics)
    if (!reuse) {
      message(sprintf("%s / %s: Stan ...", case$name, p))
      st <- fit_stan(models[[p]], case, priors[[p]], stan_iter, stan_warmup, adapt_delta, seed)
      stan_q[[length(stan_q) + 1L]] <- data.frame(as.list(tag), quantile_table(st$draws))
      stan_diag[[length(stan_diag) + 1L]] <- data.frame(as.list(tag), st$diagnostics)
      message(sprintf("  %d divergences, Stan %.0f s, parvolen %.1f s",
                      st$diagnostics$divergences, st$diagnostics$seconds,
                      ours$diagnostics$seconds))
    }
  }
  ours_q <- do.call(rbind, ours_q)
  ours_diag <- do.call(rbind, ours_diag)
  if (reuse) {
    stan_q <- utils::read.csv(file.path(out, "stan-quantiles.csv"), stringsAsFactors = FALSE,
                              check.names = FALSE)
    stan_diag <- utils::read.csv(file.path(out, "stan-diagnostics.csv"),
                                 stringsAsFactors = FALSE)
  } else {
    stan_q <- do.call(rbind, stan_q)
    stan_diag <- do.call(rbind, stan_diag)
    utils::write.csv(stan_q, file.path(out, "stan-quantiles.csv"), row.names = FALSE)
    utils::write.csv(stan_diag, file.path(out, "stan-diagnostics.csv"), row.names = FALSE)
  }
  comparison <- compare_quantiles(ours_q, stan_q)
  verdict <- verdict_table(comparison)
  rownames(verdict) <- NULL
  utils::write.csv(comparison, file.path(out, sprintf("agreement-%s.csv", sampler)),
                   row.names = FALSE)
  utils::write.csv(verdict, file.path(out, sprintf("verdict-%s.csv", sampler)), row.names = FALSE)
  utils::write.csv(ours_diag, file.path(out, sprintf("parvolen-diagnostics-%s.csv", sampler)),
                   row.names = FALSE)
  write_results(out, sampler, comparison, verdict, ours_diag, stan_diag,
                list(date = format(Sys.Date()), r = as.character(getRversion()),
                     # with --reuse-stan rstan need not be installed
                     rstan = if (requireNamespace("rstan", quietly = TRUE))
                       as.character(utils::packageVersion("rstan")) else "not installed",
                     posterior = as.character(utils::packageVersion("posterior")),
                     iterations = iterations, burnin = max(2000, iterations %/% 20),
                     thin = thin,
                     stan = if (reuse) "quantiles of the earlier run (stan-quantiles.csv)" else
                       sprintf("4 chains x %s draws after %s warm-up, adapt_delta %s, max_treedepth 12",
                               format(stan_iter, big.mark = ","),
                               format(stan_warmup, big.mark = ","), adapt_delta)))
  print(verdict, digits = 3)
  invisible(comparison)
}

if (sys.nframe() == 0L) agreement_main()
