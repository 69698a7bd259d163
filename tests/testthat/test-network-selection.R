# selected(): the sign rule of network fits, the interval rule of others,
# and what reads them (glance(), the network picture).

# A chain of five nodes whose last edge is small (0.04 in the precision
# matrix): at n = 2000 its sign is clear but its size negligible.
selection_data <- function(n = 2000, seed = 6) {
  omega <- diag(5)
  omega[cbind(1:4, 2:5)] <- omega[cbind(2:5, 1:4)] <- c(0.35, -0.3, 0.15, 0.04)
  set.seed(seed)
  x <- matrix(stats::rnorm(n * 5), n) %*% chol(solve(omega))
  colnames(x) <- c("a", "b", "c", "d", "e")
  x
}

test_that("a network's edges are selected by their sign's posterior probability and size, as a closed form says", {
  # the default level rises with n: Phi(sqrt(log n) - 1), 0.961 at n = 2000
  level <- stats::pnorm(sqrt(log(2000)) - 1)
  inputs <- partial_correlations(selection_data())
  # with a fixed ridge variance the posterior is normal: mean m, covariance v
  prior_var <- 0.04
  fit <- parvolen(inputs, prior = prior_ridge(fixed_lambda2 = prior_var), chains = 2,
                  iterations = 20000, seed = 11)
  precision <- solve(inputs$covmatrix)
  v <- solve(precision + diag(1 / prior_var, nrow(precision)))
  m <- drop(v %*% precision %*% inputs$estimates)
  exact <- stats::pnorm(abs(m) / sqrt(diag(v)))
  draws <- 40000
  mc_se <- sqrt(exact * (1 - exact) / draws)
  got <- parvolen:::sign_probability(fit, names(inputs$estimates))
  expect_named(got, names(inputs$estimates))
  expect_true(all(abs(got - exact) <= 5 * mc_se + 1e-12))
  # the posterior median is m; edges on both sides of each threshold, none
  # within Monte Carlo error of one
  median_se <- sqrt(diag(v) * pi / 2 / draws)
  big <- abs(m) >= 0.05
  clear <- abs(exact - level) > 5 * mc_se & abs(exact - 0.95) > 5 * mc_se &
    abs(abs(m) - 0.05) > 5 * median_se
  expect_true(any(exact[clear] >= level & big[clear]) && any(exact[clear] < level) &&
                any(exact[clear] >= level & !big[clear]))
  chosen <- selected(fit)
  expect_identical(names(chosen), names(inputs$estimates))
  expect_identical(chosen[clear], exact[clear] >= level & big[clear])
  expect_identical(selected(fit, negligible = 0)[clear], exact[clear] >= level)
  expect_identical(selected(fit, level = 0.95)[clear], exact[clear] >= 0.95 & big[clear])
  # the interval rule on the same draws: a 95% interval is about sign 0.975
  clear_975 <- abs(exact - 0.975) > 5 * mc_se & abs(abs(m) - 0.05) > 5 * median_se
  expect_identical(selected(fit, rule = "interval")[clear_975],
                   exact[clear_975] >= 0.975 & big[clear_975])
})

test_that("the default rule follows the kind of fit, and a given rule is a plain restatement of the draws", {
  inputs <- partial_correlations(selection_data(n = 150, seed = 5))
  net <- parvolen(inputs, chains = 2, iterations = 800, burnin = 200, seed = 3)
  vec <- parvolen(inputs$estimates, covmatrix = inputs$covmatrix, chains = 2, iterations = 800,
                  burnin = 200, seed = 3)
  d <- as.matrix(net)[, names(inputs$estimates)]
  sign <- pmax(colMeans(d > 0), colMeans(d < 0))
  size <- abs(apply(d, 2, stats::median))
  ci <- confint(net, level = 0.9)
  outside <- ci[, 1] > 0 | ci[, 2] < 0
  level <- stats::pnorm(sqrt(log(150)) - 1)  # 0.892
  cases <- list(
    list(fit = net, args = list(), want = sign >= level & size >= 0.05),
    list(fit = net, args = list(level = 0.95), want = sign >= 0.95 & size >= 0.05),
    list(fit = net, args = list(level = 0.8), want = sign >= 0.8 & size >= 0.05),
    list(fit = net, args = list(negligible = 0), want = sign >= level),
    list(fit = net, args = list(rule = "interval", level = 0.9), want = outside & size >= 0.05),
    list(fit = vec, args = list(level = 0.9), want = outside),
    list(fit = vec, args = list(rule = "sign"), want = sign >= 0.95),
    list(fit = vec, args = list(rule = "sign", negligible = 0.1), want = sign >= 0.95 & size >= 0.1)
  )
  # the cases tell the rules apart on these draws
  expect_gt(length(unique(lapply(cases, `[[`, "want"))), 1L)
  for (case in cases) {
    expect_identical(do.call(selected, c(list(case$fit), case$args)), case$want)
  }
  # the same draws in both fits: only the rule differs
  expect_identical(as.matrix(vec), as.matrix(net))
  expect_identical(generics::glance(net)$n_selected, sum(selected(net)))
  expect_identical(generics::glance(net, level = 0.8)$n_selected, sum(selected(net, level = 0.8)))
})

