# Posterior summaries and convergence diagnostics for many variables at once.
#
# posterior's summarise_draws() calls its functions once per variable, which
# takes about 40 s for 1,000 variables of 12,000 draws. These helpers compute
# the same numbers (posterior 1.4.0's definitions: type 7 quantiles, rank
# normalised split Rhat and bulk/tail ESS with Geyer's truncation) on blocks of
# variables with vectorised operations: one sort per variable for the
# quantiles and ranks, one for the folded draws, and autocovariances lag by
# lag only as far as each variable's truncation needs. The test suite checks
# them against posterior on the same draws.

# `arr`: iterations x chains x variables (a draws_array); `variables`: the
# indices of the variables to summarise. Returns a data frame with one row
# per variable: mean, median, sd, lower, upper (quantiles at `probs`), rhat,
# ess_bulk, ess_tail. `diagnostics = FALSE` leaves the last three NA.
summarise_columns <- function(arr, probs, variables = seq_len(dim(arr)[3L]), diagnostics = TRUE,
                              block = 64L) {
  d <- dim(arr)
  n <- d[1L]
  chains <- d[2L]
  per_var <- n * chains
  out <- matrix(NA_real_, length(variables), 8L,
                dimnames = list(dimnames(arr)[[3L]][variables],
                                c("mean", "median", "sd", "lower", "upper", "rhat", "ess_bulk", "ess_tail")))
  for (start in seq(1L, length(variables), by = block)) {
    rows <- start:min(length(variables), start + block - 1L)
    # the draws of a variable are contiguous: read them without copying the array
    cells <- rep((variables[rows] - 1L) * per_var, each = per_var) + seq_len(per_var)
    x <- matrix(.subset(arr, cells), per_var, length(rows))
    out[rows, ] <- summarise_block(x, n, chains, probs, diagnostics)
  }
  as.data.frame(out)
}

summarise_block <- function(x, n, chains, probs, diagnostics) {
  N <- nrow(x)
  v <- ncol(x)
  res <- matrix(NA_real_, v, 8L)
  res[, 1L] <- .colMeans(x, N, v)
  res[, 3L] <- sqrt(.colSums((x - rep(res[, 1L], each = N))^2, N, v) / (N - 1L))
  sorted <- sort_columns(x)
  res[, c(2L, 4L, 5L)] <- column_quantiles(sorted$values, c(0.5, probs))
  nas <- is.na(res[, 1L])
  res[nas, c(2L, 4L, 5L)] <- NA_real_
  if (!diagnostics || n < 2L) return(res)

  # posterior's NA rules: Rhat and bulk ESS (on ranks) need draws without NA
  # that are not all equal; the tail ESS also needs finite draws spanning
  # more than the machine epsilon
  first <- sorted$values[1L, ]
  last <- sorted$values[N, ]
  ranked <- !is.na(last) & !(first == last)
  tail_ok <- (ranked & is.finite(first) & is.finite(last) & last - first >= .Machine$double.eps)[ranked]
  ok <- which(ranked)
  if (!length(ok)) return(res)
  if (length(ok) < v) {
    o <- matrix(sorted$order, N)[, ok, drop = FALSE]
    sorted <- list(values = sorted$values[, ok, drop = FALSE],
                   order = as.vector(o) + rep((seq_along(ok) - ok) * N, each = N))
    x <- x[, ok, drop = FALSE]
  }
  # split chains: each chain's first and second half, the middle iteration of
  # an odd chain dropped (as posterior does)
  half <- n %/% 2L
  nsplit <- 2L * chains
  keep <- if (n %% 2L == 0L) NULL else rep(c(rep(TRUE, half), FALSE, rep(TRUE, half)), chains)
  split <- function(m) if (is.null(keep)) m else m[keep, , drop = FALSE]

  z <- if (is.null(keep)) z_scores(sorted) else z_scores(sort_columns(split(x)))
  rhat_bulk <- split_rhat(z, half, nsplit)
  res[ok, 7L] <- split_ess(z, half, nsplit)
  rm(z)
  folded <- abs(x - rep(res[ok, 2L], each = N))
  rhat_tail <- split_rhat(z_scores(sort_columns(split(folded))), half, nsplit)
  res[ok, 6L] <- pmax(rhat_bulk, rhat_tail)
  rm(folded)
  if (any(tail_ok)) {
    x <- x[, tail_ok, drop = FALSE]
    q <- column_quantiles(sorted$values[, tail_ok, drop = FALSE], c(0.05, 0.95))
    # the ESS of an indicator is that of its complement: count the rarer
    tail_ess <- function(cut, below) {
      ind <- split(if (below) x <= rep(cut, each = N) else x > rep(cut, each = N))
      count <- .colSums(ind, nrow(ind), ncol(ind))
      split_ess(ind, half, nsplit, constant = count == 0 | count == nrow(ind), indicator = TRUE)
    }
    res[ok[tail_ok], 8L] <- pmin(tail_ess(q[, 1L], TRUE), tail_ess(q[, 2L], FALSE))
  }
  res
}

