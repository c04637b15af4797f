#pragma once
// Parsing into a Boost.JSON value by the text reader's rules: the nesting limit of 128 levels
// (Boost's own default is 32), numbers correctly rounded and those beyond the double range
// refused, the same messages with their positions. Include only where a parsed value is needed.
#include <expected>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace json_io {

// The parsed value, or the reader's message with its position ("expected value at line 1
// column 1") when the text is not one JSON document. A key given twice keeps its first place
// and the later value, as a kept raw value read from text does.
[[nodiscard]] std::expected<boost::json::value, std::string> parse_value(std::string_view text);

// The same, but a key given twice in any object refuses the document ("duplicate field
// `key`"). For outside text whose records are then read from the tree: the tree keeps one
// member of a repeated key, so the record readers could no longer refuse the repeat.
[[nodiscard]] std::expected<boost::json::value, std::string> parse_value_unique_keys(std::string_view text);
// The same into `storage` (an arena for one message, say) rather than the default storage.
[[nodiscard]] std::expected<boost::json::value, std::string> parse_value_unique_keys(std::string_view text,
                                                                                     boost::json::storage_ptr storage);

// Checks, without building anything, that `text` is a document parse_value_unique_keys takes.
// When it is an object, `member` is called with each of its keys (unescaped) and the text of
// that key's value, in document order, each as soon as its value has been read. False when the
// text is not such a document, and also for any object of very many keys, which is left to
// parse_value_unique_keys: it gives the outcome (and the message) in every false case.
using ScanMember = void (*)(void* ctx, std::string_view key, std::string_view value);
bool scan_unique_keys(std::string_view text, ScanMember member, void* ctx);

}  // namespace json_io
