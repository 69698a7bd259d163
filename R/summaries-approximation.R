# How far the normal approximation of a model's likelihood moves a fit's
# answers: the stored draws reweighted by exact / normal likelihood,
# Pareto-smoothed.

#' Check the normal approximation against the model's own likelihood
#'
#' parvolen samples the posterior under a normal approximation of the
#' model's likelihood (its estimates and their covariance matrix). For a
#' model whose own likelihood is known ([model_loglik()]: glm, lm, glm.nb,
#' multinom, polr, betareg, zeroinfl and hurdle, coxph, survreg, glmmTMB
#' without random effects),
#' `check_approximation()` reweights the fit's draws by the ratio of the
#' exact likelihood to the normal one, smooths the weights (Pareto-smoothed
#' importance sampling, `loo::psis()`) and compares, per estimate, the
#' posterior mean and interval ends under both likelihoods, with the same
#' prior. Where the exact sampler gives some unpenalized estimates a weak
#' prior (where their flat prior would leave the exact posterior improper:
#' [parvolen()], section "Likelihood"), the exact side has it too, so that
#' the check measures what a rerun under the model's own likelihood gives.
#'
#' @section Reading it:
#' `shift` is the exact posterior mean minus the normal one, in posterior
#' standard deviations (of the normal posterior); `shift_mcse` its Monte
#' Carlo error (from the draws' autocorrelation and the weights);
#' `lower_shift` and `upper_shift` the same for the interval ends. The
#' Pareto k diagnostic says whether the weights can be trusted: below 0.5
#' well, up to 0.7 acceptably; above 0.7 the exact posterior is too far from
#' the normal one for the draws to stand in for it, and the reweighted
#' figures are not reliable (they still say that the two differ a lot).
#' Between 0.5 and 0.7 the reweighting tends to understate a shift: against
#' a Metropolis run on the exact likelihood, a zero-inflated model's
#' largest shift (k 0.56) came out 0.36 sd where the exact one is 0.43.
#' Draws the exact likelihood rules out (a precision below zero) weigh
#' nothing.
#'
#' The rule of the verdict: the normal approximation moves the answers when
#' some estimate's mean moves by more than `threshold` (0.1) posterior sd
#' beyond twice its Monte Carlo error, or when k exceeds 0.7.
#'
#' The rule reads the means, not the interval ends, although the ends move
#' more: on the simulated regressions below, in the bands where no mean
#' moved by more than 0.1 sd, an interval end moved by up to 0.15 sd
#' (`validation/likelihood/interval-ends.R`), and in a linear
#' model with few residual degrees of freedom the model's own (t)
#' likelihood widens the intervals (`lm(mpg ~ wt + hp, mtcars)`, eight
#' seeds: ends up to 0.19 sd further out, hp's upper end 0.15 to 0.19,
#' where no mean moved by more than 0.03). A 95% interval's end is known
#' far less well than a mean from the same draws (the shift of hp's upper
#' end has a Monte Carlo error of 0.04 to 0.05 on 8,000 draws, 0.05 to 0.08
#' on the 1,000 the default reads), so a rule on the ends
#' would not see shifts of this size at the default's cost. Where the
#' interval ends matter, read `lower_shift` and `upper_shift` here, or fit
#' with `likelihood = "exact"`.
#'
#' The default of [parvolen()], `likelihood = "auto"`, applies this rule on
#' at most 1,000 of a fit's draws and, when the approximation moves the
#' answers, samples again under the model's own likelihood; a fit sampled
#' that way (`likelihood = "exact"`) has no approximation to check and is
#' refused. To check a fit of the approximation, make it with
#' `likelihood = "normal"`.
#'
#' Typical sizes: for logistic regressions with a few hundred rows and about
#' ten estimates, posterior means move by up to half a posterior sd; for
#' Poisson regressions with many counts, by a few hundredths.
#'
#' @section When the approximation holds:
#' ```{r, include = FALSE}
#' rule <- utils::read.csv(file.path("inst", "extdata", "approximation-rule.csv"), check.names = FALSE)
#' per_unit <- utils::read.csv(file.path("inst", "extdata", "approximation-slopes.csv"))
#' bands <- strsplit(rule$K_per_root_events, " ")
#' upper <- suppressWarnings(as.numeric(vapply(bands, `[`, "", 3L)))
#' safe <- max(upper[!is.na(upper) & ave(rule$over_0.1, upper, FUN = max) == 0])
#' two <- function(x) formatC(x, format = "f", digits = 2)
#' big <- function(x) format(x, big.mark = ",")
#' unit <- function(family, column) two(per_unit[per_unit$family == family, column])
#' ```
#' Measured on `r big(sum(rule$replications))` simulated logistic and
#' Poisson regressions (50 to 5,000 rows, K = 5 to 40 estimates counting
#' the intercept, weak and strong effects, four data sets of each; the
#' script is `validation/exact/grid.R` in the package's sources), the
#' largest shift of a posterior mean under the default horseshoe grows in
#' proportion to K / sqrt(events), which can be computed before fitting:
#' events are the rarer outcome's count in a logistic regression and the
#' total count in a Poisson one. Per unit of K / sqrt(events), the largest
#' shift was `r unit("logistic", "any_median")` (logistic) and
#' `r unit("poisson", "any_median")` (Poisson) in the median data set, and at
#' most `r unit("logistic", "any_q90")` and `r unit("poisson", "any_q90")` in
#' nine of ten. In a Poisson regression it is the intercept that moves (its
#' coefficients' largest shift was `r unit("poisson", "slope_median")` per
#' unit in the median): shrinking coefficients away from their estimates
#' changes the likelihood's curvature in the intercept's direction, which the
#' normal approximation holds fixed, and more so the more coefficients there
#' are. Below K / sqrt(events) = `r safe` no mean moved by more than 0.1
#' posterior sd: 10 estimates need `r big((10 / safe)^2)` events for that, 40
#' need `r big((40 / safe)^2)`. Past that, `likelihood = "auto"` (the
#' default) checks each fit and samples again under the exact likelihood
#' where the approximation moves the answers.
#'
#' Data sets per band of K / sqrt(events) whose largest mean shift (of any
#' estimate; of the coefficients other than the intercept) exceeded 0.1
#' posterior sd, counting those whose reweighting failed (k > 0.7, or a
#' separated outcome) among them, and the largest shifts of the others:
#'
#' ```{r, echo = FALSE, results = "asis"}
#' shown <- data.frame(rule$family, rule$K_per_root_events, rule$replications,
#'                     rule$over_0.1, rule$slope_over_0.1, two(rule$shift_median), two(rule$shift_max),
#'                     paste(trimws(formatC(rule$events_per_estimate_min, format = "fg", digits = 2)),
#'                           "to", trimws(formatC(rule$events_per_estimate_max, format = "fg", digits = 3))))
#' names(shown) <- c("family", "K / sqrt(events)", "data sets", "> 0.1 sd", "coefficients > 0.1 sd",
#'                   "median shift", "largest shift", "events per estimate")
#' cat("", paste0("| ", apply(rbind(names(shown), "---", as.matrix(shown)), 1L, paste, collapse = " | "),
#'               " |"), sep = "\n")
#' ```
#'
#' \if{html}{\figure{approximation-grid.png}{options: width="100\%" alt="Largest shift against K / sqrt(events)"}}
#'
#' @param fit A `"parvolen"` fit of a model whose likelihood is known.
#' @param level The probability of the intervals compared.
#' @param threshold The size of a shift, in posterior sds, that counts.
#' @param model The fitted model, for a fit made from its inputs
#'   (`parvolen(model_inputs(model, shrink = ...))`) rather than from the
#'   model itself; `NULL` takes the one the fit holds.
#' @param ... Unused; a misspelt argument is refused by name.
#' @return An object of class `"parvolen_approximation"`: a list with
#'   `table` (one row per estimate: `mean_normal`, `mean_exact`, `sd_normal`,
#'   `sd_exact`, `shift`, `shift_mcse`, `lower_normal`, `lower_exact`,
#'   `upper_normal`, `upper_exact`, `lower_shift`, `upper_shift`), `k` (the
#'   Pareto k diagnostic), `ess` (the importance-sampling effective sample
#'   size), `moved` (the estimates whose mean moves by the rule, largest
#'   shift first),
#'   `verdict` (`TRUE` when the approximation moves the answers), `level`,
#'   `threshold`, `log_weights` (exact minus normal log-likelihood, per
#'   draw, plus the weak prior's log density where there is one), `weights` (smoothed, normalised), `draws` (the fit's draws of
#'   the estimates) and `model` (the class of the
#'   model). A fit of a model without a known likelihood is refused with an
#'   error of class `"parvolen_no_likelihood_error"`.
#' @examples
#' \donttest{
#' if (requireNamespace("loo", quietly = TRUE) && requireNamespace("MASS", quietly = TRUE)) {
#'   model <- glm(low ~ age + lwt + smoke + ht + ui, binomial, data = MASS::birthwt)
#'   fit <- parvolen(model, likelihood = "normal", chains = 2, iterations = 1000, burnin = 500,
#'                   seed = 1)
#'   check <- check_approximation(fit)
#'   print(check)
#'   print(check$table[, c("mean_normal", "mean_exact", "shift", "shift_mcse")], digits = 2)
#'   plot(check)
#' }
#' }
#' @export
check_approximation <- function(fit, ...) {
  UseMethod("check_approximation")
}

