# Autocovariance sources for split_ess() (R/summaries-ess.R): the sums over
# split chains of the products of centred draws t apart, for as many lags t
# as Geyer's sequence asks for. Two kinds:
# - "segments", for the rank-normalised draws of the bulk ESS;
# - "indicators", for the 0/1 draws of the tail ESS.

# The source of the rank-normalised draws `z` of a block (padded layout).
#
# Lags up to MAX_SEGMENT_LAG come from segments of B = SEGMENT_LENGTH
# consecutive values: the product of every segment with the one k segments
# later holds the lags kB - B + 1 .. kB + B - 1 on its diagonals, so a few
# matrix products give many lags at once. Every variable gets k = 0 and 1
# here (lags up to B, and the trace of the k = 0 product is the sum of
# squares that Rhat needs); segment_lag_sums() adds later segments only for
# the variables whose sequence goes on, and keeps the sums in the source:
# `lag_sums` (a row per lag, a column per variable) and `segments_done`
# (the largest k added, per variable).
segment_source <- function(z, layout) {
  n_vars <- layout$n_vars
  means <- .colSums(z, layout$padded_length, layout$n_split * n_vars) / layout$split_length
  source <- list(kind = "segments", split_length = layout$split_length, n_split = layout$n_split,
                 n_vars = n_vars, means = means, squares = numeric(n_vars),
                 constant = rep(FALSE, n_vars), z = z, layout = layout,
                 lag_sums = matrix(0, MAX_SEGMENT_LAG + SEGMENT_LENGTH, n_vars),
                 segments_done = rep(1L, n_vars))
  within_segment_lags <- seq_len(SEGMENT_LENGTH - 1L)
  for (variable in seq_len(n_vars)) {
    segments <- centred_segments(source, variable)
    within <- tcrossprod(segments)
    source$squares[variable] <- sum(diag(within))
    lag_sums <- source$lag_sums[, variable]
    lag_sums[within_segment_lags] <- diagonal_sums(within, layout)[layout$segments$offsets > 0L]
    source$lag_sums[, variable] <- add_segment_products(lag_sums, segments, 1L, 1L, layout)
  }
  source
}

# The padded split draws of one variable of a segment source, minus their
# split chain's mean (the padding stays zero).
centred_split_draws <- function(source, variable) {
  layout <- source$layout
  per_variable <- layout$padded_length * layout$n_split
  chain_means <- source$means[(variable - 1L) * layout$n_split + seq_len(layout$n_split)]
  run_lengths <- rep(c(layout$split_length, layout$padded_length - layout$split_length), layout$n_split)
  source$z[(variable - 1L) * per_variable + seq_len(per_variable)] -
    rep(rep(chain_means, each = 2L) * c(1, 0), run_lengths)
}

# The same as a matrix with one segment per column.
centred_segments <- function(source, variable) {
  segments <- centred_split_draws(source, variable)
  dim(segments) <- c(SEGMENT_LENGTH, source$layout$segments$per_variable)
  segments
}

# The sums along the diagonals of a SEGMENT_LENGTH-square product, in the
# order of layout$segments$offsets.
diagonal_sums <- function(product, layout) {
  .colSums(c(product, 0)[layout$segments$diagonals], SEGMENT_LENGTH, length(layout$segments$offsets))
}

# `lag_sums` (one variable's sums, a row per lag) plus the products of its
# `segments` with those k later, for k = from..to.
add_segment_products <- function(lag_sums, segments, from, to, layout) {
  for (k in from:to) {
    later <- segments[layout$segments$shifted[[k]]]
    dim(later) <- dim(segments)
    lags <- k * SEGMENT_LENGTH + layout$segments$offsets
    lag_sums[lags] <- lag_sums[lags] + diagonal_sums(tcrossprod(segments, later), layout)
  }
  lag_sums
}

# lag_sums() of a segment source: up to MAX_SEGMENT_LAG from segment
# products, beyond that every lag from the FFT.
segment_lag_sums <- function(source, variables, max_lag) {
  if (max_lag > MAX_SEGMENT_LAG) {
    return(list(source = source, sums = fft_lag_sums(source, variables, max_lag)))
  }
  needed <- (max_lag + SEGMENT_LENGTH - 1L) %/% SEGMENT_LENGTH
  for (variable in variables[source$segments_done[variables] < needed]) {
    source$lag_sums[, variable] <- add_segment_products(
      source$lag_sums[, variable], centred_segments(source, variable),
      source$segments_done[variable] + 1L, needed, source$layout)
    source$segments_done[variable] <- needed
  }
  list(source = source, sums = source$lag_sums[seq_len(max_lag), variables, drop = FALSE])
}

# Lags 1..max_lag of the given variables from the FFT of each split chain
# padded with zeros, as posterior computes them.
fft_lag_sums <- function(source, variables, max_lag) {
  layout <- source$layout
  split_length <- layout$split_length
  transform_length <- 2L * stats::nextn(split_length)
  vapply(variables, function(variable) {
    chains <- centred_split_draws(source, variable)
    dim(chains) <- c(layout$padded_length, layout$n_split)
    padded <- matrix(0, transform_length, layout$n_split)
    padded[seq_len(split_length), ] <- chains[seq_len(split_length), , drop = FALSE]
    circular <- Re(stats::mvfft(Mod(stats::mvfft(padded))^2, inverse = TRUE))
    .rowSums(circular[1L + seq_len(max_lag), , drop = FALSE] / transform_length, max_lag, layout$n_split)
  }, numeric(max_lag))
}

