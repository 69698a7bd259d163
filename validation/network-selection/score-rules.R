# Candidate rules for selecting the edges of a network fit, and candidate
# weights for the selected edges, scored offline on fits made once: the
# per-network files of bench/network-selection.R --store=DIR, and the
# per-edge summaries of the first round's runs (edges.rds: no draws, so
# only the rules that need no draws; the covariance matrix is recomputed
# from the network's seed).
#
#   R_LIBS=<lib> Rscript validation/network-selection/score-rules.R \
#     --stores=DIR1,DIR2 [--edges=FILE1,FILE2 --networks=CSV1,CSV2] \
#     [--out=FILE.csv] [--rules=all|final]
#
# Prints, per rule and weight, the mean sensitivity, specificity, MCC and MAE,
# the mean difference to ggmModSelect on the same networks (paired), and the
# number of cells where the rule's mean MCC (MAE) is at least (at most)
# ggmModSelect's; --out writes the per-network scores.

opt <- function(name, default) {
  a <- grep(paste0("^--", name, "="), commandArgs(trailingOnly = TRUE), value = TRUE)
  if (length(a)) sub(paste0("^--", name, "="), "", a[1]) else default
}
items <- function(x) if (nzchar(x)) strsplit(x, ",")[[1]] else character()
if (!exists("simulate_network")) {
  script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
  source(file.path(dirname(script), "..", "..", "bench", "network-simulation.R"))
}
suppressPackageStartupMessages(library(parvolen))

# The refitted weights (refit_weights()) are in bench/network-simulation.R.

# --- networks as records -----------------------------------------------

# A stored fit (bench/network-selection.R --store) as a record.
stored_record <- function(file) {
  s <- readRDS(file)
  q <- s$quantiles
  peers <- list()
  for (m in c("ggmModSelect", "EBICglasso")) if (!is.null(s[[m]])) {
    w <- s[[m]]$weights
    peers[[m]] <- cbind(scores(s$truth, w, w != 0), seconds = s[[m]]$seconds)
  }
  list(p = s$p, density = s$density, n = s$n, rep = s$rep, seed = s$seed, truth = s$truth,
       raw = unname(s$estimates), covmatrix = unname(s$covmatrix), median = unname(q["50%", ]),
       mean = unname(s$mean), lower = unname(q["2.5%", ]), upper = unname(q["97.5%", ]),
       p_sign = pmax(s$p_positive, s$p_negative), p_above = s$p_above,
       p_above_se = s$p_above_se, draws = unname(s$draws), seconds = s$seconds, peers = peers)
}

# The first round's stored summaries: one record per network, its
# covariance matrix recomputed from the seed (the estimates must agree).
edges_records <- function(edges, networks) {
  edges <- edges[edges$prior == "default", ]
  edges <- edges[!duplicated(edges[c("seed", "n", "edge")]), ]
  keys <- c("p", "density", "n", "rep", "seed")
  lapply(split(edges, interaction(edges[keys], drop = TRUE)), function(e) {
    inputs <- stored_inputs(e)
    peers <- list()
    for (m in c("ggmModSelect", "EBICglasso")) {
      row <- networks[networks$method == m & networks$seed == e$seed[1] & networks$n == e$n[1], ]
      if (nrow(row)) peers[[m]] <- row[1, c("sensitivity", "specificity", "mcc", "mae", "selected",
                                           "seconds")]
    }
    sizes <- c(0.025, 0.05, 0.075, 0.1)
    above <- as.matrix(e[c("p_above_025", "p_above_05", "p_above_075", "p_above_10")])
    dimnames(above) <- list(NULL, format(sizes))
    list(p = e$p[1], density = e$density[1], n = e$n[1], rep = e$rep[1], seed = e$seed[1],
         truth = e$truth, raw = e$raw, covmatrix = unname(inputs$covmatrix), median = e$median,
         mean = e$mean, lower = e$lower, upper = e$upper,
         p_sign = pmax(e$p_positive, 1 - e$p_positive), p_above = above, p_above_se = NULL,
         draws = NULL, seconds = e$seconds[1], peers = peers)
  })
}

# --- rules ------------------------------------------------------------------

# The conditional z of the selected estimates given the others at zero.
conditional_z <- function(raw, covmatrix, chosen) {
  s <- which(chosen); u <- which(!chosen)
  if (!length(u)) return(raw[s] / sqrt(diag(covmatrix)[s]))
  w <- solve(covmatrix[u, u, drop = FALSE], covmatrix[u, s, drop = FALSE])
  est <- raw[s] - drop(crossprod(w, raw[u]))
  v <- diag(covmatrix)[s] - colSums(covmatrix[u, s, drop = FALSE] * w)
  est / sqrt(v)
}
backward_bic <- function(raw, covmatrix, chosen, threshold) {
  repeat {
    if (!any(chosen)) return(chosen)
    z <- abs(conditional_z(raw, covmatrix, chosen))
    if (min(z) >= threshold) return(chosen)
    chosen[which(chosen)[which.min(z)]] <- FALSE
  }
}

