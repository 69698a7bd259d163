# Posterior summaries and convergence diagnostics for many variables at once.
#
# posterior's summarise_draws() calls its functions once per variable, which
# takes about 30 s for 1,000 variables of 12,000 draws. These helpers compute
# the same numbers (posterior 1.4.0's definitions: type 7 quantiles, rank
# normalised split Rhat and bulk/tail ESS with Geyer's truncation) on blocks of
# variables with vectorised operations. One sort per variable serves all of
# them: the quantiles, the ranks, the ranks of the folded draws (merged from
# the two sorted runs on either side of the median) and the tail indicators
# (the draws at or below a quantile are a prefix of the sorted draws).
# Autocovariances are computed only as far as each variable's truncation
# needs. The test suite checks them against posterior on the same draws.

# `arr`: iterations x chains x variables (a draws_array); `variables`: the
# indices of the variables to summarise. Returns a data frame with one row
# per variable: mean, median, sd, lower, upper (quantiles at `probs`), rhat,
# ess_bulk, ess_tail. `diagnostics = FALSE` leaves the last three NA.
summarise_columns <- function(arr, probs, variables = seq_len(dim(arr)[3L]), diagnostics = TRUE,
                              block = 16L) {
  d <- dim(arr)
  per_var <- d[1L] * d[2L]
  out <- matrix(NA_real_, length(variables), 8L,
                dimnames = list(dimnames(arr)[[3L]][variables],
                                c("mean", "median", "sd", "lower", "upper", "rhat", "ess_bulk", "ess_tail")))
  layout <- split_layout(d[1L], d[2L], min(block, length(variables)))
  variables <- as.integer(variables)
  for (start in seq.int(1L, by = block, length.out = ceiling(length(variables) / block))) {
    rows <- start:min(length(variables), start + block - 1L)
    # the draws of a variable are contiguous: read them without copying the array
    first <- variables[rows[1L]]
    x <- if (identical(variables[rows], first - 1L + seq_along(rows))) {
      .subset(arr, ((first - 1L) * per_var + 1L):((first - 1L + length(rows)) * per_var))
    } else {
      .subset(arr, rep((variables[rows] - 1L) * per_var, each = per_var) + seq_len(per_var))
    }
    dim(x) <- c(per_var, length(rows))
    out[rows, ] <- summarise_block(x, layout, probs, diagnostics)
  }
  as.data.frame(out)
}

# Where the draws go when the chains are split (posterior's split_chains():
# each chain's first and second half, the middle iteration of an odd chain
# dropped), for `v` variables side by side: `to` maps the position among
# their n x chains draws to the position among their nsplit x len split
# draws, 0 if dropped; `to_padded` to the same draw when each split chain is
# followed by `rows - len` zeros (a multiple of 128 in all, at least 128
# zeros), the layout of the autocovariances.
split_layout <- function(n, chains, v) {
  half <- n %/% 2L
  i <- rep(seq_len(n) - 1L, chains)
  second <- i >= n - half
  split <- 2L * rep(seq_len(chains) - 1L, each = n) + second  # split chain, from 0
  at <- i - second * (n - half)  # position in it, from 0
  kept <- !(i >= half & !second)
  rows <- 128L * ((half + 255L) %/% 128L)
  nsplit <- 2L * chains
  column <- rep((seq_len(v) - 1L) * nsplit, each = n * chains)
  M <- nsplit * half
  table <- if (M > 0L) stats::qnorm((seq(1, M, by = 0.5) - 3 / 8) / (M - 2 * 3 / 8 + 1)) else numeric()
  list(n = n, len = half, nsplit = nsplit, rows = rows, dropped = n %% 2L == 1L, v = v,
       table = table, odd = table[seq.int(1L, by = 2L, length.out = M)],
       to = ((column + split) * half + at + 1L) * kept,
       to_padded = ((column + split) * rows + at + 1L) * kept)
}

# The layout for `v` variables, from that for as many or more.
narrow_layout <- function(layout, v) {
  if (v == layout$v) return(layout)
  keep <- seq_len(v * layout$n * layout$nsplit %/% 2L)
  layout$to <- layout$to[keep]
  layout$to_padded <- layout$to_padded[keep]
  layout$v <- v
  layout
}

