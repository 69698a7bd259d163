# Prior and likelihood sensitivity by power-scaling: the posterior under the
# prior (or the likelihood) raised to a power alpha near 1, by importance
# sampling of the stored draws, Pareto-smoothed, with an exact refit where
# the importance weights cannot be trusted.

#' Prior and likelihood sensitivity by power-scaling
#'
#' How much does the posterior depend on the prior? Power-scaling
#' (Kallioinen et al. 2023) raises the prior, or the likelihood, to a power
#' `alpha` near 1 and sees how far each variable's posterior moves. The
#' perturbed posteriors come from the stored draws by importance sampling
#' (weights proportional to the scaled component to the power `alpha - 1`),
#' Pareto-smoothed with \pkg{loo}; its Pareto k diagnostic says when the
#' weights cannot be trusted, and the posterior at that `alpha` is then
#' sampled again with the component actually scaled (`refit = TRUE`).
#'
#' @section What is scaled:
#' * The likelihood the fit sampled: the normal approximation with the
#'   estimates' covariance matrix, which to the power `alpha` is the same
#'   normal with the covariance matrix divided by `alpha`; or, for a fit
#'   sampled under the model's own likelihood (`settings$likelihood` is
#'   `"exact"`, as the default makes it where the approximation moves the
#'   answers), that likelihood, whose refits sample it to the power `alpha`.
#' * The prior: its top level, the part no other parameter's prior rests on.
#'   When the group variances are sampled, that is their prior
#'   (`lambda2 / group_scale` beta-prime with parameters `group_b` and
#'   `group_a`, which `group_scale` sets); to the power `alpha` it is again
#'   beta-prime, with `group_a' = alpha (group_a + 1) - 1` and `group_b' =
#'   alpha (group_b - 1) + 1` (a proper prior while both are positive; with
#'   the defaults for `2/3 < alpha < 2`). The coefficients' prior given the
#'   variances is the model's hierarchical structure and stays. With fixed
#'   group variances it is the prior that then sits at the top: for the ridge
#'   the coefficients' normal prior (power-scaled: `fixed_lambda2 / alpha`),
#'   for the lasso the exponential prior of the local variances (equivalent
#'   to `fixed_lambda2 / alpha`), for the horseshoe the beta-prime prior of
#'   the local variances (`local_a`, `local_b` mapped as above).
#'
#' @section Powers that are refused:
#' `alpha` must keep the posterior with the scaled prior proper, else there
#' is nothing to report; outside the bounds the call is refused with them.
#' Near zero a group variance's likelihood tends to a constant (its
#' coefficients at zero), so the scaled density `lambda2^(group_b' - 1)`
#' must be integrable there by itself: `group_b' > 0`, that is `alpha < 1 /
#' (1 - group_b)` when `group_b < 1` (with the defaults `alpha < 2`,
#' whatever the data). In the tail the prior falls as `lambda2^(-group_a' -
#' 1)` and the likelihood of a group of `n` estimates as `lambda2^(-n r)`
#' (r = 1/2 for the ridge and the lasso, `min(1/2, local_b)` for the
#' horseshoe), so the data make it proper when `group_a' + n r > 0`, that
#' is `alpha > (1 - n r) / (group_a + 1)` for the smallest group: a scaled
#' prior that is itself improper (with the defaults `alpha <= 2/3`) is
#' still allowed when the data make the posterior proper (with the
#' defaults: any `alpha > 0` once every group has two estimates, `alpha >
#' 1/3` with a group of one). With fixed group variances the horseshoe's
#' local variances take the group variances' place (each a group of one,
#' with `local_a`, `local_b`); the ridge and the lasso allow every `alpha >
#' 0`. When `alpha` is not given and a default end lies outside the bounds,
#' that end moves to halfway between 1 and its bound.
#'
#' @section Refits:
#' A refit runs the fit's chains, run length and seed with the component
#' scaled, and is checked as a fit is (the Rhat and ESS thresholds of the
#' fit's [parvolen_control()]). Refits that miss them are listed in
#' `refits` and by `print()`, with one warning (class
#' `"parvolen_convergence_warning"`); near-singular systems in their
#' coefficient draws give one warning of class
#' `"parvolen_singular_warning"` for the call.
#'
#' @section The sensitivity measure:
#' For each variable the distance between the posterior and its perturbed
#' version is the Wasserstein-1 distance between their distribution
#' functions, in posterior standard deviations (group variances on the log
#' scale); the sensitivity is its derivative with respect to `log2(alpha)`
#' at 1, by finite differences at `alpha` = 0.99 and 1.01 (where the
#' importance weights are nearly equal and reliable). For a normal prior and
#' likelihood that agree, it is about 0.28 times the prior's share of the
#' posterior precision for the prior (and 0.28 times the likelihood's share
#' for the likelihood), more when they disagree. A variable is flagged at
#' 0.05 (a share above about 18%). Prior-sensitive alone is
#' **prior-dominated** (the likelihood says little about the variable: its
#' posterior follows the prior). Sensitive to both is a **prior-data
#' conflict** when the two pull its mean apart (the mean's shift, also per
#' `log2(alpha)` in posterior sds, past 0.05 in opposite directions: the
#' prior's centre and the data disagree, as when a shrinkage prior pulls a
#' sizeable estimate towards zero), and an **informative prior** otherwise.
#' `summary()` names prior-dominated group variances in one line.
#'
#' The table also gives the posterior mean of each variable at the two ends
#' of `alpha` (0.8 and 1.25 by default), by importance sampling or, where
#' Pareto k exceeds `min(1 - 1 / log10(S), 0.7)` for S draws, by an exact
#' refit with the same chains, run length and seed.
#'
#' @param x A `"parvolen"` object from [parvolen()].
#' @param alpha The two powers at which the posterior means are reported: a
#'   value below and one above 1 (default 0.8 and 1.25), inside the bounds
#'   where the scaled posterior is proper (see "Powers that are refused").
#' @param refit `TRUE` (default) to sample again where Pareto k is too high;
#'   `FALSE` reports the importance-sampling estimate with its k.
#' @param ... Unused; a misspelt argument is refused by name.
#' @return An object of class `"parvolen_sensitivity"`: a list with
#'   * `table`: one row per estimate and group variance, with `variable`,
#'     `prior` and `likelihood` sensitivity, `diagnosis`, the posterior
#'     `mean`, and the means at the two `alpha`s for each component, e.g.
#'     `prior_0.8`;
#'   * `shifts`: a data frame with one row per variable, component and
#'     `alpha`: `mean`, `sd`, `khat`, `method` "importance" or "refit", and
#'     for refits whether they `converged`;
#'   * `refits`: one row per refit: `component`, `alpha`, `converged`,
#'     `worst_rhat` and its `rhat_variable`, `min_ess`, `near_singular`
#'     solves;
#'   * `alpha`, `bounds` (the open interval of powers of the prior allowed),
#'     `threshold` and `scaled` (what the prior power-scaling scales);
#'   * for `plot()`, the log densities of the two components (`weights`) and
#'     the draws (`values`).
#'
#'   `plot()` draws the shift of each posterior mean (in posterior sds)
#'   against `alpha`, by importance sampling.
#' @references Kallioinen, N., Paananen, T., Bürkner, P.-C. and Vehtari, A.
#'   (2023). Detecting and diagnosing prior and likelihood sensitivity with
#'   power-scaling. *Statistics and Computing*, 34, 57.
#' @examples
#' \donttest{
#' if (requireNamespace("loo", quietly = TRUE)) {
#'   est <- c(a = 1.2, b = 0.1, c = -0.05, d = 2)
#'   fit <- parvolen(est, covmatrix = diag(0.1, 4), chains = 2,
#'                   iterations = 2000, burnin = 500, seed = 1)
#'   s <- sensitivity(fit)
#'   print(s)
#'   plot(s)
#' }
#' }
#' @export
sensitivity <- function(x, ...) UseMethod("sensitivity")

