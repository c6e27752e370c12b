// Microsecond arithmetic of the caption job: sums and products saturate at
// the limits of int64 instead of wrapping, and doubles become integers by
// rounding halves away from zero (NaN gives 0).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace korvane::captions {

inline constexpr int64_t kMaxI64 = std::numeric_limits<int64_t>::max();
inline constexpr int64_t kMinI64 = std::numeric_limits<int64_t>::min();

inline int64_t sat_add(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kMaxI64 : kMinI64;
  return out;
}

inline int64_t sat_sub(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? kMaxI64 : kMinI64;
  return out;
}

inline int64_t sat_mul(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_mul_overflow(a, b, &out)) return ((a < 0) != (b < 0)) ? kMinI64 : kMaxI64;
  return out;
}

inline int64_t round_to_i64(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);  // halves away from zero
  if (rounded >= 9223372036854775808.0) return kMaxI64;
  if (rounded < -9223372036854775808.0) return kMinI64;
  return static_cast<int64_t>(rounded);
}

}  // namespace korvane::captions
