// What every diagram writer writes the same way: XML escaping and the two number forms.
#pragma once

#include <string>
#include <string_view>

namespace mermaid_to_svg::svg_text {

// How an escaper writes the apostrophe; the other four replacements are the same for all.
enum class Apostrophe { Numeric, Named, Kept };  // "&#39;", "&apos;", unchanged

// Escapes "&", "<", ">", the double quote and (per `apostrophe`) the apostrophe. Characters
// that XML 1.0 forbids and malformed UTF-8 come out as U+FFFD.
std::string escape_xml(std::string_view text, Apostrophe apostrophe);

// Appends the shortest decimal form that reads back to `value`, without exponent or a
// trailing ".0" ("16", "0.8", "-0"); "NaN", "inf", "-inf" for the non-finite values.
void append_plain(std::string& out, double value);
std::string plain(double value);

// Appends `value` with exactly `digits` digits after the point, rounded from the exact
// binary value (a tie to even); a negative value that rounds to zero keeps its sign.
void append_fixed(std::string& out, double value, int digits);
std::string fixed(double value, int digits);

// Valid UTF-8 with NUL and every malformed byte sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view text);

}  // namespace mermaid_to_svg::svg_text
