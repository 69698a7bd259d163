/*
 * Allocates R matrices for the draws, fills them by row and hands them back in a named list
 * without copying. The constructor sends its request through R's unwind protection and throws C++
 * exceptions only once R has returned. Each matrix stays preserved until the storage that owns it
 * is destroyed, so the result list has to be built before that.
 */
#include "storage.h"

#include "arguments.h"

#include <cstring>
#include <new>
#include <stdexcept>

namespace parvolen {
namespace {

// Carries the sizes in and the matrix out through the one void pointer that R's callbacks take.
struct storage_request {
  R_xlen_t n;
  int rows;
  int cols;
  SEXP out;
};

SEXP allocate_matrix(void* d) {
  storage_request* r = static_cast<storage_request*>(d);
  SEXP x = PROTECT(Rf_allocVector(REALSXP, r->n));
  SEXP dim = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(dim)[0] = r->rows;
  INTEGER(dim)[1] = r->cols;
  Rf_setAttrib(x, R_DimSymbol, dim);
  UNPROTECT(2);
  r->out = x;
  return x;
}

// An R allocation failure becomes std::bad_alloc; any other jump out of R (an
// interrupt) passes through the unwind protection, so neither jumps over the
// destructors of the call.
SEXP allocate_storage(void* d) {
  storage_request* r = static_cast<storage_request*>(d);
  R_tryCatchError(
      allocate_matrix, d,
      [](SEXP, void* d) -> SEXP {
        static_cast<storage_request*>(d)->out = R_NilValue;
        return R_NilValue;
      },
      d);
  // Preserved while still under the unwind protection: allocate_matrix has already taken the
  // matrix off the protect stack, and preserving it allocates too.
  if (r->out != R_NilValue) R_PreserveObject(r->out);
  return r->out;
}

}  // namespace

draw_storage::draw_storage(arma::uword rows, arma::uword cols)
    : data_(R_NilValue), mem_(nullptr), rows_(rows), cols_(cols) {
  // Multiplied in 64 bits: 100000 x 50000 gives 5000000000, which is refused, where a 32-bit
  // product would wrap to a smaller size.
  const unsigned long long n = static_cast<unsigned long long>(rows) * cols;
  if (n > 0xFFFFFFFFULL) {
    throw std::logic_error(
        "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD");
  }
  storage_request req = {static_cast<R_xlen_t>(n), static_cast<int>(rows), static_cast<int>(cols),
                         R_NilValue};
  SEXP out = Rcpp::unwindProtect(allocate_storage, &req);
  if (out == R_NilValue) throw std::bad_alloc();
  data_ = out;
  mem_ = REAL(data_);
  // R leaves the contents of a new double vector unset; rows not yet stored read as zero.
  if (n > 0) std::memset(mem_, 0, n * sizeof(double));
}

draw_storage::draw_storage(draw_storage&& other) noexcept
    : data_(other.data_), mem_(other.mem_), rows_(other.rows_), cols_(other.cols_) {
  // The emptied source skips the release in its destructor, so the matrix is released once.
  other.data_ = R_NilValue;
  other.mem_ = nullptr;
}

draw_storage::~draw_storage() {
  if (data_ != R_NilValue) R_ReleaseObject(data_);
}

void draw_storage::copy_row(arma::uword r, const arma::vec& v, double scale) {
  if (r >= rows_) throw std::out_of_range("Mat::row(): index out of bounds");
  if (v.n_elem != cols_) {
    throw std::logic_error(size_mismatch("copy into submatrix", 1, cols_, 1, v.n_elem));
  }
  const double* src = v.memptr();
  // R stores matrices by column, so neighbours in a row lie rows_ apart: with 4 rows, row 1 fills
  // elements 1, 5 and 9.
  double* dst = mem_ + r;
  if (scale == 1.0) {
    for (arma::uword c = 0; c < cols_; ++c, dst += rows_) *dst = src[c];
  } else {
    for (arma::uword c = 0; c < cols_; ++c, dst += rows_) *dst = src[c] * scale;
  }
}

Rcpp::List make_result_list(const std::vector<list_entry>& entries) {
  // Built under unwind protection: an allocation failure unwinds the call.
  SEXP out = Rcpp::unwindProtect(
      [](void* d) -> SEXP {
        const std::vector<list_entry>& e = *static_cast<const std::vector<list_entry>*>(d);
        const R_xlen_t n = static_cast<R_xlen_t>(e.size());
        // Protected because the names and their strings are allocated while the list is being
        // filled.
        SEXP list = PROTECT(Rf_allocVector(VECSXP, n));
        SEXP names = PROTECT(Rf_allocVector(STRSXP, n));
        for (R_xlen_t i = 0; i < n; ++i) {
          SET_VECTOR_ELT(list, i, e[i].draws ? e[i].draws->sexp() : R_NilValue);
          SET_STRING_ELT(names, i, Rf_mkChar(e[i].name));
        }
        Rf_setAttrib(list, R_NamesSymbol, names);
        UNPROTECT(2);
        return list;
      },
      const_cast<std::vector<list_entry>*>(&entries));
  return Rcpp::List(out);
}

}  // namespace parvolen
