# centrality(): strength, expected influence and predictability of every
# node, draw by draw.

test_that("strength and expected influence restate a plain computation over the draws", {
  fit <- network_fit_fixture()
  cent <- centrality(fit, level = 0.9)
  expect_s3_class(cent, c("parvolen_centrality", "data.frame"), exact = TRUE)
  expect_named(cent, c("node", "measure", "estimate", "std.error", "conf.low", "conf.high"))
  expect_identical(cent$node, rep(c("a", "b", "c", "d", "e"), 3))
  expect_identical(cent$measure, rep(c("strength", "expected_influence", "predictability"), each = 5))
  d <- estimate_draws(fit)
  ends <- do.call(rbind, strsplit(colnames(d), "--", fixed = TRUE))
  for (node in c("a", "c", "e")) {
    mine <- ends[, 1] == node | ends[, 2] == node
    per_draw <- list(strength = rowSums(abs(d[, mine])), expected_influence = rowSums(d[, mine]))
    for (m in names(per_draw)) {
      row <- cent[cent$node == node & cent$measure == m, ]
      v <- per_draw[[m]]
      expect_equal(row$estimate, median(v), tolerance = 1e-12)
      expect_equal(row$std.error, sd(v), tolerance = 1e-10)
      expect_equal(c(row$conf.low, row$conf.high), unname(quantile(v, c(0.05, 0.95))),
                   tolerance = 1e-12)
    }
  }
  # b has a positive and a negative strong edge: strong, with little expected influence
  s <- cent$estimate[cent$measure == "strength"]
  ei <- cent$estimate[cent$measure == "expected_influence"]
  expect_identical(which.max(s), 2L)
  expect_lt(abs(ei[2]), s[2] / 2)
})

test_that("edges = \"selected\" counts only the selected edges in every draw", {
  fit <- network_fit_fixture()
  cent <- centrality(fit, edges = "selected", level = 0.8)
  keep <- selected(fit, level = 0.8)
  d <- estimate_draws(fit)
  d[, !keep] <- 0
  # d touches no selected edge: zero in every draw
  expect_equal(cent$estimate[cent$node == "d"], c(0, 0, 0), tolerance = 1e-12)
  b <- c("a--b", "b--c", "b--d", "b--e")
  expect_equal(cent$estimate[cent$node == "b" & cent$measure == "strength"],
               median(rowSums(abs(d[, b]))), tolerance = 1e-12)
  expect_identical(attr(cent, "edges"), "selected")
})

test_that("the table prints one column per measure and the plot draws", {
  fit <- network_fit_fixture()
  cent <- centrality(fit)
  out <- capture.output(print(cent))
  expect_match(out[1], "^Node centrality, posterior median \\[95% interval\\], from every edge draw by draw$")
  expect_match(out[2], "^ node +strength +expected influence +predictability *$")
  expect_length(out, 7)
  expect_match(out[3], "^ a +[0-9.]+ \\[[0-9.]+, [0-9.]+\\] .* 0\\.[0-9]+ \\[0\\.[0-9]+, 0\\.[0-9]+\\] *$")
  expect_identical(generics::tidy(cent), data.frame(unclass(cent)))
  for (sort in c(TRUE, FALSE)) {
    file <- tempfile(fileext = ".png")
    grDevices::png(file, 700, 500)
    expect_invisible(plot(cent, sort = sort))
    grDevices::dev.off()
    expect_gt(file.size(file), 1000)
    unlink(file)
  }
})

# A fit whose draws sit on known partial correlations: every draw implies
# (nearly) the same network.
known_network_fit <- function(rho, variance = 1e-8, seed = 1) {
  parvolen(rho, covmatrix = diag(variance, length(rho)), chains = 1, iterations = 400,
           burnin = 200, seed = seed)
}

