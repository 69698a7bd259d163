/*
 * Computes a model's log-likelihood at the chain's coefficients, either from a design matrix and a
 * linear predictor or by calling an R function. Both classes keep a current point and a proposed
 * one: reset sets the current point, a propose method fills the proposed one and returns its
 * value, and the matching accept method makes it current. An accept must therefore follow its own
 * propose with no other proposal between them, while a rejection needs no call. Coefficients
 * arrive on the chain's scale and are multiplied by unit / scale before the model sees them.
 */
#include "likelihood.h"

#include "arguments.h"

#include <Rmath.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace parvolen {
namespace {

// The log of a zero likelihood. As a proposal's value it makes the log ratio minus infinity, which
// no uniform draw falls below, so the proposal is rejected.
constexpr double minus_infinity = -std::numeric_limits<double>::infinity();

std::string string_field(SEXP lik_list, const char* name) {
  SEXP x = likelihood_element(lik_list, name);
  if (TYPEOF(x) != STRSXP || Rf_xlength(x) != 1) {
    refuse(std::string("the likelihood's `") + name + "` must be one string");
  }
  return CHAR(STRING_ELT(x, 0));
}

// An integer vector is refused, not converted. The result is a copy, so it does not depend on the
// R object afterwards.
arma::vec vector_field(SEXP lik_list, const char* name, R_xlen_t length) {
  SEXP x = likelihood_element(lik_list, name);
  if (TYPEOF(x) != REALSXP || Rf_xlength(x) != length) {
    refuse(std::string("the likelihood's `") + name + "` must be a double vector of length " +
           std::to_string(length));
  }
  return arma::vec(REAL(x), static_cast<arma::uword>(length));
}

// log(1 / (1 + e^-x)) without overflow.
inline double log_logistic(double x) {
  // Either branch calls exp only on a value that is not positive. At x = -800 the second gives
  // -800 - log1p(0) = -800, where e^800 would overflow.
  return x >= 0.0 ? -std::log1p(std::exp(-x)) : x - std::log1p(std::exp(x));
}

}  // namespace

// Names must match in full, and the first match wins. Anything other than a named list counts as
// lacking the element, which is an error only when it is required.
SEXP likelihood_element(SEXP lik_list, const char* name, bool required) {
  SEXP names = Rf_getAttrib(lik_list, R_NamesSymbol);
  if (TYPEOF(lik_list) == VECSXP && names != R_NilValue) {
    for (R_xlen_t i = 0; i < Rf_xlength(lik_list); ++i) {
      if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(lik_list, i);
    }
  }
  if (required) refuse(std::string("the likelihood lacks `") + name + "`");
  return R_NilValue;
}

std::string likelihood_kind(SEXP lik_list) { return string_field(lik_list, "kind"); }

glm_likelihood::glm_likelihood(SEXP lik_list, double unit, const sampler_frame& f) {
  const arma::ivec& group = f.group;
  const arma::vec& penalized = f.penalized_flags;
  const arma::uword num_groups = static_cast<arma::uword>(f.group_members.size());
  const std::string family = string_field(lik_list, "family"), link = string_field(lik_list, "link");
  if (family == "binomial") {
    family_ = glm_family::binomial;
  } else if (family == "poisson") {
    family_ = glm_family::poisson;
  } else {
    refuse("the likelihood's family must be \"binomial\" or \"poisson\", not \"" + family + "\"");
  }
  if (link == "logit") {
    link_ = glm_link::logit;
  } else if (link == "probit") {
    link_ = glm_link::probit;
  } else if (link == "cloglog") {
    link_ = glm_link::cloglog;
  } else if (link == "log") {
    link_ = glm_link::log;
  } else {
    refuse("the likelihood's link must be \"logit\", \"probit\", \"cloglog\" or \"log\", not \"" +
           link + "\"");
  }
  // The Poisson branch of evaluate has the log link built in and does not look at link_, so
  // another link must be stopped here.
  if (family_ == glm_family::poisson && link_ != glm_link::log) {
    refuse("the Poisson likelihood takes the log link here");
  }
  const arma::uword k = group.n_elem;
  SEXP x = likelihood_element(lik_list, "x");
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (TYPEOF(x) != REALSXP || dim == R_NilValue || Rf_xlength(dim) != 2 ||
      static_cast<arma::uword>(INTEGER(dim)[1]) != k) {
    refuse("the likelihood's `x` must be a double matrix with one column per estimate");
  }
  const R_xlen_t n = INTEGER(dim)[0];
  // the design is read in place: R keeps it for the whole call
  x_ = REAL(x);
  n_ = static_cast<arma::uword>(n);
  offset_ = vector_field(lik_list, "offset", n);
  a_ = vector_field(lik_list, "a", n);
  b_ = vector_field(lik_list, "b", n);
  constant_ = vector_field(lik_list, "constant", 1)[0];
  power_ = vector_field(lik_list, "power", 1)[0];
  const arma::vec scale = vector_field(lik_list, "scale", static_cast<R_xlen_t>(k));
  // With unit 2 and scale 4 the factor is 0.5, so a chain coefficient of 3 enters the model as
  // 1.5.
  to_model_ = unit / scale;
  part_.resize(k);
  for (arma::uword j = 0; j < k; ++j) {
    // Unpenalized coefficients share one extra last column, so rescaling a group leaves their
    // contribution alone. The test on the flag is the one the frame uses to fill group_members,
    // and the two must agree.
    part_[j] = penalized[j] == 1.0 ? static_cast<arma::uword>(group[j]) : num_groups;
  }
  parts_.set_size(static_cast<arma::uword>(n), num_groups + 1);
  parts_new_.set_size(static_cast<arma::uword>(n), num_groups + 1);
  eta_.set_size(static_cast<arma::uword>(n));
  eta_new_.set_size(static_cast<arma::uword>(n));
}

