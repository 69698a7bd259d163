# Networks of several groups: the joint inputs of partial_correlations(data,
# group = ), their permutation test, the fit and what compare_networks()
# reads from it.

# Three groups of the network fixture's variables: the b--c edge is absent
# from the second.
group_data_fixture <- function(n = 200, groups = c("A", "B", "C"), seed = 1) {
  links <- c(-1, 0, -1, -1)[seq_along(groups)]
  x <- do.call(rbind, lapply(seq_along(groups), function(g) {
    network_data_fixture(n, links[g], seed + g)
  }))
  data.frame(x, team = rep(groups, each = n))
}

test_that("two groups give the weighted mean and the difference, independent of each other", {
  d <- group_data_fixture(groups = c("A", "B"))
  inputs <- partial_correlations(d, group = "team", permutations = 0)
  expect_s3_class(inputs, c("parvolen_network_groups", "parvolen_inputs"), exact = TRUE)
  a <- partial_correlations(d[d$team == "A", 1:5])
  b <- partial_correlations(d[d$team == "B", 1:5])
  edges <- names(a$estimates)
  expect_named(inputs$estimates, c(edges, paste(edges, "[A - B]")))
  wa <- solve(a$covmatrix)
  wb <- solve(b$covmatrix)
  pooled <- solve(wa + wb)
  # (weighted mean, difference) = map (r_A, r_B); its covariance map V map'
  # is block diagonal
  map <- rbind(cbind(pooled %*% wa, pooled %*% wb), cbind(diag(10), -diag(10)))
  stacked <- rbind(cbind(a$covmatrix, 0 * a$covmatrix), cbind(0 * a$covmatrix, b$covmatrix))
  expect_equal(unname(inputs$estimates), unname(drop(map %*% c(a$estimates, b$estimates))),
               tolerance = 1e-10)
  expect_equal(unname(inputs$covmatrix), unname(map %*% stacked %*% t(map)), tolerance = 1e-10)
  expect_identical(unname(inputs$covmatrix[1:10, 11:20]), matrix(0, 10, 10))
  expect_equal(unname(inputs$precision), unname(solve(inputs$covmatrix)), tolerance = 1e-8)
  # back to each group's network: r_A = m + pooled W_B d, r_B = m - pooled W_A d
  back <- rbind(cbind(diag(10), inputs$difference_maps[[1]]),
                cbind(diag(10), inputs$difference_maps[[2]]))
  expect_equal(back %*% map, diag(20), tolerance = 1e-10, ignore_attr = TRUE)
  expect_identical(levels(inputs$group), c("common", "difference"))
  expect_identical(as.vector(table(inputs$group)), c(10L, 10L))
  expect_identical(inputs$blocks, c(10L, 10L))
  expect_identical(inputs$groups, c("A", "B"))
  expect_identical(inputs$nodes, letters[1:5])
  expect_equal(unname(inputs$n), c(200, 200))
  expect_identical(inputs$group_name, "team")
  expect_null(inputs$global)
  # a vector of labels gives the same as the column; a factor's levels set the order
  by_vector <- partial_correlations(d[1:5], group = d$team, permutations = 0)
  expect_equal(by_vector$estimates, inputs$estimates)
  flipped <- partial_correlations(d[1:5], group = factor(d$team, levels = c("B", "A")),
                                  permutations = 0)
  expect_identical(flipped$groups, c("B", "A"))
  expect_output(print(inputs), "in 2 groups of `team`: 10 edges each")
})

