#' Bayesian shrinkage of estimates given their covariance matrix
#'
#' Shrinks K estimates towards zero with a ridge, lasso or horseshoe prior,
#' taking their K x K covariance matrix as a normal approximation of the
#' likelihood. The estimates come either as a named numeric vector with
#' `covmatrix`, or as a fitted model, which [model_inputs()] turns into
#' estimates, covariance matrix and defaults: anything with `coef()` and
#' `vcov()` methods (`lm`, `glm`, `coxph`, `polr` and the like, S4 models
#' included), mixed models (their fixed effects), lavaan models (their free
#' parameters; by default only the structural regressions are shrunk), and
#' models whose `coef()` is a matrix (`multinom`, multivariate `lm`).
#'
#' Every argument is checked before anything is drawn; a bad argument raises
#' an error of class `"parvolen_input_error"` whose message names it.
#'
#' @section Chains, seeds and parallel runs:
#' Each chain is one run of the compiled Gibbs sampler. The chains are run by
#' [future.apply::future_lapply()] and so follow whatever [future::plan()] is
#' set: sequentially by default, in parallel after
#' `future::plan(future::multisession, workers = 2)`. Every chain draws from
#' its own parallel random-number stream (L'Ecuyer-CMRG, via `future.seed`),
#' so a given `seed` gives bit-identical draws under any plan and any number of
#' workers. Without `seed` the streams are derived from R's current
#' random-number state, so `set.seed()` before the call makes it reproducible
#' as well.
#'
#' When one machine is not enough, point the plan at a cluster: for example
#' `future::plan(future::cluster, workers = c("node1", "node2"))` over SSH, or
#' a scheduler backend such as `future.batchtools::batchtools_slurm`. The
#' workers need parvolen installed; nothing else changes, and the same `seed`
#' still gives the same draws.
#'
#' Progress is reported once per finished chain through \pkg{progressr}; it
#' shows only when you ask for it, e.g. with
#' `progressr::with_progress(fit <- parvolen(...))` or
#' `progressr::handlers(global = TRUE)`.
#'
#' @param x A named numeric vector of estimates, or a fitted model.
#' @param covmatrix The K x K covariance matrix of the estimates: symmetric
#'   (up to a relative tolerance of 1e-8) and positive definite. For a fitted
#'   model it defaults to `vcov(x)`; give it to use another one (for instance
#'   a robust covariance matrix).
#' @param prior `"horseshoe"` (default), `"lasso"` or `"ridge"`, or a prior
#'   object from [prior_horseshoe()], [prior_lasso()] or [prior_ridge()].
#' @param group The group of each estimate: a factor, character or integer
#'   vector with one entry per estimate, or a list of character vectors of
#'   estimate names (or of indices), one element per group. Estimates of one
#'   group share their prior variance. Unpenalized estimates may be left out
#'   (`NA`). Default: one group, `"all"`. Each group needs at least one
#'   penalized estimate. For a fitted model, `group = "terms"` makes one
#'   group per model term: all dummy coefficients of a factor, all
#'   coefficients of a predictor across the outcomes of a `multinom` model,
#'   all parameters with one left-hand side and operator of a lavaan model
#'   (see [model_inputs()]).
#' @param unpenalized Estimates left unshrunk (a flat prior): names, indices or
#'   a logical vector. When it is not given, an estimate named `"(Intercept)"`
#'   is left unpenalized and every other one is shrunk (for a fitted model:
#'   the default of [model_inputs()], e.g. everything but the regressions of
#'   a lavaan model); give `NULL` to shrink them all.
#' @param chains Number of chains (1 to 1000).
#' @param iterations Iterations per chain after the burn-in.
#' @param burnin Iterations per chain before the first stored draw.
#' @param thin Keep every `thin`-th iteration after the burn-in; each chain
#'   stores `iterations %/% thin` draws.
#' @param seed A whole number for reproducible draws, or `NULL` (default) to
#'   continue R's random-number stream.
#' @param keep_tau2 `TRUE` to keep the local variances of the lasso and the
#'   horseshoe in the draws, as variables `tau2[<estimate>]` (default
#'   `FALSE`: they take as much memory as the estimates' draws). The
#'   shrinkage factor of an estimate with variance `s2` is then
#'   `s2 / (s2 + lambda2 * tau2)` draw by draw.
#' @param ... For `parvolen()`, passed to the methods. For the methods:
#'   hyperparameters of the prior when `prior` is given by name, for instance
#'   `group_scale = 0.1`, `fixed_lambda2 = 1` or `variance_offset = 1e-6` (see
#'   [priors]).
#' @return An object of class `"parvolen"`: a list with `draws` (a
#'   [posterior::draws_array] with dimensions iterations x chains x variables;
#'   the variables are the estimates, under their names, and the group
#'   variances `lambda2[<group>]` unless they were fixed), `estimates`,
#'   `covmatrix`, `group` (a factor, one entry per estimate), `penalized`
#'   (logical), `prior`, `settings` (chains, iterations, burnin, thin, seed,
#'   whether the default left estimates unpenalized) and `call` (a call to
#'   `parvolen()`, so that [update()][stats::update] re-runs it with changed
#'   arguments). See [summary.parvolen()], [coef.parvolen()],
#'   [tidy.parvolen()], [plot.parvolen()] and [selected()] for what to do
#'   with it.
#' @examples
#' fit <- lm(mpg ~ ., data = mtcars)
#' shrunk <- parvolen(fit, prior = "lasso", chains = 2, iterations = 500,
#'                    burnin = 200, seed = 1)
#' shrunk
#' coef(shrunk)
#'
#' # estimates with their covariance matrix, two groups
#' est <- c(a = 1.2, b = 0.1, c = -0.05, d = 2)
#' shrunk <- parvolen(est, covmatrix = diag(0.1, 4), group = c(1, 1, 2, 2),
#'                    chains = 2, iterations = 500, burnin = 200, seed = 1)
#' summary(shrunk)
#'
#' # a factor's dummy coefficients share one group
#' fit <- lm(mpg ~ wt + factor(cyl) + factor(gear), data = mtcars)
#' shrunk <- parvolen(fit, group = "terms", chains = 2, iterations = 500,
#'                    burnin = 200, seed = 1)
#' shrunk
#' update(shrunk, prior = "ridge")
#' @export
parvolen <- function(x, ...) {
  UseMethod("parvolen")
}

