#!/usr/bin/env Rscript
# Agreement of parvolen(likelihood = "exact") with Stan's NUTS on the same
# posterior: a logistic or Poisson regression's own likelihood under the
# default horseshoe on the standardised scale (glm_horseshoe.stan). And,
# first, the same program on the normal approximation of the likelihood
# against parvolen(likelihood = "normal"), which checks the program's prior
# and scale against a sampler validated before (validation/nuts/).
#
# For every coefficient: the posterior mean and the three quartiles; for the
# group variance the quartiles (its mean is dominated by its tail). Each is
# compared in units of the combined Monte Carlo standard error of the two
# estimates (posterior::mcse_mean, mcse_quantile on each fit's iterations x
# chains):  z = (parvolen - stan) / sqrt(mcse_parvolen^2 + mcse_stan^2).
# The fits agree when every |z| < 5; the runs are long enough when the
# tolerance 5 sqrt(mcse_parvolen^2 + mcse_stan^2) is below 0.05 posterior sd
# (for the group variance, of the robust sd IQR / 1.349).
#
# Usage, with parvolen installed (R_LIBS at its library), from the source tree:
#   Rscript validation/exact/agreement.R [options]
# Options:
#   --cases LIST        of table_models() (models.R); default
#                       "birthwt,bioChemists,esoph,birthwt_race,birthwt80,simulated60"
#   --likelihoods LIST  "normal,exact" (default both)
#   --iterations N      parvolen iterations per chain after burn-in (250000)
#   --thin N            parvolen thinning (5)
#   --stan-iter N       Stan draws per chain after warm-up (25000)
#   --stan-warmup N     (2000)
#   --adapt-delta X     (0.995)
#   --seed N            (31)
#   --reuse-stan        Stan's summaries from stan-summaries.csv of an earlier run
#   --append            add the cases to those of the earlier run's files (the
#                       rows of cases run again are replaced)
#   --model-cache DIR   keep the compiled program there
#   --out DIR           (validation/exact)
# Writes agreement.csv (every comparison), agreement-verdict.csv (per case and
# likelihood), parvolen-diagnostics.csv, stan-summaries.csv and
# stan-diagnostics.csv (unless --reuse-stan), agreement.md.

script_dir <- function() {
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file)) dirname(normalizePath(file[1L])) else file.path("validation", "exact")
}

quartiles <- c(0.25, 0.5, 0.75)

# Means and quartiles of every variable with their Monte Carlo errors, one
# row per variable and statistic; `unit` is the posterior sd (robust for
# the group variance).
summary_table <- function(draws) {
  do.call(rbind, lapply(posterior::variables(draws), function(v) {
    x <- posterior::extract_variable_matrix(draws, v)
    variance <- startsWith(v, "lambda2")
    unit <- if (variance) stats::IQR(x) / 1.349 else stats::sd(x)
    q <- data.frame(variable = v, statistic = sprintf("q%02d", round(100 * quartiles)),
                    value = unname(stats::quantile(x, quartiles)),
                    mcse = vapply(quartiles, function(p) posterior::mcse_quantile(x, probs = p), numeric(1)),
                    unit = unit, stringsAsFactors = FALSE)
    if (variance) return(q)
    rbind(data.frame(variable = v, statistic = "mean", value = mean(x), mcse = posterior::mcse_mean(x),
                     unit = unit, stringsAsFactors = FALSE), q)
  }))
}

fit_parvolen <- function(model, likelihood, iterations, thin, seed) {
  t0 <- proc.time()[["elapsed"]]
  fit <- parvolen::parvolen(model, likelihood = likelihood, chains = 4, iterations = iterations,
                            burnin = 5000, thin = thin, seed = seed)
  seconds <- proc.time()[["elapsed"]] - t0
  s <- summary(fit)
  stats <- rbind(s$estimates[, c("rhat", "ess_bulk", "ess_tail")],
                 s$group_variances[, c("rhat", "ess_bulk", "ess_tail")])
  names <- c(names(fit$estimates), "lambda2[all]")
  acceptance <- fit$settings$exact_acceptance
  list(draws = posterior::subset_draws(posterior::as_draws_array(fit$draws), variable = names),
       diagnostics = data.frame(max_rhat = max(stats$rhat), min_ess_bulk = min(stats$ess_bulk),
                                min_ess_tail = min(stats$ess_tail),
                                draws = 4 * (iterations %/% thin), seconds = seconds,
                                acceptance_coefficients = acceptance$coefficients %||% NA_real_,
                                acceptance_groups = acceptance$groups[[1L]] %||% NA_real_))
}

`%||%` <- function(a, b) if (is.null(a)) b else a

