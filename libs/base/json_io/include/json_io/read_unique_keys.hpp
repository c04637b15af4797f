#pragma once
// Reading a record from text in one pass while refusing repeated keys everywhere in it.
#include <concepts>
#include <expected>
#include <string_view>
#include <utility>

#include <json_io/read.hpp>

namespace json_io {

namespace detail {
bool run_text_unique_keys(std::string_view text, Body body, void* out, ReadError& err);
}  // namespace detail

// A record type read on a hot path may come with a reader of its own for the usual shape of
// its text, found by argument-dependent lookup:
//   bool read_usual_text(std::string_view text, T& out);
// It returns true only when it has read the whole document and `out` holds what the general
// pass below would give; for anything else (a shape it does not handle, an error) it returns
// false without a message, and the general pass reads the document afresh.
template <class T>
concept HasUsualTextReader = requires(std::string_view text, T& out) {
  { read_usual_text(text, out) } -> std::same_as<bool>;
};

// As from_text, and a key given twice in any object refuses the document, in the parts the
// record does not read as well ("duplicate field `key`"): a success is a document that
// parse_value_unique_keys takes, read in one pass. An object of more than 64 keys is refused
// too (the check grows with the square of its size): for hot paths whose callers then take the
// tree of parse_value_unique_keys, as for any other failure.
template <class T>
[[nodiscard]] std::expected<T, ReadError> from_text_unique_keys(std::string_view text) {
  std::expected<T, ReadError> out{std::in_place};
  if constexpr (HasUsualTextReader<T>) {
    if (read_usual_text(text, *out)) return out;
    *out = T{};  // nothing the usual reader left half-filled reaches the general pass
  }
  ReadError err;
  if (!detail::run_text_unique_keys(
          text, [](Reader& r, void* p) { return read_json(r, *static_cast<T*>(p)); }, &*out, err))
    return std::unexpected(std::move(err));
  return out;
}

}  // namespace json_io