test_that("three or more groups give a common network and a deviation per group, with a precision that makes up the likelihood", {
  d <- group_data_fixture()
  inputs <- partial_correlations(d, group = "team", permutations = 0)
  r <- sapply(c("A", "B", "C"), function(g) partial_correlations(d[d$team == g, 1:5])$estimates)
  covs <- lapply(c("A", "B", "C"), function(g) partial_correlations(d[d$team == g, 1:5])$covmatrix)
  expect_identical(levels(inputs$group), c("common", "deviation"))
  expect_identical(as.character(inputs$group), rep(c("deviation", "common"), c(30, 10)))
  expect_match(names(inputs$estimates)[1:2], "^a--[bc] \\[A\\]$")
  expect_identical(names(inputs$estimates)[31:40], names(inputs$networks$A$estimates))
  expect_equal(unname(inputs$estimates), unname(c(r - rowMeans(r), rowMeans(r))))
  expect_identical(inputs$blocks, rep(10L, 4))
  expect_true(inputs$arrow)
  # r_g = common + deviation_g: the map A from the joint coordinates (the
  # deviations, then the common network) to the stacked estimates, and the
  # likelihood precision A' W A
  A <- cbind(diag(30), rbind(diag(10), diag(10), diag(10)))
  W <- matrix(0, 30, 30)
  for (g in 1:3) W[(g - 1) * 10 + 1:10, (g - 1) * 10 + 1:10] <- solve(covs[[g]])
  P <- unname(inputs$precision)
  expect_equal(P, t(A) %*% W %*% A, tolerance = 1e-10)
  # the inputs reproduce the stacked estimates and carry their information
  expect_equal(drop(A %*% inputs$estimates), unname(as.vector(r)))
  expect_equal(drop(P %*% inputs$estimates), drop(t(A) %*% W %*% as.vector(r)), tolerance = 1e-8)
  # the inputs' covariance is that of (mean, deviations): P C P = P
  expect_equal(P %*% unname(inputs$covmatrix) %*% P, P, tolerance = 1e-8)
  # singular likelihood: adding t to the common network and taking it from
  # every deviation changes nothing
  null <- c(rep(-1, 30), rep(1, 10))
  expect_lt(max(abs(P %*% null)), 1e-8 * max(abs(P)))
})

test_that("the joint inputs do not depend on the order of the groups", {
  d <- group_data_fixture()
  one <- partial_correlations(d, group = "team", permutations = 0)
  other <- partial_correlations(d[1:5], group = factor(d$team, levels = c("C", "A", "B")),
                                permutations = 0)
  # the same problem with the deviation blocks permuted: the same posterior
  order <- match(names(one$estimates), names(other$estimates))
  expect_equal(unname(other$estimates[order]), unname(one$estimates), tolerance = 1e-14)
  expect_equal(unname(other$precision[order, order]), unname(one$precision), tolerance = 1e-12)
  # two groups: the difference changes sign, the prior is symmetric
  two <- group_data_fixture(groups = c("A", "B"))
  ab <- partial_correlations(two, group = "team", permutations = 0)
  ba <- partial_correlations(two[1:5], group = factor(two$team, levels = c("B", "A")),
                             permutations = 0)
  flip <- rep(c(1, -1), each = 10)
  expect_equal(unname(ba$estimates), unname(ab$estimates) * flip)
  expect_equal(unname(ba$covmatrix), unname(ab$covmatrix) * outer(flip, flip))
})

test_that("a joint fit answers the same whatever the groups' order, within Monte Carlo error", {
  d <- group_data_fixture(n = 150)
  fit_in <- function(levels) {
    parvolen(partial_correlations(d[1:5], group = factor(d$team, levels = levels),
                                  permutations = 0),
             chains = 2, iterations = 2000, burnin = 500, seed = 5)
  }
  one <- compare_networks(fit_in(c("A", "B", "C")), contrasts = c("A - B", "C - B", "A - C"))
  other <- compare_networks(fit_in(c("B", "C", "A")), contrasts = c("A - B", "C - B", "A - C"))
  expect_identical(one$edges$edge, other$edges$edge)
  # medians of the contrasts and of the group networks; the b--c edge differs
  # by about 0.6 between A and B, the rest by little
  expect_lt(max(abs(one$edges$difference - other$edges$difference)), 0.03)
  expect_lt(max(abs(as.matrix(one$networks[c("A", "B", "C")]) -
                      as.matrix(other$networks[c("A", "B", "C")]))), 0.03)
  for (cmp in list(one, other)) {
    expect_identical(cmp$edges$different[cmp$edges$edge == "b--c"], c(TRUE, TRUE, FALSE))
  }
})

