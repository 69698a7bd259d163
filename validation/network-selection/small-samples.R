# Selection of network edges in small samples: false edges on null networks
# by n, and sensitivity against ggmModSelect on networks with edges, from
# the fits of small-samples-fits.R and the peer of small-samples-ggm.R.
#
#   Rscript validation/network-selection/small-samples.R > validation/network-selection/small-samples.md
#
# Levels: "before" is Phi(sqrt(log n) - 1), the rule calibrated from n = 100
# up; "now" is parvolen's default, Phi(max(sqrt(log n) - 1, c / sqrt(n - p))),
# whose constant c was chosen on the calibration sets (seeds below 800000)
# and is reported here on the others. Every rule keeps the floor on the
# posterior median (0.05; atanh(0.05) on the z scale).
suppressPackageStartupMessages(library(parvolen))
dir <- "validation/network-selection/small-samples"
read <- function(name) {
  file <- file.path(dir, name)
  if (file.exists(file)) readRDS(file)
}
fits <- rbind(read("fits-r.rds"), read("fits-z.rds"))
ggm <- read("ggm.rds")
p <- 10L
before <- function(n) stats::pnorm(sqrt(log(n)) - 1)
with_c <- function(c) function(n) stats::pnorm(pmax(sqrt(log(n)) - 1, c / sqrt(n - p)))
now <- function(n) parvolen:::network_sign_level(n, p)
choose <- function(f, level) {
  floor <- ifelse(f$variant == "z", atanh(0.05), 0.05)
  f$p_sign >= level(f$n) & abs(f$median) >= floor
}
se <- function(v) if (length(v) > 1) stats::sd(v) / sqrt(length(v)) else NA
per_set <- function(f, chosen) {
  keys <- f[c("variant", "set", "density", "n", "rep")]
  real <- f$truth != 0
  out <- stats::aggregate(list(tp = chosen & real, fp = chosen & !real, fn = !chosen & real,
                               tn = !chosen & !real), keys, sum)
  tp <- out$tp; fp <- out$fp; fn <- out$fn; tn <- out$tn
  out$false_edges <- fp
  out$sensitivity <- tp / (tp + fn)
  out$specificity <- tn / (tn + fp)
  d <- sqrt((tp + fp) * (tp + fn) * (tn + fp) * (tn + fn))
  out$mcc <- ifelse(d > 0, (tp * tn - fp * fn) / d, 0)
  out
}
cell <- function(v) sprintf("%.3f (%.3f)", mean(v), se(v))

cat("# Network edges in small samples: false edges and sensitivity by n\n\n")
cat("parvolen ", format(packageVersion("parvolen")), "; ", p, " nodes; ",
    "means over data sets, standard errors in brackets.\n\n", sep = "")

# ---- choosing c on the calibration sets ----
cal <- fits[fits$set == "calibration" & fits$variant == "r", ]
if (nrow(cal)) {
  cat("## The constant c, on the calibration sets\n\n")
  cat("Share of the 45 possible edges selected on null networks, and sensitivity",
      "on networks with 20% and 40% of edges, by the level Phi(max(sqrt(log n) - 1, c / sqrt(n - p))).\n\n")
  cat("| c | ", paste(sprintf("null n=%d", sort(unique(cal$n[cal$density == 0]))), collapse = " | "),
      " | ", paste(sprintf("sens. n=%d", sort(unique(cal$n[cal$density > 0]))), collapse = " | "), " |\n", sep = "")
  cat("|", strrep("---|", 1 + length(unique(cal$n[cal$density == 0])) +
                   length(unique(cal$n[cal$density > 0]))), "\n", sep = "")
  for (c in c(0, 5, 6, 7, 7.35, 8, 9)) {
    s <- per_set(cal, choose(cal, with_c(c)))
    null <- tapply(s$false_edges[s$density == 0] / 45, s$n[s$density == 0], mean)
    sens <- tapply(s$sensitivity[s$density > 0], s$n[s$density > 0], mean)
    cat("| ", c, " | ", paste(sprintf("%.3f", null), collapse = " | "), " | ",
        paste(sprintf("%.2f", sens), collapse = " | "), " |\n", sep = "")
  }
  cat("\nc = 0 is the level before; parvolen uses c = ", parvolen:::SMALL_SAMPLE_Z, ".\n\n", sep = "")
}

# ---- null networks ----
val <- fits[fits$set == "validation", ]
nul <- val[val$density == 0, ]
cat("## Null networks (no edges): false edges by n\n\n")
cat("Selected edges per data set (of 45 possible) and as a share of them; the target is",
    "at most 5% (2.25 edges).", "Variant r: the default inputs; z: the same data shrunk",
    "on Fisher's z scale (variance 1 / (n - p - 1), not depending on r).\n\n")
