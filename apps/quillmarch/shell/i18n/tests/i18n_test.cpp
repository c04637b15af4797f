/*
 * Checks the compiled-in catalogue against a separately written list of texts, then the locale
 * fallback, placeholder filling and lookups during a locale switch. The current locale is
 * process-wide, so tests set the one they need and the fixture puts "en" back afterwards. Exact
 * expected strings are used throughout, which means a changed catalogue text must be changed here
 * as well.
 */
#include <atomic>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/i18n.hpp>
#include <quillmarch/i18n_backend.hpp>

namespace quillmarch {
namespace {

struct ExpectedRow {
  const char* key;
  const char* en;  // nullptr: the key has no English text and shows itself
  const char* zh_cn;
};

// The texts each key must show, written out apart from the catalogue so that a changed or
// lost text fails here.
const ExpectedRow kExpectedRows[] = {
#include "catalogue_texts.inc"
};

// Restores the process-wide locale after each test.
class I18n : public ::testing::Test {
 protected:
  void TearDown() override { set_locale("en"); }
};

// Both directions are covered: catalogue keys must be in the list, and listed rows must show their
// texts through t().
TEST_F(I18n, CatalogueHoldsEveryKeyInBothLocales) {
  const auto& backend = i18n_backend();
  ASSERT_EQ(backend.size(), 2u);
  // One fewer than in "zh-CN": exactly one row has no English text.
  EXPECT_EQ(backend.at("en").size(), 585u);
  EXPECT_EQ(backend.at("zh-CN").size(), 586u);
  ASSERT_EQ(std::size(kExpectedRows), 586u);

  const std::regex key_form("[a-z0-9_]{3,32}");
  std::set<std::string> listed;
  std::string_view previous;
  for (const auto& row : kExpectedRows) {
    // The left side is a string_view, so contents are compared, not pointers. The empty start
    // value lets the first row pass, and the strict order also rejects duplicates.
    EXPECT_LT(previous, row.key) << "rows must be unique and in byte order";
    previous = row.key;
    listed.insert(row.key);
  }
  for (const auto& [key, text] : backend.at("zh-CN")) {
    EXPECT_TRUE(std::regex_match(std::string(key), key_form)) << key;
    EXPECT_TRUE(listed.contains(std::string(key))) << key;
    EXPECT_FALSE(text.empty()) << key;
    EXPECT_EQ(text.find('\t'), std::string_view::npos) << key;
    EXPECT_EQ(text.find('\n'), std::string_view::npos) << key;
  }

  for (const auto& row : kExpectedRows) {
    set_locale("zh-CN");
    EXPECT_EQ(t(row.key), row.zh_cn) << row.key;
    set_locale("en");
    // "zh-CN" is not a fallback of "en", so a row without English text shows its key here.
    EXPECT_EQ(t(row.key), row.en != nullptr ? row.en : row.key) << row.key;
    EXPECT_EQ(backend.at("en").contains(row.key), row.en != nullptr) << row.key;
  }
}

TEST_F(I18n, BothLocalesOfAKeyUseTheSamePlaceholders) {
  const std::regex placeholder("%\\{([a-z]+)\\}");
  auto names = [&](std::string_view text) {
    std::set<std::string> out;
    // The regex iterators point into this string, so it has to be a named copy that outlives the
    // loop.
    const std::string s(text);
    for (auto it = std::sregex_iterator(s.begin(), s.end(), placeholder); it != std::sregex_iterator(); ++it) {
      // Group 1 is the bare name, "n" for "%{n}". Using a set ignores order and repeats, which may
      // differ between languages.
      out.insert((*it)[1]);
    }
    return out;
  };
  const auto& en = i18n_backend().at("en");
  for (const auto& [key, zh] : i18n_backend().at("zh-CN")) {
    // The month title differs on purpose: English shows 2025-03 and Chinese 2025年3月, so one takes
    // the padded month and the other the plain one. Keys without English text have nothing to
    // compare.
    if (key == "sm_cal_month" || !en.contains(key)) continue;
    EXPECT_EQ(names(en.at(key)), names(zh)) << key;
  }
}

TEST_F(I18n, FallbackChain) {
  struct Case {
    const char* locale;
    const char* key;
    std::optional<std::string_view> expected;
  };
  // "zh-TW" goes to "zh", which has no table, and then to English; it never reaches "zh-CN". "-"
  // has the empty tag as its parent and ends at English too. "ai_proxy_on" has only a Chinese
  // text, so it is found under "zh-CN" but not under "en".
  const Case cases[] = {
      {"zh-CN", "ab_clock", "时钟"},
      {"en", "ab_clock", "Clock"},
      {"zh-CN-x-test", "ab_clock", "时钟"},
      {"zh-CN-x-x-foo", "ab_clock", "时钟"},
      {"zh", "ab_clock", "Clock"},
      {"zh-TW", "ab_clock", "Clock"},
      {"zh-Hant", "ab_clock", "Clock"},
      {"fr-FR", "ab_clock", "Clock"},
      {"", "ab_clock", "Clock"},
      {"-", "ab_clock", "Clock"},
      {"en", "ai_proxy_on", std::nullopt},
      {"zh-CN", "ai_proxy_on", "已启用"},
      {"zh-CN", "no_such_key", std::nullopt},
      {"en", "no_such_key", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_i18n_try_translate(c.locale, c.key), c.expected) << c.locale << " " << c.key;
  }
  // The exact lookup does not walk the chain, so "zh" finds nothing even though "zh-CN" has the
  // key.
  EXPECT_EQ(_i18n_backend_translate("zh", "ab_clock"), std::nullopt);
  EXPECT_EQ(_i18n_backend_translate("zh-CN", "ab_clock"), "时钟");
}

TEST_F(I18n, MissingKeysShowTheKey) {
  for (const char* loc : {"en", "zh-CN"}) {
    set_locale(loc);
    EXPECT_EQ(t("no_such_key"), "no_such_key");
  }
  set_locale("en");
  EXPECT_EQ(t("ai_proxy_on"), "ai_proxy_on");
}

TEST_F(I18n, PlaceholderFilling) {
  struct Case {
    const char* locale;
    const char* key;
    // The pairs only view their text; here they point at string literals, which live as long as
    // the program.
    std::vector<TextArg> args;
    const char* expected;
  };
  // Names match by exact case, so "N" does not fill "%{n}", and of two pairs named "n" the first
  // wins. In "%{a}%{b}%" the empty value removes its placeholder and the lone "%" at the end
  // stays, giving "1%".
  const Case cases[] = {
      {"en", "news_time_minutes", {{"n", "5"}}, "5m ago"},
      {"zh-CN", "news_time_minutes", {{"n", "5"}}, "5 分钟前"},
      {"en", "sm_cal_month", {{"y", "2025"}, {"m", "3"}, {"mm", "03"}}, "2025-03"},
      {"zh-CN", "sm_cal_month", {{"y", "2025"}, {"m", "3"}, {"mm", "03"}}, "2025年3月"},
      {"en", "snd_volume", {{"v", "80"}}, "Volume 80%"},
      {"en", "fl_status_ok", {{"n", "1"}, {"n", "2"}}, "1 fills"},
      {"en", "fl_status_ok", {}, "%{n} fills"},
      {"en", "fl_status_ok", {{"N", "3"}}, "%{n} fills"},
      // A value is inserted as it stands, never scanned again.
      {"en", "fl_status_ok", {{"n", "%{n}"}}, "%{n} fills"},
      {"en", "al_fired_toast", {{"coin", "BTC"}, {"dir", "↑"}, {"px", "%{coin}"}}, "Alert: BTC ↑ target, now %{coin}"},
      // Braces without a percent sign are plain text.
      {"en",
       "al_body_ph",
       {{"coin", "X"}},
       "POST body template (optional): {coin} {price} {value} {metric} {op} {time}"},
      // A key used as its own text is filled too.
      {"en", "no_%{n}_key", {{"n", "1"}}, "no_1_key"},
      {"en", "half %{open", {{"open", "1"}}, "half %{open"},
      {"en", "%{a}%{b}%", {{"a", "1"}, {"b", ""}}, "1%"},
  };
  for (const auto& c : cases) {
    set_locale(c.locale);
    EXPECT_EQ(t(c.key, std::span<const TextArg>(c.args)), c.expected) << c.locale << " " << c.key;
  }
}

TEST_F(I18n, LocaleSnapshotAndSwitching) {
  EXPECT_EQ(locale(), "en");
  set_locale("zh-CN");
  EXPECT_EQ(locale(), "zh-CN");
  EXPECT_EQ(t("ab_tz"), "时区");
  set_locale("anything at all");
  EXPECT_EQ(locale(), "anything at all");
  // An unknown locale is stored as given; having no "-" it has no parent, so lookups go straight
  // to English.
  EXPECT_EQ(t("ab_tz"), "TZ");
}

TEST_F(I18n, LookupsStayWholeWhileTheLocaleChanges) {
  std::atomic<bool> stop{false};
  std::thread switcher([&] {
    for (int i = 0; i < 2000; ++i) set_locale(i % 2 ? "zh-CN" : "en");
    stop = true;
  });
  std::vector<std::thread> readers;
  // Readers only count wrong results; the check itself is made once, on the main thread, after
  // they have ended.
  std::atomic<int> bad{0};
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        const auto text = t("news_time_minutes", {{"n", "5"}});
        // Either language is right at any moment, but the text must be wholly one of them.
        if (text != "5m ago" && text != "5 分钟前") ++bad;
        const auto loc = locale();
        if (loc != "en" && loc != "zh-CN") ++bad;
      }
    });
  }
  // The switcher sets stop as its last act, which lets the readers leave their loops. All threads
  // must be joined before the variables they capture by reference go away.
  switcher.join();
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace quillmarch
