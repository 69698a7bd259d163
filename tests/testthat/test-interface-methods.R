test_that("summary agrees with posterior::summarise_draws on the same draws", {
  fit <- quick_fit(group = c(NA, 1, 1, 2), prior = "lasso")
  s <- suppressWarnings(summary(fit, level = 0.8))
  ref <- as.data.frame(posterior::summarise_draws(
    fit$draws, "mean", "median", "sd", "rhat", "ess_bulk", "ess_tail",
    ~posterior::quantile2(.x, probs = c(0.1, 0.9))))
  rownames(ref) <- ref$variable
  cols <- c("mean", "median", "sd", "rhat", "ess_bulk", "ess_tail")
  all <- rbind(s$estimates[, cols], s$group_variances[, cols])
  expect_identical(rownames(all), ref$variable)
  for (col in cols) expect_equal(all[[col]], as.numeric(ref[[col]]), info = col)
  expect_equal(c(s$estimates$lower, s$group_variances$lower), as.numeric(ref$q10))
  expect_equal(c(s$estimates$upper, s$group_variances$upper), as.numeric(ref$q90))
  expect_identical(s$estimates$input, unname(fixture_estimates()))
  # the input's old name stays, deprecated, with its old meaning
  expect_identical(s$estimates$estimate, s$estimates$input)
  expect_identical(rownames(s$group_variances), c("lambda2[1]", "lambda2[2]"))
  expect_identical(names(s$estimates), c("group", "penalized", "input", "mean", "median", "sd",
                                         "lower", "upper", "rhat", "ess_bulk", "ess_tail",
                                         "p_direction", "kappa", "estimate"))
})

test_that("printed tables call the value given `input` and the posterior median `estimate`", {
  fit <- quick_fit()
  printed <- utils::capture.output(print(fit))
  header <- grep("^ +input +estimate +2\\.5 ?% +97\\.5 ?%$", printed)
  expect_length(header, 1L)
  row_a <- strsplit(trimws(printed[header + 2L]), " +")[[1]]
  expect_identical(row_a[1], "a")
  expect_equal(as.numeric(row_a[2:3]), unname(c(fixture_estimates()["a"], coef(fit)["a"])),
               tolerance = 1e-2)
  s <- utils::capture.output(print(suppressWarnings(summary(fit))))
  expect_length(grep("\\binput +mean +median\\b", s), 1L)
  expect_length(grep("estimate", s[grep("^Estimates", s) + 1L]), 0L)
  inputs <- utils::capture.output(print(model_inputs(lm(mpg ~ wt, data = mtcars))))
  expect_length(grep("^ +input +se +scale +std\\.input +std\\.se +shrunk", inputs), 1L)
})

test_that("summary warns about poor convergence and is quiet otherwise", {
  short <- parvolen(fixture_estimates(), fixture_covmatrix(), chains = 2, iterations = 100,
                    burnin = 0, seed = 1)
  expect_warning(s <- summary(short), class = "parvolen_convergence_warning")
  expect_true(length(s$poor) > 0)
  long <- parvolen(c(a = 2, b = -1), diag(0.1, 2), prior = "ridge", fixed_lambda2 = 1, chains = 2,
                   iterations = 2000, seed = 1)
  expect_no_warning(s <- summary(long))
  expect_null(s$group_variances)
  expect_length(s$poor, 0)
})

