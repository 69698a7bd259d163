# Markdown tables of the benchmark results (results/<problem>-<prior>.rds):
# worst-variable ESS (min over every beta and lambda2 of bulk and tail ESS)
# per iteration, per factorisation and per CPU second, relative to C0.
# "model" is per unit of a cost model built from R's own K x K primitives,
# timed here (best of 5): chol(), backsolve() and a matrix-vector product,
# counted per iteration (each factorisation has one back-substitution, the
# beta draw one more, each non-centred step one product). It leaves out the
# O(K) work and R's per-call overhead, which dominate the measured seconds
# at K <= 100 but not in compiled code.
#   Rscript bench/prototype-collapsed/tables.R > results/tables.md
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))))
source(file.path(here, "problems.R"))
primitive_times <- function(k) {
  x <- crossprod(matrix(rnorm(3 * k * k), 3 * k))
  u <- chol(x)
  z <- rnorm(k)
  n <- max(20, round(2e6 / k^2))
  t <- function(f) min(replicate(5, system.time(for (i in seq_len(n)) f())[["user.self"]])) / n
  c(chol = t(function() chol(x)), solve = t(function() backsolve(u, z)), mv = t(function() x %*% z))
}
files <- list.files(file.path(here, "results"), "^(k|groups).*\\.rds$", full.names = TRUE)
for (f in files) {
  res <- readRDS(f)
  s0 <- res[[1]]$settings
  prob_k <- problem_settings()[[s0$problem]]
  k <- switch(s0$problem, k20 = 20, k100 = 100, k300 = 300, groups2 = 101)
  groups <- if (s0$problem == "groups2") 2 else 1
  pt <- primitive_times(k)
  cat(sprintf("\n### %s, %s (%d chains x %d draws after %d burn-in)\n\n", s0$problem, s0$prior,
              s0$chains, s0$iter, s0$burnin))
  cat(sprintf("Primitives at K = %d: chol %.3f ms, backsolve %.3f ms, Q %%*%% v %.3f ms.\n\n",
              k, 1000 * pt[["chol"]], 1000 * pt[["solve"]], 1000 * pt[["mv"]]))
  model <- function(r) {
    cand <- r$settings$candidate
    inner <- if (is.null(cand$inner)) 1 else cand$inner
    mv <- if (isTRUE(cand$asis)) inner * groups else 0
    r$chols * pt[["chol"]] + (r$chols + 1) * pt[["solve"]] + mv * pt[["mv"]]
  }
  per <- function(r) c(it = r$worst / r$draws, chol = r$worst / (r$draws * r$chols),
                       sec = r$worst / (r$draws * r$seconds), model = r$worst / (r$draws * model(r)))
  base <- per(res[["C0"]])
  cat("| candidate | chol/it | ms/it | acc | lambda2 ESS bulk / tail | worst ESS (variable) | max rhat | worst ESS per it | per chol | per s | per model cost |\n")
  cat("|---|---|---|---|---|---|---|---|---|---|---|\n")
  for (nm in names(res)) {
    r <- res[[nm]]
    rel <- per(r) / base
    cat(sprintf("| %s | %.0f | %.2f | %s | %.0f / %.0f | %.0f (%s) | %.3f | %.2f | %.2f | %.2f | %.2f |\n",
                nm, r$chols, 1000 * r$seconds,
                if (is.na(r$accept)) "-" else sprintf("%.2f", r$accept),
                r$lambda2_bulk, r$lambda2_tail, r$worst, r$worst_var, r$rhat_max,
                rel[["it"]], rel[["chol"]], rel[["sec"]], rel[["model"]]))
  }
}
