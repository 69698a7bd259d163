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
  # gear by am is separated (no manual car has three gears): drat instead
  mm <- nnet::multinom(factor(gear) ~ wt + drat, data = mtcars, trace = FALSE)
  fit <- parvolen(mm, chains = 2, iterations = 300, seed = 1)
  p <- predict(fit, new_data <- data.frame(wt = c(2.5, 3.5), drat = c(3.9, 3.1)), type = "response")
  expect_identical(p$outcome, rep(c("3", "4", "5"), each = 2))
  expect_equal(c(tapply(p$mean, p$observation, sum)), c("1" = 1, "2" = 1))
  draws <- predict(fit, new_data, type = "response", draws = TRUE)
  beta <- as.matrix(fit)
  eta4 <- beta[, c("4:(Intercept)", "4:wt", "4:drat")] %*% rbind(1, new_data$wt, new_data$drat)
  eta5 <- beta[, c("5:(Intercept)", "5:wt", "5:drat")] %*% rbind(1, new_data$wt, new_data$drat)
  expect_equal(draws[, , "4"], exp(eta4) / (1 + exp(eta4) + exp(eta5)), ignore_attr = TRUE)
  expect_identical(dim(predict(fit, new_data, draws = TRUE)), c(600L, 2L, 2L))
})

test_that("gam: predictions need the smooths shrunk too", {
  skip_if_not_installed("mgcv")
  model <- mgcv::gam(mpg ~ wt + s(hp, k = 5), data = mtcars)
  parametric <- suppressMessages(parvolen(model, chains = 1, iterations = 100, seed = 1))
  expect_error(predict(parametric), "columns 's\\(hp\\).1', .* have no estimate", class = "parvolen_input_error")
  # the inputs carry the model: the fit of them predicts
  whole <- suppressMessages(parvolen(model_inputs(model, shrink = "smooth"), chains = 1, iterations = 100,
                                     seed = 1))
  new <- data.frame(wt = c(2.5, 3.5), hp = c(100, 200))
  beta <- as.matrix(whole)[, names(whole$estimates)]
  x <- predict(model, new, type = "lpmatrix")
  expect_equal(predict(whole, new)$mean, unname(drop(x %*% colMeans(beta[, colnames(x)]))))
  expect_identical(nobs(whole), 32L)
  # new data as for the other classes: NA rows, zero rows, a missing variable named
  holes <- predict(whole, transform(new, wt = c(NA, 3.5)))
  expect_identical(c(is.na(holes$mean)), c(TRUE, FALSE))
  expect_equal(holes$mean[2], predict(whole, new)$mean[2])
  expect_identical(dim(predict(whole, new[0, ])), c(0L, 5L))
  expect_error(predict(whole, new["wt"]), "^`newdata` lacks the variable 'hp'", class = "parvolen_input_error")
})

test_that("fits without a known design are refused by name", {
  fit <- quick_fit()
  expect_error(predict(fit), "^`object` holds no fitted model: it was fitted to a vector of estimates",
               class = "parvolen_input_error")
  expect_error(nobs(fit), "^`object` holds no fitted model", class = "parvolen_input_error")
  by_hand <- new_model_inputs(c(a = 1, b = 2), diag(2), terms = c("a", "b"))
  expect_error(fitted(parvolen(by_hand, chains = 1, iterations = 100, seed = 1)),
               "inputs made without one; give parvolen\\(\\) the model, or model_inputs\\(\\) of it",
               class = "parvolen_input_error")
  expect_error(predict(parvolen(lm(mpg ~ wt, data = mtcars), chains = 1, iterations = 100, seed = 1),
                       mtcars, type = "resp0nse"), "^`type` must be one of", class = "parvolen_input_error")
  skip_if_not_installed("lavaan")
  sem <- lavaan::sem("ind60 =~ x1 + x2 + x3\n dem60 =~ y1 + y2 + y3 + y4\n dem60 ~ ind60",
                     data = lavaan::PoliticalDemocracy)
  fit <- parvolen(sem, chains = 1, iterations = 100, seed = 1)
  expect_error(predict(fit), "holds a lavaan model", class = "parvolen_input_error")
})

