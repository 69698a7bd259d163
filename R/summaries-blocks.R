# The fast path of summarise_columns(): blocks of variables at a time.
#
# One sort per variable serves every statistic: the median and the
# quantiles are read off the sorted draws, the ranks of the draws are their
# places in it, the ranks of the folded draws |x - median| come from
# merging the two sorted runs on either side of the median
# (R/summaries-ranks.R), and the draws at or below a quantile, whose
# indicator the tail ESS needs, are a prefix of it (R/summaries-ess.R).

# summarise_columns() by blocks of `block` variables: a block's temporaries
# stay small (a few MB), which matters more here than fewer, larger calls
# (bench/README.md).
fast_summaries <- function(arr, probs, variables, diagnostics, block) {
  dims <- dim(arr)
  variables <- as.integer(variables)
  table <- empty_summary_table(dimnames(arr)[[3L]][variables], length(variables))
  layout <- split_layout(dims[1L], dims[2L], min(block, length(variables)))
  for (rows in block_rows(length(variables), block)) {
    draws <- read_block(arr, variables[rows], dims[1L] * dims[2L])
    table[rows, ] <- summarise_block(draws, layout, probs, diagnostics)
  }
  as.data.frame(table)
}

# The rows of the result, `block` at a time.
block_rows <- function(n_rows, block) {
  starts <- seq.int(1L, by = block, length.out = ceiling(n_rows / block))
  lapply(starts, function(start) start:min(n_rows, start + block - 1L))
}

# The draws of the variables `which` of `arr`, one column each. The draws of
# a variable are contiguous in the array, so a run of consecutive variables
# is read as one stretch, without building an index per draw.
read_block <- function(arr, which, draws_per_variable) {
  first <- which[1L]
  positions <- if (identical(which, first - 1L + seq_along(which))) {
    ((first - 1L) * draws_per_variable + 1L):((first - 1L + length(which)) * draws_per_variable)
  } else {
    rep((which - 1L) * draws_per_variable, each = draws_per_variable) + seq_len(draws_per_variable)
  }
  draws <- .subset(arr, positions)
  dim(draws) <- c(draws_per_variable, length(which))
  draws
}

# The statistics of one block of draws (one column per variable): a matrix
# with the columns SUMMARY_COLUMNS, without their names.
summarise_block <- function(draws, layout, probs, diagnostics) {
  n_draws <- nrow(draws)
  n_vars <- ncol(draws)
  result <- matrix(NA_real_, n_vars, length(SUMMARY_COLUMNS))
  result[, 1L] <- .colMeans(draws, n_draws, n_vars)
  result[, 3L] <- sqrt(.colSums((draws - rep(result[, 1L], each = n_draws))^2, n_draws, n_vars) /
                         (n_draws - 1L))
  sorted <- sort_columns(draws)
  rm(draws)
  result[, c(2L, 4L, 5L)] <- column_quantiles(sorted$draws, c(0.5, probs))
  # a missing draw makes every quantile NA (the sort put it last)
  result[is.na(result[, 1L]), c(2L, 4L, 5L)] <- NA_real_
  if (!diagnostics || layout$iterations < 2L) return(result)

  rankable <- rankable_columns(sorted$draws)
  if (!any(rankable)) return(result)
  # rhat, ess_bulk, ess_tail
  result[rankable, 6:8] <- block_diagnostics(keep_sorted_columns(sorted, which(rankable)),
                                             result[rankable, 2L], layout)
  result
}

# Each column sorted, missing values last: `draws`, the sorted values, and
# `order_in_block`, the place of each of them among the block's draws.
sort_columns <- function(draws) {
  n_draws <- nrow(draws)
  order_in_block <- order(rep(seq_len(ncol(draws)), each = n_draws), draws, method = "radix")
  sorted <- draws[order_in_block]
  dim(sorted) <- dim(draws)
  list(draws = sorted, order_in_block = order_in_block)
}

# The columns `keep` of sorted draws, as if the block had held only them.
keep_sorted_columns <- function(sorted, keep) {
  if (length(keep) == ncol(sorted$draws)) return(sorted)
  n_draws <- nrow(sorted$draws)
  order_in_block <- matrix(sorted$order_in_block, n_draws)[, keep, drop = FALSE] +
    rep((seq_along(keep) - keep) * n_draws, each = n_draws)
  list(draws = sorted$draws[, keep, drop = FALSE], order_in_block = as.vector(order_in_block))
}