SENSITIVITY_THRESHOLD <- 0.05

#' @rdname sensitivity
#' @export
sensitivity.parvolen <- function(x, alpha = c(0.8, 1.25), refit = TRUE, ...) {
  check_unused_dots(list(...), "sensitivity()", c("alpha", "refit"))
  need_package("loo", "sensitivity()", "r-cran-loo")
  if (!is.numeric(alpha) || length(alpha) != 2L || anyNA(alpha) || !(alpha[1L] < 1 && alpha[2L] > 1) ||
      alpha[1L] <= 0) {
    input_error("alpha", "must be two powers, one in (0, 1) and one above 1, such as c(0.8, 1.25).")
  }
  if (!is.logical(refit) || length(refit) != 1L || is.na(refit)) input_error("refit", "must be TRUE or FALSE.")
  bounds <- power_bounds(x)
  alpha <- if (missing(alpha)) default_powers(alpha, bounds) else check_powers(alpha, bounds, x)
  control <- x$settings$control %||% parvolen_control()
  refits <- list()
  values <- sensitivity_variables(x)
  logs <- list(prior = log_prior_draws(x), likelihood = log_likelihood_draws(x))
  measured <- lapply(logs, function(l) power_sensitivity(values, l))
  sens <- cbind(prior = measured$prior$distance, likelihood = measured$likelihood$distance)
  shift <- cbind(prior = measured$prior$shift, likelihood = measured$likelihood$shift)
  threshold <- khat_threshold(nrow(values))
  shifts <- list()
  for (component in names(logs)) {
    for (a in alpha) {
      w <- smoothed_weights((a - 1) * logs[[component]])
      method <- "importance"
      converged <- NA
      means <- colSums(values * w$weights)
      sds <- sqrt(pmax(colSums(values^2 * w$weights) - means^2, 0))
      if (refit && w$khat > threshold) {
        again <- scaled_refit(x, component, a)
        v <- sensitivity_variables(again)
        means <- colMeans(v)
        sds <- apply(v, 2L, stats::sd)
        method <- "refit"
        checked <- refit_record(again, component, a, control)
        converged <- checked$row$converged
        refits[[length(refits) + 1L]] <- checked
      }
      shifts[[length(shifts) + 1L]] <- data.frame(
        variable = colnames(values), component = component, alpha = a, mean = unname(means),
        sd = unname(sds), khat = w$khat, method = method, converged = converged,
        stringsAsFactors = FALSE)
    }
  }
  shifts <- do.call(rbind, shifts)
  refit_warnings(refits, control)
  refit_rows <- do.call(rbind, c(list(empty_refits()), lapply(refits, `[[`, "row")))
  table <- data.frame(variable = colnames(values), prior = sens[, "prior"],
                      likelihood = sens[, "likelihood"],
                      diagnosis = sensitivity_diagnosis(sens, shift),
                      mean = unname(colMeans(values)), stringsAsFactors = FALSE)
  for (component in names(logs)) {
    for (a in alpha) {
      rows <- shifts$component == component & shifts$alpha == a
      table[[paste0(component, "_", format(a))]] <- shifts$mean[rows]
    }
  }
  rownames(table) <- NULL
  structure(list(table = table, shifts = shifts, refits = refit_rows, alpha = alpha,
                 bounds = bounds, threshold = SENSITIVITY_THRESHOLD,
                 khat_threshold = threshold, scaled = scaled_prior_text(x),
                 weights = logs, values = values),
            class = "parvolen_sensitivity")
}

