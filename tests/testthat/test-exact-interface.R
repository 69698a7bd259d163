# likelihood = "exact" and the default "auto" through parvolen(): the
# argument, what is refused and why, the run record, continuation and what
# the fit's methods use.

exact_model <- local({
  set.seed(21)
  n <- 60
  d <- data.frame(x1 = rnorm(n), x2 = rnorm(n), x3 = rnorm(n), x4 = rnorm(n))
  d$y <- rbinom(n, 1, plogis(-0.5 + 1.2 * d$x1 - 0.8 * d$x2))
  glm(y ~ x1 + x2 + x3 + x4, binomial, data = d)
})

test_that("likelihood is checked, and exact sampling is refused by name where it has no meaning", {
  x <- c(a = 1, b = 0.5)
  v <- diag(0.1, 2)
  cases <- list(
    list(call = quote(parvolen(x, v, likelihood = "exakt")),
         message = "^`likelihood` must be one of \"auto\", \"normal\", \"exact\"; did you mean \"exact\"\\?"),
    list(call = quote(parvolen(x, v, likelihood = NA)), message = "^`likelihood` must be one of"),
    list(call = quote(parvolen(x, v, likelihood = "exact")),
         message = "^`likelihood` = \"exact\" is not possible here: the estimates were given with their covariance matrix"),
    list(call = quote(parvolen(glm(count ~ spray, quasipoisson, data = InsectSprays), likelihood = "exact")),
         message = "^`likelihood` = \"exact\" is not possible here: parvolen knows no likelihood for a model of class glm \\(the quasipoisson family has none\\)"),
    list(call = quote(parvolen(exact_model, likelihood = "exact", sampler = "collapsed")),
         message = "^`sampler` = \"collapsed\" integrates the coefficients out"),
    # inputs holding more than the model's own estimates (a gam's smooths)
    list(call = quote(parvolen(model_inputs(mgcv::gam(mpg ~ wt + s(hp), data = mtcars), shrink = "smooth"),
                               likelihood = "exact")),
         message = "^`likelihood` = \"exact\" is not possible here: the estimates are not the model's own"))
  for (cs in cases) {
    err <- tryCatch(eval(cs$call), error = identity)
    expect_s3_class(err, "parvolen_input_error")
    expect_match(conditionMessage(err), cs$message, label = deparse(cs$call))
  }
})

test_that("a separated model is sampled exactly with a weak prior on its unshrunk estimates", {
  skip_if_not_installed("loo")
  d <- data.frame(x = c(-3:-1, 1:3, 0.5, -0.5), z = c(0.3, -1, 0.2, 1.1, -0.4, 0.8, 0.1, -0.2))
  d$y <- as.numeric(d$x > 0)
  model <- suppressWarnings(glm(y ~ x + z, binomial, data = d))
  # a flat prior on the intercept: the intercepts that keep the likelihood
  # near its bound widen as the separating coefficient grows; the weak
  # prior bounds them, around 0 (the fit's intercept is where it stopped)
  fit <- suppressWarnings(parvolen(model, likelihood = "exact", chains = 2, iterations = 300, burnin = 200,
                                   seed = 1), classes = "parvolen_separation_warning")
  weak <- fit$settings$weak_prior
  expect_identical(weak$names, "(Intercept)")
  expect_identical(weak$mean, 0)
  expect_identical(weak$sd, 10)
  expect_match(paste(trimws(capture.output(print(fit))), collapse = " "),
               "Weak prior on '(Intercept)': normal, sd 10 on the scale shrunk, around 0, where", fixed = TRUE)
  expect_lt(max(abs(posterior::extract_variable(fit$draws, "(Intercept)"))), 60)
  # the prior and its proposals are part of the chain: a continued fit is
  # the longer run, and a power-scaled refit scales the likelihood alone
  args <- list(model, likelihood = "exact", chains = 2, burnin = 50, seed = 2)
  short <- suppressWarnings(do.call(parvolen, c(args, iterations = 60)))
  long <- suppressWarnings(do.call(parvolen, c(args, iterations = 100)))
  expect_identical(unclass(continue_chains(short, iterations = 40)$draws), unclass(long$draws))
  expect_true(short$settings$exact_acceptance$weak_prior > 0)
  refit <- suppressWarnings(parvolen:::scaled_refit(short, "likelihood", 0.5))
  expect_identical(refit$problem$exact$likelihood$power, 0.5)
  expect_identical(refit$settings$weak_prior, weak)
  # the default checks the approximation and reruns, saying so once
  said <- list()
  auto <- withCallingHandlers(
    suppressWarnings(parvolen(model, chains = 2, iterations = 300, burnin = 200, seed = 1),
                     classes = "parvolen_separation_warning"),
    message = function(m) {
      said[[length(said) + 1L]] <<- m
      invokeRestart("muffleMessage")
    })
  expect_length(said, 1L)
  expect_s3_class(said[[1L]], "parvolen_likelihood_rerun")
  expect_identical(unclass(auto$draws), unclass(fit$draws))
  # shrunk throughout the posterior is proper, and nothing takes the prior
  shrunk <- suppressWarnings(parvolen(model, unpenalized = NULL, likelihood = "exact", chains = 2,
                                      iterations = 300, burnin = 200, seed = 1))
  expect_null(shrunk$settings$weak_prior)
  expect_false(any(grepl("Weak prior", capture.output(print(shrunk)))))
})

