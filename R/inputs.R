# Model adapters: from a fitted model to the estimates, their covariance
# matrix and the defaults parvolen() starts from. One generic, one method per
# model family; other packages can add theirs.

#' Estimates, covariance matrix and defaults of a fitted model
#'
#' `model_inputs()` turns a fitted model into what [parvolen()] shrinks: named
#' estimates, their covariance matrix, the role of each estimate, the
#' estimates left unpenalized by default and the model term of each estimate
#' (for `group = "terms"`). `parvolen(fit)` calls it for you; call it
#' yourself to see what will be shrunk, or to choose what is shrunk
#' (`shrink`) and pass the result to `parvolen()`.
#'
#' @section Roles and defaults:
#' Every estimate has a role in its model, and the role decides the
#' default. The coefficients of a linear predictor are shrunk, on the
#' standardised scale where the design and the link are known. Intercepts
#' of every linear predictor, and auxiliary parameters (a precision, a
#' dispersion, a scale or shape, thresholds, variance components, the basis
#' coefficients of smooth terms) are never shrunk by default: zero is not
#' their "no effect", and a positive parameter would be pulled onto its
#' boundary. Where the fitted model gives their covariance with the
#' coefficients they stay in, unpenalized and in their own units (scale 1):
#' the intercepts, a precision, polr's thresholds, survreg's log scales, a
#' negative binomial's log(theta). Under the normal approximation a flat
#' prior on them leaves the posterior of the coefficients what it would be
#' without them; they are there so that a model's own likelihood
#' ([model_loglik()]) can be evaluated at each draw. Otherwise they are
#' left out (variance components, smooth bases, a glm's
#' dispersion). Printed inputs
#' show the role of each estimate; `shrink` chooses otherwise: the names of
#' estimates, or for models of several parts the names of parts (all of a
#' part's estimates but its intercepts).
#'
#' A model of a class that no method knows is taken only when what it would
#' shrink can be told apart: when every estimate is a column of its model
#' matrix, as in `lm`, `glm`, `coxph`, `survreg`, `polr` or `glm.nb`.
#' Otherwise (a stats4 `mle`, `nls`, a `fitdistr`, a model with a scale
#' among its coefficients) it is refused with an error of class
#' `"parvolen_input_error"` that names the estimates and says how to choose:
#' `parvolen(model_inputs(fit, shrink = c("a", "b")))`, which shrinks the
#' estimates named and leaves the others unpenalized, or a vector call.
#'
#' @section Methods:
#' * **numeric**: a named numeric vector of estimates with `covmatrix`, and
#'   optionally `scale` (see below). `"(Intercept)"` is left unpenalized;
#'   with `shrink`, the estimates named are shrunk and the others are not.
#' * **default**: `coef()` and `vcov()` (for S4 models, such as those of
#'   lavaan or stats4, their S4 methods), for models whose estimates are the
#'   columns of their model matrix. The covariance matrix is reordered
#'   to the estimates by name. Terms come from the model matrix (its
#'   `"assign"` attribute), so the dummy coefficients of a factor share one
#'   term. `"(Intercept)"` is left unpenalized. Models whose `coef()` is a
#'   matrix (`nnet::multinom`, multivariate `lm`) are flattened to one
#'   estimate per cell, named as `vcov()` names them (`"6:wt"`,
#'   `"mpg:wt"`); their intercepts are left unpenalized, their terms are
#'   the predictors' terms across outcomes, and their parts the outcomes.
#' * **merMod** (lme4) and **lme** (nlme): the fixed effects ([lme4::fixef()],
#'   [nlme::fixef()]) with their covariance matrix; random effects and
#'   variance components are left out.
#' * **polr** (MASS): the coefficients are shrunk, the thresholds
#'   (`"Low|Medium"`, ...: `vcov()`'s names) left unpenalized, with the
#'   whole of `vcov()`.
#' * **survreg** (survival): the coefficients are shrunk; the intercept and
#'   the log scale (`"Log(scale)"`, or one per stratum,
#'   `"Log(scale[sex=1])"`, ...) are left unpenalized, with the whole of
#'   `vcov()`. A scale fixed by the distribution (exponential, Rayleigh) or
#'   by the call is no estimate.
#' * **negbin** (`MASS::glm.nb`): the coefficients, and `"Log(theta)"`, left
#'   unpenalized: the log of theta with MASS's standard error (`SE.theta /
#'   theta`) and no covariance with the coefficients (their expected
#'   information has no cross term; `vcov()` holds theta fixed).
#' * **betareg**: the mean model's coefficients are shrunk; the precision
#'   (`"(phi)"`, or the precision model `"(phi)_..."`) is left unpenalized.
#' * **zeroinfl**, **hurdle** (pscl): the coefficients of the count part
#'   (`"count_..."`) and of the zero part (`"zero_..."`) are shrunk, each
#'   part's intercept is left unpenalized; `group = "parts"` gives each part
#'   its own group, `group = "terms"` each term of each part. Both links are
#'   unit-free, so both parts are standardised by their columns.
#'   A negative binomial part's log(theta) (`"count_Log(theta)"`, and
#'   `"zero_Log(theta)"` for a hurdle's negative binomial zero part) is an
#'   estimate of a part `"theta"` of its own, left unpenalized, with its
#'   covariance from the inverse of the Hessian pscl keeps (`vcov()` drops
#'   its rows). For a fit with prior weights that Hessian is not the
#'   weighted likelihood's (pscl's score of log(theta) leaves the weights
#'   out), and the covariance is the inverse of the weighted likelihood's
#'   own curvature, by numerical differentiation.
#' * **rma.uni**, **rma.mv** (metafor): the moderators of a meta-regression
#'   are shrunk, per standard deviation of each moderator across the
#'   studies; `"intrcpt"` is left unpenalized (an intercept-only model has
#'   nothing to shrink, and [parvolen()] says so). Heterogeneity is not among
#'   the estimates. A location-scale model's scale coefficients are left
#'   out: metafor gives no joint covariance with the location's.
#' * **fixest** (`feols`, `feglm`, `fepois`, ...): the coefficients, with the
#'   model's own covariance matrix (clustered or not, as the model was
#'   estimated or summarised); the fixed effects are absorbed and are no
#'   estimates. A linear model's coefficients are also divided by the
#'   outcome's standard deviation.
#' * **gam**, **bam** (mgcv): the parametric terms are shrunk; the basis
#'   coefficients of the smooths, already penalised by gam, are left out
#'   with a message (class `"parvolen_left_out_message"`) naming them.
#'   `vcov()` is gam's Bayesian covariance matrix, so the parametric terms
#'   carry the smooths' uncertainty. `shrink = "smooth"` keeps and shrinks
#'   the smooths too. Of a family with several linear predictors only the
#'   first (the mean) is shrunk, except for `multinom` and `mvn`.
#' * **glmmTMB**: the fixed effects of the conditional model and of the
#'   zero-inflation model (`"zi~..."`) are shrunk, their intercepts left
#'   unpenalized; the dispersion model (`"d~..."`) is left unpenalized;
#'   the covariance matrix is the fixed effects' block of
#'   `vcov(fit, full = TRUE)`.
#' * **mira** (mice) and a **list** of fitted models of one class: see
#'   "Multiple imputation".
#' * **lavaan**: see below.
#' * **parvolen_inputs**: returned as it is, so `parvolen(model_inputs(...))`
#'   works.
#'
#' Aliased coefficients (`NA` in `coef()`: columns of the model matrix that
#' are linear combinations of others) are not estimable and are left out,
#' with their rows and columns of `vcov()`, as `vcov()` itself does; a
#' message of class `"parvolen_aliased_message"` names them.
#'
#' @section The standardised scale:
#' The prior is stated in the units of the estimates, so coefficients of
#' predictors in different units (cubic inches and thousands of pounds)
#' should not share one prior variance as they are. Every method for a model
#' whose design is known returns, besides the estimates and their covariance
#' matrix in the model's own units, `scale`: one positive number per
#' estimate such that `estimates * scale` are the coefficients per standard
#' deviation of their column of the model matrix (the convention of glmnet
#' and bayesreg), with covariance matrix `covmatrix * outer(scale, scale)`.
#' * The standard deviation is that of the column as the model matrix holds
#'   it, with denominator n - 1: a dummy or an interaction column is scaled
#'   by its own standard deviation like any other column.
#' * The intercept (and any other constant column) gets scale 1; the
#'   intercept stays unpenalized.
#' * For an outcome in units of its own (`lm`, multivariate `lm`, a glm or
#'   glmer with an identity link other than the binomial's, `lmer`, `lme`,
#'   `gls`) the scale is also divided by the outcome's standard deviation
#'   (the response as the model holds it: `log(y)` for `lm(log(y) ~ x)`;
#'   one per outcome for a multivariate `lm`), so the standardised
#'   coefficients have no units. On a logit, log or probit link, and for
#'   Cox, ordinal, multinomial and log-time `survreg` models, the link scale
#'   has no units and only the predictors are scaled.
#' * Prior weights (the `weights` argument of `lm`, `glm`, `lmer`, `coxph`,
#'   `polr`, `multinom`, ...) weight the standard deviations as they weight
#'   the likelihood: a row of weight 3 counts as three observations, and the
#'   denominator is N - 1 with N the sum of the weights. So one likelihood
#'   gives one scale however its data are laid out: one row per observation,
#'   frequency weights (`glm(y ~ x, binomial, weights = Freq)`,
#'   `multinom(weights = Freq)`), or aggregated binomial counts
#'   (`glm(cbind(successes, failures) ~ x, binomial)`, whose weights are the
#'   numbers of trials, or `multinom()` on a matrix of counts). Observations
#'   of weight zero do not count; weights that sum to less than the number of
#'   rows (relative weights) are first scaled to mean 1, so that equal weights
#'   give the unweighted standard deviation. The variance weights of `lme`
#'   and `gls` (`varFunc`) and the inverse-variance weights of a
#'   meta-analysis are not prior weights and are not used.
#' * Mixed models: the fixed-effects model matrix, and the total standard
#'   deviation of the outcome.
#'
#' When the design cannot be recovered (a model without a model matrix, such
#' as a stats4 `mle`; a model whose data are gone), or parvolen cannot tell
#' whether the coefficients are in the outcome's units, `scale` is `NULL` and
#' `scale_note` says why; give the estimates as a vector with a `scale` of
#' your own then.
#'
#' `standardized`, when not `NULL`, holds the estimates and covariance matrix
#' on the standardised scale directly, and then takes the place of
#' `estimates * scale` and `covmatrix * outer(scale, scale)`; lavaan models
#' carry it (see below).
#'
#' @section Multiple imputation:
#' The fit of each imputed data set (a mice `mira`, from
#' `with(imp, lm(...))`, or a list of fitted models of one class) gives its
#' inputs, and they are pooled by Rubin's rules with full matrices: the
#' estimate is the mean of the m estimates, and the covariance matrix is
#' W + (1 + 1/m) B, with W the mean of the m covariance matrices and B the
#' covariance of the estimates across imputations. Its diagonal is what
#' `mice::pool()` reports as the total variance `t`; `pool()` keeps no
#' covariances, which is why a `mipo` is refused. The fraction of missing
#' information of each estimate (`imputation$fmi`, with Barnard and Rubin's
#' degrees of freedom, as mice computes it; `dfcom` as mice takes it) is
#' shown when the inputs are printed. The standardised scale is the mean of
#' the imputations' scales; roles, terms and defaults are the first fit's.
#' The fits must have the same estimates.
#'
#' @section Separation:
#' When an outcome is predicted perfectly by some predictors (separation),
#' a logistic, multinomial or other model on a link scale has no finite
#' estimates, and its covariance matrix is huge or singular: no normal
#' approximation of the likelihood. On the standardised scale a standard
#' error above 10 (a log odds ratio per standard deviation of the predictor
#' known to within about +-20) does not come from informative data: the
#' inputs name such estimates (`separated`), [parvolen()] warns (class
#' `"parvolen_separation_warning"`), and when the covariance matrix is
#' singular its refusal gives separation as the cause.
#'
#' @section How coding changes a shrunk answer:
#' Shrinkage pulls every shrunk coefficient towards zero, and what zero
#' means depends on how the model is coded. The unshrunk fit does not depend
#' on the coding; the shrunk one does.
#' * **Reference levels.** The dummies of a factor are contrasts with its
#'   reference level, so shrinking them pulls every level towards the
#'   reference. Another reference level gives other contrasts, other
#'   standardised sizes and another posterior, and through their
#'   correlations the other coefficients move too: in the `birthwt` example
#'   of `vignette("models")` the shrunk effect of smoking changes with the
#'   reference level of race although its estimate does not.
#' * **Interactions.** With an interaction `a:b` the main effect of `a` is
#'   its effect where `b` is zero (or at `b`'s reference level), so
#'   centring `b` or changing its reference changes what the main effect
#'   is, and what shrinking it towards zero means.
#' * **`group = "terms"`** puts the dummies of a factor (and the columns of
#'   an interaction or a spline) in one group with one prior variance, so
#'   that the factor is shrunk as a whole; it does not remove the
#'   dependence on the reference level.
#' * **Sum-to-zero contrasts** (`contrasts = list(race = "contr.sum")` in
#'   the model call) code each level as its difference from the mean of the
#'   levels, so shrinking pulls the levels towards their common mean instead
#'   of towards one of them: no level is special. Choose the coding whose
#'   zero is the "no effect" you want to shrink towards, and report it with
#'   the results.
#'
#' @section Structural equation models (lavaan):
#' One estimate per free parameter, named as lavaan's `coef()` names them
#' (`"dem60~ind60"`, `"ind60=~x2"`, or the label the model gives; lavaan's
#' automatic labels of `group.equal` copies, such as `".p2."`, are replaced
#' by the parameter's own name). Parameters
#' held equal by a shared label or by a simple equality constraint (`a == b`)
#' are one estimate, with the covariance of its first copy (the copies have
#' identical rows in lavaan's singular covariance matrix). Models with other
#' constraints (for example `a == 2 * b`) are refused: give the estimates and
#' a covariance matrix of full rank as a vector.
#'
#' By default only the structural regressions (`~`) are shrunk. They are the
#' effects a structural model asks about, and zero is their "no effect".
#' Variances are never shrunk by default: they are positive, bounded by zero,
#' and a prior centred at zero would pull them onto the boundary. Loadings
#' (`=~`) define what a latent variable means and carry its scale, covariances
#' (`~~` between two variables) and intercepts (`~1`) are nuisance parameters
#' of most models; shrinking them is a modelling choice, not a default. To
#' shrink other kinds of parameters, name their operators:
#' `parvolen(model_inputs(fit, shrink = c("~", "=~")))` shrinks regressions
#' and loadings, `shrink = "~~"` the covariances between different variables
#' (variances stay unshrunk even then). For single parameters use
#' `unpenalized` in [parvolen()]. The terms of a lavaan model
#' are its left-hand side and operator (`"dem65~"`, `"ind60=~"`): with
#' `group = "terms"` the regressions of one outcome share a group.
#'
#' The estimates are on lavaan's scale, which depends on how each latent
#' variable is identified and on the units of the observed variables: in
#' lavaan's `PoliticalDemocracy` model (without equality labels), `dem65~dem60` is 0.84 when `dem60`
#' and `dem65` are scaled by their first indicators and 4.01 with
#' `std.lv = TRUE` (the standard errors change with it), so a prior of one
#' scale means different things for the two fits of one model. The
#' completely standardised solution does not depend on either choice
#' (`dem65~dem60` is 0.885 in both fits): the inputs carry it as
#' `standardized`, lavaan's `std.all` values of the kept free parameters
#' with their covariance matrix by the delta method (lavaan's
#' `vcov.std.all`), and `scale`, the factor at the estimates that maps each
#' estimate to its standardised value. Variances are the exception within
#' that covariance matrix: their standardised values are 1 or 1 - R^2, fixed
#' by the other standardised parameters, so their delta-method covariance is
#' singular; they are mapped by their fixed factor instead, which keeps the
#' matrix positive definite and leaves every other entry lavaan's. Two fits
#' of one model that differ only in identification or in the units of the
#' observed variables give the same standardised inputs, apart from the
#' parameters that one of them fixes (the first loading of a factor scaled
#' by its first indicator, the variance of a factor fixed to 1).
#'
#' @section Writing a method:
#' A method returns `new_model_inputs(estimates, covmatrix, unpenalized,
#' terms, note, scale, standardized, scale_note)`; `parvolen()` checks the
#' result like any other input.
#'
#' @param x A fitted model, or a named numeric vector of estimates.
#' @param shrink What is shrunk, in place of the method's default: the names
#'   of estimates, or for models of several parts the names of parts
#'   (`"count"`, `"zero"`; `"mean"`, `"precision"`; `"cond"`, `"zi"`,
#'   `"disp"`; for gam `"smooth"` keeps and shrinks the smooths too; for a
#'   multinomial model the outcomes); the others are left unpenalized. For
#'   lavaan models: the operators whose parameters are shrunk (`"~"`,
#'   `"=~"`, `"~~"`, `"~1"`, `"|"`); default `"~"`.
#' @param ... Passed to the methods, which take the arguments documented
#'   here and refuse any other by name (an error of class
#'   `"parvolen_input_error"`).
#' @return An object of class `"parvolen_inputs"`: a list with
#'   * `estimates` (named numeric vector) and `covmatrix` (matrix with the
#'     estimates' names; `NULL` when the model has no usable `vcov()`);
#'   * `unpenalized` (names of the estimates left unpenalized by default),
#'     `terms` (the model term of each estimate, or `NULL`) and `note` (how
#'     the default was chosen);
#'   * `scale` (named vector mapping each estimate to the standardised scale,
#'     or `NULL`), `standardized` (`NULL`, or a list of `estimates` and
#'     `covmatrix` on the standardised scale that takes the place of
#'     `estimates * scale` and `covmatrix * outer(scale, scale)`) and
#'     `scale_note` (what the scale is, or why there is none);
#'   * `roles` (the role of each estimate), `parts` (the part of the model
#'     of each estimate, or `NULL`) and `left_out` (what the model has that
#'     was left out, or `NULL`);
#'   * `separated` (see "Separation") and `imputation` (see "Multiple
#'     imputation");
#'   * for a fitted model, `model` (the model itself, or the imputations'
#'     fits, so that a fit of the inputs has [predict()][predict.parvolen],
#'     `fitted()` and `nobs()`).
#' @examples
#' fit <- lm(mpg ~ wt + factor(cyl), data = mtcars)
#' inputs <- model_inputs(fit)
#' inputs
#' inputs$terms
#' inputs$scale            # sd of each column over sd(mpg)
#'
#' # a model whose estimates cannot be told apart: choose what to shrink
#' curve <- nls(density ~ a * conc / (b + conc), data = DNase[DNase$Run == 1, ],
#'              start = list(a = 2, b = 3))
#' try(model_inputs(curve))
#' model_inputs(curve, shrink = "a")
#'
#' # a vector with a scale of your own
#' model_inputs(c(a = 120, b = 0.3), covmatrix = diag(c(900, 0.01)),
#'              scale = c(a = 0.002, b = 1))
#'
#' if (requireNamespace("lavaan", quietly = TRUE)) {
#'   sem <- lavaan::sem("ind60 =~ x1 + x2 + x3
#'                       dem60 =~ y1 + y2 + y3 + y4
#'                       dem60 ~ ind60", data = lavaan::PoliticalDemocracy)
#'   print(model_inputs(sem))                  # regressions shrunk
#'   print(model_inputs(sem, shrink = "=~"))  # loadings shrunk instead
#'   model_inputs(sem)$standardized$estimates[c("dem60~ind60", "ind60=~x2")]
#' }
#'
#' if (requireNamespace("pscl", quietly = TRUE)) {
#'   data("bioChemists", package = "pscl")
#'   zi <- pscl::zeroinfl(art ~ fem + kid5 + ment | ment, data = bioChemists)
#'   print(model_inputs(zi))              # both parts shrunk, their intercepts not
#'   model_inputs(zi, shrink = "count")   # the count part only
#' }
#'
#' if (requireNamespace("mice", quietly = TRUE)) {
#'   imp <- mice::mice(mice::nhanes, m = 5, seed = 1, printFlag = FALSE)
#'   model_inputs(with(imp, lm(chl ~ age + bmi)))   # pooled by Rubin's rules
#' }
#' @export
model_inputs <- function(x, ...) {
  # the methods' result, then the model added to it
  method <- function(x, ...) UseMethod("model_inputs")
  with_model(method(x, ...), x)
}