# Decoupled shrinkage and selection on the thinned draws: the adaptive-lasso
# path of parvolen's sparse_estimates() in the metric `q`; the smallest model
# whose mean loss is within `width` posterior sds of the full model's.
dss_models <- function(r, q) {
  path <- parvolen:::dss_path(r$mean, q, rep(TRUE, length(r$mean)), 100L)
  d <- r$draws
  bq <- d %*% q
  own <- rowSums(d * bq)
  loss <- function(g) drop(sum(g * (q %*% g)) - 2 * bq %*% g + own)
  full <- loss(r$mean)
  nonzero <- rowSums(path$solutions != 0)
  last <- which(!duplicated(nonzero, fromLast = TRUE))
  list(solutions = path$solutions[last, , drop = FALSE], nonzero = nonzero[last],
       loss = vapply(last, function(i) mean(loss(path$solutions[i, ])), numeric(1)),
       full = c(mean(full), stats::sd(full)))
}
dss_choice <- function(m, width) {
  within <- m$loss <= m$full[1] + width * m$full[2]
  m$solutions[which(within)[which.min(m$nonzero[within])], ]
}

# Every candidate: a function of a record giving list(chosen, sparse =
# the rule's own weights or NULL).
candidate_rules <- function(final = FALSE) {
  rules <- list()
  add <- function(name, f) rules[[name]] <<- f
  se <- function(r) sqrt(diag(r$covmatrix))
  add("interval95", function(r) list(chosen = r$lower > 0 | r$upper < 0))
  for (l in c(0.9, 0.925, 0.95, 0.975)) for (f in c(0, 0.05)) local({
    l <- l; f <- f
    add(sprintf("sign>=%s%s", l, if (f > 0) sprintf(" & |median|>=%s", f) else ""),
        function(r) list(chosen = r$p_sign >= l & abs(r$median) >= f))
  })
  # a level that rises with n as the BIC penalty does: the sign's
  # probability at least Phi(sqrt(log n) - shift)
  for (shift in c(0, 0.5, 0.75, 1)) local({
    shift <- shift
    add(sprintf("sign>=Phi(sqrt(log n)-%s)", shift),
        function(r) list(chosen = r$p_sign >= stats::pnorm(sqrt(log(r$n)) - shift)))
    add(sprintf("sign>=Phi(sqrt(log n)-%s) & |median|>=0.05", shift),
        function(r) list(chosen = r$p_sign >= stats::pnorm(sqrt(log(r$n)) - shift) &
                                  abs(r$median) >= 0.05))
  })
  # round 3: the floor as a probability, P(|rho| > 0.05) at least `c`
  # (|median| >= 0.05 is about c = 0.5), with and without the sign's level;
  # and the sign rule with a bar on the unshrunk z besides
  beyond <- function(r, size) r$p_above[, abs(as.numeric(colnames(r$p_above)) - size) < 1e-9]
  for (c in c(0.55, 0.6, 0.65, 0.7)) local({
    c <- c
    add(sprintf("sign>=Phi(sqrt(log n)-1) & P(|rho|>0.05)>=%s", c),
        function(r) list(chosen = r$p_sign >= stats::pnorm(sqrt(log(r$n)) - 1) &
                                  beyond(r, 0.05) >= c))
    add(sprintf("P(|rho|>0.05)>=%s", c), function(r) list(chosen = beyond(r, 0.05) >= c))
  })
  for (c in c(0.5, 0.75, 1)) local({
    c <- c
    add(sprintf("sign>=Phi(sqrt(log n)-1) & |median|>=0.05 & |raw z|>=sqrt(log n)-%s", c),
        function(r) list(chosen = r$p_sign >= stats::pnorm(sqrt(log(r$n)) - 1) &
                                  abs(r$median) >= 0.05 & abs(r$raw) / se(r) >= sqrt(log(r$n)) - c))
  })
  # the unshrunk estimate tested as BIC would: z^2 >= log n
  # backward elimination under the normal approximation: from the edges
  # whose sign is at least `start` probable, drop the edge of smallest
  # conditional |z| (given the dropped ones at zero) while it is below
  # sqrt(log n), as a stepwise BIC on the Wald likelihood would
  for (start in c(0.5, 0.8)) local({
    start <- start
    add(sprintf("backward BIC from sign>=%s", start), function(r) {
      list(chosen = backward_bic(r$raw, r$covmatrix, r$p_sign >= start, sqrt(log(r$n))))
    })
  })
  add("|raw z|>=sqrt(log n)", function(r) list(chosen = abs(r$raw) / se(r) >= sqrt(log(r$n))))
  # shrunk median beyond a multiple of the standard error
  for (c in c(1, 1.5, 2)) local({
    c <- c
    add(sprintf("|median|>=%s se", c), function(r) list(chosen = abs(r$median) >= c * se(r)))
    add(sprintf("sign>=0.9 & |median|>=%s se", c),
        function(r) list(chosen = r$p_sign >= 0.9 & abs(r$median) >= c * se(r)))
  })
  for (c in c("0.5", "1", "1.5")) for (l in c(0.5, 0.75)) local({
    c <- c; l <- l
    add(sprintf("P(|rho|>%s se)>=%s", c, l), function(r) {
      if (is.null(r$p_above_se)) return(NULL)
      list(chosen = r$p_above_se[, as.numeric(colnames(r$p_above_se)) == as.numeric(c)] >= l)
    })
  })
  for (width in c(0.5, 1, 2)) for (metric in c("Q", "I")) local({
    width <- width; metric <- metric
    add(sprintf("DSS %s, %s sd", metric, width), function(r) {
      if (is.null(r$draws)) return(NULL)
      key <- paste0("dss_", metric)
      m <- r[[key]]
      g <- dss_choice(m, width)
      list(chosen = g != 0, sparse = g)
    })
  })
  rules
}

