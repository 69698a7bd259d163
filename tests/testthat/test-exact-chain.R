# The exact-likelihood chain entry: its draws against a plain-R statement,
# its state and continuation, its compiled likelihoods against the models'
# own, and its posterior against closed forms.

test_that("the exact chain takes the draws of its plain-R statement, for every prior and variant", {
  cases <- rbind(
    expand.grid(prior = c("ridge", "lasso", "horseshoe"), groups = 1:2, moves = c(TRUE, FALSE),
                variant = "plain", stringsAsFactors = FALSE),
    data.frame(prior = c("horseshoe", "lasso", "horseshoe", "lasso", "horseshoe"), groups = 2L,
               moves = c(TRUE, TRUE, TRUE, FALSE, TRUE),
               variant = c("offset", "fixed", "sweeps", "sweeps", "poor proposals"),
               stringsAsFactors = FALSE))
  rejected <- c(beta = 0, groups = 0, sites = 0, weak = 0)
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    extra <- switch(cs$variant, offset = list(offset = 1e-3), fixed = list(fixed = c(0.4, 2)), list())
    fx <- do.call(exact_fixture, c(list(cs$prior, cs$groups), extra))
    # a covariance matrix far wider than the likelihood's: the coefficient
    # draw as one block is rarely accepted, and the sweeps come on halfway
    # through the burn-in
    if (cs$variant == "poor proposals") fx$problem$precision <- fx$problem$precision / 30
    sweeps <- switch(cs$variant, sweeps = TRUE, "poor proposals" = NA, FALSE)
    label <- paste(cs$prior, cs$groups, if (cs$moves) "moves" else "no moves", cs$variant)
    set.seed(5)
    got <- run_exact_chain(fx$problem, chain_stretch(24, burnin = 8, thin = 2), moves = cs$moves,
                           sweeps = sweeps)
    after <- .Random.seed
    set.seed(5)
    want <- restate_exact(fx$problem, fx$loglik, 16, 8, 2, moves = cs$moves, sweeps = sweeps)
    expect_identical(dim(got$beta), c(8L, 5L), label = label)
    expect_equal(got$beta, want$beta, tolerance = 1e-9, label = label)
    if (cs$variant == "fixed") {
      expect_null(got$lambda2, label = label)
    } else {
      expect_equal(got$lambda2, want$lambda2, tolerance = 1e-9, label = label)
    }
    expect_identical(after, .Random.seed, label = label)
    expect_identical(c(got$state$accepted_beta, got$state$proposed_beta),
                     unname(c(want$accepted["beta"], want$proposed["beta"])), label = label)
    expect_identical(c(sum(got$state$accepted_groups), sum(got$state$proposed_groups)),
                     unname(c(want$accepted["groups"], want$proposed["groups"])), label = label)
    expect_identical(c(got$state$accepted_sites, got$state$proposed_sites),
                     unname(c(want$accepted["sites"], want$proposed["sites"])), label = label)
    expect_identical(got$state$sweeps == 1, want$sweeps, label = label)
    if (cs$variant == "poor proposals") expect_true(want$sweeps, label = label)
    rejected <- rejected + want$proposed - want$accepted
  }
  # proposals of every kind were rejected, so the acceptance step was put to the test
  expect_true(all(rejected[c("beta", "groups", "sites")] > 0))
})

test_that("the exact chain's state holds what it continues from, and a continued chain is the longer run", {
  fx <- exact_fixture("horseshoe", 2L)
  callback <- fx$problem
  callback$likelihood <- list(kind = "callback", fn = function(theta) model_loglik(fx$model)(theta),
                              scale = as.double(fx$inputs$scale))
  for (problem in list(fx$problem, callback)) {
    kind <- problem$likelihood$kind
    set.seed(9)
    long <- run_exact_chain(problem, chain_stretch(30, burnin = 10, thin = 2))
    set.seed(9)
    first <- run_exact_chain(problem, chain_stretch(14, burnin = 10, thin = 2))
    rest <- run_exact_chain(problem, chain_stretch(16, first = 14, burnin = 10, thin = 2),
                            state = first$state)
    expect_identical(names(long$state),
                     c("lambda2", "gamma2", "lambda2_per_estimate", "tau2", "psi2", "beta",
                       "accepted_beta", "proposed_beta", "accepted_groups", "proposed_groups",
                       "accepted_sites", "proposed_sites", "accepted_weak", "proposed_weak", "sweeps",
                       "early_accepted", "early_proposed"),
                     label = kind)
    expect_identical(lengths(long$state[c("beta", "accepted_beta", "accepted_groups")]),
                     c(beta = 5L, accepted_beta = 1L, accepted_groups = 2L), label = kind)
    expect_identical(rbind(first$beta, rest$beta), long$beta, label = kind)
    expect_identical(rbind(first$lambda2, rest$lambda2), long$lambda2, label = kind)
    expect_identical(rest$state, long$state, label = kind)
    # the burn-in's proposals are not counted
    expect_identical(long$state$proposed_beta, 20)
  }
  # the compiled likelihood and the call back give one chain
  set.seed(9)
  compiled <- run_exact_chain(fx$problem, chain_stretch(30, burnin = 10, thin = 2))
  expect_equal(compiled$beta, long$beta, tolerance = 1e-9)
  state <- compiled$state
  state$beta <- state$beta[-1]
  expect_error(run_exact_chain(fx$problem, chain_stretch(2), state = state),
               "`beta` must be a double vector of length 5")
})