# The inputs of a fitted model carry the model, so that a fit of them
# predicts as a fit of the model does (predict(), fitted(), nobs()).
with_model <- function(inputs, x) {
  if (is.null(inputs$model) && is.object(x) && !inherits(x, "parvolen_inputs")) inputs$model <- x
  inputs
}

#' @rdname model_inputs
#' @param estimates Named numeric vector of estimates.
#' @param covmatrix Their covariance matrix (or `NULL`).
#' @param unpenalized Names of the estimates left unpenalized by default.
#' @param terms The model term of each estimate, or `NULL`.
#' @param note One line saying what is left unpenalized by default and why.
#' @param scale One positive finite number per estimate that maps it to the
#'   standardised scale (`estimates * scale`), matched by name when named;
#'   or `NULL`.
#' @param standardized `NULL`, or a list of `estimates` and `covmatrix` on
#'   the standardised scale, for estimates that `scale` alone does not map
#'   (lavaan's standardised solution).
#' @param scale_note One line saying what the standardised scale is, or why
#'   there is none.
#' @param roles The role of each estimate in its model (`"coefficient"`,
#'   `"intercept"`, `"precision"`, `"dispersion"`, ...), or `NULL`.
#' @param parts The part of the model each estimate belongs to (the linear
#'   predictor: `"count"` and `"zero"` of a zero-inflated model), or `NULL`;
#'   `group = "parts"` in [parvolen()] makes one group of each.
#' @param left_out `NULL`, or one line saying which estimates of the model
#'   were left out and why (shown when the inputs are printed).
#' @param separated `NULL`, or the standard errors on the standardised scale,
#'   named by estimate, that are too large for a model whose outcome can be
#'   separated (see "Separation").
#' @param imputation `NULL`, or what pooling multiple imputations gave: a
#'   list with `m` (the number of imputations) and, per estimate, `fmi`,
#'   `lambda`, `riv` and `df` (see "Multiple imputation").
#' @export
new_model_inputs <- function(estimates, covmatrix, unpenalized = character(), terms = NULL,
                             note = NULL, scale = NULL, standardized = NULL, scale_note = NULL,
                             roles = NULL, parts = NULL, left_out = NULL, separated = NULL,
                             imputation = NULL, ...) {
  check_unused_dots(list(...), "new_model_inputs()", setdiff(names(formals(new_model_inputs)), "..."))
  scale <- check_scale(scale, estimates)
  if (is.null(scale) && !is.null(standardized)) {
    input_error("standardized", "needs `scale`, the factor from each estimate to its standardised value.")
  }
  per_estimate <- function(v) if (is.null(v)) NULL else stats::setNames(as.character(v), names(estimates))
  structure(list(estimates = estimates, covmatrix = covmatrix,
                 unpenalized = intersect(as.character(unpenalized), names(estimates)),
                 terms = per_estimate(terms),
                 note = note,
                 scale = scale,
                 standardized = check_standardized(standardized, names(estimates)),
                 scale_note = scale_note %||% if (is.null(scale)) "none" else "given",
                 roles = per_estimate(roles),
                 parts = per_estimate(parts),
                 left_out = left_out,
                 separated = separated,
                 imputation = imputation),
            class = "parvolen_inputs")
}

