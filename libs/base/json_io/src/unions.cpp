// Unions that must see a whole value before they know how to read it: internally tagged,
// untagged, and unit variants given by name.
#include <boost/json/value.hpp>

#include <json_io/read.hpp>
#include <json_io/value.hpp>

#include "content.hpp"
#include "describe.hpp"

namespace json_io {
namespace {

namespace bj = boost::json;

// The value the reader stands on: in place when the reader holds a tree, else read into
// `held`. `in_place` tells the caller to step over it afterwards.
const bj::value* whole_value(Reader& r, JsonValue& held, bool& in_place) {
  // A reader that holds no tree gives null here and so does a `ValueReader` that has failed; the
  // latter then falls to `read_raw`, which refuses too, so the failure still reaches the caller.
  if (const bj::value* v = r.current()) {
    in_place = true;
    return v;
  }
  in_place = false;
  // The result points into `held`, so the caller must keep `held` alive for as long as it uses the
  // pointer.
  if (!r.read_raw(held)) return nullptr;
  return &held.get();
}

std::string_view as_view(const bj::string& s) { return {s.data(), s.size()}; }

// `expected` goes in verbatim because `expected_names` has already put the backticks around each
// name.
std::string unknown_variant(std::string_view given, std::string_view expected) {
  std::string m = "unknown variant `";
  m += detail::clip_outside(given);
  m += "`, expected ";
  m += expected;
  return m;
}

std::string missing_field(std::string_view key) {
  std::string m = "missing field `";
  m += key;
  m += '`';
  return m;
}

// Variants are recast as `UnitName` so that tagged unions and unit variants word their lists
// alike.
std::string tag_list(const TaggedUnion& desc) {
  std::vector<UnitName> names;
  names.reserve(desc.variants.size());
  for (const auto& v : desc.variants) names.push_back(UnitName{v.tag, v.alias});
  return expected_names(names);
}

// The variant a tag value names, or the message why it names none.
const Variant* find_variant(const bj::value& tag, const TaggedUnion& desc, std::string& error) {
  if (!tag.is_string()) {
    error = detail::invalid_type(detail::describe_value(tag), "variant identifier");
    return nullptr;
  }
  const std::string_view given = as_view(tag.get_string());
  for (const auto& v : desc.variants) {
    // An empty alias means there is none; without that test a tag of "" would match the first
    // variant that has no alias.
    if (v.tag == given || (!v.alias.empty() && v.alias == given)) return &v;
  }
  error = unknown_variant(given, tag_list(desc));
  return nullptr;
}

}  // namespace

// An alias comes just before its own name and counts as an entry: A with alias a, plus B, gives
// "one of `a`, `A`, `B`", while A with alias a alone gives "`a` or `A`".
std::string expected_names(std::span<const UnitName> names) {
  std::vector<std::string_view> all;
  for (const auto& n : names) {
    if (!n.alias.empty()) all.push_back(n.alias);
    all.push_back(n.name);
  }
  std::string s;
  if (all.empty()) return "there are no variants";
  if (all.size() == 1) return "`" + std::string(all[0]) + "`";
  if (all.size() == 2) return "`" + std::string(all[0]) + "` or `" + std::string(all[1]) + "`";
  s = "one of ";
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i) s += ", ";
    s += '`';
    s += all[i];
    s += '`';
  }
  return s;
}

// Peeking first refuses scalars before the whole value is read. An object goes to the variant's
// body with its tag member still in it; an array goes with its first element hidden, so ["circle",
// 2] lets the body start at 2.
bool read_internally_tagged(Reader& r, void* union_object, const TaggedUnion& desc) {
  Kind k = Kind::Null;
  if (!r.peek(k)) return false;
  if (k != Kind::Object && k != Kind::Array) {
    std::string expected = "internally tagged enum ";
    expected += desc.name;
    return r.invalid_type(expected);
  }
  JsonValue held;
  bool in_place = false;
  const bj::value* v = whole_value(r, held, in_place);
  if (!v) return false;

  const bj::value* tag = nullptr;
  if (v->is_object()) {
    // The first key equal to the tag key wins, wherever it stands; the rest stay unread.
    for (const auto& kv : v->get_object()) {
      if (as_view(kv.key()) == desc.tag_key) {
        tag = &kv.value();
        break;
      }
    }
  } else if (!v->get_array().empty()) {
    // An empty array leaves `tag` null and is reported as a missing field, like an object without
    // the key.
    tag = &v->get_array()[0];
  }
  if (!tag) return r.fail(missing_field(desc.tag_key));
  std::string error;
  const Variant* variant = find_variant(*tag, desc, error);
  if (!variant) return r.fail(std::move(error));

  ReadError err;
  if (!detail::run_content(*v, variant->read, union_object, err, v->is_array())) return r.fail(std::move(err.message));
  // The body ran on a reader of its own, so `r` still stands on an in-place value and must step
  // over it; `read_raw` has already consumed a held one.
  return in_place ? r.skip() : true;
}

// Forms are tried in the order of `desc.forms` and the first success wins, so a lenient form
// placed early hides later ones. Each try starts again at the root with a fresh error, which is
// dropped on failure.
bool read_untagged(Reader& r, void* union_object, const UntaggedUnion& desc) {
  JsonValue held;
  bool in_place = false;
  const bj::value* v = whole_value(r, held, in_place);
  if (!v) return false;
  for (auto form : desc.forms) {
    ReadError err;
    if (detail::run_content(*v, form, union_object, err, false)) return in_place ? r.skip() : true;
  }
  std::string m = "data did not match any variant of untagged enum ";
  m += desc.name;
  return r.fail(std::move(m));
}

// Accepts "A", {"A": null} and {"A": {}}. `index` is set as soon as the name matches, before the
// member's value is checked, so it means something only when the call returns true.
bool read_unit_variant(Reader& r, std::span<const UnitName> names, std::size_t& index) {
  JsonValue held;
  bool in_place = false;
  const bj::value* v = whole_value(r, held, in_place);
  if (!v) return false;
  auto lookup = [&](std::string_view given) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i].name == given || (!names[i].alias.empty() && names[i].alias == given)) {
        index = i;
        return true;
      }
    }
    return r.fail(unknown_variant(given, expected_names(names)));
  };
  if (v->is_string()) {
    if (!lookup(as_view(v->get_string()))) return false;
  } else if (v->is_object()) {
    const auto& obj = v->get_object();
    // This also keeps `obj.begin()` below from being dereferenced on an empty object.
    if (obj.size() != 1) return r.fail(detail::invalid_value("map", "map with a single key"));
    const auto& kv = *obj.begin();
    if (!lookup(as_view(kv.key()))) return false;
    const bj::value& unit = kv.value();
    if (!unit.is_null() && !(unit.is_object() && unit.get_object().empty()))
      return r.fail(detail::invalid_type(detail::describe_value(unit), "unit"));
  } else {
    return r.fail(detail::invalid_type(detail::describe_value(*v), "string or map"));
  }
  return in_place ? r.skip() : true;
}

}  // namespace json_io
