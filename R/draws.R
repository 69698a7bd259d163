# The draws in other formats: a plain matrix, a data frame, posterior's draws
# formats and coda's mcmc.list.

#' The draws of a fit in other formats
#'
#' `as.matrix()` gives the draws as a plain matrix and `as.data.frame()` as a
#' data frame, one row per draw. They also convert to the formats of the
#' posterior package ([posterior::as_draws()], [posterior::as_draws_array()],
#' [posterior::as_draws_df()], [posterior::as_draws_matrix()]) and, when coda
#' is installed, to a `coda::mcmc.list` with `coda::as.mcmc.list()`.
#'
#' @param x A `"parvolen"` object from [parvolen()].
#' @param row.names,optional Unused (for the generic).
#' @param ... Unused; a misspelt argument is refused by name (an error of class
#'   `"parvolen_input_error"`).
#' @return `as.matrix()`: a numeric matrix with one row per draw (chain after
#'   chain) and one column per variable (estimates, then group variances).
#'   `as.data.frame()`: the same with columns `.chain`, `.iteration` and
#'   `.draw`. `as_draws()` and `as_draws_array()`: the
#'   [posterior::draws_array]; `as_draws_df()` and `as_draws_matrix()`: the
#'   same draws in those formats. `as.mcmc.list()`: a `coda::mcmc.list` with
#'   one `mcmc` per chain.
#' @examples
#' est <- c(a = 1.2, b = 0.1, c = -0.05, d = 2)
#' fit <- parvolen(est, covmatrix = diag(0.1, 4), chains = 2,
#'                 iterations = 500, burnin = 200, seed = 1)
#' dim(as.matrix(fit))
#' head(as.data.frame(fit))
#' posterior::summarise_draws(posterior::as_draws_df(fit))
#' @name draws.parvolen
NULL

#' @rdname draws.parvolen
#' @export
as.matrix.parvolen <- function(x, ...) {
  check_unused_dots(list(...), "as.matrix()")
  m <- posterior::as_draws_matrix(x$draws)
  matrix(as.numeric(m), nrow = nrow(m), ncol = ncol(m),
         dimnames = list(NULL, posterior::variables(m)))
}

#' @rdname draws.parvolen
#' @exportS3Method posterior::as_draws parvolen
as_draws.parvolen <- function(x, ...) {
  check_unused_dots(list(...), "as_draws()")
  x$draws
}

#' @rdname draws.parvolen
#' @exportS3Method posterior::as_draws_array parvolen
as_draws_array.parvolen <- function(x, ...) {
  check_unused_dots(list(...), "as_draws_array()")
  x$draws
}

#' @rdname draws.parvolen
#' @exportS3Method posterior::as_draws_df parvolen
as_draws_df.parvolen <- function(x, ...) {
  check_unused_dots(list(...), "as_draws_df()")
  posterior::as_draws_df(x$draws)
}

#' @rdname draws.parvolen
#' @exportS3Method posterior::as_draws_matrix parvolen
as_draws_matrix.parvolen <- function(x, ...) {
  check_unused_dots(list(...), "as_draws_matrix()")
  posterior::as_draws_matrix(x$draws)
}

#' @rdname draws.parvolen
#' @exportS3Method coda::as.mcmc.list parvolen
as.mcmc.list.parvolen <- function(x, ...) {
  check_unused_dots(list(...), "as.mcmc.list()")
  if (!requireNamespace("coda", quietly = TRUE)) {
    stop("as.mcmc.list() needs the coda package; install it with install.packages(\"coda\").")
  }
  arr <- unclass(x$draws)
  s <- x$settings
  iterations <- draw_iterations(x)
  start <- iterations[1L]
  thin <- if (schedule_rule(x$prior) == "fixed") 1L else s$thin
  coda::mcmc.list(lapply(seq_len(dim(arr)[2L]), function(ch) {
    coda::mcmc(matrix(arr[, ch, ], nrow = dim(arr)[1L], dimnames = list(NULL, dimnames(arr)[[3L]])),
               start = start, thin = thin)
  }))
}

#' @rdname draws.parvolen
#' @export
as.data.frame.parvolen <- function(x, row.names = NULL, optional = FALSE, ...) {
  # data.frame() passes stringsAsFactors on to as.data.frame() of a list
  dots <- list(...)
  check_unused_dots(dots[names(dots) != "stringsAsFactors"], "as.data.frame()", c("row.names", "optional"))
  d <- dim(x$draws)
  out <- as.data.frame(as.matrix(x), optional = TRUE)
  out$.chain <- rep(seq_len(d[2L]), each = d[1L])
  out$.iteration <- rep(seq_len(d[1L]), d[2L])
  out$.draw <- seq_len(d[1L] * d[2L])
  out
}
