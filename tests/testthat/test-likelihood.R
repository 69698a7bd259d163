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
    list(name = "negative binomial", canonical = FALSE, fit = MASS::glm.nb(Days ~ Sex + Age, MASS::quine)),
    # theta given, not estimated: no estimate of it (and glm's vcov() of
    # the family scales by a dispersion the likelihood does not have)
    list(name = "negative.binomial(2) family", canonical = FALSE, unit_dispersion = TRUE,
         fit = glm(Days ~ Sex + Age, MASS::negative.binomial(2), MASS::quine))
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
    # a negative binomial's inputs hold log(theta) too
    v <- if (isTRUE(case$unit_dispersion)) summary(fit, dispersion = 1)$cov.scaled else inputs$covmatrix
    gap <- information_gap(numeric_hessian(loglik, b, sqrt(diag(v))), v)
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
    negbin <- startsWith(fam$family, "Negative")
    if (!fam$family %in% c("binomial", "poisson") && !negbin) next
    inputs <- model_inputs(fit)
    b <- inputs$estimates
    draws <- rbind(b, rep(b, each = 3) + matrix(rnorm(3 * length(b)), 3) %*% chol(inputs$covmatrix))
    x <- model.matrix(fit)
    coefs <- colnames(x)
    offset <- fit$linear.predictors - drop(x %*% b[coefs])
    response <- model.response(model.frame(fit))
    trials <- if (is.matrix(response)) rowSums(response) else rep(1, nrow(x))
    reference <- apply(draws, 1L, function(d) {
      mu <- fam$linkinv(drop(x %*% d[coefs]) + offset)
      # theta varies with the draws
      if (negbin) {
        size <- if (inherits(fit, "negbin")) exp(d[["Log(theta)"]]) else 2
        return(sum(fit$prior.weights * dnbinom(fit$y, size = size, mu = mu, log = TRUE)))
      }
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
                                               weights = rep(1:2, length.out = 915)),
    # negative binomial parts: log(theta) among the estimates, from the
    # Hessians pscl keeps (one run of optim() per part, or one for both)
    "zeroinfl negbin" = pscl::zeroinfl(art ~ fem + ment | ment, d, dist = "negbin"),
    "hurdle negbin count" = pscl::hurdle(art ~ fem + ment | ment, d, dist = "negbin"),
    "hurdle negbin both" = pscl::hurdle(art ~ fem + ment | ment, d, dist = "negbin", zero.dist = "negbin"),
    "hurdle negbin both, one fit" = pscl::hurdle(art ~ fem + ment | ment, d, dist = "negbin", zero.dist = "negbin",
                                                 separate = FALSE)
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
  # weights count as repeated rows: the same likelihood, and (pscl's own
  # Hessian of a weighted negative binomial fit leaves the weights out of
  # log(theta)'s score) the covariance of the fit to the repeated rows
  w <- rep(1:2, length.out = 915)
  repeated <- d[rep(seq_len(915), w), ]
  for (hurdle in c(FALSE, TRUE)) {
    fit_to <- function(...) if (hurdle) pscl::hurdle(art ~ fem + ment | ment, dist = "negbin", ...)
                            else pscl::zeroinfl(art ~ fem + ment | ment, dist = "negbin", ...)
    weighted <- fit_to(data = d, weights = w)
    rows <- fit_to(data = repeated)
    a <- model_inputs(weighted)
    r <- model_inputs(rows)
    draws <- rbind(a$estimates, r$estimates, r$estimates + 0.05)
    expect_equal(model_loglik(weighted, a)(draws), model_loglik(rows, r)(draws), tolerance = 1e-10)
    s <- sqrt(diag(r$covmatrix))
    expect_lt(max(abs(a$covmatrix / outer(s, s) - r$covmatrix / outer(s, s))), 0.01, label = paste("hurdle", hurdle))
  }
  # away from the estimates: the densities of R written out, theta drawn too
  fit <- cases[["zeroinfl negbin"]]
  inputs <- model_inputs(fit)
  set.seed(6)
  away <- inputs$estimates + drop(rnorm(6) %*% chol(inputs$covmatrix))
  mu <- exp(drop(model.matrix(fit, "count") %*% away[1:3]))
  p <- plogis(drop(model.matrix(fit, "zero") %*% away[4:5]))
  size <- exp(away[["count_Log(theta)"]])
  reference <- sum(ifelse(d$art == 0, log(p + (1 - p) * dnbinom(0, size = size, mu = mu)),
                          log(1 - p) + dnbinom(d$art, size = size, mu = mu, log = TRUE)))
  expect_equal(model_loglik(fit, inputs)(away), reference, tolerance = 1e-10)
  # inputs without theta would hold it at its estimate: narrower than the
  # approximation, so refused
  without <- parvolen:::new_model_inputs(inputs$estimates[1:5], inputs$covmatrix[1:5, 1:5])
  expect_error(model_loglik(fit, without), class = "parvolen_no_likelihood_error",
               regexp = "log\\(theta\\) of its negative binomial count part is not among the estimates")
})