test_that("the compiled likelihoods equal the models' own, at the chain's unit and scale", {
  set.seed(3)
  n <- 60
  d <- data.frame(x = rnorm(n), z = runif(n), w = rpois(n, 3) + 1, e = runif(n, 1, 3))
  d$y01 <- rbinom(n, 1, plogis(0.2 + d$x))
  d$s <- rbinom(n, d$w, plogis(-0.5 + 0.5 * d$x))
  d$count <- rpois(n, d$e * exp(0.3 + 0.4 * d$x))
  d$share <- d$s / d$w
  models <- list(
    logit = glm(y01 ~ x + z, binomial, data = d),
    probit = glm(cbind(s, w - s) ~ x + z, binomial(link = "probit"), data = d),
    cloglog = glm(share ~ x + z, binomial(link = "cloglog"), weights = w, data = d),
    log = glm(cbind(s, w - s) ~ x + z, binomial(link = "log"), data = d, start = c(-1, 0.1, 0)),
    poisson = glm(count ~ x + z + offset(log(e)), poisson, data = d, weights = rep(c(1, 2), n / 2)))
  for (name in names(models)) {
    model <- models[[name]]
    inputs <- model_inputs(model)
    scale <- inputs$scale
    lik_list <- parvolen:::exact_likelihood(model, inputs, scale)
    expect_identical(lik_list$kind, "glm", label = name)
    problem <- chain_problem("horseshoe", inputs$estimates * scale, inputs$covmatrix * outer(scale, scale),
                             penalized = c(FALSE, TRUE, TRUE), unit = 2)
    problem$likelihood <- lik_list
    theta <- rbind(inputs$estimates, inputs$estimates * 0.9, inputs$estimates + c(0.05, -0.1, 0.1))
    beta <- theta * rep(scale, each = 3) / 2
    expect_equal(parvolen:::exact_loglik_cpp(problem, beta), model_loglik(model, inputs)(theta),
                 tolerance = 1e-10, label = name)
    expect_equal(parvolen:::exact_loglik_cpp(problem, beta)[1], as.numeric(logLik(model)),
                 tolerance = 1e-10, label = name)
  }
  # a mean the model rules out (a probability above one on the log link) has likelihood zero
  problem$likelihood <- parvolen:::exact_likelihood(models$log, model_inputs(models$log), scale)
  expect_identical(parvolen:::exact_loglik_cpp(problem, rbind(c(5, 0, 0))), -Inf)
  # the other classes go through the model's own function
  nb <- glm(count ~ x, quasipoisson, data = d)
  expect_error(parvolen:::exact_likelihood(nb, model_inputs(nb), c(1, 1)),
               class = "parvolen_no_likelihood_error")
  identity_link <- glm(count ~ x, poisson(link = "sqrt"), data = d)
  expect_identical(parvolen:::exact_likelihood(identity_link, model_inputs(identity_link), c(1, 1))$kind,
                   "callback")
})

test_that("an intercept-only model under a flat prior has its closed-form exact posterior", {
  skip_on_cran()
  # flat on the log of a Poisson mean: the mean is gamma(S, n); flat on the
  # logit of a probability: the probability is beta(s, f). The normal
  # approximation puts the mean of the linear predictor at the estimate.
  cases <- list(
    poisson = list(model = glm(y ~ 1, poisson, data = data.frame(y = c(0, 1, 3, 1, 2, 0, 4, 1))),
                   mean = digamma(12) - log(8), sd = sqrt(trigamma(12))),
    binomial = list(model = glm(cbind(s, f) ~ 1, binomial, data = data.frame(s = 4, f = 11)),
                    mean = digamma(4) - digamma(11), sd = sqrt(trigamma(4) + trigamma(11))))
  for (name in names(cases)) {
    cs <- cases[[name]]
    # a prior this wide is what the scale check warns of
    fit <- suppressWarnings(parvolen(cs$model, prior = prior_ridge(fixed_lambda2 = 1e8), unpenalized = NULL,
                                     likelihood = "exact", chains = 4, iterations = 5000, seed = 2),
                            classes = "parvolen_scale_warning")
    draws <- posterior::subset_draws(fit$draws, variable = "(Intercept)")
    m <- mean(draws)
    mcse <- posterior::mcse_mean(draws)
    expect_lt(abs(m - cs$mean), 4 * mcse, label = name)
    expect_gt(abs(coef(cs$model) - cs$mean), 10 * mcse, label = name)
    expect_lt(abs(sd(draws) - cs$sd), 0.03 * cs$sd, label = name)
    expect_gt(fit$settings$exact_acceptance$coefficients, 0.8, label = name)
  }
})

