/*
 * Drives the real address bar widget with a faked service object, a settable clock and settable
 * rate figures, then reads back label texts, tool tips and geometry. The bar pulls its figures
 * through what BarDeps hands it, so a test changes a fixture field, calls refresh() and looks at
 * the widgets again. Settings, sound and locale are process-wide, so the fixture resets them
 * around each test. The last test measures the strip with check_strip over languages, widths,
 * clock zones and gateway states.
 */
#include <cstdlib>
#include <map>
#include <vector>
#include <QFrame>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/sound.hpp>
#include <quillmarch/top_bar_view.hpp>
#include <testkit/temp_dir.hpp>
#include <ui_baseui/toast.hpp>
#include <ui_clock/ui_clock.hpp>

namespace ab = quillmarch::address_bar;
namespace tbv = quillmarch::top_bar_view;
namespace cfg = quillmarch::config;

namespace {

// Answers from plain public fields, so a test sets a field and the next refresh sees the new
// value. Both optionals start empty, which brings up the missing forms: "—" for latency and "--"
// for the address.
class ViewServices : public ab::KnowsNothingServices {
 public:
  std::optional<std::uint32_t> latency;
  std::optional<std::string> ip;
  ab::McpStatus mcp = ab::McpStopped{};
  int retries = 0;
  std::optional<std::uint32_t> latency_ms() const override { return latency; }
  std::optional<std::string> public_ip() const override { return ip; }
  ab::McpStatus mcp_status() const override { return mcp; }
  void request_mcp_retry() override { ++retries; }
};

class TopBarViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qt_testing::app();
    ::setenv("LOCALAPPDATA", tmp_.path().c_str(), 1);
    // Comes after LOCALAPPDATA points at the temp directory, so that settings read from here on
    // belong to this test and not to an earlier one.
    cfg::detail::reset_store_for_tests();
    quillmarch::sound::detail::reset_for_tests();
    quillmarch::set_locale("zh-CN");
    services_ = std::make_shared<ViewServices>();
  }
  void TearDown() override {
    quillmarch::sound::detail::reset_for_tests();
    cfg::detail::reset_store_for_tests();
    quillmarch::set_locale("zh-CN");
  }
  // The callbacks read the fixture's fields at call time, so moving now_ or used_ needs no new
  // bar. They capture the fixture itself, so the bar must be destroyed first, which holds while
  // tests keep it in a local variable.
  std::unique_ptr<tbv::AddressBar> bar() {
    tbv::BarDeps d;
    d.services = services_;
    d.now_ms = [this] { return now_; };
    d.rate_used = [this] { return used_; };
    d.rate_official = [this] { return official_; };
    return std::make_unique<tbv::AddressBar>(d);
  }
  // The value is the last label directly under the chip; the first is the caption, which the
  // offset test reads for the clock. A chip without labels gives an empty string.
  static QString value_of(QWidget& bar, const char* chip) {
    auto* frame = bar.findChild<QFrame*>(chip);
    EXPECT_NE(frame, nullptr) << chip;
    const auto labels = frame->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    return labels.empty() ? QString() : labels.last()->text();
  }

  testkit::TempDir tmp_;
  std::shared_ptr<ViewServices> services_;
  std::int64_t now_ = 1797472800000;  // 2026-12-17 02:00:00 UTC
  std::uint32_t used_ = 0;
  // Three states: true shows the used count over 1200, no value shows the configuration error,
  // false shows the gateway text.
  std::optional<bool> official_ = true;
};

