# Partial correlations of ordinal items (and of ordinal items mixed with
# continuous variables): lavaan's lavCor() gives the polychoric,
# polyserial and Pearson correlations and the asymptotic covariance of its
# sample statistics; the delta method carries that covariance to the
# correlations and on to the partial correlations.

ordinal_partial_correlations <- function(data, type, covariance, missing) {
  if (covariance != "normal") {
    input_error("covariance", "must be \"normal\" for type = \"", type, "\": the covariance of ",
                "polychoric partial correlations comes from lavaan's asymptotic covariance by ",
                "the delta method (a bootstrap would rerun lavCor() for every resample).")
  }
  if (missing != "listwise") {
    input_error("missing", "must be \"listwise\" for type = \"", type, "\"; pairwise deletion ",
                "is available for type = \"pearson\".")
  }
  need_package("lavaan", paste0("partial_correlations(type = \"", type, "\")"), "r-cran-lavaan")
  columns <- ordinal_columns(data, type)
  x <- network_data(columns$codes)
  rows <- nrow(x)
  x <- x[stats::complete.cases(x), , drop = FALSE]
  check_ordinal_data(x, columns$ordinal, rows)
  stats <- lavaan_correlations(x, columns$ordinal)
  omega <- network_precision(stats$r, "data")
  rho <- precision_partials(omega)
  jacobian <- partials_jacobian(stats$r) %*% stats$jacobian
  n <- nrow(x)
  covmatrix <- jacobian %*% stats$gamma %*% t(jacobian) / (n - ncol(x) + 1)
  covmatrix <- (covmatrix + t(covmatrix)) / 2
  nodes <- colnames(x)
  edge_names <- pair_names(nodes)
  dimnames(covmatrix) <- list(edge_names, edge_names)
  inputs <- new_model_inputs(stats::setNames(rho, edge_names), covmatrix,
                             note = "every partial correlation is shrunk")
  inputs[c("nodes", "n", "rows", "covariance", "missing", "replicates", "type", "ordinal",
           "correlations")] <-
    list(nodes, n, rows, covariance, missing, NULL, type, stats::setNames(columns$ordinal, nodes),
         stats$r)
  class(inputs) <- c("parvolen_partial_correlations", class(inputs))
  inputs
}

# The columns as numbers and which of them are ordinal. Ordered factors and
# logical columns are ordinal (their codes in level order); numeric columns
# are ordinal for type "polychoric" and continuous for "mixed". Unordered
# factors and text are refused: their order is not known.
ordinal_columns <- function(data, type) {
  if (is.matrix(data) && is.numeric(data)) data <- as.data.frame(data)
  if (!is.data.frame(data)) {
    input_error("data", "must be a data frame or a numeric matrix, not an object of class ",
                class(data)[1L], ".")
  }
  ordered <- vapply(data, function(column) is.ordered(column) || is.logical(column), logical(1))
  unordered <- vapply(data, function(column) !is.numeric(column) && !is.ordered(column) &&
                        !is.logical(column), logical(1))
  if (any(unordered)) {
    input_error("data", "has columns that are neither numbers nor ordered categories: ",
                show_values(names(data)[unordered]), ". Make them ordered factors with ",
                "ordered(column, levels = ...), the levels from lowest to highest.")
  }
  if (type == "mixed" && !any(ordered)) {
    input_error("data", "has no ordinal column: for type = \"mixed\", make the ordinal columns ",
                "ordered factors (ordered()) and leave the continuous ones numeric, or use ",
                "type = \"polychoric\" when every column is ordinal.")
  }
  codes <- data
  codes[ordered] <- lapply(data[ordered], as.integer)
  list(codes = codes, ordinal = if (type == "polychoric") rep(TRUE, ncol(data)) else unname(ordered))
}

# Ordinal columns hold whole numbers in few categories (at least two in the
# complete rows); there must be rows enough for the correlations.
check_ordinal_data <- function(x, ordinal, rows) {
  check_network_rows(nrow(x), ncol(x))
  nodes <- colnames(x)
  levels <- vapply(seq_len(ncol(x)), function(j) length(unique(x[, j])), integer(1))
  constant <- levels < 2L
  if (any(constant)) {
    input_error("data", "has constant columns (in the complete rows): ", show_values(nodes[constant]), ".")
  }
  fractional <- ordinal & colSums(x != round(x)) > 0
  if (any(fractional)) {
    input_error("data", "has ordinal columns with values that are not whole numbers: ",
                show_values(nodes[fractional]), ". Code categories as whole numbers or ordered ",
                "factors, or use type = \"mixed\" with these columns numeric (continuous).")
  }
  many <- ordinal & levels > 20L
  if (any(many)) {
    input_error("data", "has ordinal columns with more than 20 categories: ",
                show_values(nodes[many]), ". Treat them as continuous: type = \"mixed\", with the ",
                "ordinal columns as ordered factors and these numeric.")
  }
  invisible(x)
}

