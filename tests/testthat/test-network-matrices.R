# network_matrix() and as_igraph(): the edges laid out node by node.

test_that("every type is a symmetric node matrix of the right edge values", {
  fit <- network_fit_fixture()
  nodes <- c("a", "b", "c", "d", "e")
  med <- coef(fit)
  ci90 <- confint(fit, level = 0.9)
  chosen <- selected(fit)
  expected <- list(median = med, mean = coef(fit, type = "mean"), lower = ci90[, 1], upper = ci90[, 2],
                   selected = ifelse(chosen, med, 0), adjacency = as.integer(chosen))
  for (type in names(expected)) {
    m <- network_matrix(fit, type, level = if (type %in% c("lower", "upper")) 0.9 else 0.95)
    expect_identical(dimnames(m), list(nodes, nodes))
    expect_true(isSymmetric(m))
    expect_true(all(diag(m) == 0))
    # a--b, a--c, b--c, a--d, ...: the upper triangle in column order
    expect_equal(m[upper.tri(m)], unname(expected[[type]]), info = type)
  }
  expect_type(network_matrix(fit, "adjacency"), "integer")
  expect_identical(network_matrix(fit, "adjacency")[c("a", "b"), c("b", "c")],
                   matrix(c(1L, 0L, 0L, 1L), 2, dimnames = list(c("a", "b"), c("b", "c"))))
  expect_identical(network_matrix(fit), network_matrix(fit, "median"))
})

test_that("level and selected()'s own arguments reach the selection", {
  fit <- network_fit_fixture()
  expect_identical(network_matrix(fit, "adjacency", level = 0.5)[upper.tri(diag(5))],
                   as.integer(selected(fit, level = 0.5)))
  ruled <- with_rule_method(fit)
  expect_true(all(network_matrix(ruled, "adjacency", rule = "all")[upper.tri(diag(5))] == 1L))
  expect_identical(network_matrix(ruled, "adjacency"), network_matrix(fit, "adjacency"))
  all_edges <- centrality(ruled, edges = "selected", rule = "all")
  expect_equal(all_edges$estimate, centrality(fit)$estimate)
})

test_that("nodes follow the data's columns, or the order of appearance for plain estimates", {
  fit <- network_fit_fixture()
  x <- network_data_fixture()[, c("e", "d", "c", "b", "a")]
  reordered <- parvolen(partial_correlations(x), chains = 1, iterations = 100, burnin = 50, seed = 1)
  expect_identical(rownames(network_matrix(reordered)), c("e", "d", "c", "b", "a"))
  plain <- parvolen(c("x--y" = 0.3, "z--x" = -0.2, "y--z" = 0.1), covmatrix = diag(0.01, 3),
                    chains = 1, iterations = 100, burnin = 50, seed = 1)
  m <- network_matrix(plain)
  expect_identical(rownames(m), c("x", "y", "z"))
  expect_equal(m["x", "z"], coef(plain)[["z--x"]])
  expect_equal(m["z", "x"], coef(plain)[["z--x"]])
})

test_that("fits that are not networks and bad arguments are refused by name", {
  fit <- parvolen(c(a = 1, "b--c" = 0.2), covmatrix = diag(0.1, 2), chains = 1, iterations = 50,
                  burnin = 10, seed = 1)
  expect_error(network_matrix(fit), "^`x` is not a network: it needs every estimate named",
               class = "parvolen_input_error")
  net <- network_fit_fixture(iterations = 100)
  expect_error(network_matrix(net, "weights"), "^`type` must be one of \"median\", \"selected\"",
               class = "parvolen_input_error")
  expect_error(network_matrix(net, "lower", level = 2), "^`level` must be a single number between",
               class = "parvolen_input_error")
})

test_that("as_igraph() gives the selected edges with their medians and intervals", {
  skip_if_not_installed("igraph")
  fit <- network_fit_fixture()
  g <- as_igraph(fit)
  expect_false(igraph::is_directed(g))
  expect_error(as_igraph(1), "^`x` must be a network fit from parvolen\\(\\)\\.$",
               class = "parvolen_input_error")
  expect_identical(igraph::V(g)$name, c("a", "b", "c", "d", "e"))
  chosen <- names(which(selected(fit)))
  ends <- igraph::as_edgelist(g)
  expect_identical(paste(ends[, 1], ends[, 2], sep = "--"), chosen)
  expect_equal(igraph::E(g)$weight, unname(coef(fit)[chosen]))
  expect_equal(igraph::E(g)$lower, unname(confint(fit)[chosen, 1]))
  expect_true(all(igraph::E(g)$selected))
  every <- as_igraph(fit, edges = "all")
  expect_identical(igraph::ecount(every), 10)
  expect_identical(igraph::E(every)$selected, unname(selected(fit)))
  # the weights matrix igraph reads back is network_matrix()'s
  w <- igraph::as_adjacency_matrix(g, attr = "weight", sparse = FALSE)
  expect_equal(w, network_matrix(fit, "selected"))
})
