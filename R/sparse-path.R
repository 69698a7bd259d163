# The exact path of the adaptive lasso behind sparse_estimates():
#   min_g (g - m)' Q (g - m) + lambda sum_{j penalized} |g_j| / |m_j|,
# unpenalized coordinates free. Q is positive definite, so each penalty has
# one solution and the solutions form a piecewise linear path in lambda.
# With mu = lambda / 2 and r(g) = Q (m - g), the optimality conditions are
#   r_j = mu w_j s_j      on the active penalized set (s_j = sign(g_j)),
#   |r_j| <= mu w_j       on the penalized coordinates at zero,
#   r_j = 0               on the free ones,
# w_j = 1 / |m_j|. Between two breakpoints the active set A and its signs
# hold, and Q_AA g_A = (Q m)_A - mu (w s)_A: g_A = a - mu b, and on the
# inactive coordinates r = e + mu f, all linear in mu. The homotopy walks
# mu down from infinity, segment by segment; each ends where an active
# coordinate reaches zero (it leaves) or an inactive one reaches its bound
# (it enters). The factor of Q_AA is updated as coordinates enter and leave
# (a new column; Givens rotations on removal), refactored from Q every few
# dozen updates so that rounding cannot build up, and each segment's solve
# is refined once against Q itself when its residual is not at rounding
# level. A coordinate whose mean is exactly zero has an infinite weight and
# stays at zero.