#' @rdname model_inputs
#' @export
model_inputs.numeric <- function(x, covmatrix, scale = NULL, shrink = NULL, ...) {
  check_inputs_dots(list(...))
  if (missing(covmatrix)) input_error("covmatrix", "is missing: give the covariance matrix of the estimates.")
  nm <- names(x)
  if (!is.null(shrink) && is.null(nm)) {
    input_error("shrink", "names estimates, but `x` has no names: give the estimates as a named vector.")
  }
  intercept <- "(Intercept)" %in% nm
  shrunk <- choose_shrunk(shrink, nm, nm != "(Intercept)")
  new_model_inputs(x, covmatrix, unpenalized = nm[!shrunk],
                   note = if (!is.null(shrink)) "the estimates named in `shrink` are shrunk"
                          else if (intercept) "the intercept is left unpenalized",
                   scale = scale,
                   scale_note = if (is.null(scale)) "none given: the estimates are taken in their own units"
                                else "given with the estimates")
}

#' @rdname model_inputs
#' @export
model_inputs.default <- function(x, shrink = NULL, ...) {
  check_inputs_dots(list(...))
  est <- model_coef(x)
  if (is.null(est)) {
    input_error("x", "must be a numeric vector of estimates or a fitted model with coef() and vcov(); ",
                "got an object of class ", class(x)[1L], ". Give the estimates as a named vector ",
                "with `covmatrix`.")
  }
  v <- model_vcov(x)
  if (is.matrix(est)) return(matrix_inputs(x, est, v, shrink))
  est <- stats::setNames(as.vector(est), names(est))
  regression_inputs(x, est, v, shrink)
}

