# The exact log-likelihood of each model class: at the estimates the fit's
# own logLik(), away from them R's family code, and its curvature there the
# inverse of vcov().

# Central-difference Hessian of f at b, steps a fraction of each standard
# error.
numeric_hessian <- function(f, b, se, fraction = 1e-2) {
  k <- length(b)
  h <- se * fraction
  out <- matrix(0, k, k)
  at <- function(d) f(matrix(b + d, 1L))
  f0 <- at(0)
  for (i in seq_len(k)) {
    for (j in i:k) {
      ei <- replace(numeric(k), i, h[i])
      ej <- replace(numeric(k), j, h[j])
      out[i, j] <- out[j, i] <- (at(ei + ej) - at(ei - ej) - at(ej - ei) + at(-ei - ej)) / (4 * h[i] * h[j])
    }
  }
  out
}

# Relative distance between two information matrices, on the scale of the
# estimates' standard errors.
information_gap <- function(hessian, vcov) {
  s <- sqrt(diag(vcov))
  target <- solve(vcov) * outer(s, s)
  max(abs(-hessian * outer(s, s) - target)) / max(abs(target))
}

# Many parameter vectors at once give what each gives alone.
expect_rows_alone <- function(loglik, b, info) {
  rows <- rbind(b, 0.9 * b, b + 0.01)
  testthat::expect_equal(loglik(rows), c(loglik(b), loglik(0.9 * b), loglik(b + 0.01)), tolerance = 1e-12,
                         info = info)
}

glm_cases <- function() {
  bw <- MASS::birthwt
  insects <- InsectSprays
  insects$exposure <- rep(c(1, 2, 3), length.out = nrow(insects))
  esoph_w <- esoph
  esoph_w$w <- rep(1:2, length.out = nrow(esoph))
  bw_missing <- bw
  bw_missing$age[c(3, 10)] <- NA
  lot <- data.frame(u = c(5, 10, 15, 20, 30, 40, 60, 80, 100),
                    y = c(118, 58, 42, 35, 27, 25, 21, 19, 18))
  # canonical links: observed and expected information agree at the
  # estimates, so the curvature is vcov()'s to the precision of the fit
  list(
    list(name = "binomial logit, 0/1", canonical = TRUE,
         fit = glm(low ~ age + lwt + smoke + ht, binomial, bw)),
    list(name = "binomial probit", canonical = FALSE,
         fit = glm(low ~ age + lwt + smoke + ht, binomial("probit"), bw)),
    list(name = "binomial cloglog with weights", canonical = FALSE,
         fit = glm(low ~ age + lwt, binomial("cloglog"), bw, weights = rep(1:3, length.out = 189))),
    list(name = "binomial, missing rows excluded", canonical = TRUE,
         fit = glm(low ~ age + lwt, binomial, bw_missing, na.action = na.exclude)),
    list(name = "binomial, weights with zeros", canonical = TRUE,
         fit = glm(low ~ age + lwt, binomial, bw, weights = rep(c(0, 1, 2), 63))),
    list(name = "binomial cbind", canonical = TRUE,
         fit = glm(cbind(ncases, ncontrols) ~ agegp + alcgp, binomial, esoph)),
    list(name = "binomial cbind with weights", canonical = TRUE,
         fit = glm(cbind(ncases, ncontrols) ~ agegp + alcgp, binomial, esoph_w, weights = w)),
    list(name = "poisson log with offset argument", canonical = TRUE,
         fit = glm(count ~ spray, poisson, insects, offset = log(exposure))),
    list(name = "poisson log with formula offset", canonical = TRUE,
         fit = glm(count ~ spray + offset(log(exposure)), poisson, insects)),
    list(name = "poisson, weights with zeros", canonical = TRUE,
         fit = glm(count ~ spray, poisson, insects, weights = rep(c(0, 1), 36))),
    list(name = "poisson sqrt", canonical = FALSE,
         fit = glm(count ~ spray, poisson("sqrt"), insects)),
    list(name = "Gamma inverse", canonical = TRUE, fit = glm(y ~ log(u), Gamma, lot)),
    list(name = "Gamma log", canonical = FALSE, fit = glm(y ~ log(u), Gamma("log"), lot)),
    list(name = "inverse.gaussian", canonical = TRUE, fit = glm(y ~ log(u), inverse.gaussian, lot)),
    list(name = "negative binomial", canonical = FALSE, fit = MASS::glm.nb(Days ~ Sex + Age, MASS::quine))
  )
}

