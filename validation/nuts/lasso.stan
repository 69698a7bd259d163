// Lasso shrinkage of K estimates b with known covariance S = L L'.
// The likelihood is whitened: W = L^-1, W b ~ N(W beta, I), the same density
// of beta up to a constant.
//
// b ~ N(beta, S); a penalized beta_k ~ N(0, lambda2[g(k)] tau2_k) with
// tau2_k ~ Exponential(rate 1/2), an unpenalized one has a flat prior.
// Integrating tau2_k gives the Laplace density with scale sqrt(lambda2[g(k)]):
// p(beta_k | lambda2) = exp(-|beta_k| / sqrt(lambda2)) / (2 sqrt(lambda2)).
// The two-stage group prior
//   lambda2 | gamma2 ~ InvGamma(group_a, scale gamma2),
//   gamma2 ~ Gamma(group_b, scale group_scale)
// integrates to lambda2 / group_scale ~ BetaPrime(group_b, group_a):
// p(lambda2) = x^(group_b - 1) (1 + x)^-(group_a + group_b)
//              / (B(group_b, group_a) group_scale),  x = lambda2 / group_scale.
// The coefficients are non-centred, beta_k = z_k sqrt(lambda2[g(k)]) with z_k
// standard Laplace, and lambda2 is sampled on the log scale.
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
}
parameters {
  vector[P] z;
  vector[K - P] beta_u;
  vector<lower=0>[G] lambda2;
}
transformed parameters {
  vector[K] beta;
  beta[pen] = z .* sqrt(lambda2[grp]);
  if (K > P) beta[unpen] = beta_u;
}
model {
  z ~ double_exponential(0, 1);
  lambda2 ~ scaled_beta_prime(group_b, group_a, group_scale);
  wb ~ normal(W * beta, 1);
}
