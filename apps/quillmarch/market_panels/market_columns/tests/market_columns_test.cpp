/*
 * Checks the column functions against key lists written out by hand, so a change to the table's
 * order or keys fails here as well as a change in the logic. Passing an empty order makes a case
 * start from the default order. Results are compared in the stored form of 15 keys, where the
 * movable columns start at index 3.
 */
#include <gtest/gtest.h>

#include <quillmarch/market_columns.hpp>

namespace {

namespace mc = quillmarch::market_columns;
using Keys = mc::Keys;

Keys keys_of(const std::vector<mc::MarketColumnSpec>& specs) {
  Keys out;
  for (const auto& s : specs) out.emplace_back(s.key);
  return out;
}

const Keys kDefault = {"idx",   "mark", "chgpct", "chgabs", "funding_1h", "funding_apr", "oi",
                       "oival", "vlm",  "oracle", "lev",    "type",       "provider"};
const Keys kStoredDefault = {"fav", "idx",   "name", "mark",   "chgpct", "chgabs", "funding_1h", "funding_apr",
                             "oi",  "oival", "vlm",  "oracle", "lev",    "type",   "provider"};

TEST(MarketColumns, VisibleKeysAndOrder) {
  EXPECT_EQ(mc::visible_keys(std::nullopt), kDefault);
  // An empty list is not the same as no setting: it shows nothing.
  EXPECT_EQ(mc::visible_keys(Keys{}), Keys{});
  EXPECT_EQ(mc::visible_keys(Keys{"vlm", "mark", "vlm", "bogus", "fav"}), (Keys{"mark", "vlm"}));

  EXPECT_EQ(keys_of(mc::ordered_specs(Keys{})), kDefault);
  // "idx" is listed second but still comes first; the unlisted keys follow in table order.
  EXPECT_EQ(keys_of(mc::ordered_specs(Keys{"vlm", "idx", "mark"})),
            (Keys{"idx", "vlm", "mark", "chgpct", "chgabs", "funding_1h", "funding_apr", "oi", "oival", "oracle", "lev",
                  "type", "provider"}));
  // Both stored forms read back as the same order.
  EXPECT_EQ(keys_of(mc::ordered_specs(kStoredDefault)), kDefault);
  // Here "name" stands before "idx", which makes no difference because neither takes part in the
  // sort.
  const Keys header_form = {"fav", "name", "idx", "oi", "mark", "vlm", "chgpct"};
  EXPECT_EQ(keys_of(mc::ordered_specs(header_form)),
            (Keys{"idx", "oi", "mark", "vlm", "chgpct", "chgabs", "funding_1h", "funding_apr", "oival", "oracle", "lev",
                  "type", "provider"}));
}

TEST(MarketColumns, MovedClampsAndSwaps) {
  struct Case {
    const char* key;
    std::int64_t step;
    Keys expected;
  };
  Keys up_chg = kStoredDefault;
  std::swap(up_chg[3], up_chg[4]);  // chgpct before mark
  Keys big = kStoredDefault;
  // A swap, not a shift: index 3 is "mark" and index 14 "provider", and the columns between them
  // keep their places.
  std::swap(big[3], big[14]);  // mark swapped with the last, the middle stays
  // The first two cases run into the ends of the allowed range, and the next three are refused
  // outright: a fixed column, an unknown key and a zero step.
  const Case cases[] = {
      {"mark", -1, kStoredDefault},
      {"provider", +1, kStoredDefault},
      {"idx", 3, kStoredDefault},
      {"bogus", 1, kStoredDefault},
      {"mark", 0, kStoredDefault},
      {"chgpct", -1, up_chg},
      {"mark", 1, up_chg},
      {"mark", INT64_MAX, big},
      {"provider", INT64_MIN,
       [] {
         // The same list as big, reached from the other end: "provider" with the smallest possible
         // step stops at the first movable place and trades with "mark".
         Keys k = kStoredDefault;
         std::swap(k[3], k[14]);
         return k;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.step));
    EXPECT_EQ(mc::moved(Keys{}, c.key, c.step), c.expected);
  }
}

TEST(MarketColumns, DroppedPlacesBeforeOrAfterTheTarget) {
  const auto vlm_on_mark = mc::dropped(Keys{}, "vlm", "mark");
  EXPECT_EQ(Keys(vlm_on_mark.begin(), vlm_on_mark.begin() + 6), (Keys{"fav", "idx", "name", "vlm", "mark", "chgpct"}));
  // Dragging to the right lands after the target, whereas the drag to the left above landed before
  // it.
  const auto mark_on_vlm = mc::dropped(Keys{}, "mark", "vlm");
  auto at = std::find(mark_on_vlm.begin(), mark_on_vlm.end(), "oival");
  ASSERT_NE(at, mark_on_vlm.end());
  EXPECT_EQ(Keys(at, at + 4), (Keys{"oival", "vlm", "mark", "oracle"}));
  // "idx" can be neither dragged nor a target, and an unknown target changes nothing; the default
  // order comes back in stored form.
  EXPECT_EQ(mc::dropped(Keys{}, "idx", "mark"), kStoredDefault);
  EXPECT_EQ(mc::dropped(Keys{}, "mark", "idx"), kStoredDefault);
  EXPECT_EQ(mc::dropped(Keys{}, "mark", "bogus"), kStoredDefault);
}

TEST(MarketColumns, ToggledKeepsSpecOrder) {
  EXPECT_EQ(mc::toggled(Keys{"mark"}, "mark"), Keys{});
  // The added key takes its table place ahead of "vlm", not the end of the list.
  EXPECT_EQ(mc::toggled(Keys{"vlm"}, "mark"), (Keys{"mark", "vlm"}));
  const Keys odd = {"zz", "vlm", "vlm"};
  EXPECT_EQ(mc::toggled(odd, "name"), odd);           // not a listed key: untouched, not normalised
  EXPECT_EQ(mc::toggled(odd, "vlm"), (Keys{"vlm"}));  // first occurrence removed only
}

}  // namespace
