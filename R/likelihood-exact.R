# The model's likelihood as the exact-likelihood chain reads it: the
# generalised linear models whose likelihood the chain computes itself
# (binomial with the logit, probit, cloglog and log links, Poisson with the
# log link), every other class with a likelihood through a call back into
# model_loglik(). The chain maps its coefficients to the model's units
# (theta = beta x unit / scale) before it evaluates either.

# list(kind = "glm", family, link, x, offset, a, b, constant, scale) or
# list(kind = "callback", fn, scale); refused (class
# "parvolen_no_likelihood_error") for a model without a likelihood.
# `power` multiplies the log-likelihood (a power-scaled refit).
exact_likelihood <- function(model, inputs, scale, power = 1) {
  loglik <- model_loglik(model, inputs)
  scale <- as.double(scale)
  compiled <- compiled_likelihood(model, inputs)
  if (!is.null(compiled)) return(c(compiled, list(power = as.double(power), scale = scale)))
  force(power)
  list(kind = "callback", fn = function(theta) power * loglik(theta), scale = scale)
}

COMPILED_LINKS <- list(binomial = c("logit", "probit", "cloglog", "log"), poisson = "log")

# TRUE for a glm whose likelihood the chain computes itself.
compiled_family <- function(model) {
  if (!inherits(model, "glm") || inherits(model, "negbin")) return(FALSE)
  fam <- stats::family(model)
  fam$family %in% names(COMPILED_LINKS) && fam$link %in% COMPILED_LINKS[[fam$family]]
}

# The data of a glm whose likelihood the chain computes, or NULL.
compiled_likelihood <- function(model, inputs) {
  if (!compiled_family(model)) return(NULL)
  fam <- stats::family(model)
  est <- inputs$estimates
  design <- linear_design(model, names(est), est, model$linear.predictors)
  y <- as.double(model$y)
  wt <- as.double(model$prior.weights)
  keep <- wt > 0
  x <- design$x[keep, , drop = FALSE]
  storage.mode(x) <- "double"
  data <- if (fam$family == "binomial") {
    binomial_counts(model, y[keep], wt[keep], keep)
  } else {
    list(constant = -sum(wt[keep] * lgamma(y[keep] + 1)), a = wt[keep] * y[keep], b = wt[keep])
  }
  list(kind = "glm", family = fam$family, link = fam$link, x = unname(x),
       offset = as.double(design$offset[keep]), a = as.double(data$a), b = as.double(data$b),
       constant = as.double(data$constant))
}

# likelihood = "auto", "normal" or "exact" (a fit made before the argument
# existed sampled the normal approximation).
check_likelihood_choice <- function(likelihood) {
  if (is.null(likelihood)) return("normal")
  match_choice(likelihood, c("auto", "normal", "exact"), "likelihood")
}

# The problem sampled under the model's own likelihood: the exact entry,
# with the rescaling moves unless `sampler = "gibbs"` was asked for.
# Refused by name for inputs without a known likelihood and for the
# collapsed sampler (its step integrates the coefficients out under the
# normal approximation). Where a flat prior on an unpenalized estimate
# leaves the exact posterior improper, that estimate takes the weak prior
# (R/likelihood-weak-prior.R).
exact_problem <- function(problem, inputs, power = 1, sampler = problem$sampler_asked) {
  why <- exact_refusal(problem, inputs)
  if (!is.null(why)) input_error("likelihood", "= \"exact\" is not possible here: ", why)
  if (identical(sampler, "collapsed")) {
    input_error("sampler", "= \"collapsed\" integrates the coefficients out under the normal ",
                "approximation, which the exact likelihood has no counterpart of; with likelihood = ",
                "\"exact\" use sampler = \"rescaling\" (the default) or \"gibbs\".")
  }
  model <- inputs$model
  weak <- weak_prior(problem, inputs)
  likelihood <- exact_likelihood(model, inputs, problem$scale, power)
  if (!is.null(weak)) likelihood$weak <- list(index = as.double(weak$index), mean = as.double(weak$mean),
                                             sd = as.double(weak$sd), companions = as.double(weak$companions))
  # the one-coefficient sweeps: NA decides by the coefficient draw's
  # acceptance during the burn-in; the option forces them on or off (the
  # benchmarks compare the two)
  problem$exact <- list(likelihood = likelihood, weak = weak,
                        proposal = if (!is.null(weak)) weak_proposal(problem$sampled, weak),
                        moves = !identical(sampler, "gibbs"), model = class(model)[1L],
                        sampler = if (identical(sampler, "gibbs")) "gibbs" else "rescaling",
                        sweeps = as.logical(getOption("parvolen.exact_sweeps", NA)))
  problem$sampler <- "exact"
  problem
}

