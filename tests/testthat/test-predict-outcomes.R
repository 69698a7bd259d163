# Draws of new observations (predict(type = "prediction")): each draw's mean
# response through the family's sampling distribution. Checked against
# predict.lm()'s prediction intervals, closed-form moments, and coverage on
# new rows drawn from a known truth.

known_truth <- function(m) {
  d <- data.frame(x1 = rnorm(m), x2 = rnorm(m), x3 = rnorm(m), expo = runif(m, 1, 10),
                  trials = sample(1:20, m, TRUE))
  d$eta <- 0.3 + 0.5 * d$x1 - 0.4 * d$x2
  d
}

test_that("new observations: shapes, one seed one result, NA rows", {
  model <- lm(mpg ~ wt + hp, data = mtcars)
  fit <- parvolen(model, chains = 2, iterations = 300, seed = 1)
  new <- data.frame(wt = c(2.5, NA, 3.5), hp = c(100, 150, 200))
  set.seed(5)
  a <- predict(fit, new, type = "prediction", draws = TRUE)
  set.seed(5)
  b <- predict(fit, new, type = "prediction", draws = TRUE)
  expect_identical(a, b)
  expect_identical(dim(a), c(600L, 3L))
  expect_identical(colnames(a), c("1", "2", "3"))
  expect_true(all(is.na(a[, 2])) && !anyNA(a[, -2]))
  p <- predict(fit, new, type = "prediction")
  expect_named(p, c("mean", "median", "sd", "lower", "upper"))
  # wider than the interval of the mean, around the same centre
  mean_only <- predict(fit, new, type = "response")
  expect_true(all((p$sd > 2 * mean_only$sd)[-2]))
  expect_equal(p$mean[-2], mean_only$mean[-2], tolerance = 0.1)
  expect_identical(dim(predict(fit, new[0, ], type = "prediction", draws = TRUE)), c(600L, 0L))
})

test_that("lm: the prediction intervals of a flat-ish posterior are predict.lm()'s", {
  set.seed(21)
  d <- known_truth(400)
  d$y <- 2 * d$eta + rnorm(400, sd = 1.5)
  model <- lm(y ~ x1 + x2, data = d)
  fit <- parvolen(model, chains = 2, iterations = 2000, seed = 2)
  new <- known_truth(5)
  set.seed(3)
  ours <- predict(fit, new, type = "prediction", level = 0.9)
  theirs <- predict(model, new, interval = "prediction", level = 0.9)
  expect_equal(ours$upper - ours$lower, unname(theirs[, "upr"] - theirs[, "lwr"]), tolerance = 0.05)
  expect_equal(ours$median, unname(theirs[, "fit"]), tolerance = 0.1)
})

test_that("90% prediction intervals hold about 90% of new rows from the same truth", {
  skip_if_not_installed("MASS")
  cases <- list(
    gaussian = list(function(d) 2 * d$eta + rnorm(nrow(d), sd = 1.5),
                    function(d) lm(y ~ x1 + x2 + x3, data = d)),
    binomial_trials = list(function(d) rbinom(nrow(d), d$trials, plogis(d$eta)),
                           function(d) glm(cbind(y, trials - y) ~ x1 + x2 + x3, binomial, data = d),
                           function(d) d$y / d$trials),
    poisson_offset = list(function(d) rpois(nrow(d), d$expo * exp(d$eta)),
                          function(d) glm(y ~ x1 + x2 + x3, poisson, data = d, offset = log(expo))),
    negative_binomial = list(function(d) rnbinom(nrow(d), size = 2, mu = exp(1 + d$eta)),
                             function(d) MASS::glm.nb(y ~ x1 + x2 + x3, data = d)),
    gamma = list(function(d) rgamma(nrow(d), shape = 3, rate = 3 / exp(d$eta)),
                 function(d) glm(y ~ x1 + x2 + x3, Gamma(link = "log"), data = d)),
    beta = list(function(d) rbeta(nrow(d), 10 * plogis(d$eta), 10 * (1 - plogis(d$eta))),
                function(d) betareg::betareg(y ~ x1 + x2 + x3, data = d)),
    beta_precision_model = list(function(d) {
      phi <- exp(3 + 0.5 * d$x3)
      rbeta(nrow(d), phi * plogis(d$eta), phi * (1 - plogis(d$eta)))
    }, function(d) betareg::betareg(y ~ x1 + x2 + x3 | x3, data = d)),
    # the truth from statmod's sampler, not the package's
    inverse_gaussian = list(function(d) statmod::rinvgauss(nrow(d), mean = exp(d$eta), shape = 4),
                            function(d) glm(y ~ x1 + x2 + x3, inverse.gaussian(link = "log"), data = d))
  )
  for (name in names(cases)) {
    if (name == "inverse_gaussian" && !requireNamespace("statmod", quietly = TRUE)) next
    if (startsWith(name, "beta") && !requireNamespace("betareg", quietly = TRUE)) next
    case <- cases[[name]]
    set.seed(300 + match(name, names(cases)))
    d <- known_truth(150)
    d$y <- case[[1]](d)
    new <- known_truth(400)
    new$y <- case[[1]](new)
    fit <- parvolen(suppressWarnings(case[[2]](d)), chains = 2, iterations = 1000, seed = 1)
    p <- predict(fit, new, type = "prediction", level = 0.9)
    y <- if (length(case) == 3L) case[[3]](new) else new$y
    coverage <- mean(p$lower <= y & y <= p$upper)
    expect_gt(coverage, 0.8, label = name)
    expect_lt(coverage, 0.98, label = name)
  }
})

