# Argument checks. Each helper checks one thing and, when it fails, raises a
# condition of class "parvolen_input_error" whose message starts with the
# argument's name in backticks. All of them run before anything is drawn.

input_error <- function(argument, ...) {
  msg <- paste0("`", argument, "` ", ...)
  cond <- structure(
    class = c("parvolen_input_error", "error", "condition"),
    list(message = msg, call = NULL, argument = argument)
  )
  stop(cond)
}

# Signals a warning of class `class` (besides "warning"), without the call.
classed_warning <- function(class, text) {
  warning(structure(class = c(class, "warning", "condition"), list(message = text, call = NULL)))
}

# Signals a message of class `class` (besides "message"), so that a caller
# can catch or silence it by name; the text is printed as one line.
classed_message <- function(class, text) {
  message(structure(class = c(class, "message", "condition"),
                    list(message = paste0(text, "\n"), call = NULL)))
}

show_values <- function(x, max = 5L) {
  x <- as.character(x)
  more <- length(x) > max
  out <- paste0("'", utils::head(x, max), "'", collapse = ", ")
  if (more) out <- paste0(out, ", ...")
  out
}

check_whole <- function(value, argument, min = -Inf, max = .Machine$integer.max) {
  if (!is.numeric(value) || length(value) != 1L || is.na(value) ||
      !is.finite(value) || value != round(value)) {
    input_error(argument, "must be a single whole number, not ",
                if (length(value) != 1L) paste("a vector of length", length(value))
                else deparse(value), ".")
  }
  if (value < min || value > max) {
    range <- if (max < .Machine$integer.max) {
      paste0("between ", min, " and ", max)
    } else if (value > max) {
      paste("at most", max)
    } else {
      paste("at least", min)
    }
    input_error(argument, "must be ", range, ", not ", value, ".")
  }
  as.integer(value)
}

# The significant digits a print method is asked for: format() takes 1 to 22.
check_digits <- function(digits) check_whole(digits, "digits", min = 1, max = 22)

# What a generic of the package says of an object that is not a fit.
refuse_not_fit <- function(x, what) {
  input_error("x", "must be a fit from parvolen() for ", what, ", not ",
              if (is.null(x)) "NULL" else paste("an object of class", class(x)[1L]), ".")
}

# The generics of the package that take a fit refuse anything else by name,
# rather than with R's "no applicable method".

#' @export
decisions.default <- function(x, ...) refuse_not_fit(x, "decisions()")

#' @export
selected.default <- function(x, ...) refuse_not_fit(x, "selected()")

#' @export
sparse_estimates.default <- function(x, ...) refuse_not_fit(x, "sparse_estimates()")

#' @export
sensitivity.default <- function(x, ...) refuse_not_fit(x, "sensitivity()")

check_positive <- function(value, argument) {
  if (!is.numeric(value) || length(value) != 1L || is.na(value) ||
      !is.finite(value) || value <= 0) {
    input_error(argument, "must be a single positive finite number.")
  }
  as.double(value)
}

check_estimates <- function(x, argument = "x") {
  if (!is.numeric(x) || !is.null(dim(x)) && length(dim(x)) > 1L && min(dim(x)) > 1L) {
    input_error(argument, "must be a numeric vector of estimates.")
  }
  if (length(x) == 0L) input_error(argument, "must hold at least one estimate.")
  bad <- !is.finite(x)
  if (any(bad)) {
    where <- if (is.null(names(x))) which(bad) else names(x)[bad]
    input_error(argument, "must hold finite estimates; not finite: ", show_values(where), ".")
  }
  nm <- names(x)
  if (!is.null(nm) && (anyNA(nm) || any(!nzchar(nm)))) {
    input_error(argument, "has missing or empty names; name every estimate or none.")
  }
  if (!is.null(nm) && anyDuplicated(nm)) {
    input_error(argument, "has duplicated names: ", show_values(unique(nm[duplicated(nm)])), ".")
  }
  invisible(x)
}

