# README.md is knitted from README.Rmd, and carries the md5 sum of the
# README.Rmd it was knitted from in its last line. Fails when README.Rmd has
# changed since (knit it again: Rscript -e 'rmarkdown::render("README.Rmd")'),
# or when README.md has grown past the 10 KB that a home page should take.
md <- readLines("README.md", warn = FALSE)
stamp <- regmatches(md, regexpr("(?<=knitted from README.Rmd md5 )[0-9a-f]{32}", md, perl = TRUE))
source_sum <- unname(tools::md5sum("README.Rmd"))
if (length(stamp) != 1L) {
  stop("README.md has no 'knitted from README.Rmd md5' line: knit README.Rmd", call. = FALSE)
}
if (!identical(stamp, source_sum)) {
  stop("README.md is older than README.Rmd (knitted from md5 ", stamp, ", README.Rmd is now ",
       source_sum, "): run Rscript -e 'rmarkdown::render(\"README.Rmd\")'", call. = FALSE)
}
size <- file.size("README.md")
if (size > 10240) stop("README.md is ", size, " bytes; keep it under 10 KB", call. = FALSE)
cat("README.md is current with README.Rmd (", size, " bytes)\n", sep = "")
