# What a joint fit of several groups' networks says about their
# differences: every group's network draw by draw, named contrasts of them
# (every pair by default), their edges and node strengths, and the
# permutation test of the inputs beside them. Nothing is sampled here.

is_joint_network_fit <- function(x) inherits(x$inputs, "parvolen_network_groups")

# One draws x edges matrix per group: common + deviation (three or more
# groups), or for two the weighted mean plus the difference mapped to each
# group (see joint_inputs()).
group_network_draws <- function(x) {
  inputs <- x$inputs
  K <- length(inputs$edges)
  groups <- inputs$groups
  a <- unclass(x$draws)[, , seq_along(x$estimates), drop = FALSE]
  d <- matrix(a, dim(a)[1L] * dim(a)[2L], dim(a)[3L])
  block <- function(b) d[, b * K + seq_len(K), drop = FALSE]
  nets <- if (length(groups) == 2L) {
    maps <- inputs$difference_maps
    common <- block(0L)
    list(common + block(1L) %*% t(maps[[1L]]), common + block(1L) %*% t(maps[[2L]]))
  } else {
    # deviations first, the common network last
    common <- block(length(groups))
    lapply(seq_along(groups), function(g) common + block(g - 1L))
  }
  stats::setNames(nets, groups)
}

# Contrasts as weights over the groups, one named numeric vector per
# contrast. Given as text in the groups' names ("A - B",
# "(A - B) - (C - D)", "A - (B + C) / 2"), or as a named list of weights;
# by default every pair, in the groups' order. The weights must sum to zero:
# a contrast compares groups and carries none of the common network.
contrast_weights <- function(contrasts, groups) {
  if (is.null(contrasts)) {
    pairs <- utils::combn(length(groups), 2L)
    out <- lapply(seq_len(ncol(pairs)), function(j) {
      w <- stats::setNames(numeric(length(groups)), groups)
      w[pairs[1L, j]] <- 1
      w[pairs[2L, j]] <- -1
      w
    })
    return(stats::setNames(out, paste(groups[pairs[1L, ]], "-", groups[pairs[2L, ]])))
  }
  if (is.list(contrasts)) {
    labels <- names(contrasts)
    if (is.null(labels) || any(!nzchar(labels)) || anyDuplicated(labels)) {
      input_error("contrasts", "given as a list must name every contrast, each name once.")
    }
    out <- lapply(labels, function(label) list_contrast(contrasts[[label]], label, groups))
    return(stats::setNames(out, labels))
  }
  if (!is.character(contrasts) || !length(contrasts) || anyNA(contrasts) || anyDuplicated(contrasts)) {
    input_error("contrasts", "must be text such as \"A - B\" in the groups' names, or a named ",
                "list of weights per group.")
  }
  stats::setNames(lapply(contrasts, text_contrast, groups = groups), contrasts)
}

# The weights of a contrast written in the groups' names: the expression
# evaluated with each group a unit vector, then checked to be linear in
# the groups (on random values of them) and to sum to zero.
text_contrast <- function(text, groups) {
  expr <- tryCatch(str2lang(text), error = function(e) NULL)
  unknown <- if (!is.null(expr)) setdiff(all.vars(expr), groups)
  if (is.null(expr) || length(unknown)) {
    input_error("contrasts", "has \"", text, "\", which is not ",
                if (length(unknown)) paste0("written in the groups' names (unknown: ",
                                            show_values(unknown), "; groups: ",
                                            show_values(groups, max = 10L), ")")
                else "an expression in the groups' names",
                ". Write names that are not syntactic in backticks, e.g. \"`group 1` - `group 2`\".")
  }
  allowed <- c("+", "-", "*", "/", "(", groups)
  evaluate <- function(values) {
    env <- list2env(stats::setNames(lapply(values, identity), groups), parent = emptyenv())
    for (f in c("+", "-", "*", "/", "(")) assign(f, get(f, baseenv()), envir = env)
    tryCatch(eval(expr, env), error = function(e) NULL)
  }
  names_used <- all.names(expr)
  w <- if (all(names_used %in% allowed)) {
    evaluate(lapply(seq_along(groups), function(g) as.numeric(seq_along(groups) == g)))
  }
  values <- c(0.37, -1.21, 2.03, 0.58, -0.66, 1.49, -0.12, 0.91)[(seq_along(groups) - 1L) %% 8L + 1L] +
    seq_along(groups) / 7
  if (is.null(w) || !is.numeric(w) || length(w) != length(groups) ||
      !isTRUE(all.equal(evaluate(as.list(values)), sum(w * values)))) {
    input_error("contrasts", "has \"", text, "\", which is not a linear combination of the groups ",
                "(use +, -, numbers, * and / by numbers, and brackets).")
  }
  check_contrast_sum(stats::setNames(as.numeric(w), groups), text)
}

