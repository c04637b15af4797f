#pragma once
// Members of parsed provider events, read by shape: a missing member, a value that is not an
// object, or a member of another kind all count as absent.
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace zorvik::json_members {

inline const boost::json::value* member(const boost::json::value& v, std::string_view key) {
  const auto* o = v.if_object();
  return o ? o->if_contains(key) : nullptr;
}

inline std::optional<std::string> string_member(const boost::json::value& v, std::string_view key) {
  const auto* m = member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return std::string(m->get_string());
}

}  // namespace zorvik::json_members
