# Tables of the group-comparison validation from the result files of
# simulated-differences.R, bfi-groups.R, global-null.R and
# global-null-1000.R, written to results.md.
# Run: R_LIBS=<lib> Rscript validation/network-compare/summarise.R
library(parvolen)
dir <- file.path("validation", "network-compare")
m <- function(v) sprintf("%.2f (%.2f)", mean(v), sd(v) / sqrt(length(v)))
out <- file(file.path(dir, "results.md"), "w")
say <- function(...) cat(..., "\n", sep = "", file = out)

d <- read.csv(file.path(dir, "simulated-differences.csv"))
# the permutation test alone, on the first replication's data
source(file.path("bench", "network-simulation.R"))
src <- readLines(file.path(dir, "simulated-differences.R"))
p <- 20
n <- 500
eval(parse(text = src[grep("^changed_networks", src):(grep("^done <-", src) - 1L)]))
nets <- changed_networks(101)
x <- rbind(draw_data(nets$first, n, 1001), draw_data(nets$second, n, 2001))
perm_seconds <- system.time(partial_correlations(x, group = rep(c("A", "B"), each = n),
                                                 seed = 1))[["elapsed"]]
say("# Comparing networks of groups: results")
say("")
say("Means over data sets, standard errors in brackets.")
say("")
say("## Simulated groups with 3 changed edges of 190")
say("")
say("20 nodes, n = 500 per group, normal data; the second network has 3 edges (partial correlation ",
    "0.3, random sign) absent from the first. ", nrow(d), " replications (simulated-differences.R).")
say("")
say("| method | changed edges found (of 3) | all 3 found | false differences | global test rejects at 5% | seconds |")
say("|---|---|---|---|---|---|")
say("| joint fit, default call (95% interval of the difference excludes 0) | ", m(d$joint_found), " | ",
    sum(d$joint_found == 3), " of ", nrow(d), " | ", m(d$joint_false), " | ", sum(d$global_p <= 0.05),
    " of ", nrow(d), " | ", m(d$joint_seconds), " |")
say("| permutation test's max-T adjusted p <= 0.05 (inside the joint call) | ", m(d$maxt_found), " | ",
    sum(d$maxt_found == 3), " of ", nrow(d), " | ", m(d$maxt_false), " | (same test) | ",
    sprintf("%.1f", perm_seconds), " (one data set) |")
say("| NetworkComparisonTest::NCT(), 1,000 permutations, BH edge tests | ", m(d$nct_found), " | ",
    sum(d$nct_found == 3), " of ", nrow(d), " | ", m(d$nct_false), " | ", sum(d$nct_global_max_p <= 0.05),
    " of ", nrow(d), " (maximum difference); ", sum(d$nct_global_strength_p <= 0.05),
    " (global strength) | ", m(d$nct_seconds), " |")
say("")
say("The joint call took ", sprintf("%.2f", median(d$joint_seconds / d$nct_seconds)),
    " times NCT's time (median over replications; faster in ", sum(d$joint_seconds < d$nct_seconds),
    " of ", nrow(d), "), on a machine shared with other jobs.")
say("")

h <- read.csv(file.path(dir, "bfi-halves.csv"))
say("## Split halves of one group (psych::bfi, women)")
say("")
say(nrow(h), " random halves of the women's complete rows (bfi-groups.R); no edge differs.")
say("")
say("| answer | mean per comparison |")
say("|---|---|")
say("| joint fit: edges whose 95% interval of the difference excludes 0 | ", m(h$joint_differ), " |")
say("| joint fit: edges with P(|difference| > 0.05) >= 0.9 | ", m(h$joint_prob_beyond_0.9), " |")
say("| permutation test: edges at max-T adjusted p <= 0.05 | ", m(h$maxt_differ), " |")
say("| two separate fits compared edge by edge | ", m(h$separate_differ), " |")
say("")
say("The global answer said \"no difference\" (p > 0.05) in ", sum(h$global_p > 0.05), " of ", nrow(h),
    " halves. Time: joint fit ", m(h$joint_seconds), " s, two separate fits ", m(h$separate_seconds),
    " s (ratio ", sprintf("%.2f", mean(h$joint_seconds / h$separate_seconds)), "; iterations per chain of the joint fit ",
    min(h$joint_iterations), " to ", max(h$joint_iterations), ").")
say("")

g <- read.csv(file.path(dir, "global-null.csv"))
say("## The global test on null data sets")
say("")
say("Groups from one network (global-null.R, global-null-1000.R); rejection rate at 5% with its ",
    "Monte Carlo standard error.")
say("")
say("| setting | data sets | rejected at 5% | at 10% | mean p |")
say("|---|---|---|---|---|")
for (i in seq_len(nrow(g))) {
  say("| ", g$setting[i], " | ", g$data_sets[i], " | ", sprintf("%.3f (%.3f)", g$rejected_5[i], g$mc_se[i]),
      " | ", sprintf("%.3f", g$rejected_10[i]), " | ", sprintf("%.3f", g$mean_p[i]), " |")
}
k <- readLines(file.path(dir, "global-null-1000.txt"))
v <- scan(text = k[3], quiet = TRUE)
say("| normal, p = 10, n = 60 + 60, 199 permutations | 1000 | ", sprintf("%.3f (%.3f)", v[1], v[2]),
    " | ", sprintf("%.3f", v[3]), " | ", sprintf("%.3f", v[4]), " |")
close(out)