list_contrast <- function(w, label, groups) {
  if (!is.numeric(w) || anyNA(w) || !is.null(dim(w))) {
    input_error("contrasts", "has \"", label, "\", whose weights are not numbers.")
  }
  if (is.null(names(w))) {
    if (length(w) != length(groups)) {
      input_error("contrasts", "has \"", label, "\" with ", length(w), " unnamed weights for ",
                  length(groups), " groups; name them by group.")
    }
    names(w) <- groups
  }
  unknown <- setdiff(names(w), groups)
  if (length(unknown)) {
    input_error("contrasts", "has \"", label, "\" with weights for groups that are not in the ",
                "fit: ", show_values(unknown), ".")
  }
  full <- stats::setNames(numeric(length(groups)), groups)
  full[names(w)] <- w
  check_contrast_sum(full, label)
}

check_contrast_sum <- function(w, label) {
  if (all(w == 0)) input_error("contrasts", "has \"", label, "\", whose weights are all zero.")
  if (abs(sum(w)) > 1e-8 * max(abs(w))) {
    input_error("contrasts", "has \"", label, "\", whose weights sum to ", format(signif(sum(w), 3)),
                ", not 0: a contrast compares groups (\"A - B\", \"A - (B + C) / 2\").")
  }
  w
}

# The network comparison of a joint fit (see ?compare_networks).
joint_comparison <- function(x, level, size, contrasts) {
  inputs <- x$inputs
  groups <- inputs$groups
  weights <- contrast_weights(contrasts, groups)
  nets <- group_network_draws(x)
  ends <- edge_ends(inputs$edges)
  net <- list(nodes = inputs$nodes, edges = inputs$edges,
              ends = cbind(match(ends[, 1L], inputs$nodes), match(ends[, 2L], inputs$nodes)))
  probs <- c((1 - level) / 2, (1 + level) / 2)
  # a contrast's draws: the groups' draws (of edges, or of node sums) weighted
  combine <- function(w, parts) Reduce(`+`, Map(function(m, a) a * m, parts, w))
  # each contrast's edge draws serve its edge rows and its global row
  per_contrast <- lapply(names(weights), function(label) {
    d <- combine(weights[[label]], nets)
    list(edges = cbind(data.frame(contrast = label, edge = net$edges, from = net$nodes[net$ends[, 1L]],
                                  to = net$nodes[net$ends[, 2L]], stringsAsFactors = FALSE),
                       difference_summary(d, probs, size)),
         total = rowSums(abs(d)))
  })
  edges <- do.call(rbind, lapply(per_contrast, `[[`, "edges"))
  sums <- function(m) matrix(node_sums(array(m, c(nrow(m), 1L, ncol(m))), net), nrow(m))
  # each group's node sums once, whatever the number of contrasts
  measures <- list(strength = abs, expected_influence = identity)
  group_sums <- lapply(measures, function(f) lapply(nets, function(m) sums(f(m))))
  nodes <- do.call(rbind, lapply(names(weights), function(label) {
    do.call(rbind, lapply(names(measures), function(measure) {
      cbind(data.frame(contrast = label, node = net$nodes, measure = measure,
                       stringsAsFactors = FALSE),
            difference_summary(combine(weights[[label]], group_sums[[measure]]), probs, 0))
    }))
  }))
  medians <- vapply(nets, function(m) apply(m, 2L, stats::median), numeric(length(net$edges)))
  networks <- data.frame(edge = net$edges, from = net$nodes[net$ends[, 1L]],
                         to = net$nodes[net$ends[, 2L]], matrix(medians, ncol = length(groups),
                                                                dimnames = list(NULL, groups)),
                         check.names = FALSE, stringsAsFactors = FALSE)
  global <- joint_global(inputs$global, stats::setNames(lapply(per_contrast, `[[`, "total"), names(weights)),
                         probs)
  rownames(edges) <- rownames(nodes) <- rownames(networks) <- rownames(global) <- NULL
  structure(list(edges = edges, nodes = nodes, global = global, networks = networks,
                 contrasts = weights, labels = groups, level = level, size = size,
                 draws = nrow(nets[[1L]]), structure = net, joint = TRUE,
                 permutation = inputs$global),
            class = "parvolen_network_comparison")
}