# Returns the matrix, symmetrised, with dimnames set to `names`. Row and
# column names, when given, are matched to the estimates' names by name.
# Positive definiteness is checked by check_positive_definite().
check_covmatrix_shape <- function(covmatrix, names, tolerance = 1e-8) {
  k <- length(names)
  if (is.data.frame(covmatrix)) covmatrix <- data_frame_matrix(covmatrix)
  if (!is.matrix(covmatrix)) {
    covmatrix <- tryCatch(as.matrix(covmatrix), error = function(e) NULL)
  }
  if (!is.matrix(covmatrix) || !is.numeric(covmatrix)) {
    input_error("covmatrix", "must be a numeric matrix.")
  }
  if (nrow(covmatrix) != k || ncol(covmatrix) != k) {
    input_error("covmatrix", "must be ", k, " x ", k, " (one row and column per estimate), not ",
                nrow(covmatrix), " x ", ncol(covmatrix), ".")
  }
  if (!all(is.finite(covmatrix))) input_error("covmatrix", "must hold finite numbers only.")
  covmatrix <- match_dimnames(covmatrix, names)
  covmatrix <- unname(covmatrix)
  storage.mode(covmatrix) <- "double"
  asym <- max(abs(covmatrix - t(covmatrix)), 0)
  size <- max(abs(covmatrix), 0)
  if (asym > tolerance * max(size, 1e-300)) {
    input_error("covmatrix", "must be symmetric (largest difference between mirrored entries: ",
                signif(asym, 3), ").")
  }
  covmatrix <- (covmatrix + t(covmatrix)) / 2
  dimnames(covmatrix) <- list(names, names)
  covmatrix
}

# A covariance matrix read as a data frame: numeric columns; one column of
# names (as write.csv() leaves the row names) becomes the row names, and
# the automatic row names 1, 2, ... of a data frame name nothing.
data_frame_matrix <- function(df) {
  numeric <- vapply(df, is.numeric, FALSE)
  labels <- NULL
  if (sum(!numeric) == 1L && (is.character(df[[which(!numeric)]]) || is.factor(df[[which(!numeric)]]))) {
    labels <- as.character(df[[which(!numeric)]])
    df <- df[numeric]
  } else if (any(!numeric)) {
    input_error("covmatrix", "is a data frame with columns that are not numeric (",
                show_values(names(df)[!numeric]), "); give the covariance matrix as a numeric matrix.")
  }
  automatic <- .row_names_info(df) < 0L
  m <- as.matrix(df)
  rownames(m) <- labels %||% if (!automatic) rownames(df)
  m
}

# Puts rows and columns in the order of `names` when they carry the same
# names in another order; names that differ are refused.
match_dimnames <- function(covmatrix, names) {
  dn <- dimnames(covmatrix)
  for (i in 1:2) {
    if (is.null(dn[[i]])) next
    labels <- as.character(dn[[i]])
    if (identical(labels, as.character(names))) next
    if (anyDuplicated(labels) || !setequal(labels, names)) {
      input_error("covmatrix", "has ", c("row", "column")[i], " names that do not match the names ",
                  "of the estimates (", show_values(setdiff(union(labels, names), intersect(labels, names))),
                  ").")
    }
    covmatrix <- if (i == 1L) covmatrix[match(names, labels), , drop = FALSE]
                 else covmatrix[, match(names, labels), drop = FALSE]
  }
  covmatrix
}

