# check_approximation(): the reweighted posterior against a closed form, the
# verdict on both sides of its rule, its output and its refusals.

# Two groups of Poisson counts: under a flat prior on (intercept, group
# effect) the rate of each group is Gamma(total count, rows), so the
# posterior of the log rates is known exactly, and with small counts it is
# visibly skewed away from the normal approximation. The fit is shrunk on
# the standardised scale (x's standard deviation is 0.51), so the check must
# evaluate the likelihood at the draws in the model's units.
two_group_counts <- function() {
  data.frame(x = rep(0:1, each = 10), y = c(0, 1, 0, 2, 0, 1, 0, 1, 1, 0, 2, 1, 3, 1, 2, 0, 2, 1, 2, 1))
}

flat_check <- function() {
  model <- glm(y ~ x, poisson, two_group_counts())
  # the flat prior is far wider than the estimates, as it is meant to be
  fit <- suppressWarnings(parvolen(model, prior = prior_ridge(fixed_lambda2 = 1e6), likelihood = "normal", chains = 4,
                                   iterations = 5000, burnin = 500, seed = 11),
                          classes = "parvolen_scale_warning")
  check_approximation(fit)
}

test_that("the reweighted posterior of a Poisson model under a flat prior is the exact one", {
  skip_if_not_installed("loo")
  check <- flat_check()
  d <- two_group_counts()
  s0 <- sum(d$y[d$x == 0])
  s1 <- sum(d$y[d$x == 1])
  truth_mean <- c(digamma(s0) - log(10), digamma(s1) - digamma(s0))
  truth_sd <- sqrt(c(trigamma(s0), trigamma(s0) + trigamma(s1)))
  tab <- check$table
  expect_identical(rownames(tab), c("(Intercept)", "x"))
  expect_lt(check$k, 0.7)
  # within five of its Monte Carlo errors (over 12 seeds the reported
  # error was the shifts' spread or a little above it; importance-sampling
  # errors are skewed, so a single run can sit three errors short)
  truth_shift <- (truth_mean - tab$mean_normal) / tab$sd_normal
  expect_true(all(abs(tab$shift - truth_shift) < 5 * tab$shift_mcse))
  expect_true(all(tab$shift_mcse > 0 & tab$shift_mcse < 0.03))
  expect_equal(tab$sd_exact, truth_sd, tolerance = 0.05)
  # the normal posterior sits at the estimates, a fifth (intercept) and a
  # tenth (x) of an sd from the exact means: the check reports that move
  expect_true(all(abs(truth_shift) > 0.09))
  expect_true(check$verdict)
  expect_true("(Intercept)" %in% check$moved)
})

test_that("the check's object: columns, weights, draws and verdict line", {
  skip_if_not_installed("loo")
  set.seed(5)
  d <- data.frame(x1 = rnorm(200), x2 = rnorm(200), x3 = rnorm(200))
  d$y <- rpois(200, exp(4 + 0.2 * d$x1 - 0.1 * d$x2))
  model <- glm(y ~ x1 + x2 + x3, poisson, d)
  fit <- parvolen(model, likelihood = "normal", chains = 2, iterations = 1000, burnin = 300, seed = 3)
  check <- check_approximation(fit, level = 0.9)
  expect_s3_class(check, "parvolen_approximation")
  expect_identical(names(check$table),
                   c("mean_normal", "mean_exact", "sd_normal", "sd_exact", "shift", "shift_mcse",
                     "lower_normal", "lower_exact", "upper_normal", "upper_exact", "lower_shift", "upper_shift"))
  expect_identical(rownames(check$table), names(coef(model)))
  expect_length(check$weights, 2000L)
  expect_equal(sum(check$weights), 1)
  expect_identical(dim(check$draws), c(2000L, 4L))
  expect_equal(check$table$lower_normal, unname(apply(check$draws, 2L, quantile, 0.05)))
  # counts around 55: the normal approximation holds
  expect_lt(max(abs(check$table$shift)), 0.1)
  expect_false(check$verdict)
  expect_identical(check$moved, character())
  expect_identical(check$model, "glm")
  out <- capture.output(print(check))
  expect_match(out[1L], "against the glm likelihood")
  expect_true(any(grepl("^Pareto k = 0\\.[0-9]{2} \\((reliable|acceptable)", out)))
  expect_lte(max(nchar(out[seq_len(grep("^Largest shifts", out))])), 80L)
  expect_true(any(grepl("^Verdict: the normal approximation holds", out)))
  pdf(NULL)
  on.exit(dev.off(), add = TRUE)
  expect_invisible(plot(check, n = 2))
  expect_match(capture.output(print(summary(fit))), "check_approximation\\(\\) measures", all = FALSE)
})

