# The figures of issue 32's defects on the installed build: each example as
# the issue gave it, and what the build answers now. Run it on any build
# (a call that fails prints its error), e.g. before and after a change:
#
#   R CMD INSTALL -l <lib> . && R_LIBS=<lib> Rscript validation/issue-32/figures.R > out.txt
#
# Console lines are counted at the file descriptors: each loud call runs in
# a child Rscript whose stdout and stderr go to one file, inside
# suppressWarnings(suppressMessages()), so that only what bypasses R's
# condition system and R's output is left to count. One process at a time.

suppressPackageStartupMessages(library(parvolen))
`%||%` <- function(a, b) if (is.null(a)) b else a
quiet <- function(expr) suppressWarnings(suppressMessages(expr))
section <- function(title) cat("\n==", title, "==\n")
attempt <- function(label, expr) {
  shown <- tryCatch(c(paste0(label, ":"), utils::capture.output(print(expr))),
                    error = function(e) paste0(label, ": error: ", conditionMessage(e)))
  writeLines(shown)
}

# Runs `code` in a child Rscript whose stdout and stderr go to one file, so
# that the lines it writes past R's conditions and R's output can be
# counted at the descriptors; what it prints (R's output) and the classes of
# its warnings come back through files of their own.
in_child <- function(code) {
  file <- tempfile(fileext = ".txt")
  printed <- tempfile(fileext = ".txt")
  classes <- tempfile(fileext = ".txt")
  script <- tempfile(fileext = ".R")
  writeLines(c("suppressPackageStartupMessages(library(parvolen))",
               "w <- character(0)",
               "shown <- capture.output(suppressMessages(withCallingHandlers(",
               "  tryCatch({", code, "}, error = function(e) cat('error:', conditionMessage(e), '\\n')),",
               "  warning = function(x) { w <<- c(w, class(x)[1L]); invokeRestart('muffleWarning') })))",
               paste0("writeLines(shown, ", deparse(printed), ")"),
               paste0("writeLines(unique(w), ", deparse(classes), ")")),
             script)
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script), stdout = file, stderr = file,
          env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  lines <- readLines(file, warn = FALSE)
  read <- function(f) if (file.exists(f)) readLines(f, warn = FALSE) else "?"
  list(lines = length(lines), printed = read(printed), warnings = read(classes))
}

# lme4's fit of this model has stopped with "Downdated VtV is not positive
# definite" in a few percent of fresh sessions once other work had run
# before it, with or without parvolen's samplers: it is fitted first.
if (requireNamespace("lme4", quietly = TRUE)) {
  cbpp_model <- quiet(lme4::glmer(incidence ~ period + offset(log(size)) + (1 | herd), lme4::cbpp, poisson))
}

cat("parvolen", as.character(packageVersion("parvolen")), "from", dirname(system.file(package = "parvolen")),
    "\n", R.version.string, "\n")

section("Offsets: glm with offset = log(expo)")
set.seed(32)
n <- 200
d <- data.frame(x1 = rnorm(n), x2 = rnorm(n), f = factor(sample(c("a", "b", "c"), n, TRUE)),
                expo = runif(n, 1, 20))
d$y <- rpois(n, d$expo * exp(0.5 + 0.3 * d$x1 - 0.2 * d$x2 + 0.4 * (d$f == "b")))
new <- data.frame(x1 = c(0.5, -0.3), x2 = c(0, 1), f = factor(c("a", "b"), levels = c("a", "b", "c")),
                  expo = c(5, 17))
for (form in c("argument", "term")) {
  model <- if (form == "argument") glm(y ~ x1 + x2 + f, poisson, data = d, offset = log(expo))
           else glm(y ~ x1 + x2 + f + offset(log(expo)), poisson, data = d)
  fit <- quiet(parvolen(model, seed = 1))
  swapped <- model
  swapped$coefficients[] <- coef(fit, type = "mean")[names(coef(model))]
  attempt(paste0("offset as ", form, ": predict() median, predict.glm(), predict.glm() with the shrunk means"),
          round(cbind(parvolen = predict(fit, new)$median, predict.glm = predict(model, new),
                      swapped = predict(swapped, new), log_expo = log(new$expo)), 3))
  attempt("  largest |predict()$mean - predict.glm(shrunk means)| on new data and on the model's rows",
          c(new = max(abs(predict(fit, new)$mean - predict(swapped, new))),
            own = max(abs(predict(fit)$mean - predict(swapped, d)))))
  attempt("  largest |fitted() / fitted.glm() - 1|", max(abs(fitted(fit) / fitted(model) - 1)))
  attempt("  new data without the exposure", predict(fit, new[, 1:3]))
}

