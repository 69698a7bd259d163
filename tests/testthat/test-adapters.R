# Fitted models to estimates, covariance matrix and defaults.

political_democracy_equal_loadings <- function() {
  lavaan::sem('
    ind60 =~ x1 + x2 + x3
    dem60 =~ y1 + a*y2 + b*y3 + c*y4
    dem65 =~ y5 + a*y6 + b*y7 + c*y8
    dem60 ~ ind60
    dem65 ~ ind60 + dem60
    y1 ~~ y5
    y2 ~~ y4 + y6
    y3 ~~ y7
    y4 ~~ y8
    y6 ~~ y8', data = lavaan::PoliticalDemocracy)
}

test_that("a lavaan SEM with equality labels gives one estimate per free parameter", {
  skip_if_not_installed("lavaan")
  fit <- political_democracy_equal_loadings()
  inputs <- model_inputs(fit)
  est <- lavaan::coef(fit)
  v <- lavaan::vcov(fit)
  # lavaan's 31 free parameters hold three labelled pairs: copies 6:8 go
  first <- setdiff(seq_along(est), 6:8)
  expect_identical(names(inputs$estimates), names(est)[first])
  expect_identical(names(inputs$estimates)[1:9],
                   c("ind60=~x2", "ind60=~x3", "a", "b", "c", "dem60~ind60", "dem65~ind60",
                     "dem65~dem60", "y1~~y5"))
  expect_identical(unname(inputs$estimates), unname(est[first]))
  expect_equal(unname(inputs$covmatrix), unname(as.matrix(v)[first, first]))
  # the dropped copies were exact duplicates, so nothing of the likelihood is lost
  expect_equal(unname(as.matrix(v)[6:8, ]), unname(as.matrix(v)[3:5, ]))
  expect_false(inherits(try(chol(inputs$covmatrix), silent = TRUE), "try-error"))
  # regressions shrunk, everything else (loadings, covariances, variances) not
  expect_setequal(setdiff(names(inputs$estimates), inputs$unpenalized),
                  c("dem60~ind60", "dem65~ind60", "dem65~dem60"))
  expect_identical(unname(inputs$terms[c("a", "dem65~dem60", "y1~~y5", "x1~~x1")]),
                   c("dem60=~", "dem65~", "y1~~", "x1~~"))

  shrunk <- parvolen(fit, group = "terms", chains = 2, iterations = 200, burnin = 50, seed = 3)
  expect_identical(shrunk$estimates, inputs$estimates)
  expect_identical(names(which(shrunk$penalized)), c("dem60~ind60", "dem65~ind60", "dem65~dem60"))
  expect_identical(levels(shrunk$group), c("dem60~", "dem65~"))
  expect_identical(posterior::variables(shrunk$draws),
                   c(names(inputs$estimates), "lambda2[dem60~]", "lambda2[dem65~]"))
  expect_true(shrunk$settings$intercept_default)
  expect_output(print(shrunk), "only the `~` parameters of a lavaan model are shrunk by default")
})

test_that("lavaan CFA: operators choose what is shrunk; equality constraints collapse; others are refused", {
  skip_if_not_installed("lavaan")
  hs <- lavaan::cfa("visual =~ x1 + x2 + x3
                     textual =~ x4 + x5 + x6
                     speed =~ x7 + x8 + x9", data = lavaan::HolzingerSwineford1939)
  loadings <- c("visual=~x2", "visual=~x3", "textual=~x5", "textual=~x6", "speed=~x8", "speed=~x9")
  inputs <- model_inputs(hs, shrink = "=~")
  expect_length(inputs$estimates, 21L)
  expect_setequal(setdiff(names(inputs$estimates), inputs$unpenalized), loadings)
  both <- model_inputs(hs, shrink = c("=~", "~~"))
  # covariances between factors are shrunk, variances never
  expect_setequal(setdiff(names(both$estimates), both$unpenalized),
                  c(loadings, "visual~~textual", "visual~~speed", "textual~~speed"))
  fit <- parvolen(inputs, chains = 1, iterations = 100, burnin = 20, seed = 1)
  expect_identical(names(which(fit$penalized)), loadings)

  # `v1 == v2` collapses, `v1 == 2 * v2` cannot
  eq <- lavaan::sem("dem60 =~ y1 + y2 + y3 + y4
                     dem65 =~ y5 + y6 + y7 + y8
                     dem65 ~ dem60
                     y1 ~~ v1*y1
                     y5 ~~ v2*y5
                     v1 == v2", data = lavaan::PoliticalDemocracy)
  expect_true("v1" %in% names(model_inputs(eq)$estimates))
  expect_false("v2" %in% names(model_inputs(eq)$estimates))
  expect_length(model_inputs(eq)$estimates, length(lavaan::coef(eq)) - 1L)
  # group.equal copies are named after the parameter, not lavaan's ".p2."
  mg <- lavaan::cfa("visual =~ x1 + x2 + x3", data = lavaan::HolzingerSwineford1939,
                    group = "school", group.equal = "loadings")
  expect_identical(names(model_inputs(mg)$estimates)[1:2], c("visual=~x2", "visual=~x3"))
})

test_that("regression models give their terms, and group = \"terms\" groups dummy coefficients", {
  fit <- lm(mpg ~ wt + factor(cyl) + factor(gear), data = mtcars)
  shrunk <- parvolen(fit, group = "terms", chains = 1, iterations = 50, burnin = 10, seed = 1)
  expect_identical(as.character(shrunk$group),
                   c(NA, "wt", "factor(cyl)", "factor(cyl)", "factor(gear)", "factor(gear)"))
  expect_identical(levels(shrunk$group), c("wt", "factor(cyl)", "factor(gear)"))
  # shrinking the intercept too gives it a group of its own
  all <- parvolen(fit, group = "terms", unpenalized = NULL, chains = 1, iterations = 50, seed = 1)
  expect_identical(levels(all$group), c("(Intercept)", "wt", "factor(cyl)", "factor(gear)"))
  skip_if_not_installed("nlme")
  lme_fit <- nlme::lme(distance ~ age + Sex, random = ~ 1 | Subject, data = nlme::Orthodont)
  inputs <- model_inputs(lme_fit)
  expect_identical(inputs$estimates, nlme::fixef(lme_fit))
  expect_identical(unname(inputs$terms), c("(Intercept)", "age", "Sex"))
})

test_that("matrix coefficients are flattened under vcov()'s names, S4 models use their S4 methods", {
  skip_if_not_installed("nnet")
  mn <- nnet::multinom(factor(cyl) ~ wt + qsec, data = mtcars, trace = FALSE)
  inputs <- model_inputs(mn)
  expect_identical(names(inputs$estimates), rownames(vcov(mn)))
  expect_identical(inputs$estimates[["8:wt"]], coef(mn)["8", "wt"])
  expect_identical(inputs$unpenalized, c("6:(Intercept)", "8:(Intercept)"))
  expect_identical(unname(inputs$terms[c("6:wt", "8:wt", "8:qsec")]), c("wt", "wt", "qsec"))
  mlm <- lm(cbind(mpg, qsec) ~ wt + hp, data = mtcars)
  inputs <- model_inputs(mlm)
  expect_identical(names(inputs$estimates), rownames(vcov(mlm)))
  expect_identical(inputs$estimates[["qsec:hp"]], coef(mlm)["hp", "qsec"])

  mle <- stats4::mle(function(m = 0) -sum(dnorm(c(1.2, 0.8, 1.1), m, 1, log = TRUE)))
  # nothing tells a likelihood's parameters apart: they are chosen by name
  expect_equal(model_inputs(mle, shrink = "m")$estimates, stats4::coef(mle))
  expect_equal(model_inputs(mle, shrink = "m")$covmatrix, stats4::vcov(mle), ignore_attr = TRUE)
})
