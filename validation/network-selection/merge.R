# Merges runs of bench/network-selection.R (parts run one after another,
# e.g. replications 1-5 and 6-10) into one table. The row "parvolen" is
# recomputed from each edge's stored posterior probability of its sign and
# median, as selected() of a network fit computes it, so that parts run with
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
  chosen <- pmax(e$p_positive, 1 - e$p_positive) >= 0.95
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
