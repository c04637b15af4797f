#include <cmath>
#include <limits>

#include <json_io/f32.hpp>

#include "describe.hpp"

namespace json_io {

bool fits_f32(double d) {
  // Halfway between the largest f32 and the next power of two: from there on a value rounds
  // to infinity (the tie included, as the largest f32 is odd), below it to a finite f32.
  constexpr double kOverflow = 0x1.ffffffp+127;
  static_assert(kOverflow > static_cast<double>(std::numeric_limits<float>::max()));
  return std::fabs(d) < kOverflow;
}

bool read_json(Reader& r, float& v) {
  double d = 0;
  if (!r.read_double(d, "f32")) return false;
  if (!fits_f32(d)) return r.fail(detail::invalid_value(detail::describe_float(d), "f32"));
  v = static_cast<float>(d);
  return true;
}

}  // namespace json_io