test_that("the verdict line names the estimates moved and the rule", {
  skip_if_not_installed("loo")
  check <- flat_check()
  line <- gsub("\\s+", " ", paste(capture.output(print(check)), collapse = " "))
  expect_match(line, "moves these answers \\('\\(Intercept\\)'")
  expect_match(line, "rule: a mean moving by more than 0.1 posterior sd beyond twice its Monte Carlo error, or k > 0.7",
               fixed = TRUE)
})

test_that("fits without a known likelihood and wrong arguments are refused", {
  fit <- parvolen(c(a = 1, b = 0.2), covmatrix = diag(0.1, 2), chains = 2, iterations = 200, burnin = 50,
                  seed = 1)
  expect_error(check_approximation(fit), class = "parvolen_no_likelihood_error",
               regexp = "made from estimates and their covariance matrix.* the normal approximation is all there is")
  brief <- suppressWarnings(summary(fit), classes = "parvolen_convergence_warning")
  expect_false(any(grepl("check_approximation", capture.output(print(brief)))))
  quasi <- suppressWarnings(parvolen(glm(count ~ spray, quasipoisson, InsectSprays), chains = 2,
                                     iterations = 200, burnin = 50, seed = 1))
  expect_error(check_approximation(quasi), class = "parvolen_no_likelihood_error", regexp = "quasipoisson")
  expect_error(check_approximation(lm(mpg ~ wt, mtcars)), class = "parvolen_input_error",
               regexp = "`fit` must be a fit from parvolen\\(\\)")
  skip_if_not_installed("loo")
  model <- glm(am ~ wt, binomial, mtcars)
  logistic <- parvolen(model, likelihood = "normal", chains = 2, iterations = 200, burnin = 50, seed = 1)
  for (bad in list(-1, NA, c(0.1, 0.2), "a")) {
    expect_error(check_approximation(logistic, threshold = bad), class = "parvolen_input_error",
                 regexp = "`threshold` must be one non-negative number")
  }
  # how many estimates print() lists (values the fuzz run found failing inside)
  checked <- suppressWarnings(check_approximation(logistic))
  for (bad in list("a", list(), NA, 0, c(2, 3))) {
    expect_error(capture.output(print(checked, n = bad)), class = "parvolen_input_error", regexp = "^`n` must be")
  }
  expect_length(grep("^ *(\\(Intercept\\)|wt) ", capture.output(print(checked, n = 1))), 1L)
})

