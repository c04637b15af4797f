/*
 * Checks by table when the address of a top-level page counts as trackable.
 */
#include <tuple>

#include <gtest/gtest.h>

#include <ui_webviews_zudiz/url_tracking.hpp>

// Either flag rules out about:blank, whatever its case or surrounding spaces; a fragment makes it
// a different address.
TEST(WebViewUrlTracking, TrackableTable) {
  using ui_webviews_zudiz::top_level_url_is_trackable;
  // url, ignore_blank_url, source is Html, trackable
  const std::tuple<const char*, bool, bool, bool> cases[] = {
      {"https://example.test/", false, false, true},
      {"", false, false, false},
      {" \t\n", true, false, false},
      {"about:blank", false, false, true},
      {"about:blank", true, false, false},
      {"about:blank", false, true, false},
      {"  ABOUT:Blank ", true, false, false},
      {"about:blank#x", true, false, true},
      {"zudiz://localhost/index.html", true, true, true},
  };
  // Flags print as digits, so a failing row reads like "about:blank10".
  for (auto [url, ignore, html, want] : cases) {
    EXPECT_EQ(top_level_url_is_trackable(url, ignore, html), want) << url << ignore << html;
  }
}
