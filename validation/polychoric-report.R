# validation/polychoric.md from the table of validation/polychoric.R:
#   Rscript -e 'source("validation/polychoric-report.R"); polychoric_report()'
polychoric_report <- function(table = utils::read.csv("validation/polychoric.csv"),
                              replications = max(table$replications)) {
  f <- function(v, d = 3) formatC(v, format = "f", digits = d)
  rows <- paste0("| ", table$cell, " | ", table$n, " | ", table$replications, " | ",
                 f(table$coverage), " (", f(table$coverage_min), " to ", f(table$coverage_max), ") | ",
                 f(table$variance_ratio), " (", f(table$variance_ratio_min), " to ",
                 f(table$variance_ratio_max), ") | ", f(table$variance_ratio_with_n), " | ",
                 f(table$covariance_correlation), " | ", f(table$covariance_relative_error), " | ",
                 f(table$halves_relative_difference), " |")
  text <- c(
    "# Polychoric partial correlations: coverage and covariance",
    "",
    "Written by `validation/polychoric.R` (run it with the package installed:",
    "`R_LIBS=<lib> nice Rscript validation/polychoric.R 2000`).",
    "",
    paste0("A latent normal network of 8 nodes (a ring of 8 edges and 2 chords, partial ",
           "correlations 0.15 to 0.35 of both signs, 18 zero edges) is cut into ordered ",
           "categories; each replication draws n rows, calls ",
           "`partial_correlations(items, type = \"polychoric\")` (or `\"mixed\"`, with four ",
           "columns ordinal and four continuous) and keeps the estimates and their covariance ",
           "matrix. ", replications, " replications per cell."),
    "",
    "- coverage: share of the intervals estimate +- 1.96 se that hold the true partial correlation, over all edges (range over edges);",
    "- variance ratio: the delta-method variance (mean over replications) over the Monte Carlo variance of the estimates, per edge (mean, range), with the divisor n - p + 1 that `partial_correlations()` uses; `with n` is the same ratio had the divisor been n;",
    "- covariance agreement: the correlation of the off-diagonal entries of the mean delta-method covariance matrix and the Monte Carlo covariance matrix, and their relative difference (Frobenius norm of the difference over that of the Monte Carlo matrix); `halves` is the relative difference of the Monte Carlo covariance matrices of the two halves of the replications, the size of the Monte Carlo noise (about twice the noise of the full run).",
    "",
    "| cell | n | replications | coverage | variance ratio | with n | covariance correlation | relative difference | halves |",
    "|---|---|---|---|---|---|---|---|---|",
    rows)
  writeLines(text, "validation/polychoric.md")
  invisible(text)
}
