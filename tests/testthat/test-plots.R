# Plots: the network picture, shrinkage plots at large K, chain panels and
# the shared legend.

quick_network <- function() {
  edges <- c("anx--dep" = 0.45, "anx--sleep" = 0.01, "dep--sleep" = 0.3, "anx--fat" = -0.2,
             "dep--fat" = 0.02, "sleep--fat" = 0.35)
  parvolen(edges, covmatrix = diag(0.003, 6), chains = 2, iterations = 300, burnin = 100, seed = 3)
}

draw_png <- function(code, width = 700, height = 600) {
  file <- tempfile(fileext = ".png")
  grDevices::png(file, width = width, height = height)
  on.exit(if (file.exists(file)) unlink(file))
  result <- tryCatch({
    value <- withVisible(force(code))
    value
  }, finally = grDevices::dev.off())
  expect_gt(file.size(file), 1000)
  result
}

test_that("a network fit draws through qgraph, selected edges drawn and the others faded or hidden", {
  skip_if_not_installed("qgraph")
  fit <- quick_network()
  expect_identical(names(which(selected(fit))), c("anx--dep", "dep--sleep", "anx--fat", "sleep--fat"))
  for (unselected in c("fade", "hide")) {
    shown <- draw_png(plot(fit, type = "network", unselected = unselected))
    expect_identical(shown, list(value = fit, visible = FALSE))
  }
  # what goes to qgraph: the posterior medians, hidden edges as zero
  args <- parvolen:::network_arguments(fit, 0.95, NULL, "hide", layout = "circle")
  w <- args$input
  nodes <- c("anx", "dep", "sleep", "fat")
  expect_identical(dimnames(w), list(nodes, nodes))
  expect_true(isSymmetric(w))
  expect_equal(w["anx", "dep"], coef(fit)[["anx--dep"]])
  expect_equal(w["fat", "anx"], coef(fit)[["anx--fat"]])
  expect_identical(w["anx", "sleep"], 0)
  expect_identical(args$layout, "circle")
  expect_identical(args$labels, nodes)
  expect_match(args$title, "^Shrunken partial correlations: 4 of 6 edges selected \\(95% interval\\)$")
  faded <- parvolen:::network_arguments(fit, 0.95, "Mood", "fade")
  expect_equal(faded$input["anx", "sleep"], coef(fit)[["anx--sleep"]])
  expect_identical(faded$lty["anx", "sleep"], 2)
  expect_identical(faded$lty["anx", "dep"], 1)
  expect_identical(faded$title, "Mood")
})

test_that("the network's title fits the width of the device, long or short", {
  fit <- quick_network()
  for (size in list(c(6, 6), c(4, 4), c(10, 6))) {
    file <- tempfile(fileext = ".png")
    grDevices::png(file, width = size[1], height = size[2], units = "in", res = 150)
    for (main in list(NULL, "Mood", strrep("a long title ", 8))) {
      args <- parvolen:::network_arguments(fit, 0.95, main, "fade")
      width <- graphics::strwidth(args$title, units = "inches", cex = args$title.cex)
      expect_lte(width, size[1])  # inside the device (fonts differ: no exact width)
      expect_lte(args$title.cex, 1)
    }
    grDevices::dev.off()
    unlink(file)
  }
  # a short title keeps its full size
  grDevices::png(file <- tempfile(fileext = ".png"), width = 6, height = 6, units = "in", res = 72)
  expect_identical(parvolen:::network_arguments(fit, 0.95, "Mood", "fade")$title.cex, 1)
  grDevices::dev.off()
  unlink(file)
})

