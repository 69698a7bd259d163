/*
 * Builds the state that a Gibbs chain carries and updates its variance part. The group variances
 * reach the coefficients through lambda2_per_estimate: build_prior_precision reads it and refresh
 * rewrites it, so new group variances have no effect on the prior precision until refresh has run.
 * The constructors only size that vector, so init_group_state has to fill it before the first
 * prior precision is built.
 */
#include "gibbs_frame.h"

#include "arguments.h"

#include <stdexcept>

namespace parvolen {
namespace {

// (u^2 P)(b / u) = u^2 (P (b / u)) exactly, u a power of two.
arma::vec scaled_linear_term(const arma::mat& precision, const arma::vec& estimates, double unit) {
  // The product below needs only matching columns, so a precision with the wrong number of rows
  // would otherwise get through it.
  if (precision.n_rows != precision.n_cols) {
    throw std::logic_error("inv_sympd(): given matrix must be square sized");
  }
  arma::vec out = precision * (estimates / unit);
  // With unit 4, precision 3 and estimate 8, the product is 3 * 2 = 6 and the result 6 * 16 = 96,
  // the same as (16 * 3) * 2.
  out *= unit * unit;
  return out;
}

}  // namespace

// Members initialise in declaration order: own_precision_ has to stand before the reference
// precision, and both before linear_term and coefficients, which use them.
sampler_frame::sampler_frame(const arma::vec& estimates, const arma::mat& covmatrix,
                             const arma::ivec& group_, int num_groups,
                             const arma::uvec& penalized, bool with_groups)
    : group(group_),
      own_precision_(arma::inv_sympd(covmatrix)),
      precision(own_precision_),
      linear_term(precision * estimates),
      penalized_flags(arma::conv_to<arma::vec>::from(penalized)),
      coefficients(precision, 1.0, linear_term) {
  if (with_groups) build_groups(num_groups, penalized);
  beta = estimates;
  lambda2_per_estimate.set_size(k());
  prior_precision.set_size(k());
}

// The precision stays unscaled and is held by reference, so the caller's matrix must outlive the
// frame; the factor unit^2 goes to the coefficient draw separately.
sampler_frame::sampler_frame(const arma::vec& estimates, const arma::mat& precision_,
                             double unit, const arma::ivec& group_, int num_groups,
                             const arma::uvec& penalized, kernel kind, run_monitor* monitor)
    : group(group_),
      precision(precision_),
      linear_term(scaled_linear_term(precision_, estimates, unit)),
      penalized_flags(arma::conv_to<arma::vec>::from(penalized)),
      coefficients(precision_, unit * unit, linear_term, kind, monitor, &solves) {
  build_groups(num_groups, penalized);
  beta = estimates / unit;
  lambda2_per_estimate.set_size(k());
  prior_precision.set_size(k());
}

void sampler_frame::build_groups(int num_groups, const arma::uvec& penalized) {
  const arma::uword kk = k();
  group_members = std::vector<std::vector<arma::uword> >(static_cast<size_t>(num_groups));
  check_num_groups(num_groups, kk);
  check_group_index(group, kk, static_cast<arma::uword>(num_groups), "num_groups");
  for (arma::uword i = 0; i < kk; ++i) {
    // `penalized` may be shorter than K; its length is reported later.
    if (i < penalized.n_elem && penalized[i] == 1u) {
      // Unpenalized coefficients join no list, so they add nothing to a group's size or to its
      // variance draw.
      group_members[static_cast<size_t>(group[i])].push_back(i);
    }
  }
  group_sizes.set_size(group_members.size());
  for (size_t g = 0; g < group_members.size(); ++g) {
    group_sizes[g] = static_cast<double>(group_members[g].size());
  }
}

void sampler_frame::init_group_state(bool fixed, const arma::vec& lambda2_values) {
  if (fixed) {
    check_group_index(group, k(), lambda2_values.n_elem, "length(lambda2_values)");
    lambda2 = lambda2_values;
    gamma2 = lambda2_values;
  } else {
    lambda2.ones(group_members.size());
    gamma2.ones(group_members.size());
  }
  for (arma::uword i = 0; i < k(); ++i) lambda2_per_estimate[i] = lambda2[group[i]];
}

void sampler_frame::build_prior_precision(const arma::vec* tau2) {
  const arma::uword kk = k();
  check_penalized_length(penalized_flags, kk);
  const double* lpe = lambda2_per_estimate.memptr();
  const double* flag = penalized_flags.memptr();
  double* pp = prior_precision.memptr();
  if (tau2) {
    const double* t2 = tau2->memptr();
    for (arma::uword i = 0; i < kk; ++i) pp[i] = (1.0 / (t2[i] * lpe[i])) * flag[i];
  } else {
    for (arma::uword i = 0; i < kk; ++i) pp[i] = (1.0 / lpe[i]) * flag[i];
  }
}

// Rf_rgamma takes a scale, hence the reciprocals of the rates. Without local variances, gamma2 = 1
// and members 1 and 3 give s = 1 + 0.5 + 4.5 = 6, and with prior.a = 0.5 the shape is 1.5. An
// empty group draws from its prior given gamma2.
void sampler_frame::draw_group_variances(const arma::vec* tau2, const variance_prior& prior) {
  const size_t n_groups = group_members.size();
  for (size_t g = 0; g < n_groups; ++g) {
    double s = gamma2[g];
    for (arma::uword i : group_members[g]) {
      const double b = beta[i];
      s += tau2 ? (b * b) / ((*tau2)[i] + (*tau2)[i]) : (b * b) * 0.5;
    }
    lambda2[g] = 1.0 / Rf_rgamma(group_sizes[g] * 0.5 + prior.a, 1.0 / s);
    // Conditions on the lambda2 drawn just above, while that draw used the previous gamma2; the
    // order makes these two successive Gibbs steps.
    gamma2[g] = Rf_rgamma(prior.a + prior.b, 1.0 / (1.0 / prior.scale + 1.0 / lambda2[g]));
  }
}

void sampler_frame::refresh(double offset) {
  const arma::uword kk = k();
  for (arma::uword i = 0; i < kk; ++i) lambda2_per_estimate[i] = lambda2[group[i]] + offset;
}

}  // namespace parvolen
