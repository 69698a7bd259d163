# Inputs of a Gaussian graphical model: the partial correlations of every
# pair of variables and their covariance matrix, by the delta method under
# normality or by a nonparametric bootstrap.

#' Partial correlations of a network model, ready to shrink
#'
#' `partial_correlations()` turns a data set into the inputs of a Gaussian
#' graphical model: the partial correlation of every pair of variables (the
#' correlation of the two given all the others) and the covariance matrix of
#' these estimates. The result goes straight into [parvolen()]:
#' `parvolen(partial_correlations(items))`; `selected()` of the fit then lists
#' the edges of the network (see "Selecting edges") and
#' `plot(fit, type = "network")` draws it.
#'
#' @section Estimates:
#' With `S` the sample covariance matrix and `Omega = solve(S)`, the partial
#' correlation of variables `i` and `j` is
#' `-Omega[i, j] / sqrt(Omega[i, i] * Omega[j, j])`. There is one estimate per
#' pair, taken from the upper triangle in column order (`a--b`, `a--c`,
#' `b--c`, `a--d`, ...) and named `"<name>--<name>"` after the columns.
#'
#' @section Covariance matrix:
#' `covariance = "normal"` (the default) is the asymptotic covariance under
#' multivariate normality, in closed form by the delta method. Writing
#' `P = cov2cor(Omega)` (so that `P[i, j]` is minus the partial correlation
#' `r_ij` off the diagonal and 1 on it) and `H_kl(a, b) = -(P[a, k] P[l, b] +
#' P[a, l] P[k, b]) / 2 - r_kl (P[a, k] P[k, b] + P[a, l] P[l, b]) / 2`, the
#' covariance of `r_ij` and `r_kl` is
#' `2 / m * (-H_kl(i, j) - r_ij (H_kl(i, i) + H_kl(j, j)) / 2)`, which gives
#' the familiar variance `(1 - r_ij^2)^2 / m`. It follows from
#' `Cov(s_ij, s_kl) = (sigma_ik sigma_jl + sigma_il sigma_jk) / m` for the
#' sample covariances, `dOmega = -Omega dS Omega` (so the precision matrix
#' has covariances of the same form, `(omega_ik omega_jl + omega_il omega_jk)
#' / m`) and the derivatives of the partial correlation in `Omega`.
#'
#' The number of observations `m` is `n - p + 1`, with `n` rows and `p`
#' variables: the `n - 1` degrees of freedom of `S` less the `p - 2` variables
#' that each partial correlation is conditioned on. A sample partial
#' correlation given `q` variables is distributed as a correlation from
#' `n - q` observations, so this is the count that makes the normal-theory
#' variances right in samples of moderate size. In simulations (4,000
#' normal samples each) the variances implied about 31 observations at
#' `n = 40, p = 9` (formula: 32; `n - 1` would say 39) and about 90 at
#' `n = 100, p = 9` (formula: 92; `n - 1`: 99). Asymptotically `n`, `n - 1`
#' and `n - p + 1` agree.
#'
#' `covariance = "robust"` does not assume normality: the same delta method
#' on the fourth moments of the data, in closed form from the complete rows
#' (each row's influence on every partial correlation; in
#' `e = diag(Omega)^(-1/2) Omega (x - mean)` it is
#' `e_i e_j + r_ij (e_i^2 + e_j^2) / 2` for edge `(i, j)`, and the covariance
#' is the cross-product of these over the rows divided by `n` and by `m`).
#' Likert items are not normal: on the 25 items of `psych::bfi` (2,436
#' complete rows) the normal-theory standard errors are 0.86 to 0.99 times
#' those of a bootstrap of 4,000 resamples (5% and 95% quantiles over the
#' 300 edges, median 0.93), the fourth-moment ones 0.98 to 1.02 (median
#' 1.00); over 20 random halves of the women, the halves' unshrunk
#' differences exceeded 1.96 standard errors for 7.2% of the edges with the
#' normal-theory covariance, 5.3% with the fourth-moment one and 5.3% with
#' the bootstrap (`validation/network-compare/robust-covariance.R`). The
#' matrix has rank at most `n - 1` and its correlations between edges are
#' noisy unless the rows are many times the edges (its inverse, which the
#' sampler reads, is too large by about `n / (n - K)` for `K` edges), so
#' below 20 rows per edge the normal-theory matrix is kept with each
#' variance replaced by its fourth-moment value; the printout says which.
#'
#' `covariance = "auto"` (the default) is the fourth-moment covariance when
#' `n - p + 1` is at least 200 and the rows are complete, and the
#' normal-theory one otherwise: on normal data the fourth moments cost a
#' little coverage in small samples (the unshrunk 95% intervals of random
#' 20-node networks covered 92.8% of the true values at n = 100, against
#' 94.0% for the normal-theory ones; 94.0% against 94.5% at n = 250 and
#' 94.9% against 95.0% at n = 1,000). `covariance` records which was used.
#'
#' `covariance = "bootstrap"` resamples the rows `replicates` times and takes
#' the covariance matrix of the replicated partial correlations; it does not
#' assume normality. With a `seed` the result is reproducible, and the
#' caller's random-number stream is left as it was. Resamples whose
#' covariance matrix is singular (few distinct rows) are dropped with a
#' warning; more than a tenth of them is an error.
#'
#' @section Ordinal items:
#' Likert items and other ordered categories are better seen as cuts of
#' continuous latent variables. `type = "polychoric"` treats every column as
#' ordinal (whole numbers or ordered factors, at most 20 categories) and
#' takes the polychoric correlations; `type = "mixed"` treats ordered factors
#' (and logical columns) as ordinal and numeric columns as continuous, with
#' polyserial correlations between the two kinds and Pearson correlations
#' between continuous columns. Both need the lavaan package:
#' [lavaan::lavCor()] estimates the correlations and the asymptotic
#' covariance of its sample statistics (robust to the thresholds' and
#' correlations' joint estimation); the delta method carries it to the
#' correlations (through the variances of the standardised continuous
#' columns) and on to the partial correlations, with the Jacobian of
#' `-Omega[i, j] / sqrt(Omega[i, i] * Omega[j, j])`, `Omega` the inverse of
#' the correlation matrix. As for Pearson correlations, the covariance is
#' divided by `n - p + 1` rather than `n`. Rows with missing values are
#' dropped (`missing = "listwise"`); the bootstrap is not offered, since
#' it would estimate the polychoric correlations once per resample.
#' `validation/polychoric.R` checks the intervals by simulation from a latent
#' normal network cut into categories.
#'
#' @section Missing values:
#' `missing = "listwise"` (the default) keeps the rows without any missing
#' value: every estimate then comes from one sample, and `n` is the number of
#' those rows. `missing = "pairwise"` uses every pair of variables wherever
#' both are observed (`stats::cov(use = "pairwise.complete.obs")`); `n` is
#' then the smallest number of rows on which a pair is observed, so that no
#' standard error is smaller than the scarcest pair supports. A pairwise
#' covariance matrix need not be positive definite: such data are refused.
#'
#' @section Small samples:
#' At least `p + 2` rows are needed: with `n = p + 1` a partial correlation
#' rests on 2 observations and is -1 or 1. Below `n - p + 1 = 20` a warning
#' (class `"parvolen_small_sample_warning"`) says that the normal
#' approximation is poor: its variance `(1 - r^2)^2 / m` is evaluated at the
#' estimate, and a large chance correlation looks sure. In simulation (10
#' variables, 150 data sets per size, `validation/network-selection/`) the
#' 95% intervals (estimate plus or minus 1.96 standard errors) of the
#' unshrunk estimates covered 74% of the true values at `n - p + 1 = 4`, 87%
#' at 11, 90% at 16 and 21, 92% at 31 and 94% at 91 (on Fisher's z, whose variance `1 / (n - p - 1)` does not
#' depend on r, 95% at every size). The selection level rises in small
#' samples to make up for it (see "Selecting edges"): on networks of 10
#' independent normal variables (20 data sets per size) the default call
#' selected 3.1% of the 45 possible edges at n = 20, 2.2% at 30, 1.2% at 50
#' and 0.9% at 100, where the level of large samples alone selected 19.7%,
#' 9.0%, 1.7% and 0.9% (`validation/network-selection/small-samples.md`).
#' The price is sensitivity below n = 50: on sparse networks of 10 nodes it
#' found 9% to 14% of the edges at n = 20 and 20% to 30% at n = 30, where
#' `ggmModSelect` found 35% to 43% and 33% to 42%, but selected 11.2% and
#' 7.3% of the edges of the null networks (from n = 50 the two find about
#' as many, with parvolen's false edges fewer).
#'
#' @section Several groups:
#' With `group` (a column of `data`, or one label per row), every group gets
#' its own partial correlations and covariance matrix from its own rows, and
#' the result is the input of one joint fit: `parvolen(partial_correlations(
#' data, group = "sex"))` shrinks a common network and the groups'
#' differences, each under its own group variance, so that the differences
#' share one sparsity prior and are judged together rather than edge by edge.
#' [compare_networks()] reads the fit: each group's network, the difference
#' of every pair or of contrasts you name, and the global test below.
#'
#' For two groups the estimates are the common network, the groups'
#' precision-weighted mean `m = (W_1 + W_2)^-1 (W_1 r_1 + W_2 r_2)` (`W_g`
#' the inverse of group g's covariance matrix), named after the edges, and
#' the difference `d = r_1 - r_2`, named `"a--b [A - B]"`. The two are
#' independent (covariance `(W_1 + W_2)^-1` and `V_1 + V_2`), so the joint
#' fit factorises two matrices of the size of one network per iteration, as
#' two separate fits do: on `psych::bfi`'s men and women (300 edges) an
#' iteration took 1.25 to 1.33 times the time of the two separate fits',
#' where one matrix of twice the size took 2.8 times (`bench/network-groups.R`).
#' The default call runs longer where the networks barely differ, since the
#' group variance of differences near zero takes more iterations to
#' converge: over 20 split halves of bfi's women it took 3.2 times the two
#' separate fits' time (median; 2.1 to 11). Putting the groups in the other order changes the
#' difference's sign and nothing else: the prior is symmetric, so the
#' answer is the same.
#'
#' For three or more groups each group's network is `common + deviation_g`,
#' with one deviation per group (named `"a--b [A]"`) under one prior, so that
#' no group is a baseline and the order of the groups does not matter. These
#' `(G + 1) K` estimates are more than the data determine (a constant added
#' to the common network and taken from every deviation changes nothing):
#' the inputs carry the likelihood's precision matrix, singular, which the
#' prior on the deviations makes proper, and the covariance matrix of the
#' inputs shown (the groups' mean and each group's deviation from it). Read
#' the group networks and their contrasts through [compare_networks()]; the
#' common network and the deviations themselves are not identified by the
#' data. The deviations come first and the common network last, so that
#' the likelihood's precision couples each deviation with the common network
#' only, and each iteration factorises it block by block (`G + 1`
#' factorisations, triangular solves and products of `K` rows): on the 25
#' items of `psych::bfi` an iteration of four groups (1,500 estimates) took
#' 39 ms, against 90 ms as one matrix and 2.8 ms for two groups (600
#' estimates in two independent blocks; `bench/network-groups.R`), so that
#' four groups of 25 variables take minutes where four of 10 (225
#' estimates) take seconds.
#'
#' Each group needs at least `p + 2` rows of its own; the small-sample
#' warning and the choice of `"auto"` apply to each group's rows.
#'
#' @section Do the networks differ at all?:
#' With `group` (and `type = "pearson"`), `partial_correlations()` also
#' tests whether the groups' networks differ at all: the statistic is the
#' largest over the edges of `sum_g w_g (r_g - rbar)^2`, with `w_g` the
#' inverse normal-theory variance of group g's partial correlation and
#' `rbar` their weighted mean (for two groups the squared z of the
#' difference), and its distribution comes from `permutations` random
#' reassignments of the rows to the groups (the groups' sizes kept), with
#' the data standardised within groups first. The p-value is
#' `(1 + the permutations whose statistic reaches the observed) /
#' (permutations + 1)`; each edge also gets a p-value adjusted for all of
#' them by the same permutations (max-T). The statistic needs no posterior,
#' and it answers what the sparsity prior cannot: many small differences,
#' each shrunk away, still show here. `seed` makes the permutations
#' reproducible; `permutations = 0` leaves the test out.
#'
#' @section Selecting edges:
#' [selected()] of a fit of these inputs keeps an edge when the posterior
#' probability of its sign is at least
#' `pnorm(max(sqrt(log(n)) - 1, 7.35 / sqrt(n - p)))`, a level that rises
#' with the number of observations from n = 100 (0.87 at n = 100, 0.95 at
#' n = 1,000) and is higher in small samples (for 10 variables: 0.9995 at
#' n = 15, 0.990 at 20, 0.950 at 30, 0.877 at 50), and its shrunken value
#' (the posterior median) is at least 0.05 in absolute value; other fits keep an estimate when its 95% credible
#' interval excludes zero, which for networks is conservative. The rule was
#' chosen on calibration networks (see [selected()]) and measured on others
#' by `bench/network-selection.R` in the package's sources: random graphs
#' with 20% or 40% of the possible edges, partial correlations uniform on
#' 0.1 to 0.4 in absolute value with random signs (scaled towards 0.1 where
#' the precision matrix was not positive definite: mean |rho| 0.22 to 0.24
#' at 20 nodes with 20% of edges and 0.17 with 40%, 0.18 to 0.19 and 0.14
#' at 30 nodes), normal data, the default call
#' `parvolen(partial_correlations(x))`, against bootnet's
#' `estimateNetwork()` with `default = "ggmModSelect"` and `"EBICglasso"`.
#' Sensitivity is the share of true edges selected, specificity the share of
#' absent edges left out, MCC the Matthews correlation of the two, MAE the
#' mean absolute error of the selected network's weights (parvolen's
#' posterior medians, an unselected edge counting as 0) over all pairs;
#' means over 20 networks per cell (the columns after `ggmModSelect`'s: MCC
#' of EBICglasso and of the 95% interval rule on the same fits, the default
#' call's time over `ggmModSelect`'s in the same run, and the number of
#' networks). "refit MAE" is the error of the same selection weighted by
#' [network_matrix()] with `type = "refit"`, the network refitted unshrunk on
#' its selected edges.
#'
#' parvolen's default call (and the 95% interval rule's MCC on the same fits):
#'
#' | **nodes** | **edges** | **n** | **sens.** | **specif.** | **MCC** | **MAE** | **refit MAE** | **95% interval MCC** |
#' |---:|---:|---:|---:|---:|---:|---:|---:|---:|
#' | 20 | 20% | 100 | 0.64 | 0.951 | 0.63 | 0.0275 | 0.0308 | 0.57 |
#' | 20 | 20% | 250 | 0.86 | 0.980 | 0.86 | 0.0130 | 0.0130 | 0.83 |
#' | 20 | 20% | 500 | 0.94 | 0.988 | 0.94 | 0.0078 | 0.0075 | 0.94 |
#' | 20 | 20% | 1000 | 0.99 | 0.994 | 0.98 | 0.0050 | 0.0045 | 0.98 |
#' | 20 | 40% | 100 | 0.51 | 0.942 | 0.52 | 0.0488 | 0.0551 | 0.38 |
#' | 20 | 40% | 250 | 0.79 | 0.956 | 0.77 | 0.0287 | 0.0297 | 0.68 |
#' | 20 | 40% | 500 | 0.92 | 0.975 | 0.90 | 0.0177 | 0.0169 | 0.86 |
#' | 20 | 40% | 1000 | 0.98 | 0.979 | 0.96 | 0.0110 | 0.0102 | 0.96 |
#' | 30 | 20% | 100 | 0.58 | 0.951 | 0.58 | 0.0272 | 0.0315 | 0.51 |
#' | 30 | 20% | 250 | 0.79 | 0.978 | 0.81 | 0.0148 | 0.0156 | 0.76 |
#' | 30 | 20% | 500 | 0.92 | 0.985 | 0.91 | 0.0091 | 0.0086 | 0.89 |
#' | 30 | 20% | 1000 | 0.99 | 0.994 | 0.98 | 0.0049 | 0.0044 | 0.98 |
#' | 30 | 40% | 100 | 0.41 | 0.930 | 0.41 | 0.0490 | 0.0573 | 0.29 |
#' | 30 | 40% | 250 | 0.61 | 0.957 | 0.63 | 0.0337 | 0.0370 | 0.50 |
#' | 30 | 40% | 500 | 0.83 | 0.975 | 0.83 | 0.0208 | 0.0208 | 0.75 |
#' | 30 | 40% | 1000 | 0.97 | 0.981 | 0.95 | 0.0114 | 0.0103 | 0.95 |
#'
#' `ggmModSelect` on the same networks, `EBICglasso`'s MCC, the default call's
#' time over `ggmModSelect`'s, and the number of networks per cell:
#'
#' | **nodes** | **edges** | **n** | **sens.** | **specif.** | **MCC** | **MAE** | **EBICglasso MCC** | **time ratio** | **networks** |
#' |---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|
#' | 20 | 20% | 100 | 0.62 | 0.957 | 0.63 | 0.0289 | 0.34 | 1.24 | 20 |
#' | 20 | 20% | 250 | 0.87 | 0.977 | 0.86 | 0.0127 | 0.70 | 1.08 | 20 |
#' | 20 | 20% | 500 | 0.95 | 0.988 | 0.94 | 0.0071 | 0.74 | 1.28 | 20 |
#' | 20 | 20% | 1000 | 0.99 | 0.991 | 0.97 | 0.0046 | 0.75 | 1.22 | 20 |
#' | 20 | 40% | 100 | 0.44 | 0.958 | 0.49 | 0.0552 | 0.02 | 0.79 | 20 |
#' | 20 | 40% | 250 | 0.74 | 0.961 | 0.73 | 0.0315 | 0.61 | 0.65 | 20 |
#' | 20 | 40% | 500 | 0.90 | 0.984 | 0.89 | 0.0170 | 0.71 | 0.57 | 20 |
#' | 20 | 40% | 1000 | 0.98 | 0.990 | 0.97 | 0.0097 | 0.71 | 1.16 | 20 |
#' | 30 | 20% | 100 | 0.55 | 0.963 | 0.59 | 0.0281 | 0.01 | 1.30 | 20 |
#' | 30 | 20% | 250 | 0.80 | 0.973 | 0.80 | 0.0150 | 0.61 | 1.19 | 20 |
#' | 30 | 20% | 500 | 0.93 | 0.983 | 0.91 | 0.0083 | 0.74 | 1.11 | 20 |
#' | 30 | 20% | 1000 | 0.99 | 0.990 | 0.97 | 0.0045 | 0.74 | 1.51 | 20 |
#' | 30 | 40% | 100 | 0.35 | 0.944 | 0.38 | 0.0557 | 0.00 | 1.02 | 20 |
#' | 30 | 40% | 250 | 0.56 | 0.955 | 0.58 | 0.0384 | 0.20 | 0.53 | 20 |
#' | 30 | 40% | 500 | 0.79 | 0.975 | 0.79 | 0.0218 | 0.63 | 0.63 | 20 |
#' | 30 | 40% | 1000 | 0.97 | 0.990 | 0.96 | 0.0099 | 0.74 | 0.90 | 20 |
#'
#' Against `ggmModSelect` (paired by network) the Matthews correlation is as
#' high or higher in 11 of the 16 cells, by up to 0.046, most at n <= 250
#' and in the denser networks, where parvolen finds more of the edges. It is
#' lower in the dense cells at n = 1,000 (by 0.012 at 20 nodes, standard
#' error 0.005, and 0.007 at 30 nodes, standard error 0.003), where
#' `ggmModSelect` leaves out more of the absent edges (specificity 0.990
#' against 0.979 and 0.981): with 40% of edges present the horseshoe shrinks
#' null edges little. In three more cells it is lower within a standard
#' error. Over all 320 networks the paired difference is +0.012 (standard
#' error 0.002). The error of the shrunk weights (posterior medians) is
#' lower than `ggmModSelect`'s in 8 cells, every cell at n = 100 among them,
#' and higher by 0.0003 to 0.0015 in the others, at n >= 250, where
#' `ggmModSelect`'s unregularized refit on its graph is less biased than
#' shrunken values. From n = 500 on, `network_matrix(fit, "refit")` is as
#' near the truth as the medians or nearer (by up to 10%), and nearer than
#' `ggmModSelect`'s weights in half of those cells; below, the medians are
#' the nearer.
#' EBICglasso is far behind in every cell. The default call took 0.53 to
#' 1.51 times `ggmModSelect`'s time in this run, on a machine shared with
#' other jobs; on an idle machine a network of 20 nodes at n = 250 took
#' 0.64 to 0.86 times its time (see the package's benchmarks).
#'
#' @param data A data frame or numeric matrix, one column per variable (at
#'   least two) and one row per observation. All columns must be numeric.
#' @param covariance `"auto"` (the default: `"robust"` from `n - p + 1 = 200`
#'   with complete rows, `"normal"` otherwise), `"normal"` (closed form under
#'   normality), `"robust"` (closed form from fourth moments) or
#'   `"bootstrap"`; see "Covariance matrix". Ordinal types always use
#'   lavaan's covariance.
#' @param missing `"listwise"` (the default) or `"pairwise"` deletion of
#'   missing values.
#' @param replicates Number of bootstrap resamples (default 2000); more than
#'   the number of partial correlations, so that their covariance matrix has
#'   full rank.
#' @param group The groups of a joint fit of several networks: the name of a
#'   column of `data` (which is then no variable of the network) or a vector
#'   with one label per row (a factor's levels set the groups' order); see
#'   "Several groups". Default `NULL`: one network.
#' @param permutations With `group`: the number of permutations of the test
#'   of "Do the networks differ at all?" (default 1000; 0 for none).
#' @param seed Seed of the bootstrap and of the permutations (a whole number), or `NULL` to draw
#'   from the current random-number stream.
#' @param type `"pearson"` (the default) for continuous variables,
#'   `"polychoric"` for ordinal items, `"mixed"` for ordinal items (ordered
#'   factors) beside continuous variables (numeric); see "Ordinal items".
#' @param ... Unused; a misspelt argument is refused by name.
#' @return A list of class
#'   * without `group`, `c("parvolen_partial_correlations", "parvolen_inputs")`
#'     (see [model_inputs()]): `estimates`, `covmatrix`, `unpenalized` (none),
#'     `terms` (`NULL`) and `note`, plus `nodes` (the variables' names, in
#'     column order: the nodes of the network), `n` (the observations the
#'     estimates rest on, see above), `rows` (the rows of `data`),
#'     `covariance`, `missing`, `replicates` (`NULL` for the normal-theory
#'     covariance; the number of resamples kept for the bootstrap) and `type`;
#'     for the ordinal types also `ordinal` (which variables were taken as
#'     ordinal) and `correlations` (the correlation matrix); for
#'     `covariance = "robust"`, `robust_form` (`"full"` or `"scaled"`);
#'   * with `group`, `c("parvolen_network_groups", "parvolen_inputs")`:
#'     `estimates`, `covmatrix`, `precision` (three or more groups), `group`
#'     (the block of each estimate: `"common"`, `"difference"` or
#'     `"deviation"`), `blocks` (two groups: the sizes of the independent
#'     blocks), `nodes`, `edges`, `groups` (the labels), `group_name`, `n` and
#'     `rows` (per group), `covariance` (per group), `networks` (each group's
#'     own estimates, covariance and `n`) and `global`: the permutation test
#'     (`statistic`, `value`, `p_value`, `permutations`, `null_95`, the 95%
#'     quantile of the permuted statistics, `edge_statistics` and
#'     `edge_p_adjusted`), or `NULL` without a test.
#' @seealso [plot.parvolen()] with `type = "network"`.
#' @examples
#' set.seed(1)
#' x <- matrix(rnorm(200 * 4), 200, 4, dimnames = list(NULL, letters[1:4]))
#' x[, 2] <- x[, 2] + x[, 1]
#' x[, 3] <- x[, 3] + x[, 2]
#' inputs <- partial_correlations(x)
#' inputs
#' fit <- parvolen(inputs, chains = 2, iterations = 1000, seed = 1)
#' names(which(selected(fit)))
#' if (requireNamespace("qgraph", quietly = TRUE)) plot(fit, type = "network")
#'
#' # two groups in one fit: a common network and the difference
#' y <- matrix(rnorm(200 * 4), 200, 4, dimnames = list(NULL, letters[1:4]))
#' y[, 2] <- y[, 2] + y[, 1]
#' both <- partial_correlations(rbind(x, y), group = rep(c("x", "y"), each = 200),
#'                              seed = 1)
#' both
#' joint <- parvolen(both, chains = 2, iterations = 1000, seed = 1)
#' compare_networks(joint)
#'
#' boot <- partial_correlations(x, covariance = "bootstrap",
#'                              replicates = 500, seed = 1)
#' round(sqrt(diag(boot$covmatrix)) / sqrt(diag(inputs$covmatrix)), 2)
#'
#' # Likert items: polychoric partial correlations
#' if (requireNamespace("lavaan", quietly = TRUE)) {
#'   items <- as.data.frame(lapply(as.data.frame(x), cut, breaks = 4, labels = FALSE))
#'   partial_correlations(items, type = "polychoric")
#' }
#' @export
partial_correlations <- function(data, covariance = c("auto", "normal", "robust", "bootstrap"),
                                 missing = c("listwise", "pairwise"),
                                 replicates = 2000, seed = NULL,
                                 type = c("pearson", "polychoric", "mixed"), group = NULL,
                                 permutations = 1000, ...) {
  check_unused_dots(list(...), "partial_correlations()",
                    c("covariance", "missing", "replicates", "seed", "type", "group", "permutations"))
  covariance <- match_choice(covariance, c("auto", "normal", "robust", "bootstrap"), "covariance")
  missing <- match_choice(missing, c("listwise", "pairwise"), "missing")
  type <- match_choice(type, c("pearson", "polychoric", "mixed"), "type")
  if (!is.null(group)) {
    return(group_partial_correlations(data, group, covariance = covariance, missing = missing,
                                      replicates = replicates, seed = seed, type = type,
                                      permutations = permutations))
  }
  if (type != "pearson") {
    if (covariance == "auto") covariance <- "normal"
    return(ordinal_partial_correlations(data, type, covariance, missing))
  }
  x <- network_data(data)
  rows <- nrow(x)
  if (missing == "listwise") x <- x[stats::complete.cases(x), , drop = FALSE]
  if (covariance == "robust" && missing != "listwise") {
    input_error("covariance", "\"robust\" needs complete rows: use missing = \"listwise\", or ",
                "covariance = \"bootstrap\" with pairwise deletion.")
  }
  sample <- network_covariance(x, missing, incomplete = nrow(x) < rows)
  if (covariance == "auto") covariance <- default_covariance(sample$n, ncol(x), missing)
  omega <- network_precision(sample$cov, "data", pairwise = missing == "pairwise")
  rho <- precision_partials(omega)
  k <- length(rho)
  robust_form <- NULL
  if (covariance == "normal") {
    covmatrix <- partials_covariance(omega, sample$n - ncol(x) + 1)
    kept <- NULL
  } else if (covariance == "robust") {
    robust <- robust_partials_covariance(x, omega, sample$n - ncol(x) + 1)
    covmatrix <- robust$covmatrix
    robust_form <- robust$form
    kept <- NULL
  } else {
    replicates <- check_whole(replicates, "replicates", min = 2)
    if (replicates <= k) {
      input_error("replicates", "must exceed the number of partial correlations (", k,
                  ") for their covariance matrix to have full rank; several times ", k,
                  " is better.")
    }
    seed <- check_seed(seed)
    boot <- if (is.null(seed)) bootstrap_partials(x, missing, replicates)
            else with_caller_rng({
              set.seed(seed)
              bootstrap_partials(x, missing, replicates)
            })
    covmatrix <- stats::cov(boot)
    kept <- nrow(boot)
  }
  nodes <- colnames(x)
  edge_names <- pair_names(nodes)
  estimates <- stats::setNames(rho, edge_names)
  dimnames(covmatrix) <- list(edge_names, edge_names)
  inputs <- new_model_inputs(estimates, covmatrix,
                             note = "every partial correlation is shrunk")
  inputs[c("nodes", "n", "rows", "covariance", "missing", "replicates", "type")] <-
    list(nodes, sample$n, rows, covariance, missing, kept, "pearson")
  inputs$robust_form <- robust_form
  class(inputs) <- c("parvolen_partial_correlations", class(inputs))
  inputs
}