# The open interval of powers of the prior's top level at which the
# posterior stays proper: c(lower, upper). The top level is beta-prime(b, a)
# in a variance v (the group variances, or with fixed ones the horseshoe's
# local variances), density v^(b - 1) (1 + v)^-(a + b); to the power alpha,
# b' = alpha (b - 1) + 1 and a' = alpha (a + 1) - 1. As v -> 0 the
# likelihood of v tends to a constant (its coefficients at zero), so
# propriety needs b' > 0. As v -> Inf the prior falls as v^(-a' - 1) and
# the likelihood as v^(-n r) for the smallest group of n estimates: each
# coefficient's marginal prior density, normal (ridge), Laplace (lasso) or
# a scale mixture whose mixing density near zero is tau2^(local_b - 1)
# (horseshoe), is of order v^(-1/2), v^(-1/2), v^(-min(1/2, local_b))
# there (times a log at local_b = 1/2), so the tail needs a' + n r > 0.
# With fixed group variances the ridge's and the lasso's scaled priors are
# the same kind with a smaller variance: every alpha > 0.
power_bounds <- function(x) {
  h <- x$prior$hyper
  fixed <- !is.null(x$problem$fixed)
  if (fixed && x$prior$name != "horseshoe") return(c(lower = 0, upper = Inf))
  if (fixed) {
    a <- h[["local_a"]]
    b <- h[["local_b"]]
    n_r <- 0.5
  } else {
    a <- h[["group_a"]]
    b <- h[["group_b"]]
    sizes <- tabulate(as.integer(x$problem$group[x$problem$penalized]), nlevels(x$problem$group))
    r <- if (x$prior$name == "horseshoe") min(0.5, h[["local_b"]]) else 0.5
    n_r <- min(sizes[sizes > 0]) * r
  }
  c(lower = max(0, (1 - n_r) / (a + 1)), upper = if (b < 1) 1 / (1 - b) else Inf)
}

