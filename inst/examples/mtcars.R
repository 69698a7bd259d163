# Shrinks the coefficients of lm(mpg ~ ., data = mtcars) with each of the
# three priors, prints the summaries and writes the shrinkage plots to one
# PNG file. Run it with
#   Rscript inst/examples/mtcars.R [output.png]
# (default: mtcars-shrinkage.png in the session's temporary directory).
library(parvolen)

args <- commandArgs(trailingOnly = TRUE)
png_file <- if (length(args)) args[1] else file.path(tempdir(), "mtcars-shrinkage.png")

# The priors share one variance per group, so the coefficients should be on
# one scale: standardise the predictors (mpg stays in miles per gallon).
cars <- mtcars
cars[-1] <- scale(cars[-1])
fit <- lm(mpg ~ ., data = cars)

# Predictors grouped by what they describe; the intercept stays unpenalized.
groups <- list(
  engine = c("cyl", "disp", "hp", "carb"),
  body = c("wt", "qsec", "vs"),
  drivetrain = c("drat", "am", "gear")
)

fits <- list()
for (prior in c("horseshoe", "lasso", "ridge")) {
  # The run length is chosen automatically: the chains run until every
  # estimate and group variance has converged.
  fits[[prior]] <- parvolen(fit, prior = prior, group = groups, seed = 2024)
  cat("\n==========", prior, "==========\n")
  print(summary(fits[[prior]]))
  chosen <- names(which(selected(fits[[prior]])))
  cat("Shrunk estimates whose interval excludes zero:",
      if (length(chosen)) paste(chosen, collapse = ", ") else "none", "\n")
}

cat("\nLeast squares and shrunken estimates (posterior medians):\n")
print(round(cbind(lm = coef(fit), sapply(fits, coef)), 3))

grDevices::png(png_file, width = 1500, height = 550, res = 110)
graphics::par(mfrow = c(1, 3))
for (prior in names(fits)) plot(fits[[prior]])
invisible(grDevices::dev.off())
cat("\nShrinkage plot written to", normalizePath(png_file), "\n")