# Returns list(lambda, solutions: one row per breakpoint, from the penalty
# where the first coordinate enters down to zero penalty (the mean itself),
# steps: segments walked, restarts: ties resolved by an exact solve below
# the breakpoint).
dss_path <- function(m, precision, penalized, max_steps = NULL) {
  k <- length(m)
  q <- unname(precision)
  m <- unname(m)
  qm <- drop(q %*% m)
  row_size <- rowSums(abs(q))
  weight <- numeric(k)
  weight[penalized] <- 1 / abs(m[penalized])
  movable <- penalized & m != 0
  max_steps <- max_steps %||% (20L * k + 100L)

  # the factor is updated in place in this frame (a helper that took and
  # returned it would copy k x k numbers at every breakpoint)
  active <- which(!penalized)
  factor <- dss_factor(q, active)
  updates <- 0L
  signs <- numeric(k)
  solutions <- list()
  lambdas <- numeric(0)
  mu <- Inf
  last <- list(j = 0L, enter = TRUE, sign = 0)  # the coordinate that changed at mu
  restarts <- 0L
  steps <- 0L
  entered_here <- integer(0)
  repeat {
    steps <- steps + 1L
    line <- dss_segment(factor, active, q, qm, cbind(qm[active], weight[active] * signs[active]), row_size)
    if (last$j != 0L && !dss_consistent(last, line, weight, active)) {
      # a tie: the change just made is not the one the path takes below mu;
      # the exact solution a little below mu says which coordinates are on
      at <- solutions[[length(solutions)]]
      probe <- dss_probe(mu, at, q, qm, m, penalized, movable)
      signs <- probe$signs
      active <- c(which(!penalized), which(signs != 0))
      factor <- dss_factor(q, active)
      updates <- 0L
      line <- dss_segment(factor, active, q, qm, cbind(qm[active], weight[active] * signs[active]), row_size)
      restarts <- restarts + 1L
      if (max(abs(line$a - mu * line$b - at[active]), 0) > 1e-7 * max(abs(m), 1e-300)) {
        # the next breakpoint is closer than the probe: go on from the probe
        mu <- probe$mu
        solutions[[length(solutions) + 1L]] <- probe$g
        lambdas <- c(lambdas, 2 * mu)
      }
      last <- list(j = 0L, enter = TRUE, sign = 0)
    }
    if (steps > max_steps) break
    event <- dss_next_event(mu, line, signs, weight, movable, active, last)
    nxt <- event$mu
    if (nxt <= 0) {
      solutions[[length(solutions) + 1L]] <- m
      lambdas <- c(lambdas, 0)
      break
    }
    g <- numeric(k)
    g[active] <- line$a - nxt * line$b
    # coordinates that entered at this same penalty are zero here, not a
    # rounding error away from it
    if (nxt == mu) g[entered_here] <- 0 else entered_here <- integer(0)
    j <- event$j
    if (event$enter) entered_here <- c(entered_here, j)
    n <- length(active)
    last <- list(j = j, enter = event$enter, sign = if (event$enter) event$sign else signs[j])
    if (event$enter) {
      signs[j] <- event$sign
      # the factor grows by a column: R' z = Q_Aj, pivot Q_jj - z'z; a pivot
      # lost to cancellation, or enough updates for rounding to build up,
      # and the factor is made again from Q
      z <- if (n) backsolve(factor, q[active, j], k = n, transpose = TRUE) else numeric(0)
      pivot <- q[j, j] - sum(z^2)
      active <- c(active, j)
      if (updates >= dss_refactor_every || !(pivot > 1e-8 * q[j, j])) {
        factor <- dss_factor(q, active)
        updates <- 0L
      } else {
        if (n) factor[seq_len(n), n + 1L] <- z
        factor[n + 1L, n + 1L] <- sqrt(pivot)
        updates <- updates + 1L
      }
    } else {
      g[j] <- 0
      signs[j] <- 0
      p <- match(j, active)
      active <- active[-p]
      if (updates >= dss_refactor_every) {
        factor <- dss_factor(q, active)
        updates <- 0L
      } else {
        # without its column the factor is upper Hessenberg from column p:
        # Givens rotations of rows i, i + 1 make it triangular again
        if (p < n) {
          factor[seq_len(n), p:(n - 1L)] <- factor[seq_len(n), (p + 1L):n]
          for (i in p:(n - 1L)) {
            x <- factor[i, i]
            y <- factor[i + 1L, i]
            h <- sqrt(x^2 + y^2)
            cols <- i:(n - 1L)
            upper <- factor[i, cols]
            lower <- factor[i + 1L, cols]
            factor[i, cols] <- (x * upper + y * lower) / h
            factor[i + 1L, cols] <- (x * lower - y * upper) / h
            factor[i + 1L, i] <- 0
          }
        }
        factor[n, seq_len(n)] <- 0
        factor[seq_len(n), n] <- 0
        updates <- updates + 1L
      }
    }
    if (length(solutions) && nxt == mu) {
      solutions[[length(solutions)]] <- g  # a tie: the same penalty, one more change
    } else {
      solutions[[length(solutions) + 1L]] <- g
      lambdas <- c(lambdas, 2 * nxt)
    }
    mu <- nxt
  }
  if (steps > max_steps) {
    classed_warning("parvolen_sparse_warning", paste0(
      "The sparse path stopped after ", max_steps, " segments, at lambda = ", signif(2 * mu, 3),
      "; the models between there and the full model are missing."))
    solutions[[length(solutions) + 1L]] <- m
    lambdas <- c(lambdas, 0)
  }
  list(lambda = lambdas, solutions = matrix(unlist(solutions), ncol = k, byrow = TRUE),
       steps = steps, restarts = restarts)
}

# The upper Cholesky factor of Q_AA, in the leading block of a k x k matrix
# so that a coordinate entering adds a column without moving the rest.
dss_factor <- function(q, active) {
  k <- nrow(q)
  factor <- matrix(0, k, k)
  n <- length(active)
  if (n) factor[seq_len(n), seq_len(n)] <- chol(q[active, active, drop = FALSE])
  factor
}

# Updates between two factorisations from Q: enough to keep rounding from
# building up along a long path, few enough to cost little.
dss_refactor_every <- 100L

