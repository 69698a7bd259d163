# Generalised additive models (mgcv gam, bam): the parametric terms are
# shrunk. The basis coefficients of the smooths are penalised by gam
# already (their smoothing parameters are estimated), and shrinking them
# again would count that penalty twice, so they are left out, with a
# message naming them; vcov() is gam's Bayesian covariance, whose block of
# the parametric terms is their covariance with the smooths integrated out.
# `shrink = "smooth"` keeps and shrinks the smooths too. Of a family with
# several linear predictors (gaulss, ziplss, ...) the first is the
# outcome's mean and its terms are shrunk; the others describe its scale,
# shape or zero inflation and are left unpenalized, except for the
# multinomial and multivariate normal families, whose predictors are all
# means.

#' @rdname model_inputs
#' @export
model_inputs.gam <- function(x, shrink = NULL, ...) {
  check_inputs_dots(list(...))
  keep_smooths <- "smooth" %in% shrink
  shrink <- if (is.null(shrink)) NULL else setdiff(shrink, "smooth")
  if (!length(shrink)) shrink <- NULL
  est <- stats::coef(x)
  mm <- tryCatch(stats::model.matrix(x), error = function(e) NULL)
  lp <- gam_predictors(x, length(est))
  fam <- stats::family(x)
  means <- fam$family %in% c("multinom", "Multivariate normal") || grepl("^mvn", fam$family)
  weights <- if (length(x$prior.weights) == nrow(mm %||% matrix(0, 0, 0))) x$prior.weights
  units <- gam_units(x, fam)
  pterms <- if (is.list(x$pterms)) x$pterms else list(x$pterms)
  parts <- lapply(seq_along(lp$parametric), function(j) {
    idx <- lp$parametric[[j]]
    labels <- tryCatch(attr(pterms[[j]], "term.labels"), error = function(e) NULL)
    assign <- if (is.list(x$assign)) x$assign[[j]] else x$assign
    cols <- colnames(mm)[idx]
    terms <- if (length(assign) == length(idx)) stats::setNames(c("(Intercept)", labels)[assign + 1L], cols)
    model_part(if (length(lp$parametric) > 1L) paste0("lp", j) else "parametric", est[idx],
               columns = cols, matrix = mm[, idx, drop = FALSE], weights = weights,
               role = if (j == 1L || means) "coefficient" else "auxiliary",
               units = j == 1L && units, response = if (j == 1L && units) x$y,
               terms = terms, term_prefix = if (j > 1L) paste0("lp", j, "_") else "",
               label = if (length(lp$parametric) > 1L) paste0("linear predictor ", j)
                                     else "parametric terms")
  })
  smooth_idx <- lapply(x$smooth, function(s) seq.int(s$first.para, s$last.para))
  smooth_labels <- vapply(x$smooth, function(s) s$label, "")
  named_basis <- intersect(shrink, names(est)[unlist(smooth_idx)])
  if (length(named_basis) && !keep_smooths) {
    input_error("shrink", "names basis coefficients of a smooth (", show_values(named_basis), "), which are ",
                "left out unless `shrink` holds \"smooth\": that keeps every smooth and shrinks it.")
  }
  left_out <- NULL
  if (length(smooth_idx) && keep_smooths) {
    for (i in seq_along(smooth_idx)) {
      idx <- smooth_idx[[i]]
      parts[[length(parts) + 1L]] <- model_part(
        paste0("smooth:", smooth_labels[i]), est[idx], columns = colnames(mm)[idx],
        matrix = mm[, idx, drop = FALSE], weights = weights,
        terms = stats::setNames(rep(smooth_labels[i], length(idx)), colnames(mm)[idx]),
        label = paste0("smooth ", smooth_labels[i]))
    }
    shrink <- c(shrink %||% unlist(lapply(parts[seq_along(lp$parametric)], function(p) {
      if (p$role == "coefficient") p$name
    })), paste0("smooth:", smooth_labels))
  } else if (length(smooth_idx)) {
    n_basis <- sum(lengths(smooth_idx))
    left_out <- paste0("the ", n_basis, " basis coefficient", if (n_basis > 1L) "s", " of ",
                       paste(smooth_labels, collapse = ", "), " (penalised by gam already); ",
                       "model_inputs(fit, shrink = \"smooth\") shrinks them too")
    classed_message("parvolen_left_out_message", paste0("Left out ", left_out, "."))
  }
  parts_inputs(x, parts, model_vcov(x), shrink = shrink, left_out = left_out)
}

# The positions of the parametric coefficients of each linear predictor.
gam_predictors <- function(x, k) {
  nsdf <- x$nsdf
  start <- attr(nsdf, "pstart") %||% 1L
  list(parametric = lapply(seq_along(nsdf), function(j) {
    if (nsdf[j] > 0L) seq.int(start[j], length.out = nsdf[j]) else integer()
  }))
}

# TRUE when the first linear predictor is in the outcome's units: an
# identity link of a family for a continuous outcome.
gam_units <- function(x, fam) {
  link <- fam$link[[1L]]
  if (!identical(link, "identity")) return(FALSE)
  fam$family %in% c("gaussian", "Gamma", "inverse.gaussian", "quasi", "gaulss", "scat") ||
    grepl("^Scaled t", fam$family)
}
