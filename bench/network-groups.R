# The cost of a joint fit of two groups' networks against the two separate
# fits it replaces, on psych::bfi's 25 items (men and women, 300 edges
# each): one iteration (fixed run length, one chain), with the precision
# factorised block by block and, for comparison, as one matrix of twice the
# size; and the default calls (automatic run length, four chains).
# Run: R_LIBS=<lib> nice Rscript bench/network-groups.R
library(parvolen)
data(bfi, package = "psych")
items <- bfi[complete.cases(bfi[, 1:25]), ]
sex <- ifelse(items$gender == 1, "men", "women")
joint <- partial_correlations(items[, 1:25], group = sex, seed = 1)
men <- partial_correlations(items[sex == "men", 1:25])
women <- partial_correlations(items[sex == "women", 1:25])
seconds <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - t0
}
iteration <- function(inputs, blocks = TRUE) {
  if (!blocks) inputs$blocks <- NULL
  seconds(parvolen(inputs, chains = 1, iterations = 1000, burnin = 200, seed = 1)) / 1200 * 1000
}
per <- c(joint_blocks = iteration(joint), joint_one_matrix = iteration(joint, FALSE),
         men = iteration(men), women = iteration(women))
cat("Milliseconds per iteration (one chain, 1,200 iterations):\n")
print(round(per, 2))
cat("joint by blocks / two separate fits:", round(per[["joint_blocks"]] / (per[["men"]] + per[["women"]]), 2),
    "\njoint as one matrix / two separate fits:",
    round(per[["joint_one_matrix"]] / (per[["men"]] + per[["women"]]), 2), "\n\n")
auto <- c(joint = seconds(fit <- parvolen(joint, seed = 1)),
          separate = seconds({
            parvolen(men, seed = 1)
            parvolen(women, seed = 2)
          }))
cat("Default calls (automatic run length, 4 chains in sequence), seconds:\n")
print(round(auto, 1))
cat("ratio:", round(auto[["joint"]] / auto[["separate"]], 2), "; the joint fit's attempts:\n")
print(fit$settings$attempts)

# Four groups (sex by age below 30 and from 30): 1,500 joint estimates, the
# precision an arrow of five blocks of 300
four <- paste0(sex, ifelse(items$age < 30, "_young", "_older"))
keep <- !is.na(items$age)
groups4 <- partial_correlations(items[keep, 1:25], group = four[keep], permutations = 0)
short <- function(inputs, blocks = TRUE) {
  if (!blocks) inputs$blocks <- NULL
  seconds(parvolen(inputs, chains = 1, iterations = 60, burnin = 20, seed = 1)) / 80 * 1000
}
per4 <- c(arrow = short(groups4), one_matrix = short(groups4, FALSE))
cat("\nFour groups, milliseconds per iteration (one chain, 80 iterations):\n")
print(round(per4, 1))
cat("one matrix / arrow:", round(per4[["one_matrix"]] / per4[["arrow"]], 2), "\n")
