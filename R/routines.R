# The one table of the compiled chain entries: per sampler, the routine and
# the priors it serves; per prior, its hyperparameters; per problem, the rule
# of its schedule and the iteration of each stored draw. No other R code
# knows the compiled interface.

routine_table <- list(
  gibbs = list(
    entry = function(problem, state, stretch, control) {
      gibbs_chain_cpp(problem, state, stretch, control)
    },
    priors = c("ridge", "lasso", "horseshoe")),
  collapsed = list(
    entry = function(problem, state, stretch, control) {
      collapsed_chain_cpp(problem, state, stretch, control)
    },
    priors = c("lasso", "horseshoe")),
  # the collapsed sampler's moves without its Metropolis step
  rescaling = list(
    entry = function(problem, state, stretch, control) {
      control$metropolis <- FALSE
      collapsed_chain_cpp(problem, state, stretch, control)
    },
    priors = c("lasso", "horseshoe")),
  # the rescaling sampler (or, with moves off, the Gibbs frame) with every
  # move that changes coefficients corrected to the model's own likelihood;
  # chosen by `likelihood`, never by `sampler`
  exact = list(
    entry = function(problem, state, stretch, control) {
      exact_chain_cpp(problem, state, stretch, control)
    },
    priors = c("ridge", "lasso", "horseshoe"))
)

# The samplers `sampler` chooses among.
sampler_choices <- c("gibbs", "collapsed", "rescaling")

hyperparameter_names <- list(
  ridge = c("group_a", "group_b", "group_scale"),
  lasso = c("group_a", "group_b", "group_scale"),
  horseshoe = c("group_a", "group_b", "group_scale", "local_a", "local_b", "local_scale")
)

# The sampler a prior runs when none is asked for (`sampler` left at its
# default vector), chosen by measurement (worst-variable effective samples
# per CPU second, bench/collapsed.R): the rescaling sampler for the lasso and
# the horseshoe at every K measured, which mixes the group variances as well
# as the collapsed sampler at the cost of one factorisation per iteration;
# the Gibbs sampler for the ridge.
default_sampler <- function(sampler, prior) {
  if (is.character(sampler) && length(sampler) > 1L) {
    sampler <- if (prior$name %in% c("lasso", "horseshoe")) "rescaling" else "gibbs"
  }
  sampler
}

# The sampler asked for, or the default; refused when it is none of the
# routine table's.
choose_sampler <- function(sampler, prior) {
  match_choice(default_sampler(sampler, prior), sampler_choices, "sampler")
}

# The sampler that runs a problem: the one asked for, except where it has
# nothing to add (fixed group variances, or the ridge, whose group variance
# the Gibbs step draws well; for the rescaling sampler also a variance
# offset, which leaves it without its moves) and the Gibbs sampler runs
# instead.
effective_sampler <- function(sampler, prior) {
  if (identical(sampler, "gibbs")) return(sampler)
  if (!prior$name %in% routine_table[[sampler]]$priors || !is.null(prior$fixed_lambda2)) {
    return("gibbs")
  }
  if (sampler == "rescaling" && prior$variance_offset != 0) return("gibbs")
  sampler
}

# "fixed" for the ridge with fixed group variances (no burn-in, no thinning:
# every iteration is a stored draw), "thinned" for everything else.
schedule_rule <- function(prior) {
  if (identical(prior$name, "ridge") && !is.null(prior$fixed_lambda2)) "fixed" else "thinned"
}

# Iterations a chain runs to reach the end of a schedule.
schedule_length <- function(rule, schedule) {
  if (rule == "fixed") schedule$iterations else schedule$burnin + schedule$iterations
}

# The iteration (from 1, counting the burn-in) of each stored draw.
stored_iterations <- function(rule, schedule) {
  if (rule == "fixed") return(seq_len(schedule$iterations))
  schedule$burnin + schedule$thin * seq_len(schedule$iterations %/% schedule$thin)
}

# The stretch of iterations first + 1 .. first + count of a chain under a
# schedule, as the entries read it.
routine_stretch <- function(rule, schedule, first, count) {
  if (rule == "fixed") {
    return(list(first = as.double(first), count = as.double(count), burnin = 0, thin = 1))
  }
  list(first = as.double(first), count = as.double(count), burnin = as.double(schedule$burnin),
       thin = as.double(schedule$thin), adapt = as.double(schedule$adapt %||% schedule$burnin))
}

# The problem as the entries read it, for a chain on unit scale `unit`.
routine_problem <- function(problem, unit) {
  prior <- problem$prior
  ids <- as.integer(problem$group) - 1L
  ids[is.na(ids)] <- 0L  # unpenalized: no prior precision, any group will do
  hyper <- as.list(prior$hyper[hyperparameter_names[[prior$name]]])
  # the exact chain proposes from the normal approximation times its weak
  # prior, where it has one
  proposal <- if (identical(problem$sampler, "exact")) problem$exact$proposal
  sampled <- proposal %||% problem$sampled
  c(list(prior = prior$name, estimates = unname(sampled$estimates),
         precision = sampled$precision, unit = as.double(unit), group = ids,
         num_groups = nlevels(problem$group), penalized = unname(problem$penalized)),
    lapply(hyper, as.double),
    list(fixed_lambda2 = problem$fixed, variance_offset = as.double(prior$variance_offset)),
    if (identical(problem$sampler, "exact")) list(likelihood = problem$exact$likelihood),
    # a block-diagonal (or arrow) precision, factorised block by block
    if (!is.null(problem$blocks)) list(blocks = problem$blocks, arrow = isTRUE(problem$arrow)))
}

# The run's controls as the entries read them. The local variances of the
# lasso and horseshoe are always stored: the shrinkage factors and the
# sensitivity checks read them after the run (whether the draws show them
# is keep_tau2's choice).
routine_control <- function(problem, hook = NULL, interval = 1) {
  c(list(hook = hook, interval = as.double(interval), linear_algebra = problem$linear_algebra,
         keep_tau2 = problem$prior$name != "ridge"),
    if (identical(problem$sampler, "exact")) {
      list(moves = problem$exact$moves, sweeps = problem$exact$sweeps %||% NA)
    })
}

# One stretch of one chain: list(beta, lambda2, tau2, state, ...).
run_routine <- function(problem, unit, state, stretch, control) {
  entry <- routine_table[[problem$sampler]]$entry
  entry(routine_problem(problem, unit), state, stretch, control)
}