fit_stan <- function(stan_model, model, likelihood, iter, warmup, adapt_delta, seed) {
  data <- glm_stan_data(model, likelihood = likelihood)
  t0 <- proc.time()[["elapsed"]]
  fit <- rstan::sampling(stan_model, data = data, chains = 4, cores = 1, iter = warmup + iter,
                         warmup = warmup, seed = seed, refresh = 0, pars = c("beta", "lambda2"),
                         control = list(adapt_delta = adapt_delta, max_treedepth = 12))
  seconds <- proc.time()[["elapsed"]] - t0
  names <- c(names(stats::coef(model)), "lambda2[all]")
  arr <- as.array(fit)[, , c(sprintf("beta[%d]", seq_len(data$K)), "lambda2[1]"), drop = FALSE]
  dimnames(arr)[[3L]] <- names
  draws <- posterior::as_draws_array(arr)
  params <- rstan::get_sampler_params(fit, inc_warmup = FALSE)
  conv <- posterior::summarise_draws(draws, "rhat", "ess_bulk", "ess_tail")
  list(draws = draws,
       diagnostics = data.frame(divergences = rstan::get_num_divergent(fit),
                                max_treedepth_hits = rstan::get_num_max_treedepth(fit),
                                min_bfmi = min(rstan::get_bfmi(fit)),
                                mean_leapfrog = mean(unlist(lapply(params, function(p) p[, "n_leapfrog__"]))),
                                max_rhat = max(as.numeric(conv$rhat)),
                                min_ess_bulk = min(as.numeric(conv$ess_bulk)),
                                min_ess_tail = min(as.numeric(conv$ess_tail)), draws = 4 * iter, seconds = seconds,
                                adapt_delta = adapt_delta))
}

compare <- function(ours, stan) {
  m <- merge(ours, stan, by = c("case", "likelihood", "variable", "statistic"),
             suffixes = c("_parvolen", "_stan"), sort = FALSE)
  combined <- sqrt(m$mcse_parvolen^2 + m$mcse_stan^2)
  m$difference <- m$value_parvolen - m$value_stan
  m$z <- m$difference / combined
  m$difference_sd <- m$difference / m$unit_stan
  m$tolerance_sd <- 5 * combined / m$unit_stan
  m
}

verdict <- function(comparison) {
  parts <- split(comparison, list(comparison$case, comparison$likelihood), drop = TRUE)
  out <- do.call(rbind, lapply(parts, function(d) {
    worst <- which.max(abs(d$z))
    data.frame(case = d$case[1], likelihood = d$likelihood[1], comparisons = nrow(d),
               max_abs_z = max(abs(d$z)), at = paste(d$variable[worst], d$statistic[worst]),
               over_2 = sum(abs(d$z) > 2), expected_over_2 = nrow(d) * 2 * stats::pnorm(-2),
               over_3 = sum(abs(d$z) > 3),
               max_abs_difference_sd = max(abs(d$difference_sd)),
               max_tolerance_sd = max(d$tolerance_sd),
               agree = all(abs(d$z) < 5), long_enough = all(d$tolerance_sd < 0.05),
               stringsAsFactors = FALSE)
  }))
  rownames(out) <- NULL
  out[order(match(out$case, unique(comparison$case)), out$likelihood != "normal"), ]
}