test_that("a glm's log-likelihood is its logLik() at the estimates and vcov()'s inverse in curvature", {
  skip_if_not_installed("MASS")
  for (case in glm_cases()) {
    fit <- case$fit
    inputs <- model_inputs(fit)
    b <- inputs$estimates
    family <- family(fit)$family
    # Gamma and inverse Gaussian: logLik() holds the dispersion at
    # deviance / sum(weights), vcov() at the Pearson estimate
    own <- if (family %in% c("Gamma", "inverse.gaussian")) fit$deviance / sum(fit$prior.weights)
    at_loglik <- model_loglik(fit, inputs, dispersion = own)
    expect_equal(at_loglik(b), as.numeric(logLik(fit)), tolerance = 1e-10, info = case$name)
    loglik <- model_loglik(fit, inputs)
    expect_rows_alone(loglik, b, case$name)
    gap <- information_gap(numeric_hessian(loglik, b, sqrt(diag(vcov(fit)))), vcov(fit))
    # non-canonical links: vcov() is the expected information, the Hessian
    # the observed one; they differ by O(1 / sqrt(n))
    expect_lt(gap, if (case$canonical) 1e-3 else 0.15, label = paste(case$name, "information gap"))
  }
})

test_that("away from the estimates a glm's log-likelihood is what R's family code says", {
  skip_if_not_installed("MASS")
  set.seed(3)
  for (case in glm_cases()) {
    fit <- case$fit
    fam <- family(fit)
    if (!fam$family %in% c("binomial", "poisson") && !startsWith(fam$family, "Negative")) next
    b <- coef(fit)
    draws <- rbind(b, rep(b, each = 3) + matrix(rnorm(3 * length(b)), 3) %*% chol(vcov(fit)))
    x <- model.matrix(fit)
    offset <- fit$linear.predictors - drop(x %*% b)
    response <- model.response(model.frame(fit))
    trials <- if (is.matrix(response)) rowSums(response) else rep(1, nrow(x))
    reference <- apply(draws, 1L, function(d) {
      mu <- fam$linkinv(drop(x %*% d) + offset)
      -fam$aic(fit$y, trials, mu, fit$prior.weights, 0) / 2
    })
    # R's logit inverse stops at double.eps from 0 and 1; these draws stay inside
    expect_equal(model_loglik(fit)(draws), unname(reference), tolerance = 1e-8, info = case$name)
  }
})

test_that("lm and gaussian glm: the residual variance integrated out, or held fixed", {
  cases <- list(
    lm = lm(mpg ~ wt + hp, mtcars),
    weighted = lm(mpg ~ wt + hp, mtcars, weights = rep(c(1, 2, 0), length.out = 32)),
    glm = glm(mpg ~ wt + hp, gaussian, mtcars)
  )
  for (name in names(cases)) {
    fit <- cases[[name]]
    b <- coef(fit)
    loglik <- model_loglik(fit)
    expect_equal(loglik(b), as.numeric(logLik(fit)), tolerance = 1e-10, info = name)
    # the multivariate t of n - p degrees of freedom: curvature n / (n - p)
    # times solve(vcov())
    n <- nobs(fit)
    p <- length(b)
    expect_lt(information_gap(numeric_hessian(loglik, b, sqrt(diag(vcov(fit)))), vcov(fit) * (n - p) / n),
              1e-3, label = name)
    # held at sigma^2 = s^2 it is exactly the normal approximation
    fixed <- model_loglik(fit, dispersion = sigma(fit)^2)
    set.seed(1)
    draws <- rbind(b, rep(b, each = 4) + matrix(rnorm(4 * p), 4) %*% chol(vcov(fit)))
    d <- draws - rep(b, each = nrow(draws))
    normal <- -0.5 * rowSums((d %*% solve(vcov(fit))) * d)
    expect_equal(fixed(draws) - fixed(b), unname(normal), tolerance = 1e-8, info = name)
  }
  # RSS^(-n/2) away from the estimates
  fit <- cases$lm
  d <- coef(fit) + c(1, -0.5, 0.01)
  rss <- sum((mtcars$mpg - model.matrix(fit) %*% d)^2)
  expect_equal(model_loglik(fit)(d) - model_loglik(fit)(coef(fit)),
               -16 * (log(rss) - log(sum(residuals(fit)^2))), tolerance = 1e-10)
})