test_that("a fit that is not a network is refused before anything is drawn", {
  fit <- parvolen(c(a = 1, "b--c" = 0.2, "d--" = 0.1, "e--e" = 0.3, "f--g--h" = 0.1),
                  covmatrix = diag(0.1, 5), chains = 1, iterations = 50, burnin = 10, seed = 1)
  expect_error(plot(fit, type = "network"),
               paste0("^`x` is not a network: it needs every estimate named ",
                      "\"<node>--<node>\" \\(as partial_correlations\\(\\) names them\\); not: ",
                      "'a', 'd--', 'e--e', 'f--g--h'\\.$"),
               class = "parvolen_input_error")
  net <- quick_network()
  expect_error(plot(net, type = "network", unselected = "grey"),
               "^`unselected` must be one of \"fade\", \"hide\"", class = "parvolen_input_error")
  expect_error(plot(net, type = "network", legend = NA), "^`legend` must be TRUE or FALSE\\.$",
               class = "parvolen_input_error")
})

test_that("unselected edges are faded up to 50 edges and hidden above, and the legend says so", {
  small <- quick_network()
  args <- parvolen:::network_arguments(small, NULL, NULL)
  expect_identical(args$legend_items$text, c("positive", "negative", "not selected (dashed)"))
  expect_identical(args$legend_items$lty, c(1, 1, 2))
  expect_match(args$title, "^Shrunken partial correlations: 4 of 6 edges selected \\(95% interval\\)$")
  # 11 nodes: 55 edges, most of them near zero
  nodes <- sprintf("item%02d", 1:11)
  up <- which(upper.tri(diag(11)), arr.ind = TRUE)
  est <- stats::setNames(ifelse(up[, 2] == up[, 1] + 1, 0.3, 0.01),
                         paste(nodes[up[, 1]], nodes[up[, 2]], sep = "--"))
  big <- parvolen(est, covmatrix = diag(0.003, 55), chains = 1, iterations = 200, burnin = 100,
                  seed = 1)
  hidden <- parvolen:::network_arguments(big, NULL, NULL)
  chosen <- selected(big)
  expect_identical(sum(hidden$input[upper.tri(hidden$input)] != 0), sum(chosen))
  expect_identical(hidden$legend_items$text[3], paste(sum(!chosen), "unselected edges hidden"))
  expect_identical(hidden$legend_items$lty[3], NA_real_)
  faded <- parvolen:::network_arguments(big, NULL, NULL, unselected = "fade")
  expect_true(all(faded$input[upper.tri(faded$input)] != 0))
  # labels stay readable at 45 nodes, in nodes wide enough for them
  file <- tempfile(fileext = ".png")
  grDevices::png(file, 1000, 900, res = 110)
  sizes <- parvolen:::node_sizes(sprintf("item%02d", 1:45))
  widest <- graphics::strwidth("item45", units = "inches", cex = sizes$label.cex)
  long <- parvolen:::node_sizes(c("a very long label for a node", "b"))
  long_fits <- graphics::strwidth("a very long label for a node", units = "inches",
                                  cex = long$label.cex)
  # far too long for any font: the label shrinks to its floor
  huge <- parvolen:::node_sizes(c(strrep("a very long label ", 20), "b"))
  grDevices::dev.off()
  unlink(file)
  expect_gte(sizes$label.cex, 0.8)
  expect_gt(sizes$vsize, 9 * exp(-1))  # larger than the size for the count alone
  expect_gte(0.9 * 0.09 * sqrt(sum((c(1000, 900) / 110 - c(1.2, 1.6))^2)) / sqrt(98) * sizes$vsize,
             widest)
  # capped node, shrunk label: how far it shrinks depends on the machine's
  # fonts, so assert the relation: a label at its floor, or one that fits
  across <- 0.09 * sqrt(sum((c(1000, 900) / 110 - c(1.2, 1.6))^2)) / sqrt(98)
  expect_equal(long$vsize, 1.8 * 9 * exp(-2 / 45))
  expect_gte(long$label.cex, 0.6)
  expect_lt(long$label.cex, 1)
  expect_true(long$label.cex == 0.6 || long_fits <= 0.9 * across * long$vsize * (1 + 1e-8))
  expect_identical(huge$label.cex, 0.6)
  expect_equal(huge$vsize, 1.8 * 9 * exp(-2 / 45))
  expect_false(parvolen:::network_picture(0.3, TRUE, list(nodes = c("a", "b"), edges = "a--b",
                                                          ends = cbind(1L, 2L)), "t")$label.scale)
})