# Positive definiteness, judged on the correlation scale so that estimates in
# very different units do not matter: the Cholesky factor of the correlation
# matrix must exist with every squared pivot (the share of an estimate's
# variance not explained by the ones before it) above `tolerance`. The same
# pass inverts the matrix: returns list(precision, pivot).
check_positive_definite <- function(covmatrix, names, kind = linear_algebra(), tolerance = 1e-10,
                                    remedy = NULL) {
  d <- diag(covmatrix)
  if (any(d <= 0)) {
    input_error("covmatrix", "must be positive definite, but its diagonal holds variances that are ",
                "not positive, for: ", show_values(names[d <= 0]), ".")
  }
  setup <- covariance_setup_cpp(unname(covmatrix), kind)
  if (!is.na(setup$pivot) && setup$pivot > tolerance) {
    dimnames(setup$precision) <- list(names, names)
    return(setup)
  }
  remedy <- remedy %||% paste0(
    "Drop aliased or constrained parameters (those that are fixed, equal to others or sums of ",
    "others), or, knowingly, repair the matrix before the call (for instance with ",
    "Matrix::nearPD()), since its smallest directions then decide the result.")
  if (length(d) > 2000L) {
    # eigenvalues of a large matrix take minutes with some BLAS: the pivot says enough
    input_error("covmatrix", "must be positive definite, but it is singular, nearly so or ",
                "indefinite: its Cholesky factor on the correlation scale ",
                if (is.na(setup$pivot)) "does not exist" else
                  paste0("has a squared pivot of ", signif(setup$pivot, 3)), ". ", remedy)
  }
  ev <- eigen(covmatrix, symmetric = TRUE, only.values = TRUE)$values
  ratio <- ev[length(ev)] / ev[1L]
  input_error(
    "covmatrix", "must be positive definite, but it is ",
    if (ratio < -1e-12) "indefinite" else "singular or nearly so",
    ": its smallest eigenvalue is ", signif(ratio, 3), " times its largest. ", remedy
  )
}

# Maps `group` to a factor with one entry per estimate (NA allowed only for
# unpenalized estimates). Returns the factor.
check_group <- function(group, names) {
  k <- length(names)
  if (is.null(group)) return(factor(rep("all", k), levels = "all"))
  if (is.list(group) && !is.data.frame(group)) {
    if (length(group) == 0L) input_error("group", "must not be an empty list.")
    labels <- names(group)
    if (is.null(labels)) labels <- paste0("group", seq_along(group))
    labels[is.na(labels) | !nzchar(labels)] <- paste0("group", which(is.na(labels) | !nzchar(labels)))
    if (anyDuplicated(labels)) input_error("group", "has duplicated group names.")
    out <- rep(NA_character_, k)
    for (j in seq_along(group)) {
      members <- group[[j]]
      if (is.numeric(members)) {
        if (any(is.na(members) | members < 1 | members > k | members != round(members))) {
          input_error("group", "element '", labels[j], "' holds indices outside 1..", k, ".")
        }
        members <- names[members]
      }
      members <- as.character(members)
      unknown <- setdiff(members, names)
      if (length(unknown)) {
        input_error("group", "element '", labels[j], "' names unknown estimates: ", show_values(unknown), ".")
      }
      twice <- members[!is.na(out[match(members, names)])]
      if (length(twice)) {
        input_error("group", "places estimates in more than one group: ", show_values(twice), ".")
      }
      out[match(members, names)] <- labels[j]
    }
    return(factor(out, levels = labels))
  }
  if (!(is.factor(group) || is.character(group) || is.numeric(group) || is.logical(group)) ||
      !is.null(dim(group))) {
    input_error("group", "must be a factor, character or integer vector, or a list of name vectors.")
  }
  if (length(group) != k) {
    input_error("group", "must have one entry per estimate (", k, "), not ", length(group), ".")
  }
  if (is.numeric(group) && any(group != round(group), na.rm = TRUE)) {
    input_error("group", "must hold whole numbers when it is numeric.")
  }
  if (is.factor(group)) {
    group <- droplevels(group)
  } else if (is.numeric(group)) {
    group <- factor(group, levels = sort(unique(group[!is.na(group)])))
  } else {
    group <- as.character(group)
    group <- factor(group, levels = unique(group[!is.na(group)]))
  }
  unname(group)
}

