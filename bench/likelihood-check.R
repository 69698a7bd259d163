# Cost of check_approximation() beside the default fit it checks: the exact
# log-likelihood at every stored draw plus the smoothing and the table.
# bioChemists (Poisson, 915 rows), a 10,000-row logistic regression with
# 10 predictors, and lung's Cox model (Efron ties). One run each, on
# whatever else the machine is doing: CPU seconds (user + system) are the
# measure; elapsed seconds grow with the machine's load.
# Run: R_LIBS=<library> Rscript bench/likelihood-check.R
library(parvolen)
data("bioChemists", package = "pscl")
set.seed(1)
big <- as.data.frame(matrix(rnorm(10000 * 10), 10000, 10))
big$y <- rbinom(10000, 1, plogis(-0.5 + 0.3 * big$V1 - 0.2 * big$V2))
models <- list(
  bioChemists = glm(art ~ fem + mar + kid5 + phd + ment, poisson, bioChemists),
  "logistic 10,000 x 10" = glm(y ~ ., binomial, big),
  "coxph lung" = survival::coxph(survival::Surv(time, status) ~ age + sex + ph.ecog + wt.loss, survival::lung)
)
rows <- lapply(names(models), function(name) {
  fit_time <- system.time(fit <- parvolen(models[[name]], seed = 1))
  check_time <- system.time(check <- check_approximation(fit))
  cpu <- function(t) t[["user.self"]] + t[["sys.self"]]
  data.frame(model = name, draws = length(check$weights),
             fit_cpu = cpu(fit_time), check_cpu = cpu(check_time),
             cpu_ratio = round(cpu(check_time) / cpu(fit_time), 2),
             fit_elapsed = fit_time[["elapsed"]], check_elapsed = check_time[["elapsed"]],
             k = round(check$k, 2))
})
print(do.call(rbind, rows), row.names = FALSE)
