#pragma once
// Lenient members for field tables. The host's command lines, model-list replies and the
// model's own history are read by shape: a member of the expected JSON kind is taken, a
// member of any other kind counts as absent and is passed over, never as an error. Wrapping
// a record in `Object` also keeps the field table's array form away, so an array where an
// object belongs is passed over too.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <json_io/read.hpp>

namespace zorvik::loose {

template <class T, json_io::Kind K>
struct IfKind {
  std::optional<T> value;
};

template <class T, json_io::Kind K>
bool read_json(json_io::Reader& r, IfKind<T, K>& v) {
  json_io::Kind k{};
  if (!r.peek(k)) return false;
  if (k != K) return r.skip();
  v.value.emplace();
  return read_json(r, *v.value);
}

using String = IfKind<std::string, json_io::Kind::String>;
using Bool = IfKind<bool, json_io::Kind::Bool>;
template <class T>
using Object = IfKind<T, json_io::Kind::Object>;
template <class T>
using Array = IfKind<std::vector<T>, json_io::Kind::Array>;

// Whether an array has at least one element; the elements themselves are not read.
struct NonEmpty {
  bool any = false;
};

// The text of a string member, empty when it was absent or of another kind.
inline std::string_view or_empty(const String& s) { return s.value ? std::string_view(*s.value) : std::string_view(); }

inline bool read_json(json_io::Reader& r, NonEmpty& v) {
  if (!r.begin_array("a sequence")) return false;
  for (;;) {
    bool has = false;
    if (!r.next_element(has)) return false;
    if (!has) return r.end_array();
    v.any = true;
    if (!r.skip()) return false;
  }
}

}  // namespace zorvik::loose
