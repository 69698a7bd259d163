# A new user's walk through likelihood = "exact" and the default on a real
# fit of every class with a likelihood: the default call, print() and
# summary(), then the exact fit with standardize = FALSE, each prior, fixed
# group variances, the Gibbs sampler, a group per term, continue_chains(),
# update(), predict() (each type), sensitivity(), sparse_estimates(),
# decisions(), tidy(), check_approximation() and three bad calls. Each line:
# the step, its seconds, an error if it failed, every message and warning
# (with a count where repeated) and anything written to the console outside
# R's conditions (only print() should).
# Run: R_LIBS=<library> nice Rscript validation/likelihood/walkthrough.R > validation/likelihood/walkthrough.txt

library(parvolen)
`%||%` <- function(a, b) if (is.null(a)) b else a
suppressMessages({library(pscl); library(survival)})
data("bioChemists", package = "pscl"); data("GasolineYield", package = "betareg"); data("Salamanders", package = "glmmTMB")
bw <- MASS::birthwt; bw$race <- factor(bw$race)
set.seed(1)
dg <- data.frame(x = rnorm(120), z = rnorm(120), w = runif(120, 0.5, 2), off = log(runif(120, 1, 3)))
dg$yg <- rgamma(120, shape = 3, rate = 3 / exp(0.5 + 0.3 * dg$x + dg$off))
dg$yi <- statmod::rinvgauss(120, mean = exp(0.5 + 0.2 * dg$x), shape = 5)
dg$yp <- rpois(120, exp(0.2 + 0.4 * dg$x + dg$off))
lung <- na.omit(survival::lung[c("time", "status", "age", "sex", "ph.ecog")])
models <- list(
  lm = lm(mpg ~ wt + hp + qsec, mtcars, weights = rep(1:2, 16)),
  logit = glm(low ~ age + lwt + race + smoke + ht + ui, binomial, bw),
  probit_w = glm(cbind(ncases, ncontrols) ~ agegp + alcgp, binomial(link = "probit"), esoph),
  poisson_off = glm(yp ~ x + z + offset(off), poisson, dg),
  poisson_w = glm(yp ~ x + z, poisson, dg, weights = w, offset = off),
  gamma = glm(yg ~ x + z, Gamma(link = "log"), dg, offset = off, weights = w),
  invgauss = glm(yi ~ x + z, inverse.gaussian(link = "log"), dg),
  negbin = MASS::glm.nb(Days ~ Sex + Age + Eth, MASS::quine),
  multinom = nnet::multinom(race ~ age + lwt + smoke, bw, trace = FALSE),
  polr = MASS::polr(Sat ~ Infl + Type + Cont, weights = Freq, data = MASS::housing),
  survreg = survreg(Surv(time, status) ~ age + sex + ph.ecog, data = lung),
  coxph = coxph(Surv(time, status) ~ age + sex + ph.ecog, data = lung),
  betareg = betareg::betareg(yield ~ batch + temp, GasolineYield),
  zeroinfl = zeroinfl(art ~ fem + mar + kid5 + ment | ment, bioChemists),
  hurdle_nb = hurdle(art ~ fem + mar + kid5 + ment | ment, bioChemists, dist = "negbin"),
  glmmTMB = glmmTMB::glmmTMB(count ~ mined + spp, zi = ~ mined, family = glmmTMB::nbinom2, data = Salamanders)
)
only <- commandArgs(TRUE)
record <- function(label, expr) {
  msgs <- character(); warns <- character()
  t <- system.time(out <- capture.output(value <- tryCatch(withCallingHandlers(expr,
    message = function(m) { msgs <<- c(msgs, paste0("[", class(m)[1], "] ", conditionMessage(m))); invokeRestart("muffleMessage") },
    warning = function(w) { warns <<- c(warns, paste0("[", class(w)[1], "] ", conditionMessage(w))); invokeRestart("muffleWarning") }),
    error = function(e) structure(list(e = e), class = "walk_error"))))[["elapsed"]]
  cat(sprintf("  %-34s %6.1fs", label, t))
  if (inherits(value, "walk_error")) cat("  ERROR [", class(value$e)[1], "] ", conditionMessage(value$e))
  cat("\n")
  for (m in unique(msgs)) cat("      message", if (sum(msgs == m) > 1) paste0("(x", sum(msgs == m), ")"), ":", substr(m, 1, 300), "\n")
  for (w in unique(warns)) cat("      warning", if (sum(warns == w) > 1) paste0("(x", sum(warns == w), ")"), ":", substr(w, 1, 300), "\n")
  if (length(out)) cat("      CONSOLE:", head(out, 3), sep = "\n        ")
  invisible(if (inherits(value, "walk_error")) NULL else value)
}
for (name in if (length(only)) only else names(models)) {
  m <- models[[name]]
  cat("\n==", name, "==\n")
  auto <- record("auto (default)", parvolen(m, seed = 1))
  if (!is.null(auto)) {
    cat("      sampled:", auto$settings$likelihood, "; weak:", paste(auto$settings$weak_prior$names, collapse = ","),
        "; unchecked:", auto$settings$unchecked %||% "-", "\n")
    record("print(auto)", print(auto))
    record("summary(auto)", summary(auto))
  }
  ex <- record("exact", parvolen(m, likelihood = "exact", chains = 2, iterations = 1000, burnin = 500, seed = 2))
  if (is.null(ex)) next
  s <- capture.output(print(ex)); cat("      ", grep("Likelihood|Weak", s, value = TRUE), sep = "\n      ")
  record("exact standardize = FALSE", parvolen(m, likelihood = "exact", standardize = FALSE, chains = 2, iterations = 300, burnin = 200, seed = 2))
  record("exact lasso", parvolen(m, prior = "lasso", likelihood = "exact", chains = 2, iterations = 300, burnin = 200, seed = 2))
  record("exact ridge fixed", parvolen(m, prior = prior_ridge(fixed_lambda2 = 1), likelihood = "exact", chains = 2, iterations = 300, burnin = 200, seed = 2))
  record("exact gibbs", parvolen(m, likelihood = "exact", sampler = "gibbs", chains = 2, iterations = 300, burnin = 200, seed = 2))
  record("exact group terms", parvolen(m, likelihood = "exact", group = "terms", chains = 2, iterations = 300, burnin = 200, seed = 2))
  record("continue_chains", continue_chains(ex, iterations = 200))
  record("update(chains=3)", update(ex, chains = 3, iterations = 300))
  record("update(normal)", update(ex, likelihood = "normal"))
  record("predict", predict(ex))
  record("predict response", predict(ex, type = "response"))
  record("predict prediction", predict(ex, type = "prediction"))
  record("sensitivity", sensitivity(ex))
  record("sparse_estimates", sparse_estimates(ex))
  record("decisions", decisions(ex))
  record("tidy", parvolen:::tidy.parvolen(ex))
  record("check_approximation(normal)", check_approximation(parvolen(m, likelihood = "normal", chains = 2, iterations = 500, seed = 3)))
  record("bad: likelihood = 'exct'", parvolen(m, likelihood = "exct"))
  record("bad: likelihood = c(..)", parvolen(m, likelihood = c("exact", "normal")))
  record("bad: exact + collapsed", parvolen(m, likelihood = "exact", sampler = "collapsed"))
}
