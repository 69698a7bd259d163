#!/usr/bin/env Rscript
# When does the normal approximation of a regression's likelihood hold?
#
# Simulated logistic and Poisson regressions over a grid of sizes (n rows, K
# estimates counting the intercept) and effect strengths; each replication is
# fitted by glm(), shrunk by the default call parvolen(model, seed = ...)
# (horseshoe, one group, intercept unpenalized, normal approximation), and
# checked by check_approximation(): the largest shift of a posterior mean
# and of a 95% interval end, in posterior sds, with the Pareto k of the
# reweighting. The shifts are then set against what a user knows before
# fitting: events per estimate (logistic: the rarer outcome's count; Poisson:
# the total count; divided by K).
#
# Usage, with the package installed (R_LIBS at its library), from the source
# tree:
#   Rscript validation/exact/grid.R [--reps 3] [--out validation/exact]
#   Rscript validation/exact/grid.R --report   (tables and figure from grid.csv)
# Writes grid.csv (one row per replication), grid-cells.csv (one row per
# cell), grid-rule.csv (the rule by events per estimate), grid.png, and
# inst/extdata/approximation-grid.csv (the cells and the rule, read by the
# models vignette and ?check_approximation) plus man/figures/approximation-grid.png
# and its copy vignettes/figures/approximation-grid.png.

grid_sizes <- function() {
  expand.grid(family = c("logistic", "poisson"), n = c(50L, 100L, 200L, 500L, 1000L, 2000L, 5000L),
              K = c(5L, 10L, 20L, 40L), effects = c("weak", "strong"), stringsAsFactors = FALSE)
}

# The linear predictor's standard deviation and the baseline of each family:
# logistic at a base rate of 0.3, Poisson at a mean count of 1.
effect_sd <- function(family, effects) {
  switch(paste(family, effects),
         "logistic weak" = 0.5, "logistic strong" = 2,
         "poisson weak" = 0.25, "poisson strong" = 0.75)
}
baseline <- function(family) if (family == "logistic") stats::qlogis(0.3) else 0

# One data set: K - 1 predictors, equicorrelated (0.3) standard normals; a
# third of them (at least two) with effects of equal size and alternating
# sign, scaled to the family's linear-predictor sd; the rest zero.
simulate_regression <- function(family, n, K, effects) {
  p <- K - 1L
  rho <- 0.3
  x <- sqrt(rho) * stats::rnorm(n) + sqrt(1 - rho) * matrix(stats::rnorm(n * p), n, p)
  colnames(x) <- sprintf("x%02d", seq_len(p))
  active <- seq_len(max(2L, round(p / 3)))
  beta <- numeric(p)
  beta[active] <- rep_len(c(1, -1), length(active))
  sigma <- matrix(rho, p, p) + diag(1 - rho, p)
  beta <- beta * effect_sd(family, effects) / sqrt(drop(crossprod(beta, sigma %*% beta)))
  eta <- baseline(family) + drop(x %*% beta)
  y <- if (family == "logistic") stats::rbinom(n, 1L, stats::plogis(eta)) else stats::rpois(n, exp(eta))
  data.frame(y = y, x)
}

events <- function(family, y) if (family == "logistic") min(sum(y), sum(1 - y)) else sum(y)

# The default call as it samples the normal approximation: on builds whose
# default may sample again under the exact likelihood, with likelihood =
# "normal", which the check then measures.
fit_normal <- function(model, seed) {
  args <- list(model, seed = seed)
  if ("likelihood" %in% names(formals(utils::getS3method("parvolen", "default", envir = asNamespace("parvolen"))))) {
    args$likelihood <- "normal"
  }
  do.call(parvolen::parvolen, args)
}