agreement_main <- function(args = commandArgs(trailingOnly = TRUE)) {
  opt <- function(flag, default) {
    i <- match(flag, args)
    if (is.na(i)) default else args[i + 1L]
  }
  here <- script_dir()
  source(file.path(here, "models.R"), local = globalenv())
  # stan_models() and md_table() of the normal-likelihood agreement
  nuts <- new.env()
  sys.source(file.path(here, "..", "nuts", "agreement.R"), envir = nuts)
  assign("stan_models", nuts$stan_models, globalenv())
  assign("md_table", nuts$md_table, globalenv())
  cases <- strsplit(opt("--cases", "birthwt,bioChemists,esoph,birthwt_race,birthwt80,simulated60"), ",")[[1]]
  likelihoods <- strsplit(opt("--likelihoods", "normal,exact"), ",")[[1]]
  iterations <- as.integer(opt("--iterations", 250000L))
  thin <- as.integer(opt("--thin", 5L))
  stan_iter <- as.integer(opt("--stan-iter", 25000L))
  stan_warmup <- as.integer(opt("--stan-warmup", 2000L))
  adapt_delta <- as.numeric(opt("--adapt-delta", 0.995))
  seed <- as.integer(opt("--seed", 31L))
  reuse <- "--reuse-stan" %in% args
  out <- opt("--out", here)
  dir.create(out, showWarnings = FALSE, recursive = TRUE)
  suppressPackageStartupMessages(library(parvolen))
  future::plan(future::sequential)
  models <- table_models()[cases]
  stan_model <- if (!reuse) stan_models("glm_horseshoe", here, opt("--model-cache", NULL))[[1L]]
  ours <- list(); stan <- list(); ours_diag <- list(); stan_diag <- list(); refused <- list()
  for (case in cases) for (lik in likelihoods) {
    tag <- data.frame(case = case, likelihood = lik, stringsAsFactors = FALSE)
    message(sprintf("%s / %s: parvolen ...", case, lik))
    p <- tryCatch(fit_parvolen(models[[case]], lik, iterations, thin, seed),
                  parvolen_input_error = function(e) e)
    if (inherits(p, "error")) {
      # a model whose exact posterior parvolen will not sample (separated)
      message("  refused: ", conditionMessage(p))
      refused[[length(refused) + 1L]] <- cbind(tag, why = conditionMessage(p))
      next
    }
    ours[[length(ours) + 1L]] <- cbind(tag, summary_table(p$draws))
    ours_diag[[length(ours_diag) + 1L]] <- cbind(tag, p$diagnostics)
    if (!reuse) {
      message(sprintf("%s / %s: Stan ...", case, lik))
      s <- fit_stan(stan_model, models[[case]], lik, stan_iter, stan_warmup, adapt_delta, seed)
      stan[[length(stan) + 1L]] <- cbind(tag, summary_table(s$draws))
      stan_diag[[length(stan_diag) + 1L]] <- cbind(tag, s$diagnostics)
      message(sprintf("  Stan %.0f s (%d divergences), parvolen %.0f s", s$diagnostics$seconds,
                      s$diagnostics$divergences, p$diagnostics$seconds))
    }
  }
  ours <- do.call(rbind, ours)
  ours_diag <- do.call(rbind, ours_diag)
  if (reuse) {
    stan <- utils::read.csv(file.path(out, "stan-summaries.csv"), stringsAsFactors = FALSE)
    stan_diag <- utils::read.csv(file.path(out, "stan-diagnostics.csv"), stringsAsFactors = FALSE)
  } else {
    stan <- do.call(rbind, stan)
    stan_diag <- do.call(rbind, stan_diag)
  }
  if ("--append" %in% args) {
    earlier <- function(file, now) {
      path <- file.path(out, file)
      if (!file.exists(path)) return(now)
      old <- utils::read.csv(path, stringsAsFactors = FALSE)
      old <- old[!paste(old$case, old$likelihood) %in% paste(now$case, now$likelihood), , drop = FALSE]
      rbind(old[names(now)], now)
    }
    ours <- earlier("parvolen-summaries.csv", ours)
    ours_diag <- earlier("parvolen-diagnostics.csv", ours_diag)
    if (!reuse) {
      stan <- earlier("stan-summaries.csv", stan)
      stan_diag <- earlier("stan-diagnostics.csv", stan_diag)
    }
  }
  if (!reuse) {
    utils::write.csv(stan, file.path(out, "stan-summaries.csv"), row.names = FALSE)
    utils::write.csv(stan_diag, file.path(out, "stan-diagnostics.csv"), row.names = FALSE)
  }
  comparison <- compare(ours, stan)
  result <- verdict(comparison)
  refused <- do.call(rbind, refused)
  if (!is.null(refused)) utils::write.csv(refused, file.path(out, "agreement-refused.csv"), row.names = FALSE)
  utils::write.csv(comparison, file.path(out, "agreement.csv"), row.names = FALSE)
  utils::write.csv(result, file.path(out, "agreement-verdict.csv"), row.names = FALSE)
  utils::write.csv(ours, file.path(out, "parvolen-summaries.csv"), row.names = FALSE)
  utils::write.csv(ours_diag, file.path(out, "parvolen-diagnostics.csv"), row.names = FALSE)
  shown <- comparison
  shown[c("value_parvolen", "value_stan")] <- lapply(shown[c("value_parvolen", "value_stan")], signif, 5)
  writeLines(c(
    "# parvolen against Stan's NUTS on the exact and the normal likelihood", "",
    sprintf("Written by `validation/exact/agreement.R` on %s: parvolen 4 chains x %s iterations after 5,000 burn-in, thinned by %d; Stan %s.",
            format(Sys.Date()), format(iterations, big.mark = ","), thin,
            if (reuse) "summaries of the earlier run" else
              sprintf("4 chains x %s draws after %s warm-up, adapt_delta %s", format(stan_iter, big.mark = ","),
                      format(stan_warmup, big.mark = ","), adapt_delta)), "",
    "## Verdict", "", md_table(result), "",
    if (!is.null(refused)) c("Not sampled by parvolen (refused):", "", md_table(refused), ""),
    "## Diagnostics", "", "parvolen:", "", md_table(ours_diag), "", "Stan:", "", md_table(stan_diag), "",
    "## Every comparison", "",
    md_table(shown[c("case", "likelihood", "variable", "statistic", "value_parvolen", "value_stan",
                     "mcse_parvolen", "mcse_stan", "z", "difference_sd", "tolerance_sd")], digits = 3)),
    file.path(out, "agreement.md"))
  print(result, digits = 3)
  invisible(comparison)
}

if (sys.nframe() == 0L) agreement_main()