# The powers asked for, refused when one is at or past a bound.
check_powers <- function(alpha, bounds, x) {
  if (alpha[1L] > bounds[["lower"]] && alpha[2L] < bounds[["upper"]]) return(alpha)
  what <- if (is.null(x$problem$fixed)) "group_" else "local_"
  input_error("alpha", "must lie strictly between ", format(signif(bounds[["lower"]], 4)), " and ",
              format(signif(bounds[["upper"]], 4)), " for this fit, not ",
              paste(as.character(alpha), collapse = " and "), ": outside, the posterior with the ",
              "prior to the power alpha is improper (near zero it needs alpha < 1 / (1 - ", what,
              "b), in the tail alpha > (1 - n r) / (", what, "a + 1) for the smallest group of n ",
              "estimates, r = 1/2 or the horseshoe's local_b if smaller); see ?sensitivity.")
}

# The default powers, each end moved to halfway between 1 and its bound
# when it lies at or past it.
default_powers <- function(alpha, bounds) {
  if (alpha[1L] <= bounds[["lower"]]) alpha[1L] <- (1 + bounds[["lower"]]) / 2
  if (alpha[2L] >= bounds[["upper"]]) alpha[2L] <- (1 + bounds[["upper"]]) / 2
  alpha
}

# A refit checked as a fit is: one row (component, alpha, converged, worst
# Rhat and its variable, smallest ESS, near-singular solves), with its
# solves and draws for the warnings.
refit_record <- function(fit, component, alpha, control) {
  verdict <- convergence_verdict(fit$draws, control)
  solves <- fit$settings$solves %||% add_solves(NULL)
  list(row = data.frame(component = component, alpha = alpha, converged = verdict$converged,
                        worst_rhat = verdict$rhat, rhat_variable = verdict$rhat_variable %||% NA_character_,
                        min_ess = verdict$ess, near_singular = solves[["near_singular"]],
                        stringsAsFactors = FALSE),
       solves = solves, draws = fit$draws)
}

empty_refits <- function() {
  data.frame(component = character(), alpha = numeric(), converged = logical(),
             worst_rhat = numeric(), rhat_variable = character(), min_ess = numeric(),
             near_singular = numeric(), stringsAsFactors = FALSE)
}

