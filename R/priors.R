#' Priors for the shrunk estimates
#'
#' Small constructors that hold a prior's hyperparameters, for the `prior`
#' argument of [parvolen()]. Every prior shares the group level: the variance
#' `lambda2` of each group has an inverse-gamma prior with shape `group_a` and
#' scale `gamma2`, and `gamma2` a gamma prior with shape `group_b` and scale
#' `group_scale`. Marginally `lambda2 / group_scale` follows a beta-prime
#' distribution with parameters `group_b` and `group_a`; the defaults
#' (`group_a = group_b = 0.5`, `group_scale = 1`) make the square root of
#' `lambda2` half-Cauchy with scale 1.
#'
#' * `prior_ridge()`: each shrunk estimate is normal with mean 0 and the
#'   variance of its group.
#' * `prior_lasso()`: the group variance is multiplied by a local variance per
#'   estimate, exponential with rate 1/2, so that an estimate is Laplace
#'   distributed with scale `sqrt(lambda2)`.
#' * `prior_horseshoe()`: the local variance `tau2` has its own two-stage
#'   prior, inverse-gamma with shape `local_a` and scale `psi2`, `psi2` gamma
#'   with shape `local_b` and scale `local_scale`. The defaults make the local
#'   scale `sqrt(tau2)` half-Cauchy: the horseshoe.
#'
#' Since the prior variances are shared within a group, the estimates of one
#' group should be on comparable scales (for regression coefficients:
#' standardise the predictors).
#'
#' @param group_a,group_b,group_scale Shapes and scale of the two-stage prior
#'   of the group variances (positive numbers).
#' @param local_a,local_b,local_scale Shapes and scale of the two-stage prior
#'   of the local variances of the horseshoe (positive numbers).
#' @param fixed_lambda2 `NULL` (the default) to draw the group variances, or
#'   fixed group variances: one positive value, one per group, or a vector
#'   named by group. With the ridge only the coefficients are then drawn, and
#'   `burnin` and `thin` play no part; the lasso and horseshoe keep drawing
#'   their local variances.
#' @param variance_offset A number added to every drawn variance before it
#'   enters the prior of the coefficients (default 0). A small positive
#'   offset keeps prior variances away from zero. [parvolen()] adds it on the
#'   data's unit scale; see its section on units.
#' @param ... Unused; a misspelt argument is refused by name.
#' @return An object of class `c("prior_<name>", "parvolen_prior")`: a list
#'   with elements `name`, `hyper` (named numeric vector), `fixed_lambda2` and
#'   `variance_offset`.
#' @examples
#' prior_horseshoe()
#' prior_lasso(group_scale = 0.1)
#' prior_ridge(fixed_lambda2 = 0.5)
#' @name priors
NULL

new_prior <- function(name, hyper, fixed_lambda2, variance_offset) {
  for (h in names(hyper)) hyper[[h]] <- check_positive(hyper[[h]], h)
  if (!is.null(fixed_lambda2) &&
      (!is.numeric(fixed_lambda2) || anyNA(fixed_lambda2) || any(!is.finite(fixed_lambda2)) ||
       any(fixed_lambda2 <= 0) || length(fixed_lambda2) == 0L)) {
    input_error("fixed_lambda2", "must hold positive finite group variances.")
  }
  if (!is.numeric(variance_offset) || length(variance_offset) != 1L || !is.finite(variance_offset) ||
      variance_offset < 0) {
    input_error("variance_offset", "must be a single non-negative finite number.")
  }
  structure(list(name = name, hyper = unlist(hyper), fixed_lambda2 = fixed_lambda2,
                 variance_offset = as.double(variance_offset)),
            class = c(paste0("prior_", name), "parvolen_prior"))
}

#' @rdname priors
#' @export
prior_horseshoe <- function(group_a = 0.5, group_b = 0.5, group_scale = 1,
                            local_a = 0.5, local_b = 0.5, local_scale = 1,
                            fixed_lambda2 = NULL, variance_offset = 0, ...) {
  check_unused_dots(list(...), "prior_horseshoe()", constructor_arguments(prior_horseshoe))
  new_prior("horseshoe",
            list(group_a = group_a, group_b = group_b, group_scale = group_scale,
                 local_a = local_a, local_b = local_b, local_scale = local_scale),
            fixed_lambda2, variance_offset)
}

#' @rdname priors
#' @export
prior_lasso <- function(group_a = 0.5, group_b = 0.5, group_scale = 1,
                        fixed_lambda2 = NULL, variance_offset = 0, ...) {
  check_unused_dots(list(...), "prior_lasso()", constructor_arguments(prior_lasso))
  new_prior("lasso", list(group_a = group_a, group_b = group_b, group_scale = group_scale),
            fixed_lambda2, variance_offset)
}

#' @rdname priors
#' @export
prior_ridge <- function(group_a = 0.5, group_b = 0.5, group_scale = 1,
                        fixed_lambda2 = NULL, variance_offset = 0, ...) {
  check_unused_dots(list(...), "prior_ridge()", constructor_arguments(prior_ridge))
  new_prior("ridge", list(group_a = group_a, group_b = group_b, group_scale = group_scale),
            fixed_lambda2, variance_offset)
}

prior_constructors <- list(horseshoe = prior_horseshoe, lasso = prior_lasso, ridge = prior_ridge)

# The arguments a prior constructor takes (its hyperparameters and the rest).
constructor_arguments <- function(constructor) setdiff(names(formals(constructor)), "...")

# `prior` is a name or a prior object; `dots` are hyperparameters for a name.
resolve_prior <- function(prior, dots) {
  if (inherits(prior, "parvolen_prior")) {
    if (length(dots)) {
      input_error("...", "must be empty when `prior` is a prior object; set hyperparameters in its constructor.")
    }
    return(prior)
  }
  if (!is.character(prior) || length(prior) < 1L) {
    input_error("prior", "must be \"horseshoe\", \"lasso\", \"ridge\" or a prior object such as prior_lasso().")
  }
  name <- prior[1L]
  if (!name %in% names(prior_constructors)) {
    input_error("prior", "must be one of \"horseshoe\", \"lasso\" or \"ridge\", not \"", name, "\".")
  }
  constructor <- prior_constructors[[name]]
  if (length(dots)) {
    unknown <- setdiff(names(dots), constructor_arguments(constructor))
    if (is.null(names(dots)) || length(unknown) || any(!nzchar(names(dots)))) {
      input_error("...", "holds unknown hyperparameters for the ", name, " prior",
                  if (length(unknown)) paste0(": ", show_values(unknown)), "; see ?prior_", name, ".")
    }
  }
  do.call(constructor, dots)
}

describe_prior <- function(prior) {
  hyper <- paste(names(prior$hyper), vapply(prior$hyper, format, character(1), digits = 4),
                 sep = " = ", collapse = ", ")
  extra <- character()
  if (!is.null(prior$fixed_lambda2)) {
    extra <- c(extra, paste0("fixed group variances ", paste(vapply(prior$fixed_lambda2, format, character(1), digits = 4), collapse = ", ")))
  }
  if (prior$variance_offset != 0) extra <- c(extra, paste0("variance offset ", format(prior$variance_offset)))
  paste0(prior$name, " (", hyper, ")", if (length(extra)) paste0("; ", paste(extra, collapse = "; ")))
}

#' @export
print.parvolen_prior <- function(x, ...) {
  check_unused_dots(list(...), "print()")
  cat(wrap_line(paste0("parvolen prior: ", describe_prior(x))), sep = "\n")
  invisible(x)
}
