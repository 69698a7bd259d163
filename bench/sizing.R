# Sizing a run before it starts: how fast the sizing is, how its projections
# compare with measured memory and time, and what large-K calls answer now.
#
#   R_LIBS=<lib with parvolen> Rscript bench/sizing.R [options]
#
# Options:
#   --parts=speed,memory,time,answers,setup,interrupt   what to run
#   --memory-k=1500        K of the memory check (one child per case)
#   --time-k=500,1000,2000,4000   K of the time check
#   --setup-k=5000         K of the set-up timing and of the Ctrl-C latency
#   --big-k=20000          K of the call that must be refused at once
#   --default-k=1000       K of the default fit on two workers (part "default")
#   --default-budget=0     also run that fit with this max_time, to its end
#
# Memory: each case runs in a child Rscript with MALLOC_MMAP_THRESHOLD_ fixed
# at 1 MB, so that every K x K block is mapped and unmapped by itself (as at
# large K, where every block is far above glibc's largest dynamic
# threshold), its peak resident set reset (/proc/self/clear_refs) before the
# call; the figure is the call's growth, in K x K matrices. Time: one chain,
# horseshoe, Gibbs, T(n) - T(1) over n - 1 iterations, wall clock and CPU
# time (the machine is shared), against the sizing's projection of an
# iteration in the same child (its factorisation timed by the wall clock).

args <- commandArgs(trailingOnly = FALSE)
script <- normalizePath(sub("^--file=", "", args[grep("^--file=", args)]))
opt <- function(name, default) {
  a <- grep(paste0("^--", name, "="), commandArgs(trailingOnly = TRUE), value = TRUE)
  if (length(a)) sub(paste0("^--", name, "="), "", a[1]) else default
}
numbers <- function(x) as.numeric(strsplit(x, ",")[[1]])
rscript <- file.path(R.home("bin"), "Rscript")
loadavg <- function() paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")

# inputs with a well-conditioned covariance matrix, cheap at any K: the
# identity plus a rank-5 term
make_inputs <- function(k, seed = 1) {
  set.seed(seed)
  f <- matrix(rnorm(k * 5), k) / sqrt(5)
  cov <- tcrossprod(f)
  diag(cov) <- diag(cov) + 1
  nm <- paste0("b", seq_len(k))
  dimnames(cov) <- list(nm, nm)
  list(est = stats::setNames(c(rep(3, 3), rnorm(k - 3)), nm), cov = cov)
}