#' @rdname model_inputs
#' @export
model_inputs.merMod <- function(x, shrink = NULL, ...) {
  check_inputs_dots(list(...))
  regression_inputs(x, lme4::fixef(x), model_vcov(x), shrink)
}

#' @rdname model_inputs
#' @export
model_inputs.lme <- function(x, shrink = NULL, ...) {
  check_inputs_dots(list(...))
  regression_inputs(x, nlme::fixef(x), model_vcov(x), shrink)
}

#' @rdname model_inputs
#' @export
model_inputs.parvolen_inputs <- function(x, shrink = NULL, ...) {
  check_inputs_dots(list(...))
  if (is.null(shrink)) return(x)
  nm <- names(x$estimates)
  intercept <- if (is.null(x$roles)) nm == "(Intercept)" else x$roles == "intercept"
  shrunk <- choose_shrunk(shrink, nm, !nm %in% x$unpenalized, x$parts, intercept)
  x$unpenalized <- nm[!shrunk]
  x$note <- "the estimates named in `shrink` are shrunk"
  x
}

#' @rdname model_inputs
#' @export
model_inputs.lavaan <- function(x, shrink = "~", ...) {
  check_inputs_dots(list(...))
  known <- c("~", "=~", "~~", "~1", "|")
  if (!is.character(shrink) || anyNA(shrink) || !all(shrink %in% known)) {
    input_error("shrink", "must hold lavaan operators among ", show_values(known), ".")
  }
  pt <- lavaan::parTable(x)
  est <- lavaan::coef(x)
  v <- as.matrix(lavaan::vcov(x))
  free <- pt[pt$free > 0L, , drop = FALSE]
  free <- free[order(free$free), , drop = FALSE]
  if (nrow(free) != length(est)) {
    input_error("x", "is a lavaan model whose free parameters do not match coef(); ",
                "give the estimates and `covmatrix` as a vector.")
  }
  # copies held equal: a shared label, or `==` between two parameter labels
  id <- seq_len(nrow(free))
  first <- id
  same <- function(a, b) {
    ra <- first[a]
    rb <- first[b]
    first[first == max(ra, rb)] <<- min(ra, rb)
  }
  labelled <- nzchar(free$label)
  for (lab in unique(free$label[labelled])) {
    rows <- which(free$label == lab)
    for (r in rows[-1L]) same(rows[1L], r)
  }
  eq <- pt[pt$op == "==", , drop = FALSE]
  for (i in seq_len(nrow(eq))) {
    a <- match(eq$lhs[i], free$plabel)
    if (is.na(a)) a <- match(eq$lhs[i], free$label)
    b <- match(eq$rhs[i], free$plabel)
    if (is.na(b)) b <- match(eq$rhs[i], free$label)
    if (is.na(a) || is.na(b)) {
      input_error("x", "is a lavaan model with a constraint parvolen cannot collapse (",
                  eq$lhs[i], " == ", eq$rhs[i], "); only equalities between parameters are. ",
                  "Give the estimates and a covariance matrix of full rank as a vector.")
    }
    same(a, b)
  }
  keep <- which(first == id)
  kinds <- ifelse(free$op == "~~" & free$lhs == free$rhs, "variance", free$op)
  shrunk <- free$op[keep] %in% shrink & kinds[keep] != "variance"
  nm <- names(est)[keep]
  # lavaan's automatic labels of group.equal copies (".p2.") say nothing:
  # name those parameters as coef() names unlabelled ones
  auto <- grepl("^\\.p[0-9]+\\.$", nm)
  if (any(auto)) {
    own <- paste0(free$lhs[keep], free$op[keep], free$rhs[keep],
                  ifelse(free$group[keep] > 1L, paste0(".g", free$group[keep]), ""))
    renamed <- ifelse(auto, own, nm)
    if (!anyDuplicated(renamed)) nm <- renamed
  }
  estimates <- stats::setNames(as.vector(est[keep]), nm)
  covmatrix <- v[keep, keep, drop = FALSE]
  dimnames(covmatrix) <- list(nm, nm)
  terms <- paste0(free$lhs[keep], free$op[keep])
  std <- lavaan_standardized(x, free, keep)
  new_model_inputs(estimates, covmatrix, unpenalized = nm[!shrunk], terms = terms,
                   note = paste0("only the ", paste0("`", shrink, "`", collapse = ", "),
                                 " parameters of a lavaan model are shrunk"),
                   scale = std$scale, standardized = std$standardized, scale_note = std$note,
                   roles = ifelse(kinds[keep] %in% names(lavaan_roles), lavaan_roles[kinds[keep]], kinds[keep]))
}