test_that("many parameter vectors at once: rows in any block, columns by name", {
  skip_if_not_installed("MASS")
  fit <- glm(low ~ age + lwt + smoke, binomial, MASS::birthwt)
  loglik <- model_loglik(fit)
  set.seed(2)
  draws <- coef(fit) + matrix(rnorm(4 * 25), 4) * 0.01
  draws <- t(draws)
  colnames(draws) <- names(coef(fit))
  one_by_one <- apply(draws, 1L, loglik)
  expect_equal(loglik(draws), one_by_one, tolerance = 1e-12)
  expect_equal(loglik(draws[, 4:1]), one_by_one, tolerance = 1e-12)
  expect_equal(loglik(unname(draws)), one_by_one, tolerance = 1e-12)
  # blocks of two rows give the same answers as one block
  tiny_blocks <- parvolen:::loglik_function(names(coef(fit)), function(theta) rowSums(theta), 1e6)
  expect_equal(tiny_blocks(draws), rowSums(draws))
  expect_error(loglik(draws[, 1:3]), class = "parvolen_input_error", regexp = "one column per estimate \\(4")
})

test_that("a mean outside its family's range gives a log-likelihood of -Inf, not NaN or a number", {
  skip_if_not_installed("MASS")
  lot <- data.frame(u = c(5, 10, 15, 20, 30, 40, 60, 80, 100), y = c(118, 58, 42, 35, 27, 25, 21, 19, 18))
  cases <- list(
    list(fit = glm(count ~ spray, poisson("identity"), InsectSprays), move = c(-100, 0, 0, 0, 0, 0)),
    list(fit = glm(y ~ log(u), Gamma, lot), move = c(-1, 0)),
    list(fit = glm(y ~ log(u), inverse.gaussian, lot), move = c(-1, 0)),
    list(fit = glm(low ~ age, binomial("log"), MASS::birthwt, start = c(-1, 0)), move = c(2, 0))
  )
  for (case in cases) {
    b <- coef(case$fit)
    values <- model_loglik(case$fit)(rbind(b, b + case$move))
    expect_true(is.finite(values[1L]), info = family(case$fit)$family)
    expect_identical(values[2L], -Inf, info = family(case$fit)$family)
  }
})

test_that("models without a likelihood say so with a classed error", {
  cases <- list(
    quasipoisson = glm(count ~ spray, quasipoisson, InsectSprays),
    quasibinomial = glm(cbind(ncases, ncontrols) ~ agegp, quasibinomial, esoph),
    nls = nls(density ~ a * conc / (b + conc), data = DNase[DNase$Run == 1, ], start = list(a = 2, b = 3))
  )
  for (name in names(cases)) {
    inputs <- model_inputs(cases[[name]], shrink = if (name == "nls") "a")
    expect_error(model_loglik(cases[[name]], inputs), class = "parvolen_no_likelihood_error",
                 regexp = "normal approximation .* is all there is", info = name)
  }
})

