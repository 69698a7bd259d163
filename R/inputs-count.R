# Zero-inflated and hurdle count models (pscl): a count part and a zero
# part, each a linear predictor on a unit-free link (log; logit or another
# binomial link, or a count model's log link for a zero hurdle). The
# coefficients of both are shrunk, each part's intercept is left
# unpenalized; `group = "parts"` gives each part its own group. A negative
# binomial's theta is not among coef() and is left out.

#' @rdname model_inputs
#' @export
model_inputs.zeroinfl <- function(x, shrink = NULL, ...) {
  check_inputs_dots(list(...))
  count_parts_inputs(x, shrink)
}

#' @rdname model_inputs
#' @export
model_inputs.hurdle <- function(x, shrink = NULL, ...) {
  check_inputs_dots(list(...))
  count_parts_inputs(x, shrink)
}

count_parts_inputs <- function(x, shrink) {
  est <- stats::coef(x)
  weights <- if (length(x$weights) == x$n) as.double(x$weights)
  part <- function(name, label) {
    mine <- startsWith(names(est), paste0(name, "_"))
    mm <- tryCatch(stats::model.matrix(x, model = name), error = function(e) NULL)
    labels <- tryCatch(attr(stats::terms(x, model = name), "term.labels"), error = function(e) NULL)
    model_part(name, est[mine], columns = sub(paste0("^", name, "_"), "", names(est)[mine]),
               matrix = mm, weights = weights, terms = column_terms(mm, labels),
               term_prefix = paste0(name, "_"), label = label)
  }
  parts <- list(part("count", "count part"), part("zero", "zero part"))
  parts <- Filter(function(p) length(p$estimates) > 0L, parts)
  parts_inputs(x, parts, model_vcov(x), shrink = shrink)
}
