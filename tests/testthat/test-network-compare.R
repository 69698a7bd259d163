# compare_networks(): edge and global differences of two independent fits.

test_that("edge and global differences restate a plain computation on draws paired in order", {
  first <- network_fit_fixture(link = -1, seed = 1)
  second <- network_fit_fixture(link = 0, seed = 2)
  cmp <- compare_networks(first, second, level = 0.9, size = 0.1)
  expect_s3_class(cmp, "parvolen_network_comparison", exact = TRUE)
  expect_identical(cmp$labels, c("first", "second"))
  e <- cmp$edges
  expect_named(e, c("edge", "from", "to", "estimate_x", "estimate_y", "difference", "conf.low",
                    "conf.high", "different", "prob_direction", "prob_beyond"))
  expect_identical(e$edge, names(first$estimates))
  expect_identical(e$from[3], "b")
  expect_identical(e$to[3], "c")
  d1 <- estimate_draws(first)
  d2 <- estimate_draws(second)
  expect_identical(cmp$draws, nrow(d1))
  d <- d1 - d2
  expect_equal(e$difference, unname(apply(d, 2, median)), tolerance = 1e-12)
  expect_equal(e$conf.low, unname(apply(d, 2, quantile, 0.05)), tolerance = 1e-12)
  expect_equal(e$conf.high, unname(apply(d, 2, quantile, 0.95)), tolerance = 1e-12)
  expect_equal(e$estimate_x, unname(coef(first)), tolerance = 1e-12)
  expect_equal(e$prob_direction, unname(pmax(colMeans(d > 0), colMeans(d < 0))))
  expect_equal(e$prob_beyond, unname(colMeans(abs(d) > 0.1)))
  expect_identical(e$different, e$conf.low > 0 | e$conf.high < 0)
  # the b--c edge exists in the first network only
  expect_true(e$different[e$edge == "b--c"])
  expect_lt(e$difference[e$edge == "b--c"], -0.4)
  g <- cmp$global
  expect_identical(g$statistic, c("sum_abs_difference", "strength_difference"))
  expect_equal(g$estimate[1], median(rowSums(abs(d))), tolerance = 1e-12)
  expect_equal(g$conf.low[2], unname(quantile(rowSums(abs(d1)) - rowSums(abs(d2)), 0.05)),
               tolerance = 1e-12)
  expect_null(compare_networks(first, second, size = 0)$edges$prob_beyond)
  expect_equal(compare_networks(first, second)$edges$prob_beyond, unname(colMeans(abs(d) > 0.05)))
  # node strength and expected influence over the same pairs
  n <- cmp$nodes
  expect_identical(n$node, rep(c("a", "b", "c", "d", "e"), 2))
  expect_identical(n$measure, rep(c("strength", "expected_influence"), each = 5))
  at_c <- c("a--c", "b--c", "c--d", "c--e")
  strength_d <- rowSums(abs(d1[, at_c])) - rowSums(abs(d2[, at_c]))
  influence_d <- rowSums(d1[, at_c]) - rowSums(d2[, at_c])
  row <- n[n$node == "c" & n$measure == "strength", ]
  expect_equal(row$difference, median(strength_d), tolerance = 1e-12)
  expect_equal(c(row$conf.low, row$conf.high), unname(quantile(strength_d, c(0.05, 0.95))),
               tolerance = 1e-12)
  expect_equal(row$estimate_y, median(rowSums(abs(d2[, at_c]))), tolerance = 1e-12)
  expect_true(row$different)
  expect_equal(n$difference[n$node == "c" & n$measure == "expected_influence"], median(influence_d),
               tolerance = 1e-12)
})

test_that("fits of different lengths pair every draw of the shorter with evenly spaced draws of the longer", {
  short <- network_fit_fixture(seed = 1, iterations = 300)
  long <- network_fit_fixture(seed = 2, iterations = 700)
  cmp <- compare_networks(short, long)
  expect_identical(cmp$draws, 600L)
  d_long <- estimate_draws(long)[round(seq(1, 1400, length.out = 600)), ]
  d <- estimate_draws(short) - d_long
  expect_equal(cmp$edges$difference, unname(apply(d, 2, median)), tolerance = 1e-12)
  flipped <- compare_networks(long, short)
  expect_equal(flipped$edges$difference, -cmp$edges$difference, tolerance = 1e-12)
})

test_that("the same seeds give the same comparison", {
  run <- function() compare_networks(network_fit_fixture(seed = 3), network_fit_fixture(link = 0, seed = 4))
  expect_identical(run(), run())
})

