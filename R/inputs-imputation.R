# Multiply imputed data: the inputs of each imputed data set's fit, pooled
# by Rubin's rules with full matrices. The estimate is the mean of the m
# estimates; the covariance matrix is W + (1 + 1/m) B, W the mean of the m
# covariance matrices and B the covariance of the estimates across the
# imputations, so that the correlations the shrinkage rests on are kept
# (mice's pool() keeps the variances only). The fraction of missing
# information is mice's (Barnard-Rubin degrees of freedom).

#' @rdname model_inputs
#' @param dfcom For pooled imputations: the degrees of freedom of the
#'   complete-data analysis, for the fraction of missing information; by
#'   default the residual degrees of freedom of the first fit (as mice does),
#'   or `Inf`.
#' @export
model_inputs.mira <- function(x, shrink = NULL, dfcom = NULL, ...) {
  check_inputs_dots(list(...))
  pool_inputs(x$analyses, shrink = shrink, dfcom = dfcom, ...)
}

#' @rdname model_inputs
#' @export
model_inputs.list <- function(x, shrink = NULL, dfcom = NULL, ...) {
  check_inputs_dots(list(...))
  if (!length(x) || !all(vapply(x, is.object, FALSE))) return(model_inputs.default(x, shrink = shrink))
  if (length(x) < 2L) {
    input_error("x", "is a list: give the fits of two or more imputed data sets (one fitted model ",
                "each, of one class), or a single fitted model.")
  }
  classes <- vapply(x, function(f) class(f)[1L], "")
  if (length(unique(classes)) > 1L) {
    input_error("x", "is a list of fits of different classes (", show_values(unique(classes)), "); pooled ",
                "imputations need one model fitted to each imputed data set.")
  }
  pool_inputs(x, shrink = shrink, dfcom = dfcom, ...)
}

#' @export
model_inputs.mipo <- function(x, ...) {
  check_inputs_dots(list(...))
  input_error("x", "is a pool() result, which keeps only the variances of the pooled estimates; give ",
              "the fits themselves (the mira of with(imp, ...), or a list of fitted models), which ",
              "model_inputs() pools with the full covariance matrix.")
}

pool_inputs <- function(fits, shrink = NULL, dfcom = NULL, ...) {
  m <- length(fits)
  if (m < 2L) input_error("x", "holds ", m, " imputed fit; pooling needs two or more.")
  first <- model_inputs(fits[[1L]], shrink = shrink, ...)
  # the same messages (aliased, left out) would come from every imputation
  rest <- suppressMessages(lapply(fits[-1L], model_inputs, shrink = shrink, ...))
  all <- c(list(first), rest)
  nm <- names(first$estimates)
  for (i in seq_along(all)[-1L]) {
    other <- names(all[[i]]$estimates)
    if (!identical(other, nm)) {
      input_error("x", "holds imputations whose fits have different estimates (imputation ", i, ": ",
                  show_values(setdiff(union(nm, other), intersect(nm, other))), "), for instance a ",
                  "factor level absent from one imputed data set; pool fits of one model.")
    }
  }
  if (any(vapply(all, function(a) is.null(a$covmatrix), FALSE))) {
    input_error("x", "holds fits without a covariance matrix; Rubin's rules need one per fit.")
  }
  est <- do.call(rbind, lapply(all, `[[`, "estimates"))
  pooled <- rubin_pool(est, lapply(all, function(a) as.matrix(a$covmatrix)[nm, nm, drop = FALSE]),
                       dfcom %||% complete_df(fits[[1L]], length(nm)))
  scales <- lapply(all, `[[`, "scale")
  scale <- if (!any(vapply(scales, is.null, FALSE))) colMeans(do.call(rbind, scales))
  std <- lapply(all, `[[`, "standardized")
  standardized <- if (!is.null(scale) && !any(vapply(std, is.null, FALSE))) {
    s <- rubin_pool(do.call(rbind, lapply(std, `[[`, "estimates")), lapply(std, `[[`, "covmatrix"), Inf)
    list(estimates = s$estimates, covmatrix = s$covmatrix)
  }
  out <- new_model_inputs(
    stats::setNames(pooled$estimates, nm), pooled$covmatrix, unpenalized = first$unpenalized,
    terms = first$terms, note = first$note, scale = scale, standardized = standardized,
    scale_note = if (is.null(scale)) first$scale_note
                 else paste0(first$scale_note, " (the mean of the ", m, " imputations' scales)"),
    roles = first$roles, parts = first$parts, left_out = first$left_out,
    separated = first$separated,
    imputation = list(m = m, fmi = stats::setNames(pooled$fmi, nm), lambda = stats::setNames(pooled$lambda, nm),
                      riv = stats::setNames(pooled$riv, nm), df = stats::setNames(pooled$df, nm),
                      dfcom = pooled$dfcom))
  # the fits themselves, for nobs() and predictions on new data
  out$model <- fits
  out
}

# Rubin's rules on m x k estimates and m covariance matrices. The fraction of
# missing information as mice computes it: lambda = (1 + 1/m) b / t, the
# Barnard-Rubin degrees of freedom, fmi = (riv + 2 / (df + 3)) / (riv + 1).
rubin_pool <- function(est, covs, dfcom) {
  m <- nrow(est)
  qbar <- colMeans(est)
  within <- Reduce(`+`, covs) / m
  between <- stats::cov(est)
  total <- within + (1 + 1 / m) * between
  total <- (total + t(total)) / 2
  dimnames(total) <- list(colnames(est), colnames(est))
  b <- diag(between)
  t <- diag(total)
  riv <- (1 + 1 / m) * b / diag(within)
  lambda <- (1 + 1 / m) * b / t
  lambda_floor <- pmax(lambda, 1e-4)
  df_old <- (m - 1) / lambda_floor^2
  df <- if (is.infinite(dfcom)) df_old else {
    df_obs <- (dfcom + 1) / (dfcom + 3) * dfcom * (1 - lambda_floor)
    df_old * df_obs / (df_old + df_obs)
  }
  list(estimates = qbar, covmatrix = total, lambda = lambda, riv = riv, df = df,
       fmi = (riv + 2 / (df + 3)) / (riv + 1), dfcom = dfcom)
}

# The complete-data degrees of freedom, as mice takes them: the residual
# degrees of freedom of a fit, else its number of observations less its
# number of estimates, else Inf.
complete_df <- function(fit, k) {
  df <- tryCatch(stats::df.residual(fit), error = function(e) NULL)
  if (is.numeric(df) && length(df) == 1L && is.finite(df)) return(max(df, 1))
  n <- tryCatch(stats::nobs(fit), error = function(e) NULL)
  if (is.numeric(n) && length(n) == 1L && is.finite(n)) return(max(n - k, 1))
  Inf
}
