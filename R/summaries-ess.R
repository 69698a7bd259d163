# Split Rhat and effective sample sizes (posterior's rhat_basic() and .ess()
# of split chains) of several variables at once, from an autocovariance
# source (R/summaries-autocovariance.R):
#
#   list(kind, split_length, n_split, n_vars,
#        means,      # the means of the split chains, n_split per variable
#        squares,    # per variable, the sum over its split chains of the
#                    # squared draws minus their chain's mean
#        constant,   # per variable, whether all its draws are equal (ESS NA)
#        ...)        # what lag_sums() needs for this kind
#
# lag_sums(source, variables, max_lag) returns the source (with whatever it
# worked out kept for later calls) and `sums`: per variable (column), the
# sum over its split chains of the products of centred draws t apart,
# t = 1..max_lag (rows).

# The lag sums of an autocovariance source, by its kind.
lag_sums <- function(source, variables, max_lag) {
  switch(source$kind,
         segments = segment_lag_sums(source, variables, max_lag),
         indicators = indicator_lag_sums(source, variables, max_lag))
}

# Per variable, the sum of the squared deviations of its split chain means
# from their mean.
chain_mean_deviations <- function(means, n_split, n_vars) {
  dim(means) <- c(n_split, n_vars)
  .colSums((means - rep(.colMeans(means, n_split, n_vars), each = n_split))^2, n_split, n_vars)
}

# Split Rhat of each variable from the means of its split chains and the
# sum over them of the centred squares.
split_rhat <- function(means, squares, layout) {
  split_length <- layout$split_length
  # split chains of one draw have no within-chain variance: NA, as posterior
  if (split_length < 2L) return(rep(NA_real_, layout$n_vars))
  within <- squares / ((split_length - 1) * layout$n_split)
  between <- split_length * chain_mean_deviations(means, layout$n_split, layout$n_vars) /
    (layout$n_split - 1)
  sqrt((between / within + split_length - 1) / split_length)
}

# The effective sample size of each variable of `source`; NA for chains
# shorter than three draws and for constant variables.
#
# Geyer's initial positive sequence sums the autocorrelations in pairs
# (pair j: lags 2j and 2j + 1) up to the first pair whose sum is not
# positive, so it needs the autocorrelations only that far. They are
# computed in rounds of growing maximum lag, each round for the variables
# whose sequence has not ended yet.
split_ess <- function(source) {
  split_length <- source$split_length
  n_split <- source$n_split
  ess <- rep(NA_real_, source$n_vars)
  if (split_length < 3L) return(ess)
  # posterior's mean of the within-chain variances and its var_plus
  mean_within <- source$squares / (split_length * n_split) * split_length / (split_length - 1)
  var_plus <- mean_within * (split_length - 1) / split_length +
    chain_mean_deviations(source$means, n_split, source$n_vars) / (n_split - 1)

  # the sequence reads pair j while 2(j - 1) < split_length - 5 and pair
  # j - 1 summed to more than 0: `last_pair` is the last it can read
  last_pair <- max(0L, ceiling((split_length - 5) / 2))
  varying <- which(!source$constant)
  rho <- matrix(NA_real_, max(split_length, 2L * (last_pair + 1L)), source$n_vars)
  rho[1L, ] <- 1
  ending_pair <- rep(0L, source$n_vars)
  going <- varying
  for (max_lag in c(16L, 32L, 64L, 128L, split_length - 1L)) {
    if (!length(going)) break
    max_lag <- min(max_lag, split_length - 1L)
    step <- lag_sums(source, going, max_lag)
    source <- step$source
    autocovariance <- step$sums / (split_length * n_split)
    rho[seq_len(max_lag) + 1L, going] <- 1 - (rep(mean_within[going], each = max_lag) - autocovariance) /
      rep(var_plus[going], each = max_lag)
    for (j in 0:min(last_pair, (max_lag - 1L) %/% 2L)) {
      pair_sum <- rho[2L * j + 1L, going] + rho[2L * j + 2L, going]
      ends <- is.na(pair_sum) | !(pair_sum > 0) | j == last_pair
      ending_pair[going[ends]] <- j
      going <- going[!ends]
      if (!length(going)) break
    }
  }
  if (!length(varying)) return(ess)
  tau <- geyer_tau(rho[, varying, drop = FALSE], ending_pair[varying])
  total <- n_split * split_length
  ess[varying] <- total / pmax(tau, 1 / log10(total))
  ess
}

# The integrated autocorrelation time of each column of autocorrelations
# `rho` (row t + 1: lag t) whose sequence ended at pair `ending_pair`:
# pairs 0 .. ending_pair - 1 summed after making them non-increasing, plus
# the even lag of the ending pair when it is positive or its pair is not
# negative.
geyer_tau <- function(rho, ending_pair) {
  n_pairs <- max(1L, ending_pair)
  pairs <- rho[2L * seq_len(n_pairs) - 1L, , drop = FALSE] + rho[2L * seq_len(n_pairs), , drop = FALSE]
  if (n_pairs > 1L) for (i in 2:n_pairs) pairs[i, ] <- pmin(pairs[i, ], pairs[i - 1L, ])
  pairs[row(pairs) > rep(ending_pair, each = n_pairs)] <- 0
  columns <- seq_along(ending_pair)
  even <- rho[cbind(2L * ending_pair + 1L, columns)]
  last <- ifelse(even > 0 | even + rho[cbind(2L * ending_pair + 2L, columns)] >= 0, even, 0)
  ifelse(ending_pair == 0L, 2, -1 + 2 * .colSums(pairs, n_pairs, length(columns)) + last)
}

# Tail ESS of the variables `columns` of a block: the smaller ESS of the
# indicators x <= q05 and x <= q95, where the first `at_or_below` (a row
# per variable, a column per cut) of its sorted draws are at or below the
# cuts. An indicator has the ESS of its complement, so each is described by
# the places of its rarer value, a run of the sorted order.
tail_ess <- function(order_in_block, columns, at_or_below, layout) {
  n_draws <- layout$iterations * layout$n_split %/% 2L
  n_true <- as.vector(t(at_or_below))  # per indicator: sorted draws 1..n_true are TRUE
  column <- rep(columns, each = 2L)
  true_is_rare <- n_true <= n_draws / 2
  run_start <- ifelse(true_is_rare, 1L, n_true + 1L)
  run_length <- ifelse(true_is_rare, n_true, n_draws - n_true)
  sorted_place <- rep((column - 1L) * n_draws + run_start - 1L, run_length) + sequence(run_length)
  destination <- layout$to_compact[order_in_block[sorted_place]]
  indicator <- rep(seq_along(n_true), run_length)
  if (layout$drops_middle) {
    indicator <- indicator[destination > 0L]
    destination <- destination[destination > 0L]
  }
  per_variable <- layout$n_split * layout$split_length
  ess <- split_ess(indicator_source(indicator, (destination - 1L) %% per_variable, length(n_true),
                                    layout))
  pmin(ess[c(TRUE, FALSE)], ess[c(FALSE, TRUE)])
}
