# Runs every candidate (or those named) on one problem and prior, chains one
# after another in this process, and saves a summary per candidate.
#   Rscript bench/prototype-collapsed/run.R --problem=k100 --prior=horseshoe \
#     [--chains=2] [--iter=2000] [--burnin=1000] [--only=C0,C1b] [--out=FILE]
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))))
for (f in c("rng.R", "problems.R", "samplers.R", "candidates.R", "summarise.R")) {
  source(file.path(here, f))
}
opt <- function(name, default) {
  a <- grep(paste0("^--", name, "="), commandArgs(trailingOnly = TRUE), value = TRUE)
  if (length(a)) sub(paste0("^--", name, "="), "", a[1]) else default
}
problem <- opt("problem", "k20")
local <- opt("prior", "horseshoe")
chains <- as.integer(opt("chains", "2"))
iter <- as.integer(opt("iter", "2000"))
burnin <- as.integer(opt("burnin", "1000"))
out <- opt("out", file.path(here, "results", sprintf("%s-%s.rds", problem, local)))
prob <- problem_settings()[[problem]]()
prior <- default_prior(local)
cands <- candidates(local)
only <- opt("only", "")
if (nzchar(only)) cands <- cands[strsplit(only, ",")[[1]]]
dir.create(dirname(out), showWarnings = FALSE)
res <- if (file.exists(out)) readRDS(out) else list()
for (nm in names(cands)) {
  runs <- lapply(seq_len(chains), function(ch) {
    run_chain(prob, prior, cands[[nm]], iter, burnin, seed = 1000 * ch + 7)
  })
  res[[nm]] <- summarise_runs(runs, prob)
  res[[nm]]$settings <- list(problem = problem, prior = local, chains = chains, iter = iter,
                             burnin = burnin, candidate = cands[[nm]])
  saveRDS(res, out)
  with(res[[nm]], cat(sprintf(
    "%-36s chol/it %.2f  ms/it %6.2f  acc %.2f  lambda2 ESS bulk %6.0f tail %6.0f  worst %6.0f (%s)  rhat %.3f\n",
    nm, chols, 1000 * seconds, accept, lambda2_bulk, lambda2_tail, worst, worst_var, rhat_max)))
}
