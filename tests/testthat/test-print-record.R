# What print() shows: every row when few would be left out, one blank line,
# the record of continued chains; trace plots' choice of variables.

test_that("print() shows every row when at most three would be left out, and one blank line", {
  for (k in c(11, 13, 14)) {
    est <- setNames(seq(0.1, 2, length.out = k), paste0("e", seq_len(k)))
    fit <- parvolen(est, covmatrix = diag(0.1, k), chains = 1, iterations = 100, seed = 1)
    out <- capture.output(print(fit))
    shown <- sum(grepl("^e[0-9]+ ", out))
    expect_identical(shown, if (k <= 13) as.integer(k) else 10L)
    expect_identical(any(grepl("more estimates", out)), k > 13)
    expect_false(any(out[-1] == "" & out[-length(out)] == ""))
    expect_identical(sum(out == ""), 1L)
  }
})

test_that("continue_chains() records what it ran and whether the checks now hold", {
  fit <- parvolen(c(a = 1, b = 0.2), covmatrix = diag(0.1, 2), chains = 2, seed = 1,
                  control = parvolen_control(max_time = 60))
  longer <- continue_chains(fit, 1000)
  rec <- longer$settings$continued
  expect_named(rec, c("added", "iterations", "seconds", "worst_rhat", "min_ess", "failing", "converged"))
  expect_identical(rec$added, 1000L)
  expect_identical(rec$iterations, fit$settings$iterations + 1000L)
  verdict <- convergence_verdict(longer$draws, parvolen_control())
  expect_identical(rec$converged, verdict$converged)
  line <- run_length_line(longer$settings)
  expect_match(line, "^Run length chosen automatically: 2000 iterations after 1000 burn-in \\(first attempt")
  expect_match(line, "then continued to 3000 iterations \\(1000 more, .* s\\): every variable passes the checks$")
  twice <- continue_chains(longer, 500)
  expect_identical(nrow(twice$settings$continued), 2L)
  expect_match(run_length_line(twice$settings), "continued to 3500 iterations \\(1500 more")
  # a numeric run continued says so too, and its local variances grow with the draws
  plain <- quick_fit(group = c(NA, 1, 1, 2))
  more <- continue_chains(plain, 100)
  expect_match(run_length_line(more$settings), "^Run of 300 iterations after 50 burn-in; then continued")
  expect_identical(dim(more$local), c(300L, 2L, 3L))
  expect_identical(more$local[1:200, , ], plain$local)
})

test_that("trace plots show the worst-mixing variables first and say how many are left out", {
  est <- setNames(seq(0.1, 2, length.out = 12), paste0("e", 1:12))
  fit <- parvolen(est, covmatrix = diag(0.1, 12), chains = 2, iterations = 200, seed = 1)
  order <- mixing_order(fit)
  stats <- draw_statistics(fit, order)
  ess <- pmin(stats$ess_bulk, stats$ess_tail)
  badness <- pmax((stats$rhat - 1) / 0.01, 400 / ess)
  expect_false(is.unsorted(rev(badness)))
  expect_setequal(order, c(names(est), "lambda2[all]"))
  chosen <- trace_selection(fit)
  expect_identical(chosen$variables, head(order, 9))
  expect_identical(chosen$note, paste0("The 9 worst-mixing of 13 variables (by Rhat and ESS against ",
                                       "their thresholds); 4 left out: choose with `variables`"))
  expect_null(trace_selection(quick_fit())$note)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(fit, type = "trace"), fit)
})