test_that("compare_networks() restates the groups' networks and contrasts from the draws", {
  d <- group_data_fixture()
  fit <- parvolen(partial_correlations(d, group = "team", permutations = 50, seed = 2),
                  chains = 2, iterations = 400, burnin = 200, seed = 1)
  cmp <- compare_networks(fit, level = 0.9, size = 0.1,
                          contrasts = c("A - B", "(A - B) - (C - B)", "A - (B + C) / 2"))
  draws <- estimate_draws(fit)
  common <- draws[, 31:40]
  net <- function(g) common + draws[, 10 * (g - 1) + 1:10]
  by_hand <- list(`A - B` = net(1) - net(2), `(A - B) - (C - B)` = net(1) - net(3),
                  `A - (B + C) / 2` = net(1) - (net(2) + net(3)) / 2)
  expect_identical(unique(cmp$edges$contrast), names(by_hand))
  expect_named(cmp$edges, c("contrast", "edge", "from", "to", "difference", "conf.low", "conf.high",
                            "different", "prob_direction", "prob_beyond"))
  for (label in names(by_hand)) {
    e <- cmp$edges[cmp$edges$contrast == label, ]
    dd <- by_hand[[label]]
    expect_equal(e$difference, unname(apply(dd, 2, median)), tolerance = 1e-12)
    expect_equal(e$conf.low, unname(apply(dd, 2, quantile, 0.05)), tolerance = 1e-12)
    expect_equal(e$prob_beyond, unname(colMeans(abs(dd) > 0.1)))
  }
  expect_equal(cmp$networks$B, unname(apply(net(2), 2, median)), tolerance = 1e-12)
  expect_equal(cmp$contrasts[["A - (B + C) / 2"]], c(A = 1, B = -0.5, C = -0.5))
  # node strength of c in A minus B, draw by draw
  at_c <- c(2, 3, 6, 9)
  s <- rowSums(abs(net(1)[, at_c])) - rowSums(abs(net(2)[, at_c]))
  row <- cmp$nodes[cmp$nodes$contrast == "A - B" & cmp$nodes$node == "c" &
                     cmp$nodes$measure == "strength", ]
  expect_equal(row$difference, median(s), tolerance = 1e-12)
  expect_true(row$different)
  # by default every pair; the permutation test leads the global rows
  pairs <- compare_networks(fit)
  expect_identical(unique(pairs$edges$contrast), c("A - B", "A - C", "B - C"))
  g <- generics::tidy(pairs, effects = "global")
  expect_identical(g$statistic, c("largest_edge_statistic", rep("sum_abs_difference", 3)))
  expect_identical(g$p.value[1], fit$inputs$global$p_value)
  expect_identical(generics::tidy(pairs, effects = "networks"), pairs$networks)
  out <- capture.output(print(pairs))
  expect_match(out[1], "^Network comparison of 3 groups \\(A, B, C\\), joint fit: 5 nodes, 10 edges, 800 draws$")
  expect_match(out[2], "^Do the networks differ at all\\? largest squared standardised edge difference .*permutation p = .*\\(50 permutations")
  expect_true(any(grepl("^A - B: [0-9]+ of 10 edges differ", out)))
  file <- tempfile(fileext = ".png")
  grDevices::png(file, 700, 600)
  expect_invisible(plot(pairs, contrast = "B - C"))
  if (requireNamespace("qgraph", quietly = TRUE)) expect_invisible(plot(pairs, type = "network"))
  grDevices::dev.off()
  unlink(file)
  expect_identical(parvolen:::one_contrast(pairs, "B - C")$labels, c("B", "C"))
  expect_error(network_matrix(fit), "^`x` is a joint fit of several groups' networks: compare_networks\\(x\\)",
               class = "parvolen_input_error")
})

