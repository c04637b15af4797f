// Diagram text in the Mermaid syntax to one standalone SVG text. Pure: every call works on
// its arguments only and may run on any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <mermaid_to_svg/error.hpp>
#include <mermaid_to_svg/theme.hpp>

namespace mermaid_to_svg {

// True when the fence language, lower-cased, is "mermaid" or begins with "mermaid " (a
// space). Nothing is trimmed.
bool is_mermaid_diagram(std::string_view language);

// The diagram (front matter allowed) as SVG. A given theme wins over the front matter's.
[[nodiscard]] std::expected<std::string, error::MermaidError> render_mermaid_to_svg(
    std::string_view text, const std::optional<theme::MermaidTheme>& theme = std::nullopt);

}  // namespace mermaid_to_svg
