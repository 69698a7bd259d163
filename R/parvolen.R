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
#' @section Units, priors and starting points:
#' The prior is stated in the units of the estimates: `group_scale` (and
#' `fixed_lambda2`) are variances in those units, squared. With the defaults
#' (`group_scale = 1`) the square root of each group variance is half-Cauchy
#' with scale 1, a sensible prior for effects of order 1: standardised
#' regression coefficients, log odds ratios, correlations. For estimates in
#' other units (dollars, milligrams), either standardise the inputs (for a
#' regression: `scale()` the predictors, and the outcome when its units are
#' arbitrary) or set `group_scale` to the squared size you expect the effects
#' to have. When the estimates of a group are more than two orders of
#' magnitude away from `sqrt(group_scale)`, `parvolen()` says so once, with a
#' warning of class `"parvolen_scale_warning"`.
#'
#' The answer does not depend on the units: multiplying the estimates by c,
#' the covariance matrix, `group_scale` and `fixed_lambda2` by c^2 gives the
#' same posterior, its coefficients multiplied by c and its group variances
#' by c^2. `parvolen()` uses this to start the chains where the data are.
#' Chain j runs the compiled sampler on the unit scale u_j = s * 2^k_j, where
#' s is the root mean square of the penalized estimates and their standard
#' errors, rounded to a power of two (so the change of units is exact), and
#' the k_j are spread evenly over -3..3: the chains start with group variances
#' between 1/64 and 64 times the data's mean square, apart from each other, so
#' that a chain that sticks or finds a second mode shows in Rhat. Exactly:
#' chain j is the sampler run on `estimates / u_j`, `covmatrix / u_j^2`,
#' `group_scale / u_j^2` and `fixed_lambda2 / u_j^2`, its coefficient draws
#' multiplied by u_j and its group variances by u_j^2; the u_j are stored in
#' `settings$units`. A direct call of the sampler in your own units starts it
#' from group variances of 1 in those units instead, which can leave it stuck
#' at zero for ever when the estimates are far larger.
#'
#' `variance_offset` is a numerical guard, and the sampler adds it to
#' variances of two kinds: group variances (in squared units) and the local
#' variances of the lasso and horseshoe (without units). `parvolen()` adds it
#' on the data's unit scale s, so that its effect does not depend on your
#' units either (in your units the group variances get `variance_offset *
#' s^2`, the local variances `variance_offset`); since no per-chain scale
#' could keep both the same, a non-zero offset runs every chain on the scale
#' s (they then start alike).
#'
#' Estimates that are not shrunk move too when they are correlated with
#' shrunk ones: under the normal approximation an unpenalized estimate
#' follows the shrunk estimates through their covariance. This is correct,
#' but it surprises with an intercept: centre the predictors (as `scale()`
#' does) and the intercept no longer correlates with the slopes and stays in
#' place.
#'
#' @param x A named numeric vector of estimates, or a fitted model.
#' @param covmatrix The K x K covariance matrix of the estimates: symmetric
#'   (up to a relative tolerance of 1e-8) and positive definite (its Cholesky
#'   factor on the correlation scale must have every squared pivot above
#'   1e-10; a singular or indefinite matrix is refused with the ratio of its
#'   smallest to its largest eigenvalue). Row and column names, when present,
#'   are matched to the names of the estimates. For a fitted model it
#'   defaults to `vcov(x)`; give it to use another one (for instance a robust
#'   covariance matrix).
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
#' @param iterations Iterations per chain after the burn-in, or `"auto"`
#'   (the default): run 2,000, check every estimate and group variance (Rhat
#'   at most 1.01, bulk and tail ESS at least 400 over all chains), and run
#'   again twice as long until the checks hold or the budget (a minute; 256,000
#'   iterations) is spent. See [parvolen_control()] for the thresholds and the
#'   budget.
#' @param burnin Iterations per chain before the first stored draw. With
#'   `iterations = "auto"`, the burn-in of the first attempt, doubled with
#'   each further attempt.
#' @param thin Keep every `thin`-th iteration after the burn-in; each chain
#'   stores `iterations %/% thin` draws. Default: 1 for a numeric
#'   `iterations`; with `"auto"`, as much as keeps each chain at most
#'   2,000 stored draws (`max_draws` in [parvolen_control()]).
#' @param control Thresholds and budget of `iterations = "auto"`, from
#'   [parvolen_control()].
#' @param seed A whole number for reproducible draws, or `NULL` (default) to
#'   continue R's random-number stream. A given seed leaves the caller's
#'   random-number state (`.Random.seed` and the generator kind) as it was.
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
#'   whether the default left estimates unpenalized, `units`, the unit scale
#'   of each chain, and `control`; after `iterations = "auto"` also
#'   `attempts`, a data frame with one row per attempt, and `stopped`, why the
#'   attempts ended: `"converged"`, `"time"` or `"iterations"`) and `call` (a
#'   call to `parvolen()`, so that [update()][stats::update] re-runs it with
#'   changed arguments). See [summary.parvolen()], [coef.parvolen()],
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
parvolen.default <- function(x, covmatrix, prior = c("horseshoe", "lasso", "ridge"),
                             group = NULL, unpenalized, chains = 4, iterations = "auto",
                             burnin = 1000, thin = NULL, seed = NULL,
                             control = parvolen_control(), keep_tau2 = FALSE,
                             sampler = c("gibbs", "collapsed"), standardize = TRUE,
                             scale = NULL, ...) {
  inputs <- if (is.numeric(x) && is.null(dim(x))) {
    if (missing(covmatrix)) {
      input_error("covmatrix", "is missing: give the covariance matrix of the estimates.")
    }
    model_inputs(x, covmatrix = covmatrix, scale = scale)
  } else {
    model_inputs_with(x, if (!missing(covmatrix)) covmatrix, scale)
  }
  arguments <- list(prior = prior, group = group,
                    unpenalized = if (!missing(unpenalized)) unpenalized,
                    unpenalized_default = missing(unpenalized), chains = chains,
                    iterations = iterations, burnin = burnin, thin = thin, seed = seed,
                    control = control, keep_tau2 = keep_tau2, sampler = sampler,
                    standardize = standardize, dots = list(...))
  fit_inputs(inputs, arguments, call = parvolen_call(match.call()))
}