// Adds each coefficient's contribution to the column of its group, then sums those columns and the
// offset into eta. Keeping the group sums lets a group be rescaled without going back to the
// design.
void glm_likelihood::predictor(const arma::vec& beta, arma::mat& parts, arma::vec& eta) const {
  const arma::uword n = n_, k = to_model_.n_elem;
  parts.zeros();
  for (arma::uword j = 0; j < k; ++j) {
    const double theta = beta[j] * to_model_[j];
    if (theta == 0.0) continue;
    const double* col = x_ + j * n;
    double* out = parts.colptr(part_[j]);
    for (arma::uword i = 0; i < n; ++i) out[i] += theta * col[i];
  }
  std::memcpy(eta.memptr(), offset_.memptr(), sizeof(double) * n);
  for (arma::uword g = 0; g < parts.n_cols; ++g) {
    const double* col = parts.colptr(g);
    double* out = eta.memptr();
    for (arma::uword i = 0; i < n; ++i) out[i] += col[i];
  }
}

// A sum that is not a number counts as likelihood zero, so it cannot reach the acceptance ratio as
// NaN. The power multiplies the constant as well as the row terms.
double glm_likelihood::evaluate(const arma::vec& eta) const {
  const arma::uword n = eta.n_elem;
  const double* e = eta.memptr();
  const double* a = a_.memptr();
  const double* b = b_.memptr();
  double s = constant_;
  if (family_ == glm_family::poisson) {
    for (arma::uword i = 0; i < n; ++i) s += a[i] * e[i] - b[i] * std::exp(e[i]);
    return std::isnan(s) ? minus_infinity : power_ * s;
  }
  // a log(mu) + b log(1 - mu); a row with no successes (failures) adds
  // nothing whatever its log(mu) (log(1 - mu))
  switch (link_) {
    // Joining the two terms needs one log_logistic per row: a = 2, b = 1 and eta = 0 give 3
    // log(0.5), about -2.08.
    case glm_link::logit:
      // log(1 - mu) = log(mu) - eta
      for (arma::uword i = 0; i < n; ++i) s += (a[i] + b[i]) * log_logistic(e[i]) - b[i] * e[i];
      break;
    case glm_link::probit:
      for (arma::uword i = 0; i < n; ++i) {
        // The tests on a and b matter in the far tails, where zero times an infinite log would be
        // NaN and rule out the whole point.
        if (a[i] != 0.0) s += a[i] * R::pnorm(e[i], 0.0, 1.0, 1, 1);
        // The upper tail is asked for directly on the log scale; forming 1 - mu first would round
        // to zero at large eta.
        if (b[i] != 0.0) s += b[i] * R::pnorm(e[i], 0.0, 1.0, 0, 1);
      }
      break;
    case glm_link::cloglog:
      // 1 - mu = exp(-exp(eta))
      for (arma::uword i = 0; i < n; ++i) {
        const double h = std::exp(e[i]);
        // expm1 keeps a small h: at eta = -40, 1 - exp(-h) would round to 0 and its log to minus
        // infinity.
        if (a[i] != 0.0) s += a[i] * std::log(-std::expm1(-h));
        if (b[i] != 0.0) s -= b[i] * h;
      }
      break;
    case glm_link::log:
    default:
      // a mean above 1 has likelihood zero
      for (arma::uword i = 0; i < n; ++i) {
        if (e[i] > 0.0) return minus_infinity;
        if (a[i] != 0.0) s += a[i] * e[i];
        // At eta = 0 the mean is exactly 1, which is allowed in a row without failures; with
        // failures the log here is minus infinity.
        if (b[i] != 0.0) s += b[i] * std::log(-std::expm1(e[i]));
      }
      break;
  }
  return std::isnan(s) ? minus_infinity : power_ * s;
}

// Rebuilds everything from beta, which drops the rounding that accept_group and accept_coordinate
// build up by updating in place.
double glm_likelihood::reset(const arma::vec& beta) {
  predictor(beta, parts_, eta_);
  return evaluate(eta_);
}

double glm_likelihood::propose(const arma::vec& beta) {
  predictor(beta, parts_new_, eta_new_);
  return evaluate(eta_new_);
}