section("Offsets: glmer(incidence ~ period + offset(log(size)) + (1 | herd), cbpp, poisson)")
if (requireNamespace("lme4", quietly = TRUE)) {
  cbpp <- lme4::cbpp
  g <- cbpp_model
  gf <- quiet(parvolen(g, seed = 1))
  fixed <- predict(g, newdata = cbpp, re.form = NA)
  x <- model.matrix(~ period, cbpp)
  own <- drop(x %*% coef(gf, type = "mean")[colnames(x)]) + log(cbpp$size)
  attempt("rows 1-4: predict() median, lme4 fixed part, X mean + log(size)",
          round(cbind(parvolen = predict(gf, cbpp)$median, lme4 = fixed, by_hand = own)[1:4, ], 3))
  attempt("largest |predict()$mean - (X mean + log(size))|", max(abs(predict(gf, cbpp)$mean - own)))
  attempt("range of predict() median and of lme4's fixed part",
          rbind(parvolen = range(predict(gf, cbpp)$median), lme4 = range(fixed)))
  attempt("fitted() row 1 against exp(lme4 fixed part)", c(parvolen = unname(fitted(gf)[1]), lme4 = exp(fixed[[1]])))
}

section("Sparse estimate on the 25-node bfi network (300 edges)")
if (requireNamespace("psych", quietly = TRUE)) {
  bfi_fit <- quiet(parvolen(partial_correlations(psych::bfi[, 1:25])))
  sp <- quiet(sparse_estimates(bfi_fit))
  attempt("non-zero of 300 (default seed)", sp$nonzero)
  attempt("model sizes on the path (of 301 possible), largest jump in size",
          c(sizes = length(unique(sp$models$nonzero)), largest_jump = max(diff(sort(unique(sp$models$nonzero))))))
}

section("model_inputs() honours shrink; a misspelt argument")
attempt("model_inputs(c(a = 1, b = 2), covmatrix = diag(2), shrink = \"a\"): penalized",
        { mi <- model_inputs(c(a = 1, b = 2), covmatrix = diag(2), shrink = "a")
          f <- quiet(parvolen(mi, chains = 1, iterations = 200, seed = 1)); f$penalized })
attempt("model_inputs(lm(mpg ~ wt + hp, mtcars), srhink = \"wt\")",
        model_inputs(lm(mpg ~ wt + hp, mtcars), srhink = "wt"))

section("Console lines of the two flooding calls, counted at the descriptors")
grouped <- paste(
  "fit <- parvolen(lm(mpg ~ ., data = mtcars), prior = 'horseshoe', seed = 1,",
  "  group = list(engine = c('cyl', 'disp', 'hp', 'carb'), body = c('wt', 'qsec', 'vs'),",
  "               drivetrain = c('drat', 'am', 'gear')))")
groups <- paste("group = list(engine = c('cyl', 'disp', 'hp', 'carb'), body = c('wt', 'qsec', 'vs'),",
                "drivetrain = c('drat', 'am', 'gear'))")
collapse <- paste("parvolen(lm(mpg ~ ., data = mtcars),", groups, ", group_b = 0.05, group_a = 1.85")
calls <- c(
  "the README's grouped fit alone" = grouped,
  "sensitivity(fit, alpha = c(0.7, 1.9))" = paste(grouped, "; sensitivity(fit, alpha = c(0.7, 1.9))"),
  "parvolen(lm(mpg ~ ., mtcars), group_b = 0.05, group_a = 1.85), seed 1" =
    "parvolen(lm(mpg ~ ., data = mtcars), group_b = 0.05, group_a = 1.85, seed = 1)",
  "the same with the README's groups, seed 1" = paste(collapse, ", seed = 1)"),
  "the same, sampler = \"collapsed\", 2 x 300 iterations, seed 1" =
    paste(collapse, ", sampler = 'collapsed', chains = 2, iterations = 300, burnin = 100, seed = 1)"),
  "the same, sampler = \"gibbs\", 2 x 300 iterations, seed 1" =
    paste(collapse, ", sampler = 'gibbs', chains = 2, iterations = 300, burnin = 100, seed = 1)"))
