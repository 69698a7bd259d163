# Merges runs of bench/network-selection.R (parts run one after another,
# e.g. replications 1-5 and 6-10) into one table. The row "parvolen" is
# recomputed from each edge's stored posterior probability of its sign and
# median, by the rule selected() of a network fit applies now (the sign's
# probability at least parvolen's level for the network's n, and |median| >=
# 0.05), so that parts run with an older selected() are judged by the same
# rule. The row "parvolen, refit weights" is the same selection weighted as
# network_matrix(type = "refit") weights it: the network refitted on the
# selected edges (its estimates and covariance recomputed from the seed).
#
#   R_LIBS=<lib> Rscript validation/network-selection/merge.R <out-dir> <part dir> [<part dir> ...]

args <- commandArgs(trailingOnly = TRUE)
out <- args[1]
parts <- args[-1]
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
source(file.path(dirname(script), "..", "..", "bench", "network-simulation.R"))
suppressPackageStartupMessages(library(parvolen))
read_all <- function(pattern, reader) {
  files <- unlist(lapply(parts, list.files, pattern = pattern, full.names = TRUE))
  unique(do.call(rbind, lapply(files, reader)))
}
networks <- read_all("^full-networks\\.csv$", utils::read.csv)
edges <- read_all("^full-edges\\.rds$", readRDS)
edges <- edges[edges$prior == "default", ]

keys <- c("p", "density", "n", "rep")
rule_rows <- lapply(split(edges, edges[keys], drop = TRUE), function(e) {
  chosen <- pmax(e$p_positive, 1 - e$p_positive) >= parvolen:::network_sign_level(e$n[1], e$p[1]) &
    abs(e$median) >= 0.05
  inputs <- stored_inputs(e)
  refit <- refit_weights(e$raw, unname(inputs$covmatrix), chosen)
  list(sign = cbind(e[1, keys], scores(e$truth, e$median, chosen)),
       refit = cbind(e[1, keys], scores(e$truth, refit, chosen)))
})
sign_rows <- do.call(rbind, lapply(rule_rows, `[[`, "sign"))
refit_rows <- do.call(rbind, lapply(rule_rows, `[[`, "refit"))
old <- networks[networks$method == "parvolen", ]
scored <- c("sensitivity", "specificity", "mcc", "mae", "selected")
unscored <- old[setdiff(names(old), scored)]
new <- merge(unscored, sign_rows, by = keys)
refit <- merge(unscored, refit_rows, by = keys)
refit$method <- "parvolen, refit weights"
agree <- merge(old[c(keys, "mcc")], sign_rows[c(keys, "mcc")], by = keys)
cat("networks whose recorded selected() row differs from the rule:",
    sum(abs(agree$mcc.x - agree$mcc.y) > 1e-12), "of", nrow(agree), "\n")
networks <- rbind(networks[networks$method != "parvolen", ], new[names(networks)],
                  refit[names(networks)])
networks <- networks[order(networks$p, networks$density, networks$n, networks$rep, networks$method), ]
dir.create(out, showWarnings = FALSE, recursive = TRUE)
utils::write.csv(networks, file.path(out, "networks.csv"), row.names = FALSE)

cells <- c("method", "p", "density", "n")
measures <- c("sensitivity", "specificity", "mcc", "mae", "seconds", "mean_abs_rho")
table <- stats::aggregate(networks[measures], networks[cells], mean)
table$reps <- stats::aggregate(networks$mcc, networks[cells], length)$x
table <- table[order(table$p, table$density, table$n, table$method), ]
utils::write.csv(table, file.path(out, "table.csv"), row.names = FALSE)
options(width = 160)
shown <- table
shown[measures] <- lapply(shown[measures], round, 3)
print(shown, row.names = FALSE)