test_that("contrasts that are not contrasts of the groups are refused by name", {
  groups <- c("A", "B", "C", "D")
  w <- parvolen:::contrast_weights
  expect_equal(w("(A - B) - (C - D)", groups)[[1]], c(A = 1, B = -1, C = -1, D = 1))
  expect_equal(w(list(mine = c(A = 2, D = -2)), groups)$mine, c(A = 2, B = 0, C = 0, D = -2))
  expect_identical(names(w(NULL, groups[1:3])), c("A - B", "A - C", "B - C"))
  expect_equal(w("`group 1` - `group 2`", c("group 1", "group 2"))[[1]],
               c(`group 1` = 1, `group 2` = -1))
  cases <- list(
    list("A + B", "weights sum to 2, not 0"),
    list("A - E", "unknown: 'E'"),
    list("A * B - C", "not a linear combination of the groups"),
    list("log(A) - B", "not a linear combination of the groups"),
    list("A -", "not an expression in the groups' names"),
    list("A - A", "weights are all zero"),
    list(list(c(A = 1, B = -1)), "must name every contrast"),
    list(list(x = c(A = 1, E = -1)), "groups that are not in the fit: 'E'"),
    list(list(x = c(1, -1)), "2 unnamed weights for 4 groups"),
    list(3, "must be text such as")
  )
  for (case in cases) {
    expect_error(w(case[[1]], groups), case[[2]], class = "parvolen_input_error", fixed = TRUE)
  }
})

test_that("the permutation test restates its statistic and is reproducible by its seed", {
  d <- group_data_fixture(n = 80, groups = c("A", "B"))
  x <- as.matrix(d[1:5])
  inputs <- partial_correlations(d, group = "team", permutations = 30, seed = 9)
  # the data standardised within groups, then (r_A - r_B)^2 / (v_A + v_B)
  # with the normal-theory variances
  std <- x
  for (g in c("A", "B")) std[d$team == g, ] <- scale(x[d$team == g, ])
  r <- sapply(c("A", "B"), function(g) -cov2cor(solve(cov(std[d$team == g, ])))[upper.tri(diag(5))])
  v <- (1 - r^2)^2 / (80 - 5 + 1)
  z2 <- (r[, 1] - r[, 2])^2 / (v[, 1] + v[, 2])
  g <- inputs$global
  expect_equal(g$edge_statistics, z2, tolerance = 1e-10)
  expect_equal(g$value, max(z2), tolerance = 1e-10)
  expect_identical(g$permutations, 30L)
  expect_true(g$p_value >= 1 / 31 && g$p_value <= 1)
  expect_true(all(g$edge_p_adjusted >= g$p_value))
  set.seed(1)
  before <- .Random.seed
  again <- partial_correlations(d, group = "team", permutations = 30, seed = 9)
  expect_identical(.Random.seed, before)
  expect_identical(again$global, g)
})

test_that("bad groups are refused by name", {
  d <- group_data_fixture(n = 40, groups = c("A", "B"))
  cases <- list(
    list("tem", "must be a column of `data` or one label per row"),
    list(d$team[-1], "must have one label per row of `data` (80), not 79"),
    list(replace(d$team, 3, NA), "has missing labels in 1 rows"),
    list(rep("A", 80), "must hold at least two groups; it has 1"),
    list(rep(c("A", "B[1]"), each = 40), "hold square brackets"),
    list(rep(c("A", "B"), c(75, 5)), "leaves group \"B\" with 5 complete rows for 5 variables"),
    list(list(1), "must be a column name of `data` or a vector")
  )
  for (case in cases) {
    expect_error(partial_correlations(d[1:5], group = case[[1]]), case[[2]],
                 class = "parvolen_input_error", fixed = TRUE)
  }
  fit <- network_fit_fixture(iterations = 100)
  expect_error(compare_networks(fit), "^`y` is missing: give a second network fit, or fit the groups jointly",
               class = "parvolen_input_error")
  expect_error(compare_networks(fit, fit, contrasts = "A - B"), "^`contrasts` needs a joint fit",
               class = "parvolen_input_error")
})