# ---- children ----------------------------------------------------------------
child <- Sys.getenv("PARVOLEN_SIZING_CHILD")
if (nzchar(child)) {
  suppressPackageStartupMessages(library(parvolen))
  status <- function(f) as.numeric(sub("[^0-9]*([0-9]+).*", "\\1",
    grep(paste0("^", f, ":"), readLines("/proc/self/status"), value = TRUE))) * 1024
  k <- as.integer(Sys.getenv("PARVOLEN_SIZING_K"))
  arguments <- function(...) utils::modifyList(list(
    prior = "horseshoe", group = NULL, chains = 2, iterations = 2, burnin = 0, thin = NULL,
    control = parvolen_control(), keep_tau2 = FALSE, sampler = "gibbs", standardize = TRUE,
    dots = list()), list(...))
  if (child == "memory") {
    case <- Sys.getenv("PARVOLEN_SIZING_CASE")
    n <- as.integer(Sys.getenv("PARVOLEN_SIZING_N"))
    x <- make_inputs(k)
    a <- switch(case,
      gibbs = arguments(iterations = n),
      collapsed = arguments(iterations = n, sampler = "collapsed"),
      scaled = arguments(iterations = n),
      keep_tau2 = arguments(iterations = n, keep_tau2 = TRUE))
    scale <- if (case == "scaled") rep(2, k)
    inputs <- parvolen:::model_inputs(x$est, covmatrix = x$cov, scale = scale)
    s <- parvolen:::size_run(inputs, a, available = NA_real_, factorisation = 1)
    invisible(parvolen(x$est[1:3], x$cov[1:3, 1:3], chains = 1, iterations = 2, seed = 1))
    invisible(gc())
    before <- status("VmRSS")
    writeLines("5", "/proc/self/clear_refs")
    fit <- parvolen(x$est, x$cov, chains = a$chains, iterations = a$iterations, burnin = 0,
                    sampler = a$sampler, keep_tau2 = a$keep_tau2, scale = scale, seed = 1)
    peak <- status("VmHWM")
    cat(sprintf("ROW %s %d %d %.0f %.0f %.0f %.0f %.0f\n", case, k, n, peak - before,
                s$memory[["setup"]], s$memory[["chains"]], s$memory[["draws"]], s$draws))
  } else if (child == "time") {
    x <- make_inputs(k)
    inputs <- parvolen:::model_inputs(x$est, covmatrix = x$cov)
    n <- as.integer(Sys.getenv("PARVOLEN_SIZING_N"))
    t_size <- system.time(s <- parvolen:::size_run(inputs, arguments(chains = 1, iterations = n)))[["elapsed"]]
    run <- function(n) {
      t <- system.time(parvolen(x$est, x$cov, chains = 1, iterations = n, burnin = 0, seed = 1))
      c(cpu = t[["user.self"]] + t[["sys.self"]], wall = t[["elapsed"]])
    }
    invisible(parvolen(x$est[1:5], x$cov[1:5, 1:5], chains = 1, iterations = 2, seed = 1))
    t1 <- pmin(run(1L), run(1L))
    tn <- run(n)
    cat(sprintf("ROW %d %d %.5f %.5f %.4f %.4f %.5f\n", k, n, s$seconds$iteration,
                (tn[["cpu"]] - t1[["cpu"]]) / (n - 1), t_size, s$seconds$setup,
                (tn[["wall"]] - t1[["wall"]]) / (n - 1)))
  } else if (child == "setup") {
    x <- make_inputs(k)
    inputs <- parvolen:::model_inputs(x$est, covmatrix = x$cov)
    s <- parvolen:::size_run(inputs, arguments(chains = 1, iterations = 1))
    shape <- system.time(cov <- parvolen:::check_covmatrix_shape(x$cov, names(x$est)))[["elapsed"]]
    pd <- system.time(parvolen:::check_positive_definite(cov, names(x$est), parvolen:::linear_algebra()))[["elapsed"]]
    all <- system.time(parvolen:::new_problem(inputs, sampler = "gibbs"))[["elapsed"]]
    cat(sprintf("ROW %d %.2f %.2f %.2f %.2f %s\n", k, shape, pd, all, s$seconds$setup,
                parvolen:::linear_algebra()))
  } else if (child == "answer") {
    x <- make_inputs(k)
    for (iterations in list("auto", 2000)) {
      t <- system.time(r <- tryCatch(
        withCallingHandlers(parvolen(x$est, x$cov, iterations = iterations, seed = 1),
                            parvolen_long_run = function(m) {
                              cat("MESSAGE", gsub("\n", " ", conditionMessage(m)), "\n")
                              stop("stopped after the message")
                            }),
        error = function(e) e))[["elapsed"]]
      cat(sprintf("ANSWER %d %s %.3f %s\n", k, format(iterations), t,
                  paste(class(r)[1], gsub("\n", " ", conditionMessage(r)))))
    }
  } else if (child == "default") {
    # a default fit on two workers; with PARVOLEN_SIZING_BUDGET also the same
    # fit with that time budget, run to its end
    x <- make_inputs(k)
    future::plan(future::multisession, workers = 2)
    invisible(parvolen(x$est[1:5], x$cov[1:5, 1:5], chains = 2, iterations = 10, seed = 1))
    t <- system.time(r <- tryCatch(parvolen(x$est, x$cov, seed = 1), error = function(e) e))[["elapsed"]]
    cat(sprintf("DEFAULT %d %.3f %s\n", k, t, if (inherits(r, "error"))
      paste(class(r)[1], gsub("\n", " ", conditionMessage(r))) else paste(dim(r$draws), collapse = "x")))
    budget <- as.numeric(Sys.getenv("PARVOLEN_SIZING_BUDGET", "0"))
    if (budget > 0) {
      t <- system.time(r <- suppressWarnings(parvolen(x$est, x$cov, seed = 1,
        control = parvolen_control(max_time = budget))))[["elapsed"]]
      a <- r$settings$attempts
      cat(sprintf("BUDGET %d %.1f attempts=%d iterations=%d stopped=%s seconds_per_attempt=%s\n", k, t,
                  nrow(a), r$settings$iterations, r$settings$stopped,
                  paste(round(a$seconds, 1), collapse = ",")))
    }
  } else if (child == "interrupt") {
    x <- make_inputs(k)
    # a line when the chains start: the set-up is done, the first
    # factorisation is under way
    trace(parvolen:::run_chains, tracer = quote(cat("CHAINS", format(Sys.time(), "%s.%OS3"), "\n")),
          where = asNamespace("parvolen"), print = FALSE)
    r <- tryCatch(parvolen(x$est, x$cov, chains = 1, iterations = 5, burnin = 0, seed = 1),
                  interrupt = function(e) "interrupt", error = function(e) conditionMessage(e))
    cat("CAUGHT", format(as.numeric(Sys.time()), nsmall = 3), r, "\n")
  }
  quit(save = "no")
}