# Why the inputs cannot be sampled under their model's likelihood, or NULL.
exact_refusal <- function(problem, inputs, likelihood_known = FALSE) {
  model <- inputs$model
  if (is.null(model)) {
    return(paste0("the estimates were given with their covariance matrix (or as model_inputs() of a ",
                  "model), not as a fitted model, so no likelihood is known: give the model itself, ",
                  "or keep the normal approximation."))
  }
  # inputs of another set of estimates than the model's own (a gam's
  # smooths taken in by model_inputs(shrink = )) have no likelihood here
  model_estimates <- own_estimates(model)
  if (!identical(names(model_estimates), problem$names) ||
      max(abs(model_estimates - problem$estimates)) > 1e-8 * (1 + max(abs(model_estimates)))) {
    return("the estimates are not the model's own, so its likelihood is not theirs.")
  }
  if (!likelihood_known) {
    known <- tryCatch({
      model_loglik(model, inputs)
      NULL
    }, parvolen_no_likelihood_error = function(e) conditionMessage(e))
    if (!is.null(known)) return(known)
  }
  # the chain maps its draws to the model's units by the scale alone
  sampled <- problem$sampled$estimates
  if (max(abs(sampled - problem$estimates * problem$scale)) > 1e-8 * (1 + max(abs(sampled)))) {
    return("the estimates are shrunk on a standardised scale that is no multiple of the model's units; use standardize = FALSE.")
  }
  NULL
}

# The share of accepted proposals of the exact chains after the burn-in,
# over all chains: `coefficients` (the coefficient draw as one block),
# `one_at_a_time` (the one-coefficient sweeps, NA where no chain made them),
# `weak_prior` (the draws of the weakly bounded coefficients from their
# weak prior, NA without one)
# and `groups` (the non-centred step of each group, NA without the moves);
# NULL for the other samplers.
exact_acceptance <- function(outputs, groups) {
  states <- lapply(outputs, `[[`, "state")
  if (is.null(states[[1L]]$proposed_beta)) return(NULL)
  total <- function(name) Reduce(`+`, lapply(states, `[[`, name))
  rate <- function(a, p) ifelse(p > 0, a / p, NA_real_)
  list(coefficients = rate(total("accepted_beta"), total("proposed_beta")),
       one_at_a_time = rate(total("accepted_sites"), total("proposed_sites")),
       weak_prior = rate(total("accepted_weak") %||% 0, total("proposed_weak") %||% 0),
       groups = stats::setNames(rate(total("accepted_groups"), total("proposed_groups")), groups))
}

# The exact log-likelihood of draws (rows, the model's units) of a fit's
# problem: compiled where the chain computes it, else the model's own.
exact_log_likelihood <- function(problem, inputs, draws) {
  lik_list <- problem$exact$likelihood %||% exact_likelihood(inputs$model, inputs, problem$scale)
  if (identical(lik_list$kind, "glm")) {
    routine <- routine_problem(problem, 1)
    routine$likelihood <- lik_list
    return(exact_loglik_cpp(routine, draws * rep(problem$scale, each = nrow(draws))))
  }
  model_loglik(inputs$model, inputs)(draws)
}

# The log density of the exact target at draws, up to the shrinkage prior:
# the model's log-likelihood and the weak prior's (where it has one).
exact_log_target <- function(problem, inputs, draws) {
  weak <- if (identical(problem$sampler, "exact")) problem$exact$weak else weak_prior(problem, inputs)
  exact_log_likelihood(problem, inputs, draws) + weak_log_density(weak, draws)
}

# Draws of the normal-approximation fit that the default's check reads,
# evenly spaced within each chain: its cost is one likelihood (n rows) per
# draw, so at most AUTO_CHECK_ROWS rows in all, and between
# AUTO_CHECK_FEWEST and AUTO_CHECK_DRAWS draws. Its Monte Carlo error is
# part of the rule, and where the approximation is close the weights are
# nearly equal and the error of a shift small even on few draws. A count of
# rows, not a time, so that the same seed gives the same answer on every
# machine. Measured in bench/exact-default.R: 2 million rows kept a
# 10,000-row logistic regression's default call at 1.34 times the normal
# one's, 1 million (100 draws) within 1.3.
AUTO_CHECK_DRAWS <- 1000
AUTO_CHECK_ROWS <- 1e6
AUTO_CHECK_FEWEST <- 100
# A fit of fewer draws in all is not checked: Pareto k is not estimable,
# and the default keeps the normal fit unchecked.
AUTO_CHECK_MIN_DRAWS <- 200

