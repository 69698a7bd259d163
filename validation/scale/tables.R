# Raw against standardised shrinkage of mtcars and birthwt for each prior, and
# lavaan marker against std.lv identification: the tables of
# validation/scale/README.md. Run with parvolen installed:
#   Rscript validation/scale/tables.R
library(parvolen)
options(warn = 1, width = 150)
bw <- MASS::birthwt; bw$race <- factor(bw$race, labels = c("white", "black", "other"))
models <- list(mtcars = lm(mpg ~ ., data = mtcars), birthwt = glm(low ~ . - bwt, family = binomial, data = bw))
for (m in names(models)) {
  fit <- models[[m]]
  tab <- data.frame(estimate = coef(fit))
  for (p in c("ridge", "lasso", "horseshoe")) {
    raw <- suppressWarnings(parvolen(fit, prior = p, standardize = FALSE, seed = 1))
    std <- parvolen(fit, prior = p, seed = 1)
    tab[[paste0(p, "_raw")]] <- coef(raw)
    tab[[paste0(p, "_std")]] <- coef(std)
  }
  cat("\n==", m, "(model units; raw = standardize = FALSE)\n"); print(round(tab, 3))
}
model <- "ind60 =~ x1 + x2 + x3
  dem60 =~ y1 + y2 + y3 + y4
  dem65 =~ y5 + y6 + y7 + y8
  dem60 ~ ind60
  dem65 ~ ind60 + dem60
  y1 ~~ y5
  y2 ~~ y4 + y6
  y3 ~~ y7
  y4 ~~ y8
  y6 ~~ y8"
fits <- list(marker = lavaan::sem(model, data = lavaan::PoliticalDemocracy),
             std.lv = lavaan::sem(model, data = lavaan::PoliticalDemocracy, std.lv = TRUE))
reg <- c("dem60~ind60", "dem65~ind60", "dem65~dem60")
for (p in c("horseshoe", "lasso", "ridge")) {
  out <- sapply(names(fits), function(n) {
    raw <- parvolen(fits[[n]], prior = p, standardize = FALSE, seed = 1)
    std <- parvolen(fits[[n]], prior = p, seed = 1)
    ci <- confint(std, parm = reg, standardized = TRUE)
    c(sprintf("%.3f", coef(raw)[reg]), sprintf("%.3f [%.2f, %.2f]", coef(std, standardized = TRUE)[reg], ci[, 1], ci[, 2]))
  })
  rownames(out) <- c(paste("raw", reg), paste("std", reg))
  cat("\n== lavaan", p, "\n"); print(out, quote = FALSE)
}
