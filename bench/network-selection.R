# Edge selection on simulated Gaussian graphical models with known structure:
# parvolen's default call against bootnet's ggmModSelect and EBICglasso.
#
#   R_LIBS=<lib with parvolen> nice Rscript bench/network-selection.R [options]
#
#   --mode=quick|full|calibrate|speed
#                                 quick: p = 10 and 20, n = 250, 2 replications
#                                 (a few minutes); full: the grid below;
#                                 calibrate: what full runs, on the calibration
#                                 seeds (no peers unless --peers); speed: one
#                                 network per p and density at n = 250 (--n),
#                                 timed --reps times (default 3) in turn: the
#                                 default call sequentially and on two
#                                 workers, sampler = "gibbs" sequentially,
#                                 ggmModSelect and EBICglasso
#   --p=10,20,30,45  --n=100,250,500,1000  --density=0.2,0.4
#   --reps=20        replications per cell (--reps45= for p = 45, default 2;
#                    --reps30= for p = 30, default --reps)
#   --order=cell     cell: every replication of a cell before the next cell;
#                    rep: replication by replication across the cells, so
#                    that a run stopped early leaves the cells balanced
#   --first-rep=1    first replication (to extend a run: the seeds follow
#                    from the cell and the replication's number)
#   --seed-base=     first seed (full 100000, calibrate 500000: apart, so the
#                    rule is chosen on other networks than it is reported on)
#   --methods=       default,ggmModSelect,EBICglasso (or a subset)
#   --priors=        calibrate only: extra horseshoe scales to fit besides the
#                    default, as group_scale values (e.g. 0.04,0.01)
#   --out=           directory of the results (validation/network-selection)
#   --store=         directory for one file per network with what any
#                    selection rule or weight estimate needs, so that rules
#                    are scored offline (validation/network-selection/
#                    score-rules.R) without refitting: the truth, the
#                    estimates and their covariance matrix, n, posterior
#                    summaries of every edge from all draws (quantiles, sign
#                    probabilities, tail probabilities of |rho| beyond fixed
#                    sizes and beyond multiples of its standard error), 500
#                    evenly thinned draws, and the peers' networks
#
# Each replication draws a network: a random graph with the cell's share of
# the p (p - 1) / 2 possible edges, partial correlations uniform on 0.1 to 0.4
# in absolute value with random signs. Where that precision matrix is not
# positive definite (dense graphs from p = 20), the magnitudes above 0.1 are
# scaled down together until its smallest eigenvalue is at least 0.1, so that
# every edge keeps at least 0.1; the mean |rho| of each cell is reported. Then
# n normal observations, and every method gets the same data.
#
# Per network: sensitivity (true edges selected), specificity (absent edges
# not selected), Matthews correlation (MCC), mean absolute error of the
# selected network's weights against the true partial correlations over all
# p (p - 1) / 2 edges (an unselected edge counts as 0), and the elapsed time
# of the method's call. parvolen's weights are coef() (posterior medians) of
# the selected edges; its row "parvolen" is selected() of the default call;
# "parvolen (95% interval)" is the interval rule on the same fit, which
# selected() used before. Times of the default call are with the default
# future plan (sequential chains) unless --plan=multisession.
#
# Output: <out>/<mode>-networks.csv (one row per method and network),
# <out>/<mode>-table.csv (means per method and cell) and
# <out>/<mode>-edges.rds (every edge's posterior summaries under the default
# call, and under the extra priors of calibrate).

opt <- function(name, default) {
  a <- grep(paste0("^--", name, "="), commandArgs(trailingOnly = TRUE), value = TRUE)
  if (length(a)) sub(paste0("^--", name, "="), "", a[1]) else default
}
nums <- function(x) as.numeric(strsplit(x, ",")[[1]])
mode <- opt("mode", "quick")
quick <- mode == "quick"
speed <- mode == "speed"
ps <- nums(opt("p", if (quick) "10,20" else if (speed) "20" else "10,20,30,45"))
ns <- nums(opt("n", if (quick || speed) "250" else "100,250,500,1000"))
densities <- nums(opt("density", if (quick) "0.2" else "0.2,0.4"))
reps <- as.integer(opt("reps", if (quick) "2" else if (speed) "3" else "20"))
reps30 <- as.integer(opt("reps30", reps))
reps45 <- as.integer(opt("reps45", if (quick) "1" else "2"))
first_rep <- as.integer(opt("first-rep", "1"))
seed_base <- as.integer(opt("seed-base", if (mode == "calibrate") "500000" else "100000"))
methods <- strsplit(opt("methods", if (mode == "calibrate" && opt("peers", "no") == "no") "default"
                        else "default,ggmModSelect,EBICglasso"), ",")[[1]]