#' @export
print.parvolen_partial_correlations <- function(x, ...) {
  check_unused_dots(list(...), "print()")
  p <- length(x$nodes)
  k <- length(x$estimates)
  cat("Partial correlations of ", p, " variables: ", k, " edge", if (k != 1L) "s", "\n", sep = "")
  cat("Observations: ", x$n, if (x$missing == "listwise")
        paste0(" complete rows of ", x$rows, " (listwise deletion)")
      else paste0(" (fewest rows observed for a pair, of ", x$rows, "; pairwise deletion)"),
      "\n", sep = "")
  type <- x$type %||% "pearson"
  if (type != "pearson") {
    cat("Correlations: ", if (type == "polychoric") "polychoric" else
          paste0("polychoric, polyserial and Pearson (", sum(x$ordinal), " ordinal, ",
                 sum(!x$ordinal), " continuous variables)"), ", by lavaan::lavCor()\n", sep = "")
  }
  cat("Covariance: ", if (type != "pearson")
        paste0("lavaan's asymptotic covariance, delta method with n - p + 1 = ", x$n - p + 1)
      else if (x$covariance == "normal")
        paste0("normal theory, delta method with n - p + 1 = ", x$n - p + 1)
      else if (x$covariance == "robust")
        paste0("distribution-free (fourth moments), delta method with n - p + 1 = ", x$n - p + 1,
               if (identical(x$robust_form, "scaled"))
                 "; normal-theory correlations of the estimates (too few rows for their own)")
      else paste0("nonparametric bootstrap, ", x$replicates, " resamples"), "\n", sep = "")
  tab <- data.frame(estimate = x$estimates, se = sqrt(diag(x$covmatrix)))
  print(utils::head(tab, 20L), digits = 3)
  if (k > 20L) cat("... ", k - 20L, " more edges\n", sep = "")
  cat("All edges are shrunk by parvolen(); plot(fit, type = \"network\") draws the network.\n")
  invisible(x)
}