# "prior alpha = 1.9, likelihood alpha = 0.7"
refit_labels <- function(rows) paste0(rows$component, " alpha = ", as.character(rows$alpha))

# One warning for the refits that did not converge, one for their
# near-singular systems (named after the refit with most of them).
refit_warnings <- function(refits, control) {
  if (!length(refits)) return(invisible(NULL))
  rows <- do.call(rbind, lapply(refits, `[[`, "row"))
  bad <- rows[!rows$converged, , drop = FALSE]
  if (nrow(bad)) {
    classed_warning("parvolen_convergence_warning", paste0(
      "The refit", if (nrow(bad) > 1L) "s", " at ", paste(refit_labels(bad), collapse = ", "),
      " did not converge (worst Rhat ", paste(format(round(bad$worst_rhat, 3)), collapse = ", "),
      " against ", format(control$rhat), "; smallest ESS ", paste(format(round(bad$min_ess)), collapse = ", "),
      " against ", format(control$ess), "): ", if (nrow(bad) > 1L) "their" else "its",
      " means in the table are not to be trusted. Refits copy the fit's run length: run the fit ",
      "longer (continue_chains()) or choose alpha nearer 1."))
  }
  solves <- Reduce(add_solves, lapply(refits, `[[`, "solves"))
  if (solves[["near_singular"]] > 0) {
    worst <- which.max(rows$near_singular)
    near_singular_warning(solves, refits[[worst]]$draws, paste0(
      "The refit", if (sum(rows$near_singular > 0) > 1L) "s", " at ",
      paste(refit_labels(rows[rows$near_singular > 0, , drop = FALSE]), collapse = ", ")))
  }
  invisible(NULL)
}

# The diagnosis from the two sensitivities (`sens`, columns prior and
# likelihood) and the two shifts of the mean (`shift`, the same columns,
# signed): "prior-dominated" when only the prior moves the posterior;
# "prior-data conflict" when both do and they pull the mean apart (each
# shift past the threshold, in opposite directions); "informative prior"
# when both move it otherwise (a normal prior and likelihood that agree
# share the sensitivity by their shares of the precision); "-" when the
# prior hardly does.
sensitivity_diagnosis <- function(sens, shift, threshold = SENSITIVITY_THRESHOLD) {
  prior <- sens[, "prior"] >= threshold
  likelihood <- sens[, "likelihood"] >= threshold
  apart <- abs(shift[, "prior"]) >= threshold & abs(shift[, "likelihood"]) >= threshold &
    sign(shift[, "prior"]) != sign(shift[, "likelihood"])
  unname(ifelse(!prior, "-", ifelse(!likelihood, "prior-dominated",
                                     ifelse(apart, "prior-data conflict", "informative prior"))))
}

# The variables whose sensitivity is reported, one column each and a row
# per draw: the estimates in the model's units and the log group variances.
sensitivity_variables <- function(x) {
  est <- estimate_draws(x)
  if (!is.null(x$problem$fixed)) return(est)
  lambda2 <- group_variance_draws(x)
  colnames(lambda2) <- paste0("log lambda2[", colnames(lambda2), "]")
  cbind(est, log(lambda2))
}

# The log density of the top-level prior in every draw (up to a constant).
log_prior_draws <- function(x) {
  prior <- x$prior
  h <- prior$hyper
  if (is.null(x$problem$fixed)) {
    l <- group_variance_draws(x)
    return(rowSums((h[["group_b"]] - 1) * log(l) - (h[["group_a"]] + h[["group_b"]]) *
                     log1p(l / h[["group_scale"]])))
  }
  if (prior$name == "ridge") {
    n <- posterior::ndraws(x$draws)
    p <- prior_precision_draws(x, seq_len(n))
    beta <- estimate_draws(x, standardized = TRUE)
    return(rowSums(0.5 * log(p[, x$penalized, drop = FALSE]) -
                     0.5 * (p * beta^2)[, x$penalized, drop = FALSE]))
  }
  tau2 <- local_variance_draws(x) - prior$variance_offset
  if (prior$name == "lasso") return(-0.5 * rowSums(tau2))
  rowSums((h[["local_b"]] - 1) * log(tau2) - (h[["local_a"]] + h[["local_b"]]) * log1p(tau2 / h[["local_scale"]]))
}