extra_scales <- if (mode == "calibrate") nums(opt("priors", "")) else numeric()
out <- opt("out", "validation/network-selection")
plan_name <- opt("plan", "sequential")
store <- opt("store", "")
order <- match.arg(opt("order", "cell"), c("cell", "rep"))
if (nzchar(store)) dir.create(store, showWarnings = FALSE, recursive = TRUE)
dir.create(out, showWarnings = FALSE, recursive = TRUE)

suppressPackageStartupMessages({
  library(parvolen)
  if (any(methods != "default")) library(bootnet)
})
# the simulated networks and their scores, shared with the offline scoring
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
source(file.path(dirname(script), "network-simulation.R"))
if (plan_name == "multisession") future::plan(future::multisession, workers = 2)
cat("parvolen", format(packageVersion("parvolen")),
    if (any(methods != "default")) paste("| bootnet", format(packageVersion("bootnet"))),
    "| mode", mode, "| plan", plan_name, "\n")

elapsed <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  value <- expr
  list(value = value, seconds = proc.time()[["elapsed"]] - t0)
}

# Posterior summaries of every edge, enough to apply any candidate rule.
edge_summaries <- function(fit) {
  d <- as.matrix(fit)[, names(fit$estimates), drop = FALSE]
  a <- abs(d)
  data.frame(edge = names(fit$estimates), raw = unname(fit$estimates),
             median = apply(d, 2, stats::median), mean = colMeans(d),
             lower = apply(d, 2, stats::quantile, 0.025),
             upper = apply(d, 2, stats::quantile, 0.975),
             p_positive = colMeans(d > 0),
             p_above_025 = colMeans(a > 0.025), p_above_05 = colMeans(a > 0.05),
             p_above_075 = colMeans(a > 0.075), p_above_10 = colMeans(a > 0.1),
             row.names = NULL)
}

fit_parvolen <- function(x, seed, prior = NULL) {
  inputs <- partial_correlations(x)
  if (is.null(prior)) elapsed(parvolen(inputs, seed = seed))
  else elapsed(parvolen(inputs, prior = prior, seed = seed))
}

run_network <- function(p, density, n, rep, seed) {
  net <- simulate_network(p, density, seed)
  x <- draw_data(net, n, seed + 1L)
  rows <- list()
  edges <- NULL
  kept <- list(p = p, density = density, n = n, rep = rep, seed = seed, truth = net$rho,
               mean_abs_rho = mean(abs(net$rho[net$rho != 0])))
  add <- function(method, weights, chosen, seconds, extra = list()) {
    row <- data.frame(
      method = method, p = p, density = density, n = n, rep = rep, seed = seed,
      mean_abs_rho = mean(abs(net$rho[net$rho != 0])), scores(net$rho, weights, chosen),
      seconds = seconds, stringsAsFactors = FALSE)
    row[names(extra)] <- extra
    rows[[length(rows) + 1L]] <<- row
  }
  if ("default" %in% methods) {
    r <- fit_parvolen(x, seed)
    fit <- r$value
    att <- fit$settings$attempts
    extra <- list(attempts = if (is.null(att)) 1L else nrow(att),
                  iterations = fit$settings$iterations)
    w <- coef(fit)
    if (nzchar(store)) kept <- c(kept, stored_fit(fit, r$seconds, extra$attempts))
    add("parvolen", w, selected(fit), r$seconds, extra)
    ci <- confint(fit)
    add("parvolen (95% interval)", w, ci[, 1] > 0 | ci[, 2] < 0, r$seconds, extra)
    edges <- list(data.frame(prior = "default", p = p, density = density, n = n, rep = rep,
                             seed = seed, truth = net$rho, edge_summaries(fit),
                             seconds = r$seconds, attempts = extra$attempts))
    if (mode == "calibrate") {
      for (s in extra_scales) {
        r2 <- fit_parvolen(x, seed, prior_horseshoe(group_scale = s))
        att <- r2$value$settings$attempts
        edges[[length(edges) + 1L]] <- data.frame(
          prior = paste0("group_scale=", s), p = p, density = density, n = n, rep = rep,
          seed = seed, truth = net$rho, edge_summaries(r2$value), seconds = r2$seconds,
          attempts = if (is.null(att)) 1L else nrow(att))
      }
    }
    edges <- do.call(rbind, edges)
  }
  for (peer in intersect(c("ggmModSelect", "EBICglasso"), methods)) {
    r <- elapsed(suppressMessages(suppressWarnings(
      bootnet::estimateNetwork(x, default = peer, verbose = FALSE))))
    w <- upper(r$value$graph)
    kept[[peer]] <- list(weights = w, seconds = r$seconds)
    add(peer, w, w != 0, r$seconds)
  }
  if (nzchar(store)) {
    saveRDS(kept, file.path(store, sprintf("p%02d-d%02d-n%04d-r%02d.rds", p, round(100 * density),
                                           n, rep)))
  }
  list(rows = bind_fill(rows), edges = edges)
}

