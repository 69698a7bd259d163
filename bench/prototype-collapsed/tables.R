# Markdown tables of the benchmark results (results/<problem>-<prior>.rds):
# worst-variable ESS (min over every beta and lambda2 of bulk and tail ESS)
# per iteration, per factorisation and per CPU second, relative to C0.
#   Rscript bench/prototype-collapsed/tables.R > results/tables.md
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))))
files <- list.files(file.path(here, "results"), "^(k|groups).*\\.rds$", full.names = TRUE)
for (f in files) {
  res <- readRDS(f)
  s0 <- res[[1]]$settings
  cat(sprintf("\n### %s, %s (%d chains x %d draws after %d burn-in)\n\n", s0$problem, s0$prior,
              s0$chains, s0$iter, s0$burnin))
  c0 <- res[["C0"]]
  per <- function(r) c(it = r$worst / r$draws, chol = r$worst / (r$draws * r$chols),
                       sec = r$worst / (r$draws * r$seconds))
  base <- per(c0)
  cat("| candidate | chol/it | ms/it | acc | lambda2 ESS bulk / tail | worst ESS (variable) | max rhat | worst ESS/it vs C0 | /chol vs C0 | /s vs C0 |\n")
  cat("|---|---|---|---|---|---|---|---|---|---|\n")
  for (nm in names(res)) {
    r <- res[[nm]]
    rel <- per(r) / base
    cat(sprintf("| %s | %.0f | %.2f | %s | %.0f / %.0f | %.0f (%s) | %.3f | %.2f | %.2f | %.2f |\n",
                nm, r$chols, 1000 * r$seconds,
                if (is.na(r$accept)) "-" else sprintf("%.2f", r$accept),
                r$lambda2_bulk, r$lambda2_tail, r$worst, r$worst_var, r$rhat_max,
                rel[["it"]], rel[["chol"]], rel[["sec"]]))
  }
}
