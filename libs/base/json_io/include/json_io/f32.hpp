#pragma once
// Reading a 32-bit float (settings files hold sizes as f32).
#include <json_io/read.hpp>

namespace json_io {

// Any JSON number within f32's finite range, narrowed; a larger magnitude fails with
// "invalid value: floating point `1e39`, expected f32" and any other kind with the usual
// "invalid type: …, expected f32". Narrowed unchecked, such a value would become an infinity
// that no JSON writer can store.
bool read_json(Reader& r, float& v);

// Whether `d` narrows (rounding to nearest) to a finite f32: the range `read_json` accepts.
bool fits_f32(double d);

}  // namespace json_io