# Counts with an exposure: the offset as an argument, as a formula term, or
# both; and a factor, so that new data exercise the model's levels.
exposure_data <- function(n = 150) {
  set.seed(11)
  d <- data.frame(x1 = rnorm(n), x2 = rnorm(n), f = factor(sample(c("a", "b", "c"), n, TRUE)),
                  expo = runif(n, 1, 20), days = runif(n, 5, 9))
  d$y <- rpois(n, d$expo * exp(0.5 + 0.3 * d$x1 - 0.2 * d$x2 + 0.4 * (d$f == "b")))
  d
}

test_that("offsets: the design's linear predictor is the model's own, on new data and its own", {
  skip_if_not_installed("lme4")
  d <- exposure_data()
  new <- d[c(2, 40, 90), ]
  new$expo <- c(1, 10, 100)
  glmer_fit <- suppressMessages(lme4::glmer(incidence ~ period + offset(log(size)) + (1 | herd),
                                            data = lme4::cbpp, family = poisson))
  cases <- list(
    argument = list(glm(y ~ x1 + x2 + f, poisson, data = d, offset = log(expo)), new),
    term = list(glm(y ~ x1 + x2 + f + offset(log(expo)), poisson, data = d), new),
    both = list(glm(y ~ x1 + f + offset(log(days)), poisson, data = d, offset = log(expo)), new),
    lm = list(lm(log(y + 1) ~ x1 + f + offset(0.1 * days), data = d, offset = log(expo)), new),
    glmer = list(glmer_fit, transform(lme4::cbpp[c(1, 20, 50), ], size = c(1, 10, 100)))
  )
  for (name in names(cases)) {
    model <- cases[[name]][[1]]
    newdata <- cases[[name]][[2]]
    beta <- if (inherits(model, "merMod")) lme4::fixef(model) else coef(model)
    reference <- function(nd) {
      if (inherits(model, "merMod")) predict(model, newdata = nd, re.form = NA)
      else if (is.null(nd)) predict(model) else predict(model, nd)
    }
    for (nd in list(newdata, NULL)) {
      design <- prediction_design(model, nd)
      eta <- drop(design$predictors[[1]] %*% beta[colnames(design$predictors[[1]])]) + design$offsets[[1]]
      expect_equal(unname(eta), unname(reference(nd)), tolerance = 1e-10, label = name)
    }
  }
})

test_that("offsets reach predict() and fitted() of the shrunk fit", {
  skip_if_not_installed("lme4")
  d <- exposure_data()
  model <- glm(y ~ x1 + x2 + f, poisson, data = d, offset = log(expo))
  fit <- parvolen(model, chains = 2, iterations = 500, seed = 3)
  new <- transform(d[c(2, 40, 90), ], expo = c(1, 10, 100))
  swapped <- model
  swapped$coefficients[] <- coef(fit, type = "mean")[names(coef(model))]
  expect_equal(predict(fit, new)$mean, unname(predict(swapped, new)), tolerance = 1e-10)
  # predict.glm() without new data returns the stored fit: give it the data
  expect_equal(predict(fit)$mean, unname(predict(swapped, d)), tolerance = 1e-10)
  # a flat-ish posterior (150 rows, strong effects): medians near predict.glm()
  expect_equal(predict(fit, new)$median, unname(predict(model, new)), tolerance = 0.05)
  expect_error(predict(fit, new[, c("x1", "x2", "f")]), "^`newdata` lacks the variable 'expo'",
               class = "parvolen_input_error")

  cbpp_fit <- suppressMessages(lme4::glmer(incidence ~ period + offset(log(size)) + (1 | herd),
                                           data = lme4::cbpp, family = poisson))
  shrunk <- parvolen(cbpp_fit, chains = 2, iterations = 500, seed = 3)
  fixed_part <- exp(predict(cbpp_fit, re.form = NA))
  # the fixed part's expected counts, not a rate per animal
  expect_equal(unname(fitted(shrunk)), unname(fixed_part), tolerance = 0.2)
})