# ---- parent ------------------------------------------------------------------
run_child <- function(what, k, env = character(), ...) {
  env <- c(env, sprintf("PARVOLEN_SIZING_CHILD=%s", what), sprintf("PARVOLEN_SIZING_K=%d", as.integer(k)), ...)
  out <- system2(rscript, shQuote(script), env = env, stdout = TRUE, stderr = FALSE)
  out
}
parts <- strsplit(opt("parts", "speed,memory,time,answers,setup,interrupt"), ",")[[1]]
suppressPackageStartupMessages(library(parvolen))
cat("parvolen", format(packageVersion("parvolen")), "| BLAS:", extSoftVersion()[["BLAS"]],
    "| kernel:", parvolen:::linear_algebra(), "\n")
cat(sprintf("machine: %d cores, load average %s, %s UTC\n", parallel::detectCores(), loadavg(),
            format(Sys.time(), tz = "UTC")))

if ("speed" %in% parts) {
  cat("\n## Sizing time (elapsed, median of 5; the first call of a session times the factorisation)\n")
  rows <- list()
  for (k in c(20, 1000, 20000, 1e5)) {
    inputs <- list(estimates = stats::setNames(numeric(k), paste0("b", seq_len(k))), covmatrix = "stand-in")
    a <- list(prior = "horseshoe", group = NULL, chains = 4, iterations = 2000, burnin = 1000,
              thin = NULL, control = parvolen_control(), keep_tau2 = FALSE, sampler = "gibbs",
              standardize = TRUE, dots = list())
    size <- function() tryCatch(suppressMessages(parvolen:::size_run(inputs, a, available = 1e15)),
                                error = function(e) NULL)
    first <- system.time(size())[["elapsed"]]
    times <- replicate(5, system.time(size())[["elapsed"]])
    rows[[length(rows) + 1]] <- data.frame(K = k, first_s = first, median_s = stats::median(times))
  }
  print(do.call(rbind, rows), row.names = FALSE)
}

if ("memory" %in% parts) {
  k <- as.integer(opt("memory-k", "1500"))
  cat("\n## Peak memory of a call (2 chains, sequential) against the projection, in K x K matrices\n")
  rows <- list()
  # the set-up and the chains at K, the draws at K = 500 (2,000 iterations)
  for (case in list(list("gibbs", 2, k), list("collapsed", 2, k), list("scaled", 2, k),
                    list("gibbs", 2000, 500), list("keep_tau2", 2000, 500))) {
    k <- case[[3]]
    out <- run_child("memory", k, "MALLOC_MMAP_THRESHOLD_=1048576",
                     sprintf("PARVOLEN_SIZING_CASE=%s", case[[1]]), sprintf("PARVOLEN_SIZING_N=%d", case[[2]]))
    v <- strsplit(grep("^ROW", out, value = TRUE), " ")[[1]][-1]
    m <- 8 * k^2
    num <- as.numeric(v[-1])
    rows[[length(rows) + 1]] <- data.frame(
      case = v[1], K = k, iterations = num[2], draws_mats = round(num[7] / m, 2),
      measured = round(num[3] / m, 2), projected = round(sum(num[4:6]) / m, 2),
      setup = round(num[4] / m, 2), chains = round(num[5] / m, 2), draws_held = round(num[6] / m, 2))
  }
  print(do.call(rbind, rows), row.names = FALSE)
}

