# Networks of several groups in one fit. Each group's partial correlations
# and their covariance come from its own rows; the joint inputs rewrite the
# stacked estimates as a common network and group differences, so that the
# differences get a sparsity prior of their own (their own group variance)
# and are shrunk together rather than tested one by one. The permutation
# test of "do the networks differ at all?" is computed here too, since it
# needs the data.

# partial_correlations(data, group = ...) comes here.
group_partial_correlations <- function(data, group, covariance, missing, replicates, seed, type,
                                       permutations) {
  split <- network_groups(data, group, type)
  permutations <- check_whole(permutations, "permutations", min = 0)
  seed <- check_seed(seed)
  run <- function() {
    each <- lapply(split$levels, function(g) {
      rows <- split$data[split$group == g, , drop = FALSE]
      check_group_rows(rows, g, missing)
      partial_correlations(rows, covariance = covariance, missing = missing,
                           replicates = replicates, type = type)
    })
    names(each) <- split$levels
    global <- if (type == "pearson" && permutations > 0) {
      permutation_test(split$data, split$group, split$levels, missing, permutations)
    }
    list(each = each, global = global)
  }
  out <- if (is.null(seed)) run() else with_caller_rng({
    set.seed(seed)
    run()
  })
  joint_inputs(out$each, out$global, split$name)
}

# The data without the group column and the group of every row, with the
# groups' labels in their order of first appearance (a factor's levels that
# occur, for a factor). Ordinal data stay as they are (ordered factors
# among them) for each group's own checks.
network_groups <- function(data, group, type = "pearson") {
  name <- NULL
  labels <- group
  if (is.character(group) && length(group) == 1L) {
    if (!group %in% colnames(data)) {
      input_error("group", "must be a column of `data` or one label per row; `data` has no ",
                  "column \"", group, "\".")
    }
    name <- group
    labels <- if (is.data.frame(data)) data[[group]] else data[, group]
    data <- data[, colnames(data) != group, drop = FALSE]
  }
  if (!is.atomic(labels) || is.null(labels) || !is.null(dim(labels))) {
    input_error("group", "must be a column name of `data` or a vector with one label per row.")
  }
  if (length(labels) != NROW(data)) {
    input_error("group", "must have one label per row of `data` (", NROW(data), "), not ",
                length(labels), ".")
  }
  if (anyNA(labels)) {
    input_error("group", "has missing labels in ", sum(is.na(labels)), " rows; drop those rows ",
                "or give them a group.")
  }
  levels <- if (is.factor(labels)) levels(droplevels(labels)) else unique(as.character(labels))
  if (length(levels) < 2L) {
    input_error("group", "must hold at least two groups; it has ", length(levels), ".")
  }
  if (any(grepl("[][]", levels)) || any(!nzchar(levels))) {
    input_error("group", "has labels that are empty or hold square brackets, which name the ",
                "groups in the estimates: ", show_values(levels[grepl("[][]", levels) | !nzchar(levels)]), ".")
  }
  list(data = if (type == "pearson") network_data(data) else data, group = as.character(labels),
       levels = levels, name = name)
}

# Each group needs enough rows of its own for its partial correlations.
check_group_rows <- function(rows, label, missing) {
  p <- ncol(rows)
  n <- if (missing == "listwise") sum(stats::complete.cases(rows)) else min(crossprod(!is.na(rows)))
  if (n < p + 2) {
    input_error("group", "leaves group \"", label, "\" with ", n,
                if (missing == "listwise") " complete rows" else " rows for its scarcest pair",
                " for ", p, " variables; each group needs at least ", p + 2, ".")
  }
}

