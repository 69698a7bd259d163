# The collapsed sampler: its draws against a plain-R statement of its moves,
# continuation, and what the R layer makes of it.

collapsed_fixture <- function(prior, groups) {
  cov <- matrix(c(1, 0.3, 0.1, 0.3, 0.8, 0.2, 0.1, 0.2, 1.2), 3)
  # two groups: the second estimate is unpenalized, the first and last are
  # alone in their groups
  group <- if (groups == 1) c(0L, 0L, 0L) else c(0L, 0L, 1L)
  penalized <- if (groups == 1) c(TRUE, TRUE, TRUE) else c(TRUE, FALSE, TRUE)
  chain_problem(prior, c(1.5, -0.4, 0.05), cov, group = group, num_groups = groups,
                penalized = penalized, group_a = 0.5, group_b = 0.5)
}

test_that("the collapsed and the rescaling sampler follow their moves draw for draw", {
  for (prior in c("horseshoe", "lasso")) for (groups in 1:2) for (metropolis in c(TRUE, FALSE)) {
    problem <- collapsed_fixture(prior, groups)
    set.seed(3)
    got <- parvolen:::collapsed_chain_cpp(problem, NULL, chain_stretch(30, burnin = 10, thin = 2),
                                          chain_control(metropolis = if (!metropolis) FALSE))
    after <- .Random.seed
    set.seed(3)
    want <- restate_collapsed(problem, 20, 10, 2, metropolis = metropolis)
    label <- paste(prior, groups, if (metropolis) "collapsed" else "rescaling")
    expect_identical(dim(got$beta), c(10L, 3L), label = label)
    expect_identical(dim(got$lambda2), c(10L, as.integer(groups)), label = label)
    expect_equal(got$beta, want$beta, tolerance = 1e-9, label = label)
    expect_equal(got$lambda2, want$lambda2, tolerance = 1e-9, label = label)
    expect_identical(after, .Random.seed, label = label)
  }
})

test_that("a collapsed or rescaling chain continued from its state gives the draws of one longer run", {
  for (prior in c("horseshoe", "lasso")) for (metropolis in c(TRUE, FALSE)) {
    problem <- collapsed_fixture(prior, 2)
    control <- chain_control(keep_tau2 = TRUE, metropolis = metropolis)
    set.seed(5)
    whole <- parvolen:::collapsed_chain_cpp(problem, NULL, chain_stretch(90, burnin = 20, thin = 3),
                                            control)
    set.seed(5)
    first <- parvolen:::collapsed_chain_cpp(problem, NULL, chain_stretch(41, burnin = 20, thin = 3),
                                            control)
    second <- parvolen:::collapsed_chain_cpp(problem, first$state,
                                             chain_stretch(49, first = 41, burnin = 20, thin = 3),
                                             control)
    label <- paste(prior, metropolis)
    for (part in c("beta", "lambda2", "tau2")) {
      expect_identical(whole[[part]], rbind(first[[part]], second[[part]]), label = paste(label, part))
    }
    # the rescaling sampler has no proposals to carry over
    expect_named(whole$state, c("lambda2", "gamma2", "lambda2_per_estimate",
                                if (metropolis) c("step", "accepted", "proposed"), "tau2",
                                if (prior == "horseshoe") "psi2"))
    # tuned during the burn-in only: counted after it
    if (metropolis) expect_identical(whole$state$proposed, c(70, 70))
  }
})

test_that("proposals far out in the tails are rejected, never an error", {
  problem <- collapsed_fixture("horseshoe", 1)
  start <- list(lambda2 = 1, gamma2 = 1, lambda2_per_estimate = rep(1, 3), tau2 = rep(1, 3),
                psi2 = rep(1, 3), step = 1e3, accepted = 0, proposed = 0)
  set.seed(1)
  out <- parvolen:::collapsed_chain_cpp(problem, start, chain_stretch(200), chain_control())
  expect_true(all(is.finite(out$lambda2) & out$lambda2 > 0))
  expect_lt(out$state$accepted, 20)
  expect_identical(out$state$proposed, 200)
})