test_that("newdata is taken as predict.glm() takes it", {
  d <- exposure_data()
  model <- glm(y ~ x1 + x2 + f, poisson, data = d, offset = log(expo))
  fit <- parvolen(model, chains = 2, iterations = 300, seed = 3)
  new <- d[c(2, 40, 90), ]
  swapped <- model
  swapped$coefficients[] <- coef(fit, type = "mean")[names(coef(model))]
  empty <- predict(fit, new[0, ])
  expect_identical(dim(empty), c(0L, 5L))
  expect_named(empty, c("mean", "median", "sd", "lower", "upper"))
  expect_identical(dim(predict(fit, new[0, ], type = "response", draws = TRUE)), c(600L, 0L))
  # one level of a factor, as a factor or a string
  for (one in list(factor("b"), "b")) {
    single <- transform(new[1, ], f = one)
    expect_equal(predict(fit, single)$mean, unname(predict(swapped, single)), tolerance = 1e-10)
  }
  # a missing predictor or offset: NA for that row, the others unchanged
  holes <- new
  holes$x1[1] <- NA
  holes$f[2] <- NA
  p <- predict(fit, holes, type = "response")
  expect_true(all(is.na(p[1:2, ])))
  expect_equal(p[3, ], predict(fit, new, type = "response")[3, ])
  expect_identical(is.na(predict(fit, holes, draws = TRUE)[1, ]), c(`2` = TRUE, `40` = TRUE, `90` = FALSE))
  # a column of NA alone, numeric or factor in the model
  for (v in c("x1", "f")) {
    blank <- new
    blank[[v]] <- NA
    expect_true(all(is.na(predict(fit, blank)$mean)), label = v)
  }
  refused <- list(
    list(new[, c("x2", "f", "expo")], "^`newdata` lacks the variable 'x1' that the model's predictions need"),
    list(new[, c("f", "expo")], "^`newdata` lacks the variables 'x1', 'x2'"),
    list(transform(new, f = c("a", "z", "q")), "^`newdata` holds levels of f that the model was not fitted to: 'z', 'q'"),
    list(transform(new, x1 = "3"), "^`newdata` does not match the model: variable 'x1' was fitted with type \"numeric\"")
  )
  for (case in refused) expect_error(predict(fit, case[[1]]), case[[2]], class = "parvolen_input_error")
  # what is no data at all is refused by name by the design too
  for (bad in list(mean, quote(x1), globalenv(), matrix(1:6, 2))) {
    expect_error(prediction_design(model, bad), "^`newdata` (must be a data frame|cannot)",
                 class = "parvolen_input_error")
  }
})

test_that("na.exclude: fitted() and predict() give every row of the data, NA where left out", {
  d <- exposure_data()
  d$x2[c(5, 9)] <- NA
  model <- glm(y ~ x1 + x2 + f, poisson, data = d, offset = log(expo), na.action = na.exclude)
  fit <- parvolen(model, chains = 2, iterations = 300, seed = 3)
  f <- fitted(fit)
  expect_identical(names(f), names(fitted(model)))
  expect_identical(which(is.na(f)), c(`5` = 5L, `9` = 9L))
  expect_equal(f[-c(5, 9)], fitted(model)[-c(5, 9)], tolerance = 0.1)
  expect_identical(dim(predict(fit, draws = TRUE)), c(600L, 150L))
  omitted <- update(model, na.action = na.omit)
  expect_length(fitted(parvolen(omitted, chains = 2, iterations = 300, seed = 3)), 148L)
})

test_that("a fit of model_inputs() predicts as the fit of the model", {
  skip_if_not_installed("lavaan")
  skip_if_not_installed("mice")
  model <- glm(am ~ wt + hp, data = mtcars, family = binomial)
  direct <- parvolen(model, chains = 2, iterations = 300, seed = 2)
  via <- parvolen(model_inputs(model), chains = 2, iterations = 300, seed = 2)
  new <- data.frame(wt = c(2.5, 3.5), hp = c(100, 200))
  expect_identical(predict(via, new), predict(direct, new))
  expect_identical(fitted(via), fitted(direct))
  expect_identical(nobs(via), 32L)
  sem <- lavaan::sem("ind60 =~ x1 + x2 + x3\n dem60 =~ y1 + y2 + y3 + y4\n dem60 ~ ind60",
                     data = lavaan::PoliticalDemocracy)
  expect_equal(nobs(parvolen(sem, chains = 1, iterations = 100, seed = 1)), 75)
  expect_equal(nobs(parvolen(model_inputs(sem, shrink = "=~"), chains = 1, iterations = 100, seed = 1)), 75)
  imp <- mice::mice(mice::nhanes, m = 3, seed = 1, printFlag = FALSE)
  pooled <- parvolen(with(imp, lm(chl ~ age + bmi)), chains = 2, iterations = 300, seed = 1)
  expect_identical(nobs(pooled), 25L)
  analyses <- with(imp, lm(chl ~ age + bmi))$analyses
  swapped <- analyses[[1]]
  swapped$coefficients[] <- coef(pooled, type = "mean")[names(coef(swapped))]
  grid <- data.frame(age = c(1, 3), bmi = c(22, 30))
  expect_equal(predict(pooled, grid)$mean, unname(predict(swapped, grid)), tolerance = 1e-10)
  expect_error(fitted(pooled), "^`newdata` is needed for a fit of pooled imputations", class = "parvolen_input_error")
  # a network knows the rows its partial correlations rest on (listwise: the complete ones)
  rows <- network_data_fixture(n = 100)
  rows[c(3, 7), 1] <- NA
  net <- parvolen(partial_correlations(rows), chains = 1, iterations = 100, seed = 1)
  expect_identical(nobs(net), 98L)
  expect_error(predict(net), "^`object` holds no fitted model: it was fitted to the partial correlations of a network",
               class = "parvolen_input_error")
})