test_that("arguments of selected() given to the network plot go to selected(), the others to qgraph", {
  ruled <- with_rule_method(quick_network())
  args <- parvolen:::network_arguments(ruled, NULL, NULL, rule = "all", layout = "circle")
  expect_match(args$title, "6 of 6 edges selected")
  expect_identical(args$layout, "circle")
  expect_null(args$rule)
  skip_if_not_installed("qgraph")
  shown <- draw_png(plot(ruled, type = "network", rule = "all", level = 0.5))
  expect_identical(shown, list(value = ruled, visible = FALSE))
})

test_that("a missing package is named with the way to install it", {
  expect_error(parvolen:::need_package("notapackage.parvolen", "plot(type = \"network\")", "r-cran-x"),
               paste0("^plot\\(type = \"network\"\\) needs the notapackage.parvolen package, which ",
                      "is not installed: install.packages\\(\"notapackage.parvolen\"\\) ",
                      "\\(on Debian and Ubuntu: apt-get install r-cran-x\\)\\.$"),
               class = "parvolen_missing_package")
})

test_that("the shrinkage plot shows the largest estimates or the chosen ones", {
  shown <- parvolen:::shown_estimates
  medians <- c(a = 0.1, b = -3, c = 2, d = 0.5, e = -0.01)
  candidates <- c(TRUE, TRUE, FALSE, TRUE, TRUE)  # c is unpenalized
  expect_identical(shown(candidates, medians, 40), candidates)
  expect_identical(shown(candidates, medians, 2), c(FALSE, TRUE, FALSE, TRUE, FALSE))
  expect_identical(shown(candidates, medians, Inf), candidates)
  expect_identical(shown(candidates, medians, c("e", "c")), c(FALSE, FALSE, TRUE, FALSE, TRUE))
  bad <- list(list(0, "^`show` must be a positive number of estimates \\(Inf for all\\) or their names\\."),
              list(NA_real_, "^`show` must be a positive number"),
              list(c(1, 2), "^`show` must be a positive number"),
              list(c("a", "zz"), "^`show` must name estimates of the fit; unknown: 'zz'\\."))
  for (case in bad) {
    expect_error(shown(candidates, medians, case[[1]]), case[[2]], class = "parvolen_input_error")
  }
})

test_that("unpenalized estimates on another scale do not set the shrinkage plot's x range", {
  # x range drawn, with the unpenalized estimate at 100 (like an intercept)
  # or at 2 (on the scale of the shrunk ones)
  x_range <- function(unpenalized_at, show_unpenalized) {
    est <- c("(Intercept)" = unpenalized_at, a = 1.5, b = 0.1, c = -0.8)
    fit <- parvolen(est, covmatrix = diag(0.04, 4), chains = 2, iterations = 400,
                    burnin = 100, seed = 1)
    file <- tempfile(fileext = ".png")
    grDevices::png(file, width = 600, height = 600)
    on.exit({ grDevices::dev.off(); unlink(file) })
    plot(fit, unpenalized = show_unpenalized)
    list(usr = graphics::par("usr")[1:2], fit = fit)
  }
  cases <- list(list(at = 100, show = TRUE, covers_unpenalized = FALSE),
                list(at = 2, show = TRUE, covers_unpenalized = TRUE),
                list(at = 100, show = FALSE, covers_unpenalized = FALSE))
  for (case in cases) {
    drawn <- x_range(case$at, case$show)
    shrunk <- confint(drawn$fit, parm = c("a", "b", "c"))
    info <- paste("unpenalized at", case$at, "shown", case$show)
    # the shrunk estimates' intervals are always inside, and fill the range
    expect_true(drawn$usr[1] <= min(shrunk) && drawn$usr[2] >= max(c(shrunk, 1.5)), info = info)
    expect_lt(diff(drawn$usr), 3 * diff(range(c(shrunk, 1.5, 0))))
    expect_identical(drawn$usr[2] >= case$at, case$covers_unpenalized, info = info)
  }
})