# The data as a numeric matrix with checked, unique column names.
network_data <- function(data) {
  if (!is.data.frame(data) && !is.matrix(data)) {
    input_error("data", "must be a data frame or a numeric matrix, not an object of class ",
                class(data)[1L], ".")
  }
  if (is.data.frame(data)) {
    numeric <- vapply(data, function(column) is.numeric(column) && is.null(dim(column)),
                      logical(1))
    if (!all(numeric)) {
      input_error("data", "must hold numeric columns only; not numeric: ",
                  show_values(names(data)[!numeric]), ".")
    }
    data <- as.matrix(data)
  }
  if (!is.numeric(data)) input_error("data", "must be numeric, not ", typeof(data), ".")
  if (ncol(data) < 2L) {
    input_error("data", "must have at least two variables (columns), not ", ncol(data), ".")
  }
  nodes <- colnames(data)
  if (is.null(nodes)) nodes <- paste0("V", seq_len(ncol(data)))
  if (anyNA(nodes) || any(!nzchar(nodes))) {
    input_error("data", "has columns without names; name every column or none.")
  }
  if (anyDuplicated(nodes)) {
    input_error("data", "has duplicated column names: ", show_values(unique(nodes[duplicated(nodes)])), ".")
  }
  if (any(grepl("--", nodes, fixed = TRUE))) {
    input_error("data", "has column names containing \"--\", which separates the two ",
                "variables of an edge: ", show_values(nodes[grepl("--", nodes, fixed = TRUE)]), ".")
  }
  infinite <- colSums(is.infinite(data)) > 0
  if (any(infinite)) input_error("data", "holds infinite values in: ", show_values(nodes[infinite]), ".")
  storage.mode(data) <- "double"
  dimnames(data) <- list(NULL, nodes)
  data
}