# The source of `n_indicators` 0/1 variables given by the places of their
# ones: indicator `indicator` (1..n_indicators) is one at `place` (from 0)
# among its split draws (compact layout).
#
# The sum of (I_s - a)(I_{s+t} - a) over a split chain with mean a is
# (pairs of ones t apart) - a (ones among its first or last
# split_length - t draws) + (split_length - t) a^2. The ones of all
# indicators are kept as sorted `keys`, each split chain 2 * split_length
# keys after the one before, so that no two ones of different split chains
# are as close as two of one chain.
indicator_source <- function(indicator, place, n_indicators, layout) {
  split_length <- layout$split_length
  n_split <- layout$n_split
  chain <- place %/% split_length
  split_chain <- (indicator - 1L) * n_split + chain  # among all indicators', from 0
  ones <- tabulate(split_chain + 1L, n_indicators * n_split)
  means <- ones / split_length
  total <- .colSums(ones, n_split, n_indicators)
  keys <- sort.int(split_chain * (2L * split_length) + place - chain * split_length, method = "radix")
  list(kind = "indicators", split_length = split_length, n_split = n_split, n_vars = n_indicators,
       means = means, squares = split_length * .colSums(means * (1 - means), n_split, n_indicators),
       constant = total == 0 | total == n_split * split_length, ones = ones,
       keys = keys, key_indicator = keys %/% (2L * split_length * n_split) + 1L)
}

# lag_sums() of an indicator source.
indicator_lag_sums <- function(source, variables, max_lag) {
  split_length <- source$split_length
  n_split <- source$n_split
  n_active <- length(variables)
  active <- match(source$key_indicator, variables)  # column among `variables`
  keys <- source$keys[!is.na(active)]
  active <- active[!is.na(active)]
  pairs <- count_close_pairs(keys, active, n_active, max_lag)

  # per split chain, the ones among its first and among its last t draws
  split_chain <- (active - 1L) * n_split + (keys %/% (2L * split_length)) %% n_split
  place <- keys %% (2L * split_length) + 1L
  ones_among_first <- ones_near_end(split_chain, place, max_lag, n_split * n_active)
  ones_among_last <- ones_near_end(split_chain, split_length + 1L - place, max_lag, n_split * n_active)

  chains <- as.vector(outer(seq_len(n_split), (variables - 1L) * n_split, "+"))
  means <- source$means[chains]
  weighted <- (2 * rep(source$ones[chains], each = max_lag) - ones_among_first - ones_among_last) *
    rep(means, each = max_lag)
  sums <- pairs - sum_over_chains(weighted, n_split) +
    (split_length - seq_len(max_lag)) * rep(.colSums(means^2, n_split, n_active), each = max_lag)
  list(source = source, sums = sums)
}

# The number of pairs of `keys` (sorted, of the columns `column`) at most
# `max_lag` apart, per distance (rows) and column: neighbours d places apart
# in the sorted keys, for d = 1, 2, ... while any are close enough.
count_close_pairs <- function(keys, column, n_columns, max_lag) {
  n_keys <- length(keys)
  cells <- vector("list", max_lag)  # per `places_apart`: (column, distance) cell of each pair
  first <- seq_len(max(0L, n_keys - 1L))
  places_apart <- 1L
  while (length(first)) {
    first <- first[first + places_apart <= n_keys]
    distance <- keys[first + places_apart] - keys[first]
    near <- distance <= max_lag
    first <- first[near]
    cells[[places_apart]] <- (column[first] - 1L) * max_lag + distance[near]
    places_apart <- places_apart + 1L
  }
  matrix(tabulate(unlist(cells), nbins = max_lag * n_columns), max_lag)
}

# Per split chain (columns, from 0 in `split_chain`), the number of ones
# whose `distance` from an end of the chain (1 for the draw at the end) is at
# most t, for t = 1..max_lag (rows).
ones_near_end <- function(split_chain, distance, max_lag, n_chains) {
  near <- distance <= max_lag
  counts <- tabulate(split_chain[near] * max_lag + distance[near], max_lag * n_chains)
  column_cumsum(matrix(counts, max_lag))
}

# Cumulative sums down each column of an integer matrix.
column_cumsum <- function(m) {
  n_rows <- nrow(m)
  running <- cumsum(as.vector(m))
  column_ends <- running[n_rows * seq_len(ncol(m) - 1L)]
  matrix(running - rep(c(0L, column_ends), each = n_rows), n_rows)
}

# Columns of `m` are split chains, `n_split` per variable: their sums per
# variable.
sum_over_chains <- function(m, n_split) {
  arr <- array(m, c(nrow(m), n_split, ncol(m) %/% n_split))
  colSums(aperm(arr, c(2L, 1L, 3L)))
}