test_that("the default says in one line why it kept the normal approximation unchecked", {
  skip_if_not_installed("loo")
  counts <- glm(count ~ spray, quasipoisson, data = InsectSprays)
  cases <- list(
    list(fit = quote(parvolen(c(a = 1, b = 0.2), diag(0.1, 2), chains = 2, iterations = 200, seed = 1)),
         why = "the estimates came with their covariance matrix, without a model whose likelihood is known"),
    list(fit = quote(parvolen(exact_model, chains = 2, iterations = 60, burnin = 50, seed = 1)),
         why = "the run kept 120 draws, fewer than the 200 the check needs"),
    list(fit = quote(parvolen(counts, chains = 2, iterations = 200, burnin = 100, seed = 1)),
         why = "parvolen knows no likelihood for a model of class glm"))
  for (cs in cases) {
    fit <- suppressWarnings(eval(cs$fit), classes = "parvolen_convergence_warning")
    line <- paste0("Likelihood: normal approximation, not checked: ", cs$why, ".")
    shown_summary <- suppressWarnings(capture.output(print(summary(fit))), classes = "parvolen_convergence_warning")
    for (shown in list(capture.output(print(fit)), shown_summary)) {
      text <- paste(trimws(shown), collapse = " ")
      expect_identical(lengths(regmatches(text, gregexpr("Likelihood:", text, fixed = TRUE))), 1L,
                       label = cs$why)
      expect_true(grepl(line, text, fixed = TRUE), label = cs$why)
    }
  }
  # asked for, the normal approximation needs no reason
  asked <- parvolen(exact_model, likelihood = "normal", chains = 2, iterations = 60, burnin = 50, seed = 1)
  expect_null(asked$settings$unchecked)
  expect_false(any(grepl("not checked", suppressWarnings(capture.output(print(summary(asked)))))))
})

test_that("an exact fit records what it sampled, repeats under its seed and continues as one longer run", {
  args <- list(exact_model, likelihood = "exact", chains = 2, burnin = 50, seed = 4)
  short <- do.call(parvolen, c(args, iterations = 60))
  expect_identical(short$settings$likelihood, "exact")
  expect_identical(short$settings$sampler, "rescaling")
  acc <- short$settings$exact_acceptance
  expect_named(acc, c("coefficients", "one_at_a_time", "weak_prior", "groups"))
  expect_identical(acc$weak_prior, NA_real_)
  # the coefficient draw is accepted often enough here to need no sweeps
  expect_identical(acc$one_at_a_time, NA_real_)
  expect_named(acc$groups, "all")
  expect_true(acc$coefficients > 0 && acc$coefficients < 1)
  expect_identical(unclass(do.call(parvolen, c(args, iterations = 60))$draws), unclass(short$draws))
  long <- do.call(parvolen, c(args, iterations = 100))
  continued <- continue_chains(short, iterations = 40)
  expect_identical(unclass(continued$draws), unclass(long$draws))
  expect_identical(continued$settings$exact_acceptance, long$settings$exact_acceptance)
  # update() keeps the likelihood, and changes it on request
  normal <- update(short, likelihood = "normal")
  expect_identical(normal$settings$likelihood, "normal")
  expect_null(normal$settings$exact_acceptance)
  gibbs <- update(short, sampler = "gibbs")
  expect_identical(gibbs$settings[c("likelihood", "sampler")], list(likelihood = "exact", sampler = "gibbs"))
  expect_identical(gibbs$settings$exact_acceptance$groups, c(all = NA_real_))
  # print and summary say which likelihood was sampled and how often proposals were accepted
  shown <- paste(capture.output(print(short)), collapse = " ")
  expect_match(shown, "Likelihood: the model's own \\(exact\\); proposals accepted: coefficients [0-9]+%, +group moves [0-9]+% ")
  # (a run this short warns that it has not converged)
  expect_match(capture.output(print(suppressWarnings(summary(short)))), "^Likelihood: the model's own \\(exact\\)",
               all = FALSE)
  expect_error(check_approximation(short), "^`fit` was sampled under the model's own likelihood",
               class = "parvolen_input_error")
})