lavaan_roles <- c("~" = "regression", "=~" = "loading", "~~" = "covariance", variance = "variance",
                  "~1" = "intercept", "|" = "threshold", "~*~" = "scaling factor", "<~" = "composite")

#' @export
print.parvolen_inputs <- function(x, ...) {
  check_unused_dots(list(...), "print()")
  k <- length(x$estimates)
  cat("parvolen inputs: ", k, " estimate", if (k != 1L) "s", ", ",
      k - length(x$unpenalized), " shrunk by default\n", sep = "")
  # within 76 characters, so that a document's "#> " prefix keeps them
  # within 80 too
  line <- function(text) cat(wrap_line(text, 76L), sep = "\n")
  if (!is.null(x$note)) line(paste0("Default: ", x$note))
  if (!is.null(x$left_out)) line(paste0("Left out: ", x$left_out))
  std <- standardized_inputs(x)
  line(paste0("Standardised scale: ", x$scale_note %||% "none"))
  imp <- x$imputation
  if (!is.null(imp)) {
    line(paste0("Pooled from ", imp$m, " imputations by Rubin's rules (total covariance W + (1 + 1/m) B); ",
                "fraction of missing information ", format(round(min(imp$fmi), 2), nsmall = 2), " to ",
                format(round(max(imp$fmi), 2), nsmall = 2)))
  }
  if (length(x$separated)) line(paste0("Separation: ", separation_text(x$separated)))
  tab <- data.frame(input = x$estimates, se = inputs_se(x$covmatrix, k), check.names = FALSE)
  if (!is.null(std)) {
    tab$scale <- x$scale
    tab$std.input <- std$estimates
    tab$std.se <- inputs_se(std$covmatrix, k)
  }
  if (!is.null(imp)) tab$fmi <- imp$fmi
  tab$shrunk <- !names(x$estimates) %in% x$unpenalized
  if (!is.null(x$roles)) tab$role <- x$roles
  if (!is.null(x$terms)) tab$term <- x$terms
  print(utils::head(tab, 20L), digits = 3)
  if (k > 20L) cat("... ", k - 20L, " more estimates\n", sep = "")
  invisible(x)
}

