expect_input_error <- function(expr, pattern) {
  seed_before <- withr::with_seed(1, {
    state <- .Random.seed
    err <- tryCatch(expr, parvolen_input_error = identity)
    list(state = state, after = .Random.seed, err = err)
  })
  expect_s3_class(seed_before$err, "parvolen_input_error")
  expect_match(conditionMessage(seed_before$err), pattern)
  # raised before anything was drawn: R's stream has not moved
  expect_identical(seed_before$after, seed_before$state)
}

test_that("bad input is refused with a message naming the argument, before any draw", {
  x <- fixture_estimates()
  v <- fixture_covmatrix()
  asym <- v
  asym[1, 2] <- 0.01
  indefinite <- v
  indefinite[2, 3] <- indefinite[3, 2] <- 1
  fit <- function(...) parvolen(x, v, ...)
  cases <- list(
    list(quote(parvolen(c(a = 1, b = NA), diag(2))), "^`x` must hold finite estimates; not finite: 'b'"),
    list(quote(parvolen(c(a = 1, a = 2), diag(2))), "^`x` has duplicated names: 'a'"),
    list(quote(parvolen(x)), "^`covmatrix` is missing"),
    list(quote(parvolen(x, diag(3))), "^`covmatrix` must be 4 x 4 .* not 3 x 3"),
    list(quote(parvolen(x, asym)), "^`covmatrix` must be symmetric"),
    list(quote(parvolen(x, indefinite)), "^`covmatrix` must be positive definite"),
    list(quote(parvolen(x, v * Inf)), "^`covmatrix` must hold finite numbers"),
    list(quote(fit(group = c(1, 2))), "^`group` must have one entry per estimate \\(4\\), not 2"),
    list(quote(fit(group = c(1, 1, 2, NA))), "^`group` leaves penalized estimates without a group: 'c'"),
    list(quote(fit(group = list(g = c("a", "b"), h = c("b", "c")))), "^`group` places estimates in more than one group: 'b'"),
    list(quote(fit(group = list(g = c("a", "zz")))), "^`group` element 'g' names unknown estimates: 'zz'"),
    list(quote(fit(group = c(1, 2, 2, 2), unpenalized = 1:2)), "^`group` has groups without any penalized estimate: '1'"),
    list(quote(fit(unpenalized = "nope")), "^`unpenalized` names unknown estimates: 'nope'"),
    list(quote(fit(unpenalized = 1:4)), "^`unpenalized` leaves no estimate to shrink"),
    list(quote(fit(chains = 0)), "^`chains` must be between 1 and 1000, not 0"),
    list(quote(fit(iterations = 10.5)), "^`iterations` must be a single whole number"),
    list(quote(fit(burnin = -1)), "^`burnin` must be at least 0, not -1"),
    list(quote(fit(thin = 0)), "^`thin` must be at least 1, not 0"),
    list(quote(fit(iterations = "long")), "^`iterations` must be \"auto\" or a single whole number, not \"long\""),
    list(quote(fit(control = list(rhat = 1.1))), "^`control` must come from parvolen_control\\(\\)"),
    list(quote(parvolen_control(rhat = 1)), "^`rhat` must be a single number above 1"),
    list(quote(parvolen_control(max_time = 0)), "^`max_time` must be a single positive number of seconds"),
    list(quote(fit(iterations = 10, thin = 11)), "^`thin` must be between 1 and 10, not 11"),
    list(quote(fit(seed = "a")), "^`seed` must be a single whole number"),
    list(quote(fit(prior = "elastic")), "^`prior` must be one of"),
    list(quote(fit(prior = "lasso", local_a = 1)), "^`...` holds unknown hyperparameters for the lasso prior: 'local_a'"),
    list(quote(fit(prior = prior_ridge(), group_a = 1)), "^`...` must be empty when `prior` is a prior object"),
    list(quote(fit(group_scale = -1)), "^`group_scale` must be a single positive finite number"),
    list(quote(fit(group = c(NA, 1, 2, 2), fixed_lambda2 = c(1, 2, 3))), "^`fixed_lambda2` must have one value per group \\(2\\) or a single value, not 3"),
    list(quote(fit(variance_offset = -1)), "^`variance_offset` must be a single non-negative finite number"),
    list(quote(parvolen(list(1, 2))), "^`x` must be a numeric vector of estimates or a fitted model")
  )
  for (case in cases) expect_input_error(eval(case[[1]]), case[[2]])
})

