# Units and starting points of the chains.
#
# The model is equivariant under a change of units: estimates x c, covariance
# x c^2, group_scale and fixed group variances x c^2 give the same posterior,
# its draws scaled by c (group variances by c^2; local variances are unit-free).
# The compiled sampler starts every run from group variances of 1 in the units
# it is given, which for estimates in dollars (1e7) or in tiny units (1e-5) is
# orders of magnitude away from the data; a chain can then sit at zero for
# ever. So each chain runs on a unit scale derived from the data, times a
# factor of its own, and its draws are mapped back (the chain entries do
# both, given the chain's unit): the model stays the one
# the user gave, the chains start where the data are, and they start apart, so
# that a chain that sticks shows in Rhat. Scales are powers of two, which makes
# the change of units exact in floating point.

# Root mean square of the penalized estimates and their standard errors: the
# size of the effects the data speak of.
data_scale <- function(estimates, covmatrix, penalized) {
  sqrt(mean(estimates[penalized]^2 + diag(covmatrix)[penalized]))
}

power_of_two <- function(x) 2^round(log2(x))

# Chain j runs on unit scale scale x 2^k_j, the k_j spread evenly over -3..3:
# its group variances start between 1/64 and 64 times the data's mean square.
# A non-zero `variance_offset` is added on the unit scale to variances of two
# kinds, group variances (units squared) and local variances (unit-free), so
# no per-chain factor keeps it the same for every chain: the chains then all
# run on the data's scale.
unit_scales <- function(scale, chains, variance_offset = 0) {
  base <- power_of_two(scale)
  if (variance_offset != 0 || chains == 1L) return(rep(base, chains))
  base * 2^round(seq(-3, 3, length.out = chains))
}

# Warns when the estimates of a group live orders of magnitude away from the
# scale of its prior variance: the prior then means something the user
# probably did not intend.
check_prior_scale <- function(estimates, covmatrix, group, penalized, prior, fixed = NULL,
                              orders = 2) {
  groups <- levels(group)
  prior_var <- if (is.null(fixed)) rep(prior$hyper[["group_scale"]], length(groups)) else fixed
  what <- if (is.null(fixed)) "sqrt(group_scale)" else "sqrt(fixed_lambda2)"
  data <- vapply(seq_along(groups), function(g) {
    m <- penalized & !is.na(group) & as.integer(group) == g
    data_scale(estimates, covmatrix, m)
  }, numeric(1))
  ratio <- data / sqrt(prior_var)
  off <- abs(log10(ratio)) > orders
  if (!any(off)) return(invisible(NULL))
  g <- which(off)[which.max(abs(log10(ratio[off])))]
  larger <- ratio[g] > 1
  msg <- paste0(
    "The estimates ", if (length(groups) > 1L) paste0("of group '", groups[g], "' ") else "",
    "are on a scale of about ", format_size(data[g]), " (root mean square of estimates and ",
    "standard errors), ", format_size(if (larger) ratio[g] else 1 / ratio[g]), " times ",
    if (larger) "larger" else "smaller", " than the prior's scale ", what, " = ",
    format_size(sqrt(prior_var[g])), ". ",
    if (larger) {
      "The prior then treats effects of this size as very unlikely a priori, and shrinks harder than it would on standardised inputs. "
    } else {
      "The prior then expects effects far larger than these, and shrinks much less than it would on standardised inputs. "
    },
    if (sum(off) > 1L) paste0("(Also off: ", show_values(groups[off][groups[off] != groups[g]]), ".) "),
    "Give `scale` (a number per estimate that brings it to the unit you want it shrunk in; ",
    "a fitted model's coefficients get theirs from its design), or set `",
    if (is.null(fixed)) "group_scale" else "fixed_lambda2",
    "` to the squared size you expect the effects to have (here about ", format_size(data[g]^2), ")."
  )
  classed_warning("parvolen_scale_warning", msg)
}

format_size <- function(x) format(signif(x, 2), scientific = x < 1e-3 || x >= 1e5)