TEST_F(TopBarViewTest, FiguresShowMissingFormsThenFollowTheServicesInPlace) {
  auto b = bar();
  for (const char* id : {"latency-pill", "ip-pill", "clock-tz", "rate-pill", "mcp-runtime-status"}) {
    EXPECT_NE(b->findChild<QFrame*>(id), nullptr) << id;
  }
  for (const char* id : {"sound-toggle", "lang-toggle", "skin-toggle"}) {
    EXPECT_NE(b->findChild<QToolButton*>(id), nullptr) << id;
  }
  EXPECT_EQ(value_of(*b, "latency-pill"), "—");
  EXPECT_EQ(value_of(*b, "ip-pill"), "--");
  EXPECT_EQ(value_of(*b, "rate-pill"), "0/1200");
  EXPECT_EQ(value_of(*b, "mcp-runtime-status"), "MCP 已停止");
  EXPECT_EQ(value_of(*b, "clock-tz"), "2026-12-17 10:00:00");

  const auto widgets_before = b->findChildren<QWidget*>().size();
  services_->latency = 120;
  services_->ip = "<b>1.2.3.4</b>";
  services_->mcp = ab::McpDegraded{"<i>port busy</i>"};
  used_ = 1104;
  // 61000 ms is a minute and a second, so the clock must go from 10:00:00 to 10:01:01.
  now_ += 61000;
  b->refresh();
  EXPECT_EQ(b->findChildren<QWidget*>().size(), widgets_before);  // updated in place
  EXPECT_EQ(value_of(*b, "latency-pill"), "120ms");
  EXPECT_EQ(value_of(*b, "ip-pill"), "<b>1.2.3.4</b>");
  // The address comes from a service, so the label needs the plain format; QLabel's default would
  // detect the tags and render them.
  EXPECT_EQ(b->findChild<QFrame*>("ip-pill")->findChildren<QLabel*>().last()->textFormat(), Qt::PlainText);
  EXPECT_EQ(value_of(*b, "rate-pill"), "1104/1200");
  EXPECT_EQ(value_of(*b, "clock-tz"), "2026-12-17 10:01:01");
  EXPECT_EQ(value_of(*b, "mcp-runtime-status"), "MCP 离线");
  // Qt renders a tool tip as rich text when it looks like markup, so the reason has to be escaped
  // before it is set.
  EXPECT_TRUE(b->findChild<QFrame*>("mcp-runtime-status")->toolTip().contains("&lt;i&gt;"));

  official_ = std::nullopt;
  b->refresh();
  EXPECT_EQ(value_of(*b, "rate-pill"), "配置错误");
  official_ = false;
  b->refresh();
  EXPECT_EQ(value_of(*b, "rate-pill"), "网关");
}

TEST_F(TopBarViewTest, ClockFollowsTheStoredZoneOrOffset) {
  cfg::set_clock_timezone("Asia/Tokyo");
  auto b = bar();
  EXPECT_EQ(value_of(*b, "clock-tz"), "2026-12-17 11:00:00");
  cfg::set_clock_timezone("UTC-5:30");
  b->refresh();
  // 02:00 UTC less 5:30 is 20:30 on the day before, so the date has to move as well.
  EXPECT_EQ(value_of(*b, "clock-tz"), "2026-12-16 20:30:00");
  cfg::set_clock_timezone("Mars/Olympus");
  b->refresh();
  // An unknown zone name falls back to UTC+8, the same time a bar shows with nothing stored.
  EXPECT_EQ(value_of(*b, "clock-tz"), "2026-12-17 10:00:00");
}

TEST_F(TopBarViewTest, LanguageSwitchFlipsLocaleAndLabels) {
  auto b = bar();
  auto* lang = b->findChild<QToolButton*>("lang-toggle");
  // The button names the language a click would switch to: "EN" while Chinese is on, "中" while
  // English is on.
  EXPECT_EQ(lang->text(), "EN");
  QTest::mouseClick(lang, Qt::LeftButton);
  EXPECT_EQ(quillmarch::locale(), "en");
  EXPECT_EQ(lang->text(), "中");
  EXPECT_EQ(value_of(*b, "mcp-runtime-status"), "MCP Stopped");
  EXPECT_EQ(b->findChild<QToolButton*>("sound-toggle")->toolTip(), "Sound (right-click for volume)");
  QTest::mouseClick(lang, Qt::LeftButton);
  EXPECT_EQ(quillmarch::locale(), "zh-CN");
}

TEST_F(TopBarViewTest, SoundClicksToggleAndCycleVolumeWithToasts) {
  auto b = bar();
  auto* sound = b->findChild<QToolButton*>("sound-toggle");
  const bool was = quillmarch::sound::enabled();
  // The toast manager is global and the fixture does not reset it, so the checks count growth from
  // this point.
  const auto toasts = ui_baseui::ToastManager::global().state().toasts.size();
  QTest::mouseClick(sound, Qt::LeftButton);
  EXPECT_NE(quillmarch::sound::enabled(), was);
  EXPECT_EQ(ui_baseui::ToastManager::global().state().toasts.size(), toasts + 1);
  const auto v = quillmarch::sound::volume();
  // Fires the handler directly, so the test does not depend on how the platform turns a right
  // click into a context menu request.
  emit sound->customContextMenuRequested(QPoint(1, 1));
  EXPECT_NE(quillmarch::sound::volume(), v);
  EXPECT_EQ(ui_baseui::ToastManager::global().state().toasts.size(), toasts + 2);
}