auto_check_draws <- function(rows) {
  rows <- if (is.finite(rows) && rows > 0) rows else 1
  as.integer(min(AUTO_CHECK_DRAWS, max(AUTO_CHECK_FEWEST, floor(AUTO_CHECK_ROWS / rows))))
}

# likelihood = "auto": `fit` sampled the normal approximation. For a model
# whose likelihood is known (and could be sampled), check the approximation
# on thinned draws by check_approximation()'s rule (a mean moving by more
# than 0.1 posterior sd beyond twice its Monte Carlo error, or k > 0.7);
# when it moves the answers, sample again under the exact likelihood
# (`fit_with(problem)` makes the fit with the same plan and seed) and say
# so in one line (a message of class "parvolen_likelihood_rerun").
auto_likelihood <- function(fit, inputs, fit_with) {
  with_own_estimates(inputs$model, auto_likelihood_with(fit, inputs, fit_with))
}

auto_likelihood_with <- function(fit, inputs, fit_with) {
  problem <- fit$problem
  unchecked <- auto_unchecked(fit, inputs)
  if (!is.null(unchecked)) {
    fit$settings$unchecked <- unchecked
    return(fit)
  }
  check <- auto_check(fit, inputs)
  fit$settings$approximation <- approximation_record(check)
  if (!check$verdict) return(fit)
  sampler <- if (identical(problem$sampler_asked, "collapsed")) "rescaling" else problem$sampler_asked
  exact <- fit_with(exact_problem(problem, inputs, sampler = sampler))
  exact$settings$approximation <- fit$settings$approximation
  classed_message("parvolen_likelihood_rerun", paste0(
    "The normal approximation of the ", class(inputs$model)[1L], " model's likelihood moved the answers (",
    approximation_reason(check), "): sampled again under the model's own likelihood ",
    "(likelihood = \"normal\" keeps the approximation)."))
  exact
}

# Why the default cannot check a normal-approximation fit (a clause for
# print() and summary()), or NULL when it can.
auto_unchecked <- function(fit, inputs) {
  model <- inputs$model
  if (is.null(model)) {
    return("the estimates came with their covariance matrix, without a model whose likelihood is known")
  }
  if (!has_likelihood(model, inputs)) {
    return(paste0("parvolen knows no likelihood for a model of class ", class(model)[1L]))
  }
  draws <- posterior::ndraws(fit$draws)
  if (draws < AUTO_CHECK_MIN_DRAWS) {
    return(paste0("the run kept ", draws, " draws, fewer than the ", AUTO_CHECK_MIN_DRAWS, " the check needs"))
  }
  if (!requireNamespace("loo", quietly = TRUE)) return("the check needs the package loo")
  # has_likelihood() above built the likelihood already
  why <- exact_refusal(fit$problem, inputs, likelihood_known = TRUE)
  if (!is.null(why)) return(sub("[.]$", "", why))
  NULL
}

auto_check <- function(fit, inputs) {
  chains <- posterior::nchains(fit$draws)
  n <- posterior::niterations(fit$draws)
  rows <- tryCatch(as.double(stats::nobs(inputs$model)), error = function(e) NA_real_)
  keep <- spaced_draws(n, ceiling(auto_check_draws(rows) / chains))
  rows <- as.vector(outer(keep, (seq_len(chains) - 1L) * n, `+`))
  draws <- estimate_draws(fit)[rows, , drop = FALSE]
  log_weights <- exact_log_target(fit$problem, inputs, draws) - normal_log_likelihood_draws(fit, rows)
  # (the diagnostics' notes on short chains are the rule's business, not the user's)
  suppressWarnings(approximation_check(draws, log_weights, chains, 0.95, 0.1, class(inputs$model)[1L]))
}

# What the fit keeps of the default's check: the largest shift of a mean
# (in posterior sds), the estimates that moved by the rule, k, the verdict
# and, when it failed, why (as the rerun's message gives it).
approximation_record <- function(check) {
  largest <- which.max(abs(check$table$shift))
  list(largest_shift = stats::setNames(check$table$shift[largest], rownames(check$table)[largest]),
       moved = check$moved, k = check$k, verdict = check$verdict,
       reason = if (check$verdict) approximation_reason(check))
}

approximation_reason <- function(check) {
  tab <- check$table
  if (length(check$moved)) {
    worst <- check$moved[1L]
    paste0(worst, "'s posterior mean by ", format(round(abs(tab[worst, "shift"]), 2), nsmall = 2),
           " posterior sd", if (length(check$moved) > 1L) paste0(", ", length(check$moved) - 1L, " more beyond 0.1"))
  } else {
    if (is.finite(check$k)) paste0("Pareto k ", format(round(check$k, 2), nsmall = 2), " above 0.7")
    else "Pareto k infinite: a few draws carry all the weight"
  }
}
