# One validated problem: what parvolen() samples, whatever the input was. It
# holds the estimates and their covariance matrix in the model's units, the
# scale each estimate is shrunk on, what the sampler reads (estimates,
# covariance and precision on that scale), the groups, the penalized flags,
# the prior and the sampler. Every check runs here, before anything is drawn.

new_problem <- function(inputs, prior = "horseshoe", group = NULL, unpenalized = NULL,
                        unpenalized_default = TRUE, sampler = c("collapsed", "gibbs", "rescaling"),
                        standardize = TRUE,
                        keep_tau2 = FALSE, dots = list()) {
  estimates <- inputs$estimates
  check_estimates(estimates)
  names <- estimate_names(estimates, inputs$covmatrix)
  estimates <- stats::setNames(as.double(estimates), names)
  if (is.null(inputs$covmatrix)) input_error("x", "has no vcov() method; give `covmatrix`.")
  covmatrix <- check_covmatrix_shape(inputs$covmatrix, names)

  if (is.character(prior) && length(prior) > 1L) prior <- prior[1L]
  check_dots(dots)
  prior <- resolve_prior(prior, dots)
  keep_tau2 <- check_keep_tau2(keep_tau2, prior)
  if (keep_tau2 && any(startsWith(names, "tau2["))) {
    input_error("x", "has estimates named like local variances (\"tau2[...]\"); rename them.")
  }
  sampler <- choose_sampler(sampler, prior)

  by_default <- isTRUE(unpenalized_default)
  if (by_default) {
    unpenalized <- intersect(inputs$unpenalized %||% "(Intercept)", names)
    by_default <- length(unpenalized) > 0L
  }
  penalized <- !check_unpenalized(unpenalized, names)
  if (!any(penalized)) {
    input_error("unpenalized", "leaves no estimate to shrink",
                if (by_default) paste0(" (", inputs$note, " by default); name the estimates to leave ",
                                       "unshrunk, give NULL to shrink all, or choose what to shrink: ",
                                       "parvolen(model_inputs(fit, shrink = ...)) names parts or ",
                                       "estimates of a model, parvolen(model_inputs(fit, shrink = \"=~\")) ",
                                       "the loadings of a lavaan model"),
                ".")
  }
  if (identical(group, "terms")) group <- terms_group(inputs$terms, penalized)
  if (identical(group, "parts")) group <- parts_group(inputs$parts, penalized)
  if (is.null(group) && !is.null(inputs$group)) group <- inputs$group
  group <- check_group(group, names)
  group[!penalized & is.na(group)] <- NA
  check_group_sizes(group, penalized, names)
  fixed <- check_fixed_lambda2(prior$fixed_lambda2, levels(group))

  scale <- sampling_scale(inputs, names, standardize)
  sampled <- sampled_inputs(estimates, covmatrix, scale,
                            if (isTRUE(standardize)) inputs$standardized,
                            remedy = if (length(inputs$separated)) separation_text(inputs$separated),
                            precision = inputs$precision)
  if (length(inputs$separated)) {
    classed_warning("parvolen_separation_warning", separation_text(inputs$separated))
  }
  if (!sampled$standardized) {
    check_mixed_scales(stats::setNames(sqrt(diag(covmatrix)), names), group, penalized)
  }
  # a separated model's huge standard errors are what the warning above explains
  if (!length(inputs$separated)) {
    check_prior_scale(sampled$estimates, sampled$covmatrix, group, penalized, prior, fixed)
  }

  structure(list(
    names = names,
    estimates = estimates,
    covmatrix = covmatrix,
    scale = scale,
    sampled = sampled,
    group = stats::setNames(group, names),
    penalized = stats::setNames(penalized, names),
    prior = prior,
    fixed = fixed,
    sampler = effective_sampler(sampler, prior),
    sampler_asked = sampler,
    rule = schedule_rule(prior),
    keep_tau2 = keep_tau2,
    linear_algebra = sampled$linear_algebra,
    data_scale = data_scale(sampled$estimates, sampled$covmatrix, penalized),
    unpenalized_default = by_default,
    default_note = if (by_default) inputs$note,
    terms = inputs$terms,
    blocks = check_blocks(inputs$blocks, sampled$precision, isTRUE(inputs$arrow)),
    arrow = isTRUE(inputs$arrow)
  ), class = "parvolen_problem")
}

