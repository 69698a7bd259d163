# Each model family's inputs against the class's own coef() and vcov(): the
# role of every estimate, what is shrunk by default, the standardised scale.

shrunk_names <- function(inputs) setdiff(names(inputs$estimates), inputs$unpenalized)

test_that("betareg: the mean model is shrunk and standardised, the precision left unpenalized", {
  skip_if_not_installed("betareg")
  data("GasolineYield", package = "betareg", envir = environment())
  fit <- betareg::betareg(yield ~ batch + temp, data = GasolineYield)
  inputs <- model_inputs(fit)
  expect_identical(inputs$estimates, coef(fit))
  expect_identical(inputs$covmatrix, vcov(fit))
  expect_identical(inputs$unpenalized, c("(Intercept)", "(phi)"))
  expect_identical(unname(inputs$roles[c("(Intercept)", "batch1", "temp", "(phi)")]),
                   c("intercept", "coefficient", "coefficient", "precision"))
  # logit link: per standard deviation of the column, no outcome division
  expect_equal(inputs$scale[c("batch1", "temp", "(phi)")],
               c(batch1 = sd(GasolineYield$batch == "1"), temp = sd(GasolineYield$temp), "(phi)" = 1))
  expect_identical(unname(inputs$terms[c("batch3", "temp")]), c("batch", "temp"))

  # a precision model of its own: its coefficients are auxiliary too
  two <- model_inputs(betareg::betareg(yield ~ batch + temp | temp, data = GasolineYield))
  expect_identical(two$unpenalized, c("(Intercept)", "(phi)_(Intercept)", "(phi)_temp"))
  expect_identical(unname(two$roles[c("(phi)_(Intercept)", "(phi)_temp")]), c("precision", "precision"))
  expect_identical(two$parts[["(phi)_temp"]], "precision")
  expect_identical(shrunk_names(model_inputs(betareg::betareg(yield ~ batch + temp | temp, GasolineYield),
                                             shrink = "precision")), "(phi)_temp")

  # the precision keeps its value: no prior pulls it towards zero (under the
  # model's own likelihood it falls with the shrunk mean model's fit)
  shrunk <- parvolen(fit, likelihood = "normal", chains = 2, iterations = 500, burnin = 200, seed = 1)
  expect_false(shrunk$penalized[["(phi)"]])
  expect_gt(stats::quantile(as.matrix(shrunk)[, "(phi)"], 0.025), 200)
})

test_that("zeroinfl and hurdle: both parts shrunk and standardised, each part's intercept unpenalized", {
  skip_if_not_installed("pscl")
  data("bioChemists", package = "pscl", envir = environment())
  d <- bioChemists
  fits <- list(
    zeroinfl = pscl::zeroinfl(art ~ fem + mar + kid5 + phd + ment | ment, data = d),
    hurdle = pscl::hurdle(art ~ fem + mar + kid5 + phd + ment | ment, data = d, dist = "negbin")
  )
  for (cls in names(fits)) {
    fit <- fits[[cls]]
    inputs <- model_inputs(fit)
    expect_identical(inputs$estimates, coef(fit), label = cls)
    expect_identical(inputs$covmatrix, vcov(fit), label = cls)
    expect_identical(inputs$unpenalized, c("count_(Intercept)", "zero_(Intercept)"), label = cls)
    expect_equal(inputs$scale[c("count_femWomen", "count_ment", "zero_ment", "zero_(Intercept)")],
                 c(count_femWomen = sd(d$fem == "Women"), count_ment = sd(d$ment), zero_ment = sd(d$ment),
                   "zero_(Intercept)" = 1), label = cls)
    expect_identical(unname(inputs$terms[c("count_femWomen", "zero_ment")]), c("count_fem", "zero_ment"))
    expect_identical(unname(inputs$parts[c("count_kid5", "zero_ment")]), c("count", "zero"))
  }
  inputs <- model_inputs(fits$zeroinfl, shrink = "zero")
  expect_identical(shrunk_names(inputs), "zero_ment")
  expect_identical(shrunk_names(model_inputs(fits$zeroinfl, shrink = c("count_kid5", "zero"))),
                   c("count_kid5", "zero_ment"))
  expect_error(model_inputs(fits$zeroinfl, shrink = "counts"),
               "^`shrink` names 'counts', which is neither a part of the model \\('count', 'zero'\\)",
               class = "parvolen_input_error")

  fit <- parvolen(fits$zeroinfl, group = "parts", chains = 1, iterations = 100, burnin = 50, seed = 1)
  expect_identical(levels(fit$group), c("count", "zero"))
  expect_identical(as.character(fit$group[c("count_(Intercept)", "count_ment", "zero_ment")]),
                   c(NA, "count", "zero"))
  expect_error(parvolen(lm(mpg ~ wt, mtcars), group = "parts"), "^`group` = \"parts\" needs a model of several parts",
               class = "parvolen_input_error")
})