test_that("polr: every link, weights and offsets; logLik() and vcov()'s inverse at the estimates, polr's own away", {
  skip_if_not_installed("MASS")
  housing <- MASS::housing
  set.seed(9)
  latent <- data.frame(x = rnorm(300), z = rbinom(300, 1, 0.4))
  latent$y <- cut(latent$x - 0.5 * latent$z + rcauchy(300), c(-Inf, -1, 0.5, 2, Inf), ordered_result = TRUE)
  fit_case <- function(method, formula = Sat ~ Infl + Type + Cont, ...) {
    MASS::polr(formula, weights = Freq, data = housing, Hess = TRUE, method = method, ...)
  }
  cases <- list(
    logistic = function(...) fit_case("logistic", ...),
    probit = function(...) fit_case("probit", ...),
    loglog = function(...) fit_case("loglog", ...),
    cloglog = function(...) fit_case("cloglog", ...),
    "formula offset" = function(...) fit_case("logistic", Sat ~ Infl + Type + offset(0.2 * (Cont == "High")), ...),
    cauchit = function(...) MASS::polr(y ~ x + z, data = latent, Hess = TRUE, method = "cauchit", ...)
  )
  set.seed(10)
  for (name in names(cases)) {
    fit <- cases[[name]]()
    inputs <- model_inputs(fit)
    b <- inputs$estimates
    expect_identical(names(b), c(names(coef(fit)), names(fit$zeta)), label = name)
    loglik <- model_loglik(fit, inputs)
    expect_rows_alone(loglik, b, name)
    v <- inputs$covmatrix
    # polr's Hessian of a cauchit model is that of its bounded likelihood (below)
    expect_lt(information_gap(numeric_hessian(loglik, b, sqrt(diag(v))), v), if (name == "cauchit") 0.01 else 1e-3,
              label = name)
    away <- b + drop(rnorm(length(b)) %*% chol(v))
    if (name == "cauchit") {
      # polr bounds zeta - eta to [-100, 100], which keeps 0.3% of a Cauchy's
      # mass out of each end category: its logLik() is not the Cauchy
      # likelihood, which is written out here instead
      cauchy <- function(theta) {
        eta <- drop(model.matrix(fit)[, -1L] %*% theta[1:2])
        cuts <- c(-Inf, theta[3:5], Inf)
        y <- as.integer(latent$y)
        sum(log(pcauchy(cuts[y + 1L] - eta) - pcauchy(cuts[y] - eta)))
      }
      expect_equal(loglik(b), cauchy(b), tolerance = 1e-10)
      expect_equal(loglik(away), cauchy(away), tolerance = 1e-10)
      next
    }
    expect_equal(loglik(b), as.numeric(logLik(fit)), tolerance = 1e-10, label = name)
    # away from them: polr's own likelihood at a start it does not move from
    frozen <- cases[[name]](start = away, control = list(maxit = 0))
    expect_equal(loglik(away), as.numeric(logLik(frozen)), tolerance = 1e-10, label = name)
  }
  # thresholds out of order have probability zero
  fit <- cases$logistic()
  b <- model_inputs(fit)$estimates
  expect_identical(model_loglik(fit)(replace(b, "Medium|High", b[["Low|Medium"]] - 0.1)), -Inf)
  # without the thresholds among the estimates there is none
  expect_error(model_loglik(fit, parvolen:::new_model_inputs(coef(fit), vcov(fit)[1:6, 1:6])),
               class = "parvolen_no_likelihood_error", regexp = "thresholds .* are not among the estimates")
})