# Markdown: the whole table (bench/README.md) and a short one per cell
# (?partial_correlations).
fmt <- function(v, digits) formatC(v, format = "f", digits = digits)
md <- c("| p | density | n | method | sensitivity | specificity | MCC | MAE | seconds | networks |",
        "|---|---|---|---|---|---|---|---|---|---|",
        sprintf("| %d | %.1f | %d | %s | %s | %s | %s | %s | %s | %d |", table$p, table$density,
                table$n, table$method, fmt(table$sensitivity, 3), fmt(table$specificity, 3),
                fmt(table$mcc, 3), fmt(table$mae, 4), fmt(table$seconds, 2), table$reps))
writeLines(md, file.path(out, "table.md"))
get <- function(method, what) {
  t <- table[table$method == method, ]
  stats::setNames(t[[what]], paste(t$p, t$density, t$n))
}
cells <- unique(table[c("p", "density", "n")])
id <- paste(cells$p, cells$density, cells$n)
short <- c(paste("| nodes | edges | n | sens. | specif. | MCC | MAE | refit MAE | ggmModSelect sens. |",
                 "specif. | MCC | MAE | EBICglasso MCC | 95% interval MCC | time ratio | networks |"),
           "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|",
           sprintf("| %d | %d%% | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %d |",
                   cells$p, round(100 * cells$density), cells$n,
                   fmt(get("parvolen", "sensitivity")[id], 2), fmt(get("parvolen", "specificity")[id], 3),
                   fmt(get("parvolen", "mcc")[id], 2), fmt(get("parvolen", "mae")[id], 4),
                   fmt(get("parvolen, refit weights", "mae")[id], 4),
                   fmt(get("ggmModSelect", "sensitivity")[id], 2), fmt(get("ggmModSelect", "specificity")[id], 3),
                   fmt(get("ggmModSelect", "mcc")[id], 2), fmt(get("ggmModSelect", "mae")[id], 4),
                   fmt(get("EBICglasso", "mcc")[id], 2), fmt(get("parvolen (95% interval)", "mcc")[id], 2),
                   fmt(get("parvolen", "seconds")[id] / get("ggmModSelect", "seconds")[id], 2),
                   get("parvolen", "reps")[id]))
writeLines(short, file.path(out, "docs-table.md"))

# Paired differences to ggmModSelect on the same networks, per cell and
# over all: the default call's MCC, and the MAE of its medians and of its
# refitted weights.
paired <- function(method, what, rows) {
  a <- networks[networks$method == method & rows, c(keys, what)]
  b <- networks[networks$method == "ggmModSelect" & rows, c(keys, what)]
  m <- merge(a, b, by = keys)
  d <- m[[paste0(what, ".x")]] - m[[paste0(what, ".y")]]
  c(mean = mean(d), se = stats::sd(d) / sqrt(length(d)), networks = length(d))
}
diffs <- do.call(rbind, lapply(seq_len(nrow(cells)), function(i) {
  rows <- networks$p == cells$p[i] & networks$density == cells$density[i] & networks$n == cells$n[i]
  mcc <- paired("parvolen", "mcc", rows)
  data.frame(cells[i, ], d_mcc = mcc[["mean"]], se_mcc = mcc[["se"]],
             d_mae = paired("parvolen", "mae", rows)[["mean"]],
             d_mae_refit = paired("parvolen, refit weights", "mae", rows)[["mean"]],
             networks = mcc[["networks"]])
}))
cat("\nparvolen - ggmModSelect, paired by network:\n")
print(format(diffs, digits = 3), row.names = FALSE)
for (p in unique(cells$p)) {
  d <- paired("parvolen", "mcc", networks$p == p)
  cat(sprintf("p = %d: MCC %+.4f (SE %.4f) over %d networks\n", p, d[["mean"]], d[["se"]], d[["networks"]]))
}
d <- paired("parvolen", "mcc", TRUE)
cat(sprintf("all: MCC %+.4f (SE %.4f) over %d networks\n", d[["mean"]], d[["se"]], d[["networks"]]))
utils::write.csv(diffs, file.path(out, "paired.csv"), row.names = FALSE)
