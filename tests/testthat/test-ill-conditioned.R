# Nearly singular systems in the coefficient draw: every triangular solve
# checks the condition of its factor, warns on R's error console and falls
# back to a least-squares solution. A run then either goes on with finite
# draws or fails with the draw's own messages; with finite inputs inside
# their ranges it never hands back NaN.

ridge <- function(...) parvolen:::normal_ridge_cpp(...)
horseshoe <- function(...) parvolen:::normal_horseshoe_cpp(...)

# Runs `expr`, returning its value (or the error) and the lines it wrote
# to R's error console.
console <- function(expr) {
  value <- NULL
  lines <- utils::capture.output(
    value <- tryCatch(expr, error = function(e) e), type = "message")
  list(value = value, lines = lines[nzchar(lines)])
}

finite_or_known_failure <- function(value, info) {
  if (inherits(value, "error")) {
    expect_true(conditionMessage(value) %in%
                  c("chol(): decomposition failed", "solve(): solution not found"),
                info = paste(info, conditionMessage(value)))
    expect_s3_class(value, "std::runtime_error")
  } else {
    draws <- unlist(value)
    expect_true(length(draws) > 0 && all(is.finite(draws)), info = info)
  }
}

test_that("a precision with diagonal values over 300 decades warns and stays finite", {
  # Without prior precision the matrix is the precision itself, diagonal, so
  # its factor has diagonal 1e75, 1, 1e-75: each of the three solves of a
  # draw estimates the reciprocal condition 1e-150, warns and falls back.
  out <- console(ridge(c(1, 2, 3), diag(c(1e-150, 1, 1e150)), integer(3), 1L, integer(3),
                       4L, 0L, 1L, 1, 1, 1, TRUE, 1, 0))
  expect_named(out$value, c("beta", "lambda2", "gamma2"))
  expect_identical(dim(out$value$beta), c(4L, 3L))
  expect_true(all(is.finite(out$value$beta)))
  expect_identical(out$lines, rep(
    "warning: solve(): system is close to singular; rcond: 1e-150; attempting approx solution",
    3 * 4))
  # The first coordinate, precision 1e150, is held at its estimate.
  expect_equal(out$value$beta[, 1], rep(1, 4))
})

test_that("a well-conditioned run prints nothing", {
  out <- console(ridge(c(1, 2), diag(2), integer(2), 1L, c(1L, 1L), 5L, 2L, 1L, 1, 1, 1,
                       FALSE, 1, 0))
  expect_identical(out$lines, character(0))
  expect_true(all(is.finite(unlist(out$value))))
})

test_that("sampled group variances over a huge precision range keep the run finite", {
  for (seed in 1:4) {
    set.seed(seed)
    out <- console(ridge(c(0.2, -1, 3), diag(c(1e-200, 1, 1e200)), integer(3), 1L,
                         c(1L, 1L, 0L), 30L, 5L, 1L, 1, 1, 1, FALSE, 1, 0))
    expect_true(length(out$lines) > 0)
    finite_or_known_failure(out$value, paste("seed", seed))
  }
})

test_that("horseshoe local variances collapsing toward zero: finite draws or a clean failure", {
  # Tiny local scales drive tau2 toward 0 and the prior precision of the
  # penalized estimates toward 1e300 and beyond, against 1 for the
  # unpenalized third: the factor becomes badly conditioned, the solves warn
  # and fall back, and once the diagonal overflows the factorisation fails.
  grid <- expand.grid(seed = 1:2, local_scale = c(1e-100, 1e-300),
                      group_scale = c(1, 1e-300), local_a = c(0.5, 0.01))
  warned <- 0L
  for (i in seq_len(nrow(grid))) {
    p <- grid[i, ]
    set.seed(p$seed)
    out <- console(horseshoe(c(0.1, -0.2, 0.3), diag(3) * 0.5 + 0.1, integer(3), 1L,
                             c(1L, 1L, 0L), 300L, 0L, 1L, 1, 1, p$group_scale,
                             p$local_a, 0.5, p$local_scale, FALSE, 1, 0))
    warned <- warned + length(out$lines)
    expect_true(all(grepl("^warning: solve\\(\\): system is (close to )?singular", out$lines)))
    finite_or_known_failure(out$value, paste(names(p), p, collapse = " "))
  }
  expect_gt(warned, 0L)
})

test_that("non-finite values reaching the fallback end in the solve failure, not NaN", {
  # A zero group variance makes the prior precision infinite: the factor
  # holds Inf, the least-squares fallback refuses it.
  out <- console(ridge(c(1, 2), diag(2), integer(2), 1L, c(1L, 1L), 3L, 0L, 1L, 1, 1, 1,
                       TRUE, 0, 0))
  finite_or_known_failure(out$value, "lambda2_values = 0")
  # Huge but finite values stay finite.
  out <- console(ridge(c(1, 2), diag(2) * 1e-300, integer(2), 1L, c(1L, 1L), 3L, 0L, 1L,
                       1, 1, 1, TRUE, 1e300, 0))
  finite_or_known_failure(out$value, "covariance 1e-300, lambda2 1e300")
})

# The chain entries that parvolen() runs count their near-singular solves
# instead of writing them: nothing reaches the console, the count and the
# worst reciprocal condition come back with the draws, and the draws are
# those of the writing routines.

# Runs `expr`, returning its value and every line written to the console
# (output and error streams).
console_lines <- function(expr) {
  value <- NULL
  messages <- utils::capture.output(
    output <- utils::capture.output(value <- expr, type = "output"), type = "message")
  lines <- c(output, messages)
  list(value = value, lines = lines[nzchar(lines)])
}