test_that("the default checks the normal approximation and samples exactly only when it moves the answers", {
  skip_if_not_installed("loo")
  # a small logistic regression: the approximation moves the answers
  args <- list(exact_model, chains = 2, iterations = 1000, burnin = 300, seed = 3)
  expect_message(auto <- do.call(parvolen, args),
                 "^The normal approximation of the glm model's likelihood moved the answers \\(",
                 class = "parvolen_likelihood_rerun")
  expect_identical(auto$settings$likelihood, "exact")
  expect_true(auto$settings$approximation$verdict)
  exact <- do.call(parvolen, c(args, likelihood = "exact"))
  expect_identical(unclass(auto$draws), unclass(exact$draws))
  expect_match(capture.output(print(auto)),
               "^Likelihood: the model's own \\(exact\\), as the normal approximation moved", all = FALSE)
  # many counts: the approximation holds, and the fit is the normal one
  set.seed(8)
  d <- data.frame(x = rnorm(400), z = rnorm(400))
  d$y <- rpois(400, exp(1.5 + 0.3 * d$x))
  counts <- glm(y ~ x + z, poisson, data = d)
  args <- list(counts, chains = 2, iterations = 1000, burnin = 300, seed = 3)
  expect_no_message(kept <- do.call(parvolen, args), class = "parvolen_likelihood_rerun")
  expect_identical(kept$settings$likelihood, "normal")
  expect_false(kept$settings$approximation$verdict)
  expect_identical(unclass(kept$draws), unclass(do.call(parvolen, c(args, likelihood = "normal"))$draws))
  expect_match(capture.output(print(summary(kept))),
               "^Likelihood: normal approximation, checked against the model's own", all = FALSE)
  # estimates without a model: nothing to check
  plain <- parvolen(c(a = 1, b = 0.2), diag(0.1, 2), chains = 2, iterations = 200, seed = 1)
  expect_identical(plain$settings$likelihood, "normal")
  expect_null(plain$settings$approximation)
  # inputs that are not the model's own estimates (a gam with its smooths shrunk): normal
  if (requireNamespace("mgcv", quietly = TRUE)) {
    smooth <- model_inputs(mgcv::gam(mpg ~ wt + s(hp), data = mtcars), shrink = "smooth")
    kept <- parvolen(smooth, chains = 2, iterations = 200, seed = 1)
    expect_identical(kept$settings$likelihood, "normal")
  }
})

test_that("a fit says why the default sampled it again, as the rerun's message does", {
  skip_if_not_installed("loo")
  # mtcars' transmission is separated by its predictors: the weights cannot be
  # trusted (k infinite) while no mean moves by the rule
  separated <- suppressWarnings(glm(am ~ hp + wt + qsec, binomial, mtcars))
  expect_message(fit <- suppressWarnings(parvolen(separated, chains = 2, iterations = 500, burnin = 200, seed = 1)),
                 "moved the answers \\(Pareto k infinite", class = "parvolen_likelihood_rerun")
  expect_identical(fit$settings$approximation$moved, character())
  shown <- paste(capture.output(print(fit)), collapse = " ")
  expect_match(shown, "as the check could not reweight the normal +approximation \\(Pareto k infinite")
  expect_no_match(shown, "normal approximation moved")
})

test_that("sensitivity() power-scales the likelihood an exact fit sampled", {
  skip_if_not_installed("loo")
  fit <- parvolen(exact_model, likelihood = "exact", chains = 2, iterations = 400, burnin = 200, seed = 6)
  draws <- parvolen:::estimate_draws(fit)
  expect_equal(parvolen:::log_likelihood_draws(fit), model_loglik(exact_model)(draws), tolerance = 1e-10)
  refit <- parvolen:::scaled_refit(fit, "likelihood", 2)
  expect_identical(refit$settings$likelihood, "exact")
  expect_identical(refit$problem$exact$likelihood$power, 2)
  # and the normal one for a normal fit, whose refits stay normal
  normal <- update(fit, likelihood = "normal")
  expect_identical(parvolen:::scaled_refit(normal, "prior", 2)$settings$likelihood, "normal")
})