test_that("a slightly asymmetric covariance matrix is accepted and symmetrised", {
  v <- fixture_covmatrix()
  v[1, 2] <- 1e-12
  fit <- quick_fit(covmatrix = v)
  expect_true(isSymmetric(fit$covmatrix))
})

test_that("covariance matrices that are not positive definite are refused with the remedy", {
  x <- c(a = 0.1, b = 0.2, c = 0.3)
  # slightly indefinite, as vcov() of some fits comes out
  v <- matrix(c(1, 0.6, 0.8, 0.6, 1, 0.96, 0.8, 0.96, 1), 3) * 1e-2
  v[2, 3] <- v[3, 2] <- v[2, 3] + 2e-7
  expect_lt(min(eigen(v)$values), 0)
  cases <- list(
    list(matrix(0.01, 3, 3), "it is singular or nearly so: its smallest eigenvalue is -?[0-9.e-]+ times its largest"),
    list(v, "it is indefinite: its smallest eigenvalue is -[0-9.e-]+ times its largest"),
    list(diag(c(1, 0, 1)), "its diagonal holds variances that are not positive, for: 'b'")
  )
  for (case in cases) {
    expect_input_error(parvolen(x, case[[1]]), paste0("^`covmatrix` must be positive definite, but ", case[[2]]))
    err <- tryCatch(parvolen(x, case[[1]]), parvolen_input_error = identity)
    if (!grepl("diagonal", conditionMessage(err))) {
      expect_match(conditionMessage(err), "Drop aliased or constrained parameters.*nearPD", fixed = FALSE)
    }
  }
  # judged on the correlation scale: wildly different units are fine
  fit <- parvolen(c(a = 1e-6, b = 1e6), diag(c(1e-12, 1e12)), chains = 1, iterations = 10,
                  seed = 1) |> suppressWarnings()
  expect_s3_class(fit, "parvolen")
})

test_that("covariance names are matched to the estimates by name", {
  x <- c(a = 1, b = 0.5, c = -0.3)
  v <- diag(c(0.1, 0.2, 0.3))
  v[1, 2] <- v[2, 1] <- 0.05
  dimnames(v) <- list(names(x), names(x))
  shuffled <- v[c(3, 1, 2), c(3, 1, 2)]
  fit <- parvolen(x, shuffled, chains = 1, iterations = 10, seed = 1)
  expect_identical(fit$covmatrix, v)
  wrong <- v
  dimnames(wrong) <- list(c("a", "b", "z"), c("a", "b", "z"))
  expect_input_error(parvolen(x, wrong), "^`covmatrix` has row names that do not match the names of the estimates \\('z', 'c'\\)")
})

test_that("a covariance matrix given as a data frame is taken like a matrix, or refused by name", {
  est <- c(a = 0.4, b = -0.2, c = 0.1)
  v <- matrix(c(0.04, 0.01, 0, 0.01, 0.09, 0.02, 0, 0.02, 0.16), 3, dimnames = list(names(est), names(est)))
  new_problem_covmatrix <- function(est, v) parvolen:::new_problem(model_inputs(est, covmatrix = v))$covmatrix
  reference <- new_problem_covmatrix(est, v)
  # read back from a file: automatic row names, or the names in a column of their own
  plain <- as.data.frame(unname(v))
  names(plain) <- names(est)
  expect_identical(new_problem_covmatrix(est, plain), reference)
  with_names <- data.frame(term = names(est), as.data.frame(unname(v)))
  names(with_names)[-1] <- names(est)
  expect_identical(new_problem_covmatrix(est, with_names), reference)
  expect_identical(new_problem_covmatrix(est, as.data.frame(v)), reference)
  bad <- data.frame(a = c("x", "y", "z"), b = c(TRUE, FALSE, TRUE), c = 1:3)
  expect_error(parvolen(est, covmatrix = bad),
               "^`covmatrix` is a data frame with columns that are not numeric \\('a', 'b'\\)",
               class = "parvolen_input_error")
})