test_that("the chain entries count near-singular solves in silence, with the draws of the writing routine", {
  # the first test's problem: each of a draw's three solves has rcond 1e-150
  covmatrix <- diag(c(1e-150, 1, 1e150))
  set.seed(11)
  written <- console(ridge(c(1, 2, 3), covmatrix, integer(3), 1L, integer(3), 4L, 0L, 1L, 1, 1, 1,
                           TRUE, 1, 0))
  expect_length(written$lines, 12L)
  problem <- chain_problem("ridge", c(1, 2, 3), covmatrix, penalized = rep(FALSE, 3), fixed = 1)
  set.seed(11)
  counted <- console_lines(run_gibbs_chain(problem, chain_stretch(4)))
  expect_identical(counted$lines, character(0))
  expect_identical(counted$value$beta, written$value$beta)
  expect_named(counted$value, c("beta", "lambda2", "tau2", "state", "solves"))
  expect_identical(counted$value$solves[["near_singular"]], 12)
  expect_equal(counted$value$solves[["worst_rcond"]], 1e-150, tolerance = 1e-6)
})

test_that("a well-conditioned chain counts no solves", {
  problem <- chain_problem("horseshoe", c(1, -0.5), diag(2))
  cases <- list(gibbs = function() run_gibbs_chain(problem, chain_stretch(20)),
                collapsed = function() parvolen:::collapsed_chain_cpp(problem, NULL, chain_stretch(20),
                                                                       chain_control()))
  for (name in names(cases)) {
    set.seed(2)
    out <- console_lines(cases[[name]]())
    expect_identical(out$lines, character(0), info = name)
    expect_identical(out$value$solves, c(near_singular = 0, worst_rcond = Inf), info = name)
  }
})

test_that("collapsing group variances: every sampler is silent and the call warns once", {
  # the regression of the README with a prior that piles the group
  # variances up at zero (group_b = 0.05): the coefficient draws meet
  # hundreds of near-singular systems per chain (the rescaling sampler
  # needs a longer run to enter the funnel at zero than the collapsed one)
  group <- list(engine = c("cyl", "disp", "hp", "carb"), body = c("wt", "qsec", "vs"),
                drivetrain = c("drat", "am", "gear"))
  model <- lm(mpg ~ ., data = mtcars)
  runs <- list(rescaling = c(iterations = 3000, seed = 8), collapsed = c(iterations = 300, seed = 1))
  for (sampler in names(runs)) {
    warnings <- list()
    out <- console_lines(withCallingHandlers(
      parvolen(model, group = group, group_b = 0.05, group_a = 1.85, sampler = sampler, likelihood = "normal",
               chains = 2, iterations = runs[[sampler]][["iterations"]], burnin = 100,
               seed = runs[[sampler]][["seed"]]),
      warning = function(w) {
        warnings[[length(warnings) + 1L]] <<- w
        invokeRestart("muffleWarning")
      }))
    expect_identical(out$lines, character(0), info = sampler)
    singular <- Filter(function(w) inherits(w, "parvolen_singular_warning"), warnings)
    expect_length(singular, 1L)
    solves <- out$value$settings$solves
    expect_gt(solves[["near_singular"]], 0)
    expect_lt(solves[["worst_rcond"]], .Machine$double.eps)
    text <- conditionMessage(singular[[1]])
    expect_match(text, paste0("^The chains met ", formatC(solves[["near_singular"]], format = "f", digits = 0, big.mark = ","),
                              " nearly singular systems"), info = sampler)
    expect_match(text, "from the group variances? of (engine|body|drivetrain) \\(mean log lambda2 -[0-9]+\\.[0-9]\\)")
    expect_match(text, "group_b = 2")
    # the group named first is the one with the smallest mean log draw
    means <- colMeans(log(posterior::as_draws_matrix(
      posterior::subset_draws(out$value$draws, variable = "^lambda2", regex = TRUE))))
    first <- sub("^.* group variances? of ([a-z]+) .*$", "\\1", text)
    expect_identical(paste0("lambda2[", first, "]"), names(which.min(means)))
  }
  # continued chains count their own stretch
  more <- NULL
  expect_warning(more <- console_lines(continue_chains(out$value, iterations = 100)),
                 "^The continued chains met", class = "parvolen_singular_warning")
  expect_identical(more$lines, character(0))
  expect_gt(more$value$settings$solves[["near_singular"]], solves[["near_singular"]])
})

test_that("a covariance matrix over 300 decades warns once through parvolen(), naming no group", {
  # no group variance to blame: the precision's own range makes the factor
  # near singular in every draw (three solves each); with the prior
  # precision 1 its diagonal is sqrt(1e150 + 1), sqrt(2), sqrt(1 + 1e-150),
  # reciprocal condition 1e-75
  est <- c(x = 1, y = 2, z = 3)
  out <- NULL
  w <- expect_warning(
    out <- console_lines(withCallingHandlers(
      parvolen(est, diag(c(1e-150, 1, 1e150)), prior = prior_ridge(fixed_lambda2 = 1),
               chains = 2, iterations = 10, seed = 1, standardize = FALSE),
      parvolen_scale_warning = function(w) invokeRestart("muffleWarning"))),
    class = "parvolen_singular_warning")
  expect_identical(out$lines, character(0))
  expect_identical(out$value$settings$solves[["near_singular"]], 2 * 10 * 3)
  expect_match(conditionMessage(w), paste0(
    "^The chains met 60 nearly singular systems in the coefficient draws \\(worst reciprocal ",
    "condition 1e-75\\), each solved by least squares, with no group variance collapsed"))
})
