# theta = log lambda2 draws against the exact marginal posterior of theta for the ridge:
# y ~ N(0, S + lambda2 I), lambda2 / s ~ beta-prime(b, a) (so p(theta) ∝ e^(b theta) (1 + e^theta / s)^-(a + b))
# Usage: Rscript compare.R RUN.rds ... (files written by chain.R)
args <- commandArgs(TRUE)
S <- matrix(c(1, 0.3, 0.3, 1), 2)
setups <- list(ridge = list(y = c(0.3, -0.2), S = S), ridge_strong = list(y = c(2.5, -1.5), S = S * 0.04))
a <- 0.5; b <- 0.5; s <- 1
ref <- function(y, S) {
  th <- seq(-40, 25, by = 1e-3)
  lp <- sapply(th, function(t) {
    V <- S + diag(exp(t), 2)
    -0.5 * determinant(V)$modulus - 0.5 * sum(y * solve(V, y))
  }) + b * th - (a + b) * log1p(exp(th) / s)
  w <- exp(lp - max(lp)); w <- w / sum(w)
  list(th = th, w = w, cdf = cumsum(w))
}
probs <- c(.05, .25, .5, .75, .95)
for (nm in names(setups)) {
  r <- ref(setups[[nm]]$y, setups[[nm]]$S)
  m <- sum(r$th * r$w); sdv <- sqrt(sum((r$th - m)^2 * r$w))
  qs <- sapply(probs, function(p) r$th[which(r$cdf >= p)[1]])
  cat(sprintf("\n%s: exact mean %.4f sd %.4f\n", nm, m, sdv))
  for (f in args) {
    x <- readRDS(f)[[nm]]$theta
    if (is.null(x)) next
    nb <- 50; bm <- function(v) { z <- colMeans(matrix(v[seq_len(nb * floor(length(v) / nb))], ncol = nb)); sd(z) / sqrt(nb) }
    # fraction of draws below the exact quantiles, with batch-means se
    fr <- sapply(qs, function(q) mean(x < q)); fr_se <- sapply(qs, function(q) bm(as.numeric(x < q)))
    cat(sprintf("  %-28s n %d  mean %.4f (z %5.1f)  below exact 5/25/50/75/95%%: %s  z: %s\n", basename(f), length(x),
                mean(x), (mean(x) - m) / bm(x), paste(sprintf("%.4f", fr), collapse = " "),
                paste(sprintf("%.1f", (fr - probs) / fr_se), collapse = " ")))
  }
}
