# The weak prior of the exact target: which estimates take it, by class and
# by the separation check, and the posterior it gives where the flat prior's
# is improper.

weak_of <- function(model, ...) {
  inputs <- model_inputs(model)
  problem <- suppressWarnings(parvolen:::new_problem(inputs, ...), classes = "parvolen_separation_warning")
  parvolen:::weak_prior(problem, inputs)
}

test_that("the estimates whose flat prior leaves the exact posterior improper take the weak prior", {
  skip_if_not_installed("MASS")
  skip_if_not_installed("pscl")
  skip_if_not_installed("glmmTMB")
  data("bioChemists", package = "pscl", envir = environment())
  data("Salamanders", package = "glmmTMB", envir = environment())
  none <- glm(low ~ age + lwt + smoke, binomial, data = MASS::birthwt)
  no_events <- suppressWarnings(glm(low ~ age + lwt + smoke + ht, binomial, data = MASS::birthwt[1:80, ]))
  quine <- MASS::glm.nb(Days ~ Sex + Age + Eth, MASS::quine)
  cases <- list(
    list(model = none, names = NULL),
    list(model = lm(mpg ~ wt + hp, mtcars), names = NULL),
    # every outcome is 0: the slopes' standard errors are huge, and the
    # intercept, where the fit stopped, is uninformed: centred at 0
    list(model = no_events, names = "(Intercept)", mean = 0, companions = integer(0)),
    list(model = no_events, args = list(unpenalized = NULL, unpenalized_default = FALSE), names = NULL),
    # informed: centred at the estimate
    list(model = quine, names = "Log(theta)", mean = log(quine$theta), companions = integer(0)),
    # the zero part's slope is free where its intercept runs off
    list(model = pscl::zeroinfl(art ~ fem + kid5 + ment | ment, bioChemists), names = "zero_(Intercept)",
         companions = 6L),
    list(model = pscl::zeroinfl(art ~ fem + kid5 + ment | ment, bioChemists, dist = "negbin"),
         names = c("zero_(Intercept)", "count_Log(theta)")),
    list(model = pscl::hurdle(art ~ fem + kid5 + ment | ment, bioChemists), names = NULL),
    list(model = pscl::hurdle(art ~ fem + kid5 + ment | ment, bioChemists, dist = "negbin"),
         names = "count_Log(theta)"),
    # its zero part's intercept is uninformed (a standard error above 10):
    # every unshrunk estimate takes the prior, as in a separated fit
    list(model = pscl::hurdle(art ~ fem + kid5 + ment | ment, bioChemists, dist = "negbin", zero.dist = "negbin"),
         names = c("count_(Intercept)", "zero_(Intercept)", "count_Log(theta)", "zero_Log(theta)")),
    list(model = glmmTMB::glmmTMB(count ~ mined, zi = ~ mined, family = glmmTMB::nbinom2, data = Salamanders),
         names = c("zi~(Intercept)", "d~(Intercept)"), companions = 4L),
    list(model = glmmTMB::glmmTMB(count ~ mined, family = poisson, data = Salamanders), names = NULL),
    list(model = MASS::polr(Sat ~ Infl + Type, weights = Freq, data = MASS::housing, Hess = TRUE), names = NULL))
  for (cs in cases) {
    label <- paste(class(cs$model)[1L], deparse1(formula(cs$model)), deparse1(cs$args))
    weak <- do.call(weak_of, c(list(cs$model), cs$args))
    expect_identical(weak$names, cs$names, label = label)
    if (!is.null(cs$mean)) expect_equal(weak$mean, cs$mean, label = label)
    if (!is.null(cs$companions)) expect_identical(weak$companions, cs$companions, label = label)
    if (!is.null(weak)) expect_identical(weak$sd, 10, label = label)
  }
  # a shrunk log(theta) has its shrinkage prior
  shrunk <- suppressWarnings(parvolen:::new_problem(model_inputs(quine), unpenalized = "(Intercept)",
                                                    unpenalized_default = FALSE),
                             classes = "parvolen_scale_warning")
  expect_null(parvolen:::weak_prior(shrunk, model_inputs(quine)))
})

test_that("a logistic regression without events has the exact posterior the weak prior gives it", {
  skip_on_cran()
  # flat on the intercept, the posterior is improper: every outcome is 0,
  # and the likelihood tends to 1 as the intercept goes to minus infinity
  d <- data.frame(x = seq(-1, 1, length.out = 20), y = 0)
  model <- suppressWarnings(glm(y ~ x, binomial, data = d))
  sx <- sd(d$x)
  log_target <- function(a, b) {
    lik <- 0
    for (x in d$x) lik <- lik + plogis(outer(a, b * x, `+`), lower.tail = FALSE, log.p = TRUE)
    lik + dnorm(a, 0, 10, log = TRUE) + outer(rep(0, length(a)), dnorm(b * sx, 0, 1, log = TRUE), `+`)
  }
  a <- seq(-50, 20, by = 0.05)
  b <- seq(-6, 6, by = 0.02) / sx
  p <- exp(log_target(a, b) - max(log_target(a, b)))
  p <- p / sum(p)
  want <- c(a_mean = sum(rowSums(p) * a), b_mean = sum(colSums(p) * b))
  want <- c(want, a_sd = sqrt(sum(rowSums(p) * (a - want[["a_mean"]])^2)),
            b_sd = sqrt(sum(colSums(p) * (b - want[["b_mean"]])^2)))
  fit <- suppressWarnings(parvolen(model, prior = prior_ridge(fixed_lambda2 = 1), likelihood = "exact",
                                   chains = 4, iterations = 5000, seed = 3),
                          classes = "parvolen_separation_warning")
  expect_identical(fit$settings$weak_prior$names, "(Intercept)")
  for (v in c("a", "b")) {
    draws <- posterior::extract_variable_matrix(fit$draws, c(a = "(Intercept)", b = "x")[[v]])
    expect_lt(abs(mean(draws) - want[[paste0(v, "_mean")]]), 4 * posterior::mcse_mean(draws), label = v)
    expect_lt(abs(sd(draws) - want[[paste0(v, "_sd")]]), 4 * posterior::mcse_sd(draws), label = v)
  }
  # the prior is far from the likelihood's edge: the intercept spreads over it
  expect_gt(want[["a_sd"]], 5)
})

