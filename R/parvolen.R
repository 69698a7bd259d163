#' Bayesian shrinkage of estimates given their covariance matrix
#'
#' Shrinks K estimates towards zero with a ridge, lasso or horseshoe prior,
#' taking their K x K covariance matrix as a normal approximation of the
#' likelihood. The estimates come either as a named numeric vector with
#' `covmatrix`, or as a fitted model, which [model_inputs()] turns into
#' estimates, covariance matrix and defaults: anything with `coef()` and
#' `vcov()` methods (`lm`, `glm`, `coxph`, `polr` and the like, S4 models
#' included), mixed models (their fixed effects), lavaan models (their free
#' parameters; by default only the structural regressions are shrunk),
#' models whose `coef()` is a matrix (`multinom`, multivariate `lm`),
#' betareg, pscl, metafor, fixest, mgcv and glmmTMB models, and multiply
#' imputed fits (mice), pooled by Rubin's rules. Intercepts and auxiliary
#' parameters (precision, dispersion, thresholds) are not shrunk by default.
#'
#' A regression's coefficients are shrunk on a standardised scale by default
#' (per standard deviation of their predictor; see "Standardised scale"
#' below), and every result is reported in the model's own units.
#'
#' Every argument is checked before anything is drawn; a bad argument raises
#' an error of class `"parvolen_input_error"` whose message names it.
#'
#' @section Samplers:
#' The three samplers draw from the same posterior; they differ in how fast
#' their draws explore it.
#'
#' * `"gibbs"` runs the Gibbs samplers of the package's compiled core: each
#'   iteration draws the coefficients given all variances (one Cholesky
#'   factorisation of a K x K matrix), then the local variances, then each
#'   group variance given the coefficients. The coefficients pin their group
#'   variance (a group of n members sees its variance with a relative
#'   precision of about sqrt(2 / n)), and the group variance and the local
#'   variances trade off against each other, so the group variance moves in
#'   small steps: its effective sample size is a few hundred in 8,000 draws
#'   of a horseshoe, and a null network (every partial correlation near zero)
#'   can leave it stuck.
#' * `"collapsed"` draws each group variance with the coefficients
#'   integrated out: a Metropolis step on its logarithm whose target,
#'   p(estimates | variances), takes one factorisation per value; the factor
#'   of the accepted value then serves the draw of the coefficients. Between
#'   two coefficient draws it makes three rounds of cheap moves: the local
#'   variances; an exact move of each group variance together with its
#'   members' local variances in opposite directions (their products, and so
#'   the likelihood, unchanged); a draw of the group variance given the
#'   coefficients; and a draw of its square root with the coefficients'
#'   ratios to it held fixed, which moves the coefficients with it. An
#'   iteration costs two factorisations. The proposal scale of the Metropolis
#'   step is tuned during the burn-in only (so the stored draws come from one
#'   fixed, exact kernel), and `settings$acceptance` gives the share of
#'   accepted proposals per group after it. With more than three groups,
#'   three group variances take the Metropolis step in each iteration, in
#'   turn.
#' * `"rescaling"` (the default for the lasso and the horseshoe) is the
#'   collapsed sampler without its Metropolis step: the coefficients given
#'   all variances, then the three rounds of moves, of which the two
#'   rescalings (the group variance with its members' local variances, and
#'   with its coefficients) are what mix the group variance. An iteration
#'   costs one factorisation, as a Gibbs iteration does.
#'
#' The default was chosen by measurement: worst-variable bulk and tail
#' effective samples per CPU second over the estimates and group variances,
#' the samplers side by side on the same problems (simulated regressions
#' shrunk as a fitted model is, and networks with and without edges, one
#' group as the default call makes, K = 10 to 300; `bench/collapsed.R`, tables
#' in the package's benchmarks). The rescaling sampler mixed the group
#' variance about as well as the collapsed sampler at 0.5 to 0.8 times its
#' cost per iteration (from K = 100 on it had the higher rate, 1.3 to 1.8
#' times at K = 300), and gave 1.8 to 3.5 times the Gibbs sampler's rate with
#' the horseshoe and 1.5 to 9 times with the lasso at every K, and 7 to 31
#' times on networks with no edges, where the Gibbs sampler's group variance
#' did not converge. So
#' the lasso and the horseshoe run `"rescaling"` unless `sampler` says
#' otherwise. The results of the samplers differ only by Monte Carlo error;
#' each was checked against its own plain-R statement, by simulation-based
#' calibration and against Stan's NUTS (`validation/`).
#'
#' The ridge, and priors with fixed group variances, always run the Gibbs
#' sampler: with fixed group variances there is nothing to integrate, and
#' the ridge's group variance, without local variances, mixes well already.
#' `settings$sampler` records which sampler ran. With a non-zero
#' `variance_offset` the collapsed sampler leaves out the moves that rest on
#' the prior variance being the product lambda2 * tau2, and the rescaling
#' sampler, which has nothing else to add, runs as the Gibbs sampler.
#'
#' @section Likelihood: the normal approximation or the model's own:
#' The estimates and their covariance matrix are a normal approximation of
#' the model's likelihood. For a fitted model whose own likelihood is known
#' ([model_loglik()]: glm, lm, glm.nb, multinom, betareg, Poisson and
#' geometric zeroinfl and hurdle, coxph), `likelihood` says which one the
#' chains sample.
#'
#' * `"auto"` (the default) samples the normal approximation, then checks
#'   it on 1,000 of its draws (evenly spaced in each chain; for models of
#'   more than 1,000 rows fewer, 1 million rows of likelihood in all, and at
#'   least 100) by
#'   [check_approximation()]'s rule: a posterior mean moving by more than
#'   0.1 posterior sd beyond twice its Monte Carlo error, or a Pareto k above
#'   0.7. When the approximation moves the answers, the chains are run again
#'   under the model's own likelihood, with the same plan and seed, and a
#'   message (class `"parvolen_likelihood_rerun"`) says so and why.
#'   `settings$approximation` records what the check found (the largest
#'   shift, the estimates that moved, k and the verdict). Inputs without a
#'   likelihood (a vector of estimates, lavaan and mixed models, pooled
#'   imputations, ...), runs of fewer than 200 draws and models the exact
#'   sampler refuses (see below) keep the normal approximation unchecked,
#'   and `print()` and `summary()` say so and why in one line
#'   (`settings$unchecked`).
#'   Where the approximation holds the check costs little: see the
#'   package's benchmarks (`bench/exact-default.R`).
#' * `"normal"` samples the normal approximation, as every fit did before
#'   this option.
#' * `"exact"` samples under the model's own likelihood.
#'
#' The exact sampler is the rescaling sampler (with `sampler = "gibbs"`,
#' the Gibbs sampler) whose moves that change coefficients are made
#' Metropolis-Hastings proposals: the draw of the coefficients given all
#' variances, and the non-centred move of each group variance with its
#' coefficients, are drawn as under the normal approximation and accepted
#' with probability min(1, w(new) / w(old)), w being the model's likelihood
#' over its normal approximation; a rejected move leaves coefficients and
#' group variance as they were. The local variances, the orbit move and the
#' draw of a group variance given the coefficients need no correction. Each
#' iteration draws its random numbers in a fixed order, one uniform per
#' acceptance after the proposal's own draws, so the same seed gives the
#' same draws and a continued fit is the longer run. The chains start at the
#' estimates. Binomial (logit, probit, cloglog and log links) and Poisson
#' (log link) glms have their likelihood computed in the compiled code;
#' other classes call [model_loglik()] once per proposal, which costs more
#' (`bench/exact-likelihood-cost.R`). `settings$exact_acceptance` holds the
#' share of accepted proposals after the burn-in (`coefficients`,
#' `one_at_a_time`, `weak_prior` (see below; `NA` where none was made) and
#' `groups`, one per group), and `print()` shows it; below 20% the chains
#' mix slowly and need more iterations. They also mix slowly where the exact
#' posterior of an unpenalized estimate lies a posterior sd or more from the
#' normal approximation's (`check_approximation()` shows the shift): a beta
#' regression of 32 rows and 12 estimates, whose precision's posterior mean
#' sits 1.1 sd below its estimate, keeps its precision unchanged in about
#' 70% of the iterations (`bench/exact-betareg.R`); the run-length checks
#' see it and ask for longer chains. The collapsed sampler, whose step
#' integrates the coefficients out under the normal approximation, has no
#' exact counterpart and is refused. The covariance matrix still shapes the
#' proposals, so a `covmatrix` given in place of the model's changes how
#' well they are accepted, not the posterior.
#'
#' **A weak prior where the flat one leaves the exact posterior improper.**
#' An unpenalized estimate has a flat prior. Under the normal approximation
#' that is harmless, but a model's own likelihood can keep a floor as an
#' estimate runs off: a negative binomial's log(theta) (the likelihood tends
#' to the Poisson one as theta grows; glm.nb, pscl, glmmTMB's nbinom1 and
#' nbinom2 dispersion), the unshrunk estimates of a zero-inflation part
#' (zeroinfl, glmmTMB's `zi`; as its intercept goes to minus infinity the
#' model tends to its plain count model) and of a negative binomial zero
#' hurdle, and every unshrunk estimate of a separated fit (flagged by the
#' separation check of [model_inputs()], or an unshrunk estimate with a
#' standard error above 10 on the standardised link scale, such as the
#' intercept of a logistic regression without events): even a flat
#' intercept with the slopes shrunk runs off with the separating
#' direction. Under `"exact"` (and the default's rerun) those estimates,
#' and only those, take a normal prior of standard deviation 10 on the scale
#' they are shrunk on (the link scale per standard deviation of the
#' predictor; log(theta) itself), centred at the estimate where the data
#' inform it (a standard error below 10) and at 0 where they leave it
#' uninformed. It is part of the exact target only (the model's
#' log-likelihood plus the weak prior's log density, over the normal
#' approximation), the proposals are drawn from the normal approximation
#' times it, and the normal-approximation fit keeps its flat prior; the
#' check of the default reads the same target. Where the likelihood keeps
#' a floor far from the estimate, proposals near the estimate never reach
#' it, so each iteration also proposes every such estimate from its weak
#' prior (and a zero part's shrunk slopes, free where its intercept has run
#' off, from their shrinkage prior), accepted by the likelihood's ratio
#' (`settings$exact_acceptance$weak_prior`). On fits whose likelihood
#' informs these estimates it moves no posterior mean by more than a few
#' hundredths of a posterior sd (`validation/likelihood/weak-prior.R`).
#' `settings$weak_prior` names the estimates, the centres and the standard
#' deviation, and `print()` and `summary()` say so in one line. A shrunk
#' estimate never takes it (its shrinkage prior is proper); under
#' separation, though, a heavy-tailed shrinkage prior (the horseshoe) leaves
#' a separated coefficient with the prior's own tails, whose mean and sd are
#' unstable: read its median and interval, or shrink it with a ridge.
#'
#' On a fit sampled exactly, [sensitivity()] power-scales the model's own
#' likelihood (its refits sample the likelihood to the power alpha);
#' [predict()][predict.parvolen], [decisions()] and [sparse_estimates()]
#' read the draws as for any fit (the sparse estimate's distance stays the
#' one of the estimates' precision matrix, the inverse of their covariance
#' matrix); [check_approximation()] has no approximation to check and says
#' so.
#'
#' @section Standardised scale:
#' The prior speaks in the units of what it shrinks, and one prior variance
#' serves every estimate of a group; coefficients of predictors in cubic
#' inches, pounds and seconds cannot share it. So for a fitted model whose
#' design is known, [model_inputs()] gives each coefficient a `scale`: the
#' standard deviation of its model-matrix column (divided by the outcome's
#' standard deviation for a gaussian outcome in its own units), the
#' convention of glmnet and bayesreg. A coefficient is shrunk as
#' `estimate * scale`, the change in the outcome (in its standard deviations)
#' per standard deviation of the predictor. Dummy columns of a factor and
#' interaction columns are scaled by their own column's standard deviation,
#' like any other column; the intercept keeps scale 1 and stays unpenalized.
#' For a lavaan model the estimates are shrunk on the completely standardised
#' solution, which does not depend on how a latent variable is identified or
#' on the units of the observed variables. The draws are mapped back, so
#' `coef()`, `confint()`, `summary()` and `tidy()` report the model's own
#' units; give them `standardized = TRUE` for the standardised ones. Group
#' variances are on the standardised scale. `standardize = FALSE` shrinks the
#' estimates in their own units instead. For a vector of estimates give
#' `scale` yourself (one positive number per estimate); without it, when the
#' standard errors of a group's estimates span more than two orders of
#' magnitude, `parvolen()` warns (class `"parvolen_scale_warning"`).
#'
#' @section Continuing and rerunning:
#' A fit keeps the state of every chain and its random-number stream:
#' [continue_chains()] runs the same chains further, and a fit of n
#' iterations continued by m holds exactly the draws of a run of n + m with
#' the same seed, under any plan. The automatic run length works this way:
#' each attempt continues the chains of the one before, so its cost is close
#' to that of running the chosen length directly. [update()][update.parvolen]
#' refits from the inputs the fit stores, with changed arguments.
#'
#' @section Chains, seeds and parallel runs:
#' Each chain is one run of a compiled sampler. The chains are run by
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
#' Each chain reports its progress through \pkg{progressr} while it runs,
#' about once a second of work, sequentially and from parallel workers alike
#' (progressr relays the signals from futures as they come). It shows only
#' when you ask for it, e.g. with
#' `progressr::with_progress(fit <- parvolen(...))` or
#' `progressr::handlers(global = TRUE)`. What shows depends on the handler:
#' progressr's default, a text bar, shows the share of all chains'
#' iterations done (`|=====      |  38%`); `progressr::handlers("cli")` adds
#' the chain's text and the time left in the whole run, as
#' `38% | chain 2 of 4: 1,150 of 3,000` (iterations), then
#' `ETA: 1m` beside it when the console is wide enough. A short chain reports once, when
#' it ends. Reporting changes no draw. In a script run by `Rscript` progressr
#' is off, as R is not interactive: set `options(progressr.enable = TRUE)` as
#' well as a handler. A run projected to take more than a minute says so
#' itself, before it starts and between the attempts of the automatic run
#' length (messages of class `"parvolen_long_run"`; see "Run length, memory
#' and time").
#'
#' A run can be interrupted (Ctrl-C, Esc) between two iterations: the
#' compiled sampler checks for an interrupt about every 20 milliseconds of
#' work (or after every iteration, when one takes longer). Under
#' `future::plan(future::multisession)` or `multicore` the interrupt cancels
#' the chains still running and stops their workers, and the next call
#' starts fresh ones. Checking changes no draw: a run that is not
#' interrupted gives the same result as before.
#'
#' @section Nearly singular systems:
#' When a group variance collapses onto zero (a prior with much mass there,
#' such as `group_b` well below 1, and a few estimates that say little about
#' their group's variance), the coefficient draws meet nearly singular
#' systems and solve them by least squares. The chains count them instead of
#' writing to the console, and the call warns once (class
#' `"parvolen_singular_warning"`) with their number, the worst reciprocal
#' condition and the group variances that collapsed, and what to change.
#'
#' @section Large K and the BLAS:
#' For hundreds of estimates and more, each iteration is dominated by one
#' Cholesky factorisation of a K x K matrix (two with the collapsed sampler)
#' and three triangular solves. With an optimised BLAS (OpenBLAS, Apple's
#' Accelerate, Intel MKL) these go to LAPACK through it. R's reference BLAS
#' is slow at them, and then the package uses its own blocked factorisation
#' on Eigen's vectorised kernels instead, several times faster (see the
#' package's benchmarks), which also lets Ctrl-C stop a factorisation
#' between blocks. The choice is made once per session from the BLAS R
#' reports; `options(parvolen.linear_algebra = "lapack")` or `"blocked"`
#' overrides it, and `settings$linear_algebra` records it. The two give the
#' same draws up to rounding (the last bits of each number), never a
#' different order or number of draws. The inversion of the covariance
#' matrix and the check that it is positive definite use the same kernel,
#' once per fit. When K is at least 1000 and R runs the reference BLAS,
#' `parvolen()` says once per session that an optimised BLAS would be faster
#' still (a message of class `"parvolen_reference_blas"`). Chains that run
#' in parallel each want one BLAS thread: set `OPENBLAS_NUM_THREADS=1` (or
#' use `RhpcBLASctl::blas_set_num_threads(1)`) so that the chains do not
#' compete for the cores.
#'
#' @section Units, priors and starting points:
#' The prior is stated in the units of what it shrinks (the standardised
#' scale of a fitted model, or the estimates' own units): `group_scale` (and
#' `fixed_lambda2`) are variances in those units, squared. With the defaults
#' (`group_scale = 1`) the square root of each group variance is half-Cauchy
#' with scale 1, a sensible prior for effects of order 1: standardised
#' regression coefficients, log odds ratios, correlations. For a vector of
#' estimates in other units (dollars, milligrams), give `scale` or set
#' `group_scale` to the squared size you expect the effects to have. When the estimates of a group are more than two orders of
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
#' but it surprises with an intercept: centre the predictors and the
#' intercept no longer correlates with the slopes and stays in place.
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
#'   (see [model_inputs()]); `group = "parts"` makes one group per part of a
#'   model of several (the count and zero parts of a zero-inflated model).
#' @param unpenalized Estimates left unshrunk (a flat prior): names, indices or
#'   a logical vector. When it is not given, an estimate named `"(Intercept)"`
#'   is left unpenalized and every other one is shrunk (for a fitted model:
#'   the default of [model_inputs()], e.g. everything but the regressions of
#'   a lavaan model); give `NULL` to shrink them all.
#' @param chains Number of chains (1 to 1000).
#' @param iterations Iterations per chain after the burn-in, or `"auto"`
#'   (the default): run a first attempt, check every estimate and group
#'   variance (Rhat at most 1.01, bulk and tail ESS at least 400 over all
#'   chains), and continue the chains as far as the checks ask, until they
#'   hold or the budget (by default a minute, or twice the time of 3,000
#'   iterations per chain when that is longer; 256,000 iterations) is
#'   spent. See
#'   [parvolen_control()] for the thresholds, the budget and how long each
#'   attempt runs.
#' @param burnin Iterations per chain before the first stored draw. Default:
#'   1,000 for a numeric `iterations`; with `"auto"`, 1,000 or, when
#'   iterations are costly, 500 or 250 (see [parvolen_control()]). A burn-in
#'   given with `"auto"` is that of the first attempt.
#' @param thin Keep every `thin`-th iteration after the burn-in; each chain
#'   stores `iterations %/% thin` draws, so `thin` can be at most
#'   `iterations` (one stored draw per chain). Default: 1 for a numeric
#'   `iterations`; with `"auto"`, as much as keeps each chain at most
#'   2,000 stored draws (`max_draws` in [parvolen_control()]).
#' @param control Thresholds and budget of `iterations = "auto"`, from
#'   [parvolen_control()].
#' @param seed A whole number for reproducible draws, or `NULL` (default) to
#'   continue R's random-number stream. A given seed leaves the caller's
#'   random-number state (`.Random.seed` and the generator kind) as it was.
#' @param keep_tau2 `TRUE` to show the local variances of the lasso and the
#'   horseshoe in the draws, as variables `tau2[<estimate>]` of the shrunk
#'   estimates (default `FALSE`). The fit stores them either way (as much
#'   memory as the estimates' draws): [decisions()] reads them for the
#'   shrinkage factors and [sensitivity()] for the prior's weights.
#' @param sampler `"rescaling"`, `"collapsed"` or `"gibbs"`: see
#'   "Samplers". Left out, the lasso and the horseshoe run `"rescaling"`; the
#'   ridge and fixed group variances always run `"gibbs"`.
#' @param standardize `TRUE` (default) to shrink a fitted model's
#'   coefficients on their standardised scale (see "Standardised scale");
#'   `FALSE` to shrink them in the model's units.
#' @param scale For a vector of estimates: one positive number per estimate
#'   (matched by name when named) by which it is multiplied to reach the
#'   scale it is shrunk on, for instance the standard deviations of the
#'   predictors. For a fitted model it replaces the model's own scale.
#' @param likelihood `"auto"` (default), `"normal"` or `"exact"`: which
#'   likelihood the chains sample for a fitted model whose own likelihood is
#'   known; see "Likelihood: the normal approximation or the model's own".
#' @param ... For `parvolen()`, passed to the methods. For the methods:
#'   hyperparameters of the prior when `prior` is given by name, for instance
#'   `group_scale = 0.1`, `fixed_lambda2 = 1` or `variance_offset = 1e-6` (see
#'   [priors]).
#' @return An object of class `"parvolen"`: a list with
#'   * `draws`: a [posterior::draws_array] with dimensions iterations x
#'     chains x variables; the variables are the estimates, under their
#'     names, and the group variances `lambda2[<group>]` unless they were
#'     fixed;
#'   * `local`: the local variances of the shrunk estimates of the lasso and
#'     horseshoe, an iterations x chains x estimates array, when `keep_tau2`
#'     does not put them in the draws; `NULL` otherwise;
#'   * `estimates` and `covmatrix` (in the model's units), `scale` (one
#'     number per estimate: the estimate times its scale is what was shrunk;
#'     all 1 when nothing was standardised), `group` (a factor, one entry per
#'     estimate), `penalized` (logical) and `prior`;
#'   * `settings`: the record of the run (chains, iterations, burnin, thin,
#'     seed, `sampler`, `likelihood` (`"normal"` or `"exact"`: the one
#'     sampled), `exact_acceptance` (exact fits) and `approximation` (when
#'     the default checked the normal approximation), `linear_algebra`,
#'     whether the default left estimates unpenalized, `units`, the unit scale of each chain, `standardized`,
#'     `acceptance` (collapsed sampler) and `control`; after `iterations =
#'     "auto"` also `attempts`, a data frame with one row per attempt, and
#'     `stopped`, why the attempts ended: `"converged"`, `"time"` or
#'     `"iterations"`);
#'   * `chains` (where each chain stopped, for [continue_chains()]),
#'     `problem`, `inputs` (with the fitted model as `inputs$model`, for
#'     [predict()][predict.parvolen]), `arguments` (what
#'     [update()][update.parvolen] reruns from) and `call`.
#'
#'   See [summary.parvolen()], [coef.parvolen()], [tidy.parvolen()],
#'   [plot.parvolen()] and [selected()] for what to do with it.
#' @examples
#' fit <- lm(mpg ~ ., data = mtcars)
#' shrunk <- parvolen(fit, prior = "lasso", chains = 2, iterations = 500,
#'                    burnin = 200, seed = 1)
#' shrunk
#' coef(shrunk)                       # mpg per unit of each predictor
#' coef(shrunk, standardized = TRUE)  # per standard deviation
#' longer <- continue_chains(shrunk, iterations = 500)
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
                             burnin = NULL, thin = NULL, seed = NULL,
                             control = parvolen_control(), keep_tau2 = FALSE,
                             sampler = c("rescaling", "collapsed", "gibbs"), standardize = TRUE,
                             scale = NULL, likelihood = c("auto", "normal", "exact"), ...) {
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
                    standardize = standardize, likelihood = likelihood, dots = list(...))
  fit_inputs(inputs, arguments, call = parvolen_call(match.call()))
}

