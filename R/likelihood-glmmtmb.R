# The log-likelihood of a glmmTMB model from its own objective: `obj$fn` is
# the negative log-likelihood as a function of the fixed parameters (random
# effects integrated out by the Laplace approximation), compiled by TMB.
# The estimates are the fixed effects of the conditional, zero-inflation and
# dispersion models; a model whose objective has parameters outside them
# (random-effect variances, a Tweedie power or a t's degrees of freedom)
# has no likelihood here: holding them at their estimates would make it
# narrower than the normal approximation, which is marginal over them.

#' @rdname model_loglik
#' @export
model_loglik.glmmTMB <- function(model, inputs = model_inputs(model), ...) {
  inputs <- loglik_inputs(model, inputs, list(...))
  obj <- model$obj
  best <- model$fit$par
  if (is.null(obj) || !is.function(obj$fn) || !is.numeric(best)) {
    no_likelihood(model, "its TMB objective is not there (a fit restored from a file must be rebuilt first)")
  }
  if (isTRUE(model$modelInfo$REML)) {
    no_likelihood(model, "it is fitted by REML, whose objective has the fixed effects integrated out")
  }
  kind <- names(best)
  outside <- unique(kind[!kind %in% c("beta", "betazi", "betad")])
  if (length(outside)) {
    what <- c(theta = "random-effect variances", thetazi = "random-effect variances of the zero-inflation model",
              psi = "a family parameter (a Tweedie power, a t's degrees of freedom)")
    no_likelihood(model, paste0("its objective has ", paste(ifelse(outside %in% names(what), what[outside], outside),
                                                               collapse = " and "),
                                " outside the estimates"))
  }
  est <- inputs$estimates
  # the estimates' names as model_inputs() gives them, in the objective's order
  fixed <- glmmTMB::fixef(model)
  prefixes <- c(beta = "", betazi = "zi~", betad = "d~")
  parts <- c(beta = "cond", betazi = "zi", betad = "disp")
  objective_names <- character(length(best))
  for (k in names(prefixes)) {
    mine <- which(kind == k)
    own <- names(fixed[[parts[[k]]]])
    if (length(own) != length(mine)) no_likelihood(model, "its fixed effects do not match its objective's parameters")
    objective_names[mine] <- paste0(prefixes[[k]], own)
  }
  if (!setequal(objective_names, names(est))) {
    no_likelihood(model, "its estimates are not its objective's parameters")
  }
  position <- match(names(est), objective_names)
  # TMB's negative binomial loses its digits as the dispersion runs to the
  # Poisson limit (nbinom2's log theta above about 25: -188 at 35 where the
  # limit is -1020; nbinom1's log phi below -25), where a weak prior lets
  # the draws go: beyond 20 the likelihood is the Poisson one to within a
  # thousandth, so an intercept-only dispersion model is read at 20 there
  family <- tryCatch(stats::family(model)$family, error = function(e) "")
  dispersion <- which(kind == "betad")
  limit <- if (length(dispersion) == 1L) switch(family, nbinom2 = c(-Inf, 20), nbinom1 = c(-20, Inf))
  env <- obj$env
  rows <- function(theta) {
    # the objective keeps where it was last evaluated in the model's own
    # environment (a random-effects model starts its inner optimisation
    # there); put it back as it was
    kept <- mget(c("last.par", "last.par.best", "value.best"), envir = env, ifnotfound = list(NULL))
    on.exit(for (name in names(kept)) if (!is.null(kept[[name]])) assign(name, kept[[name]], envir = env))
    vapply(seq_len(nrow(theta)), function(r) {
      par <- best
      par[position] <- theta[r, ]
      if (!is.null(limit)) par[dispersion] <- min(max(par[dispersion], limit[1L]), limit[2L])
      value <- suppressWarnings(tryCatch(obj$fn(par), error = function(e) NaN))
      if (is.finite(value)) -value else -Inf
    }, 0)
  }
  loglik <- loglik_function(names(est), rows, 1L)
  own <- as.numeric(stats::logLik(model))
  if (abs(loglik(est) - own) > 1e-6 * (1 + abs(own))) {
    no_likelihood(model, "its objective at the estimates is not its logLik()")
  }
  loglik
}

# Where the likelihood keeps a floor as an estimate runs off
# (R/likelihood-weak-prior.R): nbinom1 tends to the Poisson model as its
# dispersion goes to zero, nbinom2 as theta grows, so the dispersion
# model's intercept can run off; a zero-inflation model as for zeroinfl.
flat_tail_estimates.glmmTMB <- function(model, inputs) {
  family <- tryCatch(stats::family(model)$family, error = function(e) "")
  dispersion <- if (grepl("nbinom", family, fixed = TRUE)) estimates_in_part(inputs, "disp")
  c(dispersion, estimates_in_part(inputs, "zi"))
}