test_that("survreg: every distribution, censoring of each kind, weights, strata; survreg's own away", {
  skip_if_not_installed("survival")
  lung <- survival::lung
  # survreg finds strata() by name in the formula's environment
  strata <- survival::strata
  set.seed(8)
  # interval-censored times: exact, in (0.7 t, 1.3 t], right- and left-censored
  kind <- sample(4L, nrow(lung), replace = TRUE)
  lung$t1 <- ifelse(kind == 2L, 0.7 * lung$time, ifelse(kind == 4L, NA, lung$time))
  lung$t2 <- ifelse(kind == 2L, 1.3 * lung$time, ifelse(kind == 3L, NA, lung$time))
  lung$w <- rep(1:3, length.out = nrow(lung))
  lung$exposure <- log(lung$ph.karno / 100)
  right <- survival::Surv(time, status) ~ age + sex
  fit_case <- function(case, ...) {
    args <- utils::modifyList(list(formula = right, data = lung, dist = "weibull"), case)
    if (!is.null(args$weights)) args$weights <- lung[[args$weights]]
    do.call(survival::survreg, c(args, list(...)))
  }
  cases <- c(
    stats::setNames(lapply(names(survival::survreg.distributions), function(d) list(dist = d)),
                    names(survival::survreg.distributions)),
    list("weights" = list(weights = "w", dist = "loglogistic"),
         "strata, two scales" = list(formula = survival::Surv(time, status) ~ age + strata(sex)),
         "strata and weights, gaussian" = list(formula = survival::Surv(time, status) ~ age + strata(sex),
                                              weights = "w", dist = "gaussian"),
         "offset" = list(formula = survival::Surv(time, status) ~ age + sex + offset(exposure)),
         "scale held fixed" = list(scale = 1.5),
         "left-censored, lognormal" = list(formula = survival::Surv(time, status == 2, type = "left") ~ age + sex,
                                           dist = "lognormal"),
         "interval-censored" = list(formula = survival::Surv(t1, t2, type = "interval2") ~ age + sex),
         "interval-censored, t" = list(formula = survival::Surv(t1, t2, type = "interval2") ~ age + sex,
                                       dist = "t"))
  )
  set.seed(11)
  for (name in names(cases)) {
    fit <- fit_case(cases[[name]])
    inputs <- model_inputs(fit)
    b <- inputs$estimates
    scales <- setdiff(names(b), names(coef(fit)))
    expect_length(scales, if (name %in% c("exponential", "rayleigh", "scale held fixed")) 0L
                          else if (startsWith(name, "strata")) 2L else 1L)
    loglik <- model_loglik(fit, inputs)
    expect_equal(loglik(b), as.numeric(logLik(fit)), tolerance = 1e-10, label = name)
    expect_rows_alone(loglik, b, name)
    v <- inputs$covmatrix
    expect_lt(information_gap(numeric_hessian(loglik, b, sqrt(diag(v))), v), 1e-3, label = name)
    # away from them: survreg's own likelihood at a start it does not move from
    away <- b + drop(rnorm(length(b)) %*% chol(v))
    frozen <- suppressWarnings(fit_case(cases[[name]], init = away, control = survival::survreg.control(maxiter = 0)))
    expect_equal(loglik(away), frozen$loglik[2L], tolerance = 1e-10, label = name)
  }
  fit <- fit_case(list())
  expect_error(model_loglik(fit, parvolen:::new_model_inputs(coef(fit), vcov(fit)[1:3, 1:3])),
               class = "parvolen_no_likelihood_error", regexp = "'Log\\(scale\\)'\\) is not among the estimates")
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

test_that("glmmTMB: its own objective as the likelihood, the model left as it was; random effects refused", {
  skip_if_not_installed("glmmTMB")
  data("Salamanders", package = "glmmTMB", envir = environment())
  d <- Salamanders
  cases <- list(
    "negative binomial" = glmmTMB::glmmTMB(count ~ mined + spp, family = glmmTMB::nbinom2, data = d),
    "zero-inflated negative binomial" = glmmTMB::glmmTMB(count ~ mined + spp, zi = ~ mined,
                                                          family = glmmTMB::nbinom2, data = d),
    "poisson with offset" = glmmTMB::glmmTMB(count ~ mined + offset(0.1 * cover), family = poisson, data = d)
  )
  for (name in names(cases)) {
    fit <- cases[[name]]
    inputs <- model_inputs(fit)
    b <- inputs$estimates
    before <- fit$obj$env$last.par.best
    loglik <- model_loglik(fit, inputs)
    expect_equal(loglik(b), as.numeric(logLik(fit)), tolerance = 1e-10, info = name)
    expect_rows_alone(loglik, b, name)
    v <- inputs$covmatrix
    expect_lt(information_gap(numeric_hessian(loglik, b, sqrt(diag(v))), v), 1e-3, label = name)
    expect_identical(fit$obj$env$last.par.best, before, info = name)
  }
  # away from the estimates: R's negative binomial density, d~ the log of theta
  fit <- cases[["negative binomial"]]
  inputs <- model_inputs(fit)
  set.seed(12)
  away <- inputs$estimates + drop(rnorm(length(inputs$estimates)) %*% chol(inputs$covmatrix))
  x <- model.matrix(~ mined + spp, d)
  reference <- sum(dnbinom(d$count, size = exp(away[["d~(Intercept)"]]), mu = exp(drop(x %*% away[colnames(x)])),
                           log = TRUE))
  expect_equal(model_loglik(fit, inputs)(away), reference, tolerance = 1e-8)
  mixed <- glmmTMB::glmmTMB(count ~ mined + (1 | site), family = poisson, data = d)
  expect_error(model_loglik(mixed), class = "parvolen_no_likelihood_error",
               regexp = "random-effect variances outside the estimates")
  tweedie <- glmmTMB::glmmTMB(count ~ mined, family = glmmTMB::tweedie, data = d)
  expect_error(model_loglik(tweedie), class = "parvolen_no_likelihood_error", regexp = "Tweedie power")
})