summarise_block <- function(x, layout, probs, diagnostics) {
  N <- nrow(x)
  v <- ncol(x)
  res <- matrix(NA_real_, v, 8L)
  res[, 1L] <- .colMeans(x, N, v)
  res[, 3L] <- sqrt(.colSums((x - rep(res[, 1L], each = N))^2, N, v) / (N - 1L))
  o <- order(rep(seq_len(v), each = N), x, method = "radix")
  s <- x[o]
  rm(x)
  dim(s) <- c(N, v)
  res[, c(2L, 4L, 5L)] <- column_quantiles(s, c(0.5, probs))
  res[is.na(res[, 1L]), c(2L, 4L, 5L)] <- NA_real_
  if (!diagnostics || layout$n < 2L) return(res)

  # posterior's NA rules: Rhat and bulk ESS (on ranks) need draws without NA
  # that are not all equal; the tail ESS also needs finite draws spanning
  # more than the machine epsilon
  lowest <- s[1L, ]
  highest <- s[N, ]
  ranked <- !is.na(highest) & !(lowest == highest)
  ok <- which(ranked)
  if (!length(ok)) return(res)
  tail_ok <- (is.finite(lowest) & is.finite(highest) & highest - lowest >= .Machine$double.eps)[ok]
  if (length(ok) < v) {
    o <- matrix(o, N)[, ok, drop = FALSE] + rep((seq_along(ok) - ok) * N, each = N)
    s <- s[, ok, drop = FALSE]
    v <- length(ok)
  }
  layout <- narrow_layout(layout, v)

  # ranks of the folded draws |x - median|: an infinite median folds the
  # draws equal to it to NaN, where posterior's Rhat is NA
  median <- res[ok, 2L]
  folded_ok <- is.finite(median)
  tail <- folded_moments(s, o, median, count_below(s, median, 0.5), folded_ok, layout)
  rhat_tail <- split_rhat(tail$means, tail$squares, layout)
  rhat_tail[!folded_ok] <- NA_real_

  z <- split_z_scores(s, o, layout, tail$tied)
  bulk <- dense_source(z, .colSums(z, layout$rows, layout$nsplit * v) / layout$len, layout)
  rm(z)
  res[ok, 7L] <- split_ess(bulk)
  res[ok, 6L] <- pmax(split_rhat(bulk$means, bulk$squares, layout), rhat_tail)

  if (any(tail_ok)) {
    cols <- which(tail_ok)
    q <- column_quantiles(s, c(0.05, 0.95))[cols, , drop = FALSE]
    below <- cbind(count_below(s, q[, 1L], 0.05, cols), count_below(s, q[, 2L], 0.95, cols))
    res[ok[cols], 8L] <- tail_ess(o, cols, below, N, layout)
  }
  res
}