cat("| variant | n | n - p + 1 | data sets | level before | false edges before | share | level now | false edges now | share | ggmModSelect false edges | share |\n")
cat("|---|---|---|---|---|---|---|---|---|---|---|---|\n")
sb <- per_set(nul, choose(nul, before))
sn <- per_set(nul, choose(nul, now))
if (!is.null(ggm)) {
  gn <- ggm[ggm$set == "validation" & ggm$density == 0, ]
  gn$variant <- "ggmModSelect"
  sgn <- per_set(gn, gn$chosen)
}
for (v in unique(sn$variant)) for (n in sort(unique(sn$n))) {
  i <- sn$variant == v & sn$n == n
  if (!any(i)) next
  g <- if (!is.null(ggm)) sgn$false_edges[sgn$n == n & sgn$rep %in% sn$rep[i]]
  cat("| ", v, " | ", n, " | ", n - p + 1, " | ", sum(i), " | ", sprintf("%.3f", before(n)), " | ",
      cell(sb$false_edges[i]), " | ", sprintf("%.1f%%", 100 * mean(sb$false_edges[i]) / 45), " | ",
      sprintf("%.4f", now(n)), " | ", cell(sn$false_edges[i]), " | ",
      sprintf("%.1f%%", 100 * mean(sn$false_edges[i]) / 45), " | ",
      if (length(g)) paste0(cell(g), " | ", sprintf("%.1f%%", 100 * mean(g) / 45)) else " | ",
      " |\n", sep = "")
}

# ---- the Fisher z lever, on the data sets both variants were fitted to ----
z <- val[val$variant == "z", ]
if (nrow(z)) {
  both <- val[paste(val$seed, val$n) %in% paste(z$seed, z$n), ]
  cat("\n## Fisher's z scale against the default inputs, same data sets\n\n")
  cat("Null networks: share of the 45 edges selected; networks with edges (20% and 40%",
      "pooled): sensitivity. Levels Phi(max(sqrt(log n) - 1, c / sqrt(n - p))).\n\n")
  cat("| variant | c | null n=20 | n=30 | n=50 | n=100 | sens. n=20 | n=30 | n=50 |\n")
  cat("|---|---|---|---|---|---|---|---|---|\n")
  for (v in c("r", "z")) for (c in c(0, 4, parvolen:::SMALL_SAMPLE_Z)) {
    f <- both[both$variant == v, ]
    sc <- per_set(f, choose(f, with_c(c)))
    null <- tapply(sc$false_edges[sc$density == 0] / 45, sc$n[sc$density == 0], mean)
    sens <- tapply(sc$sensitivity[sc$density > 0], sc$n[sc$density > 0], mean)
    cat("| ", v, " | ", c, " | ", paste(sprintf("%.3f", null), collapse = " | "), " | ",
        paste(sprintf("%.2f", sens), collapse = " | "), " |\n", sep = "")
  }
}

# ---- networks with edges against ggmModSelect ----
edg <- val[val$density > 0, ]
if (nrow(edg)) {
  cat("\n## Networks with edges: sensitivity against ggmModSelect\n\n")
  cat("Random networks (bench/network-simulation.R), partial correlations 0.1 to 0.4 in",
      "absolute value; sensitivity, specificity and MCC per data set, paired with ggmModSelect",
      "(qgraph::ggmModSelect() with bootnet's defaults) on the same data.\n\n")
  cat("| variant | edges | n | data sets | sens. now | specif. now | MCC now | sens. before | specif. before | ggmModSelect sens. | specif. | MCC | sens. now - ggmModSelect |\n")
  cat("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n")
  en <- per_set(edg, choose(edg, now))
  eb <- per_set(edg, choose(edg, before))
  if (!is.null(ggm)) {
    g <- ggm[ggm$set == "validation", ]
    g$variant <- "ggmModSelect"
    sg <- per_set(g, g$chosen)
  }
  for (v in unique(en$variant)) for (d in sort(unique(en$density))) for (n in sort(unique(en$n))) {
    i <- en$variant == v & en$density == d & en$n == n
    if (!any(i)) next
    peer <- if (!is.null(ggm)) merge(en[i, c("rep", "sensitivity")], sg[sg$density == d & sg$n == n, ],
                                     by = "rep", suffixes = c("", ".g"))
    cat("| ", v, " | ", 100 * d, "% | ", n, " | ", sum(i), " | ", cell(en$sensitivity[i]), " | ",
        sprintf("%.3f", mean(en$specificity[i])), " | ", sprintf("%.2f", mean(en$mcc[i])), " | ",
        sprintf("%.3f", mean(eb$sensitivity[i])), " | ", sprintf("%.3f", mean(eb$specificity[i])), " | ",
        if (is.null(peer)) "| | | " else paste0(
          cell(peer$sensitivity.g), " | ", sprintf("%.3f", mean(peer$specificity)), " | ",
          sprintf("%.2f", mean(peer$mcc)), " | ", cell(peer$sensitivity - peer$sensitivity.g)),
        " |\n", sep = "")
  }
}
cat("\nTimes of the default fits (seconds, on a machine shared with other jobs): median ",
    sprintf("%.1f", stats::median(fits$seconds[!duplicated(fits[c("variant", "seed", "n", "set")])])), ".\n", sep = "")
