# centrality(): strength and expected influence of every node, draw by draw.

test_that("strength and expected influence restate a plain computation over the draws", {
  fit <- network_fit_fixture()
  cent <- centrality(fit, level = 0.9)
  expect_s3_class(cent, c("parvolen_centrality", "data.frame"), exact = TRUE)
  expect_named(cent, c("node", "measure", "estimate", "std.error", "conf.low", "conf.high"))
  expect_identical(cent$node, rep(c("a", "b", "c", "d", "e"), 2))
  expect_identical(cent$measure, rep(c("strength", "expected_influence"), each = 5))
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
  expect_identical(cent$estimate[cent$node == "d"], c(0, 0))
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
  expect_match(out[2], "^ node +strength +expected influence")
  expect_length(out, 7)
  expect_match(out[3], "^ a +[0-9.]+ \\[[0-9.]+, [0-9.]+\\]")
  for (sort in c(TRUE, FALSE)) {
    file <- tempfile(fileext = ".png")
    grDevices::png(file, 700, 500)
    expect_invisible(plot(cent, sort = sort))
    grDevices::dev.off()
    expect_gt(file.size(file), 1000)
    unlink(file)
  }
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