test_that("each method returns its documented shape", {
  fit <- quick_fit(group = c(NA, "u", "u", "w"))
  nm <- names(fixture_estimates())
  vars <- c(nm, "lambda2[u]", "lambda2[w]")
  arr <- unclass(fit$draws)

  expect_named(coef(fit), nm)
  expect_equal(coef(fit), apply(arr[, , 1:4], 3, median))
  expect_equal(coef(fit, type = "mean"), apply(arr[, , 1:4], 3, mean))

  ci <- confint(fit, level = 0.9)
  expect_identical(dimnames(ci), list(nm, c("5 %", "95 %")))
  expect_identical(dimnames(confint(fit, parm = 2:3)), list(c("a", "b"), c("2.5 %", "97.5 %")))
  expect_true(all(ci[, 1] < coef(fit) & coef(fit) < ci[, 2]))

  m <- as.matrix(fit)
  expect_identical(dim(m), c(400L, 6L))
  expect_identical(colnames(m), vars)
  expect_identical(m[201:400, "a"], unname(arr[, 2, "a"]))

  expect_s3_class(posterior::as_draws(fit), "draws_array")
  expect_identical(posterior::as_draws_array(fit), fit$draws)
  df <- posterior::as_draws_df(fit)
  expect_s3_class(df, "draws_df")
  expect_identical(dim(df), c(400L, 9L))
  expect_s3_class(posterior::as_draws_matrix(fit), "draws_matrix")

  sel <- selected(fit, unpenalized = TRUE)
  expect_identical(names(sel), nm)
  expect_identical(unname(sel), unname(ci2 <- confint(fit))[, 1] > 0 | unname(ci2)[, 2] < 0)
  expect_true(sel[["(Intercept)"]])
  # by default only the shrunk estimates are candidates
  expect_identical(selected(fit), sel[-1])

  skip_if_not_installed("coda")
  mc <- coda::as.mcmc.list(fit)
  expect_s3_class(mc, "mcmc.list")
  expect_length(mc, 2L)
  expect_identical(coda::varnames(mc), vars)
  expect_identical(coda::mcpar(mc[[1]]), c(51, 250, 1))
})

test_that("print and summary print show the prior, groups, the intercept default and the draws", {
  fit <- quick_fit(group = c(NA, "u", "u", "w"), prior = prior_horseshoe(local_scale = 2))
  out <- capture.output(print(fit))
  expect_lte(max(nchar(out)), 80L)
  text <- gsub(" +", " ", paste(out, collapse = " "))
  expect_match(text, "^parvolen fit with a horseshoe \\(group_a = 0.5, group_b = 0.5, group_scale = 1, local_a = 0.5, local_b = 0.5, local_scale = 2\\) prior")
  expect_match(text, "Estimates: 4, of which 3 shrunk in 2 groups: u \\(2\\), w \\(1\\) Unpenalized: \\(Intercept\\) \\(the intercept is left unpenalized by default\\) Draws: 2 chains x 200 \\(iterations 200, burn-in 50, thin 1\\) = 400 draws")
  expect_identical(print(fit), fit) |> capture.output()
  s <- suppressWarnings(summary(fit))
  out <- capture.output(print(s))
  expect_true(any(grepl("^Group variances:", out)))
  expect_true(any(grepl("^lambda2\\[w\\]", out)))
  no_default <- quick_fit(unpenalized = NULL)
  expect_true(all(no_default$penalized))
  expect_false(any(grepl("Unpenalized", capture.output(print(no_default)))))
  printed <- paste(capture.output(print(prior_lasso(fixed_lambda2 = 2, variance_offset = 0.1))),
                   collapse = " ")
  expect_match(gsub("\\s+", " ", printed),
               "lasso .*; fixed group variances 2; variance offset 0.1")
})

test_that("plots render to a file for every type", {
  fit <- quick_fit(group = c(NA, "u", "u", "w"))
  for (args in list(list(), list(unpenalized = TRUE, level = 0.5), list(type = "trace"),
                    list(type = "density", variables = c("a", "lambda2[w]"), main = "chains"))) {
    file <- withr::local_tempfile(fileext = ".png")
    grDevices::png(file)
    expect_identical(do.call(plot, c(list(fit), args)), fit) |> withVisible()
    grDevices::dev.off()
    expect_gt(file.size(file), 1000)
  }
  expect_error(plot(fit, type = "trace", variables = "zz"), class = "parvolen_input_error")
})
