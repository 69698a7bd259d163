# Power-scaling sensitivity against closed forms (the ridge with fixed
# group variances) and against refits with the prior actually scaled.

test_that("ridge with fixed variances: the importance-sampled means match the closed form", {
  skip_if_not_installed("loo")
  b <- c(a = 1.2, b = -0.4, c = 0.3)
  v <- matrix(c(0.2, 0.05, 0, 0.05, 0.3, 0.04, 0, 0.04, 0.25), 3)
  lambda2 <- 0.5
  fit <- parvolen(b, v, prior = prior_ridge(fixed_lambda2 = lambda2), chains = 4, iterations = 5000,
                  seed = 2)
  s <- sensitivity(fit, alpha = c(0.8, 1.25))
  q <- solve(v)
  p <- diag(1 / lambda2, 3)
  for (a in c(0.8, 1.25)) {
    prior_mean <- solve(q + a * p, q %*% b)
    likelihood_mean <- solve(a * q + p, a * q %*% b)
    expect_equal(s$table[[paste0("prior_", a)]], drop(prior_mean), tolerance = 0.02)
    expect_equal(s$table[[paste0("likelihood_", a)]], drop(likelihood_mean), tolerance = 0.02)
  }
  expect_identical(s$scaled, "the coefficients' normal prior (fixed group variances)")
  expect_true(all(s$shifts$method == "importance"))
})

test_that("the scaled prior is the prior to the power alpha, and a refit samples it", {
  for (alpha in c(0.8, 1.25)) {
    prior <- prior_horseshoe(group_a = 0.5, group_b = 0.7, group_scale = 2)
    scaled <- scaled_prior(prior, alpha)
    grid <- 10^seq(-3, 3, length.out = 50)
    log_density <- function(l, h) (h[["group_b"]] - 1) * log(l) - (h[["group_a"]] + h[["group_b"]]) *
      log1p(l / h[["group_scale"]])
    difference <- alpha * log_density(grid, prior$hyper) - log_density(grid, scaled$hyper)
    expect_equal(difference, rep(difference[1], 50), tolerance = 1e-10)
  }
  # group_a' = 0.6 * 1.5 - 1 < 0: an improper prior, kept (the data decide
  # whether the posterior is proper: power_bounds())
  expect_equal(scaled_prior(prior_horseshoe(), 0.6)$hyper[["group_a"]], -0.1)
  expect_equal(scaled_prior(prior_ridge(fixed_lambda2 = 2), 1.25)$fixed_lambda2, 1.6)
  # the likelihood refit is the fit of the same estimates with covmatrix / alpha
  fit <- quick_fit(group = c(NA, 1, 1, 2))
  refit <- scaled_refit(fit, "likelihood", 1.25)
  direct <- quick_fit(group = c(NA, 1, 1, 2), covmatrix = fixture_covmatrix() / 1.25)
  expect_identical(refit$draws, direct$draws)
})

test_that("horseshoe: importance sampling agrees with a brute-force refit with the prior scaled", {
  skip_if_not_installed("loo")
  est <- c(a = 1.2, b = 0.1, c = -0.05, d = 0.6)
  fit <- parvolen(est, covmatrix = diag(0.1, 4), chains = 4, iterations = 4000, seed = 9)
  s <- sensitivity(fit, alpha = c(0.8, 1.25), refit = FALSE)
  for (a in c(0.8, 1.25)) {
    brute <- scaled_refit(fit, "prior", a)
    values <- sensitivity_variables(brute)
    is <- s$shifts[s$shifts$component == "prior" & s$shifts$alpha == a, ]
    expect_lt(max(abs(is$mean - colMeans(values)) / apply(values, 2, sd)), 0.08)
  }
})

test_that("diagnoses and the summary's flag", {
  sens <- cbind(prior = c(0.01, 0.2, 0.2, 0.2), likelihood = c(0.3, 0.01, 0.2, 0.2))
  shift <- cbind(prior = c(0, 0, -0.1, 0.01), likelihood = c(0.1, 0, 0.1, 0.01))
  expect_identical(sensitivity_diagnosis(sens, shift),
                   c("-", "prior-dominated", "prior-data conflict", "informative prior"))
  skip_if_not_installed("loo")
  fit <- parvolen(lm(mpg ~ ., data = mtcars), seed = 1, chains = 4, iterations = 3000,
                  group = list(engine = c("cyl", "disp", "hp", "carb"), body = c("wt", "qsec", "vs"),
                               drivetrain = c("drat", "am", "gear")))
  s <- sensitivity(fit)
  flagged <- sub("^log ", "", s$table$variable[s$table$diagnosis == "prior-dominated"])
  expect_true(length(flagged) > 0)
  sm <- summary(fit)
  expect_identical(sm$prior_dominated, flagged)
  # at large K the flag reads evenly spaced draws; here 2,000 of 12,000
  few <- prior_dominated_groups(fit, budget = 1)
  near <- sub("^log ", "", s$table$variable[s$table$prior >= 0.05 & s$table$likelihood < 0.1])
  expect_true(all(few %in% near))
  printed <- capture.output(print(sm))
  expect_length(grep("^Prior-dominated group variance", printed), 1L)
  expect_error(sensitivity(fit, alpha = 1.1), "^`alpha` must be two powers", class = "parvolen_input_error")
})

