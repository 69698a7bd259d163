# Installs every package DESCRIPTION names (Imports, LinkingTo, Suggests) that
# is missing or older than the version it asks for, from the configured
# repository. install.packages() installs missing dependencies but leaves an
# installed one that is too old for the new package (Debian's globals or
# parallelly under a current future, say), so the versions that the packages
# to install require are followed as well, until nothing more is needed.
requirements <- function(text) {
  entries <- trimws(unlist(strsplit(paste(text[!is.na(text)], collapse = ","), ",")))
  entries <- entries[nzchar(entries)]
  data.frame(
    pkg = trimws(sub("\\(.*$", "", entries)),
    min = ifelse(grepl(">=", entries), trimws(sub(".*>=\\s*([^)]+)\\).*", "\\1", entries)), "0.0"),
    stringsAsFactors = FALSE)
}

base <- c("R", rownames(installed.packages(priority = "base")))
outdated <- function(req) {
  vapply(seq_len(nrow(req)), function(i) {
    if (req$pkg[i] %in% base) return(FALSE)
    have <- tryCatch(packageVersion(req$pkg[i]), error = function(e) NULL)
    is.null(have) || have < package_version(req$min[i])
  }, logical(1))
}

wanted <- requirements(read.dcf("DESCRIPTION", fields = c("Imports", "LinkingTo", "Suggests",
                                                         "Config/Needs/website")))
todo <- unique(wanted$pkg[outdated(wanted)])
if (length(todo)) {
  db <- available.packages()
  repeat {
    known <- intersect(todo, rownames(db))
    deps <- requirements(db[known, c("Depends", "Imports", "LinkingTo"), drop = FALSE])
    more <- setdiff(unique(deps$pkg[outdated(deps)]), todo)
    if (!length(more)) break
    todo <- c(todo, more)
  }
  message("installing from the R repository: ", paste(todo, collapse = ", "))
  lib <- .libPaths()[1]
  if (file.access(lib, 2) != 0) {
    lib <- Sys.getenv("R_LIBS_USER")
    dir.create(lib, recursive = TRUE, showWarnings = FALSE)
    .libPaths(c(lib, .libPaths()))
  }
  install.packages(todo, lib = lib, Ncpus = max(1L, parallel::detectCores()))
  still <- wanted[outdated(wanted), ]
  if (nrow(still)) {
    stop("still missing or too old: ", paste0(still$pkg, " (>= ", still$min, ")", collapse = ", "))
  }
}