# The joint inputs from each group's inputs. Two groups: the common network
# (the groups' precision-weighted mean) and the difference of the first and
# the second, independent of each other. Three or more: one deviation per
# group and a common network, r_g = common + deviation_g, the deviations iid
# under their prior, so that no group is a baseline and the answer does not
# depend on the groups' order; the likelihood's precision in these
# coordinates is singular (adding a constant to the common network and
# taking it from every deviation changes nothing), which the prior on the
# deviations makes up for.
joint_inputs <- function(each, global, group_name) {
  levels <- names(each)
  G <- length(levels)
  first <- each[[1L]]
  edges <- names(first$estimates)
  K <- length(edges)
  for (g in levels[-1L]) {
    if (!identical(names(each[[g]]$estimates), edges)) {
      stop("internal: the groups' networks have different edges")  # one data set, one column set
    }
  }
  r <- vapply(each, function(e) unname(e$estimates), numeric(K))
  covs <- lapply(each, function(e) unname(e$covmatrix))
  maps <- NULL
  sizes <- NULL
  if (G == 2L) {
    # the precision-weighted mean m = (W_1 + W_2)^-1 (W_1 r_1 + W_2 r_2) and
    # the difference d = r_1 - r_2 are independent (their covariance is
    # (W_1 + W_2)^-1 (W_1 V_1 - W_2 V_2) = 0): the likelihood's precision is
    # block diagonal, so is the posterior's under independent priors, and
    # each half is factorised on its own; r_1 = m + (W_1 + W_2)^-1 W_2 d and
    # r_2 = m - (W_1 + W_2)^-1 W_1 d
    blocks <- c("common", "difference")
    names <- c(edges, paste0(edges, " [", levels[1L], " - ", levels[2L], "]"))
    w <- lapply(covs, symmetric_inverse)
    total <- w[[1L]] + w[[2L]]
    pooled <- symmetric_inverse(total)
    estimates <- c(pooled %*% (w[[1L]] %*% r[, 1L] + w[[2L]] %*% r[, 2L]), r[, 1L] - r[, 2L])
    spread <- covs[[1L]] + covs[[2L]]
    covmatrix <- block_diagonal(list(pooled, spread))
    precision <- block_diagonal(list(total, symmetric_inverse(spread)))
    maps <- list(pooled %*% w[[2L]], -pooled %*% w[[1L]])
    sizes <- c(K, K)
  } else {
    # the deviations first and the common network last: the precision is
    # then an arrow (each deviation block coupled with the common block
    # only), which the entries factorise block by block
    blocks <- c("common", "deviation")
    names <- c(paste0(rep(edges, G), " [", rep(levels, each = K), "]"), edges)
    mean <- rowMeans(r)
    estimates <- c(as.vector(r - mean), mean)
    # the inputs (each group's deviation from the groups' mean, and the
    # mean) are a linear map of the stacked estimates: their covariance is
    # map V map'
    map <- rbind(diag(G * K) - kronecker(matrix(1 / G, G, G), diag(K)),
                 kronecker(matrix(1 / G, 1L, G), diag(K)))
    stacked <- block_diagonal(covs)
    covmatrix <- map %*% stacked %*% t(map)
    covmatrix <- (covmatrix + t(covmatrix)) / 2
    precision <- joint_precision(covs)
    sizes <- rep(K, G + 1L)
  }
  dimnames(covmatrix) <- list(names, names)
  if (!is.null(precision)) dimnames(precision) <- list(names, names)
  inputs <- new_model_inputs(stats::setNames(estimates, names), covmatrix,
                             note = "every estimate is shrunk")
  inputs$precision <- precision
  inputs$blocks <- sizes
  inputs$arrow <- G > 2L
  inputs$difference_maps <- maps
  inputs$group <- stats::setNames(factor(if (G == 2L) rep(blocks, each = K)
                                         else rep(rev(blocks), c(G * K, K)), levels = blocks),
                                  names)
  inputs[c("nodes", "edges", "groups", "group_name", "n", "rows", "covariance", "missing", "type")] <-
    list(first$nodes, edges, levels, group_name,
         vapply(each, function(e) as.numeric(e$n), numeric(1)),
         vapply(each, function(e) as.numeric(e$rows), numeric(1)),
         vapply(each, function(e) e$covariance, ""), first$missing, first$type)
  inputs$networks <- lapply(each, function(e) e[c("estimates", "covmatrix", "n")])
  inputs$global <- global
  class(inputs) <- c("parvolen_network_groups", class(inputs))
  inputs
}

symmetric_inverse <- function(v) {
  p <- chol2inv(chol(v))
  (p + t(p)) / 2
}

block_diagonal <- function(blocks) {
  sizes <- vapply(blocks, nrow, integer(1))
  out <- matrix(0, sum(sizes), sum(sizes))
  at <- c(0L, cumsum(sizes))
  for (b in seq_along(blocks)) {
    idx <- at[b] + seq_len(sizes[b])
    out[idx, idx] <- blocks[[b]]
  }
  out
}

# The likelihood's precision in (deviation_1, ..., deviation_G, common):
# with W_g the inverse of group g's covariance, W_g on deviation g's own
# block and between it and the common network, sum(W_g) on the common
# block, zero between two deviations.
joint_precision <- function(covs) {
  K <- nrow(covs[[1L]])
  G <- length(covs)
  w <- lapply(covs, symmetric_inverse)
  out <- matrix(0, (G + 1L) * K, (G + 1L) * K)
  common <- G * K + seq_len(K)
  out[common, common] <- Reduce(`+`, w)
  for (g in seq_len(G)) {
    idx <- (g - 1L) * K + seq_len(K)
    out[common, idx] <- w[[g]]
    out[idx, common] <- w[[g]]
    out[idx, idx] <- w[[g]]
  }
  out
}

