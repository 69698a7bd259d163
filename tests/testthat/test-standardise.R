# The standardised scale of model inputs, aliased coefficients, vector
# inputs with a scale, lavaan's standardised solution, mixed units in a group.

tiny <- data.frame(
  x = c(1.5, 3.1, 0.2, 4.8, 2.2, 5.9, 3.3, 0.9, 4.1, 2.7, 1.1, 3.8),
  f = factor(rep(c("a", "b", "c"), 4)),
  g = c(0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 1, 0),
  id = factor(rep(1:4, each = 3)),
  w = c(1, 2, 0, 3, 1, 1, 2, 1, 0.5, 2, 1, 1),
  y = c(3.1, 4.0, 2.2, 6.7, 4.9, 7.1, 3.4, 1.5, 4.2, 5.6, 5.3, 6.9),
  y2 = c(10, 14, 9, 20, 12, 25, 15, 8, 19, 13, 11, 16),
  yb = c(0, 0, 0, 1, 1, 1, 0, 1, 0, 1, 1, 1),
  count = c(0, 7, 0, 2, 9, 1, 4, 0, 12, 1, 3, 6),
  time = c(5, 8, 2, 12, 16, 5, 9, 3, 11, 7, 4, 10),
  status = c(1, 0, 1, 1, 1, 1, 0, 1, 1, 1, 0, 1),
  o = factor(c(2, 2, 1, 3, 2, 2, 3, 1, 2, 1, 1, 3), ordered = TRUE)
)

# Weighted standard deviation by another route than the package's: the
# maximum-likelihood weighted variance of the rows of positive weight, times
# N / (N - 1), N the number of observations the weights stand for (their
# sum, or the number of rows when the weights sum to less).
weighted_sd <- function(v, w) {
  keep <- w > 0
  n <- max(sum(w[keep]), sum(keep))
  sqrt(stats::cov.wt(cbind(v[keep]), wt = w[keep], method = "ML")$cov[1, 1] * n / (n - 1))
}