# Column-wise sort of a matrix: the sorted values and, for each column, the
# order that sorts it. One radix order over (column, value).
sort_columns <- function(x) {
  N <- nrow(x)
  v <- ncol(x)
  o <- order(rep(seq_len(v), each = N), x, method = "radix")
  list(values = matrix(x[o], N, v), order = o)
}

# Type 7 quantiles (as stats::quantile) of each column of sorted values; one
# row per column, one column per probability.
column_quantiles <- function(s, probs) {
  N <- nrow(s)
  offset <- rep((seq_len(ncol(s)) - 1L) * N, each = length(probs))
  index <- 1 + (N - 1) * probs
  lo <- floor(index)
  hi <- ceiling(index)
  qs <- s[offset + lo]
  xhi <- s[offset + hi]
  h <- rep(index - lo, ncol(s))
  interpolate <- rep(index > lo, ncol(s)) & xhi != qs
  qs[interpolate] <- ((1 - h) * qs + h * xhi)[interpolate]
  matrix(qs, ncol(s), length(probs), byrow = TRUE)
}

# Rank-normalised draws (posterior's z_scale: qnorm of the fractional ranks,
# ties averaged) from sorted columns. Ranks are multiples of 1/2, so qnorm
# runs on a table of 2N - 1 values.
z_scores <- function(sorted) {
  s <- sorted$values
  N <- nrow(s)
  v <- ncol(s)
  table <- stats::qnorm((seq(1, N, by = 0.5) - 3 / 8) / (N - 2 * 3 / 8 + 1))
  L <- length(s)
  tie <- s[2:L] == s[1:(L - 1L)]
  tie[seq_len(v - 1L) * N] <- FALSE  # across columns
  if (any(tie, na.rm = TRUE)) {
    tie <- c(FALSE, tie)
    r <- rep(seq_len(N), v)
    run <- cumsum(!tie)
    first <- r[!tie]
    z <- table[(first + tabulate(run) - 1L + first)[run] - 1L]
  } else {
    z <- rep(table[seq.int(1L, by = 2L, length.out = N)], v)
  }
  out <- numeric(N * v)
  out[sorted$order] <- z
  dim(out) <- c(N, v)
  out
}

# Split Rhat of each column block: `x` holds, per variable, `nsplit` split
# chains of `len` draws one after the other.
split_rhat <- function(x, len, nsplit) {
  v <- ncol(x)
  chains <- matrix(x, len)
  means <- colMeans(chains)
  vars <- colSums((chains - rep(means, each = len))^2) / (len - 1)
  means <- matrix(means, nsplit)
  between <- len * colSums((means - rep(colMeans(means), each = nsplit))^2) / (nsplit - 1)
  within <- colMeans(matrix(vars, nsplit))
  sqrt((between / within + len - 1) / len)
}