# The log likelihood of every draw under the normal approximation (up to a
# constant): -(b - beta)' Q (b - beta) / 2 on the scale the estimates were
# shrunk on.
log_likelihood_draws <- function(x, rows = NULL) {
  if (!identical(x$settings$likelihood, "exact")) return(normal_log_likelihood_draws(x, rows))
  draws <- estimate_draws(x)
  if (!is.null(rows)) draws <- draws[rows, , drop = FALSE]
  exact_log_likelihood(x$problem, x$inputs, draws)
}

# The normal approximation's log-likelihood of the draws, up to a constant.
normal_log_likelihood_draws <- function(x, rows = NULL) {
  beta <- estimate_draws(x, standardized = TRUE)
  if (!is.null(rows)) beta <- beta[rows, , drop = FALSE]
  residual <- beta - rep(x$problem$sampled$estimates, each = nrow(beta))
  -0.5 * rowSums((residual %*% x$problem$sampled$precision) * residual)
}

# Pareto-smoothed importance weights (normalised) and their k diagnostic.
smoothed_weights <- function(log_ratios) {
  log_ratios <- log_ratios - max(log_ratios)
  if (all(log_ratios == 0)) return(list(weights = rep(1 / length(log_ratios), length(log_ratios)), khat = -Inf))
  p <- suppressWarnings(loo::psis(log_ratios, r_eff = NA))
  list(weights = as.vector(stats::weights(p, log = FALSE, normalize = TRUE)),
       khat = p$diagnostics$pareto_k)
}

# The sample-size-dependent threshold of Pareto k (Vehtari et al. 2024).
khat_threshold <- function(n) min(1 - 1 / log10(n), 0.7)

# d W1 / d log2(alpha) at 1 (`distance`) and d mean / d log2(alpha) at 1
# (`shift`, signed), both in posterior sds, by finite differences at 0.99
# and 1.01: one number per column of `values` each.
power_sensitivity <- function(values, log_component, step = 1.01) {
  sds <- apply(values, 2L, stats::sd)
  at <- function(a) {
    w <- smoothed_weights((a - 1) * log_component)$weights
    list(w1 = vapply(seq_len(ncol(values)), function(j) weighted_w1(values[, j], w), numeric(1)),
         mean = colSums(values * w))
  }
  low <- at(1 / step)
  high <- at(step)
  list(distance = unname((low$w1 + high$w1) / (2 * log2(step) * sds)),
       shift = unname((high$mean - low$mean) / (2 * log2(step) * sds)))
}

# Wasserstein-1 distance between the equally weighted draws `v` and the
# same draws weighted by `w`: the area between their distribution functions.
weighted_w1 <- function(v, w) {
  o <- order(v)
  v <- v[o]
  n <- length(v)
  if (n < 2L) return(0)
  p <- seq_len(n) / n
  q <- cumsum(w[o]) / sum(w)
  sum(diff(v) * abs(p - q)[-n])
}

# The prior with its top level raised to `alpha`. Its shape a' may be zero
# or negative (an improper prior) where the data make the posterior proper
# (power_bounds()): the samplers need only a' + n r > 0; the shape b' at
# zero is positive inside the bounds.
scaled_prior <- function(prior, alpha) {
  h <- prior$hyper
  fixed <- prior$fixed_lambda2
  beta_prime <- function(a, b) c(alpha * (a + 1) - 1, alpha * (b - 1) + 1)
  shapes <- NULL
  if (is.null(fixed)) {
    shapes <- stats::setNames(beta_prime(h[["group_a"]], h[["group_b"]]), c("group_a", "group_b"))
  } else if (prior$name %in% c("ridge", "lasso")) {
    fixed <- fixed / alpha
  } else {
    shapes <- stats::setNames(beta_prime(h[["local_a"]], h[["local_b"]]), c("local_a", "local_b"))
  }
  out <- do.call(prior_constructors[[prior$name]],
                 c(as.list(h), list(fixed_lambda2 = fixed, variance_offset = prior$variance_offset)))
  out$hyper[names(shapes)] <- shapes
  out
}