# One replication: the fit, the check and what they say; a model the glm
# could not fit (separation, no events) is recorded as such.
grid_replicate <- function(family, n, K, effects, seed) {
  set.seed(seed)
  d <- simulate_regression(family, n, K, effects)
  fam <- if (family == "logistic") stats::binomial() else stats::poisson()
  glm_warnings <- character()
  model <- withCallingHandlers(stats::glm(y ~ ., fam, d),
                               warning = function(w) {
                                 glm_warnings <<- c(glm_warnings, conditionMessage(w))
                                 invokeRestart("muffleWarning")
                               })
  base <- data.frame(family = family, n = n, K = K, effects = effects, seed = seed,
                     events = events(family, d$y), events_per_estimate = events(family, d$y) / K,
                     glm_warning = length(glm_warnings) > 0L, separated = NA, k = NA_real_,
                     max_shift = NA_real_, max_shift_of = NA_character_, max_shift_mcse = NA_real_,
                     max_end_shift = NA_real_, max_end_shift_of = NA_character_,
                     max_slope_shift = NA_real_, max_slope_shift_of = NA_character_,
                     max_slope_end_shift = NA_real_, moved = NA_integer_,
                     verdict = NA, fit_seconds = NA_real_, check_seconds = NA_real_,
                     stringsAsFactors = FALSE)
  inputs <- parvolen::model_inputs(model)
  base$separated <- length(inputs$separated) > 0L
  fit_warnings <- character()
  t0 <- proc.time()[["elapsed"]]
  fit <- tryCatch(withCallingHandlers(fit_normal(model, seed),
                                      warning = function(w) {
                                        fit_warnings <<- c(fit_warnings, conditionMessage(w))
                                        invokeRestart("muffleWarning")
                                      }),
                  error = function(e) e)
  if (inherits(fit, "error")) return(base)
  base$fit_seconds <- proc.time()[["elapsed"]] - t0
  t0 <- proc.time()[["elapsed"]]
  check <- tryCatch(parvolen::check_approximation(fit), error = function(e) e)
  if (inherits(check, "error")) return(base)
  base$check_seconds <- proc.time()[["elapsed"]] - t0
  tab <- check$table
  worst <- which.max(abs(tab$shift))
  ends <- pmax(abs(tab$lower_shift), abs(tab$upper_shift))
  base$k <- check$k
  base$max_shift <- abs(tab$shift[worst])
  base$max_shift_of <- rownames(tab)[worst]
  base$max_shift_mcse <- tab$shift_mcse[worst]
  base$max_end_shift <- max(ends)
  base$max_end_shift_of <- rownames(tab)[which.max(ends)]
  # the intercept apart: it is where the shifts of a Poisson model sit
  slopes <- rownames(tab) != "(Intercept)"
  worst_slope <- which.max(ifelse(slopes, abs(tab$shift), -Inf))
  base$max_slope_shift <- abs(tab$shift[worst_slope])
  base$max_slope_shift_of <- rownames(tab)[worst_slope]
  base$max_slope_end_shift <- max(ends[slopes])
  base$moved <- length(check$moved)
  base$verdict <- check$verdict
  base
}

grid_run <- function(reps, out, seed0 = 31000L) {
  sizes <- grid_sizes()
  file <- file.path(out, "grid.csv")
  done <- if (file.exists(file)) utils::read.csv(file, stringsAsFactors = FALSE) else NULL
  for (i in seq_len(nrow(sizes))) for (r in seq_len(reps)) {
    s <- sizes[i, ]
    seed <- seed0 + 100L * i + r
    if (!is.null(done) && seed %in% done$seed) next
    t0 <- proc.time()[["elapsed"]]
    row <- grid_replicate(s$family, s$n, s$K, s$effects, seed)
    utils::write.table(row, file, sep = ",", row.names = FALSE, append = file.exists(file),
                       col.names = !file.exists(file))
    message(sprintf("%-8s n %5d K %2d %-6s rep %d: shift %5.2f end %5.2f k %5.2f (%.1f s)",
                    s$family, s$n, s$K, s$effects, r, row$max_shift, row$max_end_shift, row$k,
                    proc.time()[["elapsed"]] - t0))
  }
  utils::read.csv(file, stringsAsFactors = FALSE)
}

# ---- report ---------------------------------------------------------------

# A replication whose reweighting cannot be trusted (k above 0.7, or a
# separated model, whose covariance matrix is no approximation at all) is
# counted apart: its reweighted shifts are not measurements.
unreliable <- function(runs) !is.finite(runs$k) | runs$k > 0.7 | runs$separated %in% TRUE

# What a user can compute before fitting: K / sqrt(events). The shifts grow
# with it in proportion (the curvature of the likelihood in the intercept's
# direction changes with the coefficients that the prior pulls away from the
# estimates, about one posterior sd each, so the intercept moves by about
# K / (2 sqrt(events)) of its sds in a Poisson model).
size_ratio <- function(runs) runs$K / sqrt(pmax(runs$events, 1))