# Effective sample size of each variable, as posterior's .ess(): `x` holds,
# per variable (column), `nsplit` split chains of `len` draws one after the
# other; `constant` flags variables whose draws do not vary (NA). Geyer's
# initial positive and monotone sequence needs the autocovariances only up
# to its first non-positive pair, so they are computed in rounds (lags up to
# 7, 31, 127, then all), each for the variables whose sequence has not ended.
# `indicator = TRUE` says the draws are logical, whose autocovariances come
# from counting pairs of TRUE.
split_ess <- function(x, len, nsplit, constant = rep(FALSE, ncol(x)), indicator = FALSE) {
  v <- ncol(x)
  out <- rep(NA_real_, v)
  if (len < 3L) return(out)
  chain_means <- .colMeans(x, len, v * nsplit)
  if (indicator) {
    acov0 <- chain_means * (1 - chain_means)  # mean of (I - a)^2 for 0/1 draws
  } else {
    centred <- x - rep(chain_means, each = len)
    dim(centred) <- c(len, nsplit * v)  # one column per split chain
    acov0 <- .colSums(centred^2, len, v * nsplit) / len
  }
  means <- matrix(chain_means, nsplit)
  mean_var <- .colMeans(acov0, nsplit, v) * len / (len - 1)
  var_plus <- mean_var * (len - 1) / len +
    .colSums((means - rep(.colMeans(means, nsplit, v), each = nsplit))^2, nsplit, v) / (nsplit - 1)
  # mean over the split chains of the lag-t autocovariances, t = 1..maxlag
  acm <- if (indicator) {
    function(cols, maxlag) indicator_lag_sums(x, len, nsplit, cols, maxlag) / (len * nsplit)
  } else {
    function(cols, maxlag) dense_lag_sums(centred, len, nsplit, cols, maxlag) / (len * nsplit)
  }

  # Pair j holds lags 2j and 2j + 1 (pair 0: 1 and the lag-1 value). The
  # sequence reads pair j while 2(j - 1) < len - 5 and pair j - 1 summed to
  # more than 0; `end` is the last pair read.
  jmax <- max(0L, ceiling((len - 5) / 2))
  todo <- which(!constant)
  rho <- matrix(NA_real_, max(len, 2L * (jmax + 1L)), v)
  rho[1L, ] <- 1
  end <- rep(0L, v)
  active <- todo
  for (maxlag in c(7L, 31L, 127L, len - 1L)) {
    if (!length(active)) break
    maxlag <- min(maxlag, len - 1L)
    lags <- seq_len(maxlag)
    a <- acm(active, maxlag)
    rho[lags + 1L, active] <- 1 - (rep(mean_var[active], each = maxlag) - a) /
      rep(var_plus[active], each = maxlag)
    last_pair <- min(jmax, (maxlag - 1L) %/% 2L)
    for (j in 0:last_pair) {
      s <- rho[2L * j + 1L, active] + rho[2L * j + 2L, active]
      stop_here <- is.na(s) | !(s > 0) | j == jmax
      end[active[stop_here]] <- j
      active <- active[!stop_here]
      if (!length(active)) break
    }
  }
  total <- nsplit * len
  for (col in todo) {
    jend <- end[col]
    r <- rho[, col]
    if (jend == 0L) {
      tau <- 2
    } else {
      # pairs 0 .. jend - 1 are summed, made monotone; the pair that ended
      # the sequence adds its even lag when positive or when the pair is not
      # negative
      p <- cummin(r[2L * seq_len(jend) - 1L] + r[2L * seq_len(jend)])
      e <- r[2L * jend + 1L]
      last <- if (e > 0 || e + r[2L * jend + 2L] >= 0) e else 0
      tau <- -1 + 2 * sum(p) + last
    }
    out[col] <- total / max(tau, 1 / log10(total))
  }
  out
}

# Sums over the split chains of the lag products of centred draws, lags
# 1..maxlag (rows) for the variables `cols` (columns). Short lags come from
# two matrix products per variable: the chain cut into segments of B draws
# (B > maxlag, a zero segment between chains), whose products within a
# segment and with the next segment hold every pair up to lag B - 1. Long
# lags come from the FFT, as posterior computes them.
dense_lag_sums <- function(centred, len, nsplit, cols, maxlag) {
  if (maxlag > 127L) return(fft_lag_sums(centred, len, nsplit, cols, maxlag))
  B <- maxlag + 1L
  seg <- ceiling(len / B) + 1L
  padded <- array(0, c(seg * B, nsplit, length(cols)))
  padded[seq_len(len), , ] <- centred[, as.vector(outer(seq_len(nsplit), (cols - 1L) * nsplit, "+"))]
  dim(padded) <- c(B, seg * nsplit, length(cols))
  within <- across <- matrix(0, B * B, length(cols))
  m <- seg * nsplit
  for (j in seq_along(cols)) {
    z <- padded[, , j]
    within[, j] <- tcrossprod(z)
    across[, j] <- tcrossprod(z[, -m, drop = FALSE], z[, -1L, drop = FALSE])
  }
  maps <- lag_maps(B)
  maps$within %*% within + maps$across %*% across
}

