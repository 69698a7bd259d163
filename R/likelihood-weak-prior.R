# A weak prior on the estimates whose flat prior leaves the exact posterior
# improper. An unpenalized estimate has a flat prior; under the normal
# approximation that is harmless (a normal likelihood vanishes in every
# direction), but a model's own likelihood can keep a floor as an estimate
# runs off: a negative binomial tends to the Poisson model as theta grows,
# a zero-inflated model to its plain count model as the zero part's
# intercept goes to minus infinity, and a separated logistic model stays
# near its bound along a direction in which the estimates run off (even a
# flat intercept with the slopes shrunk follows it). Those estimates get a
# normal prior of standard deviation WEAK_PRIOR_SD on the scale they are
# shrunk on (the link scale per standard deviation of the predictor, for a
# coefficient; the log scale itself for log(theta)), in the exact target
# only: the normal-approximation fit keeps its flat prior.
#
# It is centred at the estimate where the data inform it (a standard error
# below WEAK_PRIOR_SD on that scale), so that it moves the answer by hardly
# more than it narrows it: an intercept far from zero (of a predictor in
# years, say) is no less likely for the prior than one near it. An estimate
# the data leave uninformed (a separated fit's, whose value is where the
# fitting stopped) has it centred at zero.
#
# Why 10: it is the standard error above which the separation check calls
# an estimate uninformed (separated_estimates()), and on fits that inform
# the estimates it moves no posterior mean by more than a few hundredths of
# a posterior sd (validation/likelihood/weak-prior.R measures it), while a
# separated intercept that ran off to -80,000 under the flat prior stays
# within a few tens of zero.
WEAK_PRIOR_SD <- 10

# The estimates of `model` along which its likelihood can keep a floor, so
# that a flat prior on them leaves the exact posterior improper: a method
# per class, beside its likelihood (the separation check covers the rest).
flat_tail_estimates <- function(model, inputs) UseMethod("flat_tail_estimates")

flat_tail_estimates.default <- function(model, inputs) character(0)

estimates_in_role <- function(inputs, role) {
  roles <- inputs$roles
  if (is.null(roles)) character(0) else names(roles)[roles == role]
}

estimates_in_part <- function(inputs, part) {
  parts <- inputs$parts
  if (is.null(parts)) character(0) else names(parts)[parts == part]
}

# The weak prior of a problem sampled under its model's likelihood:
# list(names, index (in the problem's estimates), mean, sd, scale (each
# one's shrinkage scale: the prior is normal(mean, sd^2) on estimate *
# scale)), or NULL where every flat-prior posterior direction is bounded.
# Only unpenalized estimates take it: a shrunk one has its shrinkage prior,
# which is proper.
weak_prior <- function(problem, inputs) {
  model <- inputs$model
  if (is.null(model)) return(NULL)
  unpenalized <- !problem$penalized
  flat <- problem$names[unpenalized]
  # the separation check of the inputs reads the shrunk estimates; an
  # unpenalized one whose standard error is as huge (an intercept of a model
  # without events) runs off in the same way
  separated <- length(inputs$separated) ||
    length(separated_estimates(problem$covmatrix, problem$scale, unpenalized, link_scale(model)))
  names <- if (separated) flat else intersect(flat, flat_tail_estimates(model, inputs))
  if (!length(names)) return(NULL)
  index <- match(names, problem$names)
  scale <- unname(problem$scale[index])
  se <- sqrt(diag(problem$covmatrix)[index]) * scale
  mean <- unname(ifelse(is.finite(se) & se < WEAK_PRIOR_SD, problem$estimates[index] * scale, 0))
  list(names = names, index = index, mean = mean, sd = WEAK_PRIOR_SD, scale = scale,
       companions = weak_companions(problem, inputs, names))
}

# The shrunk estimates of the parts (a zero part) whose weakly bounded
# estimates can run off to where the part has no effect: there their
# likelihood is flat too, and the exact chain proposes them from their
# shrinkage prior as well. A dispersion part has none; a separated fit's
# coefficients are one linear predictor, and none either.
weak_companions <- function(problem, inputs, names) {
  parts <- inputs$parts
  if (is.null(parts) || !all(problem$names %in% names(parts))) return(integer(0))
  parts <- parts[problem$names]
  runs_off <- setdiff(unique(parts[names]), c("theta", "disp"))
  unname(which(problem$penalized & parts %in% runs_off))
}

# The weak prior's log density at draws (rows; columns the problem's
# estimates, in the model's units); 0 without one.
weak_log_density <- function(weak, draws) {
  if (is.null(weak)) return(numeric(nrow(draws)))
  z <- draws[, weak$index, drop = FALSE] * rep(weak$scale, each = nrow(draws))
  rowSums(stats::dnorm(z, rep(weak$mean, each = nrow(draws)), weak$sd, log = TRUE))
}

# What the exact chain proposes from: the normal approximation times the
# weak prior (itself normal), on the sampled scale. Its moves then draw the
# weakly bounded estimates on the scale their target has, where the
# approximation alone (a separated fit's standard errors of thousands)
# would propose values the weak prior rules out. The chain's log weight is
# the exact log-likelihood plus the weak prior's log density minus this
# normal's, so the target is the same whatever the proposal. The mean is
# the normal update of the estimates by the prior, from the covariance
# matrix (a solve of the weakly bounded estimates' block plus sd^2): the
# precision matrix of a separated fit is nearly singular along the
# directions that run off.
weak_proposal <- function(sampled, weak) {
  u <- weak$index
  v <- sampled$covmatrix
  gain <- v[, u, drop = FALSE] %*% solve(v[u, u, drop = FALSE] + diag(weak$sd^2, length(u)))
  precision <- sampled$precision
  diag(precision)[u] <- diag(precision)[u] + 1 / weak$sd^2
  list(estimates = sampled$estimates + drop(gain %*% (weak$mean - sampled$estimates[u])), precision = precision)
}

# One line for print() and summary(): which estimates took the weak prior,
# and around what.
weak_prior_line <- function(weak) {
  if (is.null(weak)) return(NULL)
  at_zero <- weak$mean == 0
  around <- if (all(at_zero)) "around 0" else if (!any(at_zero)) "around the input" else {
    paste0("around the input (", show_values(weak$names[at_zero]), ", which the data leave uninformed: ",
           "around 0)")
  }
  paste0("Weak prior on ", show_values(weak$names), ": normal, sd ", format(weak$sd), " on the scale ",
         "shrunk, ", around, ", where the model's own likelihood leaves a flat prior improper")
}
