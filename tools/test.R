# Runs tests/testthat against the installed package and ends with one line
# "N passed, N failed, N skipped"; the exit status is 1 on any failure.
# Not CRAN: the tests that signal child R processes run too.
Sys.setenv(NOT_CRAN = "true")
suppressPackageStartupMessages(library(testthat))
res <- as.data.frame(test_dir("tests/testthat", package = "parvolen",
                              load_package = "installed", stop_on_failure = FALSE,
                              reporter = ProgressReporter$new(show_praise = FALSE)))
failed <- sum(res$failed) + sum(res$error)
cat(sprintf("\ntests: %d passed, %d failed, %d skipped\n",
            sum(res$passed), failed, sum(res$skipped)))
quit(status = if (failed > 0) 1 else 0)
