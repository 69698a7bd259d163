# Draws of new observations: the sampling distribution of a linear or
# generalised linear model's outcome, given the mean response of every draw
# and row. What the distribution needs beyond the mean comes from the draws
# where it is among the estimates (a negative binomial's log(theta), a beta
# regression's precision), else from the fit (binomial trials, prior
# weights, a dispersion). The dispersion of a gaussian,
# Gamma or inverse gaussian model is drawn, one per draw, from a scaled
# inverse chi-square on the residual degrees of freedom around the fit's
# estimate (the exact posterior of a gaussian's residual variance), so that
# its uncertainty widens the intervals as a t distribution would
# (validation/predictions checks the coverage for every family).

# The outcome's distribution for the rows of `newdata` (NULL: the model's
# own rows, before any na.exclude padding): list(family, weights,
# dispersion, df, theta).
outcome_distribution <- function(model, newdata, beta) {
  if (inherits(model, "betareg")) return(beta_distribution(model, newdata, beta))
  if (!inherits(model, "lm") || inherits(model, c("mlm", "gam")) || is.matrix(stats::coef(model))) {
    what <- if (inherits(model, "mira") || (!is.object(model) && is.list(model))) "pooled imputations"
            else paste("a model of class", class(model)[1L])
    input_error("type", "= \"prediction\" draws new observations of linear and generalised linear ",
                "models (lm, glm, glm.nb) and beta regressions; for ", what,
                " use type = \"response\" for the mean.")
  }
  fam <- if (inherits(model, "glm")) stats::family(model) else stats::gaussian()
  family <- if (startsWith(fam$family, "Negative Binomial")) "negbin" else fam$family
  known <- c("gaussian", "binomial", "poisson", "Gamma", "inverse.gaussian", "negbin")
  if (!family %in% known) {
    input_error("type", "= \"prediction\" needs a sampling distribution; the ", fam$family, " family ",
                "has none (its variance alone is modelled). Use type = \"response\" for the mean.")
  }
  weights <- if (is.null(newdata)) own_weights(model) else new_weights(model, newdata, family)
  if (family == "binomial" && any(!is.na(weights) & (weights < 0 | abs(weights - round(weights)) > 1e-8))) {
    input_error("type", "= \"prediction\" draws binomial counts, but the model's numbers of trials ",
                "(its prior weights) are not all whole numbers.")
  }
  if (family %in% c("poisson", "negbin") && any(weights != 1, na.rm = TRUE)) {
    classed_warning("parvolen_prediction_warning",
                    paste0("The prior weights of a ", family, " model do not change the distribution of ",
                           "one observation; new counts are drawn without them."))
    weights[] <- 1
  }
  dispersion <- if (family %in% c("gaussian", "Gamma", "inverse.gaussian")) {
    if (inherits(model, "glm")) summary(model)$dispersion else stats::sigma(model)^2
  }
  # a negative binomial's theta is among the estimates: one per draw
  theta <- if (family == "negbin" && "Log(theta)" %in% colnames(beta)) exp(beta[, "Log(theta)"]) else model$theta
  list(family = family, weights = weights, dispersion = dispersion,
       df = stats::df.residual(model), theta = theta)
}

# A beta regression's precision is among the estimates ("(phi)", or the
# precision model's "(phi)_..." coefficients): one per draw and row, from
# the draws, through the precision link.
beta_distribution <- function(model, newdata, beta) {
  names <- colnames(beta)
  if ("(phi)" %in% names) {
    rows <- if (is.null(newdata)) nrow(stats::model.matrix(model, model = "mean")) else nrow(newdata)
    x <- matrix(1, rows, 1L, dimnames = list(NULL, "(phi)"))
    offset <- 0
  } else {
    tt <- stats::delete.response(model$terms$precision)
    d <- if (is.null(newdata)) {
      list(x = stats::model.matrix(model, model = "precision"), offset = model$offset$precision)
    } else {
      frame <- newdata_frame(stats::delete.response(model$terms$full), newdata, model$levels$full)
      frame_design(tt, frame, model$contrasts$precision, newdata)
    }
    x <- d$x
    colnames(x) <- paste0("(phi)_", colnames(x))
    offset <- d$offset %||% 0
  }
  if (!all(colnames(x) %in% names)) {
    input_error("object", "lacks draws of the precision (", show_values(setdiff(colnames(x), names)),
                "), which type = \"prediction\" needs.")
  }
  eta <- beta[, colnames(x), drop = FALSE] %*% t(x) + rep(own_offset(offset, nrow(x)), each = nrow(beta))
  list(family = "beta", precision = model$link$precision$linkinv(eta), weights = rep(1, nrow(x)))
}