test_that("metafor: moderators shrunk per standard deviation, the intercept unpenalized, nothing to shrink said so", {
  skip_if_not_installed("metafor")
  skip_if_not_installed("metadat")
  dat <- metafor::escalc(measure = "RR", ai = tpos, bi = tneg, ci = cpos, di = cneg, data = metadat::dat.bcg)
  fit <- metafor::rma(yi, vi, mods = ~ ablat + year + alloc, data = dat)
  inputs <- model_inputs(fit)
  expect_identical(inputs$estimates, coef(fit))
  expect_identical(inputs$covmatrix, vcov(fit))
  expect_identical(inputs$unpenalized, "intrcpt")
  expect_equal(inputs$scale, c(intrcpt = 1, ablat = sd(dat$ablat), year = sd(dat$year),
                               allocrandom = sd(dat$alloc == "random"),
                               allocsystematic = sd(dat$alloc == "systematic")))
  expect_identical(unname(inputs$terms), c("intrcpt", "ablat", "year", "alloc", "alloc"))

  mv <- metafor::rma.mv(yi, vi, mods = ~ ablat, random = ~ 1 | trial, data = dat)
  mv_inputs <- model_inputs(mv)
  expect_identical(mv_inputs$estimates, coef(mv))
  expect_identical(mv_inputs$covmatrix, vcov(mv))
  expect_identical(shrunk_names(mv_inputs), "ablat")

  ls <- metafor::rma(yi, vi, mods = ~ ablat, scale = ~ year, data = dat)
  ls_inputs <- model_inputs(ls)
  expect_identical(ls_inputs$estimates, coef(ls)$beta)
  expect_match(ls_inputs$left_out, "^the scale model's coefficients \\('intrcpt', 'year'\\)")

  only <- metafor::rma(yi, vi, data = dat)
  expect_identical(model_inputs(only)$note,
                   "the pooled effect 'intrcpt' of an intercept-only model, its one estimate, is left unpenalized")
  expect_error(parvolen(only), "^`unpenalized` leaves no estimate to shrink \\(the pooled effect 'intrcpt' of",
               class = "parvolen_input_error")
})

test_that("fixest: coefficients with the model's own covariance, fixed effects absorbed", {
  skip_if_not_installed("fixest")
  ols <- fixest::feols(mpg ~ wt + hp + qsec | cyl, data = mtcars, vcov = ~ cyl)
  inputs <- model_inputs(ols)
  expect_identical(inputs$estimates, coef(ols))
  expect_equal(inputs$covmatrix, vcov(ols), ignore_attr = TRUE)
  expect_identical(inputs$unpenalized, character())
  expect_equal(inputs$scale, c(wt = sd(mtcars$wt), hp = sd(mtcars$hp), qsec = sd(mtcars$qsec)) / sd(mtcars$mpg))
  expect_match(inputs$left_out, "fixed effects of 'cyl'")

  pois <- fixest::fepois(carb ~ wt + hp | cyl, data = mtcars)
  expect_equal(model_inputs(pois)$scale, c(wt = sd(mtcars$wt), hp = sd(mtcars$hp)))
  logit <- fixest::feglm(vs ~ mpg + drat | gear, data = mtcars, family = "binomial")
  expect_identical(model_inputs(logit)$estimates, coef(logit))
  # an instrumented coefficient, "fit_wt", is scaled by its own column
  iv <- fixest::feols(mpg ~ hp | cyl | wt ~ qsec, data = mtcars)
  expect_equal(model_inputs(iv)$scale, c(fit_wt = sd(mtcars$wt), hp = sd(mtcars$hp)) / sd(mtcars$mpg))
  # a data set with a missing value: the rows the model used
  d <- mtcars
  d$wt[3] <- NA
  miss <- suppressMessages(fixest::feols(mpg ~ wt + hp | cyl, data = d))
  expect_equal(model_inputs(miss)$scale[["wt"]], sd(d$wt[-3]) / sd(d$mpg[-3]))
})

