# How far the normal approximation moves the default (horseshoe) posterior
# of the models in issue 31's table: check_approximation() on each, with the
# Pareto k, the largest shift of a posterior mean (in posterior sds) and its
# Monte Carlo error, and the largest shift of an interval end.
# Run: R_LIBS=<library> Rscript validation/likelihood/approximation-table.R
library(parvolen)
birthwt <- MASS::birthwt
set.seed(31)
rows80 <- sort(sample(nrow(birthwt), 80))
simulated <- local({
  set.seed(60)
  x <- matrix(rnorm(60 * 8), 60, 8, dimnames = list(NULL, paste0("x", 1:8)))
  d <- as.data.frame(x)
  d$y <- rbinom(60, 1, plogis(-0.3 + drop(x %*% c(1, -0.8, 0.5, 0, 0, 0, 0, 0))))
  d
})
data("bioChemists", package = "pscl")
models <- list(
  "birthwt (n 189)" = glm(low ~ age + lwt + race + smoke + ptl + ht + ui + ftv, binomial, birthwt),
  "birthwt, race a factor" = glm(low ~ age + lwt + factor(race) + smoke + ptl + ht + ui + ftv, binomial,
                                 birthwt),
  "birthwt, 80 rows" = glm(low ~ age + lwt + race + smoke + ptl + ht + ui + ftv, binomial, birthwt[rows80, ]),
  "simulated logistic (n 60, K 9)" = glm(y ~ ., binomial, simulated),
  "esoph cbind" = glm(cbind(ncases, ncontrols) ~ agegp + tobgp + alcgp, binomial, esoph),
  "bioChemists poisson" = glm(art ~ fem + mar + kid5 + phd + ment, poisson, bioChemists)
)
rows <- lapply(names(models), function(name) {
  model <- models[[name]]
  seconds <- system.time(fit <- parvolen(model, seed = 1))[["elapsed"]]
  check <- check_approximation(fit)
  tab <- check$table
  worst <- which.max(abs(tab$shift))
  ends <- pmax(abs(tab$lower_shift), abs(tab$upper_shift))
  data.frame(model = name, n = nobs(model), K = length(coef(model)), k = round(check$k, 2),
             largest_shift = round(tab$shift[worst], 2), of = rownames(tab)[worst],
             mcse = round(tab$shift_mcse[worst], 3),
             largest_end_shift = round(max(ends), 2), of_end = rownames(tab)[which.max(ends)],
             moved = length(check$moved), fit_seconds = round(seconds, 1))
})
table <- do.call(rbind, rows)
print(table, row.names = FALSE)
