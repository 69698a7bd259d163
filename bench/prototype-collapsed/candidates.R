# The candidates measured. Orbit variants: "t" = lambda2 and tau2 only,
# "tp" with psi2, "tg" with gamma2, "tpg" with both (horseshoe); the lasso
# has "t" and "tg".
candidates <- function(local) {
  o <- if (local == "horseshoe") c("t", "tp", "tg", "tpg") else c("t", "tg")
  best <- if (local == "horseshoe") "tpg" else "tg"
  c(
    list(C0 = list()),
    setNames(lapply(o, function(v) list(orbit = v)), paste0("C0+orbit:", o)),
    list(`C0+ASIS` = list(asis = TRUE),
         `C1a` = list(collapse = "a"),
         `C1b` = list(collapse = "b")),
    setNames(lapply(o, function(v) list(collapse = "b", orbit = v)), paste0("C2:", o)),
    setNames(list(list(orbit = best, asis = TRUE),
                  list(orbit = best, asis = TRUE, inner = 3),
                  list(collapse = "b", asis = TRUE),
                  list(collapse = "b", orbit = best, asis = TRUE),
                  list(collapse = "b", orbit = best, asis = TRUE, inner = 3, centred = TRUE),
                  list(orbit = best, asis = TRUE, inner = 10)),
             c(paste0("C0+orbit:", best, "+ASIS"), paste0("C0+3x(orbit:", best, "+ASIS)"),
               "C1b+ASIS", paste0("C2:", best, "+ASIS"),
               paste0("C2:", best, "+3x(orbit+centred+ASIS)"),
               paste0("C0+10x(orbit:", best, "+ASIS)")))
  )
}
