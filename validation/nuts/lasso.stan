// Lasso shrinkage of K estimates b with known covariance S.
//
// b ~ N(beta, S); a penalized beta_k ~ N(0, lambda2[g(k)] tau2_k) with
// tau2_k ~ Exponential(rate 1/2) (so that beta_k given lambda2 is Laplace with
// scale sqrt(lambda2)), an unpenalized one has a flat prior. The two-stage
// group prior is integrated exactly:
//   lambda2 | gamma2 ~ InvGamma(group_a, scale gamma2),
//   gamma2 ~ Gamma(group_b, scale group_scale)
// gives p(lambda2) = x^(group_b - 1) (1 + x)^-(group_a + group_b)
//                    / (B(group_b, group_a) group_scale),  x = lambda2 / group_scale,
// that is lambda2 / group_scale ~ BetaPrime(group_b, group_a). lambda2 and tau2
// are sampled on the log scale (Stan's transform of <lower=0>).
//
// The penalized coefficients are integrated out: given the variances and the
// unpenalized coefficients beta_u, b ~ N(mu, S + D) with mu = beta_u at the
// unpenalized positions and 0 elsewhere, D = diag(lambda2[g(k)] tau2_k) at the
// penalized positions and 0 elsewhere. NUTS samples beta_u, lambda2 and tau2
// from that marginal posterior, free of the funnels between a coefficient and
// its prior variance; the penalized coefficients are then drawn exactly from
// their normal conditional by Matheron's rule: with beta0_k ~ N(0, D_kk) and
// e0 ~ N(0, S), beta_k = beta0_k + D_kk [(S + D)^-1 (b - mu - beta0 - e0)]_k.
functions {
  // log density of x, where x / scale ~ BetaPrime(p, q)
  real scaled_beta_prime_lpdf(vector x, real p, real q, real scale) {
    vector[rows(x)] u = x / scale;
    return (p - 1) * sum(log(u)) - (p + q) * sum(log1p(u))
           - rows(x) * (lbeta(p, q) + log(scale));
  }
}
data {
  int<lower=1> K;
  vector[K] b;
  cov_matrix[K] S;
  int<lower=1> G;
  int<lower=1, upper=K> P;              // number of penalized estimates
  int<lower=1, upper=K> pen[P];         // their positions
  int<lower=1, upper=G> grp[P];         // their groups
  int<lower=1, upper=K> unpen[K - P];   // positions of the unpenalized estimates
  real<lower=0> group_a;
  real<lower=0> group_b;
  real<lower=0> group_scale;
}
transformed data {
  matrix[K, K] L_S = cholesky_decompose(S);
}
parameters {
  vector[K - P] beta_u;
  vector<lower=0>[G] lambda2;
  vector<lower=0>[P] tau2;
}
model {
  matrix[K, K] Sigma = S;
  vector[K] mu = rep_vector(0, K);
  for (j in 1:P) Sigma[pen[j], pen[j]] += lambda2[grp[j]] * tau2[j];
  if (K > P) mu[unpen] = beta_u;
  lambda2 ~ scaled_beta_prime(group_b, group_a, group_scale);
  tau2 ~ exponential(0.5);
  b ~ multi_normal_cholesky(mu, cholesky_decompose(Sigma));
}
generated quantities {
  vector[K] beta = rep_vector(0, K);
  {
    matrix[K, K] Sigma = S;
    vector[K] mu = rep_vector(0, K);
    vector[P] d = lambda2[grp] .* tau2;
    vector[K] b0 = multi_normal_cholesky_rng(rep_vector(0, K), L_S);
    vector[K] r;
    for (j in 1:P) {
      Sigma[pen[j], pen[j]] += d[j];
      beta[pen[j]] = normal_rng(0, sqrt(d[j]));
      b0[pen[j]] += beta[pen[j]];
    }
    if (K > P) mu[unpen] = beta_u;
    r = mdivide_left_spd(Sigma, b - mu - b0);
    for (j in 1:P) beta[pen[j]] += d[j] * r[pen[j]];
    if (K > P) beta[unpen] = beta_u;
  }
}