#' @rdname check_approximation
#' @export
check_approximation.default <- function(fit, ...) {
  input_error("fit", "must be a fit from parvolen(); got an object of class ", class(fit)[1L], ".")
}

#' @rdname check_approximation
#' @export
check_approximation.parvolen <- function(fit, level = 0.95, threshold = 0.1, model = NULL, ...) {
  check_unused_dots(list(...), "check_approximation()", c("level", "threshold", "model"))
  check_level(level)
  if (!is.numeric(threshold) || length(threshold) != 1L || !is.finite(threshold) || threshold < 0) {
    input_error("threshold", "must be one non-negative number (posterior sds).")
  }
  if (!requireNamespace("loo", quietly = TRUE)) {
    stop(structure(class = c("parvolen_missing_package_error", "error", "condition"),
                   list(message = "check_approximation() needs the package loo: install.packages(\"loo\").",
                        call = NULL)))
  }
  if (identical(fit$settings$likelihood, "exact")) {
    input_error("fit", "was sampled under the model's own likelihood (likelihood = \"exact\"), so there is ",
                "no approximation to check; update(fit, likelihood = \"normal\") samples the normal one.")
  }
  if (!is.null(model)) fit$inputs$model <- model
  loglik <- fit_loglik(fit)
  draws <- estimate_draws(fit, standardized = FALSE)
  log_weights <- loglik(draws) + weak_log_density(weak_prior(fit$problem, fit$inputs), draws) -
    normal_log_likelihood_draws(fit)
  approximation_check(draws, log_weights, posterior::nchains(fit$draws), level, threshold,
                      class(fit$inputs$model)[1L])
}