# The sample covariance matrix and the number of observations it rests on:
# the rows (listwise) or the fewest rows observed for a pair (pairwise).
network_covariance <- function(x, missing, incomplete = FALSE) {
  p <- ncol(x)
  observed <- !is.na(x)
  pairs <- crossprod(observed)
  n <- as.integer(if (missing == "listwise") nrow(x) else min(pairs))
  check_network_rows(n, p, if (missing == "listwise") " complete rows" else
                     " rows on which its scarcest pair of variables is observed",
                     if (incomplete) " (or choose missing = \"pairwise\")")
  s <- if (missing == "listwise") stats::cov(x) else stats::cov(x, use = "pairwise.complete.obs")
  constant <- !(diag(s) > 0)
  if (any(constant)) {
    input_error("data", "has constant columns", if (missing == "listwise") " (in the complete rows)",
                ": ", show_values(colnames(x)[constant]), ".")
  }
  list(cov = s, n = n)
}

# Partial correlations given p - 2 variables rest on n - p + 1 observations:
# from n = p + 1 they are all +-1 with standard errors near zero, so at least
# p + 2 rows are asked for. Below SMALL_NETWORK_M the normal approximation of
# their distribution is poor (see the warning).
check_network_rows <- function(n, p, rows = " complete rows", hint = NULL) {
  if (n < p + 2) {
    input_error("data", "has ", n, rows, " for ", p, " variables (columns); at least ", p + 2,
                " are needed", hint, ": with n rows and p variables a partial correlation ",
                "rests on n - p + 1 observations, and with 2 it is -1 or 1.")
  }
  if (n - p + 1 < SMALL_NETWORK_M) {
    classed_warning("parvolen_small_sample_warning", paste0(
      "`data` has ", n, rows, " for ", p, " variables: the partial correlations rest on ",
      "n - p + 1 = ", n - p + 1, " observations, too few for their normal approximation ",
      "(in simulation, 95% intervals of the unshrunk estimates cover 74% to 90% of true values ",
      "below ", SMALL_NETWORK_M, "). Read intervals and selected edges as rough."))
  }
  invisible(n)
}