# Maps `unpenalized` to a logical vector of length K.
check_unpenalized <- function(unpenalized, names) {
  k <- length(names)
  if (is.null(unpenalized) || length(unpenalized) == 0L) return(rep(FALSE, k))
  if (is.logical(unpenalized)) {
    if (length(unpenalized) != k || anyNA(unpenalized)) {
      input_error("unpenalized", "as a logical vector must have one non-missing entry per estimate (", k, ").")
    }
    return(unname(unpenalized))
  }
  if (is.numeric(unpenalized)) {
    if (any(is.na(unpenalized) | unpenalized < 1 | unpenalized > k | unpenalized != round(unpenalized))) {
      input_error("unpenalized", "holds indices outside 1..", k, ".")
    }
    return(seq_len(k) %in% unpenalized)
  }
  if (is.character(unpenalized)) {
    unknown <- setdiff(unpenalized, names)
    if (length(unknown)) {
      input_error("unpenalized", "names unknown estimates: ", show_values(unknown), ".")
    }
    return(names %in% unpenalized)
  }
  input_error("unpenalized", "must be names, indices or a logical vector.")
}

# Every group needs at least one shrunk member; estimates without a group must
# be unpenalized.
check_group_sizes <- function(group, penalized, names) {
  orphans <- is.na(group) & penalized
  if (any(orphans)) {
    input_error("group", "leaves penalized estimates without a group: ", show_values(names[orphans]),
                ". Give them a group or list them in `unpenalized`.")
  }
  sizes <- tabulate(group[penalized], nbins = nlevels(group))
  empty <- levels(group)[sizes == 0L]
  if (length(empty)) {
    input_error("group", "has groups without any penalized estimate: ", show_values(empty), ".")
  }
  invisible(sizes)
}

check_fixed_lambda2 <- function(values, groups) {
  if (is.null(values)) return(NULL)
  g <- length(groups)
  if (!is.numeric(values) || anyNA(values) || any(!is.finite(values)) || any(values <= 0)) {
    input_error("fixed_lambda2", "must hold positive finite group variances.")
  }
  if (!is.null(names(values))) {
    missing <- setdiff(groups, names(values))
    if (length(missing)) input_error("fixed_lambda2", "lacks values for groups: ", show_values(missing), ".")
    values <- values[groups]
  } else if (length(values) == 1L) {
    values <- rep(values, g)
  } else if (length(values) != g) {
    input_error("fixed_lambda2", "must have one value per group (", g, ") or a single value, not ",
                length(values), ".")
  }
  unname(as.double(values))
}

# `iterations = "auto"` leaves the run length to run_auto(); `thin = NULL`
# means 1 for a numeric run and automatic thinning for an automatic one.
# Counts are checked against the compiled limits (burn-in and iterations of
# one run in a 32-bit integer; thin at most iterations, since each chain
# stores iterations %/% thin draws). With `storage` (list(variables, widest,
# rule, available): numbers per stored draw, columns of the widest matrix of
# draws, the schedule rule and the bytes of memory available, NA if unknown)
# the draws of a numeric run are checked too: one chain's matrix of draws
# holds at most MAX_STORED_NUMBERS numbers, and all chains' draws, as they
# are held while they are bound, must fit in memory.
check_schedule <- function(chains, iterations, burnin, thin, storage = NULL) {
  chains <- check_whole(chains, "chains", min = 1, max = 1000)
  auto <- identical(iterations, "auto")
  # no burn-in given: 1,000 for a numeric run; an automatic run sizes its own
  if (is.null(burnin) && !auto) burnin <- DEFAULT_BURNIN
  if (!is.null(burnin)) {
    burnin <- check_count(burnin, "burnin", min = 0, max = MAX_RUN_ITERATIONS - 1,
                          why = paste0("a chain runs at most ", format_number(MAX_RUN_ITERATIONS),
                                       " iterations, burn-in included"))
  }
  if (auto) {
    if (!is.null(thin)) thin <- check_count(thin, "thin", min = 1, max = MAX_RUN_ITERATIONS - 1)
    return(list(chains = chains, iterations = "auto", burnin = burnin, thin = thin))
  }
  if (is.character(iterations)) {
    input_error("iterations", "must be \"auto\" or a single whole number, not \"", iterations[1L], "\".")
  }
  iterations <- check_count(iterations, "iterations", min = 1, max = MAX_RUN_ITERATIONS - burnin,
                            why = paste0("a chain runs at most ", format_number(MAX_RUN_ITERATIONS),
                                         " iterations", if (burnin > 0) paste0(
                                           ", burn-in included (`burnin` = ", format_number(burnin), ")")))
  if (!is.null(thin)) {
    thin <- check_count(thin, "thin", min = 1, max = iterations,
                        why = "each chain stores iterations %/% thin draws, at least one")
  }
  thin <- thin %||% 1L
  if (!is.null(storage)) check_storage(chains, iterations, thin, storage, thin_given = thin != 1L)
  list(chains = chains, iterations = iterations, burnin = burnin, thin = thin)
}

