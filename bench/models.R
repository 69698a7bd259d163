# Default fits of models from the packages people use, as a user runs them:
# parvolen(fit, seed = 1). For each: what is shrunk and what left alone,
# whether the scale is standardised, the posterior median and 95% interval
# of two coefficients against the unshrunk estimate, and the time of the
# call. Prints a markdown table.
#
#   R_LIBS=<lib> Rscript bench/models.R
#
# Needs betareg, pscl, metafor (with metadat), fixest, mgcv, glmmTMB, mice,
# MASS and nnet; a missing one is skipped.

suppressPackageStartupMessages(library(parvolen))
have <- function(pkg) requireNamespace(pkg, quietly = TRUE)

cases <- list()
add <- function(class, call, coefs, make) {
  cases[[length(cases) + 1L]] <<- list(class = class, call = call, coefs = coefs, make = make)
}

if (have("betareg")) {
  data("GasolineYield", package = "betareg")
  add("betareg", "betareg(yield ~ batch + temp, GasolineYield)", c("temp", "batch9"),
      function() betareg::betareg(yield ~ batch + temp, data = GasolineYield))
  add("betareg", "betareg(yield ~ batch + temp | temp, GasolineYield)", c("temp", "(phi)_temp"),
      function() betareg::betareg(yield ~ batch + temp | temp, data = GasolineYield))
}
if (have("pscl")) {
  data("bioChemists", package = "pscl")
  add("zeroinfl", "zeroinfl(art ~ fem + mar + kid5 + phd + ment | 1, bioChemists)",
      c("count_kid5", "count_phd"),
      function() pscl::zeroinfl(art ~ fem + mar + kid5 + phd + ment | 1, data = bioChemists))
  add("hurdle", "hurdle(art ~ fem + mar + kid5 + phd + ment, bioChemists)", c("count_kid5", "zero_ment"),
      function() pscl::hurdle(art ~ fem + mar + kid5 + phd + ment, data = bioChemists))
}
if (have("metafor") && have("metadat")) {
  dat <- metafor::escalc(measure = "RR", ai = tpos, bi = tneg, ci = cpos, di = cneg, data = metadat::dat.bcg)
  add("rma.uni", "rma(yi, vi, mods = ~ ablat + year + alloc, data = dat)", c("ablat", "year"),
      function() metafor::rma(yi, vi, mods = ~ ablat + year + alloc, data = dat))
  add("rma.mv", "rma.mv(yi, vi, mods = ~ ablat + alloc, random = ~ 1 | trial, data = dat)",
      c("ablat", "allocrandom"),
      function() metafor::rma.mv(yi, vi, mods = ~ ablat + alloc, random = ~ 1 | trial, data = dat))
}
if (have("fixest")) {
  add("fixest (feols)", "feols(mpg ~ wt + hp + qsec | cyl, mtcars)", c("wt", "qsec"),
      function() fixest::feols(mpg ~ wt + hp + qsec | cyl, data = mtcars))
  add("fixest (feglm)", "feglm(vs ~ mpg + drat | gear, mtcars, family = binomial)", c("mpg", "drat"),
      function() fixest::feglm(vs ~ mpg + drat | gear, data = mtcars, family = "binomial"))
  add("fixest (fepois)", "fepois(carb ~ wt + hp | cyl, mtcars)", c("wt", "hp"),
      function() fixest::fepois(carb ~ wt + hp | cyl, data = mtcars))
}
if (have("mgcv")) {
  add("gam", "gam(mpg ~ wt + hp + s(disp), mtcars)", c("wt", "hp"),
      function() mgcv::gam(mpg ~ wt + hp + s(disp), data = mtcars))
  add("bam", "bam(carb ~ wt + factor(gear) + s(hp, k = 5), poisson, mtcars)", c("wt", "factor(gear)5"),
      function() mgcv::bam(carb ~ wt + factor(gear) + s(hp, k = 5), family = poisson, data = mtcars))
}
if (have("glmmTMB")) {
  data("Salamanders", package = "glmmTMB")
  add("glmmTMB", "glmmTMB(count ~ spp + mined + (1 | site), zi = ~ mined, disp = ~ DOY, nbinom2)",
      c("minedno", "zi~minedno"),
      function() glmmTMB::glmmTMB(count ~ spp + mined + (1 | site), zi = ~ mined, dispformula = ~ DOY,
                                  family = glmmTMB::nbinom2, data = Salamanders))
}
if (have("mice")) {
  add("mira (mice)", "with(mice(nhanes, m = 20, seed = 1), lm(chl ~ age + bmi + hyp))", c("age", "bmi"),
      function() {
        imp <- mice::mice(mice::nhanes, m = 20, seed = 1, printFlag = FALSE)
        with(imp, lm(chl ~ age + bmi + hyp))
      })
}
h <- MASS::housing
h$High <- h$Sat == "High"
wide <- stats::aggregate(cbind(High = Freq * High, Other = Freq * !High) ~ Infl + Type + Cont, data = h, FUN = sum)
add("glm", "glm(High ~ Infl + Type + Cont, binomial, housing, weights = Freq)", c("InflHigh", "TypeAtrium"),
    function() glm(High ~ Infl + Type + Cont, binomial, data = h, weights = Freq))
add("glm", "glm(cbind(High, Other) ~ Infl + Type + Cont, binomial, aggregated)", c("InflHigh", "TypeAtrium"),
    function() glm(cbind(High, Other) ~ Infl + Type + Cont, binomial, data = wide))
if (have("nnet")) {
  add("multinom", "multinom(factor(High) ~ Infl + Type + Cont, housing, weights = Freq)",
      c("InflHigh", "TypeAtrium"),
      function() nnet::multinom(factor(High) ~ Infl + Type + Cont, data = h, weights = Freq, trace = FALSE))
}

fmt <- function(x) formatC(x, digits = 3, format = "g", flag = "")
rows <- lapply(cases, function(case) {
  fit <- case$make()
  inputs <- suppressMessages(model_inputs(fit))
  time <- system.time(shrunk <- suppressMessages(parvolen(fit, seed = 1)))[["elapsed"]]
  draws <- as.matrix(shrunk)
  left <- inputs$unpenalized
  described <- vapply(case$coefs, function(nm) {
    q <- stats::quantile(draws[, nm], c(0.5, 0.025, 0.975), names = FALSE)
    paste0("`", nm, "` ", fmt(inputs$estimates[[nm]]), " -> ", fmt(q[1]), " [", fmt(q[2]), ", ", fmt(q[3]), "]",
           if (!shrunk$penalized[[nm]]) " (unpenalized)")
  }, "")
  # a "|" inside a table cell ends the cell
  data.frame(class = case$class, call = paste0("`", gsub("|", "\\|", case$call, fixed = TRUE), "`"),
             shrunk = sum(shrunk$penalized),
             left = if (length(left)) paste0(length(left), ": ", paste0("`", left, "`", collapse = ", ")) else "0",
             standardised = if (is.null(inputs$scale)) "no" else "yes",
             coefficients = paste(described, collapse = "; "),
             time = sprintf("%.1f s", time), stringsAsFactors = FALSE)
})
table <- do.call(rbind, rows)
cat("| class | call | shrunk | left alone | standardised | estimate -> median [95% interval] | time |\n")
cat("|---|---|---|---|---|---|---|\n")
for (i in seq_len(nrow(table))) {
  cat("|", paste(table[i, ], collapse = " | "), "|\n")
}
cat("\nR ", R.version$major, ".", R.version$minor, ", ", sessionInfo()$BLAS, ", ", date(), "\n", sep = "")
