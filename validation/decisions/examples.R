# The decision summaries, sparse estimates, predictions and sensitivity on
# two examples: the logistic regression of low birth weight (MASS::birthwt)
# with the horseshoe, and the grouped mtcars regression of the README.
# Rscript validation/decisions/examples.R [output directory]
suppressPackageStartupMessages(library(parvolen))
out <- commandArgs(trailingOnly = TRUE)[1]
if (is.na(out)) out <- tempdir()

bw <- MASS::birthwt
bw <- within(bw, {
  race <- factor(race, labels = c("white", "black", "other"))
  smoke <- smoke > 0; ptl <- ptl > 0; ht <- ht > 0; ui <- ui > 0
  ftv <- factor(pmin(ftv, 2))
})
model <- glm(low ~ age + lwt + race + smoke + ptl + ht + ui + ftv, family = binomial, data = bw)
fit <- parvolen(model, prior = "horseshoe", seed = 1)
cat("\n=== birthwt: decisions (rope 0.5 on the standardised scale) ===\n")
print(decisions(fit, rope = 0.5, standardized = TRUE), digits = 3)
show_sparse <- function(fit, name) {
  cat("\n===", name, ": sparse estimate ===\n")
  sparse <- sparse_estimates(fit)
  print(sparse)
  grDevices::png(file.path(out, paste0("sparse-", name, ".png")), 900, 600, res = 110)
  plot(sparse)
  invisible(grDevices::dev.off())
}
show_sparse(fit, "birthwt")
cat("\n=== birthwt: predictions against predict.glm() with the shrunk coefficients ===\n")
new <- bw[c(1, 20, 60, 100, 150), ]
link <- predict(fit, new)
with_mean <- model; with_mean$coefficients[] <- coef(fit, type = "mean")
with_median <- model; with_median$coefficients[] <- coef(fit)
print(data.frame(ours_mean = link$mean, glm_at_mean = predict(with_mean, new),
                 ours_median = link$median, glm_at_median = predict(with_median, new),
                 lower = link$lower, upper = link$upper,
                 p_ours = predict(fit, new, type = "response")$mean,
                 p_glm_at_median = predict(with_median, new, type = "response"),
                 p_unshrunk = predict(model, new, type = "response")), digits = 3)
cat("\n=== birthwt: sensitivity ===\n")
print(sensitivity(fit))

lm_fit <- lm(mpg ~ ., data = mtcars)
shrunk <- parvolen(lm_fit, prior = "horseshoe",
                   group = list(engine = c("cyl", "disp", "hp", "carb"),
                                body = c("wt", "qsec", "vs"),
                                drivetrain = c("drat", "am", "gear")),
                   seed = 1)
cat("\n=== mtcars: summary ===\n")
print(summary(shrunk, rope = 0.5))
show_sparse(shrunk, "mtcars")
cat("\n=== mtcars: predictions against predict.lm() with the shrunk coefficients ===\n")
new <- mtcars[c("Mazda RX4", "Cadillac Fleetwood", "Honda Civic"), ]
p <- predict(shrunk, new)
at_median <- lm_fit; at_median$coefficients[] <- coef(shrunk)
print(data.frame(ours_mean = p$mean, ours_median = p$median, lm_at_median = predict(at_median, new),
                 lower = p$lower, upper = p$upper, unshrunk = predict(lm_fit, new),
                 row.names = rownames(new)), digits = 3)
cat("\n=== mtcars: sensitivity ===\n")
s <- sensitivity(shrunk)
print(s)
grDevices::png(file.path(out, "sensitivity-mtcars.png"), 1000, 550, res = 110)
plot(s)
invisible(grDevices::dev.off())
grDevices::png(file.path(out, "trace-mtcars.png"), 1000, 800, res = 110)
plot(shrunk, type = "trace")
invisible(grDevices::dev.off())
