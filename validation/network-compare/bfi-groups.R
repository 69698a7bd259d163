# Networks of groups of psych::bfi's 25 items with the default calls:
# 20 random halves of the women (no edge differs), men against women, and a
# four-group example with a named contrast; the joint fit's time against
# the two separate fits it replaces.
# Run: R_LIBS=<lib> nice -n 10 Rscript validation/network-compare/bfi-groups.R [halves]
library(parvolen)
data(bfi, package = "psych")
args <- commandArgs(TRUE)
halves <- if (length(args)) as.integer(args[1]) else 20L
dir <- file.path("validation", "network-compare")
items <- bfi[complete.cases(bfi[, 1:25]), ]
women <- items[items$gender == 2, 1:25]
elapsed <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  value <- force(expr)
  list(value = value, seconds = proc.time()[["elapsed"]] - t0)
}

# split halves: joint default call, and the two separate fits compared edge
# by edge (the comparison of two fits, without multiplicity control)
csv <- file.path(dir, "bfi-halves.csv")
done <- if (file.exists(csv)) read.csv(csv) else NULL
for (h in setdiff(seq_len(halves), done$half)) {
  set.seed(h)
  half <- sample(rep(c("first", "second"), length.out = nrow(women)))
  joint <- elapsed({
    fit <- parvolen(partial_correlations(women, group = half, seed = h), seed = h)
    list(fit = fit, cmp = compare_networks(fit))
  })
  separate <- elapsed({
    a <- parvolen(partial_correlations(women[half == "first", ]), seed = h)
    b <- parvolen(partial_correlations(women[half == "second", ]), seed = h + 1000)
    compare_networks(a, b)
  })
  cmp <- joint$value$cmp
  row <- data.frame(half = h, joint_differ = sum(cmp$edges$different),
                    joint_prob_beyond_0.9 = sum(cmp$edges$prob_beyond >= 0.9),
                    maxt_differ = sum(cmp$permutation$edge_p_adjusted <= 0.05),
                    global_p = cmp$permutation$p_value,
                    separate_differ = sum(separate$value$edges$different),
                    joint_seconds = joint$seconds, separate_seconds = separate$seconds,
                    joint_iterations = joint$value$fit$settings$iterations)
  write.table(row, csv, sep = ",", row.names = FALSE, col.names = !file.exists(csv),
              append = file.exists(csv))
  print(row)
}

sink(file.path(dir, "bfi-groups.txt"), split = TRUE)
h <- read.csv(csv)
cat("Split halves of the women (", nrow(women), " complete rows), ", nrow(h), " random halves\n",
    sep = "")
summ <- function(v) sprintf("%.2f (SE %.2f)", mean(v), sd(v) / sqrt(length(v)))
cat("edges reported as differing (95% interval of the difference excludes 0), joint fit:",
    summ(h$joint_differ), "\n")
cat("edges with P(|difference| > 0.05) >= 0.9, joint fit:", summ(h$joint_prob_beyond_0.9), "\n")
cat("edges at max-T adjusted p <= 0.05 (permutation test):", summ(h$maxt_differ), "\n")
cat("global answer 'no difference' (permutation p > 0.05):", sum(h$global_p > 0.05), "of", nrow(h), "\n")
cat("two separate fits compared edge by edge (before):", summ(h$separate_differ), "\n")
cat("seconds: joint", summ(h$joint_seconds), " two separate fits", summ(h$separate_seconds),
    " ratio", sprintf("%.2f", mean(h$joint_seconds / h$separate_seconds)), "\n\n")

cat("Men against women\n")
sex <- ifelse(items$gender == 1, "men", "women")
mw <- elapsed(parvolen(partial_correlations(items[, 1:25], group = sex, seed = 1), seed = 1))
cmp <- compare_networks(mw$value)
print(cmp, show = 15)
cat("\nseconds:", round(mw$seconds, 1), "\n")
sep <- elapsed({
  m <- parvolen(partial_correlations(items[sex == "men", 1:25]), seed = 1)
  w <- parvolen(partial_correlations(items[sex == "women", 1:25]), seed = 2)
  compare_networks(m, w)
})
cat("two separate fits compared edge by edge:", sum(sep$value$edges$different),
    "edges differ; seconds", round(sep$seconds, 1), "\n")
# the same number of iterations: the cost of one iteration
fixed <- elapsed(parvolen(partial_correlations(items[, 1:25], group = sex, seed = 1),
                          iterations = 2000, seed = 1))
fixed_sep <- elapsed({
  parvolen(partial_correlations(items[sex == "men", 1:25]), iterations = 2000, seed = 1)
  parvolen(partial_correlations(items[sex == "women", 1:25]), iterations = 2000, seed = 2)
})
cat("2,000 iterations per chain (4 chains): joint", round(fixed$seconds, 1), "s, two separate fits",
    round(fixed_sep$seconds, 1), "s, ratio", round(fixed$seconds / fixed_sep$seconds, 2), "\n\n")

cat("Four groups: sex by age (below 30, 30 and over), the ten agreeableness and",
    "conscientiousness items\n")
four <- paste0(ifelse(items$gender == 1, "men", "women"), ifelse(items$age < 30, "_young", "_older"))
print(table(four))
fg <- elapsed(parvolen(partial_correlations(items[, 1:10], group = four, seed = 1), seed = 1))
cmp4 <- compare_networks(fg$value, contrasts = c(
  "women_young - men_young", "women_older - men_older",
  "(women_young - men_young) - (women_older - men_older)"))
print(cmp4)
cat("\nseconds:", round(fg$seconds, 1), "\n")
sink()