# What offline scoring of rules needs from a fit (see --store).
stored_fit <- function(fit, seconds, attempts) {
  d <- as.matrix(fit)[, names(fit$estimates), drop = FALSE]
  se <- sqrt(diag(fit$inputs$covmatrix))
  a <- abs(d)
  probs <- c(0.005, 0.025, 0.05, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95, 0.975, 0.995)
  sizes <- c(0.025, 0.05, 0.075, 0.1, 0.15)
  multiples <- c(0.25, 0.5, 1, 1.5, 2)
  thin <- unique(round(seq(1, nrow(d), length.out = min(500L, nrow(d)))))
  list(estimates = fit$estimates, covmatrix = fit$inputs$covmatrix, seconds = seconds,
       attempts = attempts, iterations = fit$settings$iterations, ndraws = nrow(d),
       mean = colMeans(d), sd = apply(d, 2, stats::sd),
       quantiles = apply(d, 2, stats::quantile, probs),
       p_positive = colMeans(d > 0), p_negative = colMeans(d < 0),
       p_above = vapply(sizes, function(s) colMeans(a > s), numeric(ncol(d))) |>
         `colnames<-`(format(sizes)),
       p_above_se = vapply(multiples, function(m) colMeans(a > rep(m * se, each = nrow(d))),
                           numeric(ncol(d))) |> `colnames<-`(format(multiples)),
       draws = d[thin, , drop = FALSE])
}

bind_fill <- function(frames) {
  cols <- unique(unlist(lapply(frames, names)))
  do.call(rbind, lapply(frames, function(f) {
    for (c in setdiff(cols, names(f))) f[[c]] <- NA
    f[cols]
  }))
}

# Times of one network's fits, each method once per round, in turn.
time_network <- function(p, density, n, rounds) {
  seed <- as.integer(seed_base + p * 1e7 + round(100 * density) * 1e5 + n * 100)
  net <- simulate_network(p, density, seed)
  x <- draw_data(net, n, seed + 1L)
  inputs <- partial_correlations(x)
  run_default <- function(workers, ...) {
    if (workers > 1L) future::plan(future::multisession, workers = workers)
    else future::plan(future::sequential)
    on.exit(future::plan(future::sequential))
    if (workers > 1L) invisible(future.apply::future_lapply(1:2, identity))  # workers up
    r <- elapsed(parvolen(inputs, seed = 1, ...))
    att <- r$value$settings$attempts
    last <- att[nrow(att), ]
    data.frame(seconds = r$seconds, attempts = nrow(att), iterations = last$iterations,
               worst_rhat = last$worst_rhat, min_ess = last$min_ess,
               mcc = scores(net$rho, coef(r$value), selected(r$value))$mcc)
  }
  peer <- function(default) {
    r <- elapsed(suppressMessages(suppressWarnings(
      bootnet::estimateNetwork(x, default = default, verbose = FALSE))))
    w <- upper(r$value$graph)
    data.frame(seconds = r$seconds, attempts = NA, iterations = NA, worst_rhat = NA,
               min_ess = NA, mcc = scores(net$rho, w, w != 0)$mcc)
  }
  methods <- list("parvolen, sequential" = function() run_default(1L),
                  "parvolen, 2 workers" = function() run_default(2L),
                  "parvolen, sampler = \"gibbs\", sequential" = function() run_default(1L, sampler = "gibbs"),
                  "ggmModSelect" = function() peer("ggmModSelect"),
                  "EBICglasso" = function() peer("EBICglasso"))
  rows <- list()
  for (round in seq_len(rounds)) for (m in names(methods)) {
    r <- methods[[m]]()
    rows[[length(rows) + 1L]] <- data.frame(method = m, p = p, density = density, n = n,
                                            round = round, r)
    cat(sprintf("p=%d d=%.1f round %d  %-40s %7.2f s  mcc %.2f\n", p, density, round, m,
                r$seconds, r$mcc))
  }
  do.call(rbind, rows)
}