test_that("each kind of model gets the sd of its columns as scale, over the outcome's sd when the outcome has units", {
  skip_if_not_installed("MASS")
  skip_if_not_installed("survival")
  skip_if_not_installed("nnet")
  skip_if_not_installed("lme4")
  skip_if_not_installed("nlme")
  d <- tiny
  sx <- sd(d$x)
  sy <- sd(d$y)
  cases <- list(
    list("lm with a factor and an interaction", function() lm(y ~ x * g + f, data = d),
         c("(Intercept)" = 1, x = sx / sy, g = sd(d$g) / sy, fb = sd(d$f == "b") / sy,
           fc = sd(d$f == "c") / sy, "x:g" = sd(d$x * d$g) / sy)),
    list("lm of a transformed outcome", function() lm(log(y) ~ x, data = d),
         c("(Intercept)" = 1, x = sx / sd(log(d$y)))),
    list("weighted lm, one weight zero", function() lm(y ~ x, data = d, weights = w),
         c("(Intercept)" = 1, x = weighted_sd(d$x, d$w) / weighted_sd(d$y, d$w))),
    list("gaussian glm", function() glm(y ~ x, gaussian, data = d), c("(Intercept)" = 1, x = sx / sy)),
    list("gaussian glm, log link", function() glm(y ~ x, gaussian(link = "log"), data = d),
         c("(Intercept)" = 1, x = sx)),
    list("logistic glm", function() glm(yb ~ x + f, binomial, data = d),
         c("(Intercept)" = 1, x = sx, fb = sd(d$f == "b"), fc = sd(d$f == "c"))),
    list("weighted logistic glm", function() glm(yb ~ x, binomial, data = d, weights = w),
         c("(Intercept)" = 1, x = weighted_sd(d$x, d$w))),
    list("poisson glm", function() glm(count ~ x, poisson, data = d), c("(Intercept)" = 1, x = sx)),
    # auxiliary parameters keep their own units
    list("glm.nb", function() MASS::glm.nb(count ~ x, data = d), c("(Intercept)" = 1, x = sx, "Log(theta)" = 1)),
    list("polr", function() MASS::polr(o ~ x + g, data = d, Hess = TRUE), c(x = sx, g = sd(d$g), "1|2" = 1, "2|3" = 1)),
    list("coxph", function() survival::coxph(survival::Surv(time, status) ~ x + g, data = d),
         c(x = sx, g = sd(d$g))),
    list("survreg (Weibull)", function() survival::survreg(survival::Surv(time, status) ~ x, data = d),
         c("(Intercept)" = 1, x = sx, "Log(scale)" = 1)),
    list("multinom", function() nnet::multinom(f ~ x, data = d, trace = FALSE),
         c("b:(Intercept)" = 1, "b:x" = sx, "c:(Intercept)" = 1, "c:x" = sx)),
    list("multivariate lm", function() lm(cbind(y, y2) ~ x, data = d),
         c("y:(Intercept)" = 1, "y:x" = sx / sy, "y2:(Intercept)" = 1, "y2:x" = sx / sd(d$y2))),
    list("lmer", function() lme4::lmer(y ~ x + (1 | id), data = d), c("(Intercept)" = 1, x = sx / sy)),
    list("weighted lmer", function() lme4::lmer(y ~ x + (1 | id), data = d[d$w > 0, ], weights = w),
         c("(Intercept)" = 1, x = weighted_sd(d$x, d$w) / weighted_sd(d$y, d$w))),
    list("glmer", function() lme4::glmer(yb ~ x + (1 | id), binomial, data = d),
         c("(Intercept)" = 1, x = sx)),
    list("lme", function() nlme::lme(y ~ x, random = ~ 1 | id, data = d), c("(Intercept)" = 1, x = sx / sy)),
    list("gls", function() nlme::gls(y ~ x, data = d), c("(Intercept)" = 1, x = sx / sy))
  )
  for (case in cases) {
    inputs <- model_inputs(case[[2]]())
    expect_equal(inputs$scale, case[[3]], tolerance = 1e-12, label = case[[1]])
    expect_identical(names(inputs$scale), names(inputs$estimates), label = case[[1]])
  }
})

test_that("estimates times scale are the coefficients of the regression on standardised data", {
  fit <- lm(mpg ~ ., data = mtcars)
  inputs <- model_inputs(fit)
  scaled <- lm(mpg ~ ., data = as.data.frame(scale(mtcars)))
  slopes <- names(inputs$estimates)[-1L]
  std <- parvolen:::standardized_inputs(inputs)
  expect_equal(std$estimates[slopes], coef(scaled)[slopes], tolerance = 1e-10)
  expect_equal(std$covmatrix[slopes, slopes], vcov(scaled)[slopes, slopes], tolerance = 1e-10)
  # the intercept stays as it is, unpenalized
  expect_identical(inputs$scale[["(Intercept)"]], 1)
  expect_identical(inputs$unpenalized, "(Intercept)")
  expect_match(inputs$scale_note, "^per standard deviation of each model-matrix column and of the outcome")
})

test_that("without a model matrix there is no scale, and the inputs say why", {
  mle <- stats4::mle(function(m = 0) -sum(dnorm(c(1.2, 0.8, 1.1), m, 1, log = TRUE)))
  inputs <- model_inputs(mle, shrink = "m")
  expect_null(inputs$scale)
  expect_null(inputs$standardized)
  expect_identical(inputs$scale_note, "none: the design of this mle model (its model matrix) cannot be recovered")
  expect_null(parvolen:::standardized_inputs(inputs))
  expect_output(print(inputs), "Standardised scale: none: the design of this mle model")
  skip_if_not_installed("survival")
  # coefficients in units of time, with censoring: no scale rather than a wrong one
  sr <- survival::survreg(survival::Surv(time, status) ~ x, data = tiny, dist = "gaussian")
  expect_null(model_inputs(sr)$scale)
  expect_match(model_inputs(sr)$scale_note, "^none: the coefficients of a survreg model on untransformed time")
})