test_that("a fit made from a model's inputs is checked against its model, and only that model", {
  skip_if_not_installed("loo")
  model <- glm(am ~ wt + hp, binomial, mtcars)
  fit <- parvolen(model_inputs(model, shrink = "wt"), likelihood = "normal", chains = 2, iterations = 300,
                  burnin = 100, seed = 1)
  # the inputs carry their model along
  check <- check_approximation(fit)
  expect_identical(rownames(check$table), c("(Intercept)", "wt", "hp"))
  expect_identical(check_approximation(fit, model = model)$table, check$table)
  # inputs given by hand hold no model: it must be named
  expect_warning(by_hand <- parvolen(stats::coef(model)[-1], covmatrix = stats::vcov(model)[-1, -1],
                                     chains = 2, iterations = 300, burnin = 100, seed = 1),
                 class = "parvolen_scale_warning")
  expect_error(check_approximation(by_hand), class = "parvolen_no_likelihood_error",
               regexp = "check_approximation\\(fit, model = <model>\\)")
  other <- glm(am ~ wt + hp, binomial, mtcars[-1, ])
  expect_error(check_approximation(fit, model = other), class = "parvolen_input_error",
               regexp = "`model` is not the model whose estimates the fit shrinks")
})

test_that("draws the exact likelihood rules out weigh nothing", {
  skip_if_not_installed("loo")
  set.seed(1)
  log_ratios <- rnorm(400, sd = 0.3)
  log_ratios[c(5, 300)] <- -Inf
  smoothed <- parvolen:::psis_weights(log_ratios, chains = 2)
  expect_identical(smoothed$weights[c(5, 300)], c(0, 0))
  expect_true(all(smoothed$weights[-c(5, 300)] > 0))
  expect_equal(sum(smoothed$weights), 1)
  expect_lt(smoothed$k, 0.5)
})

test_that("a censored exponential survreg model under a flat prior: the reweighted posterior is the exact one", {
  skip_if_not_installed("loo")
  skip_if_not_installed("survival")
  # the rate of each group is Gamma(events, total time) under a flat prior
  # on the log times' linear predictor, so its posterior is known; the fit
  # is shrunk on the standardised scale and its draws go back to model units
  d <- data.frame(x = rep(0:1, each = 12),
                  time = c(2.1, 0.4, 3.3, 1.2, 5.0, 0.9, 2.6, 4.1, 0.3, 1.8, 6.2, 2.9,
                           0.5, 1.1, 0.2, 0.8, 2.0, 0.6, 1.4, 0.3, 0.9, 3.1, 0.7, 1.6),
                  status = c(1, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 1))
  model <- survival::survreg(survival::Surv(time, status) ~ x, data = d, dist = "exponential")
  fit <- suppressWarnings(parvolen(model, prior = prior_ridge(fixed_lambda2 = 1e6), chains = 4,
                                   iterations = 5000, burnin = 500, seed = 12, likelihood = "normal"),
                          classes = "parvolen_scale_warning")
  check <- check_approximation(fit)
  events <- tapply(d$status, d$x, sum)
  exposure <- tapply(d$time, d$x, sum)
  group <- log(exposure) - digamma(events)
  truth_mean <- c(group[[1]], group[[2]] - group[[1]])
  truth_sd <- sqrt(c(trigamma(events[[1]]), trigamma(events[[1]]) + trigamma(events[[2]])))
  tab <- check$table
  expect_lt(check$k, 0.7)
  truth_shift <- (truth_mean - tab$mean_normal) / tab$sd_normal
  expect_true(all(abs(tab$shift - truth_shift) < 5 * tab$shift_mcse))
  expect_equal(tab$sd_exact, truth_sd, tolerance = 0.05)
  # the intercept's normal posterior sits a sixth of an sd from the exact one
  expect_gt(abs(truth_shift[1]), 0.1)
  # and the default, which checks the approximation, samples the exact one
  default <- suppressMessages(suppressWarnings(update(fit, likelihood = "auto"),
                                               classes = "parvolen_scale_warning"))
  expect_identical(default$settings$likelihood, "exact")
  draws <- unclass(posterior::as_draws_matrix(default$draws))[, c("(Intercept)", "x")]
  mcse <- apply(draws, 2, posterior::mcse_mean)
  expect_true(all(abs(colMeans(draws) - truth_mean) < 5 * mcse))
  expect_equal(unname(apply(draws, 2, sd)), unname(truth_sd), tolerance = 0.05)
})
