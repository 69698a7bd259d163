# Side-by-side with Bayesian shrinkage packages a user might pick instead,
# on a simulated linear regression with a few large effects.
#
#   R_LIBS=<lib with parvolen>[:<lib with peers>] Rscript bench/peers.R [--draws=1000] [--p=10,50,200]
#
# parvolen is given the OLS estimates and their covariance matrix; each peer
# gets the raw data (y, X). Every method keeps the same number of stored
# draws (after its own burn-in or warm-up, also `--draws`). Reported: CPU
# seconds of the fit, bulk ESS of the coefficients (posterior::ess_bulk,
# median and minimum over the p coefficients), ESS per second, the ratio of
# parvolen's median ESS/s to the peer's, and the agreement of posterior
# means (largest difference over the coefficients in units of the peer's
# posterior SD). Peers are optional: absent ones are skipped.
#   bayesreg (CRAN): horseshoe and lasso, Gibbs samplers on the raw data.
#   rstanarm (Debian r-cran-rstanarm): stan_glm with the hs() prior, one chain.

opt <- function(name, default) {
  a <- grep(paste0("^--", name, "="), commandArgs(trailingOnly = TRUE), value = TRUE)
  if (length(a)) sub(paste0("^--", name, "="), "", a[1]) else default
}
draws <- as.integer(opt("draws", "1000"))
ps <- as.integer(strsplit(opt("p", "10,50,200"), ",")[[1]])

options(width = 160)
suppressPackageStartupMessages(library(parvolen))
have <- function(p) requireNamespace(p, quietly = TRUE)
peers <- c(bayesreg = have("bayesreg"), rstanarm = have("rstanarm"))
cat("parvolen", format(packageVersion("parvolen")), "| peers:",
    paste(names(peers), ifelse(peers, "yes", "absent"), collapse = ", "), "\n")
for (p in names(peers)[peers]) cat(" ", p, format(packageVersion(p)), "\n")
cat("BLAS:", sessionInfo()$BLAS, "\n")
cat("stored draws per method:", draws, "\n\n")

cpu <- function() sum(proc.time()[c("user.self", "sys.self")])
# A fit under half a second is run again (same seed) until the total reaches
# half a second, for a CPU time above the clock's resolution.
timed <- function(expr) {
  fn <- eval(call("function", NULL, substitute(expr)), parent.frame())
  set.seed(1)
  t0 <- cpu()
  value <- fn()
  total <- cpu() - t0
  reps <- 1L
  while (total < 0.5) {
    set.seed(1)
    t0 <- cpu()
    fn()
    total <- total + (cpu() - t0)
    reps <- reps + 1L
  }
  list(value = value, seconds = total / reps)
}

simulate <- function(p) {
  n <- if (p >= 200) 400 else 200
  set.seed(1000 + p)
  x <- matrix(rnorm(n * p), n, p)
  colnames(x) <- sprintf("x%03d", seq_len(p))
  beta <- c(3, -2, 1.5, rep(0, p - 3))
  y <- drop(x %*% beta) + rnorm(n)
  list(n = n, p = p, x = x, y = y, beta = beta)
}

summarise <- function(method, d, seconds, b) {
  ess <- apply(b, 2, posterior::ess_bulk)
  data.frame(method = method, n = d$n, p = d$p, seconds = seconds,
             ess_median = median(ess), ess_min = min(ess),
             ess_per_s = median(ess) / seconds, stringsAsFactors = FALSE)
}