# The global rows: the permutation test of the unshrunk inputs (whether
# the networks differ at all), then per contrast the posterior of the sum
# of absolute edge differences (`totals`, its draws per contrast).
joint_global <- function(test, totals, probs) {
  rows <- lapply(names(totals), function(label) {
    q <- stats::quantile(totals[[label]], c(0.5, probs), names = FALSE, type = 7)
    data.frame(statistic = "sum_abs_difference", contrast = label, estimate = q[1L],
               conf.low = q[2L], conf.high = q[3L], p.value = NA_real_, stringsAsFactors = FALSE)
  })
  if (!is.null(test)) {
    rows <- c(list(data.frame(statistic = "largest_edge_statistic", contrast = "all groups",
                              estimate = test$value, conf.low = NA_real_, conf.high = NA_real_,
                              p.value = test$p_value, stringsAsFactors = FALSE)), rows)
  }
  do.call(rbind, rows)
}

# Posterior summaries of a draws x items matrix of differences.
difference_summary <- function(d, probs, size) {
  q <- apply(d, 2L, stats::quantile, probs = c(0.5, probs), names = FALSE, type = 7)
  q <- matrix(q, nrow = 3L)
  out <- data.frame(difference = q[1L, ], conf.low = q[2L, ], conf.high = q[3L, ],
                    different = q[2L, ] > 0 | q[3L, ] < 0,
                    prob_direction = pmax(colMeans(d > 0), colMeans(d < 0)))
  if (size > 0) out$prob_beyond <- colMeans(abs(d) > size)
  out
}

print_joint_comparison <- function(x, show) {
  e <- x$edges
  K <- length(x$structure$edges)
  cat("Network comparison of ", length(x$labels), " groups (", paste(x$labels, collapse = ", "),
      "), joint fit: ", length(x$structure$nodes), " nodes, ", K, " edges, ", x$draws,
      " draws\n", sep = "")
  test <- x$permutation
  if (!is.null(test)) {
    cat("Do the networks differ at all? ", test$statistic, " ", format(signif(test$value, 3)),
        ", permutation p = ", format(signif(test$p_value, 2)), " (", test$permutations,
        " permutations of the group labels; 95% of them below ", format(signif(test$null_95, 3)),
        ")\n", sep = "")
    n_edges <- sum(test$edge_p_adjusted <= 0.05)
    cat("  ", n_edges, " of ", K, " edges differ at adjusted p <= 0.05 (max-T over all edges)\n",
        sep = "")
  } else {
    cat("No permutation test in the inputs (ordinal types, or permutations = 0).\n")
  }
  for (label in names(x$contrasts)) {
    rows <- e[e$contrast == label, , drop = FALSE]
    n_diff <- sum(rows$different)
    cat("\n", label, ": ", n_diff, " of ", K, " edges differ (", format(100 * x$level),
        "% interval excludes zero)", if (n_diff) ":" else ".", "\n", sep = "")
    if (n_diff) {
      shown <- rows[rows$different, , drop = FALSE]
      shown <- shown[order(-abs(shown$difference)), , drop = FALSE]
      columns <- c("edge", "difference", "conf.low", "conf.high", "prob_direction",
                   if (x$size > 0) "prob_beyond")
      print(rounded(utils::head(shown[columns], show)), row.names = FALSE)
      if (n_diff > show) cat("... ", n_diff - show, " more; tidy() lists every edge\n", sep = "")
    }
    strength <- x$nodes[x$nodes$contrast == label & x$nodes$measure == "strength", , drop = FALSE]
    n_strength <- sum(strength$different)
    cat(n_strength, " of ", nrow(strength), " nodes differ in strength",
        if (n_strength) paste0(": ", paste(utils::head(strength$node[strength$different], show),
                                          collapse = ", ")), "\n", sep = "")
  }
  if (x$size > 0) {
    cat("\nprob_beyond: posterior probability that the difference exceeds ", format(x$size),
        " in absolute value.\n", sep = "")
  }
  invisible(x)
}