# A fitted model's inputs, with the covariance matrix or the scale the user
# gave in place of the model's own.
model_inputs_with <- function(x, covmatrix = NULL, scale = NULL) {
  inputs <- model_inputs(x)
  # the model itself, for predict(): its design and link
  if (!inherits(x, "parvolen_inputs") && is.null(inputs$model)) inputs$model <- x
  if (!is.null(covmatrix)) {
    if (!is.null(inputs$precision)) {
      input_error("covmatrix", "cannot be given with inputs that carry their own precision matrix ",
                  "(the joint inputs of several groups' networks): change the data or the ",
                  "covariance of partial_correlations() instead.")
    }
    inputs$covmatrix <- covmatrix
  }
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
  likelihood <- check_likelihood_choice(a$likelihood)
  sizing <- size_run(inputs, a)
  problem <- new_problem(inputs, prior = a$prior, group = a$group, unpenalized = a$unpenalized,
                         unpenalized_default = a$unpenalized_default, sampler = a$sampler,
                         standardize = a$standardize, keep_tau2 = a$keep_tau2, dots = a$dots)
  if (likelihood == "exact") problem <- exact_problem(problem, inputs, a$likelihood_power %||% 1)
  plan <- new_run_plan(problem, a$chains, a$iterations, a$burnin, a$thin, a$seed, a$control)
  note_reference_blas(length(problem$estimates))
  run <- function(problem) {
    if (identical(plan$iterations, "auto")) return(run_auto(problem, plan, plan$control, sizing))
    schedule <- plan[c("iterations", "burnin", "thin")]
    schedule$adapt <- plan$burnin
    outputs <- run_chains(problem, schedule, plan$units, count = schedule_length(problem$rule, schedule),
                          seed = plan$seed)
    list(outputs = outputs, draws = bind_draws(outputs, problem), schedule = schedule)
  }
  fit_with <- function(problem) {
    result <- if (is.null(plan$seed)) run(problem) else with_caller_rng(run(problem))
    new_parvolen(problem, plan, result, inputs = inputs, arguments = arguments, call = call)
  }
  fit <- fit_with(problem)
  if (likelihood != "auto") return(fit)
  auto_likelihood(fit, inputs, fit_with)
}
