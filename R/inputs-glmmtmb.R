# glmmTMB: the fixed effects of the conditional model are shrunk (its
# intercept left unpenalized), as are those of the zero-inflation model, a
# linear predictor of its own on the logit scale; the dispersion model
# describes an auxiliary parameter and is left unpenalized. Random effects
# and their variance components are not among the estimates: the joint
# covariance of the fixed effects is taken from vcov(full = TRUE).

#' @rdname model_inputs
#' @export
model_inputs.glmmTMB <- function(x, shrink = NULL, ...) {
  check_inputs_dots(list(...))
  fixed <- glmmTMB::fixef(x)
  data <- x$obj$env$data
  weights <- tryCatch(as.double(data$weights), error = function(e) NULL)
  units <- glmmtmb_units(x)
  response <- tryCatch(as.double(data$yobs), error = function(e) NULL)
  part <- function(name, prefix, matrix, role, label, units = FALSE) {
    est <- fixed[[name]]
    if (!length(est)) return(NULL)
    mm <- if (!is.null(matrix) && ncol(matrix) == length(est)) matrix
    if (!is.null(mm) && is.null(colnames(mm))) colnames(mm) <- names(est)
    model_part(name, stats::setNames(as.vector(est), paste0(prefix, names(est))), columns = names(est),
               matrix = if (!is.null(mm)) as.matrix(mm), role = role, units = units,
               response = if (units) response, weights = weights,
               terms = glmmtmb_terms(x, name, names(est)), term_prefix = prefix, label = label)
  }
  parts <- Filter(Negate(is.null), list(
    part("cond", "", data$X, "coefficient", "conditional model", units),
    part("zi", "zi~", data$Xzi, "coefficient", "zero-inflation model"),
    part("disp", "d~", data$Xd %||% data$Xdisp, "dispersion", "dispersion model")
  ))
  v <- tryCatch(as.matrix(stats::vcov(x, full = TRUE)), error = function(e) NULL)
  parts_inputs(x, parts, v, shrink = shrink)
}

glmmtmb_units <- function(x) {
  fam <- stats::family(x)
  identical(fam$link, "identity") && fam$family %in% c("gaussian", "t", "Gamma")
}

# The model term of each fixed effect of one part, from the part's formula.
glmmtmb_terms <- function(x, part, names) {
  formula <- switch(part, cond = x$modelInfo$allForm$formula, zi = x$modelInfo$allForm$ziformula,
                    disp = x$modelInfo$allForm$dispformula)
  fixed_formula <- tryCatch(lme4::nobars(formula), error = function(e) NULL)
  if (is.null(fixed_formula)) return(NULL)
  mm <- tryCatch(stats::model.matrix(fixed_formula, x$frame), error = function(e) NULL)
  terms <- column_terms(mm, attr(stats::terms(fixed_formula), "term.labels"))
  if (is.null(terms) || !all(names %in% names(terms))) NULL else terms
}