# The check from the draws (chain after chain, the model's units) and their
# log ratios exact / normal: weights, table, the estimates that moved by the
# rule and the verdict.
approximation_check <- function(draws, log_weights, chains, level, threshold, model) {
  smoothed <- psis_weights(log_weights, chains)
  table <- approximation_table(draws, smoothed$weights, chains, level)
  mcse_ok <- is.finite(table$shift_mcse)
  by_size <- order(-abs(table$shift))
  moved <- rownames(table)[by_size][(mcse_ok & abs(table$shift) - 2 * table$shift_mcse > threshold)[by_size]]
  structure(list(table = table, k = smoothed$k, ess = smoothed$ess, moved = moved,
                 verdict = length(moved) > 0L || !is.finite(smoothed$k) || smoothed$k > 0.7,
                 level = level, threshold = threshold, log_weights = log_weights,
                 weights = smoothed$weights, draws = draws, model = model),
            class = "parvolen_approximation")
}

# The exact log-likelihood of the model behind a fit, as a function of the
# fit's draws in the model's units.
fit_loglik <- function(fit) {
  model <- fit$inputs$model
  if (is.null(model)) {
    stop(structure(
      class = c("parvolen_no_likelihood_error", "parvolen_input_error", "error", "condition"),
      list(message = paste0("The fit was made from estimates and their covariance matrix, not from a fitted ",
                            "model, so no likelihood is known: the normal approximation is all there is. ",
                            "If they came from a model, give it: check_approximation(fit, model = <model>)."),
           call = NULL, argument = "fit")))
  }
  inputs <- fit$inputs
  if (!identical(names(inputs$estimates), names(fit$estimates))) {
    no_likelihood(model, "the fit's estimates are not the model's")
  }
  model_inputs <- tryCatch(model_inputs(model)$estimates, error = function(e) NULL)
  if (!identical(names(model_inputs), names(fit$estimates)) ||
      max(abs(model_inputs - fit$inputs$estimates)) > 1e-8 * (1 + max(abs(model_inputs)))) {
    input_error("model", "is not the model whose estimates the fit shrinks: its estimates differ.")
  }
  model_loglik(model, inputs)
}