if ("time" %in% parts) {
  cat("\n## Time of an iteration: projected against measured (one chain, horseshoe, Gibbs)\n")
  rows <- list()
  for (k in numbers(opt("time-k", "500,1000,2000,4000"))) {
    n <- if (k <= 500) 101 else if (k <= 1000) 31 else if (k <= 2000) 6 else 4
    out <- run_child("time", k, character(), sprintf("PARVOLEN_SIZING_N=%d", n))
    v <- as.numeric(strsplit(grep("^ROW", out, value = TRUE), " ")[[1]][-1])
    rows[[length(rows) + 1]] <- data.frame(K = v[1], iterations = v[2], projected_ms = round(v[3] * 1e3, 1),
                                           wall_ms = round(v[7] * 1e3, 1), cpu_ms = round(v[4] * 1e3, 1),
                                           wall_over_projected = round(v[7] / v[3], 2),
                                           cpu_over_projected = round(v[4] / v[3], 2),
                                           sizing_s = v[5], load = loadavg())
    print(rows[[length(rows)]], row.names = FALSE)
  }
}

if ("setup" %in% parts) {
  k <- as.integer(opt("setup-k", "5000"))
  cat(sprintf("\n## Set-up at K = %d (elapsed s): the checks of shape and symmetry, positive definiteness and inversion, the whole new_problem(), and the projection\n", k))
  out <- run_child("setup", k)
  v <- strsplit(grep("^ROW", out, value = TRUE), " ")[[1]][-1]
  print(data.frame(K = v[1], shape_s = v[2], positive_definite_and_inverse_s = v[3],
                   new_problem_s = v[4], projected_s = round(as.numeric(v[5]), 2), kernel = v[6],
                   load = loadavg()), row.names = FALSE)
}

if ("answers" %in% parts) {
  cat("\n## What large-K calls answer (4 chains, sequential; elapsed s until the answer)\n")
  for (k in c(as.integer(opt("setup-k", "5000")), as.integer(opt("big-k", "20000")))) {
    out <- run_child("answer", k)
    cat(grep("^(ANSWER|MESSAGE)", out, value = TRUE), sep = "\n")
  }
}

if ("default" %in% parts) {
  k <- as.integer(opt("default-k", "1000"))
  budget <- opt("default-budget", "0")
  cat(sprintf("\n## A default fit at K = %d on two workers (multisession)\n", k))
  out <- run_child("default", k, character(), sprintf("PARVOLEN_SIZING_BUDGET=%s", budget))
  cat(grep("^(DEFAULT|BUDGET)", out, value = TRUE), sep = "\n")
  cat("load", loadavg(), "\n")
}

if ("interrupt" %in% parts) {
  k <- as.integer(opt("setup-k", "5000"))
  cat(sprintf("\n## Ctrl-C at K = %d: SIGINT to a child R 3 s into its first factorisation\n", k))
  for (rep in 1:2) {
    log <- tempfile()
    p <- callr::r_bg(function(script, k) {
      Sys.setenv(PARVOLEN_SIZING_CHILD = "interrupt", PARVOLEN_SIZING_K = k)
      source(script)
    }, args = list(script = script, k = k), stdout = log, stderr = "2>&1", package = FALSE,
    libpath = .libPaths())
    started <- NA
    deadline <- Sys.time() + 600
    while (p$is_alive() && Sys.time() < deadline) {
      lines <- if (file.exists(log)) readLines(log, warn = FALSE) else character()
      if (any(grepl("^CHAINS", lines))) break
      Sys.sleep(0.05)
    }
    Sys.sleep(3)
    sent <- as.numeric(Sys.time())
    p$interrupt()
    p$wait(600000)
    lines <- readLines(log, warn = FALSE)
    caught <- grep("^CAUGHT", lines, value = TRUE)
    got <- if (length(caught)) as.numeric(strsplit(caught, " ")[[1]][2]) else NA
    cat(sprintf("run %d: SIGINT to R's handler %.3f s; child answered: %s (load %s)\n", rep,
                got - sent, if (length(caught)) sub("^CAUGHT [0-9.]+ ", "", caught) else "(nothing)",
                loadavg()))
  }
}
