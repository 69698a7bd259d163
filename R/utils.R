# Small helpers shared across the package.

`%||%` <- function(a, b) if (is.null(a)) b else a

percent_labels <- function(probs) paste(format(100 * probs, trim = TRUE, scientific = FALSE, digits = 3), "%")

# The iteration (from 1, burn-in included) of each stored draw of a fit.
draw_iterations <- function(x) stored_iterations(schedule_rule(x$prior), x$settings)