# The powers at which the posterior with the scaled prior is proper. A fit
# is reduced here to what decides them: the prior and the group sizes.
bounds_of <- function(prior, sizes, fixed = FALSE) {
  group <- factor(rep(seq_along(sizes), sizes))
  power_bounds(list(prior = prior, problem = list(fixed = if (fixed) 1, group = group,
                                                  penalized = rep(TRUE, length(group)))))
}

test_that("the bounds of alpha: the tails of the scaled prior and of the likelihood", {
  cases <- list(
    # the defaults: b' > 0 needs alpha < 2; a group of one needs alpha > 1/3
    list(prior_horseshoe(), c(1, 3), c(1 / 3, 2)),
    list(prior_horseshoe(), c(2, 3), c(0, 2)),
    list(prior_ridge(), 1, c(1 / 3, 2)),
    list(prior_lasso(group_a = 1), 1, c(1 / 4, 2)),
    # group_b >= 1: the density at zero stays integrable for every alpha
    list(prior_lasso(group_b = 1.5), c(4, 4), c(0, Inf)),
    list(prior_horseshoe(group_b = 0.05), c(2, 5), c(0, 1 / 0.95)),
    # a horseshoe with local_b < 1/2: each member's likelihood falls as
    # lambda2^-local_b, so two members give (1 - 1/2) / 1.5
    list(prior_horseshoe(local_b = 0.25), c(2, 2), c(1 / 3, 2)),
    list(prior_horseshoe(local_b = 0.25), 1, c(0.5, 2))
  )
  for (case in cases) {
    expect_equal(unname(bounds_of(case[[1]], case[[2]])), case[[3]],
                 info = paste(describe_prior(case[[1]]), paste(case[[2]], collapse = ",")))
  }
  # fixed group variances: the ridge's and the lasso's scaled priors stay
  # proper; the horseshoe's local variances are groups of one
  expect_equal(unname(bounds_of(prior_ridge(fixed_lambda2 = 1), 3, fixed = TRUE)), c(0, Inf))
  expect_equal(unname(bounds_of(prior_lasso(fixed_lambda2 = 1), 3, fixed = TRUE)), c(0, Inf))
  expect_equal(unname(bounds_of(prior_horseshoe(fixed_lambda2 = 1, local_b = 0.8), 3, fixed = TRUE)),
               c(1 / 3, 5))
})

test_that("the bounds agree with numerical integration of the scaled posterior", {
  # The posterior of one group variance l under the prior to the power
  # alpha: [l^(b-1) (1+l)^-(a+b)]^alpha times the likelihood of n estimates
  # b_i ~ N(0, v + l tau2), tau2 = 1 (ridge) or integrated over the
  # horseshoe's local prior, on t = log l. It is proper when its integral
  # over (-T, T) settles as T grows.
  posterior_mass <- function(alpha, a, b, n, local_b = NULL, from, to) {
    estimate <- 0.7
    v <- 0.2
    member <- if (is.null(local_b)) {
      function(l) dnorm(estimate, 0, sqrt(v + l))
    } else {
      # on u = log(l tau2), the prior variance, whose mass stays near log v:
      # tau2 = e^(u - t) is beta-prime(local_b, 1/2), on its log scale
      function(l) {
        t <- log(l)
        integrate(function(u) {
          s <- u - t
          dnorm(estimate, 0, sqrt(v + exp(u))) *
            exp(local_b * s - (local_b + 0.5) * log1p(exp(s))) / beta(local_b, 0.5)
        }, min(t, 0) - 80, max(t, 0) + 80, subdivisions = 1000L, rel.tol = 1e-10)$value
      }
    }
    g <- function(t) vapply(t, function(ti) {
      l <- exp(ti)
      exp(alpha * ((b - 1) * ti - (a + b) * log1p(l)) + ti) * member(l)^n
    }, numeric(1))
    integrate(g, from, to, subdivisions = 2000L, rel.tol = 1e-6)$value
  }
  # the mass of t in (-120, -60) and (60, 120) against that of (-60, 60)
  settles <- function(...) {
    tails <- posterior_mass(..., from = -120, to = -60) + posterior_mass(..., from = 60, to = 120)
    tails / posterior_mass(..., from = -60, to = 60) < 1e-3
  }
  cases <- expand.grid(alpha = c(0.25, 0.45, 1.5, 2, 2.1), n = 1:2)
  for (i in seq_len(nrow(cases))) {
    alpha <- cases$alpha[i]
    n <- cases$n[i]
    bounds <- bounds_of(prior_ridge(), n)
    inside <- alpha > bounds[["lower"]] && alpha < bounds[["upper"]]
    expect_identical(settles(alpha, 0.5, 0.5, n), inside, info = paste("ridge", alpha, n))
  }
  skip_on_cran()
  # the horseshoe with local_b = 0.25, one member: the bound 0.5, not 1/3
  bounds <- bounds_of(prior_horseshoe(local_b = 0.25), 1)
  for (alpha in c(0.4, 0.7)) {
    inside <- alpha > bounds[["lower"]]
    expect_identical(settles(alpha, 0.5, 0.5, 1, local_b = 0.25), inside, info = paste("horseshoe", alpha))
  }
})

