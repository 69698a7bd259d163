# placeholder
prior_dominated_groups <- function(x) character()
