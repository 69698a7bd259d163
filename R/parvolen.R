#' Bayesian shrinkage of estimates given their covariance matrix
#'
#' Shrinks K estimates towards zero with a ridge, lasso or horseshoe prior,
#' taking their K x K covariance matrix as a normal approximation of the
#' likelihood. The estimates come either as a named numeric vector with
#' `covmatrix`, or as a fitted model: anything with `coef()` and `vcov()`
#' methods (`lm`, `glm` and the like), or a mixed model whose fixed effects
#' come from `fixef()` (lme4, nlme).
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
#' @section Progress and interrupts:
#' Each chain reports its progress through \pkg{progressr} while it runs:
#' about once a second of work it signals the iterations done and an
#' estimate of the time left in the chain, sequentially and from parallel
#' workers alike (progressr relays the signals from futures as they come).
#' It shows only when you ask for it, e.g. with
#' `progressr::with_progress(fit <- parvolen(...))` or
#' `progressr::handlers(global = TRUE)`; a short chain reports once, when it
#' ends.
#'
#' A run can be interrupted (Ctrl-C, Esc) between two iterations: the
#' compiled sampler checks for an interrupt about every 20 milliseconds of
#' work (or after every iteration, when one takes longer). Under
#' `future::plan(future::multisession)` or `multicore` the interrupt cancels
#' the chains still running and stops their workers, and the next call
#' starts fresh ones. Checking changes no draw: a run that is not
#' interrupted gives the same result as before.
#'
#' @section Large K and the BLAS:
#' For hundreds of estimates and more, each iteration is dominated by one
#' Cholesky factorisation of a K x K matrix, done by the BLAS and LAPACK that
#' R was linked with. R's reference BLAS is slow at this: an optimised one
#' (OpenBLAS, Apple's Accelerate, Intel MKL) makes an iteration about 6 times
#' faster at K = 500, 8 times at K = 1000 and 14 times at K = 2000 on one
#' core (measured with OpenBLAS). When K is at
#' least 300 and R runs the reference BLAS, `parvolen()` says so once per
#' session (a message of class `"parvolen_reference_blas"`). Chains that run
#' in parallel each want one BLAS thread: set `OPENBLAS_NUM_THREADS=1` (or
#' use `RhpcBLASctl::blas_set_num_threads(1)`) so that the chains do not
#' compete for the cores. The README of the package shows how to switch
#' BLAS on Debian/Ubuntu, macOS and Windows.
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
#'   penalized estimate.
#' @param unpenalized Estimates left unshrunk (a flat prior): names, indices or
#'   a logical vector. When it is not given, an estimate named `"(Intercept)"`
#'   is left unpenalized and every other one is shrunk; give `NULL` to shrink
#'   them all.
#' @param chains Number of chains (1 to 1000).
#' @param iterations Iterations per chain after the burn-in.
#' @param burnin Iterations per chain before the first stored draw.
#' @param thin Keep every `thin`-th iteration after the burn-in; each chain
#'   stores `iterations %/% thin` draws.
#' @param seed A whole number for reproducible draws, or `NULL` (default) to
#'   continue R's random-number stream.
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
#'   whether the intercept was left unpenalized by default) and `call`. See
#'   [summary.parvolen()], [coef.parvolen()], [plot.parvolen()] and
#'   [selected()] for what to do with it.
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
#' @export
parvolen <- function(x, ...) {
  UseMethod("parvolen")
}

#' @rdname parvolen
#' @export
parvolen.numeric <- function(x, covmatrix, prior = c("horseshoe", "lasso", "ridge"),
                             group = NULL, unpenalized, chains = 4, iterations = 2000,
                             burnin = 1000, thin = 1, seed = NULL, ...) {
  if (missing(covmatrix)) input_error("covmatrix", "is missing: give the covariance matrix of the estimates.")
  fit_parvolen(x, covmatrix, prior = prior, group = group,
               unpenalized = if (missing(unpenalized)) default_unpenalized() else unpenalized,
               chains = chains, iterations = iterations, burnin = burnin, thin = thin,
               seed = seed, dots = list(...), call = match.call())
}

#' @rdname parvolen
#' @export
parvolen.default <- function(x, covmatrix, prior = c("horseshoe", "lasso", "ridge"),
                             group = NULL, unpenalized, chains = 4, iterations = 2000,
                             burnin = 1000, thin = 1, seed = NULL, ...) {
  estimates <- model_estimates(x)
  if (missing(covmatrix)) {
    covmatrix <- tryCatch(as.matrix(stats::vcov(x)), error = function(e) {
      input_error("x", "has no vcov() method; give `covmatrix`.")
    })
    if (!is.null(rownames(covmatrix)) && all(names(estimates) %in% rownames(covmatrix))) {
      covmatrix <- covmatrix[names(estimates), names(estimates), drop = FALSE]
    }
  }
  fit_parvolen(estimates, covmatrix, prior = prior, group = group,
               unpenalized = if (missing(unpenalized)) default_unpenalized() else unpenalized,
               chains = chains, iterations = iterations, burnin = burnin, thin = thin,
               seed = seed, dots = list(...), call = match.call())
}

# Fixed effects of a model: coef() when it is a plain numeric vector,
# otherwise fixef() from lme4 or nlme (loaded whenever such a model exists).
model_estimates <- function(x) {
  est <- tryCatch(stats::coef(x), error = function(e) NULL)
  if (is.numeric(est) && (is.null(dim(est)) || length(dim(est)) == 1L)) {
    return(stats::setNames(as.vector(est), names(est)))
  }
  for (ns in c("lme4", "nlme")) {
    if (isNamespaceLoaded(ns)) {
      fixef <- getExportedValue(ns, "fixef")
      est <- tryCatch(fixef(x), error = function(e) NULL)
      if (is.numeric(est) && is.null(dim(est))) return(est)
    }
  }
  input_error("x", "must be a numeric vector of estimates or a fitted model whose coef() or fixef() ",
              "gives a numeric vector; got an object of class ", class(x)[1L], ".")
}

default_unpenalized <- function() structure("(Intercept)", parvolen_default = TRUE)

fit_parvolen <- function(estimates, covmatrix, prior, group, unpenalized, chains, iterations,
                         burnin, thin, seed, dots, call) {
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
  prior <- resolve_prior(prior, dots)

  by_default <- isTRUE(attr(unpenalized, "parvolen_default"))
  if (by_default) {
    unpenalized <- intersect("(Intercept)", names)
    by_default <- length(unpenalized) > 0L
  }
  penalized <- !check_unpenalized(unpenalized, names)
  if (!any(penalized)) input_error("unpenalized", "leaves no estimate to shrink.")
  group <- check_group(group, names)
  group[!penalized & is.na(group)] <- NA
  check_group_sizes(group, penalized, names)
  fixed <- check_fixed_lambda2(prior$fixed_lambda2, levels(group))
  schedule <- check_schedule(chains, iterations, burnin, thin)
  seed <- check_seed(seed)

  note_reference_blas(k)
  args <- routine_arguments(estimates, covmatrix, group, penalized, schedule, prior, fixed)
  outputs <- run_chains(sampler_routine(prior$name), args, schedule$chains, seed)
  draws <- bind_draws(outputs, names, levels(group), fixed = !is.null(fixed))

  structure(list(
    draws = draws,
    estimates = estimates,
    covmatrix = covmatrix,
    group = stats::setNames(group, names),
    penalized = stats::setNames(penalized, names),
    prior = prior,
    settings = c(schedule, list(seed = seed, intercept_default = by_default)),
    call = call
  ), class = "parvolen")
}