# Pareto-smoothed normalised weights from log ratios stored chain after
# chain, with the k diagnostic and psis's effective sample size.
psis_weights <- function(log_weights, chains) {
  if (any(is.nan(log_weights)) || all(log_weights == -Inf)) {
    input_error("fit", "has draws where the exact log-likelihood cannot be evaluated.")
  }
  centred <- log_weights - max(log_weights)
  # a draw the exact likelihood rules out (a precision below zero) weighs
  # nothing; psis() takes finite ratios only
  impossible <- centred == -Inf
  if (any(impossible)) centred[impossible] <- min(centred[!impossible]) - 800
  r_eff <- suppressWarnings(loo::relative_eff(exp(centred),
                                               chain_id = rep(seq_len(chains), each = length(centred) / chains)))
  p <- suppressWarnings(loo::psis(centred, r_eff = r_eff))
  list(weights = as.vector(stats::weights(p, log = FALSE, normalize = TRUE)),
       k = p$diagnostics$pareto_k, ess = p$diagnostics$n_eff)
}

# Per estimate: the normal posterior (the draws as they are) and the exact
# one (the draws weighted), and how far apart they are in posterior sds.
approximation_table <- function(draws, weights, chains, level) {
  probs <- c((1 - level) / 2, (1 + level) / 2)
  rows <- lapply(seq_len(ncol(draws)), function(j) {
    x <- draws[, j]
    sd_normal <- stats::sd(x)
    mean_normal <- mean(x)
    mean_exact <- sum(weights * x)
    normal <- stats::quantile(x, probs, names = FALSE)
    exact <- weighted_quantile(x, weights, probs)
    unit <- if (sd_normal > 0) sd_normal else NA_real_
    c(mean_normal = mean_normal, mean_exact = mean_exact, sd_normal = sd_normal,
      sd_exact = sqrt(sum(weights * (x - mean_exact)^2)),
      shift = (mean_exact - mean_normal) / unit,
      shift_mcse = shift_mcse(x, weights, mean_exact, chains) / unit,
      lower_normal = normal[1L], lower_exact = exact[1L],
      upper_normal = normal[2L], upper_exact = exact[2L],
      lower_shift = (exact[1L] - normal[1L]) / unit, upper_shift = (exact[2L] - normal[2L]) / unit)
  })
  table <- as.data.frame(do.call(rbind, rows))
  rownames(table) <- colnames(draws)
  table
}

# Monte Carlo error of mean_exact - mean_normal: its linearisation is the
# mean over draws of h = S w (x - mean_exact) - (x - mean(x)), whose error
# comes from h's own autocorrelation along the chains.
shift_mcse <- function(x, weights, mean_exact, chains) {
  s <- length(x)
  h <- s * weights * (x - mean_exact) - (x - mean(x))
  if (stats::sd(h) == 0) return(0)
  ess <- posterior::ess_mean(matrix(h, ncol = chains))
  if (!is.finite(ess) || ess <= 0) return(NA_real_)
  stats::sd(h) / sqrt(ess)
}

# Quantiles of draws weighted by `weights` (normalised): the inverse of the
# weighted distribution function, interpolated between the midpoints of the
# draws' weights (equal weights give type 5 quantiles).
weighted_quantile <- function(x, weights, probs) {
  o <- order(x)
  x <- x[o]
  w <- weights[o]
  mid <- cumsum(w) - w / 2
  stats::approx(mid, x, xout = probs, rule = 2, ties = "ordered")$y
}