# check_whole() for run lengths: a count above its limit says what the limit
# is (`why`), and one beyond the integers is not said to be too small.
check_count <- function(value, argument, min, max, why = NULL) {
  if (is.numeric(value) && length(value) == 1L && !is.na(value) && is.finite(value) &&
      value == round(value) && value > max) {
    input_error(argument, "must be ", if (min > 0 && max < MAX_RUN_ITERATIONS - 1) {
      paste0("between ", min, " and ", format_number(max))
    } else {
      paste("at most", format_number(max))
    }, ", not ", format_number(value), if (!is.null(why)) paste0(": ", why), ".")
  }
  check_whole(value, argument, min = min)
}

# The stored draws of a numeric run: within one chain's storage and, bound
# into one array, within the memory available.
check_storage <- function(chains, iterations, thin, storage, thin_given) {
  rows <- stored_count(storage$rule, iterations, thin)
  argument <- if (thin_given) "thin" else "iterations"
  head <- paste0("= ", format_number(if (thin_given) thin else iterations), " stores ",
                 format_number(rows), " draws per chain",
                 if (storage$rule == "fixed") " (with fixed group variances every iteration is stored)"
                 else if (!thin_given) " (thin = 1)")
  suggest <- function(most_rows) {
    if (storage$rule == "fixed") {
      return(paste0("Run at most ", format_number(most_rows), " iterations."))
    }
    need <- nice_ceiling(iterations / most_rows)
    if (need > iterations) return("Run fewer iterations.")
    paste0("Thin the draws: thin = ", format_number(need), " keeps ",
           format_number(iterations %/% need), " per chain.")
  }
  if (rows * storage$widest > MAX_STORED_NUMBERS) {
    input_error(argument, head, ", ", format_number(rows * storage$widest), " numbers of ",
                format_number(storage$widest), " estimates: more than one chain's draws can hold (",
                format_number(MAX_STORED_NUMBERS), " numbers). ",
                suggest(floor(MAX_STORED_NUMBERS / storage$widest)))
  }
  bytes <- 8 * chains * rows * storage$variables
  available <- storage$available
  if (!is.na(available) && bytes * SIZING_DRAWS_FACTOR > available) {
    most_rows <- max(1, floor(available / 2 / (SIZING_DRAWS_FACTOR * 8 * chains * storage$variables)))
    size_error(argument, head, ": ", chains, " chain", if (chains > 1L) "s", " x ",
               format_number(rows), " draws x ", format_number(storage$variables),
               " variables take ", format_bytes(bytes), ", about ", format_bytes(bytes * SIZING_DRAWS_FACTOR),
               " while they are bound into one array, and ", format_bytes(available),
               " of memory is available. ", suggest(most_rows))
  }
  invisible()
}

