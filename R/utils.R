# Small helpers shared across the package.

`%||%` <- function(a, b) if (is.null(a)) b else a

percent_labels <- function(probs) paste(format(100 * probs, trim = TRUE, scientific = FALSE, digits = 3), "%")

fixed_ridge <- function(x) identical(x$prior$name, "ridge") && !is.null(x$prior$fixed_lambda2)
