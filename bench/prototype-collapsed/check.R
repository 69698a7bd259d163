# Do the candidates agree on the posterior? Long runs of every candidate on
# one problem; for lambda2 (median and 90% quantile) and the median of a few
# betas (two true effects, two nulls), the z-score of each candidate against
# the precision-weighted mean of all candidates (MCSEs from posterior).
#   Rscript bench/prototype-collapsed/check.R --problem=k20 --prior=horseshoe \
#     [--chains=4] [--iter=10000] [--burnin=1000]
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))))
for (f in c("rng.R", "problems.R", "samplers.R", "candidates.R")) source(file.path(here, f))
suppressPackageStartupMessages(library(posterior))
opt <- function(name, default) {
  a <- grep(paste0("^--", name, "="), commandArgs(trailingOnly = TRUE), value = TRUE)
  if (length(a)) sub(paste0("^--", name, "="), "", a[1]) else default
}
problem <- opt("problem", "k20")
local <- opt("prior", "horseshoe")
chains <- as.integer(opt("chains", "4"))
iter <- as.integer(opt("iter", "10000"))
burnin <- as.integer(opt("burnin", "1000"))
prob <- problem_settings()[[problem]]()
prior <- default_prior(local)
cands <- candidates(local)
only <- opt("only", "")
if (nzchar(only)) cands <- cands[strsplit(only, ",")[[1]]]
pen <- which(prob$group > 0)
nulls <- setdiff(pen, prob$effects)
vars <- c(sprintf("lambda2[%d]", seq_len(prob$groups)),
          sprintf("beta[%d]", c(prob$effects[1:2], nulls[1:2])))
if (any(prob$group == 0)) vars <- c(vars, sprintf("beta[%d]", which(prob$group == 0)))
q90 <- function(x) quantile(x, 0.9, names = FALSE)
mcse_q90 <- function(x) mcse_quantile(x, probs = 0.9)
rows <- list()
for (nm in names(cands)) {
  runs <- lapply(seq_len(chains), function(ch) {
    run_chain(prob, prior, cands[[nm]], iter, burnin, seed = 77 * ch + 3)$draws[, vars, drop = FALSE]
  })
  d <- as_draws_array(aperm(simplify2array(runs), c(1, 3, 2)))
  s <- summarise_draws(d, median, mcse_median, q90, mcse_q90, rhat)
  rows[[nm]] <- data.frame(candidate = nm, variable = s$variable,
                           stat = rep(c("median", "q90"), each = nrow(s)),
                           value = c(s$median, s$q90), mcse = c(s$mcse_median, s$mcse_q90),
                           rhat = c(s$rhat, s$rhat))
  cat(nm, "done\n")
}
tab <- do.call(rbind, rows)
tab <- tab[tab$stat == "median" | grepl("^lambda2", tab$variable), ]
key <- paste(tab$variable, tab$stat)
w <- 1 / tab$mcse^2
ref <- tapply(tab$value * w, key, sum) / tapply(w, key, sum)
tab$z <- (tab$value - ref[key]) / tab$mcse
out <- file.path(here, "results", sprintf("check-%s-%s.rds", problem, local))
dir.create(dirname(out), showWarnings = FALSE)
saveRDS(tab, out)
tab$key <- paste(tab$variable, tab$stat)
zt <- tapply(tab$z, list(tab$candidate, tab$key), identity)
zt <- zt[names(cands), , drop = FALSE]
cat("\nreference (precision-weighted mean over candidates):\n")
print(signif(ref, 4))
cat("\nz-scores (value - reference) / MCSE:\n")
print(round(zt, 2))
cat(sprintf("\nmax |z| = %.2f over %d comparisons\n", max(abs(tab$z)), nrow(tab)))