# The smallest of 1, 2, 5, 10, 20, 50, ... at least x.
nice_ceiling <- function(x) {
  if (x <= 1) return(1)
  p <- 10^floor(log10(x))
  for (m in c(1, 2, 5, 10)) if (m * p >= x) return(m * p)
}

check_seed <- function(seed) {
  if (is.null(seed)) return(NULL)
  check_whole(seed, "seed", min = -.Machine$integer.max)
}

# Arguments of parvolen() itself, with common misspellings; a name in `...`
# close to one of them is a typo, not a hyperparameter.
own_arguments <- c("covmatrix", "prior", "group", "unpenalized", "chains", "iterations", "burnin",
                   "thin", "seed", "control", "keep_tau2", "sampler", "standardize", "scale")
argument_aliases <- c(groups = "group", grouping = "group", unpenalised = "unpenalized",
                      penalized = "unpenalized", penalised = "unpenalized",
                      vcov = "covmatrix", cov = "covmatrix", covariance = "covmatrix",
                      sigma = "covmatrix", n_chains = "chains", nchains = "chains",
                      niter = "iterations", n_iter = "iterations", iter = "iterations",
                      warmup = "burnin", burn_in = "burnin", burn = "burnin", thinning = "thin",
                      tau2 = "keep_tau2", set_seed = "seed")

check_dots <- function(dots) {
  given <- names(dots)
  if (is.null(given)) return(invisible())
  hyper <- unique(unlist(lapply(prior_constructors, constructor_arguments)))
  for (name in setdiff(given[nzchar(given)], hyper)) {
    if (name %in% setdiff(names(formals(parvolen_control)), "...")) {
      input_error(name, "is set through the `control` argument: control = parvolen_control(",
                  name, " = ...).")
    }
    if (name == "shrink") {
      input_error("shrink", "is an argument of model_inputs(), not of parvolen(): ",
                  "use parvolen(model_inputs(fit, shrink = ...)).")
    }
    target <- argument_aliases[tolower(name)]
    if (is.na(target)) target <- near_name(name, own_arguments)
    if (!is.na(target)) {
      input_error(name, "is not an argument of parvolen(); did you mean `", target, "`?")
    }
  }
  invisible()
}

check_keep_tau2 <- function(keep_tau2, prior) {
  if (!is.logical(keep_tau2) || length(keep_tau2) != 1L || is.na(keep_tau2)) {
    input_error("keep_tau2", "must be TRUE or FALSE.")
  }
  if (keep_tau2 && prior$name == "ridge") {
    input_error("keep_tau2", "needs the lasso or horseshoe prior: the ridge has no local variances.")
  }
  keep_tau2
}

# group = "terms": one group per model term of the penalized estimates.
terms_group <- function(terms, penalized) {
  if (is.null(terms)) {
    input_error("group", "= \"terms\" needs a fitted model whose terms are known; give the groups ",
                "as a list of estimate names instead.")
  }
  g <- unname(terms)
  g[!penalized] <- NA
  factor(g, levels = unique(g[!is.na(g)]))
}

parts_group <- function(parts, penalized) {
  if (is.null(parts)) {
    input_error("group", "= \"parts\" needs a model of several parts (a count and a zero part, the ",
                "outcomes of a multinomial model); give the groups as a list of estimate names instead.")
  }
  terms_group(parts, penalized)
}

# match.arg() with a message naming the argument and the nearest choice.
match_choice <- function(value, choices, argument) {
  if (identical(value, choices)) return(choices[1L])
  if (is.character(value) && length(value) == 1L && !is.na(value)) {
    hit <- pmatch(value, choices)
    if (!is.na(hit)) return(choices[hit])
  }
  near <- if (is.character(value) && length(value) == 1L && !is.na(value)) {
    choices[which.min(utils::adist(value, choices)[1L, ])]
  }
  input_error(argument, "must be one of ", paste0("\"", choices, "\"", collapse = ", "),
              if (length(near)) paste0("; did you mean \"", near, "\"?") else ".")
}