# One row per cell: the median and the largest of the replications' largest
# shifts, of any estimate and of the coefficients other than the intercept.
grid_cells <- function(runs) {
  runs$unreliable <- unreliable(runs)
  key <- interaction(runs$family, runs$n, runs$K, runs$effects, drop = TRUE, lex.order = TRUE)
  cells <- do.call(rbind, lapply(split(runs, key), function(d) {
    ok <- !d$unreliable
    pick <- function(v, f) if (any(ok)) f(v[ok]) else NA_real_
    data.frame(family = d$family[1], n = d$n[1], K = d$K[1], effects = d$effects[1],
               replications = nrow(d), events = stats::median(d$events),
               events_per_estimate = stats::median(d$events_per_estimate),
               K_per_root_events = stats::median(size_ratio(d)),
               unreliable = sum(d$unreliable), k_max = pick(d$k, max),
               shift_median = pick(d$max_shift, stats::median), shift_max = pick(d$max_shift, max),
               end_shift_max = pick(d$max_end_shift, max),
               slope_shift_median = pick(d$max_slope_shift, stats::median),
               slope_shift_max = pick(d$max_slope_shift, max),
               stringsAsFactors = FALSE)
  }))
  cells <- cells[order(cells$family, cells$effects != "weak", cells$K, cells$n), ]
  rownames(cells) <- NULL
  cells
}

# The rule: bands of K / sqrt(events) and, per band and family, how many
# replications had a mean move by more than 0.1 posterior sd (an unreliable
# replication counts as one that did), the largest shifts seen, and the
# events per estimate of the band.
ratio_bands <- c(0, 0.1, 0.2, 0.5, 1, 2, Inf)
grid_rule <- function(runs) {
  labels <- c(sprintf("%g to %g", utils::head(ratio_bands, -2), utils::head(utils::tail(ratio_bands, -1), -1)),
              sprintf("%g or more", ratio_bands[length(ratio_bands) - 1L]))
  runs$band <- cut(size_ratio(runs), ratio_bands, right = FALSE, labels = labels)
  runs$unreliable <- unreliable(runs)
  rows <- lapply(split(runs, list(runs$family, runs$band), drop = TRUE), function(d) {
    good <- d[!d$unreliable, ]
    top <- function(v) if (nrow(good)) max(v) else NA_real_
    data.frame(family = d$family[1], K_per_root_events = as.character(d$band[1]),
               replications = nrow(d), unreliable = sum(d$unreliable),
               over_0.1 = sum(d$unreliable | d$max_shift > 0.1),
               slope_over_0.1 = sum(d$unreliable | d$max_slope_shift > 0.1),
               shift_median = if (nrow(good)) stats::median(good$max_shift) else NA_real_,
               shift_max = top(good$max_shift), end_shift_max = top(good$max_end_shift),
               slope_shift_max = top(good$max_slope_shift),
               events_per_estimate_min = min(d$events_per_estimate),
               events_per_estimate_max = max(d$events_per_estimate),
               stringsAsFactors = FALSE)
  })
  rule <- do.call(rbind, rows)
  rule <- rule[order(rule$family, match(rule$K_per_root_events, labels)), ]
  rownames(rule) <- NULL
  rule
}

# The shift per unit of K / sqrt(events): median and 90% quantile over the
# reliable replications, per family and for the intercept included or not.
grid_slopes <- function(runs) {
  ok <- runs[!unreliable(runs), ]
  do.call(rbind, lapply(split(ok, ok$family), function(d) {
    r <- size_ratio(d)
    data.frame(family = d$family[1], replications = nrow(d),
               any_median = stats::median(d$max_shift / r), any_q90 = stats::quantile(d$max_shift / r, 0.9),
               slope_median = stats::median(d$max_slope_shift / r),
               slope_q90 = stats::quantile(d$max_slope_shift / r, 0.9), row.names = NULL)
  }))
}

grid_figure <- function(runs, file) {
  grDevices::png(file, width = 1500, height = 700, res = 150)
  on.exit(grDevices::dev.off())
  graphics::par(mfrow = c(1, 2), mar = c(4, 5, 2.2, 0.8), mgp = c(2.4, 0.7, 0), cex = 0.85)
  cols <- c("5" = "#1b9e77", "10" = "#d95f02", "20" = "#7570b3", "40" = "#e7298a")
  ratio <- size_ratio(runs)
  for (fam in c("logistic", "poisson")) {
    take <- runs$family == fam
    d <- runs[take, ]
    x <- ratio[take]
    bad <- unreliable(d)
    y <- pmin(pmax(ifelse(bad, 4, d$max_shift), 0.005), 4)
    slope <- pmin(pmax(d$max_slope_shift, 0.005), 4)
    graphics::plot(x, y, log = "xy", type = "n", xlab = "K / sqrt(events)",
                   ylab = "", ylim = c(0.005, 4),
                   xlim = range(ratio), main = c(logistic = "Logistic regressions", poisson = "Poisson regressions")[[fam]],
                   axes = FALSE)
    graphics::axis(1, at = c(0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10),
                   labels = c("0.05", "0.1", "0.2", "0.5", "1", "2", "5", "10"))
    graphics::axis(2, at = c(0.01, 0.03, 0.1, 0.3, 1, 3), labels = c("0.01", "0.03", "0.1", "0.3", "1", "3"),
                   las = 1)
    graphics::box()
    graphics::title(ylab = "largest shift of a mean (posterior sds)", line = 3.3)
    graphics::abline(h = 0.1, col = "grey40", lty = 2)
    graphics::lines(c(0.01, 10), 0.5 * c(0.01, 10), col = "grey60")
    graphics::points(x[!bad], slope[!bad], col = cols[as.character(d$K[!bad])], pch = 1, cex = 0.7)
    graphics::points(x, y, col = cols[as.character(d$K)], pch = ifelse(bad, 4, 16), cex = 0.8)
  }
  graphics::legend("bottomright", bty = "n", cex = 0.7,
                   legend = c(sprintf("K = %s", names(cols)), "any estimate", "the coefficients (no intercept)",
                              "k > 0.7 or separated", "0.5 K / sqrt(events)"),
                   col = c(cols, "grey30", "grey30", "grey30", "grey60"),
                   pch = c(rep(15, 4), 16, 1, 4, NA), lty = c(rep(NA, 7), 1))
  invisible(file)
}