score_record <- function(r, rules) {
  if (!is.null(r$draws)) {
    r$dss_Q <- dss_models(r, solve(r$covmatrix))
    r$dss_I <- dss_models(r, diag(1 / diag(r$covmatrix)))
  }
  rows <- lapply(names(rules), function(name) {
    out <- rules[[name]](r)
    if (is.null(out)) return(NULL)
    ch <- out$chosen
    s <- scores(r$truth, r$median, ch)
    w <- list(median = r$median, mean = r$mean, refit = refit_weights(r$raw, r$covmatrix, ch),
              projected = refit_weights(r$mean, r$covmatrix, ch),
              projected_median = refit_weights(r$median, r$covmatrix, ch))
    if (!is.null(out$sparse)) w$sparse <- out$sparse
    data.frame(rule = name, p = r$p, density = r$density, n = r$n, rep = r$rep, seed = r$seed,
               s[c("sensitivity", "specificity", "mcc", "selected")],
               mae_median = s$mae,
               mae_mean = mean(abs(ifelse(ch, w$mean, 0) - r$truth)),
               mae_refit = mean(abs(w$refit - r$truth)),
               mae_projected = mean(abs(w$projected - r$truth)),
               mae_projected_median = mean(abs(w$projected_median - r$truth)),
               mae_sparse = if (is.null(w$sparse)) NA else mean(abs(w$sparse - r$truth)),
               ggm_mcc = r$peers$ggmModSelect$mcc %||% NA, ggm_mae = r$peers$ggmModSelect$mae %||% NA,
               ggm_sensitivity = r$peers$ggmModSelect$sensitivity %||% NA,
               ggm_specificity = r$peers$ggmModSelect$specificity %||% NA)
  })
  do.call(rbind, rows)
}
`%||%` <- function(a, b) if (is.null(a)) b else a

summarise_rules <- function(scored) {
  cells <- c("p", "density", "n")
  by_rule <- split(scored, scored$rule)
  tab <- do.call(rbind, lapply(names(by_rule), function(name) {
    s <- by_rule[[name]]
    cell <- stats::aggregate(s[c("mcc", "ggm_mcc", "mae_median", "mae_refit", "mae_mean",
                               "mae_projected", "ggm_mae")],
                             s[cells], mean)
    data.frame(rule = name, networks = nrow(s), sensitivity = mean(s$sensitivity),
               specificity = mean(s$specificity), mcc = mean(s$mcc),
               d_mcc = mean(s$mcc - s$ggm_mcc), se_d = stats::sd(s$mcc - s$ggm_mcc) / sqrt(nrow(s)),
               worst_cell = min(cell$mcc - cell$ggm_mcc),
               cells_ok = sum(cell$mcc >= cell$ggm_mcc - 1e-12), cells = nrow(cell),
               d_mae_median = mean(s$mae_median - s$ggm_mae), d_mae_mean = mean(s$mae_mean - s$ggm_mae),
               d_mae_refit = mean(s$mae_refit - s$ggm_mae),
               d_mae_projected = mean(s$mae_projected - s$ggm_mae),
               d_mae_projected_median = mean(s$mae_projected_median - s$ggm_mae),
               d_mae_sparse = mean(s$mae_sparse - s$ggm_mae),
               mae_ok_median = sum(cell$mae_median <= cell$ggm_mae + 1e-12),
               mae_ok_refit = sum(cell$mae_refit <= cell$ggm_mae + 1e-12),
               mae_ok_projected = sum(cell$mae_projected <= cell$ggm_mae + 1e-12))
  }))
  tab[order(-tab$d_mcc), ]
}

if (!exists("scoring_only")) {
  records <- list()
  for (d in items(opt("stores", ""))) {
    records <- c(records, lapply(list.files(d, "\\.rds$", full.names = TRUE), stored_record))
  }
  edge_files <- items(opt("edges", ""))
  if (length(edge_files)) {
    networks <- do.call(rbind, lapply(items(opt("networks", "")), utils::read.csv))
    edges <- do.call(rbind, lapply(edge_files, readRDS))
    records <- c(records, edges_records(edges, networks))
  }
  cat(length(records), "networks\n")
  rules <- candidate_rules()
  scored <- do.call(rbind, lapply(records, score_record, rules = rules))
  out <- opt("out", "")
  if (nzchar(out)) utils::write.csv(scored, out, row.names = FALSE)
  options(width = 220)
  print(summarise_rules(scored), row.names = FALSE, digits = 3)
}
