# A short seeded run of tools/fuzz.R: a few hundred random and hostile
# argument lists for the three routines, in child processes. None may crash,
# hang, modify an argument, return a malformed list or leave the process out
# of step; every error must be one of the conversion or sampler messages, an
# argument check that names its argument, or R's own condition around .Call.

fuzz_script <- function() test_path("..", "..", "tools", "fuzz.R")

# Messages other than the conversion and sampler ones that a caller may see,
# numbers written as #.
ARGUMENT_CHECKS <- c(
  "^(iterations|burnin) must be # or more, not #$",
  "^thin must be # or more, not #$",
  "^burnin \\+ iterations must not exceed #$",
  "^group must have one entry per estimate \\(#\\), not #$",
  "^group\\[#\\] is (#|NA), outside #\\.\\.# \\((num_groups|length\\(lambda#_values\\)) = #\\)$",
  "^num_groups is # but there are # estimates; num_groups must be # or more$")
R_OWN <- c(
  "^Incorrect number of arguments \\(#\\), expecting # for '_parvolen_normal_(ridge|lasso|horseshoe)_cpp'$",
  "^(\\(converted from warning\\) )?(NAs introduced by coercion to integer range|imaginary parts discarded in coercion)$")

test_that("a seeded fuzz run: no crash, hang or broken check, only known messages", {
  # tools/ is left out of the built package, so this runs from the source
  # tree (tools/test.R, CI) and skips under R CMD check and on CRAN.
  skip_if_not(file.exists(fuzz_script()), "tools/fuzz.R is not part of the built package")
  env <- new.env()
  sys.source(fuzz_script(), envir = env)
  env$FUZZ_SCRIPT <- normalizePath(fuzz_script())
  lib <- dirname(system.file(package = "parvolen"))
  opt <- env$fuzz_args(c("--cases", "400", "--seed", "7", "--batch", "200", "--lib", lib))
  out <- utils::capture.output(r <- env$parent_main(opt))
  expect_true(r$ok, info = paste(out, collapse = "\n"))
  expect_length(r$failures, 0)
  res <- r$results
  expect_identical(nrow(res), 400L)
  expect_setequal(unique(res$outcome), c("list", "error", "warning"))
  expect_identical(sum(nzchar(res$problems)), 0L)

  errs <- res[res$outcome != "list" & res$target != "parvolen", ]
  known <- c(env$DOCUMENTED, ARGUMENT_CHECKS, R_OWN)
  matched <- vapply(errs$message, function(m) any(vapply(known, grepl, logical(1), x = m)),
                    logical(1))
  expect_identical(unique(errs$message[!matched]), character(0))
  # parvolen() refuses bad input with its own checks, which name the
  # argument first, or lets a conversion or sampler message through.
  ui <- res[res$outcome != "list" & res$target == "parvolen", ]
  ui_ok <- ui$class == "parvolen_input_error" & startsWith(ui$message, "`") |
    vapply(ui$message, function(m) any(vapply(known, grepl, logical(1), x = m)), logical(1))
  expect_identical(unique(ui$message[!ui_ok]), character(0))
  # Conversion and sampler failures keep their condition classes.
  cpp <- errs[grepl("^(std|Rcpp)::", errs$class), ]
  expect_true(nrow(cpp) > 0)
  expect_true(all(cpp$class %in% c("std::runtime_error", "std::logic_error", "std::length_error",
                                   "std::bad_alloc", "std::invalid_argument",
                                   "std::out_of_range", "Rcpp::not_compatible",
                                   "Rcpp::not_a_matrix")))
})

test_that("a seeded run over the exported functions: refused by name, never failed inside or flooded", {
  skip_if_not(file.exists(fuzz_script()), "tools/fuzz.R is not part of the built package")
  env <- new.env()
  sys.source(fuzz_script(), envir = env)
  env$FUZZ_SCRIPT <- normalizePath(fuzz_script())
  lib <- dirname(system.file(package = "parvolen"))
  opt <- env$fuzz_args(c("--functions", "--cases", "3000", "--seed", "11", "--batch", "3000",
                         "--timeout", "1200", "--lib", lib))
  out <- utils::capture.output(r <- env$function_parent_main(opt))
  expect_length(r$failures, 0)
  res <- r$results
  expect_identical(res$case, seq_len(3000L))
  expect_true(all(res$outcome %in% c("returned", "refused", "internal")))
  # both ends are reached: the harness is not refusing everything, nor
  # letting everything through
  expect_true(all(c("returned", "refused") %in% res$outcome))
  # every kind of fit whose package is installed is among the calls
  optional <- c(lavaan = "lavaan", glmer = "lme4", polr = "MASS", betareg = "betareg", zeroinfl = "pscl",
                gam = "mgcv", mice = "mice")
  installed <- vapply(optional, requireNamespace, logical(1), quietly = TRUE)
  expect_setequal(unique(res$kind), c("lm", "glm", "vector", "network", "offset", names(optional)[installed]))
  internal <- res[res$outcome == "internal", ]
  expect_identical(unique(sprintf("%s: %s", internal$fun, internal$message)), character(0))
  flooded <- res[res$lines > env$FLOOD_LINES, ]
  expect_identical(unique(sprintf("%s: %s", flooded$fun, flooded$console)), character(0))
})

test_that("the functions harness counts what a call writes past R's conditions and output", {
  skip_if_not(file.exists(fuzz_script()), "tools/fuzz.R is not part of the built package")
  env <- new.env()
  sys.source(fuzz_script(), envir = env)
  console <- tempfile()
  on.exit(unlink(console))
  # a child whose descriptors go to the file, as the harness runs it
  code <- paste0("source(", deparse(fuzz_script()), ", local = TRUE); f <- ", deparse(console), ";",
                 "s <- console_lines(f, 0)$size; cat('a\\nb\\n'); message('m'); system('echo shell');",
                 "cat(console_lines(f, s)$lines, file = ", deparse(paste0(console, ".n")), ")")
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", shQuote(code)),
          stdout = console, stderr = console)
  expect_identical(readLines(paste0(console, ".n"), warn = FALSE), "4")
  unlink(paste0(console, ".n"))
})
