# Models with several linear predictors (a mean and a precision model, a
# count and a zero part, the conditional, zero-inflation and dispersion
# models of glmmTMB) or with one predictor among other parameters. A method
# describes each part: its estimates, their model-matrix columns, and what
# the part is; parts_inputs() turns the parts into inputs, so that the
# roles, the default, the scale and the terms follow one rule for every
# class:
# * the coefficients of a part whose role is "coefficient" are shrunk;
# * intercepts (constant columns) of every part are left unpenalized;
# * the estimates of auxiliary parts (precision, dispersion, scale, ...)
#   are left unpenalized.

# One part. `estimates`: named by coef()/vcov(); `columns`: the model-matrix
# column of each estimate in `matrix` (NULL for a parameter that is no
# linear predictor, such as a constant precision); `role`: "coefficient" for
# a linear predictor of the outcome, otherwise what the part's estimates are
# ("precision", "dispersion", ...); `units`: TRUE when the coefficients are
# in the units of `response`, the outcome; `terms`: the model term of each
# column (named by column), prefixed by `term_prefix`; `label`: how notes
# name the part.
model_part <- function(name, estimates, columns = names(estimates), matrix = NULL,
                       role = "coefficient", units = FALSE, response = NULL, weights = NULL,
                       terms = NULL, term_prefix = "", label = name) {
  list(name = name, estimates = estimates, columns = columns, matrix = matrix, role = role,
       units = units, response = response, weights = weights, terms = terms,
       term_prefix = term_prefix, label = label)
}

# The term of each model-matrix column, from its "assign" attribute and the
# term labels; NULL when they do not match.
column_terms <- function(matrix, labels, assign = attr(matrix, "assign")) {
  if (is.null(matrix) || is.null(assign) || length(assign) != ncol(matrix)) return(NULL)
  all <- c("(Intercept)", labels)
  if (max(assign) >= length(all)) return(NULL)
  stats::setNames(all[assign + 1L], colnames(matrix))
}

parts_inputs <- function(x, parts, covmatrix, shrink = NULL, note = NULL, left_out = NULL) {
  part_names <- vapply(parts, `[[`, "", "name")
  est <- unlist(lapply(parts, function(p) p$estimates))
  names(est) <- unlist(lapply(parts, function(p) names(p$estimates)), use.names = FALSE)
  part_of <- rep(part_names, vapply(parts, function(p) length(p$estimates), 0L))
  column_of <- unlist(lapply(parts, function(p) as.character(p$columns)), use.names = FALSE)
  if (is.null(covmatrix) || is.null(rownames(covmatrix)) || !all(names(est) %in% rownames(covmatrix))) {
    input_error("x", "is a ", class(x)[1L], " model whose vcov() does not hold all its estimates (",
                show_values(setdiff(names(est), rownames(covmatrix))), "); give the estimates and ",
                "`covmatrix` as a vector.")
  }
  kept <- drop_aliased(est, covmatrix[names(est), names(est), drop = FALSE])
  keep <- names(est) %in% names(kept$estimates)
  est <- kept$estimates
  nm <- names(est)
  part_of <- part_of[keep]
  column_of <- column_of[keep]
  covmatrix <- kept$covmatrix

  per_part <- lapply(parts, function(p) {
    mine <- part_of == p$name
    constant <- if (!is.null(p$matrix)) unname(column_constant(p$matrix, p$weights)[column_of[mine]])
    if (is.null(constant) || anyNA(constant)) constant <- rep(FALSE, sum(mine))
    # the intercepts of the linear predictors shrunk; an auxiliary part's
    # intercept is that parameter's own
    roles <- if (p$role == "coefficient") ifelse(constant, "intercept", p$role) else rep(p$role, sum(mine))
    term <- if (!is.null(p$terms) && all(column_of[mine] %in% names(p$terms))) p$terms[column_of[mine]]
            else if (is.null(p$matrix)) nm[mine] else column_of[mine]
    list(roles = roles, constant = constant, terms = paste0(p$term_prefix, term),
         scale = part_scale(p, nm[mine], column_of[mine]))
  })
  roles <- unsplit_parts(per_part, "roles", part_of, part_names)
  constant <- as.logical(unsplit_parts(per_part, "constant", part_of, part_names))
  terms <- unsplit_parts(per_part, "terms", part_of, part_names)
  failed <- Filter(function(s) is.null(s$scale), lapply(per_part, `[[`, "scale"))
  scale <- if (!length(failed)) stats::setNames(unsplit_parts(lapply(per_part, `[[`, "scale"), "scale",
                                                              part_of, part_names), nm)
  scale_note <- if (length(failed)) failed[[1L]]$note else parts_scale_note(parts, part_of, roles)

  default <- roles == "coefficient"
  shrunk <- choose_shrunk(shrink, nm, default, part_of, constant)
  link <- part_of %in% part_names[!vapply(parts, `[[`, FALSE, "units")]
  new_model_inputs(est, covmatrix, unpenalized = nm[!shrunk], terms = terms,
                   note = if (!is.null(shrink)) "the estimates and parts named in `shrink` are shrunk"
                          else note %||% parts_note(parts, part_of, roles),
                   scale = scale, scale_note = scale_note, roles = roles,
                   parts = if (length(parts) > 1L) part_of,
                   left_out = left_out,
                   separated = separated_estimates(covmatrix, scale, default & link, TRUE))
}

