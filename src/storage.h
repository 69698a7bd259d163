// The stored draws: R double matrices filled row by row in place, so that the
// draws are held once (the returned list hands these very vectors back to
// R), and the named list that returns them.
#ifndef PARVOLEN_STORAGE_H
#define PARVOLEN_STORAGE_H

#include <RcppArmadillo.h>

#include <vector>

namespace parvolen {

class draw_storage {
 public:
  draw_storage(arma::uword rows, arma::uword cols);
  draw_storage(draw_storage&& other) noexcept;
  ~draw_storage();
  draw_storage(const draw_storage&) = delete;
  draw_storage& operator=(const draw_storage&) = delete;
  draw_storage& operator=(draw_storage&&) = delete;
  // Row r = v; `scale` multiplies every entry (a power of two: exact).
  void copy_row(arma::uword r, const arma::vec& v, double scale = 1.0);
  SEXP sexp() const { return data_; }

 private:
  SEXP data_;  // preserved while the storage lives
  double* mem_;
  arma::uword rows_;
  arma::uword cols_;
};

// One entry of a result list: a name and a matrix, or R's NULL.
struct list_entry {
  const char* name;
  const draw_storage* draws;
};

Rcpp::List make_result_list(const std::vector<list_entry>& entries);

}  // namespace parvolen

#endif