test_that("a block-diagonal or arrow precision is factorised block by block, with the draws of the whole", {
  two <- partial_correlations(group_data_fixture(groups = c("A", "B")), group = "team",
                              permutations = 0)
  three <- partial_correlations(group_data_fixture(), group = "team", permutations = 0)
  schedule <- list(iterations = 40, burnin = 20, thin = 1, adapt = 20)
  stretch <- parvolen:::routine_stretch("thinned", schedule, 0, 60)
  for (inputs in list(two, three)) {
    problem <- parvolen:::new_problem(inputs)
    expect_identical(problem$blocks, inputs$blocks)
    expect_identical(problem$arrow, length(inputs$groups) > 2L)
    # two groups: the weighted mean and the difference are independent;
    # three: the deviations are coupled through the common network only
    expect_identical(problem$sampled$precision[1:10, 11:20], matrix(0, 10, 10), ignore_attr = TRUE)
    whole <- problem
    whole$blocks <- NULL
    for (kind in c("blocked", "lapack")) for (sampler in c("gibbs", "collapsed", "rescaling")) {
      problem$sampler <- whole$sampler <- sampler
      problem$linear_algebra <- whole$linear_algebra <- kind
      run <- function(p) {
        set.seed(3)
        parvolen:::run_routine(p, 0.25, NULL, stretch, parvolen:::routine_control(p))
      }
      by_blocks <- run(problem)
      expect_equal(by_blocks$beta, run(whole)$beta, tolerance = 1e-10, info = paste(kind, sampler))
      expect_equal(by_blocks$lambda2, run(whole)$lambda2, tolerance = 1e-10)
    }
  }
  # blocks are used only where the precision is zero between them
  expect_null(parvolen:::check_blocks(c(2, 2), matrix(1e-300, 4, 4) + diag(4)))
  expect_null(parvolen:::check_blocks(c(2, 3), diag(4)))
  expect_identical(parvolen:::check_blocks(c(2, 2), diag(4)), c(2L, 2L))
  arrow <- diag(6)
  arrow[5:6, 1:4] <- arrow[1:4, 5:6] <- 0.1
  expect_identical(parvolen:::check_blocks(c(2, 2, 2), arrow, arrow = TRUE), c(2L, 2L, 2L))
  expect_null(parvolen:::check_blocks(c(2, 2, 2), arrow))
  arrow[1, 3] <- arrow[3, 1] <- 0.1
  expect_null(parvolen:::check_blocks(c(2, 2, 2), arrow, arrow = TRUE))
})

test_that("a joint fit continues, updates and refits with its likelihood scaled like any other", {
  d <- group_data_fixture(n = 120)
  for (groups in list(c("A", "B"), c("A", "B", "C"))) {
    rows <- d$team %in% groups
    inputs <- partial_correlations(d[rows, ], group = "team", permutations = 0)
    short <- parvolen(inputs, chains = 2, iterations = 150, burnin = 50, seed = 4)
    long <- parvolen(inputs, chains = 2, iterations = 250, burnin = 50, seed = 4)
    expect_identical(unclass(continue_chains(short, 100)$draws), unclass(long$draws))
    expect_identical(unclass(update(short, iterations = 250)$draws), unclass(long$draws))
    # the likelihood raised to alpha: its precision times alpha, as its covariance over alpha
    refit <- parvolen:::scaled_refit(short, "likelihood", 2)
    expect_equal(refit$problem$sampled$precision, 2 * short$problem$sampled$precision)
  }
  expect_error(parvolen(inputs, covmatrix = inputs$covmatrix),
               "^`covmatrix` cannot be given with inputs that carry their own precision matrix",
               class = "parvolen_input_error")
})

test_that("ordinal items of several groups get their joint inputs without a permutation test", {
  skip_if_not_installed("lavaan")
  d <- group_data_fixture(n = 150, groups = c("A", "B"))
  items <- as.data.frame(lapply(d[1:4], function(v) cut(v, c(-Inf, -1, 0, 1, Inf), labels = FALSE)))
  inputs <- partial_correlations(items, group = d$team, type = "polychoric")
  by_group <- lapply(c("A", "B"), function(g) {
    partial_correlations(items[d$team == g, ], type = "polychoric")$estimates
  })
  expect_equal(unname(inputs$estimates[7:12]), unname(by_group[[1]] - by_group[[2]]))
  expect_null(inputs$global)
  expect_identical(inputs$type, "polychoric")
  # ordered factors, as Likert items often come
  ordered_items <- as.data.frame(lapply(items, ordered))
  expect_equal(partial_correlations(ordered_items, group = d$team, type = "polychoric")$estimates,
               inputs$estimates)
  fit <- parvolen(inputs, chains = 1, iterations = 200, burnin = 100, seed = 1)
  expect_output(print(compare_networks(fit)), "No permutation test in the inputs")
})

