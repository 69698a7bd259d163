# The vignettes' code fits in 80 characters, so that it reads in a console,
# on a printed page and on the web site without wrapping or scrolling.

vignette_sources <- function() {
  places <- c(testthat::test_path("..", "..", "vignettes"), system.file("doc", package = "parvolen"))
  for (dir in places[nzchar(places)]) {
    files <- list.files(dir, pattern = "\\.Rmd$", full.names = TRUE)
    if (length(files)) return(files)
  }
  character()
}

# The lines inside ```{r ...} chunks, named "<file>:<line>".
chunk_lines <- function(file) {
  text <- readLines(file, warn = FALSE)
  opens <- grepl("^```\\{r", text)
  fences <- grepl("^```", text)
  inside <- logical(length(text))
  open <- FALSE
  for (i in seq_along(text)) {
    if (open && fences[i]) open <- FALSE
    else if (opens[i]) open <- TRUE
    else inside[i] <- open
  }
  stats::setNames(text[inside], paste0(basename(file), ":", which(inside)))
}

test_that("chunk lines are found between the fences", {
  file <- tempfile(fileext = ".Rmd")
  writeLines(c("text", "```{r a}", "x <- 1", "```", "more text", "```{r, echo = FALSE}",
               "y <- 2", "z <- 3", "```", "```sh", "not R", "```"), file)
  expect_identical(unname(chunk_lines(file)), c("x <- 1", "y <- 2", "z <- 3"))
  expect_identical(names(chunk_lines(file)), paste0(basename(file), ":", c(3, 7, 8)))
})

test_that("every code line of the vignettes fits in 80 characters", {
  files <- vignette_sources()
  skip_if(length(files) == 0L, "the vignettes' sources are not at hand")
  lines <- unlist(lapply(files, chunk_lines))
  expect_gt(length(lines), 50)
  long <- lines[nchar(lines, type = "width") > 80]
  expect_identical(long, stats::setNames(character(), character()))
})
