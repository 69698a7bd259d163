# Long rescaling-sampler runs on two tiny ridge problems (one group of 2 estimates),
# through the compiled entry; saves the draws of theta = log lambda2.
# Run from the source tree: Rscript chain.R OUT.rds ITERATIONS [SEED [CASES]]
source(file.path("tests", "testthat", "helper-chains.R"))
args <- commandArgs(TRUE); n <- as.numeric(args[2])
S <- matrix(c(1, 0.3, 0.3, 1), 2); y <- c(0.3, -0.2)
cases <- list(ridge = chain_problem("ridge", y, S, group_a = 0.5, group_b = 0.5),
              ridge_strong = chain_problem("ridge", c(2.5, -1.5), S * 0.04, group_a = 0.5, group_b = 0.5))
if (length(args) > 3) cases <- cases[strsplit(args[4], ",")[[1]]]
res <- lapply(cases, function(p) {
  set.seed(if (length(args) > 2) as.integer(args[3]) else 7)
  t0 <- proc.time()[[3]]
  out <- parvolen:::collapsed_chain_cpp(p, NULL, chain_stretch(n, burnin = 1000),
                                        chain_control(metropolis = FALSE))
  list(theta = log(out$lambda2[, 1]), seconds = proc.time()[[3]] - t0)
})
saveRDS(res, args[1])
