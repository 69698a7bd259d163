// Horseshoe shrinkage of K estimates b with known covariance S = L L'.
// The likelihood is whitened: W = L^-1, W b ~ N(W beta, I), the same density
// of beta up to a constant.
//
// b ~ N(beta, S); a penalized beta_k ~ N(0, lambda2[g(k)] tau2_k), an
// unpenalized one has a flat prior. The two-stage priors of the variances are
// integrated exactly:
//   lambda2 | gamma2 ~ InvGamma(group_a, scale gamma2),
//   gamma2 ~ Gamma(group_b, scale group_scale)
// gives p(lambda2) = x^(group_b - 1) (1 + x)^-(group_a + group_b)
//                    / (B(group_b, group_a) group_scale),  x = lambda2 / group_scale,
// that is lambda2 / group_scale ~ BetaPrime(group_b, group_a), the density
// used here. In the same way tau2 / local_scale ~ BetaPrime(local_b, local_a),
// which is the law of local_scale u / v with independent u ~ Gamma(local_b, 1)
// and v ~ Gamma(local_a, 1): the local variances are sampled as that ratio of
// gammas (with the defaults, sqrt(tau2) = |N(0, 1)| sqrt(InvGamma(1/2, 1/2)),
// the half-Cauchy as a normal scale mixture), which NUTS explores better than
// the heavy-tailed density itself. The coefficients are non-centred,
// beta_k = z_k sqrt(lambda2[g(k)] tau2_k) with z_k ~ N(0, 1); all variances are
// sampled on the log scale (Stan's transform of <lower=0>).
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
  vector[K] wb;                         // W b
  matrix[K, K] W;                       // inverse of the lower Cholesky factor of S
  int<lower=1> G;
  int<lower=1, upper=K> P;              // number of penalized estimates
  int<lower=1, upper=K> pen[P];         // their positions
  int<lower=1, upper=G> grp[P];         // their groups
  int<lower=1, upper=K> unpen[K - P];   // positions of the unpenalized estimates
  real<lower=0> group_a;
  real<lower=0> group_b;
  real<lower=0> group_scale;
  real<lower=0> local_a;
  real<lower=0> local_b;
  real<lower=0> local_scale;
}
parameters {
  vector[P] z;
  vector[K - P] beta_u;
  vector<lower=0>[G] lambda2;
  vector<lower=0>[P] u;
  vector<lower=0>[P] v;
}
transformed parameters {
  vector[P] tau2 = local_scale * u ./ v;
  vector[K] beta;
  beta[pen] = z .* sqrt(lambda2[grp] .* tau2);
  if (K > P) beta[unpen] = beta_u;
}
model {
  z ~ std_normal();
  lambda2 ~ scaled_beta_prime(group_b, group_a, group_scale);
  u ~ gamma(local_b, 1);
  v ~ gamma(local_a, 1);
  wb ~ normal(W * beta, 1);
}
