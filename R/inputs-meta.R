# Meta-analytic models (metafor): the moderators of a meta-regression are
# shrunk, its intercept (the pooled effect at moderators zero) is left
# unpenalized, and heterogeneity (tau^2, sigma^2) is not among the estimates.
# The moderators are scaled by their standard deviations across the studies
# (the inverse-variance weights are the model's, not prior weights); the
# effect sizes stay in their units. A location-scale model's scale
# coefficients (alpha) have no joint covariance with the location's and are
# left out.

#' @rdname model_inputs
#' @export
model_inputs.rma.uni <- function(x, shrink = NULL, ...) {
  check_inputs_dots(list(...))
  meta_inputs(x, shrink)
}

#' @rdname model_inputs
#' @export
model_inputs.rma.mv <- function(x, shrink = NULL, ...) {
  check_inputs_dots(list(...))
  meta_inputs(x, shrink)
}

meta_inputs <- function(x, shrink) {
  est <- x$beta
  est <- stats::setNames(as.vector(est), rownames(est))
  v <- x$vb
  mm <- x$X
  labels <- tryCatch(attr(stats::terms(x$formula.mods), "term.labels"), error = function(e) NULL)
  terms <- column_terms(mm, labels, assign = meta_assign(x, mm))
  if (!is.null(terms)) terms[terms == "(Intercept)"] <- "intrcpt"
  scale_part <- model_part("location", est, matrix = mm, terms = terms, label = "meta-regression")
  left_out <- if (inherits(x, "rma.ls")) {
    paste0("the scale model's coefficients (", show_values(rownames(x$alpha)), "): metafor gives ",
           "no joint covariance with the location model's")
  }
  inputs <- parts_inputs(x, list(scale_part), v, shrink = shrink, left_out = left_out)
  if (is.null(shrink) && !length(setdiff(names(inputs$estimates), inputs$unpenalized))) {
    inputs$note <- "the pooled effect 'intrcpt' of an intercept-only model, its one estimate, is left unpenalized"
  }
  inputs
}

# The term of each column of metafor's X, from the moderators' formula.
meta_assign <- function(x, mm) {
  if (is.null(x$formula.mods) || is.null(mm)) return(NULL)
  data <- tryCatch(x$data, error = function(e) NULL)
  if (is.null(data)) return(NULL)
  built <- tryCatch(stats::model.matrix(x$formula.mods, data = data), error = function(e) NULL)
  assign <- attr(built, "assign")
  if (is.null(built) || is.null(assign)) return(NULL)
  colnames(built)[colnames(built) == "(Intercept)"] <- "intrcpt"
  pos <- match(colnames(mm), colnames(built))
  if (anyNA(pos)) NULL else assign[pos]
}
