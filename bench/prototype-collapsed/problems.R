# Test problems: estimates b with covariance S from a regression-type design.
# X has n = 3K rows and AR(1)-correlated columns (0.5 between neighbours);
# S = sigma^2 (X'X)^-1 with sigma set so that the median standard error is
# 0.2; ten true effects of 3-6 standard errors (random signs), the rest 0;
# b ~ N(beta_true, S).
#   group: 1..G for penalized groups, 0 for unpenalized estimates.
make_problem <- function(k, seed, group = rep(1L, k), effects = 10) {
  set.seed(seed)
  n <- 3 * k
  ar <- 0.5^abs(outer(seq_len(k), seq_len(k), "-"))
  x <- matrix(rnorm(n * k), n) %*% chol(ar)
  s <- chol2inv(chol(crossprod(x)))
  s <- s * (0.2 / median(sqrt(diag(s))))^2
  s <- (s + t(s)) / 2
  se <- sqrt(diag(s))
  beta <- numeric(k)
  idx <- sort(sample.int(k, effects))
  beta[idx] <- sample(c(-1, 1), effects, TRUE) * runif(effects, 3, 6) * se[idx]
  b <- drop(beta + t(chol(s)) %*% rnorm(k))
  q <- chol2inv(chol(s))
  q <- (q + t(q)) / 2
  list(k = k, b = b, s = s, q = q, h = drop(q %*% b), beta_true = beta, effects = idx,
       group = as.integer(group), groups = max(group))
}

problem_settings <- function() {
  list(
    k20 = function() make_problem(20, 20, effects = 4),
    k100 = function() make_problem(100, 100),
    k300 = function() make_problem(300, 300),
    # two groups of 60 and 40 and one unpenalized estimate (the first)
    groups2 = function() make_problem(101, 101, group = c(0L, rep(1L, 60), rep(2L, 40)))
  )
}
