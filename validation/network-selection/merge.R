# Merges runs of bench/network-selection.R (parts run one after another,
# e.g. replications 1-5 and 6-10) into one table. The row "parvolen" is
# recomputed from each edge's stored posterior probability of its sign and
# median (sign probability >= 0.95 and |median| >= 0.05, as selected() of a
# network fit computes them), so that parts run with
# an older selected() are judged by the same rule.
#
#   Rscript validation/network-selection/merge.R <out-dir> <part dir> [<part dir> ...]

args <- commandArgs(trailingOnly = TRUE)
out <- args[1]
parts <- args[-1]
read_all <- function(pattern, reader) {
  files <- unlist(lapply(parts, list.files, pattern = pattern, full.names = TRUE))
  unique(do.call(rbind, lapply(files, reader)))
}
networks <- read_all("^full-networks\\.csv$", utils::read.csv)
edges <- read_all("^full-edges\\.rds$", readRDS)
edges <- edges[edges$prior == "default", ]

scores <- function(truth, weights, chosen) {
  real <- truth != 0
  tp <- sum(chosen & real); fp <- sum(chosen & !real)
  fn <- sum(!chosen & real); tn <- sum(!chosen & !real)
  denom <- sqrt((tp + fp) * (tp + fn) * (tn + fp) * (tn + fn))
  data.frame(sensitivity = tp / (tp + fn), specificity = tn / (tn + fp),
             mcc = if (denom > 0) (tp * tn - fp * fn) / denom else 0,
             mae = mean(abs(ifelse(chosen, weights, 0) - truth)), selected = sum(chosen))
}
keys <- c("p", "density", "n", "rep")
sign_rows <- do.call(rbind, lapply(split(edges, edges[keys], drop = TRUE), function(e) {
  chosen <- pmax(e$p_positive, 1 - e$p_positive) >= 0.95 & abs(e$median) >= 0.05
  cbind(e[1, keys], scores(e$truth, e$median, chosen))
}))
old <- networks[networks$method == "parvolen", ]
new <- merge(old[setdiff(names(old), c("sensitivity", "specificity", "mcc", "mae", "selected"))],
             sign_rows, by = keys)
agree <- merge(old[c(keys, "mcc")], sign_rows[c(keys, "mcc")], by = keys)
cat("networks whose recorded selected() row differs from the sign rule:",
    sum(abs(agree$mcc.x - agree$mcc.y) > 1e-12), "of", nrow(agree), "\n")
networks <- rbind(networks[networks$method != "parvolen", ], new[names(networks)])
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
short <- c("| p | edges | n | sens. | specif. | MCC | MAE | ggm sens. | ggm specif. | ggm MCC | ggm MAE | EBICglasso MCC | 95% interval MCC |",
           "|---|---|---|---|---|---|---|---|---|---|---|---|---|",
           sprintf("| %d | %d%% | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |",
                   cells$p, round(100 * cells$density), cells$n,
                   fmt(get("parvolen", "sensitivity")[id], 2), fmt(get("parvolen", "specificity")[id], 3),
                   fmt(get("parvolen", "mcc")[id], 2), fmt(get("parvolen", "mae")[id], 3),
                   fmt(get("ggmModSelect", "sensitivity")[id], 2), fmt(get("ggmModSelect", "specificity")[id], 3),
                   fmt(get("ggmModSelect", "mcc")[id], 2), fmt(get("ggmModSelect", "mae")[id], 3),
                   fmt(get("EBICglasso", "mcc")[id], 2), fmt(get("parvolen (95% interval)", "mcc")[id], 2)))
writeLines(short, file.path(out, "docs-table.md"))
