# The choice of the selection rule for network fits, on the calibration
# networks only (bench/network-selection.R --mode=calibrate, seeds from
# 500000): every candidate rule applied to the stored posterior summaries of
# each edge of the default call's fit, scored per network against the true
# graph and compared with ggmModSelect on the same data.
#
#   Rscript validation/network-selection/calibrate-rules.R [calibration dir]
#
# part1: 10 nodes, every cell, 5 networks each (and 20 nodes, 20% edges,
# n = 100, 4 networks), with the default prior and with group_scale = 0.01;
# part2: 20 nodes, 20% edges, 3 networks per n, and one at 40%, n = 100.

dir <- commandArgs(trailingOnly = TRUE)[1]
if (is.na(dir)) dir <- "validation/network-selection/calibration"
edges_all <- do.call(rbind, lapply(list.files(dir, "-edges\\.rds$", full.names = TRUE), readRDS))
nets <- unique(do.call(rbind, lapply(list.files(dir, "-networks\\.csv$", full.names = TRUE),
                                     utils::read.csv)))
keys <- c("p", "density", "n", "rep")

# The prior scale: the same rules under both priors, and their time.
fits <- unique(edges_all[c("prior", keys, "seconds", "attempts")])
cat("Default call against prior_horseshoe(group_scale = 0.01), same networks:\n")
both <- merge(fits[fits$prior == "default", ], fits[fits$prior != "default", ], by = keys)
cat(sprintf("  %d networks: seconds %.2f against %.2f (median ratio %.2f); attempts %.2f against %.2f\n",
            nrow(both), mean(both$seconds.x), mean(both$seconds.y),
            stats::median(both$seconds.y / both$seconds.x), mean(both$attempts.x), mean(both$attempts.y)))

candidate_rules <- function(e) {
  sign <- pmax(e$p_positive, 1 - e$p_positive)
  rules <- list(interval95 = e$lower > 0 | e$upper < 0)
  for (t in c(0.85, 0.9, 0.925, 0.95, 0.975, 0.99)) rules[[paste0("sign", t)]] <- sign >= t
  for (d in c("025", "05", "075", "10")) {
    size <- c("025" = 0.025, "05" = 0.05, "075" = 0.075, "10" = 0.1)[[d]]
    rules[[paste0("P(|rho|>", size, ")>=0.5")]] <- e[[paste0("p_above_", d)]] >= 0.5
  }
  rules[["mean/raw>=0.5"]] <- e$mean / e$raw >= 0.5
  for (t in c(0.9, 0.95)) rules[[paste0("sign", t, " & |median|>=0.05")]] <- sign >= t & abs(e$median) >= 0.05
  rules[["sign0.95 & |median|>=0.03"]] <- sign >= 0.95 & abs(e$median) >= 0.03
  rules
}

score_networks <- function(e, chosen) {
  do.call(rbind, lapply(split(seq_len(nrow(e)), interaction(e[keys], drop = TRUE)), function(i) {
    truth <- e$truth[i]; ch <- chosen[i]; real <- truth != 0
    tp <- sum(ch & real); fp <- sum(ch & !real); fn <- sum(!ch & real); tn <- sum(!ch & !real)
    den <- sqrt((tp + fp) * (tp + fn) * (tn + fp) * (tn + fn))
    data.frame(e[i[1], keys], sensitivity = tp / (tp + fn), specificity = tn / (tn + fp),
               mcc = if (den > 0) (tp * tn - fp * fn) / den else 0,
               mae = mean(abs(ifelse(ch, e$median[i], 0) - truth)))
  }))
}

ggm <- nets[nets$method == "ggmModSelect", c(keys, "mcc", "mae")]
names(ggm)[5:6] <- c("ggm_mcc", "ggm_mae")
for (prior in unique(edges_all$prior)) {
  e <- edges_all[edges_all$prior == prior, ]
  rules <- candidate_rules(e)
  scored <- lapply(rules, function(r) merge(score_networks(e, r), ggm, by = keys))
  cells <- c("p", "density", "n")
  rows <- lapply(names(scored), function(r) {
    s <- scored[[r]]
    cell <- stats::aggregate(cbind(mcc - ggm_mcc, mae - ggm_mae) ~ p + density + n, s, mean)
    base <- scored$interval95
    data.frame(rule = r, networks = nrow(s), sensitivity = mean(s$sensitivity), specificity = mean(s$specificity),
               mcc = mean(s$mcc), mcc_vs_interval = mean(s$mcc - base$mcc),
               se = stats::sd(s$mcc - base$mcc) / sqrt(nrow(s)),
               mae_vs_interval = mean(s$mae - base$mae), mcc_vs_ggm = mean(s$mcc - s$ggm_mcc),
               cells_below_ggm = sum(cell[[4]] < 0), cells = nrow(cell), check.names = FALSE)
  })
  tab <- do.call(rbind, rows)
  tab <- tab[order(-tab$mcc), ]
  cat("\nPrior:", prior, "(paired by network; se of the MCC difference to the interval rule)\n")
  print(tab, row.names = FALSE, digits = 3)
}