SMALL_NETWORK_M <- 20

# The inverse of a covariance matrix, or an input error when it is singular
# (judged on the correlation scale, like the covariance matrix of parvolen()).
# `argument` NULL returns NULL instead of raising.
network_precision <- function(s, argument, pairwise = FALSE) {
  d <- 1 / sqrt(diag(s))
  r <- s * outer(d, d)
  factor <- tryCatch(chol(r), error = function(e) NULL)
  if (is.null(factor) || min(diag(factor))^2 <= 1e-10) {
    if (is.null(argument)) return(NULL)
    input_error(argument, "gives a covariance matrix that is not positive definite: some ",
                "variables are (nearly) linear combinations of others",
                if (pairwise) ", or pairwise deletion made the matrix inconsistent",
                ". Drop redundant variables.")
  }
  chol2inv(factor) * outer(d, d)
}

# Partial correlations from a precision matrix: the upper triangle, column
# by column.
precision_partials <- function(omega) {
  p <- -stats::cov2cor(omega)
  p[upper.tri(p)]
}

pair_names <- function(nodes) {
  up <- which(upper.tri(diag(length(nodes))), arr.ind = TRUE)
  paste(nodes[up[, 1L]], nodes[up[, 2L]], sep = "--")
}

# Normal-theory covariance of the partial correlations of a precision
# matrix, from `m` observations (see the documentation for the formula).
# Rows index the first edge (i, j), columns the second (k, l).
partials_covariance <- function(omega, m) {
  p <- stats::cov2cor(omega)
  up <- which(upper.tri(p), arr.ind = TRUE)
  i <- up[, 1L]
  j <- up[, 2L]
  r <- -p[up]
  k <- length(r)
  pik <- p[i, i, drop = FALSE]
  pil <- p[i, j, drop = FALSE]
  pjk <- p[j, i, drop = FALSE]
  pjl <- p[j, j, drop = FALSE]
  half <- matrix(r / 2, k, k, byrow = TRUE)  # r_kl / 2 along the columns
  h_ij <- -(pik * pjl + pil * pjk) / 2 - half * (pik * pjk + pil * pjl)
  h_ii <- -pik * pil - half * (pik^2 + pil^2)
  h_jj <- -pjk * pjl - half * (pjk^2 + pjl^2)
  v <- 2 / m * (-h_ij - r / 2 * (h_ii + h_jj))
  (v + t(v)) / 2
}