inputs_se <- function(covmatrix, k) {
  if (is.null(covmatrix) || !is.matrix(covmatrix) || nrow(covmatrix) != k) return(rep(NA_real_, k))
  sqrt(pmax(diag(covmatrix), 0))
}

# coef() of a fitted model, through the S4 generic for S4 objects (lavaan,
# stats4's mle) whose methods stats::coef() does not see. NULL when there is
# none or it is not numeric.
model_coef <- function(x) {
  coef_fun <- if (isS4(x)) stats4::coef else stats::coef
  est <- tryCatch(coef_fun(x), error = function(e) NULL)
  if (!is.numeric(est) || length(est) == 0L) return(NULL)
  # one row of outcomes (a binary multinom fitted to a matrix of counts)
  # keeps vcov()'s "<outcome>:<predictor>" names
  if (is.matrix(est) && (min(dim(est)) > 1L || nrow(est) == 1L && ncol(est) > 1L && !is.null(rownames(est)))) {
    return(est)
  }
  if (!is.null(dim(est))) est <- stats::setNames(as.vector(est), names(est) %||% rownames(est))
  est
}

model_vcov <- function(x) {
  vcov_fun <- if (isS4(x)) stats4::vcov else stats::vcov
  v <- tryCatch(as.matrix(vcov_fun(x)), error = function(e) NULL)
  if (is.null(v) || !is.numeric(v)) NULL else v
}


