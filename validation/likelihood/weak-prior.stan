// A logistic regression under the horseshoe (one group, every hyperparameter
// 1/2, scales 1: lambda2 and each tau2 the squares of half-Cauchy(0, 1)
// variables) on the standardised coefficients, and the weak prior
// normal(weak_mean, weak_sd^2) on each unpenalized one: the exact target of
// parvolen(likelihood = "exact") for a separated fit.
data {
  int<lower=1> N;
  int<lower=1> K;
  matrix[N, K] X;                 // the model's design, in its units
  int<lower=0, upper=1> y[N];
  vector<lower=0>[K] scale;       // standardised = theta * scale
  int<lower=1> P;
  int<lower=1, upper=K> pen[P];
  int<lower=0> U;
  int<lower=1, upper=K> unpen[U];
  vector[U] weak_mean;
  real<lower=0> weak_sd;
}
parameters {
  vector[U] b_unpen;              // standardised
  vector[P] z;
  real<lower=0> lambda;
  vector<lower=0>[P] tau;
}
transformed parameters {
  vector[K] theta;
  theta[unpen] = b_unpen ./ scale[unpen];
  theta[pen] = z .* (lambda * tau) ./ scale[pen];
}
model {
  z ~ std_normal();
  lambda ~ cauchy(0, 1);
  tau ~ cauchy(0, 1);
  b_unpen ~ normal(weak_mean, weak_sd);
  y ~ bernoulli_logit(X * theta);
}
