// Checks every SVG a test makes: it parses as XML and loads in Qt SVG.
#pragma once

#include <string>

namespace mermaid_svg_testing {

// Empty when the SVG is well-formed XML and Qt SVG accepts it, else what went wrong.
std::string svg_problem(const std::string& svg);

}  // namespace mermaid_svg_testing