# The segment's line: x = Q_AA^-1 rhs (two columns: a and b) and y = Q x
# over all coordinates, so that r = (Q m - y_1) + mu y_2 = e + mu f.
dss_segment <- function(factor, active, q, qm, rhs, row_size) {
  n <- length(active)
  k <- nrow(q)
  if (!n) return(list(a = numeric(0), b = numeric(0), e = qm, f = numeric(k)))
  solve_factor <- function(v) {
    backsolve(factor, backsolve(factor, v, k = n, transpose = TRUE), k = n)
  }
  x <- solve_factor(rhs)
  full <- matrix(0, k, 2L)
  full[active, ] <- x
  y <- q %*% full
  residual <- rhs - y[active, , drop = FALSE]
  # a bound on the terms each residual sums, for rounding relative to them
  size <- outer(row_size[active], apply(abs(x), 2L, max)) + abs(rhs)
  if (max(abs(residual) / pmax(size, 1e-300)) > 1e-15) {
    x <- x + solve_factor(residual)
    full[active, ] <- x
    y <- q %*% full
  }
  list(a = x[, 1L], b = x[, 2L], e = qm - y[, 1L], f = y[, 2L])
}

# The first event below mu: an active penalized coordinate reaching zero,
# or an inactive one reaching its bound |e_j + mu f_j| = mu w_j. Events
# within rounding of mu happen at mu (ties: a step of length zero). The
# coordinate that changed at mu does not change back there: one that
# entered has its only zero at mu, one that left can still reach its other
# bound.
dss_next_event <- function(mu, line, signs, weight, movable, active, last) {
  # a root above mu is one within rounding of it: the direction was checked
  close <- function(t) ifelse(t >= mu * (1 - 1e-11), mu, t)
  best <- list(mu = 0, j = 0L, enter = TRUE, sign = 0)
  on <- which(signs[active] != 0)
  if (last$enter) on <- on[active[on] != last$j]
  if (length(on)) {
    b <- line$b[on]
    # only a coordinate moving towards zero as mu falls can reach it
    t <- close(ifelse(signs[active[on]] * b < 0, line$a[on] / b, -Inf))
    i <- which.max(t)
    if (length(i) && t[i] > best$mu) best <- list(mu = t[i], j = active[on[i]], enter = FALSE, sign = 0)
  }
  off <- which(movable & signs == 0)
  if (length(off)) {
    e <- line$e[off]
    f <- line$f[off]
    w <- weight[off]
    up <- w - f
    down <- w + f
    t_up <- close(ifelse(up > 0, e / up, -Inf))
    t_down <- close(ifelse(down > 0, -e / down, -Inf))
    if (!last$enter) {
      left <- off == last$j
      if (last$sign > 0) t_up[left] <- -Inf else t_down[left] <- -Inf
    }
    t <- pmax(t_up, t_down)
    i <- which.max(t)
    if (length(i) && t[i] > best$mu) {
      best <- list(mu = t[i], j = off[i], enter = TRUE, sign = if (t_up[i] >= t_down[i]) 1 else -1)
    }
  }
  best
}

# Whether the coordinate that just changed moves as it should below mu: one
# that entered grows with its sign, one that left stays within its bound.
# (r_j = e_j + mu f_j was s mu w_j at mu, so s r_j - mu w_j =
# (s f_j - w_j) (mu' - mu) below it).
dss_consistent <- function(last, line, weight, active) {
  j <- last$j
  if (last$enter) return(last$sign * line$b[match(j, active)] > 0)
  f <- line$f[j]
  last$sign * f - weight[j] >= -1e-9 * (abs(f) + weight[j])
}

# The exact solution a little below mu, by the active-set method (coordinate
# descent where it does not settle), on the scale g = d theta with d_j =
# |m_j| for penalized coordinates: there the penalty is lambda sum |theta_j|.
dss_probe <- function(mu, start, q, qm, m, penalized, movable, shrink = 1e-6) {
  k <- length(m)
  d <- ifelse(penalized, abs(m), 1)
  keep <- which(!penalized | movable)
  theta <- start[keep] / d[keep]
  gram <- q[keep, keep, drop = FALSE] * outer(d[keep], d[keep])
  linear <- d[keep] * qm[keep]
  pen <- which(penalized[keep])
  free <- which(!penalized[keep])
  lambda <- 2 * mu * (1 - shrink)
  exact <- dss_active_set(theta, gram, linear, pen, free, lambda)
  if (is.null(exact)) {
    exact <- dss_polish(dss_descent(theta, gram, linear, pen, free, lambda, 1e-12, 100000L),
                        gram, linear, pen, free, lambda)
  }
  g <- numeric(k)
  g[keep] <- d[keep] * exact
  signs <- numeric(k)
  signs[penalized] <- sign(g[penalized])
  list(mu = mu * (1 - shrink), g = g, signs = signs)
}

