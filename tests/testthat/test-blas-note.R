test_that("the BLAS is told apart by the library R reports", {
  cases <- data.frame(
    blas = c("/usr/lib/x86_64-linux-gnu/blas/libblas.so.3.11.0",
             "/usr/lib/R/lib/libRblas.so",
             "/Library/Frameworks/R.framework/Versions/4.4-arm64/Resources/lib/libRblas.0.dylib",
             "C:/PROGRA~1/R/R-44~1.1/bin/x64/Rblas.dll",
             "/usr/lib/x86_64-linux-gnu/openblas-pthread/libblas.so.3",
             "/usr/lib/x86_64-linux-gnu/atlas/libblas.so.3",
             "/opt/intel/oneapi/mkl/lib/libmkl_rt.so.2",
             "/usr/lib64/libflexiblas.so.3",
             "/System/Library/Frameworks/Accelerate.framework/Versions/A/Frameworks/vecLib.framework/Versions/A/libBLAS.dylib",
             "/usr/lib/R/lib/libR.so",
             ""),
    lapack = c("/usr/lib/x86_64-linux-gnu/lapack/liblapack.so.3.11.0", "/usr/lib/R/lib/libRlapack.so",
               "", "", "/usr/lib/x86_64-linux-gnu/openblas-pthread/liblapack.so.3", "", "", "", "", "", ""),
    kind = c("reference", "reference", "reference", "reference", "optimised", "optimised",
             "optimised", "optimised", "optimised", "unknown", "unknown"))
  for (i in seq_len(nrow(cases))) {
    paths <- c(blas = cases$blas[i], lapack = cases$lapack[i])
    expect_identical(parvolen:::blas_kind(paths), cases$kind[i], info = cases$blas[i])
  }
})

test_that("at large K with the reference BLAS the note comes once per session", {
  note <- parvolen:::blas_note
  old <- note$shown
  on.exit(note$shown <- old)
  reference <- c(blas = "/usr/lib/x86_64-linux-gnu/blas/libblas.so.3.11.0", lapack = "")
  optimised <- c(blas = "/usr/lib/x86_64-linux-gnu/openblas-pthread/libblas.so.3", lapack = "")
  note$shown <- FALSE
  expect_silent(parvolen:::note_reference_blas(999, reference))
  expect_silent(parvolen:::note_reference_blas(1000, optimised))
  cnd <- tryCatch(parvolen:::note_reference_blas(1000, reference), message = identity)
  expect_identical(class(cnd), c("parvolen_reference_blas", "message", "condition"))
  expect_match(conditionMessage(cnd), paste0(
    "^R runs the reference BLAS \\(/usr/lib/x86_64-linux-gnu/blas/libblas.so.3.11.0\\)\\. ",
    "With K = 1000 estimates .* about 1.6 times faster \\(one thread per chain\\)"))
  expect_silent(parvolen:::note_reference_blas(2000, reference))
  # the gain follows the measured table and stays within it outside
  expect_identical(vapply(c(100, 1000, 2000, 4000, 5000), parvolen:::blas_gain, 0),
                   parvolen:::BLAS_GAIN$gain[c(1, 1, 2, 3, 3)])
})