# The prior weights of the model's own rows (the numbers of trials of a
# binomial fitted to proportions or to cbind(successes, failures)).
own_weights <- function(model) {
  w <- if (inherits(model, "glm")) model$prior.weights else model$weights
  n <- nrow(stats::model.matrix(model))
  if (is.null(w)) rep(1, n) else as.double(w)
}

# The prior weights of new rows: the model call's `weights =` evaluated in
# `newdata` (and a binomial's trials from its cbind() response), named
# when `newdata` lacks what they need; 1 when the model has none.
new_weights <- function(model, newdata, family) {
  env <- environment(stats::formula(model))
  n <- nrow(newdata)
  lhs <- stats::formula(model)[[2L]]
  counts <- family == "binomial" && is.call(lhs) && identical(lhs[[1L]], as.name("cbind"))
  call <- if (counts) lhs else model$call$weights
  if (is.null(call)) return(rep(1, n))
  what <- if (counts) "the numbers of trials (the model's cbind() response)" else "the model's prior weights"
  absent <- setdiff(all.vars(call), names(newdata))
  absent <- absent[!vapply(absent, outside_constant, FALSE, env = env)]
  if (length(absent)) {
    input_error("newdata", "lacks ", show_values(absent), ", which type = \"prediction\" needs for ", what,
                " (", deparse1(call), ").")
  }
  given <- eval(call, newdata, env)
  if (counts) given <- rowSums(as.matrix(given))
  if (!is.numeric(given) || !length(given) %in% c(1L, n)) {
    input_error("newdata", "gives ", length(given), " values of ", what, " for ", n, " rows.")
  }
  rep_len(as.double(given), n)
}

# Draws of the outcome: `mu`, a draws x rows matrix of mean responses, and
# the outcome's distribution; R's random numbers, so set.seed() before
# predict() repeats them. Rows with a missing mean give NA.
draw_outcomes <- function(mu, outcome) {
  nd <- nrow(mu)
  w <- rep(outcome$weights, each = nd)
  y <- mu
  y[] <- NA_real_
  ok <- is.finite(mu) & !is.na(w) & w > 0
  m <- mu[ok]
  w <- w[ok]
  n <- length(m)
  # one dispersion per draw, around the fit's
  phi <- if (!is.null(outcome$dispersion)) {
    (outcome$dispersion * outcome$df / stats::rchisq(nd, outcome$df))[row(mu)[ok]]
  }
  y[ok] <- switch(
    outcome$family,
    gaussian = m + stats::rnorm(n) * sqrt(phi / w),
    binomial = stats::rbinom(n, size = w, prob = m) / w,
    poisson = stats::rpois(n, m),
    negbin = stats::rnbinom(n, size = if (length(outcome$theta) == nd) outcome$theta[row(mu)[ok]] else outcome$theta,
                            mu = m),
    Gamma = {
      shape <- w / phi
      stats::rgamma(n, shape = shape, rate = shape / m)
    },
    inverse.gaussian = rinverse_gaussian(m, w / phi),
    beta = {
      precision <- outcome$precision[ok]
      stats::rbeta(n, m * precision, (1 - m) * precision)
    }
  )
  y
}

# Inverse gaussian draws of mean `mu` and shape `lambda` (variance
# mu^3 / lambda), by Michael, Schucany and Haas's transformation.
rinverse_gaussian <- function(mu, lambda) {
  n <- length(mu)
  r <- mu * stats::rnorm(n)^2 / lambda
  # the smaller root, mu (1 + r/2 - sqrt(r + r^2/4)), written without the
  # cancellation that makes it negative when r is large
  x <- mu / (1 + r / 2 + sqrt(r) * sqrt(1 + r / 4))
  ifelse(stats::runif(n) <= mu / (mu + x), x, mu^2 / x)
}