# lavaan's correlations of the columns: list(r = the correlation matrix,
# gamma = the asymptotic covariance (n times the covariance) of the sample
# statistics they are made of, jacobian = the derivatives of the
# correlations (upper triangle, column by column) in those statistics).
# Continuous columns are standardised first, which lavCor() needs to fit
# them beside ordinal ones; their variances stay among the statistics, so
# the correlations' covariance accounts for the scaling.
lavaan_correlations <- function(x, ordinal) {
  nodes <- colnames(x)
  frame <- as.data.frame(x)
  frame[ordinal] <- lapply(frame[ordinal], ordered)
  frame[!ordinal] <- lapply(frame[!ordinal], function(v) (v - mean(v)) / stats::sd(v))
  fit <- tryCatch(
    lavaan::lavCor(frame, ordered = nodes[ordinal], se = "robust.sem", output = "fit"),
    error = function(e) input_error("data", "could not be turned into correlations by ",
                                    "lavaan::lavCor(): ", conditionMessage(e)))
  w <- lavaan::lavInspect(fit, "wls.obs")
  gamma <- lavaan::lavInspect(fit, "gamma")
  if (is.list(gamma)) gamma <- gamma[[1L]]
  dimnames(gamma) <- list(names(w), names(w))
  statistic <- function(a, b) {
    at <- match(c(paste0(a, "~~", b), paste0(b, "~~", a)), names(w))
    at[!is.na(at)][1L]
  }
  up <- which(upper.tri(diag(length(nodes))), arr.ind = TRUE)
  variance <- vapply(nodes, function(v) if (ordinal[match(v, nodes)]) NA_integer_ else statistic(v, v),
                     integer(1))
  used <- unique(c(mapply(function(i, j) statistic(nodes[i], nodes[j]), up[, 1L], up[, 2L]),
                   variance[!is.na(variance)]))
  jacobian <- matrix(0, nrow(up), length(used))
  r <- diag(length(nodes))
  for (e in seq_len(nrow(up))) {
    i <- up[e, 1L]
    j <- up[e, 2L]
    pair <- match(statistic(nodes[i], nodes[j]), used)
    scale <- prod(sqrt(w[variance[c(i, j)][!is.na(variance[c(i, j)])]]))
    r[i, j] <- r[j, i] <- w[[used[pair]]] / scale
    jacobian[e, pair] <- 1 / scale
    for (v in variance[c(i, j)][!is.na(variance[c(i, j)])]) {
      jacobian[e, match(v, used)] <- -r[i, j] / (2 * w[[v]])
    }
  }
  dimnames(r) <- list(nodes, nodes)
  list(r = r, gamma = gamma[used, used, drop = FALSE], jacobian = jacobian)
}

# The derivatives of the partial correlations (upper triangle, column by
# column) in the correlations (the same order): with Omega = solve(r) and
# rho_ij = -Omega_ij / sqrt(Omega_ii Omega_jj), a change dr_kl = dr_lk
# changes Omega by -Omega (E_kl + E_lk) Omega.
partials_jacobian <- function(r) {
  omega <- solve(r)
  up <- which(upper.tri(r), arr.ind = TRUE)
  i <- up[, 1L]
  j <- up[, 2L]
  # dOmega_ab / dr_kl for every pair (a, b) in rows and edge (k, l) in columns
  d_omega <- function(a, b) {
    -(omega[a, i, drop = FALSE] * omega[b, j, drop = FALSE] +
        omega[a, j, drop = FALSE] * omega[b, i, drop = FALSE])
  }
  scale <- sqrt(diag(omega)[i] * diag(omega)[j])
  rho <- -omega[up] / scale
  -d_omega(i, j) / scale -
    rho / 2 * (d_omega(i, i) / diag(omega)[i] + d_omega(j, j) / diag(omega)[j])
}