# The covariance matrix reordered to the estimates, when its names allow.
align_vcov <- function(v, names) {
  if (is.null(v) || is.null(rownames(v)) || !all(names %in% rownames(v))) return(v)
  v[names, names, drop = FALSE]
}

regression_inputs <- function(x, est, v, shrink = NULL) {
  kept <- drop_aliased(est, v)
  est <- kept$estimates
  nm <- names(est)
  if (is.null(nm)) input_error("x", "has estimates without names; give them as a named vector with `covmatrix`.")
  unknown <- setdiff(nm, design_columns(x))
  if (length(unknown) && is.null(shrink)) refuse_unknown(x, nm, unknown)
  roles <- ifelse(nm == "(Intercept)", "intercept", ifelse(nm %in% unknown, "other", "coefficient"))
  shrunk <- choose_shrunk(shrink, nm, roles == "coefficient")
  scale <- regression_scale(x, stats::setNames(nm, nm))
  # the vcov() of a class no method knows may hold more than coef()
  # (the thresholds of an ordinal model of another package)
  others <- setdiff(rownames(kept$covmatrix), nm)
  covmatrix <- align_vcov(kept$covmatrix, nm)
  intercept <- "(Intercept)" %in% nm[!shrunk]
  new_model_inputs(est, covmatrix, unpenalized = nm[!shrunk],
                   terms = model_terms(x, nm),
                   note = if (!is.null(shrink)) "the estimates named in `shrink` are shrunk"
                          else if (intercept) "the intercept is left unpenalized",
                   scale = scale$scale, scale_note = scale$note, roles = roles,
                   left_out = if (length(others)) {
                     paste0(show_values(others, 8L), " of vcov(), which coef() does not count among ",
                            "the coefficients (thresholds, a scale)")
                   },
                   separated = separated_estimates(covmatrix, scale$scale, shrunk, link_scale(x)))
}

# Arguments the methods take; any other name in `...` is a typo.
check_inputs_dots <- function(dots) {
  check_unused_dots(dots, "model_inputs()", c("shrink", "covmatrix", "scale", "dfcom"))
}

# The columns of a model's model matrix, or NULL when it cannot be had.
design_columns <- function(x) colnames(model_design(x)$matrix)

# A model whose estimates are not all columns of its model matrix holds
# parameters of other kinds (a precision, a scale, thresholds) that must not
# be shrunk like coefficients; without a method that knows the class,
# parvolen cannot tell which are which.
refuse_unknown <- function(x, names, unknown) {
  cls <- class(x)[1L]
  columns <- design_columns(x)
  example <- setdiff(names, c(unknown, "(Intercept)"))
  if (!length(example)) example <- utils::head(names, 2L)
  input_error(
    "x", "is a ", cls, " model whose estimates parvolen cannot tell apart: ",
    if (is.null(columns)) paste0("its model matrix cannot be recovered, so nothing says ",
                                 if (length(names) > 1L) paste0("which of ", show_values(names, 8L),
                                                                " are coefficients")
                                 else paste0("whether ", show_values(names), " is a coefficient"))
    else paste0(show_values(unknown, 8L), if (length(unknown) > 1L) " are not columns" else " is not a column",
                " of its model matrix"),
    ". Shrinking an intercept, a precision, a scale or a threshold like a coefficient gives a wrong ",
    "answer, so choose what to shrink: parvolen(model_inputs(fit, shrink = c(",
    paste0("\"", utils::head(example, 3L), "\"", collapse = ", "),
    "))) shrinks the estimates named and leaves the others unpenalized; or give the estimates ",
    "as a vector: parvolen(coef(fit)[keep], covmatrix = vcov(fit)[keep, keep])."
  )
}