TEST_F(TopBarViewTest, HiddenFlagsHideOnlyTheirFigureAndMcpClickAsksForRetry) {
  cfg::toggle_address_bar_item(2);  // latency
  auto b = bar();
  b->resize(1600, 38);
  // Children of a window that is not shown report isVisible() as false, so without this the
  // latency check would pass for the wrong reason.
  b->show();
  EXPECT_FALSE(b->findChild<QFrame*>("latency-pill")->isVisible());
  EXPECT_TRUE(b->findChild<QFrame*>("ip-pill")->isVisible());
  QTest::mouseClick(b->findChild<QFrame*>("mcp-runtime-status"), Qt::LeftButton);
  EXPECT_EQ(services_->retries, 1);
}

TEST_F(TopBarViewTest, ApplyClockOffsetStoresNormalFormOrWarnsAndKeepsTheChoice) {
  auto b = bar();
  auto& toasts = ui_baseui::ToastManager::global();
  // Spaces, lower case and zero padding are dropped before storing: " utc+08:00 " becomes "UTC+8".
  EXPECT_TRUE(tbv::apply_clock_offset(" utc+08:00 "));
  EXPECT_EQ(cfg::clock_timezone(), "UTC+8");
  EXPECT_EQ(toasts.state().toasts.front().title, "时区已切换为 UTC+8");
  EXPECT_EQ(toasts.state().toasts.front().kind, ui_baseui::ToastKind::Success);
  EXPECT_EQ(b->findChild<QFrame*>("clock-tz")->findChildren<QLabel*>().first()->text(), "UTC+8");
  EXPECT_FALSE(tbv::apply_clock_offset("UTC+14:30"));
  EXPECT_EQ(cfg::clock_timezone(), "UTC+8");
  EXPECT_EQ(toasts.state().toasts.front().kind, ui_baseui::ToastKind::Warning);
  EXPECT_TRUE(tbv::apply_clock_offset(""));
  EXPECT_EQ(cfg::clock_timezone(), "UTC+0");
}

// The strip's items in their order, and each chip's own width.
constexpr const char* kStripItems[] = {"top-market-1", "top-market-2", "latency-pill", "ip-pill",
                                       "clock-tz",     "rate-pill",    "sound-toggle", "mcp-runtime-status"};
const std::map<std::string, int> kChipWidths = {
    {"latency-pill", 80}, {"ip-pill", 118}, {"clock-tz", 232}, {"rate-pill", 108}, {"mcp-runtime-status", 72}};

// Checks the bar as drawn now: every shown item lies whole inside the strip, left of the
// language switch, after its neighbour; every text in a shown chip fits its label, and its
// label fits the chip; once an item has left the strip, every later one has too. Gives the
// number of items shown.
int check_strip(QWidget& bar, const std::string& what) {
  auto* strip = bar.findChild<QWidget*>("data-strip");
  auto* lang = bar.findChild<QToolButton*>("lang-toggle");
  const QRect strip_rect(strip->mapTo(&bar, QPoint(0, 0)), strip->size());
  EXPECT_LE(strip_rect.right(), lang->geometry().left()) << what;
  int shown = 0;
  // Starts at -1 because the check below is strict and right() is the last pixel inside an item;
  // the first item may then begin at 0.
  int previous_right = -1;
  bool gone = false;
  for (const char* id : kStripItems) {
    auto* item = bar.findChild<QWidget*>(id);
    if (item == nullptr) {
      ADD_FAILURE() << id;
      // Goes on after recording the failure: gtest's ASSERT macros need a void function, and this
      // one returns a count.
      continue;
    }
    // isHidden() tells the item's own state, so an item is not taken for gone merely because a
    // parent is not shown.
    if (item->isHidden()) {
      gone = true;
      continue;
    }
    EXPECT_FALSE(gone) << id << " shown after an item that left, " << what;
    ++shown;
    const QRect r = item->geometry();
    EXPECT_GT(r.left(), previous_right) << id << ", " << what;
    EXPECT_LE(r.right(), strip->width() - 1) << id << " cut at the strip's end, " << what;
    previous_right = r.right();
    if (auto least = kChipWidths.find(id); least != kChipWidths.end()) {
      EXPECT_GE(item->width(), least->second) << id << ", " << what;
    }
    for (auto* label : item->findChildren<QLabel*>()) {
      if (label->isHidden() || label->text().isEmpty()) continue;
      // The text's advance is held against the contents rectangle, since margins inside the label
      // leave less room than its full width.
      const int need = label->fontMetrics().horizontalAdvance(label->text());
      EXPECT_GE(label->contentsRect().width(), need)
          << id << " \"" << label->text().toStdString() << "\", " << what << " chip " << item->width() << " hint "
          << label->sizeHint().width() << " at " << label->geometry().x() << " min "
          << label->minimumSizeHint().width();
      EXPECT_GE(label->geometry().left(), 0) << id << ", " << what;
      EXPECT_LE(label->geometry().right(), item->width() - 1) << id << ", " << what;
    }
  }
  return shown;
}

}  // namespace

