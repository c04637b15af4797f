// Checks every SVG a test makes: it parses as XML and loads in Qt SVG. Also what the tests of
// several diagram kinds do alike: drawing through the entry on many threads, labels and theme
// variables that must not carry markup into the picture, and a thread with a small stack.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <mermaid_to_svg/error.hpp>

namespace mermaid_svg_testing {

// Empty when the SVG is well-formed XML and Qt SVG accepts it, else what went wrong.
std::string svg_problem(const std::string& svg);

// A writer's result: the SVG, expected to pass svg_problem, or "error: " and the error.
std::string checked_svg(const std::expected<std::string, mermaid_to_svg::error::MermaidError>& r);

// A parser's result: "ok", or the error.
template <class T>
std::string outcome_of(const std::expected<T, mermaid_to_svg::error::MermaidError>& r) {
  return r ? "ok" : r.error().to_string();
}

inline bool has(const std::string& svg, std::string_view part) { return svg.find(part) != std::string::npos; }

// How often `part` occurs in `svg`, overlapping occurrences counted.
inline std::size_t count(const std::string& svg, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = svg.find(part); at != std::string::npos; at = svg.find(part, at + 1)) ++n;
  return n;
}

// Renders `text` through the entry, expecting a valid SVG and the same one when a front
// matter, a comment and a blank line come first. The SVG; empty when it failed.
std::string expect_draws_through_entry(const std::string& text);

// Each of `texts` rendered through the entry on four threads, three rounds each: what every
// thread rendered in its last round, an error as an empty text.
std::vector<std::vector<std::string>> render_on_threads(const std::vector<std::string>& texts);

// A label with markup, quotes, an ampersand, control characters and malformed UTF-8.
inline const std::string kOddLabel = "a<b>\"q\"'&\x01\x7F\xC3\x28\xED\xA0\x80";

// Renders `text` (which uses kOddLabel in its labels) through the entry, expecting a valid
// SVG without the label's markup or control characters. The SVG; empty when it failed.
std::string expect_labels_contained(const std::string& text);

// Renders `text` (whose front matter sets theme variables to markup) through the entry,
// expecting a valid SVG with no script or event handler in it.
void expect_theme_variables_carry_only_colours(const std::string& text);

// Runs `f` on a thread with a 256 KiB stack: deep input must not recurse.
void on_small_stack(const std::function<void()>& f);

}  // namespace mermaid_svg_testing
