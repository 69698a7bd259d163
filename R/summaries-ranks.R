# Rank normalisation (posterior's z_scale() of the split chains: the normal
# score of each draw's fractional rank, tied draws sharing the mean of their
# ranks), read off the sorted draws instead of ranking again.

# The rank-normalised split draws of each column of `sorted` (from
# sort_columns()), in the padded layout, for the bulk ESS and Rhat. The
# sorted order gives each kept draw its whole rank; the columns flagged in
# `may_tie` are then checked for runs of equal draws, which share a rank.
split_z_scores <- function(sorted, may_tie, layout) {
  n_split_draws <- layout$n_split * layout$split_length
  destination <- layout$to_padded[sorted$order_in_block]
  sorted_draws <- sorted$draws
  if (layout$drops_middle) {
    kept <- destination > 0L
    sorted_draws <- sorted_draws[kept]
    destination <- destination[kept]
  }
  z <- numeric(layout$n_split * layout$padded_length * layout$n_vars)
  z[destination] <- layout$scores$whole
  for (j in which(may_tie)) {
    column <- (j - 1L) * n_split_draws + seq_len(n_split_draws)
    column_draws <- sorted_draws[column]
    if (isTRUE(is.unsorted(column_draws, strictly = TRUE))) {
      ties <- average_ties(column_draws, layout$scores)
      z[destination[column[ties$at]]] <- ties$z
    }
  }
  z
}

# Runs of equal values in the sorted vector `sorted_values` share the mean
# of their ranks: `at`, the places (in the sorted order) of the values in
# runs, and `z`, their scores.
average_ties <- function(sorted_values, scores) {
  n <- length(sorted_values)
  equal_to_next <- which(sorted_values[-1L] == sorted_values[-n])
  new_run <- diff(equal_to_next) != 1L
  run_start <- equal_to_next[c(TRUE, new_run)]
  run_length <- equal_to_next[c(new_run, TRUE)] + 2L - run_start
  # a run from place f of length m has the mean rank f + (m - 1) / 2
  list(at = rep(run_start - 1L, run_length) + sequence(run_length),
       z = rep(scores$by_half_rank[2L * run_start + run_length - 2L], run_length))
}

# The chain means and the sum over the split chains of the centred squares
# of the rank-normalised folded draws |x - median|, which are all the
# folded Rhat needs, one variable at a time (compact layout). Columns not
# `foldable` are left at 0. `may_tie` flags, for split_z_scores(), the
# columns whose draws may hold equal values: a foldable column without ties
# among its folded draws on either side of the median has none.
folded_rank_moments <- function(sorted, medians, n_at_or_below, foldable, layout) {
  n_draws <- nrow(sorted$draws)
  n_vars <- ncol(sorted$draws)
  means <- matrix(0, layout$n_split, n_vars)
  squares <- numeric(n_vars)
  may_tie <- !foldable
  # the split place of each draw of one variable, by its place in the variable
  to_compact <- layout$to_compact[seq_len(n_draws)]
  for (j in which(foldable)) {
    column <- (j - 1L) * n_draws + seq_len(n_draws)
    folded <- fold_sorted(sorted$draws[column], medians[j], n_at_or_below[j])
    destination <- to_compact[sorted$order_in_block[column][folded$from] - (j - 1L) * n_draws]
    scored <- folded_z_scores(folded, destination, layout)
    may_tie[j] <- scored$may_tie
    means[, j] <- .colMeans(scored$z, layout$split_length, layout$n_split)
    squares[j] <- sum((scored$z - rep(means[, j], each = layout$split_length))^2)
  }
  list(means = as.vector(means), squares = squares, may_tie = may_tie)
}

# The folded draws |x - median| of one variable in increasing order, from its
# sorted draws, of which the first `n_below` are at or below the median:
# those, reversed, merged with the others. `below` and `above` are the two
# runs (each increasing), `at_below` the places of the first in the merged
# order (before any equal value of the second), `at_above` those of the
# second, and `from` the place in the sorted draws of each folded draw.
fold_sorted <- function(sorted_column, median, n_below) {
  n_draws <- length(sorted_column)
  from_below <- n_below + 1L - seq_len(n_below)
  from_above <- n_below + seq_len(n_draws - n_below)
  # equal to |x - median|: a subtraction is exact under negation
  below <- median - sorted_column[from_below]
  above <- sorted_column[from_above] - median
  above_before <- findInterval(below, above, left.open = TRUE)
  at_below <- seq_len(n_below) + above_before
  is_below <- logical(n_draws)
  is_below[at_below] <- TRUE
  at_above <- which(!is_below)
  from <- integer(n_draws)
  from[at_below] <- from_below
  from[at_above] <- from_above
  list(below = below, above = above, at_below = at_below, at_above = at_above,
       above_before = above_before, from = from)
}

# Normal scores of the ranks of folded draws, in the compact layout
# (`destination`: the split place of each folded draw in order, 0 if
# dropped). Two increasing runs without ties can only tie across, in
# adjacent places: those pairs share their rank. Otherwise the ties are
# searched for in the merged order.
folded_z_scores <- function(folded, destination, layout) {
  z <- numeric(layout$n_split * layout$split_length)
  may_tie <- is.unsorted(folded$below, strictly = TRUE) || is.unsorted(folded$above, strictly = TRUE)
  if (!may_tie && !layout$drops_middle) {
    z[destination] <- layout$scores$whole
    pair <- folded$at_below[which(folded$above[folded$above_before + 1L] == folded$below)]
    if (length(pair)) z[destination[c(pair, pair + 1L)]] <- layout$scores$by_half_rank[2L * pair]
    return(list(z = z, may_tie = FALSE))
  }
  values <- numeric(length(destination))
  values[folded$at_below] <- folded$below
  values[folded$at_above] <- folded$above
  if (layout$drops_middle) {
    kept <- destination > 0L
    values <- values[kept]
    destination <- destination[kept]
  }
  z[destination] <- layout$scores$whole
  if (is.unsorted(values, strictly = TRUE)) {
    ties <- average_ties(values, layout$scores)
    z[destination[ties$at]] <- ties$z
  }
  list(z = z, may_tie = may_tie)
}