test_that("an exact chain reports its progress, and an interrupt in its call back unwinds it", {
  skip_on_os("windows")  # SIGINT to the own process
  fx <- exact_fixture("horseshoe", 1L)
  seen <- NULL
  hook <- function(done, total) seen <<- rbind(seen, c(done, total))
  run_exact_chain(fx$problem, chain_stretch(200), chain_control(hook, interval = 0))
  expect_true(nrow(seen) >= 1L)
  expect_true(all(seen[, 2] == 200 & seen[, 1] >= 1 & seen[, 1] <= 200))
  calls <- 0
  loglik <- model_loglik(fx$model)
  problem <- fx$problem
  problem$likelihood <- list(kind = "callback", scale = as.double(fx$inputs$scale), fn = function(theta) {
    calls <<- calls + 1
    if (calls == 50) tools::pskill(Sys.getpid(), tools::SIGINT)
    loglik(theta)
  })
  cnd <- tryCatch({
    run_exact_chain(problem, chain_stretch(100000))
    "finished"
  }, interrupt = function(cnd) cnd)
  expect_s3_class(cnd, "interrupt")
  expect_lt(calls, 1000)
  # and the session goes on
  expect_identical(dim(run_exact_chain(fx$problem, chain_stretch(3))$beta), c(3L, 5L))
})

test_that("a weak prior enters the exact chain's log weight, its proposals drawn with it, for both likelihoods", {
  # the intercept under normal(0.4, 0.5^2) on the chain's scale: narrow, so
  # that it changes what is accepted; the sweeps test the one-coefficient path
  for (kind in c("glm", "callback")) {
    fx <- exact_fixture("horseshoe", 2L)
    weak <- list(index = 1L, mean = 0.4, sd = 0.5, companions = 4L)
    proposal <- parvolen:::weak_proposal(c(fx$problem[c("estimates", "precision")],
                                           list(covmatrix = solve(fx$problem$precision))), weak)
    fx$problem$estimates <- proposal$estimates
    fx$problem$precision <- proposal$precision
    if (kind == "callback") {
      fx$problem$likelihood <- list(kind = "callback", fn = model_loglik(fx$model, fx$inputs),
                                    scale = fx$inputs$scale)
    }
    fx$problem$likelihood$weak <- list(index = 1, mean = 0.4, sd = 0.5, companions = 4)
    target <- function(beta) fx$loglik(beta) + dnorm(beta[1L], 0.4, 0.5, log = TRUE)
    for (sweeps in c(FALSE, TRUE)) {
      set.seed(7)
      got <- run_exact_chain(fx$problem, chain_stretch(24, burnin = 8, thin = 2), sweeps = sweeps)
      set.seed(7)
      want <- restate_exact(fx$problem, target, 16, 8, 2, sweeps = sweeps, weak = weak)
      expect_equal(got$beta, want$beta, tolerance = 1e-9, label = paste(kind, sweeps))
      expect_equal(got$lambda2, want$lambda2, tolerance = 1e-9, label = paste(kind, sweeps))
      expect_identical(c(got$state$accepted_weak, got$state$proposed_weak),
                       unname(c(want$accepted["weak"], want$proposed["weak"])), label = paste(kind, sweeps))
      rejected_weak <- want$proposed["weak"] - want$accepted["weak"]
      expect_true(want$accepted["weak"] > 0 && rejected_weak > 0, label = paste(kind, sweeps))
    }
    # without the prior in the weight the chain is another one
    fx$problem$likelihood$weak <- NULL
    set.seed(7)
    other <- run_exact_chain(fx$problem, chain_stretch(24, burnin = 8, thin = 2), sweeps = TRUE)
    expect_false(isTRUE(all.equal(other$beta, want$beta)), label = kind)
  }
  # the proposal is the normal approximation times the prior: its mean and
  # precision are those of the product of the two normals
  fx <- exact_fixture("ridge", 1L)
  weak <- list(index = c(1L, 3L), mean = c(0.4, -1), sd = 2)
  p <- parvolen:::weak_proposal(c(fx$problem[c("estimates", "precision")],
                                 list(covmatrix = solve(fx$problem$precision))), weak)
  w <- diag(c(0.25, 0, 0.25, 0, 0))
  expect_equal(p$precision, fx$problem$precision + w)
  expect_equal(unname(p$estimates), drop(solve(fx$problem$precision + w, fx$problem$precision %*% fx$problem$estimates +
                                                 c(0.1, 0, -0.25, 0, 0))))
  bad <- fx$problem
  bad$likelihood$weak <- list(index = 7, mean = 0, sd = 1)
  expect_error(run_exact_chain(bad, chain_stretch(4)), "the weak prior's `index` must name coefficients 1 to 5")
})