# A fitted model's inputs, with the covariance matrix or the scale the user
# gave in place of the model's own.
model_inputs_with <- function(x, covmatrix = NULL, scale = NULL) {
  inputs <- model_inputs(x)
  if (!is.null(covmatrix)) inputs$covmatrix <- covmatrix
  if (!is.null(scale)) {
    inputs$scale <- check_scale(scale, inputs$estimates)
    inputs$standardized <- NULL
  }
  inputs
}

# The stored call names the generic: printed with the fit.
parvolen_call <- function(call) {
  call[[1L]] <- as.name("parvolen")
  call
}

# From inputs and the arguments of parvolen() to the fit: the problem, the
# run plan, the chains, the object. update() comes back here with the
# stored inputs and changed arguments.
fit_inputs <- function(inputs, arguments, call) {
  a <- arguments
  size_run(inputs, a)
  problem <- new_problem(inputs, prior = a$prior, group = a$group, unpenalized = a$unpenalized,
                         unpenalized_default = a$unpenalized_default, sampler = a$sampler,
                         standardize = a$standardize, keep_tau2 = a$keep_tau2, dots = a$dots)
  plan <- new_run_plan(problem, a$chains, a$iterations, a$burnin, a$thin, a$seed, a$control)
  note_reference_blas(length(problem$estimates))
  run <- function() {
    if (identical(plan$iterations, "auto")) return(run_auto(problem, plan, plan$control))
    schedule <- plan[c("iterations", "burnin", "thin")]
    schedule$adapt <- plan$burnin
    outputs <- run_chains(problem, schedule, plan$units, count = schedule_length(problem$rule, schedule),
                          seed = plan$seed)
    list(outputs = outputs, draws = bind_draws(outputs, problem), schedule = schedule)
  }
  result <- if (is.null(plan$seed)) run() else with_caller_rng(run())
  new_parvolen(problem, plan, result, inputs = inputs, arguments = arguments, call = call)
}
