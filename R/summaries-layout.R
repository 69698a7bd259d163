# Where each draw goes when the chains are split, and the constants that the
# rank scores and the autocovariances of a block reuse.
#
# posterior's split_chains() cuts each chain into its first and its second
# half and drops the middle iteration of a chain of odd length, so the
# diagnostics work on `n_split = 2 * chains` split chains of
# `split_length = iterations %/% 2` draws. The split draws of a variable are
# stored in one of two ways:
# - compact: the split chains one after another, `n_split * split_length`
#   values (the folded ranks and the tail indicators);
# - padded: each split chain followed by zeros up to `padded_length` values,
#   a multiple of 128 with at least 128 zeros (the bulk ranks). Products of
#   values up to 128 places apart, which give the short autocovariances,
#   then never pair draws of two different chains.

# Products of segments of this many draws give the short autocovariances
# (R/summaries-autocovariance.R).
SEGMENT_LENGTH <- 16L
# The longest lag that segment products give; longer ones come from the FFT.
MAX_SEGMENT_LAG <- 128L

# The layout of blocks of up to `n_vars` variables with `iterations` x
# `chains` draws each. The maps `to_compact` and `to_padded` take the
# position of a draw among the block's draws (variable by variable, chain by
# chain) to its position, from 1, among the split draws of the block in each
# layout; 0 for a dropped draw.
split_layout <- function(iterations, chains, n_vars) {
  split_length <- iterations %/% 2L
  n_split <- 2L * chains
  padded_length <- 128L * ((split_length + 255L) %/% 128L)
  iteration <- rep(seq_len(iterations) - 1L, chains)
  in_second_half <- iteration >= iterations - split_length
  split_chain <- 2L * rep(seq_len(chains) - 1L, each = iterations) + in_second_half
  place_in_split_chain <- iteration - in_second_half * (iterations - split_length)
  kept <- !(iteration >= split_length & !in_second_half)
  first_split_chain_of_variable <- rep((seq_len(n_vars) - 1L) * n_split, each = iterations * chains)
  split_chain_in_block <- first_split_chain_of_variable + split_chain
  list(iterations = iterations, split_length = split_length, n_split = n_split,
       padded_length = padded_length, drops_middle = iterations %% 2L == 1L, n_vars = n_vars,
       to_compact = (split_chain_in_block * split_length + place_in_split_chain + 1L) * kept,
       to_padded = (split_chain_in_block * padded_length + place_in_split_chain + 1L) * kept,
       scores = rank_score_table(n_split * split_length),
       segments = segment_indices(padded_length * n_split))
}

# The normal scores of posterior's rank normalisation, qnorm((r - 3/8) /
# (M + 1/4)) for M split draws, at every rank r = 1, 1.5, ..., M that a
# draw can get (ties share the mean of their ranks, a multiple of 1/2):
# `by_half_rank` holds rank r at 2r - 1, `whole` the whole ranks 1..M.
rank_score_table <- function(M) {
  by_half_rank <- if (M > 0L) stats::qnorm((seq(1, M, by = 0.5) - 3 / 8) / (M - 2 * 3 / 8 + 1)) else numeric()
  list(by_half_rank = by_half_rank, whole = by_half_rank[seq.int(1L, by = 2L, length.out = M)])
}

# Indices for the products of segments (R/summaries-autocovariance.R) of the
# `values_per_variable` padded split draws of one variable, seen as a
# SEGMENT_LENGTH x (values_per_variable / SEGMENT_LENGTH) matrix, one
# segment a column:
# - `offsets`: the diagonals of a product of two segments, column minus row
#   (-15..15);
# - `diagonals`: where the elements of each diagonal are in the product
#   matrix followed by a zero, one column of SEGMENT_LENGTH per diagonal
#   (places off the matrix point to the zero), so that column sums are
#   diagonal sums;
# - `shifted[[k]]`: the values k segments later than each value (past the
#   end, the last value, which is padding and so zero after centring).
segment_indices <- function(values_per_variable) {
  B <- SEGMENT_LENGTH
  offsets <- seq_len(2L * B - 1L) - B
  row <- rep(seq_len(B), length(offsets))
  column <- row + rep(offsets, each = B)
  diagonals <- ifelse(column >= 1L & column <= B, (column - 1L) * B + row, B * B + 1L)
  shifted <- lapply(seq_len(MAX_SEGMENT_LAG %/% B), function(k) {
    c((k * B + 1L):values_per_variable, rep(values_per_variable, k * B))
  })
  list(offsets = offsets, diagonals = diagonals, shifted = shifted,
       per_variable = values_per_variable %/% B)
}

# The layout for the first `n_vars` variables of a block laid out for as many
# or more.
narrow_layout <- function(layout, n_vars) {
  if (n_vars == layout$n_vars) return(layout)
  keep <- seq_len(n_vars * layout$iterations * layout$n_split %/% 2L)
  layout$to_compact <- layout$to_compact[keep]
  layout$to_padded <- layout$to_padded[keep]
  layout$n_vars <- n_vars
  layout
}
