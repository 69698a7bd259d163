# Test problems shared by the NUTS agreement check (validation/nuts/) and the
# sampler benchmark (bench/collapsed.R). Sourcing defines functions only.

# A sparse problem with correlated errors: K estimates of which `effects` are
# real, standard errors between 0.1 and 0.3, error correlations rho^|i - j|
# (as for neighbouring predictors of a regression). The first estimate stands
# for an intercept: true value 1, left unpenalized. The penalized estimates
# fall into `groups` groups of consecutive estimates. The real effects are
# spread evenly over the penalized estimates, from strong (about 10 standard
# errors) to weak (about 1.5). Returns the estimates (named b1, b2, ...), the
# covariance matrix, the group of each estimate (a factor, NA for the
# unpenalized one), the names of the unpenalized estimates and the truth.
sparse_problem <- function(k, effects = 10L, rho = 0.6, groups = 2L, seed = 1L) {
  stopifnot(k >= effects + 1L, groups >= 1L)
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (!is.null(old)) assign(".Random.seed", old, globalenv()))
  set.seed(seed)
  names <- paste0("b", seq_len(k))
  se <- stats::runif(k, 0.1, 0.3)
  corr <- rho^abs(outer(seq_len(k), seq_len(k), "-"))
  covmatrix <- corr * outer(se, se)
  dimnames(covmatrix) <- list(names, names)
  penalized <- seq_len(k)[-1L]
  truth <- stats::setNames(numeric(k), names)
  truth[1L] <- 1
  at <- penalized[round(seq(1, length(penalized), length.out = effects))]
  size <- rep(c(2, 1.2, 0.8, 0.5, 0.3), length.out = effects)
  truth[at] <- size * rep(c(1, -1), length.out = effects)
  estimates <- truth + drop(crossprod(chol(covmatrix), stats::rnorm(k)))
  group <- rep(NA_character_, k)
  group[penalized] <- paste0("g", (seq_along(penalized) - 1L) %/%
                                   ceiling(length(penalized) / groups) + 1L)
  list(estimates = estimates, covmatrix = covmatrix,
       group = factor(group, levels = unique(stats::na.omit(group))),
       unpenalized = names[1L], truth = truth)
}

# Calls parvolen() with `sampler = ` whenever the installed build has the
# argument (the default sampler is not the Gibbs sampler), and without it on
# an older build, where the Gibbs sampler is all there is.
parvolen_with <- function(sampler, ...) {
  args <- list(...)
  if (has_sampler_argument()) {
    args$sampler <- sampler
  } else if (!identical(sampler, "gibbs")) {
    stop("this build of parvolen has only the Gibbs sampler", call. = FALSE)
  }
  do.call(parvolen::parvolen, args)
}

has_sampler_argument <- function() {
  "sampler" %in% names(formals(utils::getS3method("parvolen", "default",
                                                  envir = asNamespace("parvolen"))))
}