scaled_prior_text <- function(x) {
  if (is.null(x$problem$fixed)) return("the group variances' prior")
  switch(x$prior$name, ridge = "the coefficients' normal prior (fixed group variances)",
         lasso = "the local variances' exponential prior (fixed group variances)",
         "the local variances' prior (fixed group variances)")
}

# The fit sampled again with its prior's top level or its likelihood raised
# to `alpha`: the same chains, run length and seed. Its warnings are left
# to the caller, which checks it (refit_record()).
scaled_refit <- function(x, component, alpha) {
  inputs <- x$inputs
  a <- x$arguments
  if (component == "likelihood") {
    inputs$covmatrix <- inputs$covmatrix / alpha
    if (!is.null(inputs$standardized)) inputs$standardized$covmatrix <- inputs$standardized$covmatrix / alpha
  } else {
    a$prior <- scaled_prior(x$prior, alpha)
    a$dots <- list()
  }
  s <- x$settings
  # the likelihood the fit sampled, power-scaled alike
  a$likelihood <- s$likelihood %||% "normal"
  if (component == "likelihood") a$likelihood_power <- alpha
  a[c("chains", "iterations", "burnin", "thin", "seed", "keep_tau2")] <-
    list(s$chains, s$iterations, s$burnin, s$thin, s$seed %||% 1L, FALSE)
  suppressWarnings(fit_inputs(inputs, a, call = x$call))
}

# The group variances that summary() flags as prior-dominated (importance
# sampling only, no refit). The likelihood of a draw costs K^2: beyond a
# budget of floating-point operations, from evenly spaced draws (at least
# 2,000); none without loo or group variances.
prior_dominated_groups <- function(x, budget = 2e9) {
  if (!is.null(x$problem$fixed) || !requireNamespace("loo", quietly = TRUE)) return(character())
  rows <- spaced_draws(posterior::ndraws(x$draws), max(2000, floor(budget / length(x$estimates)^2)))
  values <- log(group_variance_draws(x))[rows, , drop = FALSE]
  colnames(values) <- group_variance_names(x)
  prior <- power_sensitivity(values, log_prior_draws(x)[rows])
  likelihood <- power_sensitivity(values, log_likelihood_draws(x, rows))
  diagnosis <- sensitivity_diagnosis(cbind(prior = prior$distance, likelihood = likelihood$distance),
                                     cbind(prior = prior$shift, likelihood = likelihood$shift))
  colnames(values)[diagnosis == "prior-dominated"]
}

