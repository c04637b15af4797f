#include <QFrame>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <cstdlib>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/sound.hpp>
#include <quillmarch/top_bar_view.hpp>
#include <testkit/temp_dir.hpp>
#include <ui_baseui/toast.hpp>

namespace ab = quillmarch::address_bar;
namespace tbv = quillmarch::top_bar_view;
namespace cfg = quillmarch::config;

namespace {

class FakeServices : public ab::KnowsNothingServices {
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
    cfg::detail::reset_store_for_tests();
    quillmarch::sound::detail::reset_for_tests();
    quillmarch::set_locale("zh-CN");
    services_ = std::make_shared<FakeServices>();
  }
  void TearDown() override {
    quillmarch::sound::detail::reset_for_tests();
    cfg::detail::reset_store_for_tests();
    quillmarch::set_locale("zh-CN");
  }
  std::unique_ptr<tbv::AddressBar> bar() {
    tbv::BarDeps d;
    d.services = services_;
    d.now_ms = [this] { return now_; };
    d.rate_used = [this] { return used_; };
    d.rate_official = [this] { return official_; };
    return std::make_unique<tbv::AddressBar>(d);
  }
  static QString value_of(QWidget& bar, const char* chip) {
    auto* frame = bar.findChild<QFrame*>(chip);
    EXPECT_NE(frame, nullptr) << chip;
    const auto labels = frame->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    return labels.empty() ? QString() : labels.last()->text();
  }

  testkit::TempDir tmp_;
  std::shared_ptr<FakeServices> services_;
  std::int64_t now_ = 1797472800000;  // 2026-12-17 02:00:00 UTC
  std::uint32_t used_ = 0;
  std::optional<bool> official_ = true;
};

}  // namespace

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
  now_ += 61000;
  b->refresh();
  EXPECT_EQ(b->findChildren<QWidget*>().size(), widgets_before);  // updated in place
  EXPECT_EQ(value_of(*b, "latency-pill"), "120ms");
  EXPECT_EQ(value_of(*b, "ip-pill"), "<b>1.2.3.4</b>");
  EXPECT_EQ(b->findChild<QFrame*>("ip-pill")->findChildren<QLabel*>().last()->textFormat(), Qt::PlainText);
  EXPECT_EQ(value_of(*b, "rate-pill"), "1104/1200");
  EXPECT_EQ(value_of(*b, "clock-tz"), "2026-12-17 10:01:01");
  EXPECT_EQ(value_of(*b, "mcp-runtime-status"), "MCP 离线");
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
  EXPECT_EQ(value_of(*b, "clock-tz"), "2026-12-16 20:30:00");
  cfg::set_clock_timezone("Mars/Olympus");
  b->refresh();
  EXPECT_EQ(value_of(*b, "clock-tz"), "2026-12-17 10:00:00");
}

TEST_F(TopBarViewTest, LanguageSwitchFlipsLocaleAndLabels) {
  auto b = bar();
  auto* lang = b->findChild<QToolButton*>("lang-toggle");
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
  const auto toasts = ui_baseui::ToastManager::global().state().toasts.size();
  QTest::mouseClick(sound, Qt::LeftButton);
  EXPECT_NE(quillmarch::sound::enabled(), was);
  EXPECT_EQ(ui_baseui::ToastManager::global().state().toasts.size(), toasts + 1);
  const auto v = quillmarch::sound::volume();
  emit sound->customContextMenuRequested(QPoint(1, 1));
  EXPECT_NE(quillmarch::sound::volume(), v);
  EXPECT_EQ(ui_baseui::ToastManager::global().state().toasts.size(), toasts + 2);
}

TEST_F(TopBarViewTest, HiddenFlagsHideOnlyTheirFigureAndMcpClickAsksForRetry) {
  cfg::toggle_address_bar_item(2);  // latency
  auto b = bar();
  b->show();
  EXPECT_FALSE(b->findChild<QFrame*>("latency-pill")->isVisible());
  EXPECT_TRUE(b->findChild<QFrame*>("ip-pill")->isVisible());
  QTest::mouseClick(b->findChild<QFrame*>("mcp-runtime-status"), Qt::LeftButton);
  EXPECT_EQ(services_->retries, 1);
}

TEST_F(TopBarViewTest, ApplyClockOffsetStoresNormalFormOrWarnsAndKeepsTheChoice) {
  auto b = bar();
  auto& toasts = ui_baseui::ToastManager::global();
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

// In a crowded row the strip's items keep their widths and never overlap one another or the
// language switch: the strip narrows and cuts them off at its right edge. Hiding an item gives
// its room back to the strip at once.
TEST_F(TopBarViewTest, CrowdedRowCutsTheDataStripInsteadOfOverlapping) {
  for (int width : {1800, 900, 600}) {
    auto b = bar();
    b->resize(width, 38);
    b->show();
    QCoreApplication::processEvents();
    auto* strip = b->findChild<QWidget*>("data-strip");
    ASSERT_NE(strip, nullptr);
    auto* lang = b->findChild<QToolButton*>("lang-toggle");
    const QRect strip_rect(strip->mapTo(b.get(), QPoint(0, 0)), strip->size());
    EXPECT_LE(strip_rect.right(), lang->geometry().left()) << width;
    EXPECT_EQ(b->findChild<QFrame*>("clock-tz")->width(), 232) << width;
    int previous_right = -1;
    for (const char* id : {"latency-pill", "ip-pill", "clock-tz", "rate-pill", "mcp-runtime-status"}) {
      auto* w = b->findChild<QWidget*>(id);
      ASSERT_NE(w, nullptr) << id;
      const QRect r(w->mapTo(strip, QPoint(0, 0)), w->size());
      EXPECT_GT(r.left(), previous_right) << id << " at " << width;
      previous_right = r.right();
    }
    if (width == 1800) {
      EXPECT_GE(strip->width(), strip->sizeHint().width());  // room enough: nothing cut
      const int before = strip->sizeHint().width();
      cfg::toggle_address_bar_item(4);  // the clock
      b->refresh();
      QCoreApplication::processEvents();
      EXPECT_EQ(strip->sizeHint().width(), before - 232 - 4);
      cfg::toggle_address_bar_item(4);
    } else {
      EXPECT_LT(strip->width(), strip->sizeHint().width()) << width;
    }
  }
}
