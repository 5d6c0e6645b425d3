// Row kernels shared by the integer products (C++ only, not part of the
// library's interface): one term "row of R (+)= a x row of B" in 32-bit
// wrapping arithmetic, 16 outputs per step when the rows do not overlap.
#ifndef QSK_MATI_ROW_H
#define QSK_MATI_ROW_H

#include <cstddef>
#include <cstdint>

#include "qsk/vite/math/qsk_vector_isa.h"

namespace qsk_row {

inline int32_t Wrap(uint32_t v) { return static_cast<int32_t>(v); }
inline int32_t MulAdd(int32_t acc, int32_t a, int32_t b) {
  return Wrap(static_cast<uint32_t>(acc) + static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t Mul(int32_t a, int32_t b) { return Wrap(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
inline int32_t Add(int32_t a, int32_t b) { return Wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t Sub(int32_t a, int32_t b) { return Wrap(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
inline int32_t Shl(int32_t b, int s) { return Wrap(static_cast<uint32_t>(b) << s); }

template <typename TB>
bool Overlap(const int32_t *out, int n, const TB *b) {
  auto o0 = reinterpret_cast<uintptr_t>(out), o1 = o0 + static_cast<size_t>(n) * sizeof(int32_t);
  auto b0 = reinterpret_cast<uintptr_t>(b), b1 = b0 + static_cast<size_t>(n) * sizeof(TB);
  return o0 < b1 && b0 < o1;
}

// out[j] = f(b[j]) (Acc false) or out[j] += f(b[j]) (Acc true), j < n.
template <bool Acc, typename TB, typename F>
QSK_INLINE void Blocked(int32_t *__restrict out, int n, const TB *__restrict b, F f) {
  int j = 0;
  for (; j + 16 <= n; j += 16)
    for (int l = 0; l < 16; ++l) {
      const int32_t t = f(static_cast<int32_t>(b[j + l]));
      out[j + l] = Acc ? Add(out[j + l], t) : t;
    }
  for (; j < n; ++j) {
    const int32_t t = f(static_cast<int32_t>(b[j]));
    out[j] = Acc ? Add(out[j], t) : t;
  }
}

template <bool Acc, typename TB, typename F>
QSK_INLINE void Apply(int32_t *out, int n, const TB *b, F f) {
  if (n >= 16 && !Overlap(out, n, b)) {
    Blocked<Acc>(out, n, b, f);
    return;
  }
  for (int j = 0; j < n; ++j) {
    const int32_t t = f(static_cast<int32_t>(b[j]));
    out[j] = Acc ? Add(out[j], t) : t;
  }
}

// The plain term: set (first) or add a x b.
template <typename TB>
QSK_INLINE void Term(bool first, int32_t a, int32_t *out, int n, const TB *b) {
  auto f = [a](int32_t v) { return Mul(a, v); };
  if (first)
    Apply<false>(out, n, b, f);
  else
    Apply<true>(out, n, b, f);
}

// The term with the 0 and 1 short cuts: 0 skips (a first term zero-fills the
// row), 1 copies or adds the row unmultiplied.
template <typename TB>
QSK_INLINE void TermZeroOne(bool first, int32_t a, int32_t *out, int n, const TB *b) {
  if (a == 0) {
    if (first)
      for (int j = 0; j < n; ++j) out[j] = 0;
    return;
  }
  if (a == 1) {
    auto f = [](int32_t v) { return v; };
    if (first)
      Apply<false>(out, n, b, f);
    else
      Apply<true>(out, n, b, f);
    return;
  }
  Term(first, a, out, n, b);
}

// TermZeroOne plus powers of two 2..128 applied as left shifts.
template <typename TB>
QSK_INLINE void TermShift(bool first, int32_t a, int32_t *out, int n, const TB *b) {
  if (a > 1 && a <= 128 && (a & (a - 1)) == 0) {
    int s = 0;
    while ((1 << s) != a) ++s;
    auto f = [s](int32_t v) { return Shl(v, s); };
    if (first)
      Apply<false>(out, n, b, f);
    else
      Apply<true>(out, n, b, f);
    return;
  }
  TermZeroOne(first, a, out, n, b);
}

}  // namespace qsk_row

#endif  // QSK_MATI_ROW_H