for (label in names(calls)) {
  r <- in_child(calls[[label]])
  cat(sprintf("%-72s %7d lines; warnings: %s\n", label, r$lines,
              if (length(r$warnings)) paste(r$warnings, collapse = ", ") else "none"))
}

section("sensitivity() at powers where the scaled posterior is improper")
for (alpha in c("c(0.6, 1.25)", "c(0.8, 2)", "c(0.7, 1.9)")) {
  r <- in_child(paste(grouped, "; s <- sensitivity(fit, alpha = ", alpha, "); print(s$refits); print(with(s$shifts, table(alpha, method)))"))
  cat("sensitivity(fit, alpha = ", alpha, "): ", r$lines, " console lines; warnings: ",
      if (length(r$warnings)) paste(r$warnings, collapse = ", ") else "none", "; refits:\n", sep = "")
  writeLines(r$printed)
}

section("Predictions of fits made from model_inputs()")
if (requireNamespace("mgcv", quietly = TRUE)) {
  gm <- mgcv::gam(mpg ~ wt + s(hp, k = 5), data = mtcars)
  whole <- quiet(parvolen(model_inputs(gm, shrink = "smooth"), chains = 2, iterations = 500, seed = 1))
  attempt("gam, smooths shrunk: predict() on two rows", predict(whole, data.frame(wt = c(2.5, 3.5), hp = c(100, 200))))
}
lmf <- lm(mpg ~ wt + hp, data = mtcars)
via <- quiet(parvolen(model_inputs(lmf), chains = 2, iterations = 300, seed = 2))
attempt("lm via model_inputs(): nobs(), length(fitted()), predict() on one row",
        list(nobs = nobs(via), fitted = length(fitted(via)), predict = predict(via, mtcars[1, ])))

section("Hostile newdata")
model <- glm(y ~ x1 + x2 + f, poisson, data = d, offset = log(expo))
fit <- quiet(parvolen(model, chains = 2, iterations = 300, seed = 3))
one_level <- transform(new, f = factor(c("a", "a")))
holes <- transform(new, x1 = c(NA, 0.2))
cases <- list("zero rows" = new[0, ], "a missing column" = new[, -1], "one level of a factor" = one_level,
              "an NA in a predictor" = holes, "an unknown level" = transform(new, f = c("a", "z")))
for (label in names(cases)) attempt(label, predict(fit, cases[[label]]))

section("nobs(), fitted() with na.exclude")
if (requireNamespace("lavaan", quietly = TRUE)) {
  sem <- lavaan::sem("ind60 =~ x1 + x2 + x3\n dem60 =~ y1 + y2 + y3 + y4\n dem60 ~ ind60",
                     data = lavaan::PoliticalDemocracy)
  attempt("nobs() of a lavaan fit (lavaan says 75)", nobs(quiet(parvolen(sem, chains = 1, iterations = 100, seed = 1))))
}
if (requireNamespace("mice", quietly = TRUE)) {
  imp <- mice::mice(mice::nhanes, m = 3, seed = 1, printFlag = FALSE)
  attempt("nobs() of a mice pool (25 rows)",
          nobs(quiet(parvolen(with(imp, lm(chl ~ age + bmi)), chains = 1, iterations = 100, seed = 1))))
}
dx <- d
dx$x2[c(5, 9)] <- NA
ex <- glm(y ~ x1 + x2 + f, poisson, data = dx, offset = log(expo), na.action = na.exclude)
fe <- fitted(quiet(parvolen(ex, chains = 1, iterations = 100, seed = 1)))
attempt("fitted() with na.exclude: length (data 200 rows), NA rows", list(length = length(fe), na = which(is.na(fe))))

section("One vocabulary: decisions() row names, tidy() shrinkage of the unpenalized intercept")
births <- glm(low ~ age + lwt + smoke + ht + ui, family = binomial, data = transform(MASS::birthwt, smoke = smoke == 1))
low_weight <- quiet(parvolen(births, seed = 1))
dec <- decisions(low_weight, rope = 0.5)
attempt("d[\"smokeTRUE\", ]", dec["smokeTRUE", ])
attempt("decisions() header", capture.output(print(dec))[1:2])
attempt("tidy(): input, estimate, shrinkage", generics::tidy(low_weight)[, c("term", "penalized", "input", "estimate", "shrinkage")])
attempt("names of summary()$estimates", names(quiet(summary(low_weight))$estimates))
printed <- capture.output(print(low_weight))
attempt("print(): the table's header", printed[grep("^(input:| +(input|estimate) +(estimate|median))", printed)])