// Valid only after propose, the one proposal that fills parts_new_; the group and coordinate
// proposals write eta_new_ alone.
void glm_likelihood::accept_proposal() {
  parts_.swap(parts_new_);
  eta_.swap(eta_new_);
}

// Scaling a group's coefficients by factor shifts eta by (factor - 1) times the group's part, in
// one pass over the rows whatever the group's size. With eta 7, part 5 and factor 0.8 the new
// value is 6.
double glm_likelihood::propose_group(arma::uword g, double factor) {
  const arma::uword n = eta_.n_elem;
  const double d = factor - 1.0;
  const double* part = parts_.colptr(g);
  const double* e = eta_.memptr();
  double* out = eta_new_.memptr();
  for (arma::uword i = 0; i < n; ++i) out[i] = e[i] + d * part[i];
  return evaluate(eta_new_);
}

// The factor must be the proposed one, since eta_new_ was built with it and the part is now scaled
// to match.
void glm_likelihood::accept_group(arma::uword g, double factor) {
  eta_.swap(eta_new_);
  double* part = parts_.colptr(g);
  for (arma::uword i = 0; i < eta_.n_elem; ++i) part[i] *= factor;
}

double glm_likelihood::propose_coordinate(arma::uword j, double from, double to) {
  const double d = (to - from) * to_model_[j];
  const double* col = x_ + j * n_;
  const double* e = eta_.memptr();
  double* out = eta_new_.memptr();
  for (arma::uword i = 0; i < n_; ++i) out[i] = e[i] + d * col[i];
  return evaluate(eta_new_);
}

// The group's part moves along with eta; otherwise a later propose_group would rescale an outdated
// contribution.
void glm_likelihood::accept_coordinate(arma::uword j, double from, double to) {
  eta_.swap(eta_new_);
  const double d = (to - from) * to_model_[j];
  const double* col = x_ + j * n_;
  double* part = parts_.colptr(part_[j]);
  for (arma::uword i = 0; i < n_; ++i) part[i] += d * col[i];
}

callback_likelihood::callback_likelihood(SEXP lik_list, double unit, const sampler_frame& f)
    : fn_(likelihood_element(lik_list, "fn")), groups_(f.group_members) {
  SEXP fn = likelihood_element(lik_list, "fn");
  if (!Rf_isFunction(fn)) refuse("the likelihood's `fn` must be a function");
  const R_xlen_t k = Rf_xlength(likelihood_element(lik_list, "scale"));
  to_model_ = unit / vector_field(lik_list, "scale", k);
  theta_ = Rcpp::NumericVector(k);
  beta_.set_size(static_cast<arma::uword>(k));
  beta_new_.set_size(static_cast<arma::uword>(k));
}

// The model's log-likelihood is a function of beta alone (theta is
// recomputed from beta, never updated in place), so the kept value is the
// value at the current point to the last bit, and a chain continued from a
// state calls for what one longer run would have.
double callback_likelihood::call(const arma::vec& beta) {
  double* theta = theta_.begin();
  for (arma::uword j = 0; j < beta.n_elem; ++j) theta[j] = (beta[j] * to_model_[j]);
  const double value = Rcpp::as<double>(fn_(theta_));
  return std::isnan(value) ? minus_infinity : value;
}

double callback_likelihood::reset(const arma::vec& beta) {
  // The test is bitwise, so only an identical point reuses the kept value and saves a call to the
  // R function. Zeros of opposite sign differ, which costs a call but leaves the result right.
  if (known_ && std::memcmp(beta.memptr(), beta_.memptr(), sizeof(double) * beta.n_elem) == 0) {
    return value_;
  }
  value_ = call(beta);
  beta_ = beta;
  known_ = true;
  return value_;
}

double callback_likelihood::propose(const arma::vec& beta) {
  beta_new_ = beta;
  value_new_ = call(beta_new_);
  return value_new_;
}

// Afterwards beta_new_ holds the old point, which does no harm because each proposal overwrites it
// whole.
void callback_likelihood::accept_proposal() {
  beta_.swap(beta_new_);
  value_ = value_new_;
}

// Starts from the current point, so nothing of an earlier rejected proposal remains.
double callback_likelihood::propose_group(arma::uword g, double factor) {
  beta_new_ = beta_;
  for (arma::uword j : groups_[g]) beta_new_[j] *= factor;
  value_new_ = call(beta_new_);
  return value_new_;
}

void callback_likelihood::accept_group(arma::uword, double) { accept_proposal(); }

// Stores the new coefficient itself, not a sum of differences, so it has the same bits as the
// caller's and reset can recognise the point.
double callback_likelihood::propose_coordinate(arma::uword j, double, double to) {
  beta_new_ = beta_;
  beta_new_[j] = to;
  value_new_ = call(beta_new_);
  return value_new_;
}

void callback_likelihood::accept_coordinate(arma::uword, double, double) { accept_proposal(); }

}  // namespace parvolen