if (speed) {
  runs <- do.call(rbind, lapply(ps, function(p) do.call(rbind, lapply(densities, function(d)
    time_network(p, d, ns[1], reps)))))
  utils::write.csv(runs, file.path(out, "speed-runs.csv"), row.names = FALSE)
  keys <- c("method", "p", "density", "n")
  tab <- stats::aggregate(runs[c("seconds", "attempts", "worst_rhat", "min_ess", "mcc")],
                          runs[keys], stats::median)
  ggm <- tab[tab$method == "ggmModSelect", c("p", "density", "seconds")]
  names(ggm)[3] <- "ggm_seconds"
  tab <- merge(tab, ggm)
  tab$ratio_to_ggmModSelect <- tab$seconds / tab$ggm_seconds
  tab$ggm_seconds <- NULL
  utils::write.csv(tab, file.path(out, "speed-table.csv"), row.names = FALSE)
  options(width = 160)
  print(tab, row.names = FALSE, digits = 3)
  quit(save = "no")
}

results <- list()
edges <- list()
jobs <- do.call(rbind, lapply(ps, function(p) {
  k <- if (p >= 45) reps45 else if (p == 30) reps30 else reps
  expand.grid(rep = seq.int(first_rep, length.out = k), n = ns, density = densities, p = p)
}))
jobs <- jobs[if (order == "rep") order(jobs$rep, jobs$p, jobs$density, jobs$n)
              else order(jobs$p, jobs$density, jobs$n, jobs$rep), ]
for (j in seq_len(nrow(jobs))) {
  p <- jobs$p[j]; density <- jobs$density[j]; n <- jobs$n[j]; rep <- jobs$rep[j]
  seed <- as.integer(seed_base + p * 1e7 + round(100 * density) * 1e5 + n * 100 + 2 * rep)
  r <- run_network(p, density, n, rep, seed)
  results[[length(results) + 1L]] <- r$rows
  if (!is.null(r$edges)) edges[[length(edges) + 1L]] <- r$edges
  cat(sprintf("p=%d d=%.1f n=%d rep=%d  %s\n", p, density, n, rep,
              paste(sprintf("%s mcc %.2f mae %.3f %.1fs", r$rows$method, r$rows$mcc, r$rows$mae,
                            r$rows$seconds), collapse = " | ")))
  networks <- bind_fill(results)
  utils::write.csv(networks, file.path(out, paste0(mode, "-networks.csv")), row.names = FALSE)
  if (length(edges)) saveRDS(do.call(rbind, edges), file.path(out, paste0(mode, "-edges.rds")))
}

networks <- bind_fill(results)
keys <- c("method", "p", "density", "n")
measures <- c("sensitivity", "specificity", "mcc", "mae", "seconds", "mean_abs_rho")
table <- stats::aggregate(networks[measures], networks[keys], mean)
table$reps <- stats::aggregate(networks$mcc, networks[keys], length)$x
table <- table[order(table$p, table$density, table$n, table$method), ]
utils::write.csv(table, file.path(out, paste0(mode, "-table.csv")), row.names = FALSE)
options(width = 160)
shown <- table
shown[measures] <- lapply(shown[measures], round, 3)
print(shown, row.names = FALSE)