test_that("aliased coefficients are dropped with their rows of vcov(), and a message names them", {
  d <- transform(tiny, x2 = 2 * x)
  fit <- lm(y ~ x + x2 + g, data = d)
  expect_message(inputs <- model_inputs(fit), class = "parvolen_aliased_message")
  cond <- tryCatch(model_inputs(fit), message = identity)
  expect_identical(conditionMessage(cond),
                   "Left out 1 aliased coefficient (NA in coef(): not estimable, as vcov() says): 'x2'.\n")
  kept <- c("(Intercept)", "x", "g")
  expect_identical(names(inputs$estimates), kept)
  expect_identical(inputs$estimates, coef(fit)[kept])
  expect_identical(inputs$covmatrix, vcov(fit)[kept, kept])
  expect_identical(names(inputs$scale), kept)
  expect_identical(unname(inputs$terms), kept)
  # the fit runs where it stopped on the NA before
  shrunk <- suppressMessages(parvolen(fit, chains = 1, iterations = 50, burnin = 10, seed = 1))
  expect_identical(names(shrunk$estimates), kept)

  # matrix coefficients: the cells of the aliased column go for every outcome
  mlm <- lm(cbind(y, y2) ~ x + x2, data = d)
  cond <- tryCatch(model_inputs(mlm), message = identity)
  expect_s3_class(cond, "parvolen_aliased_message")
  expect_match(conditionMessage(cond), "Left out 2 aliased coefficients .*: 'y:x2', 'y2:x2'.")
  inputs <- suppressMessages(model_inputs(mlm))
  expect_identical(names(inputs$estimates), c("y:(Intercept)", "y:x", "y2:(Intercept)", "y2:x"))
  expect_identical(dimnames(inputs$covmatrix), list(names(inputs$estimates), names(inputs$estimates)))

  skip_if_not_installed("MASS")
  nb <- MASS::glm.nb(Days ~ (Eth + Sex + Age + Lrn)^2, data = MASS::quine)
  expect_message(nb_inputs <- model_inputs(nb), "'AgeF3:LrnSL'", class = "parvolen_aliased_message")
  # 18 coefficients and log(theta)
  expect_length(nb_inputs$estimates, 19L)
  expect_identical(names(nb_inputs$estimates)[19L], "Log(theta)")
  expect_identical(dim(nb_inputs$covmatrix), c(19L, 19L))
  expect_equal(nb_inputs$scale[["EthN"]], sd(MASS::quine$Eth == "N"))
  expect_output(print(nb_inputs), "AgeF2:LrnSL")
})

test_that("a vector's scale is checked, matched by name and kept", {
  v <- diag(c(4, 0.01, 1))
  x <- c("(Intercept)" = 1, a = 120, b = 0.3)
  inputs <- model_inputs(x, covmatrix = v, scale = c(b = 1, a = 0.002, "(Intercept)" = 1))
  expect_s3_class(inputs, "parvolen_inputs")
  expect_identical(inputs$scale, c("(Intercept)" = 1, a = 0.002, b = 1))
  expect_identical(inputs$unpenalized, "(Intercept)")
  expect_identical(inputs$scale_note, "given with the estimates")
  expect_identical(parvolen:::standardized_inputs(inputs)$estimates, c("(Intercept)" = 1, a = 0.24, b = 0.3))
  expect_output(print(inputs), "std\\.input")
  unscaled <- model_inputs(x, covmatrix = v)
  expect_null(unscaled$scale)
  expect_identical(unscaled$scale_note, "none given: the estimates are taken in their own units")
  expect_identical(model_inputs(c(1, 2), covmatrix = diag(2), scale = c(2, 3))$scale, c(2, 3))

  bad <- list(
    list(c(1, 2), "^`scale` must have one entry per estimate \\(3\\), not 2\\.$"),
    list(c(a = 1, b = 0, c = 1), "^`scale` must hold positive finite numbers; not so for: 'b'\\.$"),
    list(c(1, -1, NA), "^`scale` must hold positive finite numbers; not so for: '2', '3'\\.$"),
    list(c(1, Inf, 1), "^`scale` must hold positive finite numbers; not so for: '2'\\.$"),
    list(c("1", "2", "3"), "^`scale` must be a numeric vector, one positive number per estimate\\.$"),
    list(c("(Intercept)" = 1, a = 1, z = 1),
         "^`scale` has names that do not match the names of the estimates \\('z', 'b'\\)\\.$")
  )
  for (case in bad) {
    expect_error(model_inputs(x, covmatrix = v, scale = case[[1]]), case[[2]],
                 class = "parvolen_input_error")
  }
  expect_error(model_inputs(c(1, 2), covmatrix = diag(2), scale = c(a = 1, b = 1)),
               "^`scale` has names but the estimates have none", class = "parvolen_input_error")
  expect_error(model_inputs(x), "^`covmatrix` is missing", class = "parvolen_input_error")
})

