# At large K one iteration is a Cholesky factorisation of a K x K matrix, so
# the BLAS and LAPACK that R runs decide the speed. R's reference BLAS is
# several times slower there than an optimised one; say so once per session.

# K from which the note is given, and the measured gain of LAPACK over
# OpenBLAS (one thread) against the package's blocked kernel per iteration
# (bench/README.md, "One iteration, before and after"); below K = 1000 the
# two are within a fifth of each other.
BLAS_NOTE_MIN_K <- 1000
BLAS_GAIN <- data.frame(k = c(1000, 2000, 4000), gain = c(1.6, 1.8, 4))

blas_note <- new.env(parent = emptyenv())
blas_note$shown <- FALSE

# Paths of the BLAS and LAPACK libraries R runs ("" when R cannot tell).
blas_paths <- function() {
  blas <- tryCatch(unname(extSoftVersion()[["BLAS"]]), error = function(e) "")
  lapack <- tryCatch(La_library(), error = function(e) "")
  c(blas = if (length(blas) == 1L && !is.na(blas)) blas else "",
    lapack = if (length(lapack) == 1L && !is.na(lapack)) lapack else "")
}

# "reference" for R's own BLAS (libRblas, Rblas.dll) or the netlib one that
# Debian and others install as libblas; "optimised" for a library named after
# an optimised implementation; "unknown" when R does not tell.
blas_kind <- function(paths) {
  blas <- paths[["blas"]]
  if (!nzchar(blas)) return("unknown")
  optimised <- "openblas|mkl|atlas|blis|accelerate|veclib|flexiblas|armpl|libsci|essl|goto"
  if (grepl(optimised, tolower(paste(paths, collapse = " ")))) return("optimised")
  if (grepl("^(lib)?r?blas([.]|$)", tolower(basename(blas)))) return("reference")
  "unknown"
}

blas_gain <- function(k) {
  round(stats::approx(log(BLAS_GAIN$k), BLAS_GAIN$gain, log(k), rule = 2)$y, 1)
}

# Signals the note (a message of class "parvolen_reference_blas") at most
# once per session, when K is large and R runs the reference BLAS.
note_reference_blas <- function(k, paths = blas_paths()) {
  if (k < BLAS_NOTE_MIN_K || blas_note$shown || blas_kind(paths) != "reference") {
    return(invisible(FALSE))
  }
  blas_note$shown <- TRUE
  text <- sprintf(paste0(
    "R runs the reference BLAS (%s). With K = %d estimates each iteration is a Cholesky ",
    "factorisation, which parvolen's built-in kernel does here and an optimised BLAS such as ",
    "OpenBLAS does about %s times faster (one thread per chain). See \"Large K\" in ?parvolen. ",
    "This note is shown once per session."),
    paths[["blas"]], as.integer(k), format(blas_gain(k)))
  classed_message("parvolen_reference_blas", text)
  invisible(TRUE)
}

# The linear algebra of the chains: LAPACK through R's BLAS when that is an
# optimised one, else the blocked kernel built into the package (several
# times faster than LAPACK over R's reference BLAS). Decided once per
# session; options(parvolen.linear_algebra = "lapack" or "blocked")
# overrides it. The two give the same draws up to rounding.
linear_algebra <- function() {
  choice <- getOption("parvolen.linear_algebra", "auto")
  if (!identical(choice, "auto")) {
    return(match_choice(choice, c("lapack", "blocked"), "parvolen.linear_algebra"))
  }
  if (is.null(blas_note$kernel)) {
    blas_note$kernel <- if (blas_kind(blas_paths()) == "optimised") "lapack" else "blocked"
  }
  blas_note$kernel
}