test_that("gam: parametric terms shrunk, smooths left out with a message naming them", {
  skip_if_not_installed("mgcv")
  fit <- mgcv::gam(mpg ~ wt + hp + s(disp), data = mtcars)
  cond <- tryCatch(model_inputs(fit), message = identity)
  expect_s3_class(cond, "parvolen_left_out_message")
  expect_match(conditionMessage(cond), "^Left out the 9 basis coefficients of s\\(disp\\) \\(penalised by gam already\\)")
  inputs <- suppressMessages(model_inputs(fit))
  expect_identical(inputs$estimates, coef(fit)[1:3])
  expect_identical(inputs$covmatrix, vcov(fit)[1:3, 1:3])
  expect_identical(inputs$unpenalized, "(Intercept)")
  expect_equal(inputs$scale, c("(Intercept)" = 1, wt = sd(mtcars$wt), hp = sd(mtcars$hp)) /
                 c(1, sd(mtcars$mpg), sd(mtcars$mpg)))

  all <- model_inputs(fit, shrink = "smooth")
  expect_identical(all$estimates, coef(fit))
  expect_identical(all$unpenalized, "(Intercept)")
  expect_identical(unname(all$terms[4:12]), rep("s(disp)", 9))

  counts <- mgcv::bam(carb ~ wt + factor(gear) + s(hp, k = 5), family = poisson, data = mtcars)
  b_inputs <- suppressMessages(model_inputs(counts))
  expect_identical(names(b_inputs$estimates), c("(Intercept)", "wt", "factor(gear)4", "factor(gear)5"))
  expect_equal(b_inputs$scale[["wt"]], sd(mtcars$wt))
  expect_identical(unname(b_inputs$terms), c("(Intercept)", "wt", "factor(gear)", "factor(gear)"))

  # several linear predictors: the first is the mean's, the others auxiliary
  ls <- mgcv::gam(list(mpg ~ wt + s(disp), ~ hp), family = mgcv::gaulss(), data = mtcars)
  ls_inputs <- suppressMessages(model_inputs(ls))
  expect_identical(names(ls_inputs$estimates), c("(Intercept)", "wt", "(Intercept).1", "hp.1"))
  expect_identical(shrunk_names(ls_inputs), "wt")
  expect_equal(ls_inputs$scale[["wt"]], sd(mtcars$wt) / sd(mtcars$mpg))
})

test_that("glmmTMB: conditional and zero-inflation fixed effects shrunk, dispersion left alone", {
  skip_if_not_installed("glmmTMB")
  data("Salamanders", package = "glmmTMB", envir = environment())
  fit <- glmmTMB::glmmTMB(count ~ spp + mined + (1 | site), zi = ~ mined, dispformula = ~ DOY,
                          family = glmmTMB::nbinom2, data = Salamanders)
  inputs <- model_inputs(fit)
  fixed <- glmmTMB::fixef(fit)
  expect_identical(unname(inputs$estimates), unname(c(fixed$cond, fixed$zi, fixed$disp)))
  nm <- c(names(fixed$cond), paste0("zi~", names(fixed$zi)), paste0("d~", names(fixed$disp)))
  expect_identical(names(inputs$estimates), nm)
  expect_equal(inputs$covmatrix, as.matrix(vcov(fit, full = TRUE))[nm, nm], ignore_attr = TRUE)
  expect_identical(inputs$unpenalized, c("(Intercept)", "zi~(Intercept)", "d~(Intercept)", "d~DOY"))
  expect_identical(unname(inputs$roles[c("sppPR", "zi~minedno", "d~DOY")]),
                   c("coefficient", "coefficient", "dispersion"))
  expect_equal(inputs$scale[c("minedno", "zi~minedno")],
               c(minedno = sd(Salamanders$mined == "no"), "zi~minedno" = sd(Salamanders$mined == "no")))

  gauss <- glmmTMB::glmmTMB(mpg ~ wt + hp + (1 | cyl), data = mtcars)
  g_inputs <- model_inputs(gauss)
  expect_equal(g_inputs$scale[c("wt", "hp")], c(wt = sd(mtcars$wt), hp = sd(mtcars$hp)) / sd(mtcars$mpg))
  expect_identical(unname(g_inputs$roles), c("intercept", "coefficient", "coefficient", "dispersion"))
})