test_that("powers outside the bounds are refused; inside them an improper prior is still refitted", {
  skip_if_not_installed("loo")
  fit <- quick_fit(group = c(NA, 1, 1, 2))   # groups of two and one: alpha in (1/3, 2)
  for (alpha in list(c(0.8, 2), c(0.3, 1.25), c(1 / 3, 1.25))) {
    err <- expect_error(sensitivity(fit, alpha = alpha), class = "parvolen_input_error")
    expect_match(conditionMessage(err), "^`alpha` must lie strictly between 0.3333 and 2 for this fit")
  }
  # alpha = 0.6: group_a' = 0.6 * 1.5 - 1 < 0, an improper prior, but groups
  # of two estimates make the posterior proper, and the refit runs
  scaled <- scaled_prior(prior_horseshoe(), 0.6)
  expect_equal(scaled$hyper[c("group_a", "group_b")], c(group_a = -0.1, group_b = 0.7))
  two <- quick_fit(group = c(NA, 1, 1, 1))
  refit <- scaled_refit(two, "prior", 0.6)
  expect_true(all(is.finite(sensitivity_variables(refit))))
  expect_identical(refit$prior$hyper[["group_a"]], scaled$hyper[["group_a"]])
  # the default powers stay inside the bounds: with group_b = 0.05 the
  # upper one moves to halfway between 1 and 1 / 0.95
  narrow <- quick_fit(group = c(NA, 1, 1, 1), group_b = 0.05)
  s <- suppressWarnings(sensitivity(narrow, refit = FALSE))
  expect_equal(s$alpha, c(0.8, (1 + 1 / 0.95) / 2))
  expect_equal(unname(s$bounds), c(0, 1 / 0.95))
})

test_that("refits are checked as fits are: the unconverged ones are listed, printed and warned of once", {
  skip_if_not_installed("loo")
  # at alpha = 1.9 the scaled prior of the group variances has group_b' =
  # 0.05, nearly improper at zero: the refit's group variances collapse
  # (log lambda2 means of -20 and below) and its chains do not mix
  fit <- parvolen(lm(mpg ~ ., data = mtcars), seed = 1, chains = 2, iterations = 1000, burnin = 500,
                  group = list(engine = c("cyl", "disp", "hp", "carb"), body = c("wt", "qsec", "vs"),
                               drivetrain = c("drat", "am", "gear")))
  warnings <- list()
  printed <- NULL
  lines <- utils::capture.output(type = "message", printed <- utils::capture.output(
    s <- withCallingHandlers(sensitivity(fit, alpha = c(0.7, 1.9)), warning = function(w) {
      warnings[[length(warnings) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })))
  # nothing on the console: the refit's near-singular solves are counted
  expect_identical(c(lines, printed)[nzchar(c(lines, printed))], character(0))
  expect_identical(vapply(warnings, function(w) class(w)[1], ""),
                   c("parvolen_convergence_warning", "parvolen_singular_warning"))
  expect_match(conditionMessage(warnings[[1]]),
               "^The refit at prior alpha = 1.9 did not converge \\(worst Rhat [0-9.]+ against 1.01")
  expect_match(conditionMessage(warnings[[2]]), "^The refit at prior alpha = 1.9 met [0-9,]+ nearly singular")
  expect_named(s$refits, c("component", "alpha", "converged", "worst_rhat", "rhat_variable",
                           "min_ess", "near_singular"))
  refits <- s$shifts[s$shifts$method == "refit", ]
  expect_true(nrow(refits) > 0 && all(refits$component == "prior" & refits$alpha == 1.9))
  expect_identical(unique(refits$converged), FALSE)
  expect_true(all(is.na(s$shifts$converged[s$shifts$method == "importance"])))
  row <- s$refits[s$refits$alpha == 1.9, ]
  expect_false(row$converged)
  expect_gt(row$worst_rhat, 1.01)
  expect_gt(row$near_singular, 0)
  # the refit's own diagnostics: the worst Rhat is that of its draws
  refit <- suppressWarnings(scaled_refit(fit, "prior", 1.9))
  reported <- grep("^tau2\\[", posterior::variables(refit$draws), value = TRUE, invert = TRUE)
  rhats <- vapply(reported, function(v) {
    posterior::rhat(posterior::extract_variable_matrix(refit$draws, v))
  }, numeric(1))
  expect_equal(row$worst_rhat, max(rhats), tolerance = 1e-8)
  expect_identical(row$rhat_variable, names(which.max(rhats)))
  out <- capture.output(print(s))
  expect_length(grep("^Not converged, means not to be trusted: the refit at prior alpha = 1.9", out), 1L)
})
