# Messages a user meets when an argument is misspelt or misplaced: each names
# the argument and points to the fix.

test_that("near misses and misplaced arguments are reported as such", {
  x <- fixture_estimates()
  v <- fixture_covmatrix()
  fit <- quick_fit(group = c(NA, "u", "u", "w"))
  cases <- list(
    list(quote(parvolen(x, v, groups = c(NA, 1, 1, 2))), "^`groups` is not an argument of parvolen\\(\\); did you mean `group`\\?"),
    list(quote(parvolen(x, v, unpenalised = 1)), "^`unpenalised` .* did you mean `unpenalized`"),
    list(quote(parvolen(x, v, itrations = 10)), "^`itrations` .* did you mean `iterations`"),
    list(quote(parvolen(x, v, burn_in = 10)), "^`burn_in` .* did you mean `burnin`"),
    list(quote(parvolen(x, v, satndardize = FALSE)), "^`satndardize` is not an argument of parvolen\\(\\); did you mean `standardize`"),
    list(quote(parvolen(x, v, sede = 1)), "^`sede` .* did you mean `seed`"),
    list(quote(coef(fit, tpye = "mean")), "^`tpye` is not an argument of coef\\(\\); did you mean `type`"),
    list(quote(parvolen(x, v, prior = prior_lasso(), tau2 = TRUE)), "^`tau2` .* did you mean `keep_tau2`"),
    list(quote(parvolen(lm(mpg ~ wt, mtcars), shrink = "~")), "^`shrink` is an argument of model_inputs\\(\\), not of parvolen\\(\\): use parvolen\\(model_inputs\\(fit, shrink = ...\\)\\)"),
    list(quote(parvolen(x, v, prior = "ridge", keep_tau2 = TRUE)), "^`keep_tau2` needs the lasso or horseshoe prior"),
    list(quote(parvolen(x, v, group = "terms")), "^`group` = \"terms\" needs a fitted model whose terms are known"),
    list(quote(parvolen(structure(list(coefficients = matrix(1:4, 2, dimnames = list(c("a", "b"), c("y", "z")))), class = "fakefit"))),
         "^`x` has a matrix of coefficients \\(class fakefit\\) .* parvolen\\(<named vector>, covmatrix = <matrix>\\)"),
    list(quote(plot(fit, type = "traces")), "^`type` must be one of \"shrinkage\", \"trace\", \"density\", \"network\"; did you mean \"trace\"\\?"),
    list(quote(coef(fit, type = "mode")), "^`type` must be one of \"median\", \"mean\""),
    list(quote(confint(fit, parm = "lambda2[zz]")), "^`parm` must name or index estimates, or name other variables .*unknown: 'lambda2\\[zz\\]'"),
    list(quote(selected(fit, unpenalized = NA)), "^`unpenalized` must be TRUE or FALSE"),
    list(quote(tidy(fit, effects = "all")), "^`effects` must hold \"estimates\" and/or \"group_variances\"")
  )
  if (requireNamespace("loo", quietly = TRUE)) {
    # groups of two and one estimates: the scaled posterior is proper for
    # 1/3 < alpha < 2
    cases <- c(cases, list(
      list(quote(sensitivity(fit, alpha = c(0.8, 2))), "^`alpha` must lie strictly between 0.3333 and 2 for this fit, not 0.8 and 2: .*improper"),
      list(quote(sensitivity(fit, alpha = c(0.2, 1.5))), "^`alpha` must lie strictly between 0.3333 and 2 for this fit, not 0.2 and 1.5")
    ))
  }
  if (requireNamespace("lavaan", quietly = TRUE)) {
    hs <- lavaan::cfa("visual =~ x1 + x2 + x3", data = lavaan::HolzingerSwineford1939)
    ratio <- lavaan::sem("dem60 =~ y1 + y2 + y3 + y4
                          y1 ~~ v1*y1
                          y2 ~~ v2*y2
                          v1 == 2*v2", data = lavaan::PoliticalDemocracy)
    cases <- c(cases, list(
      list(quote(parvolen(hs)), "^`unpenalized` leaves no estimate to shrink \\(only the `~` parameters of a lavaan model are shrunk by default\\);.*model_inputs\\(fit, shrink = \"=~\"\\)"),
      list(quote(model_inputs(hs, shrink = "=")), "^`shrink` must hold lavaan operators"),
      list(quote(model_inputs(ratio)), "^`x` is a lavaan model with a constraint parvolen cannot collapse \\(v1 == 2\\*v2\\)")
    ))
  }
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), parvolen_input_error = identity)
    expect_s3_class(err, "parvolen_input_error")
    expect_match(conditionMessage(err), case[[2]], info = deparse(case[[1]])[1])
  }
})
