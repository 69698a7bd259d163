# Small network fits shared by the tests of network matrices, centrality,
# comparisons and the network picture.

# Data of five variables with a chain a - b - c of strong edges (one of each
# sign) and nothing else; `link` scales the b - c edge.
network_data_fixture <- function(n = 300, link = -1, seed = 1) {
  set.seed(seed)
  x <- matrix(stats::rnorm(n * 5), n, 5, dimnames = list(NULL, c("a", "b", "c", "d", "e")))
  x[, 2] <- x[, 2] + x[, 1]
  x[, 3] <- x[, 3] + link * x[, 2]
  x
}

network_fit_fixture <- function(n = 300, link = -1, seed = 1, iterations = 600, chains = 2) {
  parvolen(partial_correlations(network_data_fixture(n, link, seed)), chains = chains,
           iterations = iterations, burnin = 300, seed = seed)
}

# The draws of a fit's estimates as a plain draws x estimates matrix.
estimate_draws <- function(fit) as.matrix(fit)[, names(fit$estimates), drop = FALSE]

# A selected() method for a subclass that takes an extra argument, to see
# that the network functions pass selected()'s arguments on.
with_rule_method <- function(fit) {
  registerS3method("selected", "parvolen_rule_test", function(x, level = 0.95, unpenalized = FALSE,
                                                             rule = "interval", ...) {
    if (rule == "all") return(stats::setNames(rep(TRUE, length(x$estimates)), names(x$estimates)))
    NextMethod()
  }, envir = asNamespace("parvolen"))
  class(fit) <- c("parvolen_rule_test", class(fit))
  fit
}
