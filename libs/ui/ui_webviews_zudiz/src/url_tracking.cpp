/*
 * Filters the addresses the pump polls before one is reported and becomes the view's source.
 */
#include <ui_webviews_zudiz/url_tracking.hpp>
#include <unicode_text/unicode_text.hpp>

namespace ui_webviews_zudiz {

namespace {

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool top_level_url_is_trackable(std::string_view url, bool ignore_blank_url, bool source_is_html) {
  const auto trimmed = unicode_text::trim(url);
  if (trimmed.empty()) return false;
  // An HTML text's page also reads as "about:blank"; reporting it would overwrite the stored text,
  // so a browser made again would open blank.
  return !((ignore_blank_url || source_is_html) && equals_ascii_nocase(trimmed, "about:blank"));
}

}  // namespace ui_webviews_zudiz
