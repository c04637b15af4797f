// The front-matter reader's reading of YAML values, shared with the other diagram kinds that
// read small YAML blocks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <yaml-cpp/yaml.h>

namespace mermaid_to_svg::config::detail {

// A scalar's text: a string as it is, a boolean as "true"/"false", a number in its decimal
// form; absent for null, sequences, mappings and tagged values.
std::optional<std::string> yaml_scalar_text(const YAML::Node& value);

// True when the YAML nests deeper than the reader is allowed to descend.
bool yaml_too_deep(std::string_view yaml);

}  // namespace mermaid_to_svg::config::detail