test_that("the shrinkage plot's title and axis label shrink to fit a narrow panel, not a wide one", {
  # (device width, panels side by side, whether the title must shrink)
  cases <- list(list(width = 7, panels = 1, shrinks = FALSE),
                list(width = 9, panels = 4, shrinks = TRUE))
  title <- "Shrinkage with a horseshoe prior"
  for (case in cases) {
    file <- tempfile(fileext = ".png")
    grDevices::png(file, width = case$width, height = 4, units = "in", res = 150)
    graphics::layout(matrix(seq_len(case$panels), 1))
    graphics::plot.new()
    cex <- parvolen:::fitting_cex(title, 1.2, font = 2)
    room <- graphics::par("fin")[1]
    width <- graphics::strwidth(title, units = "inches", cex = cex, font = 2)
    grDevices::dev.off()
    unlink(file)
    info <- paste(case$panels, "panels")
    expect_identical(cex < 1.2, case$shrinks, info = info)
    expect_gte(cex, 0.6 * 1.2)
    # inside the figure, unless held at its smallest size
    expect_true(width <= room || isTRUE(all.equal(cex, 0.6 * 1.2)), info = info)
  }
})

test_that("at K = 300 the shrinkage plot draws, and every label gets room of its own", {
  set.seed(1)
  k <- 300
  est <- stats::setNames(c(stats::rnorm(10, 0, 2), stats::rnorm(k - 10, 0, 0.1)),
                         sprintf("coefficient_%03d", seq_len(k)))
  fit <- parvolen(est, covmatrix = diag(0.01, k), prior = "ridge", chains = 1, iterations = 60,
                  burnin = 20, seed = 1) |> suppressMessages()  # the note on the BLAS
  for (show in list(40, Inf, names(est)[1:5])) {
    expect_identical(draw_png(plot(fit, show = show))$value, fit)
  }
  # rows and labels in a 700 x 600 pixel device with all 300 rows shown
  file <- tempfile(fileext = ".png")
  grDevices::png(file, width = 700, height = 600)
  graphics::par(mar = c(4.5, 10, 3, 10))
  sizes <- parvolen:::row_labels(300)
  row <- graphics::par("pin")[2] / 300
  line <- graphics::par("csi")
  grDevices::dev.off()
  unlink(file)
  expect_gt(sizes$every, 1L)
  expect_gte(sizes$cex, 0.55)
  expect_lte(sizes$cex * line, 1.1 * sizes$every * row)
})

test_that("chain panels: up to 16, refused beyond", {
  fit <- parvolen(stats::setNames(seq(-1, 1, length.out = 17), paste0("b", 1:17)),
                  covmatrix = diag(0.1, 17), chains = 3, iterations = 60, burnin = 20, seed = 1)
  vars <- c(names(fit$estimates)[1:15], "lambda2[all]")
  for (type in c("trace", "density")) {
    expect_identical(draw_png(plot(fit, type = type, variables = vars), 900, 700)$value, fit)
  }
  expect_identical(draw_png(plot(fit, type = "trace", main = "Chains"))$value, fit)
  expect_error(plot(fit, type = "trace", variables = names(fit$estimates)),
               "^`variables` names 17 variables; one plot shows at most 16 panels",
               class = "parvolen_input_error")
  expect_error(plot(fit, type = "density", variables = character()),
               "^`variables` must name variables of the fit", class = "parvolen_input_error")
})

test_that("plots side by side share one legend", {
  fit <- parvolen(c(a = 1.2, b = 0.1, c = -0.05, d = 2), covmatrix = diag(0.1, 4),
                  group = c(1, 1, 2, 2), chains = 1, iterations = 60, burnin = 20, seed = 1)
  shared <- draw_png({
    graphics::layout(matrix(1:3, 1), widths = c(3, 3, 1.5))
    plot(fit, legend = FALSE, main = "a")
    plot(fit, legend = FALSE, main = "b")
    shrinkage_legend(fit)
  })
  expect_identical(shared, list(value = fit, visible = FALSE))
  expect_error(plot(fit, legend = "right"), "^`legend` must be TRUE or FALSE\\.",
               class = "parvolen_input_error")
})