test_that("model_inputs() honours `shrink` for a vector of estimates", {
  v <- diag(3)
  cases <- list(
    list(x = c(a = 1, b = 2), shrink = "a", unpenalized = "b"),
    list(x = c(a = 1, b = 2), shrink = c("a", "b"), unpenalized = character(0)),
    list(x = c("(Intercept)" = 1, a = 2, b = 3), shrink = "(Intercept)", unpenalized = c("a", "b")),
    list(x = c("(Intercept)" = 1, a = 2, b = 3), shrink = NULL, unpenalized = "(Intercept)"),
    list(x = c(a = 1, b = 2), shrink = NULL, unpenalized = character(0)))
  for (case in cases) {
    k <- length(case$x)
    inputs <- model_inputs(case$x, covmatrix = diag(k), shrink = case$shrink)
    expect_identical(inputs$unpenalized, case$unpenalized, info = toString(case$shrink))
  }
  # and the fit leaves the others alone
  fit <- parvolen(model_inputs(c(a = 1, b = 2), covmatrix = diag(2), shrink = "a"), chains = 1,
                  iterations = 20, burnin = 10, seed = 1)
  expect_identical(fit$penalized, c(a = TRUE, b = FALSE))
  expect_input_error(model_inputs(c(a = 1, b = 2), covmatrix = diag(2), shrink = "z"),
                     "^`shrink` names 'z', which is not an estimate of the model \\('a', 'b'\\)")
  expect_input_error(model_inputs(c(1, 2), covmatrix = diag(2), shrink = "a"), "^`shrink` names estimates")
})

test_that("`shrink` given to stored inputs chooses again, by estimate or by part", {
  fit <- lm(mpg ~ wt + hp, data = mtcars)
  inputs <- model_inputs(fit)
  expect_identical(model_inputs(inputs), inputs)
  expect_identical(model_inputs(inputs, shrink = "wt")$unpenalized, c("(Intercept)", "hp"))
  expect_identical(model_inputs(fit, shrink = "wt")$unpenalized,
                   model_inputs(inputs, shrink = "wt")$unpenalized)
  parts <- new_model_inputs(c(c_a = 1, c_b = 2, z_a = 3), diag(3), parts = c("count", "count", "zero"),
                            roles = c("intercept", "coefficient", "coefficient"))
  expect_identical(model_inputs(parts, shrink = "count")$unpenalized, c("c_a", "z_a"))
})

test_that("a misspelt argument is refused by name by every model_inputs() method", {
  x <- c(a = 1, b = 2)
  lmfit <- lm(mpg ~ wt, data = mtcars)
  cases <- list(
    list(quote(model_inputs(x, covmatrix = diag(2), srhink = "a")), "srhink", "shrink"),
    list(quote(model_inputs(x, covmatrix = diag(2), scael = c(1, 1))), "scael", "scale"),
    list(quote(model_inputs(lmfit, srhink = "wt")), "srhink", "shrink"),
    list(quote(model_inputs(model_inputs(lmfit), srhink = "wt")), "srhink", "shrink"),
    list(quote(model_inputs(list(lmfit, lmfit), dfcon = 10)), "dfcon", "dfcom"),
    list(quote(model_inputs(lmfit, weights = 1)), "weights", NA))
  for (case in cases) {
    hint <- if (is.na(case[[3]])) "\\.$" else paste0("; did you mean `", case[[3]], "`\\?$")
    expect_input_error(eval(case[[1]]),
                       paste0("^`", case[[2]], "` is not an argument of model_inputs\\(\\)", hint))
  }
})

