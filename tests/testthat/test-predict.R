# Predictions from the stored model: the linear predictor is the model
# matrix times the coefficient draws, checked against the models' own
# predict() with the coefficients replaced.

birthwt_data <- function() {
  bw <- MASS::birthwt
  bw$race <- factor(bw$race, labels = c("white", "black", "other"))
  bw
}

test_that("glm: link and response against predict.glm() with the shrunk coefficients", {
  skip_if_not_installed("MASS")
  bw <- birthwt_data()
  model <- glm(low ~ age + lwt + race + smoke + ht, family = binomial, data = bw)
  fit <- parvolen(model, chains = 2, iterations = 500, burnin = 200, seed = 5)
  new <- bw[c(3, 50, 120), ]
  link <- predict(fit, new)
  expect_named(link, c("mean", "median", "sd", "lower", "upper"))
  expect_identical(rownames(link), rownames(new))
  swapped <- model
  swapped$coefficients[] <- coef(fit, type = "mean")
  expect_equal(link$mean, unname(predict(swapped, new)), tolerance = 1e-10)
  draws <- predict(fit, new, draws = TRUE)
  expect_identical(dim(draws), c(1000L, 3L))
  expect_equal(draws, as.matrix(fit)[, names(coef(model))] %*% t(model.matrix(model)[c(3, 50, 120), ]),
               ignore_attr = TRUE)
  response <- predict(fit, new, type = "response", draws = TRUE)
  expect_equal(response, plogis(draws))
  summary <- predict(fit, new, type = "response", level = 0.5)
  expect_equal(summary$lower, unname(apply(plogis(draws), 2, quantile, 0.25)))
  # a level of a factor that only new data holds is refused as model.frame() refuses it
  expect_error(predict(fit, transform(new, race = "martian")))
  expect_equal(fitted(fit), colMeans(predict(fit, type = "response", draws = TRUE)))
  expect_identical(nobs(fit), 189L)
})

test_that("lm, lme4 and nlme fixed parts, and multinom", {
  skip_if_not_installed("lme4")
  skip_if_not_installed("nlme")
  skip_if_not_installed("nnet")
  new <- data.frame(wt = c(2.5, 3.5), hp = c(100, 200), cyl = c(4, 8))
  fits <- list(
    lm = lm(mpg ~ wt + hp, data = mtcars),
    lmer = lme4::lmer(mpg ~ wt + hp + (1 | cyl), data = mtcars),
    lme = nlme::lme(mpg ~ wt + hp, random = ~ 1 | cyl, data = mtcars)
  )
  for (model in fits) {
    fit <- parvolen(model, chains = 2, iterations = 300, seed = 1)
    mean <- coef(fit, type = "mean")
    expect_equal(predict(fit, new)$mean, unname(drop(cbind(1, as.matrix(new[, c("wt", "hp")])) %*% mean)))
    expect_equal(predict(fit, new, type = "response"), predict(fit, new))
    expect_length(fitted(fit), 32L)
  }
  mm <- nnet::multinom(factor(gear) ~ wt + am, data = mtcars, trace = FALSE)
  fit <- parvolen(mm, chains = 2, iterations = 300, seed = 1)
  p <- predict(fit, new_data <- data.frame(wt = c(2.5, 3.5), am = c(1, 0)), type = "response")
  expect_identical(p$outcome, rep(c("3", "4", "5"), each = 2))
  expect_equal(c(tapply(p$mean, p$observation, sum)), c("1" = 1, "2" = 1))
  draws <- predict(fit, new_data, type = "response", draws = TRUE)
  beta <- as.matrix(fit)
  eta4 <- beta[, c("4:(Intercept)", "4:wt", "4:am")] %*% rbind(1, new_data$wt, new_data$am)
  eta5 <- beta[, c("5:(Intercept)", "5:wt", "5:am")] %*% rbind(1, new_data$wt, new_data$am)
  expect_equal(draws[, , "4"], exp(eta4) / (1 + exp(eta4) + exp(eta5)), ignore_attr = TRUE)
  expect_identical(dim(predict(fit, new_data, draws = TRUE)), c(600L, 2L, 2L))
})

test_that("gam: predictions need the smooths shrunk too", {
  skip_if_not_installed("mgcv")
  model <- mgcv::gam(mpg ~ wt + s(hp, k = 5), data = mtcars)
  parametric <- suppressMessages(parvolen(model, chains = 1, iterations = 100, seed = 1))
  expect_error(predict(parametric), "columns 's\\(hp\\).1', .* have no estimate", class = "parvolen_input_error")
  whole <- suppressMessages(parvolen(model_inputs(model, shrink = "smooth"), chains = 1, iterations = 100,
                                     seed = 1))
  whole$inputs$model <- model
  new <- data.frame(wt = c(2.5, 3.5), hp = c(100, 200))
  beta <- as.matrix(whole)[, names(whole$estimates)]
  x <- predict(model, new, type = "lpmatrix")
  expect_equal(predict(whole, new)$mean, unname(drop(x %*% colMeans(beta[, colnames(x)]))))
})

test_that("fits without a known design are refused by name", {
  fit <- quick_fit()
  expect_error(predict(fit), "^`object` holds no fitted model: it was fitted to a vector of estimates",
               class = "parvolen_input_error")
  expect_error(nobs(fit), "^`object` holds no fitted model", class = "parvolen_input_error")
  via_inputs <- parvolen(model_inputs(lm(mpg ~ wt, data = mtcars)), chains = 1, iterations = 100, seed = 1)
  expect_error(fitted(via_inputs), "the result of model_inputs\\(\\); give parvolen\\(\\) the model itself",
               class = "parvolen_input_error")
  expect_error(predict(parvolen(lm(mpg ~ wt, data = mtcars), chains = 1, iterations = 100, seed = 1),
                       mtcars, type = "resp0nse"), "^`type` must be one of", class = "parvolen_input_error")
  skip_if_not_installed("lavaan")
  sem <- lavaan::sem("ind60 =~ x1 + x2 + x3\n dem60 =~ y1 + y2 + y3 + y4\n dem60 ~ ind60",
                     data = lavaan::PoliticalDemocracy)
  fit <- parvolen(sem, chains = 1, iterations = 100, seed = 1)
  expect_error(predict(fit), "holds a lavaan model", class = "parvolen_input_error")
})