# Which estimates are shrunk: the method's default, or those `shrink` names
# (estimates by name, or whole parts of the model: then every estimate of
# the part but its intercepts, `intercept`). Returns a logical vector along
# `names`.
choose_shrunk <- function(shrink, names, default, parts = NULL, intercept = NULL) {
  if (is.null(shrink)) return(default)
  part_names <- unique(parts)
  if (!is.character(shrink) || !length(shrink) || anyNA(shrink)) {
    input_error("shrink", "must be a character vector naming estimates",
                if (length(part_names)) paste0(" or parts of the model (", show_values(part_names), ")"), ".")
  }
  unknown <- setdiff(shrink, c(names, part_names))
  if (length(unknown)) {
    input_error("shrink", "names ", show_values(unknown), ", which ", if (length(unknown) > 1L) "are" else "is",
                if (length(part_names)) paste0(" neither a part of the model (", show_values(part_names),
                                               ") nor an estimate of it (")
                else " not an estimate of the model (", show_values(names, 8L), ").")
  }
  by_part <- if (is.null(parts)) FALSE else parts %in% shrink & !intercept
  names %in% shrink | by_part
}

# Aliased coefficients (NA in coef()) are not estimable: they go, with their
# rows and columns of vcov() where it still holds them, and a message says
# which.
drop_aliased <- function(est, v) {
  aliased <- is.na(est)
  if (!any(aliased)) return(list(estimates = est, covmatrix = v))
  nm <- names(est)
  which_ones <- if (is.null(nm)) paste0("positions ", paste(which(aliased), collapse = ", ")) else show_values(nm[aliased], max = 20L)
  classed_message("parvolen_aliased_message",
                  paste0("Left out ", sum(aliased), " aliased coefficient", if (sum(aliased) > 1L) "s",
                         " (NA in coef(): not estimable, as vcov() says): ", which_ones, "."))
  if (!is.null(v)) {
    if (!is.null(nm) && !is.null(rownames(v)) && all(nm %in% rownames(v))) {
      v <- v[nm[!aliased], nm[!aliased], drop = FALSE]
    } else if (nrow(v) == length(est)) {
      v <- v[!aliased, !aliased, drop = FALSE]
    }
  }
  list(estimates = est[!aliased], covmatrix = v)
}

# coef() as a matrix (multinom: outcome levels x predictors; mlm: predictors
# x responses): flattened with the names vcov() uses, "<outcome>:<predictor>".
matrix_inputs <- function(x, est, v, shrink = NULL) {
  vector_route <- paste0(" Flatten the coefficients yourself and give them with their covariance ",
                         "matrix: parvolen(<named vector>, covmatrix = <matrix>).")
  if (is.null(v) || is.null(rownames(v)) || is.null(rownames(est)) || is.null(colnames(est))) {
    input_error("x", "has a matrix of coefficients (class ", class(x)[1L],
                ") without a vcov() whose names match them.", vector_route)
  }
  cells <- list(
    list(value = as.vector(est), outcome = colnames(est)[col(est)], predictor = rownames(est)[row(est)]),
    list(value = as.vector(est), outcome = rownames(est)[row(est)], predictor = colnames(est)[col(est)])
  )
  for (cell in cells) {
    nm <- paste(cell$outcome, cell$predictor, sep = ":")
    if (!anyDuplicated(nm) && setequal(nm, rownames(v)) && nrow(v) == length(nm)) {
      pos <- match(rownames(v), nm)
      kept <- drop_aliased(stats::setNames(cell$value[pos], rownames(v)), v)
      estimates <- kept$estimates
      cells <- names(estimates)
      predictor <- stats::setNames(cell$predictor[pos], rownames(v))[cells]
      outcome <- stats::setNames(cell$outcome[pos], rownames(v))[cells]
      unknown <- cells[!predictor %in% design_columns(x)]
      if (length(unknown) && is.null(shrink)) refuse_unknown(x, cells, unknown)
      roles <- ifelse(predictor == "(Intercept)", "intercept",
                      ifelse(cells %in% unknown, "other", "coefficient"))
      shrunk <- choose_shrunk(shrink, cells, roles == "coefficient", outcome, roles == "intercept")
      by_predictor <- model_terms(x, unique(predictor))
      scale <- regression_scale(x, predictor, outcome)
      return(new_model_inputs(
        estimates, kept$covmatrix, unpenalized = cells[!shrunk],
        terms = if (!is.null(by_predictor)) by_predictor[predictor],
        note = if (!is.null(shrink)) "the estimates named in `shrink` are shrunk"
               else "the intercepts are left unpenalized",
        scale = scale$scale, scale_note = scale$note, roles = roles, parts = outcome,
        separated = separated_estimates(kept$covmatrix, scale$scale, shrunk, link_scale(x))))
    }
  }
  input_error("x", "has a matrix of coefficients (class ", class(x)[1L],
              ") whose names do not match those of vcov().", vector_route)
}

# The model term of each named coefficient, from the model matrix's "assign"
# attribute: all dummy coefficients of a factor share its term. NULL when
# the model has no model matrix or its columns do not cover the names.
model_terms <- function(x, names) {
  mm <- tryCatch(stats::model.matrix(x), error = function(e) NULL)
  if (is.null(mm) && (inherits(x, "lme") || inherits(x, "gls"))) {
    mm <- tryCatch(stats::model.matrix(stats::terms(x), nlme::getData(x)), error = function(e) NULL)
  }
  assign <- attr(mm, "assign")
  labels <- tryCatch(attr(stats::terms(x), "term.labels"), error = function(e) NULL)
  if (is.null(assign) || is.null(labels) || length(assign) != ncol(mm)) return(NULL)
  term <- c("(Intercept)", labels)[assign + 1L]
  pos <- match(names, colnames(mm))
  if (anyNA(pos)) return(NULL)
  stats::setNames(term[pos], names)
}