# The number of sorted draws at or below `cut`, in the columns `cols` of `s`,
# where `cut` is (about) the quantile at `prob`: checked at its position,
# searched where ties or rounding move it.
count_below <- function(s, cut, prob, cols = seq_len(ncol(s))) {
  N <- nrow(s)
  k <- rep(as.integer(floor(1 + (N - 1) * prob)), length(cols))
  base <- (cols - 1L) * N
  nxt <- if (k[1L] < N) s[base + k + 1L] else rep(Inf, length(cols))
  found <- s[base + k] <= cut & nxt > cut
  for (j in which(!(found %in% TRUE))) {
    k[j] <- findInterval(cut[j], s[base[j] + seq_len(N)])
  }
  k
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

# Rank-normalised split draws (posterior's z_scale() of the split chains:
# qnorm of the fractional ranks, ties averaged) of each column, from the
# sorted draws `s` and the position `o` of each in the block, in the padded
# layout; `tied` flags the columns that may hold equal draws. Ranks are
# multiples of 1/2, so qnorm runs on a table of 2M - 1 values.
split_z_scores <- function(s, o, layout, tied) {
  v <- layout$v
  M <- layout$nsplit * layout$len
  to <- layout$to_padded[o]
  if (layout$dropped) {
    keep <- to > 0L
    s <- s[keep]
    to <- to[keep]
  }
  z <- numeric(layout$nsplit * layout$rows * v)
  z[to] <- layout$odd
  for (j in which(tied)) {
    base <- (j - 1L) * M
    sj <- s[(base + 1L):(base + M)]
    if (isTRUE(is.unsorted(sj, strictly = TRUE))) {
      ties <- average_ties(sj, layout$table)
      z[to[base + ties$at]] <- ties$z
    }
  }
  z
}

# Runs of equal values in the sorted `s` get the mean of their ranks: the
# sorted positions `at` in runs and their scores `z`.
average_ties <- function(s, table) {
  M <- length(s)
  w <- which(s[-1L] == s[-M])
  brk <- diff(w) != 1L
  first <- w[c(TRUE, brk)]
  size <- w[c(brk, TRUE)] + 2L - first
  list(at = rep(first - 1L, size) + sequence(size), z = rep(table[2L * first + size - 2L], size))
}

# Chain means and the sum over the split chains of the centred squares of
# the rank-normalised folded draws |x - median|. Their order is the merge
# of the draws at or below the median (`below` of them per column),
# reversed, with those above it. Columns not `folded_ok` are left at 0.
# `tied` flags the columns whose sorted draws may hold equal values.
folded_moments <- function(s, o, median, below, folded_ok, layout) {
  N <- nrow(s)
  len <- layout$len
  nsplit <- layout$nsplit
  M <- nsplit * len
  to1 <- layout$to[seq_len(N)]  # the first variable's map
  means <- matrix(0, nsplit, ncol(s))
  squares <- numeric(ncol(s))
  tied <- !folded_ok
  for (j in which(folded_ok)) {
    base <- (j - 1L) * N
    r <- below[j]
    down <- base + r + 1L - seq_len(r)
    up <- base + r + seq_len(N - r)
    # equal to |s - median| (a subtraction is exact under negation)
    a <- median[j] - s[down]
    b <- s[up] - median[j]
    # the lower run first among ties; the upper run fills the other places
    # in its order
    smaller <- findInterval(a, b, left.open = TRUE)
    at_a <- seq_len(r) + smaller
    from_a <- logical(N)
    from_a[at_a] <- TRUE
    at_b <- which(!from_a)
    to <- integer(N)
    to[at_a] <- to1[o[down] - base]
    to[at_b] <- to1[o[up] - base]
    # strictly increasing runs (then the sorted draws have no ties either)
    # can only tie across, a pair in adjacent places
    tied[j] <- is.unsorted(a, strictly = TRUE) || is.unsorted(b, strictly = TRUE)
    z <- numeric(M)
    if (!tied[j] && !layout$dropped) {
      z[to] <- layout$odd
      pair <- at_a[which(b[smaller + 1L] == a)]
      if (length(pair)) z[to[c(pair, pair + 1L)]] <- layout$table[2L * pair]
    } else {
      folded <- numeric(N)
      folded[at_a] <- a
      folded[at_b] <- b
      if (layout$dropped) {
        keep <- to > 0L
        folded <- folded[keep]
        to <- to[keep]
      }
      z[to] <- layout$odd
      if (is.unsorted(folded, strictly = TRUE)) {
        ties <- average_ties(folded, layout$table)
        z[to[ties$at]] <- ties$z
      }
    }
    means[, j] <- .colMeans(z, len, nsplit)
    squares[j] <- sum((z - rep(means[, j], each = len))^2)
  }
  list(means = as.vector(means), squares = squares, tied = tied)
}

# Split Rhat of each variable from the means of its split chains and the sum
# over them of the centred squares.
split_rhat <- function(means, squares, layout) {
  len <- layout$len
  nsplit <- layout$nsplit
  v <- layout$v
  dim(means) <- c(nsplit, v)
  within <- squares / ((len - 1) * nsplit)
  between <- len * .colSums((means - rep(.colMeans(means, nsplit, v), each = nsplit))^2, nsplit, v) /
    (nsplit - 1)
  sqrt((between / within + len - 1) / len)
}

# Effective sample size of each variable, as posterior's .ess() on its split
# chains. `src` gives, per variable, the means of its `nsplit` split chains
# of `len` draws, the sum over them of the centred squares, which variables
# are constant (NA), and `lag_sums(cols, maxlag)`: the sums over the split
# chains of the lag-t products of the centred draws, t = 1..maxlag (rows),
# of the variables `cols` (columns). Geyer's initial positive and monotone sequence
# needs the autocovariances only up to its first non-positive pair, so they
# are computed in rounds of doubling length, each for the variables whose
# sequence has not ended.
split_ess <- function(src) {
  len <- src$len
  nsplit <- src$nsplit
  v <- src$v
  out <- rep(NA_real_, v)
  if (len < 3L) return(out)
  means <- matrix(src$means, nsplit)
  mean_var <- src$squares / (len * nsplit) * len / (len - 1)
  var_plus <- mean_var * (len - 1) / len +
    .colSums((means - rep(.colMeans(means, nsplit, v), each = nsplit))^2, nsplit, v) / (nsplit - 1)

  # Pair j holds lags 2j and 2j + 1 (pair 0: 1 and the lag-1 value). The
  # sequence reads pair j while 2(j - 1) < len - 5 and pair j - 1 summed to
  # more than 0; `end` is the last pair read.
  jmax <- max(0L, ceiling((len - 5) / 2))
  todo <- which(!src$constant)
  rho <- matrix(NA_real_, max(len, 2L * (jmax + 1L)), v)
  rho[1L, ] <- 1
  end <- rep(0L, v)
  active <- todo
  for (maxlag in c(16L, 32L, 64L, 128L, len - 1L)) {
    if (!length(active)) break
    maxlag <- min(maxlag, len - 1L)
    lags <- seq_len(maxlag)
    a <- src$lag_sums(active, maxlag) / (len * nsplit)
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
  if (!length(todo)) return(out)
  # pairs 0 .. end - 1 are summed, made monotone; the pair that ended the
  # sequence adds its even lag when positive or when the pair is not negative
  jend <- end[todo]
  k <- max(1L, jend)
  pairs <- rho[2L * seq_len(k) - 1L, todo, drop = FALSE] + rho[2L * seq_len(k), todo, drop = FALSE]
  if (k > 1L) for (i in 2:k) pairs[i, ] <- pmin(pairs[i, ], pairs[i - 1L, ])
  pairs[row(pairs) > rep(jend, each = k)] <- 0
  e <- rho[cbind(2L * jend + 1L, todo)]
  last <- ifelse(e > 0 | e + rho[cbind(2L * jend + 2L, todo)] >= 0, e, 0)
  tau <- ifelse(jend == 0L, 2, -1 + 2 * .colSums(pairs, k, length(todo)) + last)
  total <- nsplit * len
  out[todo] <- total / pmax(tau, 1 / log10(total))
  out
}

# The ESS source of dense draws: their ranks `z` in the padded layout, the
# means of the split chains. Lags up to 128 come from segments of B draws:
# the product of the segments with those k segments later holds lags
# kB - B + 1 .. kB + B - 1 on its diagonals. Every variable gets those up
# to lag 16 (k = 0, 1; the trace of the first is the sum of squares) up
# front, the rounds add more only for the variables still going. The
# padding (at least 128 zeros after each chain) keeps chains apart.
dense_source <- function(z, means, layout) {
  len <- layout$len
  nsplit <- layout$nsplit
  v <- layout$v
  rows <- layout$rows
  per_var <- rows * nsplit
  B <- 16L
  S <- per_var %/% B
  d <- seq_len(2L * B - 1L) - B  # diagonal offset q - p
  p <- rep(seq_len(B), length(d))
  q <- p + rep(d, each = B)
  diagonals <- ifelse(q >= 1L & q <= B, (q - 1L) * B + p, B * B + 1L)
  lengths <- rep(c(len, rows - len), nsplit)
  centre <- function(col) {
    base <- (col - 1L) * per_var
    m <- means[(col - 1L) * nsplit + seq_len(nsplit)]
    z[(base + 1L):(base + per_var)] - rep(rep(m, each = 2L) * c(1, 0), lengths)
  }
  # products with the segments k later, for k = from..to (beyond the end,
  # the last draw: padding, zero)
  shifts <- vector("list", 8L)
  add_products <- function(this, col, from, to) {
    for (k in from:to) {
      if (is.null(shifts[[k]])) shifts[[k]] <<- c((k * B + 1L):per_var, rep(per_var, k * B))
      later <- this[shifts[[k]]]
      dim(later) <- c(B, S)
      lags <- k * B + d
      sums[lags, col] <<- sums[lags, col] + .colSums(c(tcrossprod(this, later), 0)[diagonals], B, length(d))
    }
  }
  sums <- matrix(0, 9L * B, v)
  squares <- numeric(v)
  for (col in seq_len(v)) {
    this <- centre(col)
    dim(this) <- c(B, S)
    g <- tcrossprod(this)
    squares[col] <- sum(g[seq.int(1L, by = B + 1L, length.out = B)])
    sums[seq_len(B - 1L), col] <- .colSums(c(g, 0)[diagonals], B, length(d))[d > 0L]
    add_products(this, col, 1L, 1L)
  }
  done <- rep(1L, v)
  list(len = len, nsplit = nsplit, v = v, means = means, squares = squares,
       constant = rep(FALSE, v),
       lag_sums = function(cols, maxlag) {
         if (maxlag > 128L) return(fft_lag_sums(centre, len, rows, nsplit, cols, maxlag))
         K <- (maxlag + B - 1L) %/% B
         for (col in cols[done[cols] < K]) {
           this <- centre(col)
           dim(this) <- c(B, S)
           add_products(this, col, done[col] + 1L, K)
           done[col] <<- K
         }
         sums[seq_len(maxlag), cols, drop = FALSE]
       })
}

# All lags from the FFT, as posterior computes them.
fft_lag_sums <- function(centre, len, rows, nsplit, cols, maxlag) {
  m2 <- 2L * stats::nextn(len)
  vapply(cols, function(col) {
    y <- matrix(0, m2, nsplit)
    chains <- centre(col)
    dim(chains) <- c(rows, nsplit)
    y[seq_len(len), ] <- chains[seq_len(len), , drop = FALSE]
    ac <- Re(stats::mvfft(Mod(stats::mvfft(y))^2, inverse = TRUE))[1L + seq_len(maxlag), , drop = FALSE] / m2
    .rowSums(ac, maxlag, nsplit)
  }, numeric(maxlag))
}

# Tail ESS: the smaller ESS of the indicators x <= q05 and x <= q95 (cuts at
# posterior's quantiles; `below` counts the draws at or below them). The
# ESS of an indicator is that of its complement, so each is taken from the
# positions of its rarer value, a run of the sorted order `o`.
tail_ess <- function(o, cols, below, N, layout) {
  k <- as.vector(t(below))  # per indicator: the sorted draws 1..k are TRUE
  col <- rep(cols, each = 2L)
  rare_low <- k <= N / 2
  from <- ifelse(rare_low, 1L, k + 1L)
  size <- ifelse(rare_low, k, N - k)
  to <- layout$to[o[rep((col - 1L) * N + from - 1L, size) + sequence(size)]]
  id <- rep(seq_along(k), size)
  if (layout$dropped) {
    id <- id[to > 0L]
    to <- to[to > 0L]
  }
  M <- layout$nsplit * layout$len
  ess <- split_ess(indicator_source(id, (to - 1L) %% M, length(k), layout$len, layout$nsplit))
  pmin(ess[c(TRUE, FALSE)], ess[c(FALSE, TRUE)])
}

# The ESS source of 0/1 draws given by the ones of indicator `id` (1..v) at
# positions `at` (from 0) among its nsplit x len split draws. The products
# of (I_s - a)(I_t - a) over pairs at lag t are (pairs of ones) - a (ones
# among the first or last len - t draws) + (len - t) a^2; pairs of ones
# are counted from the sorted positions, neighbour by neighbour, as long as
# some are close enough.
indicator_source <- function(id, at, v, len, nsplit) {
  chain <- at %/% len
  slot <- (id - 1L) * nsplit + chain  # split chain, from 0
  ones <- tabulate(slot + 1L, v * nsplit)
  a <- ones / len
  total <- .colSums(ones, nsplit, v)
  # chains 2 len apart: no pair of one chain is as close as one across chains
  key <- sort.int(slot * (2L * len) + at - chain * len, method = "radix")
  key_id <- key %/% (2L * len * nsplit) + 1L
  list(len = len, nsplit = nsplit, v = v, means = a, squares = len * .colSums(a * (1 - a), nsplit, v),
       constant = total == 0 | total == nsplit * len,
       lag_sums = function(cols, maxlag) {
         lags <- seq_len(maxlag)
         n_act <- length(cols)
         index <- match(key_id, cols)
         sel <- !is.na(index)
         u <- key[sel]
         index <- index[sel]
         n <- length(u)
         bins <- vector("list", maxlag)
         i <- seq_len(max(0L, n - 1L))
         d <- 1L
         while (length(i)) {
           i <- i[i + d <= n]
           gap <- u[i + d] - u[i]
           near <- gap <= maxlag
           i <- i[near]
           bins[[d]] <- (index[i] - 1L) * maxlag + gap[near]
           d <- d + 1L
         }
         pairs <- matrix(tabulate(unlist(bins), nbins = maxlag * n_act), maxlag)
         # per chain, ones among its first and its last t draws
         sl <- (index - 1L) * nsplit + (u %/% (2L * len)) %% nsplit  # active split chain, from 0
         p <- u %% (2L * len) + 1L
         head <- p <= maxlag
         first <- column_cumsum(matrix(tabulate(sl[head] * maxlag + p[head], maxlag * nsplit * n_act), maxlag))
         tail <- len + 1L - p <= maxlag
         last <- column_cumsum(matrix(tabulate(sl[tail] * maxlag + len + 1L - p[tail], maxlag * nsplit * n_act),
                                      maxlag))
         chains <- as.vector(outer(seq_len(nsplit), (cols - 1L) * nsplit, "+"))
         ac <- a[chains]
         weighted <- (2 * rep(ones[chains], each = maxlag) - first - last) * rep(ac, each = maxlag)
         pairs - sum_over_chains(weighted, nsplit) +
           (len - lags) * rep(.colSums(ac^2, nsplit, n_act), each = maxlag)
       })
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

group_variance_names <- function(x) {
  vars <- posterior::variables(x$draws)
  vars[startsWith(vars, "lambda2[")]
}

# Posterior statistics of the named variables (rows), diagnostics included
# unless `diagnostics = FALSE`.
draw_statistics <- function(x, variables, level = 0.95, diagnostics = TRUE) {
  probs <- c((1 - level) / 2, (1 + level) / 2)
  index <- match(variables, posterior::variables(x$draws))
  summarise_columns(x$draws, probs, variables = index, diagnostics = diagnostics)
}

# Names of the variables with an Rhat above `max_rhat` or a bulk or tail ESS
# below `min_ess` (missing values, as for constant draws, pass), worst first:
# by how far the worse of the two diagnostics misses its threshold.
poor_convergence <- function(stats, max_rhat, min_ess) {
  rhat <- stats$rhat
  ess <- pmin(stats$ess_bulk, stats$ess_tail)
  bad <- (!is.na(rhat) & rhat > max_rhat) | (!is.na(ess) & ess < min_ess)
  if (!any(bad)) return(character())
  badness <- pmax(ifelse(is.na(rhat), 0, (rhat - 1) / (max_rhat - 1)),
                  ifelse(is.na(ess), 0, min_ess / pmax(ess, 1)))
  rownames(stats)[bad][order(-badness[bad])]
}

convergence_message <- function(stats, poor, control, settings, show = 5L) {
  min_ess <- control$ess
  worst <- utils::head(poor, show)
  ess <- pmin(stats[worst, "ess_bulk"], stats[worst, "ess_tail"])
  rhat <- stats[worst, "rhat"]
  what <- ifelse(!is.na(rhat) & rhat > control$rhat,
                 paste0("Rhat ", formatC(rhat, digits = 3, format = "f")),
                 paste0("ESS ", round(ess)))
  # ESS grows about linearly with the run length
  factor <- min_ess / max(1, min(c(stats[poor, "ess_bulk"], stats[poor, "ess_tail"]), na.rm = TRUE))
  factor <- min(10, max(2, ceiling(if (is.finite(factor)) factor else 2)))
  paste0("Poor convergence for ", length(poor), " of ", nrow(stats), " variables (Rhat > ",
         format(control$rhat), " or ESS < ", format(min_ess), "); worst: ", paste0(worst, " (", what, ")", collapse = ", "),
         if (length(poor) > show) ", ...", ". Run longer chains before trusting these numbers, ",
         "e.g. update(fit, iterations = ", settings$iterations * factor, ", burnin = ",
         max(settings$burnin, (settings$iterations * factor) %/% 4), ").")
}