# The sizes of the diagonal blocks of a block-diagonal precision, as the
# inputs state them, when the precision is exactly zero between them (the
# entries then factorise block by block); NULL otherwise. With `arrow`, the
# last block may be coupled with every other: zero is asked for only
# between two of the others.
check_blocks <- function(blocks, precision, arrow = FALSE) {
  if (is.null(blocks)) return(NULL)
  ends <- cumsum(blocks)
  if (ends[length(ends)] != nrow(precision)) return(NULL)
  block_of <- rep(seq_along(blocks), blocks)
  between <- outer(block_of, block_of, `!=`)
  if (arrow) between <- between & outer(block_of, block_of, pmax) < length(blocks)
  if (any(precision[between] != 0)) return(NULL)
  as.integer(blocks)
}

# Estimate names: their own, the covariance matrix's, or beta[1], beta[2], ...
estimate_names <- function(estimates, covmatrix) {
  k <- length(estimates)
  names <- names(estimates)
  if (is.null(names) && !is.null(rownames(covmatrix)) && length(rownames(covmatrix)) == k) {
    names <- rownames(covmatrix)
  }
  if (is.null(names)) names <- paste0("beta[", seq_len(k), "]")
  if (any(grepl("^lambda2\\[", names))) {
    input_error("x", "has estimates named like group variances (\"lambda2[...]\"); rename them.")
  }
  names
}

# The scale each estimate is shrunk on: estimate x scale is what the prior
# sees. All ones when the inputs carry no scale or standardize = FALSE.
sampling_scale <- function(inputs, names, standardize) {
  if (!is.logical(standardize) || length(standardize) != 1L || is.na(standardize)) {
    input_error("standardize", "must be TRUE or FALSE.")
  }
  scale <- inputs$scale
  if (!standardize || is.null(scale)) return(stats::setNames(rep(1, length(names)), names))
  stats::setNames(as.double(scale), names)
}

# What the sampler reads: estimates and covariance matrix on the sampling
# scale (standardised inputs a method gives win over the product), checked
# positive definite, and their precision matrix, computed once for all
# chains by the linear algebra that suits this R's BLAS.
# Inputs whose likelihood is singular in the coordinates shrunk (a common
# network and a deviation for every group) bring their own precision matrix:
# the prior makes the posterior proper, and the entries read the precision
# only; their covariance matrix is then that of the inputs as given, for
# the standard errors shown.
sampled_inputs <- function(estimates, covmatrix, scale, standardized = NULL, remedy = NULL,
                           precision = NULL) {
  if (!is.null(standardized)) {
    est <- stats::setNames(as.double(standardized$estimates), names(estimates))
    cov <- check_covmatrix_shape(standardized$covmatrix, names(estimates))
  } else if (all(scale == 1)) {
    est <- estimates
    cov <- covmatrix
  } else {
    est <- estimates * scale
    cov <- covmatrix * outer(scale, scale)
  }
  kind <- linear_algebra()
  setup <- if (is.null(precision)) {
    check_positive_definite(cov, names(estimates), kind, remedy = remedy)
  } else {
    list(precision = check_covmatrix_shape(precision, names(estimates)) / outer(scale, scale))
  }
  list(estimates = est, covmatrix = cov, precision = setup$precision, linear_algebra = kind,
       standardized = !is.null(standardized) || any(scale != 1))
}

#' @export
print.parvolen_problem <- function(x, ...) {
  check_unused_dots(list(...), "print()")
  cat("parvolen problem: ", length(x$estimates), " estimates, ", sum(x$penalized), " shrunk, ",
      describe_prior(x$prior), ", sampler ", x$sampler, "\n", sep = "")
  invisible(x)
}