test_that("edges are matched by their nodes, whatever their order or the ends' order", {
  est <- c("a--b" = 0.4, "a--c" = 0.1, "b--c" = -0.3)
  x <- parvolen(est, covmatrix = diag(0.002, 3), chains = 1, iterations = 300, burnin = 50, seed = 1)
  y <- parvolen(c("c--b" = -0.3, "a--b" = 0.1, "c--a" = 0.1), covmatrix = diag(0.002, 3),
                chains = 1, iterations = 300, burnin = 50, seed = 2)
  cmp <- compare_networks(x, y)
  d <- estimate_draws(x) - estimate_draws(y)[, c("a--b", "c--a", "c--b")]
  expect_equal(cmp$edges$difference, unname(apply(d, 2, median)), tolerance = 1e-12)
  expect_gt(cmp$edges$difference[1], 0.2)
})

test_that("networks of other nodes and bad arguments are refused by name", {
  x <- network_fit_fixture(iterations = 100)
  other <- parvolen(c("a--b" = 0.4, "a--z" = 0.1, "b--z" = -0.3), covmatrix = diag(0.002, 3),
                    chains = 1, iterations = 100, burnin = 50, seed = 1)
  expect_error(compare_networks(x, other),
               "^`y` must be a network of the same nodes and edges as `x`; nodes of only one: 'c', 'd', 'e', 'z'",
               class = "parvolen_input_error")
  expect_error(compare_networks(x, 1), "^`y` must be a network fit from parvolen\\(\\)\\.$",
               class = "parvolen_input_error")
  expect_error(compare_networks(x, x, size = -1), "^`size` must be a single number of at least 0\\.$",
               class = "parvolen_input_error")
  expect_error(compare_networks(x, x, labels = c("a", "a")), "^`labels` must be two different names\\.$",
               class = "parvolen_input_error")
  expect_error(compare_networks(x, x, labels = "a"), "^`labels` must be two different names\\.$",
               class = "parvolen_input_error")
})

test_that("a fit compared with itself gets two names and shows no differences", {
  fit <- network_fit_fixture(iterations = 200)
  cmp <- compare_networks(fit, fit, size = 0.1)
  expect_identical(cmp$labels, c("fit (x)", "fit (y)"))
  expect_identical(cmp$edges$difference, rep(0, length(fit$estimates)))
  expect_false(any(cmp$edges$different))
  expect_identical(cmp$edges$prob_beyond, rep(0, length(fit$estimates)))
  expect_false(any(cmp$nodes$different))
  expect_identical(cmp$global$conf.high, c(0, 0))
  expect_output(print(cmp), "0 of 10 edges differ")
})

test_that("print, summary, tidy and both pictures show the comparison", {
  men <- network_fit_fixture(link = -1, seed = 1)
  women <- network_fit_fixture(link = 0, seed = 2)
  cmp <- compare_networks(men, women, size = 0.1)
  out <- capture.output(print(cmp))
  expect_match(out[1], "^Network comparison: men - women, 5 nodes, 10 edges, 1200 paired draws$")
  expect_true(any(grepl("^ +sum of \\|edge differences\\|", out)))
  expect_true(any(grepl("edges differ \\(95% interval of the difference excludes zero\\):$", out)))
  expect_true(any(grepl("^ +edge +men +women +difference", out)))
  expect_identical(capture.output(print(summary(cmp)))[1:3], out[1:3])
  expect_identical(generics::tidy(cmp), cmp$edges)
  expect_identical(generics::tidy(cmp, effects = "global"), cmp$global)
  expect_identical(generics::tidy(cmp, effects = "nodes"), cmp$nodes)
  expect_true(any(grepl("^[0-9]+ of 5 nodes differ in strength:$", out)))
  file <- tempfile(fileext = ".png")
  grDevices::png(file, 700, 600)
  expect_invisible(plot(cmp, show = 5))
  if (requireNamespace("qgraph", quietly = TRUE)) expect_invisible(plot(cmp, type = "network"))
  grDevices::dev.off()
  expect_gt(file.size(file), 1000)
  unlink(file)
  args <- parvolen:::comparison_network_arguments(cmp, NULL)
  kept <- cmp$edges$edge[cmp$edges$different]
  expect_equal(args$input["b", "c"], cmp$edges$difference[cmp$edges$edge == "b--c"])
  expect_identical(sum(args$input[upper.tri(args$input)] != 0), length(kept))
  expect_identical(args$legend_items$text[1:2], c("men > women", "men < women"))
  expect_error(plot(cmp, type = "heat"), "^`type` must be one of \"edges\", \"network\"",
               class = "parvolen_input_error")
})