#' @rdname parvolen
#' @export
parvolen.numeric <- function(x, covmatrix, prior = c("horseshoe", "lasso", "ridge"),
                             group = NULL, unpenalized, chains = 4, iterations = 2000,
                             burnin = 1000, thin = 1, seed = NULL, keep_tau2 = FALSE, ...) {
  if (missing(covmatrix)) input_error("covmatrix", "is missing: give the covariance matrix of the estimates.")
  fit_parvolen(x, covmatrix, prior = prior, group = group,
               unpenalized = if (missing(unpenalized)) default_unpenalized() else unpenalized,
               chains = chains, iterations = iterations, burnin = burnin, thin = thin,
               seed = seed, dots = list(...), call = parvolen_call(match.call()),
               keep_tau2 = keep_tau2)
}

#' @rdname parvolen
#' @export
parvolen.default <- function(x, covmatrix, prior = c("horseshoe", "lasso", "ridge"),
                             group = NULL, unpenalized, chains = 4, iterations = 2000,
                             burnin = 1000, thin = 1, seed = NULL, keep_tau2 = FALSE, ...) {
  inputs <- model_inputs(x)
  if (missing(covmatrix)) {
    covmatrix <- inputs$covmatrix
    if (is.null(covmatrix)) input_error("x", "has no vcov() method; give `covmatrix`.")
  }
  fit_parvolen(inputs$estimates, covmatrix, prior = prior, group = group,
               unpenalized = if (missing(unpenalized)) default_unpenalized(inputs$unpenalized, inputs$note) else unpenalized,
               chains = chains, iterations = iterations, burnin = burnin, thin = thin,
               seed = seed, dots = list(...), call = parvolen_call(match.call()),
               keep_tau2 = keep_tau2, terms = inputs$terms)
}

# The stored call names the generic, so that update() finds it.
parvolen_call <- function(call) {
  call[[1L]] <- as.name("parvolen")
  call
}

default_unpenalized <- function(names = "(Intercept)", note = NULL) {
  structure(names, parvolen_default = TRUE, note = note)
}

fit_parvolen <- function(estimates, covmatrix, prior, group, unpenalized, chains, iterations,
                         burnin, thin, seed, dots, call, keep_tau2 = FALSE, terms = NULL) {
  check_estimates(estimates)
  k <- length(estimates)
  names <- names(estimates)
  if (is.null(names) && !is.null(rownames(covmatrix)) && length(rownames(covmatrix)) == k) {
    names <- rownames(covmatrix)
  }
  if (is.null(names)) names <- paste0("beta[", seq_len(k), "]")
  if (any(grepl("^lambda2\\[", names))) {
    input_error("x", "has estimates named like group variances (\"lambda2[...]\"); rename them.")
  }
  estimates <- stats::setNames(as.double(estimates), names)
  covmatrix <- check_covmatrix(covmatrix, names)

  if (is.character(prior) && length(prior) > 1L) prior <- prior[1L]
  check_dots(dots)
  prior <- resolve_prior(prior, dots)
  keep_tau2 <- check_keep_tau2(keep_tau2, prior)
  if (keep_tau2 && any(startsWith(names, "tau2["))) {
    input_error("x", "has estimates named like local variances (\"tau2[...]\"); rename them.")
  }

  by_default <- isTRUE(attr(unpenalized, "parvolen_default"))
  note <- attr(unpenalized, "note")
  if (by_default) {
    unpenalized <- intersect(as.vector(unpenalized), names)
    by_default <- length(unpenalized) > 0L
  }
  penalized <- !check_unpenalized(unpenalized, names)
  if (!any(penalized)) {
    input_error("unpenalized", "leaves no estimate to shrink",
                if (by_default) paste0(" (", note, " by default); name the estimates to leave unshrunk, ",
                                       "give NULL to shrink all, or choose what a lavaan model shrinks ",
                                       "with parvolen(model_inputs(fit, shrink = \"=~\"))"), ".")
  }
  if (identical(group, "terms")) group <- terms_group(terms, penalized)
  group <- check_group(group, names)
  group[!penalized & is.na(group)] <- NA
  check_group_sizes(group, penalized, names)
  fixed <- check_fixed_lambda2(prior$fixed_lambda2, levels(group))
  schedule <- check_schedule(chains, iterations, burnin, thin)
  seed <- check_seed(seed)

  args <- routine_arguments(estimates, covmatrix, group, penalized, schedule, prior, fixed)
  outputs <- run_chains(sampler_routine(prior$name), args, schedule$chains, seed)
  draws <- bind_draws(outputs, names, levels(group), fixed = !is.null(fixed), tau2 = keep_tau2)

  structure(list(
    draws = draws,
    estimates = estimates,
    covmatrix = covmatrix,
    group = stats::setNames(group, names),
    penalized = stats::setNames(penalized, names),
    prior = prior,
    settings = c(schedule, list(seed = seed, intercept_default = by_default,
                                default_note = if (by_default) note)),
    call = call
  ), class = "parvolen")
}
