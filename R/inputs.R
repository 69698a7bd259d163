# Model adapters: from a fitted model to the estimates, their covariance
# matrix and the defaults parvolen() starts from. One generic, one method per
# model family; other packages can add theirs.

#' Estimates, covariance matrix and defaults of a fitted model
#'
#' `model_inputs()` turns a fitted model into what [parvolen()] shrinks: named
#' estimates, their covariance matrix, the estimates left unpenalized by
#' default and the model term of each estimate (for `group = "terms"`).
#' `parvolen(fit)` calls it for you; call it yourself to see what will be
#' shrunk, or to change the defaults of a method (for lavaan models: which
#' kinds of parameters are shrunk) and pass the result to `parvolen()`.
#'
#' @section Methods:
#' * **default**: `coef()` and `vcov()` (for S4 models, such as those of
#'   lavaan or stats4, their S4 methods). The covariance matrix is reordered
#'   to the estimates by name. Terms come from the model matrix (its
#'   `"assign"` attribute), so the dummy coefficients of a factor share one
#'   term. `"(Intercept)"` is left unpenalized. Models whose `coef()` is a
#'   matrix (`nnet::multinom`, multivariate `lm`) are flattened to one
#'   estimate per cell, named as `vcov()` names them (`"6:wt"`,
#'   `"mpg:wt"`); their intercepts are left unpenalized and their terms are
#'   the predictors' terms, across outcomes.
#' * **merMod** (lme4) and **lme** (nlme): the fixed effects ([lme4::fixef()],
#'   [nlme::fixef()]) with their covariance matrix; random effects and
#'   variance components are not shrunk.
#' * **lavaan**: see below.
#' * **parvolen_inputs**: returned as it is, so `parvolen(model_inputs(...))`
#'   works.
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
#' `unpenalized` in [parvolen()]. The estimates are on lavaan's scale:
#' standardise the observed variables (or fit with `std.lv = TRUE`) when
#' estimates of one group should be comparable. The terms of a lavaan model
#' are its left-hand side and operator (`"dem65~"`, `"ind60=~"`): with
#' `group = "terms"` the regressions of one outcome share a group.
#'
#' @section Writing a method:
#' A method returns `new_model_inputs(estimates, covmatrix, unpenalized,
#' terms, note)`; `parvolen()` checks the result like any other input.
#'
#' @param x A fitted model.
#' @param shrink For lavaan models: the operators whose parameters are shrunk
#'   (`"~"`, `"=~"`, `"~~"`, `"~1"`, `"|"`); default `"~"`.
#' @param ... Passed to the methods.
#' @return An object of class `"parvolen_inputs"`: a list with `estimates`
#'   (named numeric vector), `covmatrix` (matrix with the estimates' names;
#'   `NULL` when the model has no usable `vcov()`), `unpenalized` (names of
#'   the estimates left unpenalized by default), `terms` (the model term of
#'   each estimate, or `NULL`) and `note` (how the default was chosen).
#' @examples
#' fit <- lm(mpg ~ wt + factor(cyl), data = mtcars)
#' inputs <- model_inputs(fit)
#' inputs
#' inputs$terms
#'
#' if (requireNamespace("lavaan", quietly = TRUE)) {
#'   sem <- lavaan::sem("ind60 =~ x1 + x2 + x3
#'                       dem60 =~ y1 + y2 + y3 + y4
#'                       dem60 ~ ind60", data = lavaan::PoliticalDemocracy)
#'   model_inputs(sem)                    # regressions shrunk
#'   model_inputs(sem, shrink = "=~")     # loadings shrunk instead
#' }
#' @export
model_inputs <- function(x, ...) {
  UseMethod("model_inputs")
}

#' @rdname model_inputs
#' @param estimates Named numeric vector of estimates.
#' @param covmatrix Their covariance matrix (or `NULL`).
#' @param unpenalized Names of the estimates left unpenalized by default.
#' @param terms The model term of each estimate, or `NULL`.
#' @param note One line saying what is left unpenalized by default and why.
#' @export
new_model_inputs <- function(estimates, covmatrix, unpenalized = character(), terms = NULL,
                             note = NULL, scale = NULL, standardized = NULL) {
  structure(list(estimates = estimates, covmatrix = covmatrix,
                 unpenalized = intersect(as.character(unpenalized), names(estimates)),
                 terms = if (is.null(terms)) NULL else stats::setNames(as.character(terms), names(estimates)),
                 note = note, scale = scale, standardized = standardized),
            class = "parvolen_inputs")
}