test_that("standardized inputs, when present, take the place of estimates times scale", {
  est <- c(a = 2, b = 3)
  v <- diag(c(1, 4))
  plain <- new_model_inputs(est, v, scale = c(a = 0.5, b = 2))
  expect_identical(parvolen:::standardized_inputs(plain),
                   list(estimates = c(a = 1, b = 6),
                        covmatrix = matrix(c(0.25, 0, 0, 16), 2, dimnames = list(c("a", "b"), c("a", "b")))))
  own <- list(estimates = c(0.9, 5.5), covmatrix = matrix(c(0.3, 0.1, 0.1, 15), 2))
  given <- new_model_inputs(est, v, scale = c(a = 0.5, b = 2), standardized = own)
  expect_identical(parvolen:::standardized_inputs(given),
                   list(estimates = c(a = 0.9, b = 5.5),
                        covmatrix = matrix(c(0.3, 0.1, 0.1, 15), 2, dimnames = list(c("a", "b"), c("a", "b")))))
  expect_error(new_model_inputs(est, v, standardized = own), "^`standardized` needs `scale`",
               class = "parvolen_input_error")
  expect_error(new_model_inputs(est, v, scale = c(1, 1), standardized = list(estimates = 1, covmatrix = v)),
               "^`standardized` must hold one standardised estimate per estimate \\(2\\)\\.$",
               class = "parvolen_input_error")
  expect_error(new_model_inputs(est, v, scale = c(1, 1), standardized = list(est)),
               "^`standardized` must be NULL or a list of `estimates` and `covmatrix`\\.$",
               class = "parvolen_input_error")
})

test_that("lavaan: standardised inputs do not depend on the identification or the units of the observed variables", {
  skip_if_not_installed("lavaan")
  marker <- model_inputs(political_democracy())
  std_lv <- model_inputs(political_democracy(std.lv = TRUE))
  rescaled_data <- transform(lavaan::PoliticalDemocracy, x1 = 10 * x1, y2 = y2 / 3, y5 = 2 * y5)
  rescaled <- model_inputs(political_democracy(rescaled_data))

  regressions <- c("dem60~ind60", "dem65~ind60", "dem65~dem60")
  # in the model's units the two identifications disagree ...
  expect_equal(unname(marker$estimates["dem65~dem60"]), 0.837, tolerance = 1e-3)
  expect_equal(unname(std_lv$estimates["dem65~dem60"]), 4.010, tolerance = 1e-3)
  # ... on the standardised scale they agree
  a <- marker$standardized
  b <- std_lv$standardized
  expect_equal(unname(a$estimates["dem65~dem60"]), 0.885, tolerance = 1e-3)
  common <- intersect(names(a$estimates), names(b$estimates))
  expect_identical(setdiff(names(a$estimates), common), c("ind60~~ind60", "dem60~~dem60", "dem65~~dem65"))
  expect_identical(setdiff(names(b$estimates), common), c("ind60=~x1", "dem60=~y1", "dem65=~y5"))
  expect_true(all(regressions %in% common))
  # lavaan's optimiser stops at relative differences of about 1e-6 between the
  # fits, which the covariance matrices inherit
  expect_equal(a$estimates[common], b$estimates[common], tolerance = 1e-6)
  expect_equal(a$covmatrix[common, common], b$covmatrix[common, common], tolerance = 1e-5)
  # rescaled observed variables: other estimates, the same standardised inputs
  expect_false(isTRUE(all.equal(marker$estimates, rescaled$estimates)))
  expect_equal(rescaled$standardized$estimates, a$estimates, tolerance = 1e-6)
  expect_equal(rescaled$standardized$covmatrix, a$covmatrix, tolerance = 1e-5)

  for (inputs in list(marker, std_lv, rescaled)) {
    std <- inputs$standardized
    # the scale maps each estimate to its standardised value at the estimates
    expect_equal(inputs$estimates * inputs$scale, std$estimates, tolerance = 1e-12)
    expect_identical(parvolen:::standardized_inputs(inputs), std)
    expect_false(inherits(try(chol(std$covmatrix), silent = TRUE), "try-error"))
  }
})