test_that("binomial draws are proportions of the row's trials; inverse gaussian draws have its moments", {
  set.seed(4)
  d <- known_truth(100)
  d$hits <- rbinom(100, d$trials, plogis(d$eta))
  model <- glm(cbind(hits, trials - hits) ~ x1 + x2, binomial, data = d)
  fit <- parvolen(model, chains = 2, iterations = 300, seed = 1)
  new <- data.frame(x1 = c(0, 1), x2 = c(1, 0), hits = 0, trials = c(3, 1))
  y <- predict(fit, new, type = "prediction", draws = TRUE)
  expect_true(all(y[, 1] %in% ((0:3) / 3)) && all(y[, 2] %in% 0:1))
  expect_error(predict(fit, new[, c("x1", "x2")], type = "prediction"),
               "^`newdata` lacks 'hits', 'trials', which type = \"prediction\" needs for the numbers of trials",
               class = "parvolen_input_error")
  # mean mu, variance mu^3 / lambda
  set.seed(8)
  x <- parvolen:::rinverse_gaussian(rep(2, 2e5), rep(3, 2e5))
  expect_equal(mean(x), 2, tolerance = 0.01)
  expect_equal(var(x), 8 / 3, tolerance = 0.03)
  skip_if_not_installed("statmod")
  expect_gt(suppressWarnings(ks.test(x[1:5000], statmod::pinvgauss, mean = 2, shape = 3))$p.value, 1e-3)
  # a mean far above the shape: the smaller root without cancellation
  wide <- parvolen:::rinverse_gaussian(rep(1e6, 5000), rep(0.01, 5000))
  expect_true(all(wide > 0))
  expect_gt(suppressWarnings(ks.test(wide, statmod::pinvgauss, mean = 1e6, shape = 0.01))$p.value, 1e-3)
})

test_that("what cannot be drawn is refused by name", {
  quasi <- glm(carb ~ wt, quasipoisson, data = mtcars)
  fit <- parvolen(quasi, chains = 1, iterations = 100, seed = 1)
  expect_error(predict(fit, type = "prediction"), "^`type` = \"prediction\" needs a sampling distribution; the quasipoisson",
               class = "parvolen_input_error")
  weighted <- glm(carb ~ wt, poisson, data = mtcars, weights = gear)
  fit <- parvolen(weighted, chains = 1, iterations = 100, seed = 1)
  expect_warning(predict(fit, mtcars[1:2, ], type = "prediction"), "do not change the distribution",
                 class = "parvolen_prediction_warning")
  fractional <- suppressWarnings(glm(am ~ wt, binomial, data = mtcars, weights = drat))
  fit <- parvolen(fractional, chains = 1, iterations = 100, seed = 1)
  expect_error(predict(fit, type = "prediction"), "numbers of trials \\(its prior weights\\) are not all whole",
               class = "parvolen_input_error")
  skip_if_not_installed("lme4")
  mixed <- lme4::lmer(mpg ~ wt + (1 | cyl), data = mtcars)
  fit <- parvolen(mixed, chains = 1, iterations = 100, seed = 1)
  expect_error(predict(fit, type = "prediction"), "^`type` = \"prediction\" draws new observations of linear",
               class = "parvolen_input_error")
  skip_if_not_installed("mice")
  imp <- mice::mice(mice::nhanes, m = 2, seed = 1, printFlag = FALSE)
  pooled <- parvolen(with(imp, lm(chl ~ age)), chains = 1, iterations = 100, seed = 1)
  expect_error(predict(pooled, data.frame(age = 1), type = "prediction"),
               "beta regressions; for pooled imputations use type = \"response\"", class = "parvolen_input_error")
})

test_that("a negative binomial's new counts take each draw's own theta", {
  skip_if_not_installed("MASS")
  model <- MASS::glm.nb(Days ~ Sex + Age, MASS::quine)
  fit <- parvolen(model, chains = 2, iterations = 300, seed = 1)
  new <- MASS::quine[c(1, 40, 100), ]
  mu <- predict(fit, new, type = "response", draws = TRUE)
  theta <- exp(as.matrix(fit)[, "Log(theta)"])
  expect_gt(sd(theta), 0.1)
  set.seed(5)
  got <- predict(fit, new, type = "prediction", draws = TRUE)
  set.seed(5)
  expected <- matrix(rnbinom(length(mu), size = rep(theta, ncol(mu)), mu = mu), nrow(mu))
  expect_equal(unname(got), expected)
})