test_that("inputs that are not the model's and dispersions it cannot hold are refused by name", {
  logistic <- glm(am ~ wt, binomial, data = mtcars)
  linear <- lm(mpg ~ wt + hp, data = mtcars)
  cases <- list(
    list(quote(model_loglik(logistic, inputs = "a")), "^`inputs` must be model_inputs\\(\\) of the model .*class character"),
    list(quote(model_loglik(logistic, inputs = list())), "^`inputs` must be model_inputs\\(\\) of the model .*a list"),
    list(quote(model_loglik(logistic, inputs = model_inputs(linear))),
         "^`inputs` are not the model's: they hold '\\(Intercept\\)', 'wt', 'hp' where the model has '\\(Intercept\\)', 'wt'"),
    list(quote(model_loglik(logistic, dispersion = 2)), "^`dispersion` must be NULL for a binomial model"),
    list(quote(model_loglik(linear, dispersion = -1)), "^`dispersion` must be a single positive finite number"),
    list(quote(model_loglik(linear, dispersion = "a")), "^`dispersion` must be a single positive finite number"))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], class = "parvolen_input_error", info = deparse(case[[1]]))
  }
  # NULL inputs are the model's own
  expect_equal(model_loglik(linear, inputs = NULL)(coef(linear)), as.numeric(logLik(linear)))
})

test_that("a model whose data changed after fitting is refused, not evaluated on the new data", {
  skip_if_not_installed("MASS")
  d <- MASS::birthwt
  fit <- glm(low ~ age + lwt, binomial, data = d, model = FALSE)
  d$lwt <- d$lwt * 2
  expect_error(model_loglik(fit), class = "parvolen_no_likelihood_error", regexp = "linear predictor")
})

test_that("multinom and betareg: logLik() at the estimates, vcov()'s inverse in curvature", {
  skip_if_not_installed("MASS")
  skip_if_not_installed("nnet")
  skip_if_not_installed("betareg")
  bw <- MASS::birthwt
  counts <- cbind(a = c(3, 1, 4, 2, 5, 2), b = c(1, 5, 2, 2, 1, 3), c = c(0, 2, 3, 5, 1, 4))
  x <- c(1, 2, 3, 4, 5, 6)
  data("GasolineYield", "ReadingSkills", package = "betareg", envir = environment())
  gasoline <- GasolineYield
  reading <- ReadingSkills
  cases <- list(
    # multinom's vcov() is the Hessian at a fit stopped by a relative
    # tolerance; betareg's the expected information
    list(name = "multinom binary", gap = 1e-3,
         fit = nnet::multinom(low ~ age + lwt + smoke, bw, trace = FALSE)),
    list(name = "multinom three outcomes", gap = 1e-3,
         fit = nnet::multinom(factor(race) ~ age + lwt, bw, trace = FALSE)),
    list(name = "multinom weights", gap = 1e-3,
         fit = nnet::multinom(factor(race) ~ age + lwt, bw, trace = FALSE, weights = rep(1:2, length.out = 189))),
    list(name = "multinom counts", gap = 1e-3, fit = nnet::multinom(counts ~ x, trace = FALSE)),
    list(name = "betareg constant precision", gap = 0.15, fit = betareg::betareg(yield ~ batch + temp, gasoline)),
    list(name = "betareg precision model", gap = 0.15,
         fit = betareg::betareg(yield ~ batch + temp | temp, gasoline)),
    list(name = "betareg probit with weights", gap = 0.15,
         fit = betareg::betareg(accuracy ~ dyslexia * iq | dyslexia + iq, reading, link = "probit",
                                weights = rep(1:2, length.out = 44)))
  )
  for (case in cases) {
    inputs <- model_inputs(case$fit)
    b <- inputs$estimates
    loglik <- model_loglik(case$fit, inputs)
    expect_equal(loglik(b), as.numeric(logLik(case$fit)), tolerance = 1e-8, info = case$name)
    expect_rows_alone(loglik, b, case$name)
    v <- inputs$covmatrix
    expect_lt(information_gap(numeric_hessian(loglik, b, sqrt(diag(v))), v), case$gap,
              label = paste(case$name, "information gap"))
  }
})