#' @rdname check_approximation
#' @param x A `"parvolen_approximation"` object.
#' @param n For `print()`, how many estimates to list; for `plot()`, how many
#'   of the most moved estimates to draw.
#' @export
print.parvolen_approximation <- function(x, n = 5L, ...) {
  check_unused_dots(list(...), "print()", "n")
  n <- check_whole(n, "n", min = 1)
  tab <- x$table
  cat_lines(wrap_line(paste0("Normal approximation checked against the ", x$model,
                             " likelihood (Pareto-smoothed importance sampling)")))
  cat_lines(wrap_line(paste0(
    "Pareto k = ", format(round(x$k, 2), nsmall = 2), " (",
    if (x$k <= 0.5) "reliable" else if (x$k <= 0.7) "acceptable" else "too high: the exact posterior is too far from the normal one to reweight",
    "); importance-sampling ESS ", format(round(x$ess)))))
  worst <- utils::head(order(-abs(tab$shift)), n)
  shown <- tab[worst, c("mean_normal", "mean_exact", "shift", "shift_mcse", "lower_shift", "upper_shift"),
               drop = FALSE]
  cat("Largest shifts of the posterior mean (in posterior sds):\n")
  print(format_table(shown, 3L), right = TRUE)
  cat_lines(wrap_line(approximation_verdict(x)))
  invisible(x)
}

approximation_verdict <- function(x) {
  rule <- paste0("(rule: a mean moving by more than ", format(x$threshold), " posterior sd beyond twice ",
                 "its Monte Carlo error, or k > 0.7)")
  if (!x$verdict) return(paste("Verdict: the normal approximation holds for the posterior means", rule))
  paste0("Verdict: the normal approximation moves these answers",
         if (length(x$moved)) paste0(" (", show_values(x$moved, 5L), ")"),
         if (x$k > 0.7) " (k too high to trust the reweighting)", " ", rule)
}

#' @rdname check_approximation
#' @export
plot.parvolen_approximation <- function(x, n = 4L, ...) {
  check_unused_dots(list(...), "plot()", "n")
  n <- check_whole(n, "n", min = 1)
  tab <- x$table
  worst <- utils::head(order(-abs(tab$shift)), n)
  draws <- x$draws
  old <- graphics::par(mfrow = grDevices::n2mfrow(length(worst)), mar = c(3, 4, 3.2, 1))
  on.exit(graphics::par(old))
  for (j in worst) {
    v <- draws[, j]
    normal <- stats::density(v)
    exact <- stats::density(v, weights = x$weights, bw = normal$bw)
    graphics::plot(normal, main = "", xlab = "", lwd = 2, col = "grey50",
                   ylim = c(0, max(normal$y, exact$y)), sub = "")
    graphics::title(main = rownames(tab)[j], line = 1.4)
    graphics::lines(exact, lwd = 2, col = "black")
    graphics::abline(v = c(tab$mean_normal[j], tab$mean_exact[j]), col = c("grey50", "black"), lty = 2)
    graphics::mtext(paste0("shift ", format(round(tab$shift[j], 2), nsmall = 2), " sd"), side = 3,
                    line = 0.2, cex = 0.8)
  }
  graphics::legend("topright", legend = c("normal", "exact"), col = c("grey50", "black"), lwd = 2,
                   bty = "n", cex = 0.8)
  invisible(x)
}

# The line summary() adds when the model behind a fit has a known
# likelihood; NULL otherwise.
likelihood_note <- function(fit) {
  # the sampler's lines say which likelihood was sampled, what the
  # default's check found, or why it did not check
  settings <- fit$settings
  if (identical(settings$likelihood, "exact") || !is.null(settings$approximation) ||
      !is.null(settings$unchecked)) {
    return(NULL)
  }
  model <- fit$inputs$model
  if (is.null(model) || !identical(names(fit$inputs$estimates), names(fit$estimates)) ||
      !has_likelihood(model, fit$inputs)) {
    return(NULL)
  }
  wrap_line(paste0("Likelihood: the ", class(model)[1L], " model's own is known; check_approximation() ",
                   "measures how far its normal approximation moves these answers."))
}