test_that("polr, betareg, zeroinfl and hurdle: each draw's response is the class's own predict()", {
  skip_if_not_installed("MASS")
  skip_if_not_installed("betareg")
  skip_if_not_installed("pscl")
  draw <- 7
  swap_draw <- function(model, fit) {
    beta <- as.matrix(fit)[draw, ]
    if (inherits(model, c("zeroinfl", "hurdle"))) {
      for (p in c("count", "zero")) model$coefficients[[p]][] <- beta[paste0(p, "_", names(model$coefficients[[p]]))]
      # a negative binomial part's theta is drawn too
      for (p in names(model$theta)) model$theta[[p]] <- exp(beta[[paste0(p, "_Log(theta)")]])
    } else if (inherits(model, "betareg")) {
      model$coefficients$mean[] <- beta[names(model$coefficients$mean)]
    } else {
      model$coefficients[] <- beta[names(model$coefficients)]
    }
    # and so are polr's thresholds
    if (inherits(model, "polr")) model$zeta[] <- beta[names(model$zeta)]
    model
  }
  housing <- MASS::housing
  data("GasolineYield", package = "betareg", envir = environment())
  data("bioChemists", package = "pscl", envir = environment())
  cases <- list(
    polr = list(MASS::polr(Sat ~ Infl + Type + Cont, weights = Freq, data = housing, Hess = TRUE),
                housing[c(1, 30, 60), ], "probs", 1681L),
    polr_cloglog = list(MASS::polr(Sat ~ Infl + Cont, weights = Freq, data = housing, Hess = TRUE,
                                  method = "cloglog"), housing[c(1, 30, 60), ], "probs", 1681L),
    betareg = list(betareg::betareg(yield ~ batch + temp | temp, data = GasolineYield),
                   GasolineYield[c(1, 15, 30), ], "response", 32L),
    zeroinfl = list(pscl::zeroinfl(art ~ fem + kid5 + ment | ment, data = bioChemists),
                    bioChemists[c(1, 500, 900), ], "response", 915L),
    hurdle = list(pscl::hurdle(art ~ fem + kid5 + ment | ment, data = bioChemists, dist = "negbin"),
                  bioChemists[c(1, 500, 900), ], "response", 915L)
  )
  for (name in names(cases)) {
    model <- cases[[name]][[1]]
    new <- cases[[name]][[2]]
    fit <- suppressWarnings(parvolen(model, chains = 2, iterations = 300, seed = 4))
    got <- predict(fit, new, type = "response", draws = TRUE)
    own <- suppressWarnings(predict(swap_draw(model, fit), new, type = cases[[name]][[3]]))
    if (length(dim(got)) == 3L) {
      expect_identical(dimnames(got)[[3]], levels(housing$Sat), label = name)
      got <- got[draw, , ]
    } else {
      got <- got[draw, ]
    }
    expect_equal(unname(got), unname(as.matrix(own)[, seq_len(NCOL(got))]), tolerance = 1e-10,
                 ignore_attr = TRUE, label = name)
    # polr counts its frequency weights (1,681 people in 72 rows), as nobs() of the model does
    expect_equal(nobs(fit), cases[[name]][[4]], label = name)
  }
})
