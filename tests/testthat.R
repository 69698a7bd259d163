library(testthat)
library(parvolen)

test_check("parvolen")
