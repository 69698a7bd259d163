# Installs every package DESCRIPTION names (Imports, LinkingTo, Suggests) that
# is missing or older than the version it asks for, from the configured
# repository.
fields <- read.dcf("DESCRIPTION", fields = c("Imports", "LinkingTo", "Suggests"))
entries <- trimws(unlist(strsplit(paste(fields[!is.na(fields)], collapse = ","), ",")))
entries <- entries[nzchar(entries)]
pkg <- trimws(sub("\\(.*$", "", entries))
min_version <- ifelse(grepl(">=", entries), trimws(sub(".*>=\\s*([^)]+)\\).*", "\\1", entries)), "0.0")
base <- rownames(installed.packages(priority = "base"))
outdated <- vapply(seq_along(pkg), function(i) {
  if (pkg[i] %in% base) return(FALSE)
  have <- tryCatch(packageVersion(pkg[i]), error = function(e) NULL)
  is.null(have) || have < package_version(min_version[i])
}, logical(1))
todo <- unique(pkg[outdated])
if (length(todo)) {
  message("installing from the R repository: ", paste(todo, collapse = ", "))
  lib <- .libPaths()[1]
  if (file.access(lib, 2) != 0) {
    lib <- Sys.getenv("R_LIBS_USER")
    dir.create(lib, recursive = TRUE, showWarnings = FALSE)
    .libPaths(c(lib, .libPaths()))
  }
  install.packages(todo, lib = lib, Ncpus = max(1L, parallel::detectCores()))
  still <- todo[!vapply(todo, requireNamespace, logical(1), quietly = TRUE)]
  if (length(still)) stop("could not install: ", paste(still, collapse = ", "))
}