test_that("one seed gives one selection, and unpenalized edges are judged by the same rule", {
  inputs <- partial_correlations(selection_data(n = 60, seed = 8))
  fits <- lapply(1:2, function(i) parvolen(inputs, chains = 2, iterations = 600, burnin = 200,
                                           seed = 21, unpenalized = "a--b"))
  expect_identical(selected(fits[[1]]), selected(fits[[2]]))
  expect_false("a--b" %in% names(selected(fits[[1]])))
  all_edges <- selected(fits[[1]], unpenalized = TRUE)
  expect_identical(names(all_edges), names(inputs$estimates))
  d <- as.matrix(fits[[1]])[, "a--b"]
  expect_identical(all_edges[["a--b"]],
                   max(mean(d > 0), mean(d < 0)) >= stats::pnorm(sqrt(log(60)) - 1) &&
                     abs(stats::median(d)) >= 0.05)
})

test_that("the default level of a network follows its number of observations", {
  fit <- parvolen(partial_correlations(selection_data(n = 40)), chains = 1, iterations = 100,
                  burnin = 50, seed = 1)
  levels <- vapply(c(100, 250, 500, 1000), function(n) {
    fit$inputs$n <- n
    parvolen:::selection_level(fit)
  }, numeric(1))
  expect_equal(levels, c(0.8741, 0.9115, 0.9323, 0.9483), tolerance = 1e-4)
  # small samples ask for more, on n - p: the five nodes' partial correlations
  # rest on n - 4 observations
  small <- vapply(c(10, 15, 25, 45), function(n) {
    fit$inputs$n <- n
    parvolen:::selection_level(fit)
  }, numeric(1))
  expect_equal(small, stats::pnorm(7.35 / sqrt(c(5, 10, 20, 40))), tolerance = 1e-12)
  expect_true(all(small > stats::pnorm(sqrt(log(c(10, 15, 25, 45))) - 1)))
  # from 100 observations up the level is BIC's, for networks of up to 58 nodes
  n <- c(100, 150, 400, 5000)
  for (p in c(5, 30, 58)) {
    expect_identical(parvolen:::network_sign_level(n, p), stats::pnorm(sqrt(log(n)) - 1))
  }
  expect_gt(parvolen:::network_sign_level(100, 70), stats::pnorm(sqrt(log(100)) - 1))
  expect_identical(parvolen:::selection_level(fit, rule = "interval"), 0.95)
  expect_identical(parvolen:::selection_level(fit, 0.8), 0.8)
  # without the number of observations the default cannot be had
  fit$inputs$n <- NULL
  expect_error(selected(fit), "^`x` does not record the number of observations.*give `level`",
               class = "parvolen_input_error")
  expect_identical(selected(fit, level = 0.9), selected(fit, level = 0.9, negligible = 0.05))
})

test_that("the refitted network is the constrained maximum of the normal approximation", {
  inputs <- partial_correlations(selection_data(n = 150, seed = 5))
  fit <- parvolen(inputs, chains = 2, iterations = 600, burnin = 200, seed = 3)
  r <- inputs$estimates
  q <- solve(inputs$covmatrix)
  for (chosen in list(selected(fit), r != 0, abs(r) > 0.15, r > 1)) {
    s <- which(chosen)
    # minimise (g - r)' Q (g - r) over g with g_U = 0: Q_SS g_S = Q_SS r_S + Q_SU r_U
    want <- numeric(length(r))
    if (length(s)) want[s] <- solve(q[s, s, drop = FALSE], q[s, , drop = FALSE] %*% r)
    expect_equal(unname(parvolen:::refit_on_support(fit, chosen)), want, tolerance = 1e-10)
  }
  m <- network_matrix(fit, "refit")
  chosen <- selected(fit)
  ends <- do.call(rbind, strsplit(names(chosen), "--", fixed = TRUE))
  expect_equal(m[ends], unname(parvolen:::refit_on_support(fit, chosen)))
  expect_identical(m[ends] != 0, unname(chosen))
  expect_identical(network_matrix(fit, "refit", level = 0.99) != 0,
                   network_matrix(fit, "adjacency", level = 0.99) == 1)
})

test_that("selected() refuses a bad rule or level, naming the argument", {
  fit <- parvolen(partial_correlations(selection_data(n = 40)), chains = 1, iterations = 100,
                  burnin = 50, seed = 1)
  expect_error(selected(fit, rule = "signs"),
               "^`rule` must be one of \"sign\", \"interval\"; did you mean \"sign\"\\?$",
               class = "parvolen_input_error")
  expect_error(selected(fit, level = 1), "^`level` must be a single number between 0 and 1",
               class = "parvolen_input_error")
  expect_error(selected(fit, negligible = -0.1), "^`negligible` must be a single non-negative number",
               class = "parvolen_input_error")
})

test_that("the network picture selects and names its edges by the fit's rule", {
  default_title <- parvolen:::network_arguments(
    parvolen(partial_correlations(selection_data()), chains = 1, iterations = 100, burnin = 50,
             seed = 4), NULL, NULL, "hide")$title
  expect_match(default_title, "\\(sign probability >= 0.961, \\|median\\| >= 0.05\\)$")
  fit <- parvolen(partial_correlations(selection_data()), chains = 2, iterations = 600,
                  burnin = 200, seed = 4)
  args <- parvolen:::network_arguments(fit, 0.9, NULL, "hide")
  chosen <- selected(fit, level = 0.9, unpenalized = TRUE)
  expect_match(args$title, paste0("^Shrunken partial correlations: ", sum(chosen), " of 10 edges ",
                                  "selected \\(sign probability >= 0.9, \\|median\\| >= 0.05\\)$"))
  ends <- do.call(rbind, strsplit(names(chosen), "--", fixed = TRUE))
  expect_identical(args$input[ends] != 0, unname(chosen))
})