# Whether the groups' networks differ at all: the largest standardised
# difference of an edge across the groups, sum_g w_g (r_g - weighted mean)^2
# with w_g the inverse normal-theory variance (for two groups, the squared
# z of r_1 - r_2), against its distribution over permutations of the group
# labels. The data are standardised within groups first, so that groups
# that differ only in means or variances are exchangeable. The largest of
# the edges' statistics also gives every edge a p-value adjusted for all of
# them (the step-free max-T method): the share of permutations whose largest
# statistic reaches the edge's own.
permutation_test <- function(x, group, levels, missing, permutations) {
  if (missing == "listwise") {
    keep <- stats::complete.cases(x)
    x <- x[keep, , drop = FALSE]
    group <- group[keep]
  }
  for (g in levels) {
    rows <- group == g
    centre <- colMeans(x[rows, , drop = FALSE], na.rm = TRUE)
    spread <- apply(x[rows, , drop = FALSE], 2L, stats::sd, na.rm = TRUE)
    x[rows, ] <- sweep(sweep(x[rows, , drop = FALSE], 2L, centre), 2L, spread, "/")
  }
  index <- match(group, levels)
  observed <- edge_statistics(x, index, length(levels), missing)
  if (is.null(observed)) return(NULL)
  largest <- numeric(permutations)
  for (b in seq_len(permutations)) {
    s <- edge_statistics(x, sample(index), length(levels), missing)
    largest[b] <- if (is.null(s)) Inf else max(s)
  }
  top <- max(observed)
  list(statistic = "largest squared standardised edge difference", value = top,
       p_value = (1 + sum(largest >= top)) / (permutations + 1),
       permutations = permutations, null_95 = unname(stats::quantile(largest, 0.95)),
       edge_statistics = observed,
       edge_p_adjusted = vapply(observed, function(s) (1 + sum(largest >= s)) / (permutations + 1),
                                numeric(1)))
}

# Each edge's standardised spread of the groups' partial correlations, or
# NULL when a group's covariance matrix cannot be inverted.
edge_statistics <- function(x, index, G, missing) {
  use <- if (missing == "listwise") "everything" else "pairwise.complete.obs"
  p <- ncol(x)
  K <- p * (p - 1L) / 2L
  r <- w <- matrix(0, K, G)
  for (g in seq_len(G)) {
    rows <- x[index == g, , drop = FALSE]
    s <- stats::cov(rows, use = use)
    if (!all(is.finite(s))) return(NULL)
    omega <- network_precision(s, NULL)
    if (is.null(omega)) return(NULL)
    n <- if (missing == "listwise") nrow(rows) else min(crossprod(!is.na(rows)))
    r[, g] <- precision_partials(omega)
    w[, g] <- (n - p + 1) / pmax((1 - r[, g]^2)^2, 1e-12)
  }
  centre <- rowSums(w * r) / rowSums(w)
  rowSums(w * (r - centre)^2)
}

#' @export
print.parvolen_network_groups <- function(x, ...) {
  check_unused_dots(list(...), "print()")
  G <- length(x$groups)
  K <- length(x$edges)
  cat("Partial correlations of ", length(x$nodes), " variables in ", G, " groups",
      if (!is.null(x$group_name)) paste0(" of `", x$group_name, "`"), ": ", K, " edges each\n",
      sep = "")
  cat("Observations: ", paste0(x$groups, " ", x$n, collapse = ", "), "\n", sep = "")
  cat("Joint inputs: the common network (", if (G == 2L) "the groups' weighted mean" else
        "one value per edge", ") and ", if (G == 2L) paste0("the difference ", x$groups[1L], " - ",
                                                            x$groups[2L])
      else paste0("each group's deviation from it"), ", ", length(x$estimates),
      " estimates, each block under its own group variance\n", sep = "")
  if (!is.null(x$global)) {
    cat("Do the networks differ? ", x$global$statistic, " ", format(signif(x$global$value, 3)),
        ", permutation p = ", format(signif(x$global$p_value, 2)), " (",
        x$global$permutations, " permutations of the group labels)\n", sep = "")
  }
  cat("parvolen() fits them jointly; compare_networks(fit) reads the differences.\n")
  invisible(x)
}