test_that("a polr fit made without its Hessian gives its inputs quietly, with the refit's covariance", {
  skip_if_not_installed("MASS")
  quiet <- MASS::polr(Sat ~ Infl + Type, weights = Freq, data = MASS::housing)
  hess <- MASS::polr(Sat ~ Infl + Type, weights = Freq, data = MASS::housing, Hess = TRUE)
  out <- capture.output(said <- testthat::capture_messages(inputs <- model_inputs(quiet)))
  expect_identical(out, character())
  expect_identical(said, character())
  # the covariance is vcov()'s, which refits from the estimates (and so
  # differs from a fit made with its Hessian in the fifth digit)
  v <- suppressMessages(vcov(quiet))
  expect_identical(inputs$covmatrix, v[rownames(inputs$covmatrix), colnames(inputs$covmatrix)])
  expect_equal(inputs$covmatrix, model_inputs(hess)$covmatrix, tolerance = 1e-4)
  # the default's check reads the inputs again: still nothing on the console
  out <- capture.output(said <- testthat::capture_messages(parvolen(quiet, chains = 2, iterations = 300, seed = 1)))
  expect_identical(out, character())
  expect_false(any(grepl("Hessian", said)))
})

test_that("negative binomial likelihoods tend to the Poisson one as theta runs off, as R's densities do", {
  skip_if_not_installed("MASS")
  skip_if_not_installed("pscl")
  skip_if_not_installed("glmmTMB")
  # a weak prior lets log(theta) reach 30 and beyond, where a difference of
  # two lgamma() of theta keeps no digit (the likelihood came out 5,000 log
  # units above its maximum)
  data("bioChemists", package = "pscl", envir = environment())
  data("Salamanders", package = "glmmTMB", envir = environment())
  y <- bioChemists$art
  nb <- MASS::glm.nb(art ~ fem + kid5 + ment, bioChemists)
  zinb <- pscl::zeroinfl(art ~ fem + kid5 + ment | ment, bioChemists, dist = "negbin")
  hnb <- pscl::hurdle(art ~ fem + kid5 + ment | ment, bioChemists, dist = "negbin", zero.dist = "negbin")
  tmb2 <- glmmTMB::glmmTMB(count ~ mined, family = glmmTMB::nbinom2, data = Salamanders)
  tmb1 <- glmmTMB::glmmTMB(count ~ mined, family = glmmTMB::nbinom1, data = Salamanders)
  mu <- function(b, x) exp(drop(x %*% b))
  cases <- list(
    list(model = nb, aux = "Log(theta)", reference = function(b, size) {
      sum(dnbinom(y, size = size, mu = mu(b[1:4], model.matrix(nb)), log = TRUE))
    }),
    list(model = zinb, aux = "count_Log(theta)", reference = function(b, size) {
      m <- mu(b[1:4], model.matrix(zinb, "count"))
      p <- plogis(drop(model.matrix(zinb, "zero") %*% b[5:6]))
      sum(ifelse(y == 0, log(p + (1 - p) * dnbinom(0, size = size, mu = m)),
                 log(1 - p) + dnbinom(y, size = size, mu = m, log = TRUE)))
    }),
    # the zero hurdle's theta stays at its estimate; the count part's runs
    list(model = hnb, aux = "count_Log(theta)", reference = function(b, size) {
      m <- mu(b[1:4], model.matrix(hnb, "count"))
      p0 <- dnbinom(0, size = exp(b[["zero_Log(theta)"]]), mu = mu(b[5:6], model.matrix(hnb, "zero")))
      sum(ifelse(y == 0, log(p0), log1p(-p0) + dnbinom(y, size = size, mu = m, log = TRUE) -
                   pnbinom(0, size = size, mu = m, lower.tail = FALSE, log.p = TRUE)))
    }),
    # TMB's own density, read at log theta 20 beyond it: within 1e-4
    list(model = tmb2, aux = "d~(Intercept)", tolerance = 1e-6, reference = function(b, size) {
      sum(dnbinom(Salamanders$count, size = size, mu = mu(b[1:2], model.matrix(~ mined, Salamanders)), log = TRUE))
    }))
  for (cs in cases) {
    b <- model_inputs(cs$model)$estimates
    loglik <- model_loglik(cs$model)
    for (log_theta in c(1, 15, 30, 40, 60)) {
      at <- b
      at[[cs$aux]] <- log_theta
      label <- paste(class(cs$model)[1L], log_theta)
      expect_equal(loglik(at), cs$reference(at, exp(log_theta)), tolerance = cs$tolerance %||% 1e-9,
                   label = label)
    }
  }
  # nbinom1: the variance mu (1 + phi), the Poisson as phi goes to 0
  b <- model_inputs(tmb1)$estimates
  loglik <- model_loglik(tmb1)
  for (log_phi in c(-60, -30, 1)) {
    at <- b
    at[["d~(Intercept)"]] <- log_phi
    m <- mu(b[1:2], model.matrix(~ mined, Salamanders))
    expect_equal(loglik(at), sum(dnbinom(Salamanders$count, size = m / exp(log_phi), mu = m, log = TRUE)),
                 tolerance = 1e-5, label = log_phi)
  }
})
