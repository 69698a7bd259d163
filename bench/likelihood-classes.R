# The cost of model_loglik() per 1,000 parameter vectors for each class whose
# likelihood the exact sampler calls back into R, on the validation's real
# examples (median CPU time of 5 runs). Run:
# R_LIBS=<library> Rscript bench/likelihood-classes.R
library(parvolen)
suppressMessages(library(pscl))
data("bioChemists", package = "pscl")
data("Salamanders", package = "glmmTMB")
data("GasolineYield", package = "betareg")
lung <- na.omit(survival::lung[c("time", "status", "age", "sex", "ph.ecog")])
strata <- survival::strata
models <- list(
  "glm logistic (birthwt)" = glm(low ~ age + lwt + factor(race) + smoke + ptl + ht + ui + ftv, binomial,
                                 MASS::birthwt),
  "glm.nb (quine)" = MASS::glm.nb(Days ~ Sex + Age + Eth, MASS::quine),
  "polr (housing)" = MASS::polr(Sat ~ Infl + Type + Cont, weights = Freq, data = MASS::housing, Hess = TRUE),
  "survreg Weibull (lung)" = survival::survreg(survival::Surv(time, status) ~ age + sex + ph.ecog, data = lung),
  "survreg strata (lung)" = survival::survreg(survival::Surv(time, status) ~ age + ph.ecog + strata(sex), data = lung),
  "betareg (GasolineYield)" = betareg::betareg(yield ~ batch + temp, GasolineYield),
  "zeroinfl negbin (bioChemists)" = zeroinfl(art ~ fem + mar + kid5 + ment | ment, bioChemists, dist = "negbin"),
  "hurdle negbin (bioChemists)" = hurdle(art ~ fem + mar + kid5 + ment | ment, bioChemists, dist = "negbin"),
  "glmmTMB zinb (Salamanders)" = glmmTMB::glmmTMB(count ~ mined + spp, zi = ~ mined, family = glmmTMB::nbinom2,
                                                  data = Salamanders)
)
set.seed(1)
rows <- lapply(names(models), function(name) {
  model <- models[[name]]
  inputs <- model_inputs(model)
  loglik <- model_loglik(model, inputs)
  draws <- MASS::mvrnorm(1000, inputs$estimates, inputs$covmatrix)
  # CPU seconds: the machine is shared
  times <- replicate(5, sum(system.time(loglik(draws))[c("user.self", "sys.self")]))
  data.frame(model = name, rows = NROW(model.frame(model)), estimates = length(inputs$estimates),
             ms_per_1000 = round(1000 * stats::median(times), 1))
})
print(do.call(rbind, rows), row.names = FALSE)