test_that("every exported function refuses a misspelt argument by name", {
  fit <- quick_fit()
  correlations <- partial_correlations(network_data_fixture(n = 100))
  net <- parvolen(correlations, chains = 1, iterations = 60, burnin = 20, seed = 1)
  fit_summary <- suppressWarnings(summary(fit))
  sparse <- sparse_estimates(fit)
  sens <- suppressWarnings(sensitivity(fit, refit = FALSE))
  # call, the function named in the message, the argument meant (NA: none near)
  cases <- list(
    list(quote(print(fit, digts = 2)), "print", "digits"),
    list(quote(print(fit_summary, digts = 2)), "print", "digits"),
    list(quote(print(decisions(fit), bogus = 1)), "print", NA),
    list(quote(print(model_inputs(fit$estimates, covmatrix = fit$covmatrix), bogus = 1)), "print", NA),
    list(quote(print(parvolen_control(), bogus = 1)), "print", NA),
    list(quote(print(prior_ridge(), bogus = 1)), "print", NA),
    list(quote(print(fit$problem, bogus = 1)), "print", NA),
    list(quote(coef(fit, tpe = "mean")), "coef", "type"),
    list(quote(coef(fit, standardised = TRUE)), "coef", "standardized"),
    list(quote(confint(fit, levle = 0.9)), "confint", "level"),
    list(quote(vcov(fit, bogus = 1)), "vcov", NA),
    list(quote(selected(fit, rulle = "sign")), "selected", "rule"),
    list(quote(tidy(fit, conf.levl = 0.9)), "tidy", "conf.level"),
    list(quote(glance(fit, prob = 0.9)), "glance", "level"),
    list(quote(as.matrix(fit, bogus = 1)), "as.matrix", NA),
    list(quote(as.data.frame(fit, bogus = 1)), "as.data.frame", NA),
    list(quote(posterior::as_draws(fit, bogus = 1)), "as_draws", NA),
    list(quote(posterior::as_draws_df(fit, bogus = 1)), "as_draws_df", NA),
    list(quote(posterior::as_draws_array(fit, bogus = 1)), "as_draws_array", NA),
    list(quote(posterior::as_draws_matrix(fit, bogus = 1)), "as_draws_matrix", NA),
    list(quote(continue_chains(fit, 10, bogus = 1)), "continue_chains", NA),
    list(quote(network_matrix(net, levl = 0.9)), "network_matrix", "level"),
    list(quote(centrality(net, egdes = "all")), "centrality", "edges"),
    list(quote(print(centrality(net), bogus = 1)), "print", NA),
    list(quote(print(correlations, bogus = 1)), "print", NA),
    list(quote(print(sparse, digts = 2)), "print", "digits"),
    list(quote(coef(sparse, bogus = 1)), "coef", NA),
    list(quote(print(sens, digts = 2)), "print", "digits"),
    list(quote(plot(sens, variabels = "a")), "plot", "variables"),
    list(quote(plot(fit, type = "trace", cex = 2)), "plot\\(type = \"trace\"\\)", NA),
    list(quote(plot(fit, type = "density", maim = "t")), "plot\\(type = \"density\"\\)", "main"),
    list(quote(tidy(centrality(net), bogus = 1)), "tidy", NA),
    list(quote(prediction_design(lm(mpg ~ wt, data = mtcars), new_data = mtcars)), "prediction_design", "newdata"),
    list(quote(model_loglik(glm(am ~ wt, binomial, data = mtcars), dispersoin = 1)), "model_loglik", "dispersion"),
    list(quote(model_loglik(lm(mpg ~ wt, data = mtcars), inptus = NULL)), "model_loglik", "inputs"),
    list(quote(nobs(fit, bogus = 1)), "nobs", NA),
    list(quote(predict(fit, nwedata = mtcars)), "predict", "newdata"),
    list(quote(fitted(fit, type = "link")), "fitted", NA),
    list(quote(sensitivity(fit, alhpa = c(0.8, 1.2))), "sensitivity", "alpha"),
    list(quote(prior_ridge(group_aa = 1)), "prior_ridge", "group_a"),
    list(quote(prior_horseshoe(local_scael = 1)), "prior_horseshoe", "local_scale"),
    list(quote(prior_lasso(bogus = 1)), "prior_lasso", NA),
    list(quote(parvolen_control(rhta = 1.1)), "parvolen_control", "rhat"),
    list(quote(compare_networks(net, net, levle = 0.9)), "compare_networks", "level"),
    list(quote(partial_correlations(network_data_fixture(n = 100), mising = "pairwise")), "partial_correlations",
         "missing"),
    list(quote(new_model_inputs(c(a = 1), diag(1), unpenalised = "a")), "new_model_inputs", "unpenalized"))
  if (requireNamespace("loo", quietly = TRUE)) {
    approximation <- suppressWarnings(check_approximation(
      parvolen(glm(am ~ wt, binomial, data = mtcars), chains = 1, iterations = 100, seed = 1)))
    cases <- c(cases, list(list(quote(print(approximation, m = 3)), "print", NA),
                           list(quote(plot(approximation, bogus = 1)), "plot", NA)))
  }
  if (requireNamespace("coda", quietly = TRUE)) {
    cases <- c(cases, list(list(quote(coda::as.mcmc.list(fit, bogus = 1)), "as.mcmc.list", NA)))
  }
  if (requireNamespace("igraph", quietly = TRUE)) {
    cases <- c(cases, list(list(quote(as_igraph(net, egdes = "all")), "as_igraph", "edges")))
  }
  for (case in cases) {
    given <- names(case[[1]])[length(case[[1]])]
    hint <- if (is.na(case[[3]])) "\\.$" else paste0("; did you mean `", case[[3]], "`\\?$")
    # the function as the message names it: "name()" or a call of it
    function_text <- if (grepl("(", case[[2]], fixed = TRUE)) case[[2]] else paste0(case[[2]], "\\(\\)")
    grDevices::pdf(NULL)
    expect_input_error(utils::capture.output(eval(case[[1]]), type = "output"),
                       paste0("^`", given, "` is not an argument of ", function_text, hint))
    grDevices::dev.off()
  }
  # what the network functions pass on to selected() still goes through
  expect_identical(network_matrix(net, "adjacency", rule = "sign"),
                   network_matrix(net, "adjacency", rule = "sign", negligible = NULL))
  # data.frame() gives as.data.frame() its stringsAsFactors
  expect_identical(dim(data.frame(fit)), dim(as.data.frame(fit)))
})