test_that("lavaan: the standardised inputs are lavaan's std.all and vcov.std.all, variances by their fixed factor", {
  skip_if_not_installed("lavaan")
  fit <- lavaan::sem("
    ind60 =~ x1 + x2 + x3
    dem60 =~ y1 + a*y2 + b*y3 + c*y4
    dem65 =~ y5 + a*y6 + b*y7 + c*y8
    dem60 ~ ind60
    dem65 ~ ind60 + dem60
    y1 ~~ y5
    y2 ~~ y4 + y6
    y3 ~~ y7
    y4 ~~ y8
    y6 ~~ y8", data = lavaan::PoliticalDemocracy)
  inputs <- model_inputs(fit)
  std <- inputs$standardized
  # copies 6:8 of the labelled loadings are collapsed as in the model's units
  keep <- setdiff(1:31, 6:8)
  pt <- lavaan::parTable(fit)
  free <- pt[pt$free > 0L, ][order(pt$free[pt$free > 0L]), ]
  sol <- lavaan::standardizedSolution(fit, remove.eq = FALSE)
  expect_equal(unname(std$estimates), sol$est.std[match(free$id[keep], pt$id)], tolerance = 1e-10)
  variance <- free$op[keep] == "~~" & free$lhs[keep] == free$rhs[keep]
  lavaan_cov <- lavaan::lavInspect(fit, "vcov.std.all")[keep, keep]
  expect_equal(unname(std$covmatrix[!variance, !variance]), unname(lavaan_cov[!variance, !variance]),
               tolerance = 1e-6)
  # a variance is its estimate times a fixed factor: its covariance with itself scales by the square
  s <- inputs$scale[variance]
  expect_equal(diag(std$covmatrix)[variance], diag(inputs$covmatrix)[variance] * s^2, tolerance = 1e-12)
  expect_false(inherits(try(chol(std$covmatrix), silent = TRUE), "try-error"))
  expect_match(inputs$scale_note, "^lavaan's completely standardised solution")
  expect_output(print(inputs), "std\\.input")
})

test_that("check_mixed_scales() warns once about a group whose standard errors span orders of magnitude", {
  check <- parvolen:::check_mixed_scales
  inputs <- model_inputs(lm(mpg ~ ., data = mtcars))
  se <- sqrt(diag(inputs$covmatrix))
  penalized <- names(se) != "(Intercept)"
  cond <- tryCatch(check(se, NULL, penalized), warning = identity)
  expect_s3_class(cond, c("parvolen_scale_warning", "warning", "condition"), exact = TRUE)
  expect_identical(conditionMessage(cond), paste0(
    "The standard errors of the shrunk estimates span a factor of 120 (0.018 for 'disp' to 2.1 for 'vs'): ",
    "the estimates are in different units, and one prior variance cannot suit them all. ",
    "Give `scale` (what maps each estimate to a common unit, such as the standard deviation of ",
    "its predictor), or standardise the inputs (for a regression: scale() the predictors and the outcome)."))
  expect_identical(suppressWarnings(check(se, NULL, penalized)), "all")
  # the same estimates on the standardised scale: silent
  std_se <- sqrt(diag(parvolen:::standardized_inputs(inputs)$covmatrix))
  expect_no_warning(out <- check(std_se, NULL, penalized))
  expect_identical(out, character())
  expect_no_warning(check(se, NULL, penalized, orders = 3))

  # groups: the worst is named, the others in passing; unpenalized and
  # ungrouped estimates and single members do not count
  se <- c(a = 1, b = 500, c = 1, d = 2000, e = 1, f = 1e6, g = 1e-3)
  group <- factor(c("u", "u", "v", "v", "w", NA, "w"), levels = c("u", "v", "w"))
  penalized <- c(TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, FALSE)
  cond <- tryCatch(check(se, group, penalized), warning = identity)
  expect_match(conditionMessage(cond), "^The standard errors of the shrunk estimates of group 'v' span a factor of 2000 \\(1 for 'c' to 2000 for 'd'\\)")
  expect_match(conditionMessage(cond), "(Also: 'u'.)", fixed = TRUE)
  expect_identical(suppressWarnings(check(se, group, penalized)), c("u", "v"))
  expect_warning(check(unname(se), group, penalized), "\\(1 for estimate 3 to 2000 for estimate 4\\)")
  expect_no_warning(check(c(1, 1e5), NULL, c(TRUE, FALSE)))
})

test_that("one weighted likelihood standardises alike whichever layout writes it", {
  skip_if_not_installed("MASS")
  skip_if_not_installed("nnet")
  h <- MASS::housing
  h$High <- h$Sat == "High"
  wide <- stats::aggregate(cbind(High = Freq * High, Other = Freq * !High) ~ Infl + Type + Cont,
                           data = h, FUN = sum)
  long <- h[rep(seq_len(nrow(h)), h$Freq), ]
  fits <- list(
    "glm, weights = Freq" = glm(High ~ Infl + Type + Cont, binomial, data = h, weights = Freq),
    "glm, cbind(successes, failures)" = glm(cbind(High, Other) ~ Infl + Type + Cont, binomial, data = wide),
    "multinom, weights = Freq" = nnet::multinom(factor(High) ~ Infl + Type + Cont, data = h,
                                                weights = Freq, trace = FALSE),
    "multinom, a matrix of counts" = nnet::multinom(cbind(Other, High) ~ Infl + Type + Cont, data = wide,
                                                    trace = FALSE)
  )
  # one row per observation: the plain standard deviations are the reference
  mm <- model.matrix(~ Infl + Type + Cont, data = long)
  reference <- c("(Intercept)" = 1, apply(mm[, -1L], 2L, sd))
  for (layout in names(fits)) {
    inputs <- model_inputs(fits[[layout]])
    scale <- inputs$scale
    names(scale) <- sub("^High:", "", names(scale))
    expect_equal(scale, reference, tolerance = 1e-12, label = layout)
  }
  expect_equal(unname(model_inputs(fits[[1]])$scale["TypeAtrium"]), 0.3493358, tolerance = 1e-6)

  # relative weights (summing to less than the rows) count as weights of mean 1
  d <- data.frame(x = c(1.5, 3.1, 0.2, 4.8, 2.2, 5.9), y = c(3.1, 4.0, 2.2, 6.7, 4.9, 7.1),
                  w = c(1, 2, 0.5, 3, 1, 1))
  relative <- glm(y ~ x, gaussian(link = "log"), data = d, weights = w / sum(w))
  expect_equal(model_inputs(relative)$scale[["x"]], weighted_sd(d$x, d$w / sum(d$w)))
  expect_equal(model_inputs(relative)$scale[["x"]],
               model_inputs(glm(y ~ x, gaussian(link = "log"), data = d, weights = w * 6 / sum(w)))$scale[["x"]])
})