#' @rdname model_inputs
#' @export
model_inputs.numeric <- function(x, covmatrix, scale = NULL, ...) {
  if (missing(covmatrix)) {
    input_error("covmatrix", "is missing: give the covariance matrix of the estimates.")
  }
  new_model_inputs(x, covmatrix, unpenalized = "(Intercept)",
                   note = if ("(Intercept)" %in% names(x)) "the intercept is left unpenalized",
                   scale = if (!is.null(scale)) check_scale(scale, names(x), length(x)))
}

#' @rdname model_inputs
#' @export
model_inputs.default <- function(x, ...) {
  est <- model_coef(x)
  if (is.null(est)) {
    input_error("x", "must be a numeric vector of estimates or a fitted model with coef() and vcov(); ",
                "got an object of class ", class(x)[1L], ". Give the estimates as a named vector ",
                "with `covmatrix`.")
  }
  v <- model_vcov(x)
  if (is.matrix(est)) return(matrix_inputs(x, est, v))
  est <- stats::setNames(as.vector(est), names(est))
  regression_inputs(x, est, v)
}

#' @rdname model_inputs
#' @export
model_inputs.merMod <- function(x, ...) {
  regression_inputs(x, lme4::fixef(x), model_vcov(x))
}

#' @rdname model_inputs
#' @export
model_inputs.lme <- function(x, ...) {
  regression_inputs(x, nlme::fixef(x), model_vcov(x))
}

#' @rdname model_inputs
#' @export
model_inputs.parvolen_inputs <- function(x, ...) x

#' @rdname model_inputs
#' @export
model_inputs.lavaan <- function(x, shrink = "~", ...) {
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
  new_model_inputs(estimates, covmatrix, unpenalized = nm[!shrunk], terms = terms,
                   note = paste0("only the ", paste0("`", shrink, "`", collapse = ", "),
                                 " parameters of a lavaan model are shrunk"))
}

#' @export
print.parvolen_inputs <- function(x, ...) {
  k <- length(x$estimates)
  cat("parvolen inputs: ", k, " estimate", if (k != 1L) "s", ", ",
      k - length(x$unpenalized), " shrunk by default\n", sep = "")
  if (!is.null(x$note)) cat("Default: ", x$note, "\n", sep = "")
  tab <- data.frame(estimate = x$estimates,
                    se = if (is.null(x$covmatrix)) NA_real_ else sqrt(pmax(diag(x$covmatrix), 0)),
                    shrunk = !names(x$estimates) %in% x$unpenalized,
                    check.names = FALSE)
  if (!is.null(x$terms)) tab$term <- x$terms
  print(utils::head(tab, 20L), digits = 3)
  if (k > 20L) cat("... ", k - 20L, " more estimates\n", sep = "")
  invisible(x)
}

# coef() of a fitted model, through the S4 generic for S4 objects (lavaan,
# stats4's mle) whose methods stats::coef() does not see. NULL when there is
# none or it is not numeric.
model_coef <- function(x) {
  coef_fun <- if (isS4(x)) stats4::coef else stats::coef
  est <- tryCatch(coef_fun(x), error = function(e) NULL)
  if (!is.numeric(est) || length(est) == 0L) return(NULL)
  if (is.matrix(est) && min(dim(est)) > 1L) return(est)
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

regression_inputs <- function(x, est, v) {
  nm <- names(est)
  new_model_inputs(est, align_vcov(v, nm), unpenalized = "(Intercept)",
                   terms = if (!is.null(nm)) model_terms(x, nm),
                   note = if ("(Intercept)" %in% nm) "the intercept is left unpenalized")
}

# coef() as a matrix (multinom: outcome levels x predictors; mlm: predictors
# x responses): flattened with the names vcov() uses, "<outcome>:<predictor>".
matrix_inputs <- function(x, est, v) {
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
      estimates <- stats::setNames(cell$value[pos], rownames(v))
      predictor <- cell$predictor[pos]
      by_predictor <- model_terms(x, unique(predictor))
      return(new_model_inputs(
        estimates, v, unpenalized = rownames(v)[predictor == "(Intercept)"],
        terms = if (!is.null(by_predictor)) by_predictor[predictor],
        note = "the intercepts are left unpenalized"))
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