unsplit_parts <- function(per_part, field, part_of, part_names) {
  out <- vector(switch(field, scale = "double", constant = "logical", "character"), length(part_of))
  for (i in seq_along(part_names)) out[part_of == part_names[i]] <- per_part[[i]][[field]]
  out
}

# The standardised scale of one part: per standard deviation of each
# column (and of the outcome for a part in its units); a parameter that is
# no linear predictor keeps its own units (1). Returns list(scale, note).
part_scale <- function(part, names, columns) {
  if (is.null(part$matrix)) return(list(scale = rep(1, length(names)), note = NULL))
  if (!all(columns %in% colnames(part$matrix))) {
    return(no_scale(paste0("estimates of the ", part$label, " that are not columns of its model matrix: ",
                           show_values(setdiff(columns, colnames(part$matrix))))))
  }
  if (part$units && is.null(part$response)) {
    return(no_scale(paste0("the outcome of the ", part$label, " cannot be recovered")))
  }
  scaled <- column_scale(part$matrix, stats::setNames(columns, names), part$weights,
                         response = if (part$units) part$response)
  if (is.null(scaled$scale)) scaled$note <- sub("^none: ", paste0("none: ", part$label, ": "), scaled$note)
  scaled
}

parts_scale_note <- function(parts, part_of, roles) {
  in_units <- Filter(function(p) p$units, parts)
  lone <- Filter(function(p) is.null(p$matrix) && any(part_of == p$name), parts)
  paste0("per standard deviation of each model-matrix column",
         if (length(in_units)) paste0(" and, for the ", paste(vapply(in_units, `[[`, "", "label"), collapse = ", "),
                                      ", of the outcome"),
         "; constant columns (intercepts)",
         if (length(lone)) paste0(" and ", paste(vapply(lone, `[[`, "", "label"), collapse = ", ")),
         " 1")
}

# "the intercepts and the precision model are left unpenalized"
parts_note <- function(parts, part_of, roles) {
  aux <- Filter(function(p) p$role != "coefficient" && any(part_of == p$name), parts)
  intercepts <- sum(roles == "intercept")
  what <- c(if (intercepts == 1L) "the intercept" else if (intercepts > 1L) "the intercepts",
            if (length(aux)) paste0("the ", vapply(aux, `[[`, "", "label")))
  if (!length(what)) return(NULL)
  paste0(paste(what, collapse = " and "), if (length(what) == 1L && intercepts < 2L) " is" else " are",
         " left unpenalized")
}
