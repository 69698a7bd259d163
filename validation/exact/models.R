# The models of the approximation table (a glm each), shared by the scripts
# of validation/exact/: birthwt's logistic regression (race numeric as in
# the original formula, and race a factor), the same on 80 of its rows, a
# simulated logistic regression of 60 rows, esoph's binomial regression on
# counts and bioChemists' Poisson regression.

table_models <- function() {
  birthwt <- MASS::birthwt
  set.seed(31)
  rows80 <- sort(sample(nrow(birthwt), 80))
  simulated <- local({
    set.seed(60)
    x <- matrix(stats::rnorm(60 * 8), 60, 8, dimnames = list(NULL, paste0("x", 1:8)))
    d <- as.data.frame(x)
    d$y <- stats::rbinom(60, 1, stats::plogis(-0.3 + drop(x %*% c(1, -0.8, 0.5, 0, 0, 0, 0, 0))))
    d
  })
  bioChemists <- pscl::bioChemists
  esoph <- datasets::esoph
  list(
    birthwt = stats::glm(low ~ age + lwt + race + smoke + ptl + ht + ui + ftv, stats::binomial, birthwt),
    birthwt_race = stats::glm(low ~ age + lwt + factor(race) + smoke + ptl + ht + ui + ftv,
                              stats::binomial, birthwt),
    birthwt80 = stats::glm(low ~ age + lwt + race + smoke + ptl + ht + ui + ftv, stats::binomial,
                           birthwt[rows80, ]),
    simulated60 = stats::glm(y ~ ., stats::binomial, simulated),
    esoph = stats::glm(cbind(ncases, ncontrols) ~ agegp + tobgp + alcgp, stats::binomial, esoph),
    bioChemists = stats::glm(art ~ fem + mar + kid5 + phd + ment, stats::poisson, bioChemists)
  )
}

table_labels <- c(birthwt = "birthwt (n 189)", birthwt_race = "birthwt, race a factor",
                  birthwt80 = "birthwt, 80 rows", simulated60 = "simulated logistic (n 60)",
                  esoph = "esoph (cbind)", bioChemists = "bioChemists Poisson")

# The data of glm_horseshoe.stan for a logistic or Poisson glm under the
# default horseshoe (one group of every penalized coefficient, the
# standardised scale of model_inputs()), on its exact likelihood
# (`family = "exact"`) or on its normal approximation ("normal").
glm_stan_data <- function(model, prior = parvolen::prior_horseshoe(), likelihood = c("exact", "normal"),
                          centring = 0.25) {
  likelihood <- match.arg(likelihood)
  inputs <- parvolen::model_inputs(model)
  est <- inputs$estimates
  fam <- stats::family(model)
  stopifnot(fam$family %in% c("binomial", "poisson"), fam$link == c(binomial = "logit", poisson = "log")[[fam$family]])
  x <- stats::model.matrix(model)[, names(est), drop = FALSE]
  mf <- stats::model.frame(model)
  offset <- stats::model.offset(mf)
  offset <- if (is.null(offset)) rep(0, nrow(x)) else as.double(offset)
  response <- stats::model.response(mf)
  if (fam$family == "binomial") {
    if (is.matrix(response)) {
      y <- response[, 1L]
      trials <- rowSums(response)
    } else {
      stopifnot(all(model$prior.weights == 1))
      y <- as.integer(model$y)
      trials <- rep(1L, length(y))
    }
  } else {
    stopifnot(all(model$prior.weights == 1))
    y <- as.integer(response)
    trials <- rep(0L, length(y))
  }
  stopifnot(max(abs(drop(x %*% est) + offset - model$linear.predictors)) < 1e-6)
  pen <- which(!names(est) %in% inputs$unpenalized)
  unpen <- setdiff(seq_along(est), pen)
  S <- unname(inputs$covmatrix)
  A <- S[unpen, pen, drop = FALSE] %*% solve(S[pen, pen, drop = FALSE])
  hyper <- prior$hyper
  list(family = if (likelihood == "normal") 0L else if (fam$family == "binomial") 1L else 2L,
       N = nrow(x), K = length(est), X = unname(x), y = as.integer(y), trials = as.integer(trials),
       offset = offset, b = unname(est), S = S, scale = unname(inputs$scale),
       G = 1L, P = length(pen), pen = array(pen), grp = array(rep(1L, length(pen))),
       unpen = array(unpen, dim = length(unpen)), A = A,
       group_a = hyper[["group_a"]], group_b = hyper[["group_b"]], group_scale = hyper[["group_scale"]],
       local_a = hyper[["local_a"]], local_b = hyper[["local_b"]], local_scale = hyper[["local_scale"]],
       centring = centring)
}