fits <- list()
rows <- list()
for (p in ps) {
  d <- simulate(p)
  ols <- lm.fit(cbind(1, d$x), d$y)
  xc <- scale(d$x, scale = FALSE)
  yc <- d$y - mean(d$y)
  fit <- lm(yc ~ xc - 1)
  est <- unname(coef(fit))
  cov <- unname(vcov(fit))
  cov <- (cov + t(cov)) / 2
  g <- rep(0L, p)
  pen <- rep(1L, p)
  burn <- draws
  res <- list()

  set.seed(1)
  r <- timed(parvolen:::normal_horseshoe_cpp(est, cov, g, 1L, pen, draws, burn, 1L,
                                             0.5, 0.5, 1, 0.5, 0.5, 1, FALSE, numeric(0), 0))
  res[["parvolen horseshoe"]] <- list(s = r$seconds, b = r$value$beta)
  set.seed(1)
  r <- timed(parvolen:::normal_lasso_cpp(est, cov, g, 1L, pen, draws, burn, 1L,
                                         0.5, 0.5, 1, FALSE, numeric(0), 0))
  res[["parvolen lasso"]] <- list(s = r$seconds, b = r$value$beta)

  df <- data.frame(y = d$y, d$x)
  if (peers[["bayesreg"]]) {
    for (prior in c("horseshoe", "lasso")) {
      set.seed(1)
      r <- timed(suppressWarnings(bayesreg::bayesreg(y ~ ., data = df, model = "gaussian",
                                                     prior = prior, n.samples = draws,
                                                     burnin = burn, thin = 1)))
      res[[paste("bayesreg", prior)]] <- list(s = r$seconds, b = t(r$value$beta))
    }
  }
  if (peers[["rstanarm"]]) {
    set.seed(1)
    r <- timed(suppressWarnings(rstanarm::stan_glm(
      y ~ ., data = df, family = gaussian(), prior = rstanarm::hs(), chains = 1,
      iter = 2 * draws, warmup = draws, refresh = 0, seed = 1, cores = 1)))
    m <- as.matrix(r$value)[, colnames(d$x), drop = FALSE]
    res[["rstanarm hs"]] <- list(s = r$s, b = m)
  }
  for (m in names(res)) {
    rows[[length(rows) + 1]] <- summarise(m, d, res[[m]]$s, res[[m]]$b)
    cat(sprintf("p=%-4d %-20s %8.2f s  ESS median %7.0f  min %7.0f\n", p, m, res[[m]]$s,
                rows[[length(rows)]]$ess_median, rows[[length(rows)]]$ess_min))
  }
  fits[[as.character(p)]] <- res
}
tab <- do.call(rbind, rows)

cat("\nEffective samples per CPU second (median bulk ESS over the coefficients)\n")
out <- tab
out$seconds <- sprintf("%.2f", out$seconds)
out$ess_median <- sprintf("%.0f", out$ess_median)
out$ess_min <- sprintf("%.0f", out$ess_min)
out$ess_per_s <- sprintf("%.0f", out$ess_per_s)
print(out, row.names = FALSE)

cat("\nparvolen against each peer: ESS/s ratio and posterior means\n")
cmp <- list()
for (p in names(fits)) {
  res <- fits[[p]]
  for (ours in grep("^parvolen", names(res), value = TRUE)) {
    prior <- sub("^parvolen ", "", ours)
    for (peer in grep("^parvolen", names(res), value = TRUE, invert = TRUE)) {
      peer_prior <- sub("^[^ ]+ ", "", peer)
      if (!(peer_prior == prior || (peer_prior == "hs" && prior == "horseshoe"))) next
      a <- tab[tab$p == as.integer(p) & tab$method == ours, ]
      b <- tab[tab$p == as.integer(p) & tab$method == peer, ]
      m1 <- colMeans(res[[ours]]$b)
      m2 <- colMeans(res[[peer]]$b)
      sd2 <- apply(res[[peer]]$b, 2, sd)
      big <- 1:3
      cmp[[length(cmp) + 1]] <- data.frame(
        p = as.integer(p), ours = ours, peer = peer,
        ess_per_s_ratio = sprintf("%.1f", a$ess_per_s / b$ess_per_s),
        max_diff_in_sd = sprintf("%.2f", max(abs(m1 - m2) / sd2)),
        large_effects_ours = paste(sprintf("%.2f", m1[big]), collapse = " "),
        large_effects_peer = paste(sprintf("%.2f", m2[big]), collapse = " "),
        stringsAsFactors = FALSE)
    }
  }
}
if (length(cmp)) print(do.call(rbind, cmp), row.names = FALSE) else cat("(no peer installed)\n")