# Coordinate descent from `theta` for one penalty of the lasso
# min theta' G theta - 2 c' theta + lambda sum_pen |theta_j|; the residual
# linear term r = c - G theta is kept up to date as coordinates move.
dss_descent <- function(theta, gram, linear, pen, free, lambda, tolerance, max_sweeps) {
  if (lambda == 0) {
    # no penalty: G theta = c = G 1, so theta = 1 (gamma = m)
    theta[c(free, pen)] <- 1
    return(theta)
  }
  r <- linear - drop(gram %*% theta)
  half <- lambda / 2
  coords <- sort(c(free, pen))
  penalised <- seq_along(theta) %in% pen
  for (sweep in seq_len(max_sweeps)) {
    largest <- 0
    for (j in coords) {
      g <- gram[j, j]
      z <- r[j] + g * theta[j]
      new <- if (penalised[j]) sign(z) * max(abs(z) - half, 0) / g else z / g
      step <- new - theta[j]
      if (step != 0) {
        r <- r - gram[, j] * step
        theta[j] <- new
        largest <- max(largest, abs(step))
      }
    }
    if (largest <= tolerance * max(1, max(abs(theta)))) break
  }
  theta
}

# The exact solution of that lasso by an active set, warm-started: solve on
# the support with its signs, drop a coordinate whose sign flips, add the
# coordinate that most violates the optimality condition
# |c_j - (G theta)_j| <= lambda / 2, until none does. NULL when it does not
# settle (coordinate descent takes over).
dss_active_set <- function(theta, gram, linear, pen, free, lambda, max_steps = 100L) {
  if (lambda == 0) return(dss_descent(theta, gram, linear, pen, free, 0, 0, 0L))
  signs <- numeric(length(theta))
  signs[pen] <- sign(theta[pen])  # unpenalized coordinates carry no penalty term
  for (step in seq_len(max_steps)) {
    on <- pen[signs[pen] != 0]
    act <- sort(c(free, on))
    exact <- numeric(length(theta))
    if (length(act)) {
      solved <- tryCatch(solve(gram[act, act, drop = FALSE], linear[act] - lambda / 2 * signs[act]),
                         error = function(e) NULL)
      if (is.null(solved)) return(NULL)
      exact[act] <- solved
    }
    flipped <- on[sign(exact[on]) != signs[on]]
    if (length(flipped)) {
      signs[flipped[which.max(abs(exact[flipped]))]] <- 0
      next
    }
    residual <- linear - drop(gram %*% exact)
    off <- setdiff(pen, on)
    excess <- abs(residual[off]) - lambda / 2 * (1 + 1e-9)
    if (!length(off) || all(excess <= 0)) return(exact)
    j <- off[which.max(excess)]
    signs[j] <- sign(residual[j])
  }
  NULL
}

# The exact solution on the support and signs coordinate descent found,
# kept when it has those signs and every coordinate left at zero meets its
# bound; otherwise the descent's solution stands.
dss_polish <- function(theta, gram, linear, pen, free, lambda) {
  if (lambda == 0) return(theta)
  on <- pen[theta[pen] != 0]
  act <- sort(c(free, on))
  if (!length(act)) return(theta)
  signs <- numeric(length(theta))
  signs[on] <- sign(theta[on])
  exact <- theta
  exact[act] <- tryCatch(solve(gram[act, act, drop = FALSE], linear[act] - lambda / 2 * signs[act]),
                         error = function(e) NA_real_)
  if (anyNA(exact)) return(theta)
  off <- setdiff(pen, on)
  residual <- linear - drop(gram %*% exact)
  ok <- all(sign(exact[on]) == signs[on]) && all(abs(residual[off]) <= lambda / 2 * (1 + 1e-8))
  if (ok) exact else theta
}