test_that("zeroinfl and hurdle count models: logLik() at the estimates, vcov()'s inverse in curvature", {
  skip_if_not_installed("pscl")
  data("bioChemists", package = "pscl", envir = environment())
  d <- bioChemists
  d$exposure <- log(d$phd)
  cases <- list(
    zeroinfl = pscl::zeroinfl(art ~ fem + ment | ment, d),
    "zeroinfl geometric probit" = pscl::zeroinfl(art ~ fem + ment | ment, d, dist = "geometric", link = "probit"),
    # an offset of the count part only: the zero part must not take it
    "zeroinfl count offset" = pscl::zeroinfl(art ~ fem + ment + offset(exposure) | ment, d),
    hurdle = pscl::hurdle(art ~ fem + ment | ment, d),
    "hurdle poisson zero" = pscl::hurdle(art ~ fem + ment, d, zero.dist = "poisson"),
    "hurdle geometric, weights" = pscl::hurdle(art ~ fem + ment, d, dist = "geometric", zero.dist = "geometric",
                                               weights = rep(1:2, length.out = 915))
  )
  for (name in names(cases)) {
    inputs <- model_inputs(cases[[name]])
    b <- inputs$estimates
    loglik <- model_loglik(cases[[name]], inputs)
    expect_equal(loglik(b), as.numeric(logLik(cases[[name]])), tolerance = 1e-10, info = name)
    expect_rows_alone(loglik, b, name)
    # pscl's vcov() is optim's numerical Hessian
    v <- inputs$covmatrix
    expect_lt(information_gap(numeric_hessian(loglik, b, sqrt(diag(v))), v), 0.02, label = name)
  }
  expect_error(model_loglik(pscl::zeroinfl(art ~ fem | 1, d, dist = "negbin")),
               class = "parvolen_no_likelihood_error", regexp = "negbin count part")
})

test_that("coxph: the log partial likelihood with the fit's ties, strata, weights and offsets", {
  skip_if_not_installed("survival")
  lung <- survival::lung
  lung$w <- rep(1:3, length.out = nrow(lung))
  lung$shift <- 0.01 * ifelse(is.na(lung$wt.loss), 0, lung$wt.loss)
  bladder <- survival::bladder2
  cases <- list(
    efron = list(survival::Surv(time, status) ~ age + sex + ph.ecog, lung, "efron", NULL),
    breslow = list(survival::Surv(time, status) ~ age + sex + ph.ecog, lung, "breslow", NULL),
    strata = list(survival::Surv(time, status) ~ age + ph.ecog + survival::strata(sex), lung, "efron", NULL),
    "weights, efron" = list(survival::Surv(time, status) ~ age + ph.ecog, lung, "efron", "w"),
    "weights, breslow" = list(survival::Surv(time, status) ~ age + ph.ecog, lung, "breslow", "w"),
    offset = list(survival::Surv(time, status) ~ age + offset(shift) + ph.ecog, lung, "efron", NULL),
    "start, stop" = list(survival::Surv(start, stop, event) ~ rx + number + size, bladder, "efron", NULL),
    "start, stop, breslow" = list(survival::Surv(start, stop, event) ~ rx + number + size, bladder, "breslow", NULL)
  )
  fit_case <- function(case, ...) {
    args <- list(case[[1L]], data = case[[2L]], ties = case[[3L]], ...)
    if (!is.null(case[[4L]])) args$weights <- case[[2L]][[case[[4L]]]]
    do.call(survival::coxph, args)
  }
  set.seed(4)
  for (name in names(cases)) {
    fit <- fit_case(cases[[name]])
    b <- coef(fit)
    loglik <- model_loglik(fit)
    expect_equal(loglik(b), as.numeric(logLik(fit)), tolerance = 1e-10, info = name)
    expect_lt(information_gap(numeric_hessian(loglik, b, sqrt(diag(vcov(fit)))), vcov(fit)), 1e-3, label = name)
    expect_rows_alone(loglik, b, name)
    # away from the estimates: coxph's own partial likelihood at a start
    # it does not move from
    away <- b + drop(rnorm(length(b)) %*% chol(vcov(fit)))
    frozen <- fit_case(cases[[name]], init = away, control = survival::coxph.control(iter.max = 0))
    expect_equal(loglik(away), frozen$loglik[2L], tolerance = 1e-10, info = name)
  }
})
