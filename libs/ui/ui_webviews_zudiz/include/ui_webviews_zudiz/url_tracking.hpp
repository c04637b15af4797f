#pragma once
// Which top-level addresses of a web view are reported as its current URL.
#include <string_view>

namespace ui_webviews_zudiz {

// Not empty after trimming white space, and not "about:blank" (ASCII case ignored) while
// blank pages are ignored or the view shows an HTML text.
bool top_level_url_is_trackable(std::string_view url, bool ignore_blank_url, bool source_is_html);

}  // namespace ui_webviews_zudiz
