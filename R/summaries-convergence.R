# Convergence verdicts read from a table of summarise_columns().

# Names of the variables with an Rhat above `max_rhat` or a bulk or tail ESS
# below `min_ess` (missing values, as for constant draws, pass), worst first:
# by how far the worse of the two diagnostics misses its threshold.
poor_convergence <- function(stats, max_rhat, min_ess) {
  rhat <- stats$rhat
  ess <- pmin(stats$ess_bulk, stats$ess_tail)
  bad <- (!is.na(rhat) & rhat > max_rhat) | (!is.na(ess) & ess < min_ess)
  if (!any(bad)) return(character())
  badness <- pmax(ifelse(is.na(rhat), 0, (rhat - 1) / (max_rhat - 1)),
                  ifelse(is.na(ess), 0, min_ess / pmax(ess, 1)))
  rownames(stats)[bad][order(-badness[bad])]
}

# The warning for the variables `poor`: how many, the worst `show` of them
# with the diagnostic each misses, and a longer run to try.
convergence_message <- function(stats, poor, control, settings, show = 5L) {
  min_ess <- control$ess
  worst <- utils::head(poor, show)
  ess <- pmin(stats[worst, "ess_bulk"], stats[worst, "ess_tail"])
  rhat <- stats[worst, "rhat"]
  what <- ifelse(!is.na(rhat) & rhat > control$rhat,
                 paste0("Rhat ", formatC(rhat, digits = 3, format = "f")),
                 paste0("ESS ", round(ess)))
  # ESS grows about linearly with the run length
  factor <- min_ess / max(1, min(c(stats[poor, "ess_bulk"], stats[poor, "ess_tail"]), na.rm = TRUE))
  factor <- min(10, max(2, ceiling(if (is.finite(factor)) factor else 2)))
  paste0("Poor convergence for ", length(poor), " of ", nrow(stats), " variables (Rhat > ",
         format(control$rhat), " or ESS < ", format(min_ess), "); worst: ", paste0(worst, " (", what, ")", collapse = ", "),
         if (length(poor) > show) ", ...", ". Run longer chains before trusting these numbers, ",
         "e.g. update(fit, iterations = ", settings$iterations * factor, ", burnin = ",
         max(settings$burnin, (settings$iterations * factor) %/% 4), ").")
}