#' @rdname sensitivity
#' @param digits Significant digits to print.
#' @export
print.parvolen_sensitivity <- function(x, digits = 3, ...) {
  check_unused_dots(list(...), "print()", "digits")
  digits <- check_digits(digits)
  cat_lines(wrap_line(paste0(
    "Power-scaling sensitivity (d distance / d log2(alpha), in posterior sds; flagged at ",
    x$threshold, "). Prior scaled: ", x$scaled, ".")))
  cat("\n")
  tab <- x$table
  out <- data.frame(prior = formatC(tab$prior, digits = 3, format = "f"),
                    likelihood = formatC(tab$likelihood, digits = 3, format = "f"),
                    diagnosis = tab$diagnosis, mean = format_each(tab$mean, digits),
                    row.names = tab$variable)
  for (col in setdiff(names(tab), c("variable", "prior", "likelihood", "diagnosis", "mean"))) {
    out[[col]] <- format_each(tab[[col]], digits)
  }
  print(out, right = TRUE)
  refits <- unique(x$shifts[x$shifts$method == "refit", c("component", "alpha")])
  high <- unique(x$shifts[x$shifts$khat > x$khat_threshold, c("component", "alpha")])
  if (nrow(high)) {
    cat_lines(wrap_line(paste0(
      "\nPareto k above ", format(round(x$khat_threshold, 2)), " at ",
      paste0(high$component, " alpha = ", high$alpha, collapse = ", "), ": ",
      if (nrow(refits)) "sampled again with the component scaled (refit)" else
        "importance-sampling means unreliable there (refit = TRUE samples again)", ".")))
  }
  bad <- if (!is.null(x$refits)) x$refits[!x$refits$converged, , drop = FALSE]
  if (NROW(bad)) {
    cat_lines(wrap_line(paste0(
      "Not converged, means not to be trusted: the refit", if (nrow(bad) > 1L) "s", " at ",
      paste0(refit_labels(bad), " (worst Rhat ", format(round(bad$worst_rhat, 3)), ", ",
             bad$rhat_variable, ")", collapse = ", "), ".")))
  }
  invisible(x)
}

#' @rdname sensitivity
#' @param variables Variables to draw (default: the eight most sensitive).
#' @param main Title.
#' @export
plot.parvolen_sensitivity <- function(x, variables = NULL, main = NULL, ...) {
  tab <- x$table
  if (is.null(variables)) {
    variables <- utils::head(tab$variable[order(pmax(tab$prior, tab$likelihood), decreasing = TRUE)], 8L)
  }
  if (!is.character(variables) || !all(variables %in% tab$variable)) {
    input_error("variables", "must name variables of the table: ", show_values(tab$variable), ".")
  }
  alphas <- exp(seq(log(x$alpha[1L]), log(x$alpha[2L]), length.out = 9L))
  v <- x$values[, variables, drop = FALSE]
  centre <- colMeans(v)
  spread <- apply(v, 2L, stats::sd)
  old <- graphics::par(mfrow = c(1, 2), mar = c(4.5, 4, 3, 0.5), oma = c(4, 0, if (is.null(main)) 0 else 2, 0))
  on.exit(graphics::par(old))
  cols <- group_colours(length(variables))
  for (component in c("prior", "likelihood")) {
    shift <- vapply(alphas, function(a) {
      w <- smoothed_weights((a - 1) * x$weights[[component]])$weights
      (colSums(v * w) - centre) / spread
    }, numeric(length(variables)))
    shift <- matrix(shift, nrow = length(variables))
    graphics::matplot(alphas, t(shift), type = "l", lty = 1, lwd = 2, col = cols, log = "x",
                      xlab = "", ylab = "shift of the mean (posterior sds)")
    # each panel is half the device: titles shrink to fit it
    title <- paste("Power-scaling the", component)
    xlab <- paste0("alpha (power of the ", component, ")")
    graphics::title(main = title, cex.main = fitting_cex(title, graphics::par("cex.main"), font = 2))
    graphics::title(xlab = xlab, cex.lab = fitting_cex(xlab, graphics::par("cex.lab")))
    graphics::abline(h = 0, v = 1, col = "grey70", lty = 2)
  }
  if (!is.null(main)) graphics::mtext(main, outer = TRUE, cex = 1.1, font = 2)
  graphics::par(fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0), new = TRUE)
  graphics::plot.new()
  # as many columns as the device's width holds, each wide enough for the
  # longest name and its line
  entry <- max(graphics::strwidth(variables, units = "inches", cex = 0.8)) + 0.7
  ncol <- max(1L, min(4L, length(variables), floor(0.95 * graphics::par("fin")[1L] / entry)))
  graphics::legend("bottom", legend = variables, col = cols, lwd = 2, horiz = FALSE,
                   ncol = ncol, bty = "n", cex = 0.8, xpd = NA)
  invisible(x)
}