test_that("the run's projection counts the factorisation of two blocks, not of the whole", {
  inputs <- partial_correlations(group_data_fixture(groups = c("A", "B")), group = "team",
                                 permutations = 0)
  shape <- parvolen:::run_shape(inputs, list(prior = "horseshoe", sampler = "rescaling"))
  expect_identical(shape$blocks, c(10L, 10L))
  expect_identical(shape$groups, 2L)
  rate <- 1e-3
  whole <- shape
  whole$blocks <- NULL
  moves <- 3 * (1e-6 + 1e-7 * 20)
  passes <- 7 * rate * 20^2
  expect_equal(parvolen:::iteration_seconds(shape, rate) - passes - moves, rate * 2 * 10^3 / 3)
  expect_equal(parvolen:::iteration_seconds(whole, rate) - passes - moves, rate * 20^3 / 3)
  plan <- list(chains = 2L, iterations = 100L, burnin = 0L, thin = 1L)
  workers <- list(n = 1L, own_memory = FALSE)
  s <- parvolen:::project_run(shape, plan, parvolen_control(), workers, factorisation = 1)
  expect_match(parvolen:::time_parts(s), "1 factorisation of 2 blocks of 10 x 10, ")
  # three groups: an arrow of four blocks, each of the first three also
  # solved against and multiplied with the last
  three <- partial_correlations(group_data_fixture(), group = "team", permutations = 0)
  arrow <- parvolen:::run_shape(three, list(prior = "horseshoe", sampler = "rescaling"))
  expect_true(arrow$arrow)
  expect_equal(parvolen:::factorisation_flops(arrow), 3 * (1000 / 3 + 1000 + 1000) + 1000 / 3)
  arrow$arrow <- FALSE
  expect_equal(parvolen:::factorisation_flops(arrow), 4 * 1000 / 3)
  arrow$blocks <- NULL
  expect_equal(parvolen:::factorisation_flops(arrow), 40^3 / 3)
})

test_that("with fixed group variances the joint fit draws the closed-form normal posterior of every group's network", {
  # ridge prior, fixed variances: the posterior of the joint estimates is
  # normal with precision Q = P + D and mean Q^-1 P b, so each group's
  # network, r_g = M_g theta, has mean M_g Q^-1 P b and covariance
  # M_g Q^-1 M_g' (P singular for three groups: Q is not)
  d <- group_data_fixture(n = 150)
  for (groups in list(c("A", "B"), c("A", "B", "C"))) {
    rows <- d$team %in% groups
    inputs <- partial_correlations(d[rows, ], group = "team", permutations = 0)
    variances <- c(0.04, 0.01)
    fit <- parvolen(inputs, prior = prior_ridge(fixed_lambda2 = variances), chains = 2,
                    iterations = 4000, seed = 8)
    P <- if (is.null(inputs$precision)) solve(inputs$covmatrix) else inputs$precision
    P <- unname(P)
    Q <- P + diag(1 / variances[as.integer(inputs$group)])
    mean <- solve(Q, P %*% inputs$estimates)
    cov <- solve(Q)
    K <- 10
    maps <- if (length(groups) == 2L) {
      list(cbind(diag(K), inputs$difference_maps[[1]]), cbind(diag(K), inputs$difference_maps[[2]]))
    } else {
      lapply(seq_along(groups), function(g) {
        m <- matrix(0, K, 4 * K)
        m[, 3 * K + 1:K] <- diag(K)
        m[, (g - 1) * K + 1:K] <- diag(K)
        m
      })
    }
    nets <- parvolen:::group_network_draws(fit)
    for (g in seq_along(groups)) {
      expected <- drop(maps[[g]] %*% mean)
      sd <- sqrt(diag(maps[[g]] %*% cov %*% t(maps[[g]])))
      # 8000 draws of an exact normal sampler: the Monte Carlo error of a mean
      # is sd / sqrt(8000)
      z <- (colMeans(nets[[g]]) - expected) / (sd / sqrt(8000))
      expect_lt(max(abs(z)), 4.5)
      expect_equal(apply(nets[[g]], 2, stats::sd), sd, tolerance = 0.06)
    }
  }
})