md_table <- function(df, digits = 2) {
  fmt <- vapply(df, function(col) {
    if (is.numeric(col)) ifelse(is.na(col), "", ifelse(col == round(col), formatC(col, format = "d", big.mark = ","),
                                                      formatC(col, digits = digits, format = "f")))
    else as.character(col)
  }, character(nrow(df)))
  if (is.null(dim(fmt))) fmt <- matrix(fmt, nrow = 1L)
  c(paste0("| ", paste(names(df), collapse = " | "), " |"),
    paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|"),
    apply(fmt, 1L, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
}

grid_report <- function(runs, out, root) {
  cells <- grid_cells(runs)
  rule <- grid_rule(runs)
  slopes <- grid_slopes(runs)
  utils::write.csv(cells, file.path(out, "grid-cells.csv"), row.names = FALSE)
  utils::write.csv(rule, file.path(out, "grid-rule.csv"), row.names = FALSE)
  utils::write.csv(slopes, file.path(out, "grid-slopes.csv"), row.names = FALSE)
  grid_figure(runs, file.path(out, "grid.png"))
  # what the installed package shows: the rule, the cells and the figure
  extdata <- file.path(root, "inst", "extdata")
  dir.create(extdata, showWarnings = FALSE, recursive = TRUE)
  rounded <- function(d) {
    num <- vapply(d, is.double, logical(1))
    d[num] <- lapply(d[num], round, 3)
    d
  }
  utils::write.csv(rounded(cells), file.path(extdata, "approximation-grid.csv"), row.names = FALSE)
  utils::write.csv(rounded(rule), file.path(extdata, "approximation-rule.csv"), row.names = FALSE)
  utils::write.csv(rounded(slopes), file.path(extdata, "approximation-slopes.csv"), row.names = FALSE)
  dir.create(file.path(root, "man", "figures"), showWarnings = FALSE, recursive = TRUE)
  file.copy(file.path(out, "grid.png"), file.path(root, "man", "figures", "approximation-grid.png"),
            overwrite = TRUE)
  # the models vignette's copy: a path relative to the vignette is what both
  # R CMD build and the web site can follow
  file.copy(file.path(out, "grid.png"), file.path(root, "vignettes", "figures", "approximation-grid.png"),
            overwrite = TRUE)
  writeLines(c("# The rule", "", md_table(rule), "", "# Shift per unit of K / sqrt(events)", "",
               md_table(slopes), "", "# Cells", "", md_table(cells)),
             file.path(out, "grid-tables.md"))
  print(rule, digits = 2)
  print(slopes, digits = 2)
  invisible(list(cells = cells, rule = rule, slopes = slopes))
}

grid_main <- function(args = commandArgs(trailingOnly = TRUE)) {
  opt <- function(flag, default) {
    i <- match(flag, args)
    if (is.na(i)) default else args[i + 1L]
  }
  out <- opt("--out", file.path("validation", "exact"))
  root <- opt("--root", ".")
  dir.create(out, showWarnings = FALSE, recursive = TRUE)
  suppressPackageStartupMessages(library(parvolen))
  runs <- if ("--report" %in% args) utils::read.csv(file.path(out, "grid.csv"), stringsAsFactors = FALSE)
          else grid_run(as.integer(opt("--reps", 3L)), out)
  grid_report(runs, out, root)
}

if (sys.nframe() == 0L) grid_main()