test_that("the collapsed entry refuses fixed group variances and bad lists", {
  problem <- collapsed_fixture("lasso", 1)
  problem$fixed_lambda2 <- 1
  expect_error(parvolen:::collapsed_chain_cpp(problem, NULL, chain_stretch(5), chain_control()),
               "fixed ones use the Gibbs sampler", class = "std::invalid_argument")
  problem <- collapsed_fixture("lasso", 1)
  problem$unit <- 3
  expect_error(parvolen:::collapsed_chain_cpp(problem, NULL, chain_stretch(5), chain_control()),
               "`unit` must be a positive power of two")
  expect_error(parvolen:::collapsed_chain_cpp(collapsed_fixture("lasso", 1), list(lambda2 = 1),
                                              chain_stretch(5), chain_control()),
               "the chain state is incomplete")
})

test_that("parvolen() runs the sampler that pays by default, and the one asked for", {
  x <- c(a = 1.2, b = 0.1, c = -0.05, d = 2)
  v <- diag(0.1, 4)
  cases <- list(
    list(prior = "horseshoe", asked = NULL, sampler = "rescaling"),
    list(prior = "lasso", asked = NULL, sampler = "rescaling"),
    list(prior = "horseshoe", asked = "collapsed", sampler = "collapsed"),
    list(prior = "lasso", asked = "gibbs", sampler = "gibbs"),
    list(prior = "ridge", asked = NULL, sampler = "gibbs"),
    list(prior = "ridge", asked = "collapsed", sampler = "gibbs"),
    list(prior = "ridge", asked = "rescaling", sampler = "gibbs"),
    list(prior = prior_lasso(fixed_lambda2 = 1), asked = "collapsed", sampler = "gibbs"),
    # an offset leaves the rescaling sampler without its moves
    list(prior = prior_horseshoe(variance_offset = 1e-6), asked = "rescaling", sampler = "gibbs"),
    list(prior = prior_horseshoe(variance_offset = 1e-6), asked = "collapsed", sampler = "collapsed"))
  for (case in cases) {
    args <- list(x, v, prior = case$prior, chains = 2, iterations = 200, burnin = 100, seed = 1)
    args$sampler <- case$asked
    fit <- do.call(parvolen, args)
    expect_identical(fit$settings$sampler, case$sampler)
    if (case$sampler == "collapsed") {
      expect_named(fit$settings$acceptance, "all")
      expect_true(fit$settings$acceptance > 0 && fit$settings$acceptance < 1)
    } else {
      expect_null(fit$settings$acceptance)
    }
  }
  # the core Gibbs sampler on request
  fit <- parvolen(x, v, sampler = "gibbs", chains = 2, iterations = 200, seed = 1)
  expect_identical(fit$settings$sampler, "gibbs")
  expect_error(parvolen(x, v, sampler = "nuts"),
               "^`sampler` must be one of \"gibbs\", \"collapsed\", \"rescaling\"",
               class = "parvolen_input_error")
})

test_that("the three samplers agree on a small posterior", {
  skip_on_cran()
  x <- c(a = 1.5, b = -0.4, c = 0.05, d = 0.3)
  v <- matrix(0.05, 4, 4) + diag(0.25, 4)
  fits <- lapply(c("gibbs", "collapsed", "rescaling"), function(s) {
    parvolen(x, v, prior = "horseshoe", sampler = s, chains = 4, iterations = 5000, burnin = 500,
             seed = 2)
  })
  stats <- lapply(fits, function(f) suppressWarnings(summary(f)))
  est <- lapply(stats, function(s) rbind(s$estimates[, c("median", "sd", "ess_bulk")],
                                         s$group_variances[, c("median", "sd", "ess_bulk")]))
  # medians within a few Monte Carlo standard errors (sd / sqrt(ess), times
  # the ratio of a median's to a mean's error for normal draws)
  for (other in 2:3) {
    mcse <- sqrt((est[[1]]$sd^2 / est[[1]]$ess_bulk + est[[other]]$sd^2 / est[[other]]$ess_bulk) *
                   pi / 2)
    expect_true(all(abs(est[[1]]$median - est[[other]]$median) < 4 * mcse))
  }
})
