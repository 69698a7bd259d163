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
    tail_ess <- function(cut) {
      ind <- split(x <= rep(cut, each = N))
      count <- .colSums(ind, nrow(ind), ncol(ind))
      storage.mode(ind) <- "double"
      split_ess(ind, half, nsplit, constant = count == 0 | count == nrow(ind))
    }
    res[ok[tail_ok], 8L] <- pmin(tail_ess(q[, 1L]), tail_ess(q[, 2L]))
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
  tie <- s[-1L] == s[-length(s)]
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
# other; `constant` flags variables whose draws do not vary (NA). The
# autocovariances averaged over the split chains are those of the whole
# column, less the products across chain boundaries: one vectorised pass per
# lag. Geyer's initial positive and monotone sequence needs lags only until
# its first non-positive pair, so lags are computed in rounds, each round for
# the variables whose sequence has not ended.
split_ess <- function(x, len, nsplit, constant = rep(FALSE, ncol(x))) {
  v <- ncol(x)
  out <- rep(NA_real_, v)
  if (len < 3L) return(out)
  rows <- len * nsplit
  means <- .colMeans(x, len, v * nsplit)
  centred <- x - rep(means, each = len)
  acov0 <- .colSums(centred^2, len, v * nsplit) / len
  means <- matrix(means, nsplit)
  mean_var <- .colMeans(acov0, nsplit, v) * len / (len - 1)
  var_plus <- mean_var * (len - 1) / len + .colSums((means - rep(.colMeans(means, nsplit, v), each = nsplit))^2, nsplit, v) / (nsplit - 1)

  # rho_hat at lags `lags` (rows) of variables `cols` (columns)
  rho_at <- function(cols, lags) {
    y <- if (length(cols) == v) centred else centred[, cols, drop = FALSE]
    total <- length(y)
    m <- length(cols)
    # for lag t, the last t draws of each split chain have no partner
    acm <- vapply(lags, function(t) {
      shifted <- c(y[(t + 1L):total], numeric(t))
      tail_rows <- rep(seq.int(len - t + 1L, len), nsplit * m) +
        rep(seq.int(0L, by = len, length.out = nsplit * m), each = t)
      shifted[tail_rows] <- 0
      .colSums(y * shifted, rows, m) / (len * nsplit)
    }, numeric(m))
    t(1 - (mean_var[cols] - matrix(acm, m)) / var_plus[cols])
  }

  # Pair j holds lags 2j and 2j + 1 (pair 0: 1 and the lag-1 value). The
  # sequence reads pair j while 2(j - 1) < len - 5 and pair j - 1 summed to
  # more than 0; `end` is the last pair read.
  jmax <- max(0L, ceiling((len - 5) / 2))
  todo <- which(!constant)
  rho <- matrix(NA_real_, 2L * (jmax + 1L), v)
  rho[1L, ] <- 1
  end <- rep(0L, v)
  done <- -1L  # pairs 0 .. done are computed for the active variables
  upto <- 1L
  active <- todo
  while (length(active)) {
    upto <- min(jmax, upto)
    lags <- seq.int(max(1L, 2L * (done + 1L)), 2L * upto + 1L)
    rho[lags + 1L, active] <- rho_at(active, lags)
    for (j in seq.int(done + 1L, upto)) {
      s <- rho[2L * j + 1L, active] + rho[2L * j + 2L, active]
      stop_here <- is.na(s) | !(s > 0) | j == jmax
      end[active[stop_here]] <- j
      active <- active[!stop_here]
      if (!length(active)) break
    }
    done <- upto
    upto <- 2L * upto + 2L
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