# For segments of B draws: which cell of the within-segment and the
# next-segment product matrices holds which lag (rows: lags 1..B - 1).
lag_maps <- local({
  cache <- list()
  function(B) {
    key <- as.character(B)
    if (is.null(cache[[key]])) {
      p <- rep(seq_len(B), B)
      q <- rep(seq_len(B), each = B)
      to_lag <- function(lag) outer(seq_len(B - 1L), lag, `==`) + 0
      cache[[key]] <<- list(within = to_lag(q - p), across = to_lag(B - p + q))
    }
    cache[[key]]
  }
})

fft_lag_sums <- function(centred, len, nsplit, cols, maxlag) {
  m2 <- 2L * stats::nextn(len)
  vapply(cols, function(col) {
    y <- matrix(0, m2, nsplit)
    y[seq_len(len), ] <- centred[, (col - 1L) * nsplit + seq_len(nsplit)]
    ac <- Re(stats::mvfft(Mod(stats::mvfft(y))^2, inverse = TRUE))[1L + seq_len(maxlag), , drop = FALSE] / m2
    .rowSums(ac, maxlag, nsplit)
  }, numeric(maxlag))
}

# The same sums for 0/1 draws: the products of (I_s - a)(I_t - a) over pairs
# at lag t are (pairs of ones) - a (ones among the first or last len - t
# draws) + (len - t) a^2, and pairs of ones are counted from the positions
# of the ones (or of the zeros, when they are fewer: the centred products
# are the same).
indicator_lag_sums <- function(x, len, nsplit, cols, maxlag) {
  lags <- seq_len(maxlag)
  ind <- if (length(cols) == ncol(x)) x else x[, cols, drop = FALSE]
  rows <- nrow(ind)
  flip <- .colSums(ind, rows, length(cols)) > rows / 2
  if (any(flip)) ind[, flip] <- !ind[, flip]
  m <- matrix(ind, len)  # one column per split chain
  a <- .colMeans(m, len, ncol(m))
  # pairs of ones within a chain, by variable and lag: the chains padded
  # with `maxlag` zeros, so that no partner reaches into the next chain
  padded <- matrix(FALSE, len + maxlag, ncol(m))
  padded[seq_len(len), ] <- m
  pos <- which(padded)
  hit <- padded[rep(pos, each = maxlag) + lags]
  bins <- rep(((pos - 1L) %/% ((len + maxlag) * nsplit)) * maxlag, each = maxlag) + lags
  pairs <- matrix(tabulate(bins[hit], nbins = maxlag * length(cols)), maxlag)
  # per chain, ones among the first and the last t draws
  k <- min(maxlag, len)
  first <- column_cumsum(m[seq_len(k), , drop = FALSE])
  last <- column_cumsum(m[len + 1L - seq_len(k), , drop = FALSE])
  ones <- rep(.colSums(m, len, ncol(m)), each = maxlag)
  # ones among draws 1..len-t plus ones among t+1..len, weighted by the chain mean
  weighted <- (2 * ones - matrix(first, maxlag) - matrix(last, maxlag)) * rep(a, each = maxlag)
  pairs - sum_over_chains(weighted, nsplit) +
    (len - lags) * rep(.colSums(matrix(a^2, nsplit), nsplit, length(cols)), each = maxlag)
}

column_cumsum <- function(m) {
  k <- nrow(m)
  cs <- cumsum(as.vector(m))
  matrix(cs - rep(c(0L, cs[k * seq_len(ncol(m) - 1L)]), each = k), k)
}

# Columns of `m` are split chains, `nsplit` per variable: their sums per variable.
sum_over_chains <- function(m, nsplit) {
  arr <- array(m, c(nrow(m), nsplit, ncol(m) %/% nsplit))
  colSums(aperm(arr, c(2L, 1L, 3L)))
}