test_that("no exported function or method takes ... and then drops them", {
  # the class of defect behind an argument ignored without a word: a
  # function with ... whose body neither checks them nor passes them on. A
  # method is covered when its generic checks them; a method that refuses
  # its object whatever else it gets drops nothing.
  ns <- asNamespace("parvolen")
  registered <- getNamespaceInfo(ns, "S3methods")
  api <- unique(c(getNamespaceExports(ns), registered[, 3]))
  uses_dots <- function(f) "..." %in% all.names(body(f))
  refuses <- function(f) {
    b <- body(f)
    if (is.call(b) && identical(b[[1]], as.name("{")) && length(b) == 2L) b <- b[[2]]
    is.call(b) && as.character(b[[1]]) %in% c("refuse_not_fit", "input_error", "no_likelihood")
  }
  generic_checks <- function(name) {
    generic <- registered[registered[, 3] == name, 1]
    length(generic) == 1L && exists(generic, ns, inherits = FALSE) && uses_dots(get(generic, ns))
  }
  dropping <- Filter(function(name) {
    f <- get(name, ns)
    is.function(f) && "..." %in% names(formals(f)) && !"UseMethod" %in% all.names(body(f)) &&
      !uses_dots(f) && !refuses(f) && !generic_checks(name)
  }, api)
  expect_identical(sort(unlist(dropping)), character(0))
})

test_that("hostile values the fuzz run found are refused by name, not failed on inside", {
  fit <- quick_fit()
  cases <- list(
    list(quote(glance(fit, level = -1)), "^`level` must be a single number between 0 and 1"),
    list(quote(glance(fit, level = "a")), "^`level` must be a single number between 0 and 1"),
    list(quote(tidy(fit, conf.int = NA)), "^`conf.int` must be TRUE or FALSE"),
    list(quote(tidy(fit, diagnostics = "yes")), "^`diagnostics` must be TRUE or FALSE"),
    list(quote(confint(fit, parm = new.env())), "^`parm` must name or index estimates.*unknown: a environment"),
    list(quote(confint(fit, parm = quote(a))), "^`parm` must name or index estimates.*unknown: a name"),
    list(quote(network_matrix(NULL)), "^`x` must be a fit from parvolen\\(\\) for network_matrix\\(\\), not NULL"),
    list(quote(decisions(lm(mpg ~ wt, data = mtcars))), "^`x` must be a fit from parvolen\\(\\) for decisions\\(\\), not an object of class lm"),
    list(quote(selected(list())), "^`x` must be a fit from parvolen\\(\\) for selected\\(\\), not an object of class list"),
    list(quote(sparse_estimates(data.frame(a = 1))), "^`x` must be a fit from parvolen\\(\\) for sparse_estimates\\(\\), not an object of class data.frame"),
    list(quote(sensitivity(NULL)), "^`x` must be a fit from parvolen\\(\\) for sensitivity\\(\\), not NULL"),
    list(quote(print(fit, digits = .Machine$integer.max)), "^`digits` must be between 1 and 22, not 2147483647"),
    list(quote(print(decisions(fit), digits = 0)), "^`digits` must be between 1 and 22, not 0"),
    list(quote(print(suppressWarnings(summary(fit)), digits = NA)), "^`digits` must be a single whole number"),
    list(quote(plot(fit, main = sum)), "^`main` must be NULL, text or an expression, not function"),
    list(quote(update(fit, burnin = c(1, 2), group = NULL)), "^`burnin` must be a single whole number"),
    list(quote(update(fit, 3)), "^`...` holds an unnamed argument"))
  for (case in cases) {
    expect_error(utils::capture.output(eval(case[[1]])), case[[2]], class = "parvolen_input_error",
                 info = deparse(case[[1]]))
  }
})

test_that("update() to NULL takes the default back, and the new call says so", {
  fit <- quick_fit(group = c(NA, 1, 1, 2))
  back <- update(fit, group = NULL)
  expect_identical(levels(back$group), levels(quick_fit()$group))
  expect_true("group" %in% names(back$call))
  expect_null(back$call$group)
})