test_that("tidy() gives no shrinkage for an input that is zero to working precision", {
  est <- c(a = -1.6e-17, b = 1e-3, c = 0, d = 0.5, e = 1e-9)
  se <- c(0.1, 0.1, 0.1, 0.1, 1e-6)
  # the standard errors span five orders of magnitude, which parvolen() warns of
  expect_warning(
    fit <- parvolen(est, covmatrix = diag(se^2), chains = 1, iterations = 60, burnin = 20, seed = 1),
    "different units")
  td <- tidy(fit)
  expect_identical(is.na(td$shrinkage), c(TRUE, FALSE, TRUE, FALSE, FALSE))
  expect_equal(td$shrinkage[c(2, 4, 5)], 1 - td$estimate[c(2, 4, 5)] / est[c(2, 4, 5)],
               ignore_attr = TRUE)
})

test_that("the sensitivity plot draws both panels on a small square device", {
  sens <- suppressWarnings(sensitivity(quick_fit(), refit = FALSE))
  # 6 x 6 inches at 72 dpi: two panels of 3 inches, titles shrunk to fit
  shown <- draw_png(plot(sens), width = 432, height = 432)
  expect_identical(shown, list(value = sens, visible = FALSE))
  expect_error(plot(sens, variables = "nothing"), "^`variables` must name variables of the table",
               class = "parvolen_input_error")
})

test_that("titles, notes, labels and legends stay inside the device at the sizes the site draws", {
  skip_if_not_installed("png")
  skip_if_not_installed("loo")
  # Text or a legend that the device's edge cuts leaves ink on the outermost
  # pixels; a plot that fits leaves them blank. Fonts differ between
  # machines, so this asserts the relation, not a layout.
  ink_at_edge <- function(draw, width, height) {
    file <- tempfile(fileext = ".png")
    on.exit(unlink(file))
    grDevices::png(file, width = width, height = height, units = "in", res = 72, bg = "white")
    tryCatch(draw(), finally = grDevices::dev.off())
    img <- png::readPNG(file)[, , 1:3]
    edge <- c(img[c(1:2, nrow(img) - 0:1), , ], img[, c(1:2, ncol(img) - 0:1), ])
    any(edge < 0.9)
  }
  fit <- lm(mpg ~ ., data = mtcars)
  groups <- list(engine = c("cyl", "disp", "hp", "carb"), body = c("qsec", "vs"),
                 drivetrain = c("drat", "am", "gear"))
  shrunk <- parvolen(fit, group = groups, unpenalized = c("(Intercept)", "wt"), chains = 2,
                     iterations = 500, burnin = 200, seed = 1)
  network <- network_fit_fixture()
  other <- network_fit_fixture(link = 1, seed = 2)
  comparison <- compare_networks(network, other, labels = c("a long group name", "another long one"))
  plots <- list(
    "network comparison, its legend under the axis title" = function() plot(comparison),
    "shrinkage, unpenalized off the scale" = function() plot(shrunk, unpenalized = TRUE),
    "trace, with the note of those left out" = function() plot(shrunk, type = "trace"),
    "trace, title and note" = function() plot(shrunk, type = "density", main = "Chains of the fit"),
    "centrality, three panels" = function() plot(centrality(network)),
    "sensitivity" = function() plot(suppressWarnings(sensitivity(shrunk, refit = FALSE))),
    "sparse estimates" = function() plot(sparse_estimates(shrunk)))
  # the reference pages' square figures, the articles' default size, a square
  # between them
  sizes <- list(c(6, 6), c(7, 4.5), c(20 / 3, 20 / 3))
  for (name in names(plots)) {
    # the comparison also at the size of a small plot pane
    for (size in c(sizes, if (startsWith(name, "network comparison")) list(c(4.5, 4.5)))) {
      expect_false(ink_at_edge(plots[[name]], size[1], size[2]),
                   info = paste0(name, " at ", paste(format(size, digits = 3), collapse = " x "), " in"))
    }
  }
})
