/*
 * Tests the alerts panel from its form model up to the real widget. The fixture gives each of its
 * tests a store over a temporary book, and the checks compare that store with what the model, a
 * chart or the panel reports. Formatting and row building are tested as plain functions on
 * hand-made alerts, without a store. The expected texts are mostly English, so tests that switch
 * the locale set it back.
 */
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <file_io/bounds.hpp>
#include <qt_testing/qt_testing.hpp>
#include <quillmarch/alerts_data.hpp>
#include <quillmarch/alerts_panel.hpp>
#include <quillmarch/alerts_panel_view.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/kline_input.hpp>
#include <testkit/scoped_env.hpp>
#include <testkit/temp_dir.hpp>
#include <ui_floating/status.hpp>

#include "frame_fixture.hpp"

namespace {

namespace ad = quillmarch::alerts_data;
namespace ap = quillmarch::alerts_panel;
using ad::AlertMetric;
using ad::AlertOp;

// A store of its own over a fresh book; texts in English.
class AlertsPanel : public ::testing::Test {
 protected:
  // Runs after the members are built, so store_ gets its path before the folder exists. The folder
  // must be there by the first write.
  void SetUp() override {
    std::filesystem::create_directories(tmp_.path() / "quillmarch");
    quillmarch::set_locale("en");
  }
  // Declared first because the two members below take their paths from it; it is also destroyed
  // last, after the store.
  testkit::TempDir tmp_;
  testkit::ScopedEnv home_{"LOCALAPPDATA", tmp_.path().c_str()};
  ad::AlertStore store_{tmp_.path() / "quillmarch" / "alerts.json"};
};

// Leaves webhook, body and cooldown at their defaults, so a test sets only the fields it is about.
ap::FormTexts form(std::string coin, std::string price) {
  ap::FormTexts f;
  f.coin = std::move(coin);
  f.price = std::move(price);
  return f;
}

TEST_F(AlertsPanel, SubmitChecksInOrderAndAddsNothingOnAFailure) {
  struct Row {
    const char* what;
    AlertMetric metric;
    ap::FormTexts form;
    const char* status;
  };
  // Takes the form by value, so each table row changes its own copy.
  auto with = [](ap::FormTexts f, std::string url, std::string body) {
    f.webhook = std::move(url);
    f.body = std::move(body);
    return f;
  };
  // Rows with two faults pin the order of the checks: a blank coin with price "x" reports the
  // price, and a bad URL with a body reports the URL. "1e400" is beyond the range of a double,
  // whose largest value is about 1.8e308. A negative value is refused here for Price; the percent
  // metrics take it, as the next test shows.
  const std::vector<Row> rows = {
      {"zero price", AlertMetric::Price, form("BTC", "0"), "Invalid price"},
      {"negative price", AlertMetric::Price, form("BTC", "-1"), "Invalid price"},
      {"letters", AlertMetric::Funding, form("BTC", "abc"), "Invalid price"},
      {"empty", AlertMetric::ChangePct, form("BTC", ""), "Invalid price"},
      {"infinity", AlertMetric::Funding, form("BTC", "inf"), "Invalid price"},
      {"not a number", AlertMetric::Funding, form("BTC", "NaN"), "Invalid price"},
      {"too large", AlertMetric::Price, form("BTC", "1e400"), "Invalid price"},
      {"threshold before coin", AlertMetric::Price, form(" ", "x"), "Invalid price"},
      {"no coin", AlertMetric::Price, form(" ", "1"), "Coin required"},
      {"ftp", AlertMetric::Price, with(form("BTC", "1"), "ftp://h", ""), "Webhook must start with http:// or https://"},
      {"capital scheme", AlertMetric::Price, with(form("BTC", "1"), "HTTP://h", ""),
       "Webhook must start with http:// or https://"},
      {"bad url before body", AlertMetric::Price, with(form("BTC", "1"), "h", "{coin}"),
       "Webhook must start with http:// or https://"},
      {"body without url", AlertMetric::Price, with(form("BTC", "1"), "  ", "{coin}"),
       "A POST body template needs a webhook URL — otherwise it is never sent anywhere"},
      // A book the next start could not read back is never written.
      {"body past the file's bound", AlertMetric::Price,
       with(form("BTC", "1"), "https://h/x", std::string(std::size_t{9} << 20, 'b')),
       "This alert would take alerts.json past its size limit: nothing was added"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // A new model starts at Price, and toggling walks it on to the row's metric. The store is
    // shared by all rows.
    ap::AlertsPanelModel m(store_);
    while (m.metric() != r.metric) m.toggle_metric();
    EXPECT_FALSE(m.submit(r.form));
    EXPECT_EQ(m.status(), r.status);
  }
  // Checked once after the loop: had any row slipped through, its alert would still be in the
  // shared store.
  EXPECT_TRUE(store_.snapshot().empty());
}

TEST_F(AlertsPanel, SubmitAddsWhatTheFormSaysAndKeepsTheForm) {
  ap::AlertsPanelModel m(store_);
  EXPECT_EQ(m.status(), "Alerts trigger locally via allMids");
  // Coin and price are trimmed and the coin is put in capitals, so "  btc " becomes BTC and " 100
  // " becomes 100.
  ASSERT_TRUE(m.submit(form("  btc ", " 100 ")));
  EXPECT_EQ(m.status(), "Alert added: BTC");
  ASSERT_EQ(m.alerts().size(), 1u);
  EXPECT_EQ(m.alerts()[0].coin, "BTC");
  EXPECT_EQ(m.alerts()[0].price, 100);
  EXPECT_EQ(m.alerts()[0].op, AlertOp::Above);
  // Repeat is off, so the alert carries no cooldown at all, rather than a zero.
  EXPECT_FALSE(m.alerts()[0].cooldown_secs);

  // Zero and negative thresholds are allowed for the percent metrics; the same form again.
  m.toggle_metric();
  m.toggle_op();
  m.toggle_op();
  auto f = form("eth", "-1.5");
  f.webhook = " http:// ";
  f.body = " {coin} ";
  f.cooldown = "letters";  // not read while repeat is off
  ASSERT_TRUE(m.submit(f));
  // Equal alerts are not merged: BTC plus two of ETH makes the three counted below.
  ASSERT_TRUE(m.submit(f));
  EXPECT_EQ(m.status(), "Alert added: ETH");
  const auto a = store_.snapshot().back();
  EXPECT_EQ(a.metric, AlertMetric::ChangePct);
  EXPECT_EQ(a.op, AlertOp::AtOrAbove);
  EXPECT_EQ(a.price, -1.5);
  EXPECT_EQ(a.webhook_url, "http://");
  EXPECT_EQ(a.webhook_body, "{coin}");
  EXPECT_EQ(store_.snapshot().size(), 3u);
  // The metric toggle goes Price, ChangePct, Funding and back to Price; the op toggle goes Above,
  // Below, AtOrAbove, AtOrBelow and back to Above. The rest of the test closes both circles.
  m.toggle_metric();
  EXPECT_TRUE(m.submit(form("SOL", "0")));  // Funding: zero is a threshold
  m.toggle_metric();
  EXPECT_EQ(m.metric(), AlertMetric::Price);
  m.toggle_op();
  m.toggle_op();
  EXPECT_EQ(m.op(), AlertOp::Above);
}

TEST_F(AlertsPanel, AnAddWithNoIdLeftSaysSoInTheStatus) {
  // The book is written after store_ was built, so the test relies on the store reading its file
  // later than that. next_id is the largest 64-bit unsigned value, which leaves no id to give out.
  testkit::write_file(
      tmp_.path() / "quillmarch" / "alerts.json",
      R"({"next_id":18446744073709551615,"alerts":[{"id":1,"coin":"A","op":"Above","price":1,"armed":true}]})");
  ap::AlertsPanelModel m(store_);
  EXPECT_FALSE(m.submit(form("BTC", "100")));
  EXPECT_EQ(m.status(), "No alert id is left (the largest id is taken): nothing was added");
  // The same refusal after a change of language: the status is worded when submit() runs.
  quillmarch::set_locale("zh-CN");
  EXPECT_FALSE(m.submit(form("BTC", "100")));
  EXPECT_EQ(m.status(), "预警编号已用尽（最大编号已被占用），未添加");
  quillmarch::set_locale("en");
  // The alert that was in the file is still there, and neither attempt added a second one.
  EXPECT_EQ(m.alerts().size(), 1u);
}

TEST_F(AlertsPanel, CooldownGrammarWithRepeatOn) {
  struct Row {
    const char* text;
    std::optional<std::uint64_t> secs;
  };
  // An empty field means 60 seconds, and anything under 5 is raised to 5. One leading plus and
  // spaces around the number are accepted; a minus is not, even in "-0". The two twenty-digit rows
  // sit on either side of the 64-bit limit, and the last row is a full-width digit, which does not
  // count as one. Rows with {} must be refused.
  const std::vector<Row> rows = {{"", 60},
                                 {"3", 5},
                                 {"0", 5},
                                 {"5", 5},
                                 {"+30", 30},
                                 {" 45 ", 45},
                                 {"-5", {}},
                                 {"-0", {}},
                                 {"1.5", {}},
                                 {"+", {}},
                                 {"-", {}},
                                 {"++3", {}},
                                 {"18446744073709551616", {}},
                                 {"18446744073709551615", 18446744073709551615u},
                                 {"1e3", {}},
                                 {"３", {}}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    ap::AlertsPanelModel m(store_);
    // Repeat starts off in a new model, so one toggle turns it on and makes submit() read the
    // cooldown.
    m.toggle_repeat();
    auto f = form("BTC", "1");
    f.cooldown = r.text;
    // The book grows from row to row, so a refusal is checked against the size just before it. At
    // "-5" the book already holds six alerts.
    const std::size_t before = store_.snapshot().size();
    EXPECT_EQ(m.submit(f), r.secs.has_value());
    if (r.secs) {
      EXPECT_EQ(store_.snapshot().back().cooldown_secs, r.secs);
      // The message names the stored seconds, not the typed ones: "3" is reported as 5s.
      EXPECT_EQ(m.status(), "Added BTC · repeats after " + std::to_string(*r.secs) + "s");
    } else {
      EXPECT_EQ(store_.snapshot().size(), before);
      EXPECT_EQ(m.status(), "Cooldown must be a whole number of seconds");
    }
  }
}

TEST(AlertsPanelRows, ValueFormatsFollowTheMetricAndMagnitude) {
  struct Row {
    AlertMetric metric;
    double v;
    const char* text;
  };
  // Prices lose decimals as they grow: 0.005 shows six, 0.5 five, 1.5 three, 2500.5 two and 65000
  // one. The size counts without its sign, so -12000 also shows one. ChangePct has two decimals
  // and Funding four, whatever the value.
  for (const Row& r : {Row{AlertMetric::Price, 65000, "65000.0"}, Row{AlertMetric::Price, 2500.5, "2500.50"},
                       Row{AlertMetric::Price, 1.5, "1.500"}, Row{AlertMetric::Price, 0.5, "0.50000"},
                       Row{AlertMetric::Price, 0.005, "0.005000"}, Row{AlertMetric::Price, -12000, "-12000.0"},
                       Row{AlertMetric::ChangePct, 5, "5.00%"}, Row{AlertMetric::ChangePct, -1.234, "-1.23%"},
                       Row{AlertMetric::Funding, 0.01, "0.0100%"}})
    EXPECT_EQ(ap::format_value(r.metric, r.v), r.text) << r.v;
}

TEST(AlertsPanelRows, ListsAndRows) {
  quillmarch::set_locale("en");
  std::vector<ad::Alert> alerts;
  for (int i = 0; i < 12; ++i) {
    ad::Alert a;
    a.id = static_cast<std::uint64_t>(i + 1);
    a.coin = "C" + std::to_string(i);
    // Alerts 0, 4 and 8 are armed. Of the other nine, C11 gets no trigger time and is the one that
    // does not appear among the eight triggered rows.
    a.armed = i % 4 == 0;
    if (!a.armed && i != 11) a.triggered_at = 1'000 * i;
    alerts.push_back(a);
  }
  const auto lists = ap::split(alerts);
  ASSERT_EQ(lists.armed.size(), 3u);
  EXPECT_EQ(lists.armed[1].coin, "C4");
  EXPECT_TRUE(lists.heading);
  ASSERT_EQ(lists.triggered.size(), 8u);
  std::vector<std::string> order;
  for (const auto& a : lists.triggered) order.push_back(a.coin);
  // Newest first: C10 fired at 10,000 ms and C1 at 1,000 ms. The armed rows keep the order of the
  // book.
  EXPECT_EQ(order, (std::vector<std::string>{"C10", "C9", "C7", "C6", "C5", "C3", "C2", "C1"}));
  // A book with only an armed alert has nothing to put under a heading.
  EXPECT_FALSE(ap::split({alerts[0]}).heading);

  ad::Alert a;
  a.id = 9;
  a.coin = "ETH";
  a.op = AlertOp::AtOrBelow;
  a.metric = AlertMetric::Funding;
  a.price = 0.01;
  // 3,661,500 ms is 01:01:01.5 in UTC. The offset of 3600 seconds makes it 02:01:01, and the half
  // second is dropped.
  a.triggered_at = 3'600'000 + 61'500;
  auto row = ap::row_view(a, 3600);
  EXPECT_EQ(row.metric, "funding");
  EXPECT_EQ(row.op, "≤ reach");
  EXPECT_EQ(row.op_tone, ap::Tone::DownAt75);
  EXPECT_EQ(row.threshold, "0.0100%");
  EXPECT_EQ(row.trigger, "02:01:01 @");  // no fired value: the text ends with "@"
  a.triggered_px = 0.02;
  a.triggered_at = -5;  // taken as 0
  a.metric = AlertMetric::Price;
  row = ap::row_view(a, 0);
  // A price alert has no metric text; the panel leaves that cell out and moves the op to the left.
  EXPECT_FALSE(row.metric);
  EXPECT_EQ(row.trigger, "00:00:00 @0.02000");
  // 90,000 seconds is 25 hours, too much for a time zone offset, so a dash replaces the time while
  // the fired value still shows.
  EXPECT_EQ(ap::row_view(a, 90'000).trigger, "— @0.02000");
  // The time decides whether there is a trigger text at all: triggered_px is still set here, yet
  // nothing is shown.
  a.triggered_at.reset();
  EXPECT_FALSE(ap::row_view(a, 0).trigger);
  EXPECT_EQ(row.id, 9u);
  // AtOrBelow is missing because row_view() has already shown its tone above.
  const AlertOp ops[] = {AlertOp::Above, AlertOp::Below, AlertOp::AtOrAbove};
  const ap::Tone tones[] = {ap::Tone::Up, ap::Tone::Down, ap::Tone::UpAt75};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ap::op_tone(ops[i]), tones[i]);
}

// The chart's alert goes into the book, and "Alert set" follows only an alert that was kept.
TEST_F(AlertsPanel, ChartAlertsAreAlertsOfTheBook) {
  kline_panel_testing::FedChart btc;  // BTC at 15m, over the fake feeds
  auto& panel = btc.panel;
  // Bound to the fixture's store, where chart_alerts() would write to the process-wide one.
  const auto chart = ap::chart_alerts_of(store_);
  quillmarch::kline_widget::create_alert_at(panel, *chart, 104.26);
  EXPECT_EQ(panel.status, "Alert set: BTC crossing up through 104.3");
  const auto book = store_.snapshot();
  ASSERT_EQ(book.size(), 1u);
  EXPECT_EQ(book[0].coin, "BTC");
  EXPECT_EQ(book[0].op, AlertOp::Above);
  EXPECT_EQ(book[0].metric, AlertMetric::Price);
  EXPECT_DOUBLE_EQ(book[0].price, 104.3);  // rounded to the display decimals

  // A marker text: if it is still there after the call, the chart reported neither success nor
  // failure for the infinite price.
  panel.status = "before";
  quillmarch::kline_widget::create_alert_at(panel, *chart, std::numeric_limits<double>::infinity());
  EXPECT_EQ(panel.status, "before");
  EXPECT_EQ(store_.snapshot().size(), 1u);
  // No such metric exists, so the adapter refuses the name instead of falling back to Price.
  EXPECT_FALSE(chart->add_full("BTC", quillmarch::kline_widget::AlertOp::Below, 1, std::string("Volume"), std::nullopt,
                               std::nullopt, std::nullopt));
  EXPECT_TRUE(chart->add_full("BTC", quillmarch::kline_widget::AlertOp::Below, 1, std::string("Funding"), std::nullopt,
                              std::nullopt, std::nullopt));
  EXPECT_EQ(store_.snapshot().back().metric, AlertMetric::Funding);
}

// A book that is as large as its file may be: the chart's alert is refused with the book's
// reason on the chart's status line, and the book stays as it was.
TEST_F(AlertsPanel, AChartAlertThatTheFullBookRefusesSaysWhy) {
  // One alert whose body leaves just the room for its firing state.
  ad::AlertBook probe;
  // Measures what the JSON takes apart from the body. The probe must have the same fields as the
  // alert added below, or the sum is off.
  probe.alerts.push_back(ad::Alert{.id = 1, .coin = "ETH", .webhook_url = "https://h/x", .webhook_body = "b"});
  probe.next_id = 1;
  // The probe's one-letter body is taken off again, leaving the overhead. If the probe took 200
  // bytes, the body would be the limit less 48 less 199, and the whole book would end 48 bytes
  // under the limit. A "b" needs no escaping in JSON, so one letter is one byte.
  const std::size_t body = file_io::kAlertsMaxBytes - 48 - (probe.to_json().size() - 1);
  // This large alert has to be accepted, or the refusal below would prove nothing about a full
  // book.
  ASSERT_TRUE(store_.add_full("ETH", AlertOp::Above, 0, AlertMetric::Price, std::nullopt, std::string("https://h/x"),
                              std::string(body, 'b')));
  kline_panel_testing::FedChart btc;  // BTC at 15m, over the fake feeds
  auto& panel = btc.panel;
  const auto chart = ap::chart_alerts_of(store_);
  quillmarch::kline_widget::create_alert_at(panel, *chart, 104.26);
  EXPECT_EQ(panel.status, "This alert would take alerts.json past its size limit: nothing was added");
  EXPECT_EQ(store_.snapshot().size(), 1u);
  quillmarch::set_locale("zh-CN");
  // Called without the chart, to read the refusal text itself and to see that it follows the
  // locale.
  const auto refused = chart->add_full("BTC", quillmarch::kline_widget::AlertOp::Below, 1, std::nullopt, std::nullopt,
                                       std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "添加后 alerts.json 将超过文件大小上限，未添加");
  quillmarch::set_locale("en");
}

// The real panel: its inputs and toggles by element id, the status strip, the painted rows with
// their delete buttons, and an alert made elsewhere showing up at the next refresh.
TEST_F(AlertsPanel, WidgetAddsListsRefreshesAndDeletes) {
  qt_testing::app();
  // A refresh of 50 ms keeps the wait below short, and a clock fixed at 0 makes the list
  // independent of the real time. The store is the fixture's, so the test can look behind the
  // panel.
  std::unique_ptr<quillmarch::workspace::Panel> panel(
      ap::make_panel({std::chrono::milliseconds(50), [] { return std::int64_t{0}; }, &store_}));
  // The height matters: a delete button exists only for a row in view, and the test needs two
  // rows.
  panel->resize(600, 300);
  panel->show();
  auto* coin = panel->findChild<QLineEdit*>("al-coin");
  auto* price = panel->findChild<QLineEdit*>("al-price");
  auto* cooldown = panel->findChild<QLineEdit*>("al-cooldown");
  auto* repeat = panel->findChild<QPushButton*>("al-repeat");
  auto* op = panel->findChild<QPushButton*>("al-op");
  auto* add = panel->findChild<QPushButton*>("al-add");
  auto* list = panel->findChild<QWidget*>("al-list");
  ASSERT_TRUE(coin && price && cooldown && repeat && op && add && list && panel->findChild<QLineEdit*>("al-webhook") &&
              panel->findChild<QLineEdit*>("al-body") && panel->findChild<QPushButton*>("al-metric"));
  EXPECT_EQ(coin->placeholderText(), "Coin");
  EXPECT_EQ(panel->status_text(), "Alerts trigger locally via allMids");
  EXPECT_EQ(op->text(), "↗ cross");
  EXPECT_TRUE(cooldown->isHidden());

  // Repeat has to be on before the add, as a cooldown is not read without it.
  QTest::mouseClick(repeat, Qt::LeftButton);
  EXPECT_FALSE(cooldown->isHidden());
  QTest::mouseClick(op, Qt::LeftButton);
  EXPECT_EQ(op->text(), "↘ cross");
  coin->setText("sol");
  price->setText("150");
  cooldown->setText("3");
  QTest::mouseClick(add, Qt::LeftButton);
  EXPECT_EQ(panel->status_text(), "Added SOL · repeats after 5s");
  EXPECT_EQ(coin->text(), "sol");  // the form stays
  ASSERT_EQ(store_.snapshot().size(), 1u);
  const auto first = store_.snapshot()[0].id;
  // Finds a row's button by the alert id in its object name. A null result means that no row with
  // that id is in view, or that its button has been deleted.
  auto del = [&](std::uint64_t id) {
    return list->findChild<QPushButton*>(QString("al-del-%1").arg(id), Qt::FindDirectChildrenOnly);
  };
  ASSERT_TRUE(del(first));
  EXPECT_EQ(del(first)->text(), "Del");

  // Made elsewhere (a chart): shown once the refresh ran.
  const auto other =
      store_.add_full("ETH", AlertOp::Above, 1, AlertMetric::Price, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(other);
  // qWait() runs the event loop, which the refresh timer needs; a plain sleep would hold it up.
  // The loop gives up after about a second, some twenty refreshes.
  for (int i = 0; i < 100 && !del(*other); ++i) QTest::qWait(10);
  ASSERT_TRUE(del(*other));
  // Both alerts are armed, so the one added later stands lower in the list.
  EXPECT_GT(del(*other)->y(), del(first)->y());  // book order

  // Deleting: gone from the book and from the list at once.
  QTest::mouseClick(del(first), Qt::LeftButton);
  // The book is already changed when the click returns, without waiting for a refresh.
  ASSERT_EQ(store_.snapshot().size(), 1u);
  EXPECT_EQ(store_.snapshot()[0].id, *other);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the clicked button goes after its click
  EXPECT_FALSE(del(first));
  EXPECT_EQ(panel->status_text(), "Added SOL · repeats after 5s");  // a delete keeps the status
}

}  // namespace