# Bootstrap replicates of the partial correlations, one row per resample
# whose covariance matrix could be inverted.
bootstrap_partials <- function(x, missing, replicates) {
  n <- nrow(x)
  use <- if (missing == "listwise") "everything" else "pairwise.complete.obs"
  boot <- matrix(NA_real_, replicates, ncol(x) * (ncol(x) - 1L) / 2)
  for (b in seq_len(replicates)) {
    s <- stats::cov(x[sample.int(n, n, replace = TRUE), , drop = FALSE], use = use)
    omega <- if (all(is.finite(s)) && all(diag(s) > 0)) network_precision(s, NULL)
    if (!is.null(omega)) boot[b, ] <- precision_partials(omega)
  }
  failed <- is.na(boot[, 1L])
  if (sum(failed) > replicates / 10) {
    input_error("data", "has too few distinct rows for the bootstrap: ", sum(failed), " of ",
                replicates, " resamples gave a singular covariance matrix. ",
                "Use covariance = \"normal\" or more observations.")
  }
  if (any(failed)) {
    warning(sum(failed), " of ", replicates, " bootstrap resamples gave a singular covariance ",
            "matrix and were dropped.", call. = FALSE)
  }
  boot[!failed, , drop = FALSE]
}

# Distribution-free covariance of the partial correlations: the delta method
# on the fourth moments of the data rather than on normal theory. The
# partial correlations are smooth functions of the sample covariance matrix,
# so each row contributes an influence term; in e = diag(Omega)^(-1/2) Omega
# (x - mean) it is e_i e_j + r_ij (e_i^2 + e_j^2) / 2 for edge (i, j). Their
# cross-product over the rows, divided by n (the fourth-moment matrix) and by
# m = n - p + 1 (the observations a partial correlation rests on, as in the
# normal-theory covariance), is the covariance. It has rank at most n - 1:
# with fewer than ROBUST_ROWS_PER_EDGE rows per edge its correlations are too
# noisy, and the normal-theory matrix is kept with each variance replaced by
# its fourth-moment value (form "scaled").
robust_partials_covariance <- function(x, omega, m) {
  n <- nrow(x)
  centred <- sweep(x, 2L, colMeans(x))
  e <- (centred %*% omega) * rep(1 / sqrt(diag(omega)), each = n)
  up <- which(upper.tri(omega), arr.ind = TRUE)
  i <- up[, 1L]
  j <- up[, 2L]
  r <- precision_partials(omega)
  influence <- e[, i, drop = FALSE] * e[, j, drop = FALSE] +
    (e[, i, drop = FALSE]^2 + e[, j, drop = FALSE]^2) * rep(r / 2, each = n)
  influence <- sweep(influence, 2L, colMeans(influence))
  full <- crossprod(influence) / n / m
  if (n >= ROBUST_ROWS_PER_EDGE * length(r)) return(list(covmatrix = full, form = "full"))
  normal <- partials_covariance(omega, m)
  s <- sqrt(diag(full) / diag(normal))
  list(covmatrix = normal * outer(s, s), form = "scaled")
}

ROBUST_ROWS_PER_EDGE <- 20

# The covariance of covariance = "auto": the fourth-moment one where the
# partial correlations rest on at least ROBUST_FROM_M observations and the
# rows are complete, the normal-theory one otherwise. On bfi's items the
# normal-theory standard errors are 0.93 times the bootstrap's (the
# fourth-moment ones 1.00), but on normal data the fourth moments cost
# coverage in small samples: 92.8% against 94.0% at n = 100, 94.0% against
# 94.5% at n = 250 (validation/network-compare/robust-covariance.R).
default_covariance <- function(n, p, missing) {
  if (missing == "listwise" && n - p + 1 >= ROBUST_FROM_M) "robust" else "normal"
}

ROBUST_FROM_M <- 200