# posterior's rule for Rhat and the bulk ESS, which work on ranks: the draws
# hold no missing value and are not all equal.
rankable_columns <- function(sorted_draws) {
  lowest <- sorted_draws[1L, ]
  highest <- sorted_draws[nrow(sorted_draws), ]
  !is.na(highest) & !(lowest == highest)
}

# posterior's rule for the tail ESS, which works on indicators of the draws
# below quantiles: the draws are finite and span more than the machine
# epsilon.
tail_columns <- function(sorted_draws) {
  lowest <- sorted_draws[1L, ]
  highest <- sorted_draws[nrow(sorted_draws), ]
  is.finite(lowest) & is.finite(highest) & highest - lowest >= .Machine$double.eps
}

# Type 7 quantiles (as stats::quantile()) of each column of sorted values;
# one row per column, one column per probability.
column_quantiles <- function(sorted_draws, probs) {
  n_draws <- nrow(sorted_draws)
  n_vars <- ncol(sorted_draws)
  column_start <- rep((seq_len(n_vars) - 1L) * n_draws, each = length(probs))
  index <- 1 + (n_draws - 1) * probs
  lower_index <- floor(index)
  upper_index <- ceiling(index)
  quantiles <- sorted_draws[column_start + lower_index]
  upper_value <- sorted_draws[column_start + upper_index]
  weight <- rep(index - lower_index, n_vars)
  # (a missing value makes the comparison NA: summarise_block() sets such
  # quantiles NA)
  interpolate <- which(rep(index > lower_index, n_vars) & upper_value != quantiles)
  quantiles[interpolate] <- ((1 - weight) * quantiles + weight * upper_value)[interpolate]
  matrix(quantiles, n_vars, length(probs), byrow = TRUE)
}

# How many of the sorted draws in the columns `columns` are at or below
# `cut`, which is (about) their quantile at `prob`: checked at the
# quantile's place, searched for where ties or rounding move it.
count_at_or_below <- function(sorted_draws, cut, prob, columns = seq_len(ncol(sorted_draws))) {
  n_draws <- nrow(sorted_draws)
  count <- rep(as.integer(floor(1 + (n_draws - 1) * prob)), length(columns))
  column_start <- (columns - 1L) * n_draws
  next_value <- if (count[1L] < n_draws) sorted_draws[column_start + count + 1L] else rep(Inf, length(columns))
  found <- sorted_draws[column_start + count] <= cut & next_value > cut
  for (j in which(!(found %in% TRUE))) {
    count[j] <- findInterval(cut[j], sorted_draws[column_start[j] + seq_len(n_draws)])
  }
  count
}

# Rhat, bulk ESS and tail ESS (a matrix of three columns) of rankable
# sorted draws with the given medians.
block_diagnostics <- function(sorted, medians, layout) {
  n_vars <- ncol(sorted$draws)
  layout <- narrow_layout(layout, n_vars)
  result <- matrix(NA_real_, n_vars, 3L)

  # an infinite median folds the draws equal to it to NaN, where posterior's
  # Rhat is NA
  foldable <- is.finite(medians)
  folded <- folded_rank_moments(sorted, medians, count_at_or_below(sorted$draws, medians, 0.5),
                                foldable, layout)
  folded_rhat <- split_rhat(folded$means, folded$squares, layout)
  folded_rhat[!foldable] <- NA_real_

  bulk <- segment_source(split_z_scores(sorted, folded$may_tie, layout), layout)
  result[, 2L] <- split_ess(bulk)
  result[, 1L] <- pmax(split_rhat(bulk$means, bulk$squares, layout), folded_rhat)
  rm(bulk)

  with_tail <- which(tail_columns(sorted$draws))
  if (length(with_tail)) {
    cuts <- column_quantiles(sorted$draws, c(0.05, 0.95))[with_tail, , drop = FALSE]
    at_or_below <- cbind(count_at_or_below(sorted$draws, cuts[, 1L], 0.05, with_tail),
                         count_at_or_below(sorted$draws, cuts[, 2L], 0.95, with_tail))
    result[with_tail, 3L] <- tail_ess(sorted$order_in_block, with_tail, at_or_below, layout)
  }
  result
}