test_that("predictability is the R^2 of regressing each node on all the others", {
  rho <- c("a--b" = 0.5, "a--c" = 0.3, "b--c" = -0.2, "a--d" = 0, "b--d" = 0.4, "c--d" = 0.25)
  cent <- centrality(known_network_fit(rho))
  pred <- cent[cent$measure == "predictability", ]
  # the reference: lm on a large sample from the covariance these partial correlations imply
  p <- diag(4)
  p[upper.tri(p)] <- -rho
  p[lower.tri(p)] <- t(p)[lower.tri(p)]
  set.seed(11)
  x <- matrix(rnorm(4e5), 1e5, 4) %*% chol(solve(p))
  colnames(x) <- c("a", "b", "c", "d")
  r2 <- vapply(1:4, function(i) summary(lm(x[, i] ~ x[, -i]))$r.squared, numeric(1))
  expect_lt(max(abs(pred$estimate - r2)), 0.01)
  expect_true(all(pred$conf.low <= pred$estimate & pred$estimate <= pred$conf.high))
  expect_identical(attr(cent, "not_positive_definite"), 0L)
})

test_that("draws whose partial correlations imply no correlation matrix are left out and counted", {
  # a triangle of partial correlations 0.5 is on the edge of positive definiteness
  # (the implied matrix's smallest eigenvalue is 0): about half the draws are invalid
  rho <- c("a--b" = 0.5, "a--c" = 0.5, "b--c" = 0.5)
  fit <- known_network_fit(rho, variance = 0.001)
  cent <- centrality(fit)
  d <- estimate_draws(fit)
  valid <- apply(d, 1, function(r) {
    p <- diag(3)
    p[upper.tri(p)] <- -r
    p[lower.tri(p)] <- t(p)[lower.tri(p)]
    min(eigen(p, symmetric = TRUE, only.values = TRUE)$values) > 0
  })
  expect_gt(sum(!valid), 0)
  expect_identical(attr(cent, "not_positive_definite"), sum(!valid))
  expect_identical(attr(cent, "draws"), nrow(d))
  pred <- cent[cent$measure == "predictability", ]
  expect_true(all(pred$conf.low >= 0 & pred$conf.high < 1))
  expect_output(print(cent), paste0("Predictability from ", sum(valid), " of ", nrow(d),
                                    " draws: in ", sum(!valid), " the partial correlations imply ",
                                    "no correlation matrix"))
  # no valid draw at all: no predictability, the other measures and the plot as usual
  none <- centrality(known_network_fit(c("a--b" = 0.9, "a--c" = 0.9, "b--c" = 0.9)))
  expect_true(all(is.na(none$estimate[none$measure == "predictability"])))
  expect_false(anyNA(none$estimate[none$measure != "predictability"]))
  file <- tempfile(fileext = ".png")
  grDevices::png(file, 700, 500)
  expect_invisible(plot(none))
  grDevices::dev.off()
  unlink(file)
})

test_that("centrality refuses what is not a network fit, and bad arguments", {
  expect_error(centrality(matrix(0, 3, 3)), "^`x` must be a network fit from parvolen\\(\\), not an object of class matrix",
               class = "parvolen_input_error")
  fit <- network_fit_fixture(iterations = 100)
  expect_error(centrality(fit, edges = "some"), "^`edges` must be one of \"all\", \"selected\"",
               class = "parvolen_input_error")
  expect_error(centrality(fit, level = 1), "^`level`", class = "parvolen_input_error")
  expect_error(plot(centrality(fit), sort = NA), "^`sort` must be TRUE or FALSE\\.$",
               class = "parvolen_input_error")
})

test_that("predictability reaches the network picture as rings around the nodes", {
  fit <- network_fit_fixture(iterations = 200)
  cent <- centrality(fit)
  pred <- cent$estimate[cent$measure == "predictability"]
  args <- parvolen:::network_arguments(fit, NULL, NULL, pie = pred)
  expect_identical(args$pie, pred)
  expect_identical(args$labels, cent$node[cent$measure == "predictability"])
  skip_if_not_installed("qgraph")
  file <- tempfile(fileext = ".png")
  grDevices::png(file, 500, 500)
  expect_invisible(plot(fit, type = "network", pie = pred))
  grDevices::dev.off()
  expect_gt(file.size(file), 1000)
  unlink(file)
})