// Every chip shows its whole text in both languages at the common screen widths, with every
// clock zone (the longest labels among them) and every gateway state; where the row is too
// narrow, whole items leave the strip from its end instead of being cut.
TEST_F(TopBarViewTest, ChipsFitTheirTextsAndACrowdedRowDropsWholeItemsFromTheEnd) {
  services_->latency = 999;
  services_->ip = "255.255.255.255";
  // Above the limit on purpose, so the pill has to hold four digits on both sides: "1300/1200".
  used_ = 1300;
  const std::vector<ab::McpStatus> gateway = {ab::McpStarting{}, ab::McpReady{"http://127.0.0.1:38471/mcp", ""},
                                              ab::McpExisting{"held"}, ab::McpDegraded{"port busy"}, ab::McpStopped{}};
  for (const char* language : {"zh-CN", "en"}) {
    for (int width : {1920, 1600, 1200}) {
      quillmarch::set_locale(language);
      // The store outlives each bar and the previous round left "UTC-9:30" in it, so the zone is
      // put back before a new bar is built.
      cfg::set_clock_timezone(std::string(ui_clock::kZones[0].id));
      auto b = bar();
      b->resize(width, 38);
      b->show();
      QCoreApplication::processEvents();
      const std::string at = std::string(language) + " at " + std::to_string(width);
      for (const auto& zone : ui_clock::kZones) {
        cfg::set_clock_timezone(std::string(zone.id));
        b->refresh();
        const int shown = check_strip(*b, std::string(zone.id) + ", " + at);
        // The full set of eight is required at 1920 px; at 1600 and 1200 check_strip tests fit and
        // order but the count is free.
        if (width == 1920) {
          EXPECT_EQ(shown, 8) << zone.id << ", " << at;
        }
      }
      cfg::set_clock_timezone("UTC-9:30");
      b->refresh();
      check_strip(*b, "custom offset, " + at);
      for (const auto& state : gateway) {
        services_->mcp = state;
        b->refresh();
        const int shown = check_strip(*b, "gateway " + std::to_string(state.index()) + ", " + at);
        if (width == 1920) {
          EXPECT_EQ(shown, 8) << at;
        }
      }
    }
  }

  // Narrower still, more items leave; hiding one by its flag gives its room back at once.
  quillmarch::set_locale("en");
  auto b = bar();
  b->resize(900, 38);
  b->show();
  QCoreApplication::processEvents();
  auto* strip = b->findChild<QWidget*>("data-strip");
  EXPECT_LT(check_strip(*b, "en at 900"), 8);
  EXPECT_LT(strip->width(), strip->sizeHint().width());
  const int before = strip->sizeHint().width();
  const int clock = b->findChild<QFrame*>("clock-tz")->width();
  cfg::toggle_address_bar_item(4);  // the clock
  b->refresh();
  EXPECT_TRUE(b->findChild<QFrame*>("clock-tz")->isHidden());
  // The size hint still counts items crowded out of the row. Hiding the clock takes off its width
  // and one 4 px gap, so a 232 px clock would lower the hint by 236.
  EXPECT_EQ(strip->sizeHint().width(), before - clock - 4);
  check_strip(*b, "en at 900 without the clock");
  cfg::toggle_address_bar_item(4);
}