test_that("a class whose estimates cannot be told apart is refused with a way to choose", {
  skip_if_not_installed("MASS")
  set.seed(2)
  dist <- MASS::fitdistr(stats::rnorm(50, 3, 2), "normal")
  err <- tryCatch(model_inputs(dist), error = identity)
  expect_s3_class(err, "parvolen_input_error")
  expect_match(conditionMessage(err),
               paste0("^`x` is a fitdistr model whose estimates parvolen cannot tell apart: its model matrix ",
                      "cannot be recovered, so nothing says which of 'mean', 'sd' are coefficients"))
  expect_match(conditionMessage(err), "parvolen(model_inputs(fit, shrink = c(\"mean\", \"sd\")))", fixed = TRUE)
  expect_error(parvolen(dist), class = "parvolen_input_error")
  chosen <- model_inputs(dist, shrink = "mean")
  expect_identical(chosen$estimates, coef(dist))
  expect_identical(chosen$unpenalized, "sd")
  expect_identical(unname(chosen$roles), c("other", "other"))

  # estimates that are not all columns of the model matrix: named
  x <- 1:20
  y <- c(0.49, 0.87, 1.5, 2.2, 2.6, 3.3, 4.1, 5.4, 6.3, 7.3, 8.8, 10.4, 12.3, 14.6, 17.5, 20.7, 24.6,
         29.8, 35.5, 42.4)
  curve <- stats::nls(y ~ a * exp(b * x), start = list(a = 0.5, b = 0.2))
  expect_error(model_inputs(curve), "^`x` is a nls model whose estimates parvolen cannot tell apart",
               class = "parvolen_input_error")
  mle <- stats4::mle(function(m = 0) -sum(dnorm(c(1.2, 0.8, 1.1), m, 1, log = TRUE)))
  expect_error(model_inputs(mle), "nothing says whether 'm' is a coefficient\\.", class = "parvolen_input_error")
  expect_error(model_inputs(lm(mpg ~ wt, mtcars), shrink = "zz"),
               "^`shrink` names 'zz', which is not an estimate of the model \\('\\(Intercept\\)', 'wt'\\)\\.$",
               class = "parvolen_input_error")
  expect_identical(model_inputs(lm(mpg ~ wt + hp, mtcars), shrink = "hp")$unpenalized, c("(Intercept)", "wt"))
})

test_that("separation: huge standard errors on a link scale are named, as cause of a singular matrix or in a warning", {
  d <- data.frame(x = 1:10, y = c(0, 0, 0, 0, 0, 1, 1, 1, 1, 1),
                  z = c(0.3, -1, 2, 0.5, 1, -0.2, 0.1, 0.9, -1.5, 0.4))
  fit <- suppressWarnings(glm(y ~ x + z, binomial, data = d))
  inputs <- model_inputs(fit)
  expect_identical(names(inputs$separated), c("x", "z"))
  expect_output(print(inputs), "Separation: The standard errors of 'x', 'z' are huge")
  expect_warning(parvolen(fit, chains = 1, iterations = 50, burnin = 10, seed = 1),
                 "the outcome looks separated", class = "parvolen_separation_warning")
  # a well-behaved logistic regression says nothing
  expect_null(model_inputs(glm(am ~ wt, binomial, data = mtcars))$separated)
  # a gaussian model's large standard errors are not separation
  expect_null(model_inputs(lm(y ~ x + z, data = d))$separated)

  skip_if_not_installed("nnet")
  iris_fit <- nnet::multinom(Species ~ ., data = iris, trace = FALSE)
  err <- tryCatch(parvolen(iris_fit, seed = 1), error = identity)
  expect_s3_class(err, "parvolen_input_error")
  expect_match(conditionMessage(err), "^`covmatrix` must be positive definite, but it is singular or nearly so")
  expect_match(conditionMessage(err), "the outcome looks separated")
  expect_no_match(conditionMessage(err), "aliased or constrained")
})

test_that("parameters of vcov() that are no coefficients (thresholds, a log scale) are left out and named", {
  skip_if_not_installed("MASS")
  skip_if_not_installed("survival")
  ordinal <- MASS::polr(Sat ~ Infl + Type + Cont, weights = Freq, data = MASS::housing, Hess = TRUE)
  inputs <- model_inputs(ordinal)
  expect_identical(inputs$estimates, coef(ordinal))
  expect_identical(inputs$covmatrix, vcov(ordinal)[names(coef(ordinal)), names(coef(ordinal))])
  expect_identical(inputs$left_out,
                   "'Low|Medium', 'Medium|High' of vcov(), which coef() does not count among the coefficients (thresholds, a scale)")
  expect_output(print(inputs), "Left out: 'Low|Medium', 'Medium|High' of vcov()", fixed = TRUE)
  weibull <- survival::survreg(survival::Surv(time, status) ~ age + sex, data = survival::lung)
  expect_match(model_inputs(weibull)$left_out, "^'Log\\(scale\\)' of vcov\\(\\)")
  expect_null(model_inputs(lm(mpg ~ wt, mtcars))$left_out)
})
