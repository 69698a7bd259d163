// A logistic or Poisson regression under parvolen's horseshoe hierarchy, on
// the model's own likelihood; or, with family = 0, the same prior on the
// normal approximation of that likelihood (the estimates b and their
// covariance S), to check this program against parvolen's normal path.
//
// Coefficients beta (the model's units; the columns of X). A penalized
// coefficient is shrunk on the standardised scale:
//   beta_k * scale_k ~ N(0, lambda2[g(k)] tau2_k),
//   tau2_k | psi2_k ~ InvGamma(local_a, scale psi2_k), psi2_k ~ Gamma(local_b, scale local_scale),
//   lambda2_g | gamma2_g ~ InvGamma(group_a, scale gamma2_g), gamma2_g ~ Gamma(group_b, scale group_scale);
// an unpenalized one has a flat prior.
//
// The two-stage priors of the variances are integrated exactly, as in
// validation/nuts/horseshoe.stan: tau2 / local_scale ~ BetaPrime(local_b,
// local_a) and lambda2 / group_scale ~ BetaPrime(group_b, group_a), sampled
// on the log scale, where their tails are exponential. The penalized
// coefficients are partly centred: with s_k = sqrt(lambda2 tau2_k),
// beta_k * scale_k = s_k^(1 - c) z_k and z_k ~ N(0, s_k^(2c)), so that
// beta_k * scale_k ~ N(0, s_k^2) for any c in [0, 1] (c = 0 is the
// non-centred form, c = 1 the centred one). Measured on birthwt (2 chains x
// 2,000 draws, adapt_delta 0.99): c = 0 gave 12 to 25 divergences on the
// normal approximation's likelihood with 90 to 220 leapfrog steps per draw,
// c = 1 173, c = 0.2 to 0.3 one to four with 35 to 65 steps. The
// unpenalized ones are beta_u = beta_uc + A beta_pen with A = S_up S_pp^-1,
// the regression of the unpenalized estimates on the penalized ones: a shift
// of unit Jacobian given beta_pen, so the flat prior on beta_u is the flat
// prior on beta_uc, which the likelihood leaves nearly uncorrelated with
// beta_pen (an intercept next to uncentred predictors otherwise slows NUTS
// down to tiny steps). Unlike the normal-likelihood program of
// validation/nuts/, nothing can be integrated out in closed form under a
// non-normal likelihood.
functions {
  // log density of x, where x / scale ~ BetaPrime(p, q)
  real scaled_beta_prime_lpdf(vector x, real p, real q, real scale) {
    vector[rows(x)] u = x / scale;
    return (p - 1) * sum(log(u)) - (p + q) * sum(log1p(u))
           - rows(x) * (lbeta(p, q) + log(scale));
  }
}
data {
  int<lower=0, upper=2> family;         // 0 normal approximation, 1 binomial (logit), 2 Poisson (log)
  int<lower=0> N;
  int<lower=1> K;
  matrix[N, K] X;
  int<lower=0> y[N];
  int<lower=0> trials[N];               // binomial only
  vector[N] offset;
  vector[K] b;                          // normal approximation only
  cov_matrix[K] S;
  vector<lower=0>[K] scale;
  int<lower=1> G;
  int<lower=1, upper=K> P;
  int<lower=1, upper=K> pen[P];
  int<lower=1, upper=G> grp[P];
  int<lower=1, upper=K> unpen[K - P];
  matrix[K - P, P] A;                   // unpenalized on penalized, from S
  real<lower=0> group_a;
  real<lower=0> group_b;
  real<lower=0> group_scale;
  real<lower=0> local_a;
  real<lower=0> local_b;
  real<lower=0> local_scale;
  real<lower=0, upper=1> centring;      // c above
}
transformed data {
  matrix[K, K] L_S = cholesky_decompose(S);
}
parameters {
  vector[K - P] beta_uc;
  vector[P] z;
  vector<lower=0>[P] tau2;
  vector<lower=0>[G] lambda2;
}
transformed parameters {
  vector[K] beta;
  beta[pen] = z .* exp((0.5 * (1 - centring)) * log(lambda2[grp] .* tau2)) ./ scale[pen];
  if (K > P) beta[unpen] = beta_uc + A * beta[pen];
}
model {
  z ~ normal(0, exp((0.5 * centring) * log(lambda2[grp] .* tau2)));
  lambda2 ~ scaled_beta_prime(group_b, group_a, group_scale);
  tau2 ~ scaled_beta_prime(local_b, local_a, local_scale);
  if (family == 0) {
    b ~ multi_normal_cholesky(beta, L_S);
  } else if (family == 1) {
    y ~ binomial_logit(trials, X * beta + offset);
  } else {
    y ~ poisson_log(X * beta + offset);
  }
}