check_level <- function(level) {
  if (!is.numeric(level) || length(level) != 1L || is.na(level) || level <= 0 || level >= 1) {
    input_error("level", "must be a single number between 0 and 1.")
  }
  level
}

check_flag <- function(value, argument) {
  if (!is.logical(value) || length(value) != 1L || is.na(value)) {
    input_error(argument, "must be TRUE or FALSE.")
  }
  value
}

# Arguments a method does not take: refused by name, with the argument it
# has for the same purpose when the name is a common one of other packages
# (summary(fit, prob = 0.9) meant `level`).
result_aliases <- c(prob = "level", probs = "level", ci = "level", conf.level = "level",
                    ci_level = "level", cred_mass = "level", interval = "level",
                    threshold = "rope", rope_range = "rope", range = "rope")

check_unused_dots <- function(dots, what, own = character()) {
  given <- names(dots)
  if (!length(dots)) return(invisible())
  if (is.null(given) || any(!nzchar(given))) {
    input_error("...", "holds an unnamed argument that ", what, " does not use.")
  }
  name <- given[1L]
  target <- result_aliases[name]
  if (is.na(target) || !target %in% own) target <- near_name(name, own)
  hint <- if (!is.na(target)) paste0("; did you mean `", target, "`?") else "."
  input_error(name, "is not an argument of ", what, hint)
}

# The one of `own` that `name` is a typo of (two edits at most, and fewer
# than half its letters; two neighbouring letters swapped count as one
# edit, so that `tpye` is `type`), or NA.
near_name <- function(name, own) {
  if (!length(own)) return(NA_character_)
  a <- tolower(name)
  b <- tolower(own)
  distance <- utils::adist(a, b)[1L, ]
  distance[vapply(b, swapped_once, logical(1), a)] <- 1
  if (min(distance) <= 2L && min(distance) < nchar(name) / 2) own[which.min(distance)] else NA_character_
}

# TRUE when `b` is `a` with two neighbouring letters swapped.
swapped_once <- function(b, a) {
  if (nchar(a) != nchar(b) || nchar(a) < 2L || a == b) return(FALSE)
  x <- strsplit(a, "")[[1L]]
  y <- strsplit(b, "")[[1L]]
  differ <- which(x != y)
  length(differ) == 2L && differ[2L] == differ[1L] + 1L && all(x[differ] == y[rev(differ)])
}

# A size that matters, for the probability that an estimate's absolute value
# exceeds it: NULL, one positive number for all estimates, or one per
# estimate (by name when named). Returns NULL or one number per estimate.
check_rope <- function(rope, names) {
  if (is.null(rope)) return(NULL)
  k <- length(names)
  if (!is.numeric(rope) || !length(rope) || anyNA(rope) || any(!is.finite(rope)) || any(rope <= 0)) {
    input_error("rope", "must be NULL or positive finite numbers: one for all estimates, or one ",
                "per estimate.")
  }
  if (length(rope) == 1L && is.null(names(rope))) return(stats::setNames(rep(as.double(rope), k), names))
  if (!is.null(names(rope))) {
    unknown <- setdiff(names(rope), names)
    if (length(unknown) || anyDuplicated(names(rope))) {
      input_error("rope", "names estimates the fit does not have or names one twice: ",
                  show_values(unique(c(unknown, names(rope)[duplicated(names(rope))]))), ".")
    }
    out <- stats::setNames(rep(NA_real_, k), names)
    out[names(rope)] <- rope
    return(out)
  }
  if (length(rope) != k) {
    input_error("rope", "must have one entry for all estimates or one per estimate (", k,
                "), not ", length(rope), ".")
  }
  stats::setNames(as.double(rope), names)
}
