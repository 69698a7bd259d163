# Importance sampling against brute force: for the two examples, the
# posterior mean of every estimate and group variance under the prior (or
# the likelihood) raised to alpha, by Pareto-smoothed importance sampling of
# the fit's draws and by a refit with the component actually scaled (the
# same chains, run length and seed). Differences in posterior sds.
# Rscript validation/decisions/sensitivity-refit.R
suppressPackageStartupMessages(library(parvolen))
compare <- function(fit, label) {
  s <- sensitivity(fit, refit = FALSE)
  rows <- list()
  for (component in c("prior", "likelihood")) {
    for (a in s$alpha) {
      brute <- parvolen:::scaled_refit(fit, component, a)
      v <- parvolen:::sensitivity_variables(brute)
      is <- s$shifts[s$shifts$component == component & s$shifts$alpha == a, ]
      sds <- apply(parvolen:::sensitivity_variables(fit), 2, sd)
      d <- (is$mean - colMeans(v)) / sds
      rows[[length(rows) + 1]] <- data.frame(example = label, component = component, alpha = a,
                                             khat = round(is$khat[1], 3),
                                             max_abs_diff_sd = round(max(abs(d)), 3),
                                             worst = names(d)[which.max(abs(d))])
    }
  }
  do.call(rbind, rows)
}
bw <- MASS::birthwt
bw <- within(bw, {
  race <- factor(race, labels = c("white", "black", "other"))
  smoke <- smoke > 0; ptl <- ptl > 0; ht <- ht > 0; ui <- ui > 0
  ftv <- factor(pmin(ftv, 2))
})
birthwt <- parvolen(glm(low ~ age + lwt + race + smoke + ptl + ht + ui + ftv, family = binomial, data = bw),
                    seed = 1, iterations = 5000)
mtcars_fit <- parvolen(lm(mpg ~ ., data = mtcars), seed = 1, iterations = 5000,
                       group = list(engine = c("cyl", "disp", "hp", "carb"), body = c("wt", "qsec", "vs"),
                                    drivetrain = c("drat", "am", "gear")))
ridge <- parvolen(c(a = 1.2, b = -0.4, c = 0.3), diag(c(0.2, 0.3, 0.25)), seed = 1, iterations = 5000,
                  prior = prior_ridge(fixed_lambda2 = 0.5))
print(rbind(compare(birthwt, "birthwt horseshoe"), compare(mtcars_fit, "mtcars grouped horseshoe"),
            compare(ridge, "ridge, fixed variance")), row.names = FALSE)
