// The copilot panel's widgets offscreen, clicked by object name: the visible states in both
// languages, a streamed chat with the real agent program in two tabs, the composer and its
// model menu, the settings card with a loopback proxy and a fake login program, and the
// Markdown view's refusal to fetch anything.
#include <algorithm>
#include <array>
#include <fstream>
#include <tuple>
#include <vector>
#include <unistd.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/ai_panel_view.hpp>
#include <quillmarch/ai_proxy_check.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/palette.hpp>
#include <testkit/http_server.hpp>
#include <ui_markdown/view.hpp>

#include "../../ai_host/tests/connect_proxy.hpp"
#include "../../ai_panel/tests/panel_support.hpp"
#include "../src/sheets.hpp"

namespace {

using namespace panel_test;
namespace apv = quillmarch::ai_panel_view;
namespace ah = quillmarch::ai_host;

// The core operations the test replaces: the agent check, the login program, the proxy test's
// target and the egress endpoints.
class CoreOverrides final : public ap::PanelHost {
 public:
  explicit CoreOverrides(ap::PanelHost& base) : base_(base) {}
  ap::Task every(std::chrono::milliseconds i, std::function<bool()> t) override { return base_.every(i, std::move(t)); }
  std::function<void(std::function<void()>)> poster() override { return base_.poster(); }
  void repaint() override { base_.repaint(); }
  std::expected<std::string, std::string> mcp_config_path() override { return base_.mcp_config_path(); }
  std::unique_ptr<ap::MarkdownDoc> new_markdown_doc(const ap::MarkdownTheme& th) override {
    return base_.new_markdown_doc(th);
  }
  std::expected<void, std::string> open_url(const std::string& u) override { return base_.open_url(u); }
  void copy_text(const std::string& s) override { base_.copy_text(s); }
  void toast_success(const std::string& s) override { base_.toast_success(s); }
  void pick_files(std::function<void(std::vector<std::filesystem::path>)> d) override {
    base_.pick_files(std::move(d));
  }
  channel::Receiver<quillmarch::ai_setup::SetupEvent> spawn_detect() override {
    auto [tx, rx] = channel::unbounded<quillmarch::ai_setup::SetupEvent>();
    ++*detects;
    if (*answer)
      tx.send(quillmarch::ai_setup::SetupEvent{**answer});
    else
      held->push_back(std::move(tx));
    return std::move(rx);
  }
  std::optional<std::string> oauth_login_program() override { return *login; }
  channel::Receiver<ah::ProxyTestOutcome> run_proxy_test(std::string url, std::string) override {
    return ah::run_proxy_test(std::move(url), *target);
  }
  channel::Receiver<ah::EgressVerdict> run_egress_check(std::string url) override {
    return ah::run_egress_check(std::move(url), *egress);
  }
  std::string ai_trading_mode() override { return *mode ? **mode : base_.ai_trading_mode(); }
  void set_ai_trading_mode(std::string_view value) override {
    if (*mode)
      **mode = value;
    else
      base_.set_ai_trading_mode(value);
  }
  std::optional<std::string> ai_reasoning_effort() override { return base_.ai_reasoning_effort(); }
  void set_ai_reasoning_effort(std::string_view e) override { base_.set_ai_reasoning_effort(e); }
  bool ai_fast() override { return base_.ai_fast(); }
  void set_ai_fast(bool on) override { base_.set_ai_fast(on); }

  std::shared_ptr<int> detects;
  std::shared_ptr<std::optional<std::optional<std::string>>> answer;
  std::shared_ptr<std::vector<channel::Sender<quillmarch::ai_setup::SetupEvent>>> held;
  std::shared_ptr<std::optional<std::string>> login;
  std::shared_ptr<std::string> target;
  std::shared_ptr<std::vector<std::string>> egress;
  std::shared_ptr<std::optional<std::string>> mode;

 private:
  ap::PanelHost& base_;
};

class PanelView : public ::testing::Test {
 protected:
  void SetUp() override {
    qt_testing::app();
    quillmarch::set_locale("en");
    mcp_ = (settings_.dir() / "mcp.json").string();
    std::ofstream(mcp_) << R"({"mcpServers":{}})";
  }
  void TearDown() override {
    view_.reset();
    quillmarch::set_locale("en");
  }
  apv::AiPanelView& make() {
    apv::Options o;
    o.mcp_config_path = [p = mcp_]() -> std::expected<std::string, std::string> { return p; };
    o.launcher = launcher_;
    o.toast = [t = toasts_](const std::string& s) { t->push_back(s); };
    o.wrap_host = [this](ap::PanelHost& base) {
      auto h = std::make_unique<CoreOverrides>(base);
      h->detects = detects_;
      h->answer = answer_;
      h->held = held_;
      h->login = login_;
      h->target = target_;
      h->egress = egress_;
      h->mode = mode_;
      return h;
    };
    view_.reset();
    view_ = std::make_unique<apv::AiPanelView>(std::move(o));
    view_->resize(480, 720);
    view_->show();
    if (*answer_) wait_for([&] { return view_->model().setup_state != ap::SetupState::Detecting; });
    settle(100);
    return *view_;
  }
  void settle(int ms = 30) { QTest::qWait(ms); }
  bool wait_for(const std::function<bool()>& done, int ms = 15000) { return QTest::qWaitFor(done, ms); }
  template <class T = QWidget>
  T* find(const QString& id) const {
    for (T* w : view_->findChildren<T*>(id))
      if (w->isVisibleTo(view_.get())) return w;
    return nullptr;
  }
  QString text_of(const QString& id) const {
    if (auto* l = find<QLabel>(id)) return l->text();
    if (auto* b = find<QAbstractButton>(id)) return b->text();
    return QString();
  }
  void click(const QString& id) {
    auto* b = find<QAbstractButton>(id);
    ASSERT_NE(b, nullptr) << id.toStdString();
    b->click();
    settle();
  }
  void type_line(const QString& id, const QString& text) {
    auto* e = find<QLineEdit>(id);
    ASSERT_NE(e, nullptr) << id.toStdString();
    e->selectAll();
    QTest::keyClicks(e, text);
    settle();
  }

  Settings settings_;
  testkit::ScopedEnv cmd_{"QUILLMARCH_ZORVIK_CMD", ZORVIK_BIN " rpc"};
  std::string mcp_;
  std::shared_ptr<browser_launcher::FakeLauncher> launcher_ = std::make_shared<browser_launcher::FakeLauncher>();
  std::shared_ptr<std::vector<std::string>> toasts_ = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<int> detects_ = std::make_shared<int>(0);
  std::shared_ptr<std::optional<std::optional<std::string>>> answer_ =
      std::make_shared<std::optional<std::optional<std::string>>>(std::optional<std::string>("(override)"));
  std::shared_ptr<std::vector<channel::Sender<quillmarch::ai_setup::SetupEvent>>> held_ =
      std::make_shared<std::vector<channel::Sender<quillmarch::ai_setup::SetupEvent>>>();
  std::shared_ptr<std::optional<std::string>> login_ = std::make_shared<std::optional<std::string>>();
  std::shared_ptr<std::string> target_ = std::make_shared<std::string>();
  std::shared_ptr<std::vector<std::string>> egress_ = std::make_shared<std::vector<std::string>>();
  // Set: the host keeps the trading mode instead of the configuration.
  std::shared_ptr<std::optional<std::string>> mode_ = std::make_shared<std::optional<std::string>>();
  std::unique_ptr<apv::AiPanelView> view_;
};

TEST_F(PanelView, DetectingAndMissingInBothLanguages) {
  struct Row {
    const char* locale;
    const char* checking;
    const char* checking_status;
    const char* missing_title;
    const char* missing_status;
    const char* recheck;
  };
  const Row rows[] = {
      {"en", "Checking your environment…", "checking environment…", "Built-in zorvik Agent is missing",
       "built-in zorvik missing", "Re-check"},
      {"zh-CN", "正在检查运行环境…", "检查环境中…", "缺少内置 zorvik Agent", "缺少内置 zorvik", "重新检测"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.locale);
    quillmarch::set_locale(r.locale);
    answer_->reset();
    held_->clear();
    auto& v = make();
    EXPECT_EQ(text_of("ai-card-body").toStdString(), r.checking);
    EXPECT_EQ(v.status_text().toStdString(), r.checking_status);
    EXPECT_EQ(find("ai-tab-strip"), nullptr);
    EXPECT_EQ(find("ai-composer"), nullptr);
    held_->front().send(quillmarch::ai_setup::SetupEvent{std::nullopt});
    ASSERT_TRUE(wait_for([&] { return find("ai-agent-recheck") != nullptr; }));
    EXPECT_EQ(text_of("ai-card-title").toStdString(), r.missing_title);
    EXPECT_EQ(text_of("ai-agent-recheck").toStdString(), r.recheck);
    EXPECT_EQ(v.status_text().toStdString(), r.missing_status);
    EXPECT_FALSE(v.model().active_conversation().host);
    click("ai-agent-recheck");
    EXPECT_EQ(text_of("ai-card-body").toStdString(), r.checking);
    EXPECT_EQ(*detects_ % 2, 0);
  }
}

TEST_F(PanelView, ReadyEmptyAndCredentialStatesInBothLanguages) {
  struct Row {
    const char* locale;
    const char* tab;
    const char* empty;
    const char* ready;
    const char* samples[3];
  };
  const Row rows[] = {
      {"en",
       "New chat",
       "Ask the AI agent anything to get started",
       "Agent ready",
       {"Market analysis", "Control the UI", "Chart report"}},
      {"zh-CN", "新对话", "输入问题，开始与 AI Agent 对话", "AI Agent 就绪", {"行情分析", "界面控制", "图表报告"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.locale);
    quillmarch::set_locale(r.locale);
    auto& v = make();
    EXPECT_EQ(text_of("ai-tab-label-0").toStdString(), r.tab);
    EXPECT_EQ(text_of("ai-empty").toStdString(), r.empty);
    EXPECT_EQ(v.status_text().toStdString(), r.ready);
    const char* ids[] = {"ai-sample-data", "ai-sample-ui", "ai-sample-report"};
    int last_x = -1;
    for (int i = 0; i < 3; ++i) {
      auto* b = find<QPushButton>(ids[i]);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->text().toStdString(), r.samples[i]);
      EXPECT_GT(b->x(), last_x);
      last_x = b->x();
    }
    EXPECT_EQ(find("ai-auth-prompt"), nullptr);
  }
  // No usable credential: the prompt above the composer, then the settings card alone.
  Settings none(false);
  quillmarch::set_locale("en");
  auto& v = make();
  ASSERT_NE(find("ai-auth-prompt"), nullptr);
  EXPECT_EQ(text_of("ai-auth-title").toStdString(), "AI credentials required");
  EXPECT_EQ(v.status_text().toStdString(), "credentials needed");
  click("ai-auth-settings");
  EXPECT_NE(find("ai-settings"), nullptr);
  EXPECT_EQ(find("ai-tab-strip"), nullptr);
  EXPECT_EQ(find("ai-composer"), nullptr);
  EXPECT_EQ(find("ai-auth-prompt"), nullptr);
  EXPECT_EQ(v.status_text().toStdString(), "credentials needed");
}

// Typed, sent with Enter, streamed back into a Markdown view; a second tab chats on its own.
TEST_F(PanelView, ChatsInTwoTabsWithStreamedAnswers) {
  auto& v = make();
  auto* input = find<QPlainTextEdit>("ai-input");
  ASSERT_NE(input, nullptr);
  input->setFocus();
  QTest::keyClicks(input, "  hello  ");
  QTest::keyClick(input, Qt::Key_Return);
  v.render_now();
  // While the turn runs: Stop and Queue.
  EXPECT_EQ(text_of("ai-abort").toStdString(), "Stop");
  EXPECT_EQ(text_of("ai-send").toStdString(), "Queue");
  EXPECT_EQ(text_of("ai-entry-0").toStdString(), "hello");
  EXPECT_TRUE(input->toPlainText().isEmpty());
  ASSERT_TRUE(wait_for([&] { return !v.model().active_conversation().chat.running; }));
  settle();
  EXPECT_EQ(text_of("ai-tab-label-0").toStdString(), "hello");
  auto* md = v.markdown_view(1);
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(md->source(), "echo: hello");
  EXPECT_TRUE(md->isVisibleTo(view_.get()));
  EXPECT_EQ(find("ai-abort"), nullptr);
  EXPECT_EQ(text_of("ai-send").toStdString(), "Send");
  EXPECT_EQ(find("ai-sample-data"), nullptr);

  click("ai-tab-add");
  ASSERT_NE(find("ai-tab-label-1"), nullptr);
  EXPECT_EQ(text_of("ai-tab-label-1").toStdString(), "New chat");
  QTest::keyClicks(find<QPlainTextEdit>("ai-input"), "second");
  click("ai-send");
  ASSERT_TRUE(wait_for([&] {
    auto& c = v.model().active_conversation();
    return c.id == 1 && !c.chat.running && c.chat.entries.size() == 2;
  }));
  settle();
  EXPECT_EQ(v.markdown_view(1)->source(), "echo: second");
  click("ai-tab-label-0");
  EXPECT_EQ(v.model().active_conversation().id, 0u);
  EXPECT_EQ(text_of("ai-entry-0").toStdString(), "hello");
  click("ai-tab-x-0");
  EXPECT_EQ(v.model().active_conversation().id, 1u);
  EXPECT_EQ(find("ai-tab-label-0"), nullptr);
}

// Files dropped on the panel land in the composer as file blocks; a drop of remote addresses
// alone is not taken.
TEST_F(PanelView, DroppedFilesLandInTheComposer) {
  auto& v = make();
  std::ofstream(settings_.dir() / "notes.txt") << "abc";
  const auto drop = [&](const QList<QUrl>& urls) {
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&v, &enter);
    QDropEvent dropped(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&v, &dropped);
    v.render_now();
    settle();
    return std::pair{enter.isAccepted(), dropped.isAccepted()};
  };
  EXPECT_EQ(drop({QUrl("https://example.invalid/a.txt")}), std::pair(true, false));
  EXPECT_TRUE(v.model().composer_input->text.empty());
  const QString file = QString::fromStdString((settings_.dir() / "notes.txt").string());
  EXPECT_EQ(drop({QUrl("https://example.invalid/a.txt"), QUrl::fromLocalFile(file)}), std::pair(true, true));
  EXPECT_EQ(v.model().composer_input->text, "<file name=\"notes.txt\">\nabc\n</file>");
  EXPECT_EQ(find<QPlainTextEdit>("ai-input")->toPlainText().toStdString(), v.model().composer_input->text);
}

TEST_F(PanelView, ComposerRowsPillAndMenuReuse) {
  auto& v = make();
  auto* input = find<QPlainTextEdit>("ai-input");
  ASSERT_NE(input, nullptr);
  const int h1 = input->height();
  input->setPlainText("a\nb\nc");
  const int h3 = input->height();
  input->setPlainText("a\nb\nc\nd\ne");
  const int h5 = input->height();
  input->setPlainText("1\n2\n3\n4\n5\n6\n7\n8\n9");
  const int h9 = input->height();
  input->setPlainText("1\n2\n3\n4\n5\n6");
  const int h6 = input->height();
  EXPECT_EQ(h1, h3);
  EXPECT_LT(h3, h5);
  EXPECT_LT(h5, h6);
  EXPECT_EQ(h6, h9);
  input->clear();

  auto& c = v.model().active_conversation();
  c.chat.models = {{"chatgpt", "gpt-5.5", "GPT-5.5", {}, {"low", "medium", "high", "xhigh"}, "medium", true}};
  c.model = ap::ModelKey{"chatgpt", "gpt-5.5"};
  c.reasoning_effort = "high";
  c.fast = true;
  v.render_now();
  const QString pill = text_of("ai-model-pill");
  EXPECT_EQ(pill.toStdString(), "GPT-5.5 · 高 ⚡Fast");
  // The chevron is the icon set's, after the label.
  auto* pill_button = find<QToolButton>("ai-model-pill");
  EXPECT_FALSE(pill_button->icon().isNull());
  EXPECT_EQ(pill_button->layoutDirection(), Qt::RightToLeft);
  click("ai-model-pill");
  auto* menu = view_->findChild<QMenu*>("ai-model-popover");
  ASSERT_NE(menu, nullptr);
  menu->hide();
  click("ai-model-pill");
  EXPECT_EQ(v.menu_builds(), 1);
  EXPECT_EQ(view_->findChild<QMenu*>("ai-model-popover"), menu);
  QAction* low = nullptr;
  for (QAction* a : menu->actions())
    if (a->text() == "低 (low)") low = a;
  ASSERT_NE(low, nullptr);
  menu->hide();
  low->trigger();
  settle();
  EXPECT_EQ(c.reasoning_effort, "low");
  // The window's host keeps the choices in the configuration, where a new conversation finds them.
  EXPECT_EQ(quillmarch::config::ai_reasoning_effort(), "low");
  EXPECT_TRUE(text_of("ai-model-pill").contains(QString::fromUtf8("· 低")));
  click("ai-model-pill");
  EXPECT_EQ(v.menu_builds(), 2);
  view_->findChild<QMenu*>("ai-model-popover")->hide();
  v.model().toggle_fast();  // off
  EXPECT_FALSE(quillmarch::config::ai_fast());
  v.model().toggle_fast();  // on again
  EXPECT_TRUE(quillmarch::config::ai_fast());
  v.model().new_conversation();
  EXPECT_EQ(v.model().active_conversation().reasoning_effort, "low");
  EXPECT_TRUE(v.model().active_conversation().fast);
  v.model().select_conversation(c.id);

  // Enter in a settings input does not submit.
  v.model().toggle_settings();
  settle();
  auto* base = find<QLineEdit>("ai-api-base");
  ASSERT_NE(base, nullptr);
  base->setText("x");
  v.model().composer_input->set_text("not to be sent");
  QTest::keyClick(base, Qt::Key_Return);
  settle();
  for (const auto& e : c.chat.entries) EXPECT_NE(e.role, quillmarch::ai_data::ChatRole::User);
}

TEST_F(PanelView, SettingsCardModesRevealAndApiChannel) {
  testkit::ScopedEnv key("MY_KEY", "sk-from-env");
  auto& v = make();
  v.model().toggle_settings();
  settle();
  for (const char* id : {"ai-mode-section", "ai-oauth-section", "ai-api-section", "ai-proxy-section"})
    EXPECT_NE(find(id), nullptr) << id;
  EXPECT_EQ(text_of("ai-mode-current").toStdString(), "Current: Disabled");
  EXPECT_EQ(text_of("ai-mode-off").toStdString(), "● Disabled");
  click("ai-mode-main");
  EXPECT_NE(find("ai-mode-arm"), nullptr);
  EXPECT_EQ(quillmarch::config::ai_trading_mode(), "disabled");
  click("ai-mode-main");
  EXPECT_EQ(find("ai-mode-arm"), nullptr);
  EXPECT_EQ(text_of("ai-mode-main").toStdString(), "● Mainnet");
  EXPECT_EQ(quillmarch::config::ai_trading_mode(), "mainnet");

  // The API channel: a key from an environment reference.
  auto* key_edit = find<QLineEdit>("ai-api-key");
  ASSERT_NE(key_edit, nullptr);
  EXPECT_EQ(key_edit->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(key_edit->toolTip().isEmpty());
  type_line("ai-api-key", "$MY_KEY");
  click("ai-api-save");
  EXPECT_EQ(text_of("ai-api-state").toStdString(), "Ready — key comes from $MY_KEY.");
  EXPECT_TRUE(find<QLineEdit>("ai-api-key")->text().isEmpty());
  EXPECT_EQ(find("ai-api-not-default"), nullptr);

  // The proxy: no saved proxy reads Direct; Show/Hide flips the masking.
  EXPECT_EQ(text_of("ai-proxy-badge").toStdString(), "Direct");
  EXPECT_EQ(find<QLineEdit>("ai-proxy-input")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(text_of("ai-proxy-reveal").toStdString(), "Show");
  click("ai-proxy-reveal");
  EXPECT_EQ(find<QLineEdit>("ai-proxy-input")->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(text_of("ai-proxy-reveal").toStdString(), "Hide");
  click("ai-settings-done-bottom");
  EXPECT_EQ(find("ai-settings"), nullptr);
  EXPECT_NE(find("ai-composer"), nullptr);
}

// The card shows the trading mode its host gives and changes it there, not in the configuration.
TEST_F(PanelView, SettingsCardReadsAndWritesTheModeThroughItsHost) {
  *mode_ = "testnet";
  auto& v = make();
  v.model().toggle_settings();
  settle();
  EXPECT_EQ(text_of("ai-mode-current").toStdString(), "Current: Testnet");
  EXPECT_EQ(text_of("ai-mode-test").toStdString(), "● Testnet");
  EXPECT_EQ(text_of("ai-mode-off").toStdString(), "Disabled");
  click("ai-mode-main");
  click("ai-mode-main");
  EXPECT_EQ(**mode_, "mainnet");
  EXPECT_EQ(text_of("ai-mode-current").toStdString(), "Current: Mainnet");
  EXPECT_EQ(quillmarch::config::ai_trading_mode(), "disabled");
  // A mode the host changed by itself shows at the next repaint.
  *mode_ = "disabled";
  v.render_now();
  EXPECT_EQ(text_of("ai-mode-off").toStdString(), "● Disabled");
}

// Keys go where the keyboard focus is, as a user types: a keystroke that changes what the card
// shows (the proxy's badge) rebuilds the settings card, and the field typed in keeps the focus
// and the list its scroll offset.
TEST_F(PanelView, TypingInTheSettingsCardStaysInItsField) {
  auto& v = make();
  v.model().toggle_settings();
  settle();
  QApplication::setActiveWindow(view_.get());
  view_->resize(360, 420);  // short enough for the list to scroll
  settle();
  auto* scroll = find<QScrollArea>("ai-settings-scroll");
  ASSERT_NE(scroll, nullptr);
  ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0);
  for (const QString id : {"ai-api-base", "ai-proxy-input"}) {
    auto* field = find<QLineEdit>(id);
    ASSERT_NE(field, nullptr);
    scroll = find<QScrollArea>("ai-settings-scroll");
    scroll->ensureWidgetVisible(field);
    const int offset = scroll->verticalScrollBar()->value();
    field->setFocus(Qt::MouseFocusReason);
    field->selectAll();
    settle();
    for (const QChar c : QString("http://127.0.0.1:8")) {
      ASSERT_NE(QApplication::focusWidget(), nullptr) << id.toStdString();
      QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
      settle(5);
    }
    settle();
    EXPECT_EQ(find<QLineEdit>(id)->text().toStdString(), "http://127.0.0.1:8") << id.toStdString();
    EXPECT_EQ(QApplication::focusWidget(), find<QLineEdit>(id)) << id.toStdString();
    EXPECT_EQ(find<QScrollArea>("ai-settings-scroll")->verticalScrollBar()->value(), offset) << id.toStdString();
  }
}

// A saved proxy is tested through a loopback proxy; its egress line follows.
TEST_F(PanelView, ProxyTestThroughLoopbackProxy) {
  testkit::HttpServer provider;
  provider.set_default_reply(testkit::HttpReply::text("203.0.113.7"));
  host_test::ConnectProxy proxy{"", {{"provider.test", "127.0.0.1"}}};
  *target_ = "http://provider.test:" + std::to_string(provider.port()) + "/";
  *egress_ = {"http://provider.test:" + std::to_string(provider.port()) + "/ip"};
  auto& v = make();
  v.model().toggle_settings();
  settle();
  click("ai-proxy-reveal");
  const std::string url = "http://user:pw@127.0.0.1:" + std::to_string(proxy.port());
  type_line("ai-proxy-input", QString::fromStdString(url));
  click("ai-proxy-save");
  EXPECT_EQ(text_of("ai-proxy-status").toStdString(), "Proxy saved — Agent restarting to apply it.");
  ASSERT_TRUE(wait_for([&] { return text_of("ai-proxy-badge") == "Working · 200"; }))
      << text_of("ai-proxy-badge").toStdString();
  ASSERT_TRUE(wait_for([&] { return !text_of("ai-proxy-egress").contains("Checking"); }));
  EXPECT_FALSE(text_of("ai-proxy-egress").isEmpty());
  // Typing something else: the saved-proxy badge (no English text: its key), no egress line.
  type_line("ai-proxy-input", "http://other:1");
  EXPECT_EQ(text_of("ai-proxy-badge").toStdString(), "ai_proxy_on");
  EXPECT_EQ(find("ai-proxy-egress"), nullptr);
  // Masked again: the saved address with its credentials hidden.
  click("ai-proxy-reveal");
  EXPECT_EQ(text_of("ai-proxy-saved").toStdString(), "http://***@127.0.0.1:" + std::to_string(proxy.port()));
}

TEST_F(PanelView, LoginBoxAndCopiedToast) {
  *login_ =
      panel_script(settings_.dir(), "login.sh",
                   "sleep 0.3\necho\necho 'Open this URL in your browser:'\necho 'https://auth.test/a?b=1'\nsleep 30");
  auto& v = make();
  v.model().toggle_settings();
  settle();
  EXPECT_EQ(text_of("ai-oauth").toStdString(), "▸ Sign in with ChatGPT Plus/Pro");
  EXPECT_EQ(find("ai-oauth-logout"), nullptr);
  click("ai-oauth");
  EXPECT_EQ(text_of("ai-oauth").toStdString(), "▾ Sign in with ChatGPT Plus/Pro");
  EXPECT_NE(find("ai-oauth-cancel"), nullptr);
  EXPECT_EQ(find("ai-oauth-open"), nullptr);
  ASSERT_TRUE(wait_for([&] { return find("ai-oauth-url") != nullptr; }));
  EXPECT_EQ(text_of("ai-oauth-url").toStdString(), "https://auth.test/a?b=1");
  click("ai-oauth-copy");
  EXPECT_EQ(*toasts_, (std::vector<std::string>{"Link copied"}));
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "https://auth.test/a?b=1");
  click("ai-oauth-open");
  ASSERT_EQ(launcher_->opened.size(), 1u);
  EXPECT_EQ(launcher_->opened[0].url, "https://auth.test/a?b=1");
  click("ai-oauth-cancel");
  EXPECT_EQ(find("ai-oauth-box"), nullptr);
  EXPECT_EQ(find("ai-oauth-status"), nullptr);
}

// The reasoning header and its paragraphs, the streaming cursor, and an empty finished answer.
TEST_F(PanelView, ReasoningHeaderParagraphsAndCursor) {
  auto& v = make();
  auto& c = v.model().active_conversation();
  namespace ad = quillmarch::ai_data;
  ad::ChatEntry streaming;
  streaming.role = ad::ChatRole::Assistant;
  streaming.streaming = true;
  streaming.text = "Hel";
  ad::ChatEntry sealed;
  sealed.role = ad::ChatRole::Assistant;
  sealed.text = "done";
  sealed.thinking = "a\n\n  \n\nb";
  sealed.work_ms = 75000;
  ad::ChatEntry empty;
  empty.role = ad::ChatRole::Assistant;
  c.chat.entries = {streaming, sealed, empty};
  v.render_now();
  settle();
  EXPECT_EQ(text_of("ai-think-0").toStdString(), "Thinking…");
  EXPECT_NE(find("ai-cursor-0"), nullptr);
  EXPECT_EQ(text_of("ai-think-1").toStdString(), "▸ Thought for 1m 15s");
  EXPECT_EQ(find("ai-cursor-1"), nullptr);
  EXPECT_EQ(find("ai-thinking-1-0"), nullptr);
  EXPECT_EQ(find("ai-item-2"), nullptr);
  click("ai-think-1");
  EXPECT_EQ(text_of("ai-think-1").toStdString(), "▾ Thought for 1m 15s");
  EXPECT_EQ(text_of("ai-thinking-1-0").toStdString(), "a");
  EXPECT_EQ(text_of("ai-thinking-1-1").toStdString(), "b");
  EXPECT_EQ(find("ai-thinking-1-2"), nullptr);
}

// An answer's Markdown fetches nothing: a remote image is shown as its alternative text and the
// server it names never hears from the view.
TEST_F(PanelView, AnswerMarkdownLoadsNothingRemote) {
  testkit::HttpServer server;
  auto& v = make();
  auto& c = v.model().active_conversation();
  namespace ev = quillmarch::ai_data::event;
  const std::string base = server.url();
  c.chat.apply(ev::AgentStart{});
  c.chat.apply(ev::AssistantStart{});
  c.chat.apply(ev::AssistantEnd{
      "see ![leak](" + base + "/x.png) and [page](" + base + "/p) <img src=\"" + base + "/y.png\">", ""});
  v.render_now();
  settle(300);
  auto* md = v.markdown_view(0);
  ASSERT_NE(md, nullptr);
  md->render(1.0f);
  settle(100);
  QString shown;
  for (auto* tv : md->findChildren<ui_markdown::MarkdownTextView*>()) shown += tv->plain_text();
  EXPECT_TRUE(shown.contains("leak")) << shown.toStdString();
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(launcher_->opened.empty());
}

// Links of an answer open on a click through the launcher, http and https only.
TEST_F(PanelView, AnswerLinksOpenOnClickHttpOnly) {
  auto& v = make();
  auto& c = v.model().active_conversation();
  namespace ev = quillmarch::ai_data::event;
  c.chat.apply(ev::AgentStart{});
  c.chat.apply(ev::AssistantStart{});
  c.chat.apply(ev::AssistantEnd{"[web](https://example.test/a)\n\n[disk](file:///etc/passwd)", ""});
  v.render_now();
  settle(200);
  auto* md = v.markdown_view(0);
  ASSERT_NE(md, nullptr);
  md->render(1.0f);
  settle(100);
  std::vector<std::string> clicked;
  for (auto* tv : md->findChildren<ui_markdown::MarkdownTextView*>()) {
    if (!tv->isVisibleTo(md)) continue;
    for (int y = 1; y < tv->height(); y += 3)
      for (int x = 0; x < tv->width(); x += 3) {
        const QString href = tv->link_at({x, y});
        if (href.isEmpty() || std::find(clicked.begin(), clicked.end(), href.toStdString()) != clicked.end()) continue;
        clicked.push_back(href.toStdString());
        QTest::mouseClick(tv, Qt::LeftButton, {}, QPoint(x, y));
      }
  }
  ASSERT_EQ(clicked.size(), 2u);
  ASSERT_EQ(launcher_->opened.size(), 1u);
  EXPECT_EQ(launcher_->opened[0].url, "https://example.test/a");
}

// The transcript repaints only what a growing answer gains: streamed, ended, then in a narrower
// and a wider panel, the window shows what painting it afresh shows.
TEST_F(PanelView, StreamedAnswerOnScreenIsWhatAFreshPaintShows) {
  auto& v = make();
  v.model().needs_credentials = false;
  auto& c = v.model().active_conversation();
  namespace ev = quillmarch::ai_data::event;
  c.chat.apply(ev::AgentStart{});
  c.chat.apply(ev::AssistantStart{});
  std::string text;
  for (int i = 0; i < 40; ++i)
    text += "## Part " + std::to_string(i) + "\n\nA paragraph long enough to wrap, with **bold** and `code`.\n\n";
  for (std::size_t at = 0; at < text.size(); at += 90) {
    c.chat.apply(ev::TextDelta{text.substr(at, 90)});
    v.render_now();
    QApplication::processEvents();
  }
  c.chat.apply(ev::AgentEnd{});
  v.render_now();
  const auto on_screen = [&] {
    return view_->screen()->grabWindow(view_->winId()).toImage().convertToFormat(QImage::Format_RGB32);
  };
  const auto fresh = [&] { return view_->grab().toImage().convertToFormat(QImage::Format_RGB32); };
  for (const QSize size : {QSize(480, 720), QSize(400, 700), QSize(520, 760)}) {
    view_->resize(size);
    settle(150);
    EXPECT_TRUE(on_screen() == fresh()) << size.width();
  }
}

// Narrowing the panel gives each piece of an answer the height its text needs at the new width:
// that of its own height-for-width, and the same geometry as a transcript built at that width.
TEST_F(PanelView, ResizedAnswerLaysItsTextOutAsAFreshOneAtThatWidth) {
  std::string text;
  for (int i = 0; i < 12; ++i) {
    text += "## Part " + std::to_string(i) +
            "\n\nA paragraph long enough to wrap onto more lines once the panel is narrower, with **bold** and "
            "`code`, and on and on so that a few pixels less width move a word to the next line.\n\n```\nlet x = " +
            std::to_string(i) + ";\n```\n\n";
  }
  // Streamed at `size` (no narrower than a running turn's composer holds the window).
  const auto answer = [&](QSize size) {
    auto& v = make();
    v.model().needs_credentials = false;
    auto& c = v.model().active_conversation();
    namespace ev = quillmarch::ai_data::event;
    c.chat.apply(ev::AgentStart{});
    c.chat.apply(ev::AssistantStart{});
    v.render_now();
    view_->resize(size);
    settle(100);
    for (std::size_t at = 0; at < text.size(); at += 200) {
      c.chat.apply(ev::TextDelta{text.substr(at, 200)});
      v.render_now();
      QApplication::processEvents();
    }
    c.chat.apply(ev::AgentEnd{});
    v.render_now();
    settle(400);
    EXPECT_EQ(view_->size(), size);
    return v.markdown_view(0);
  };
  // Each text piece's name, geometry (left, top, width, height) and the height its width needs.
  using Piece = std::tuple<std::string, std::array<int, 4>, int>;
  const auto pieces = [](const ui_markdown::MarkdownDocView& md) {
    std::vector<Piece> out;
    for (auto* t : md.findChildren<ui_markdown::MarkdownTextView*>()) {
      if (t->isVisibleTo(&md)) {
        const QRect r = t->geometry();
        out.emplace_back(t->objectName().toStdString(), std::array{r.x(), r.y(), r.width(), r.height()},
                         t->heightForWidth(t->width()));
      }
    }
    std::ranges::sort(out, {}, [](const Piece& p) { return std::get<0>(p); });
    return out;
  };
  auto* md = answer({480, 720});
  ASSERT_NE(md, nullptr);
  for (const QSize size : {QSize(440, 720), QSize(430, 700), QSize(520, 760), QSize(434, 720)}) {
    view_->resize(size);
    settle(150);
    md = view_->markdown_view(0);
    ASSERT_NE(md, nullptr);
    const std::vector<Piece> resized = pieces(*md);
    ASSERT_GT(resized.size(), 3u) << size.width();
    for (const auto& [name, rect, needed] : resized) EXPECT_EQ(rect[3], needed) << name << " at " << size.width();
    const int doc_height = md->height();
    auto* fresh = answer(size);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(resized, pieces(*fresh)) << size.width();
    EXPECT_EQ(doc_height, fresh->height()) << size.width();
    // Goes on from the same panel as before, now at this size, resized from it next.
    md = fresh;
  }
}

// Thousands of tool lines make rows only near the screen: the panel's widget count stays far
// below the number of entries, and scrolling to the top makes the rows there (and drops those
// at the end).
TEST_F(PanelView, TranscriptMakesRowsOnlyNearTheScreen) {
  auto& v = make();
  v.model().needs_credentials = false;
  auto& c = v.model().active_conversation();
  namespace ad = quillmarch::ai_data;
  namespace ev = quillmarch::ai_data::event;
  c.chat.push_user("list everything");
  v.render_now();
  settle();
  const auto widgets = [&] { return view_->findChildren<QWidget*>().size(); };
  const auto baseline = widgets();
  c.chat.apply(ev::AgentStart{});
  c.chat.apply(ev::AssistantStart{});
  constexpr int kCalls = 5000;
  for (int i = 0; i < kCalls; ++i) {
    c.chat.apply(ev::ToolStart{"list_dir", "call " + std::to_string(i)});
    c.chat.apply(ev::ToolEnd{"list_dir", "", false});
  }
  std::string answer = "All listed.";
  for (int i = 0; i < 12; ++i) answer += "\n\n## Folder " + std::to_string(i) + "\n\nOne file, `one.txt`.";
  c.chat.apply(ev::TextDelta{answer});
  c.chat.apply(ev::AssistantEnd{answer, ""});
  c.chat.apply(ev::AgentEnd{});
  c.chat.apply(ev::AgentSettled{});
  const std::size_t last = c.chat.entries.size() - 1;
  v.render_now();
  settle(100);
  EXPECT_LT(widgets(), baseline + 400) << "entries: " << c.chat.entries.size();
  ASSERT_NE(v.markdown_view(last), nullptr);
  EXPECT_TRUE(v.markdown_view(last)->isVisibleTo(view_.get()));
  EXPECT_EQ(find("ai-entry-0"), nullptr);
  // The scroll to the end waits for the answer's view to take its height: its last line is
  // on screen.
  auto* md = v.markdown_view(last);
  auto* area = find<QScrollArea>("ai-transcript");
  ASSERT_NE(area, nullptr);
  ASSERT_TRUE(wait_for([&] {
    const int bottom = md->mapTo(area->viewport(), QPoint(0, md->height())).y();
    return !md->reading() && md->height() > 100 && bottom <= area->viewport()->height();
  })) << md->height();
  EXPECT_EQ(find("ai-cursor-1"), nullptr);
  EXPECT_EQ(find("ai-think-1"), nullptr);

  auto* scroll = find<QScrollArea>("ai-transcript");
  ASSERT_NE(scroll, nullptr);
  // The column is as tall as all entries would be.
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), kCalls * 10);
  scroll->verticalScrollBar()->setValue(0);
  settle(100);
  EXPECT_EQ(text_of("ai-entry-0").toStdString(), "list everything");
  EXPECT_EQ(text_of("ai-entry-2").toStdString(), "⚙ list_dir · call 0");
  EXPECT_FALSE(v.markdown_view(last)->isVisibleTo(view_.get()));
  EXPECT_LT(widgets(), baseline + 400);
  // A new entry scrolls to the end again, where the rows are made anew.
  c.chat.apply(ev::LocalError{"later"});
  v.render_now();
  settle(100);
  EXPECT_EQ(text_of(QString("ai-entry-%1").arg(last + 1)).toStdString(), "later");
  EXPECT_EQ(find("ai-entry-0"), nullptr);
}

// Once the transcript is taller than its view, the end of every turn's last entry is on
// screen while the view follows (a streamed answer takes its height after the entry was
// added: its text, then the time header replacing the cursor), the wheel reaches that end,
// and the composer growing does not cover it. Scrolled away, a growing answer leaves the view
// where the user put it.
TEST_F(PanelView, TranscriptFollowsToTheEndOfItsLastEntry) {
  auto& v = make();
  v.model().needs_credentials = false;
  auto& c = v.model().active_conversation();
  namespace ev = quillmarch::ai_data::event;
  const auto step = [&](const quillmarch::ai_data::TurnEvent& e) {
    c.chat.apply(e);
    v.render_now();
    settle(15);
  };
  QScrollArea* area = nullptr;  // made with the first entry
  const auto last_bottom = [&] {
    const std::size_t last = c.chat.entries.size() - 1;
    for (QWidget* w : view_->findChildren<QWidget*>(QString("ai-item-%1").arg(last)))
      if (w->isVisibleTo(view_.get())) return w->mapTo(area->viewport(), QPoint(0, w->height())).y();
    return -1;
  };
  const auto wheel = [&](int notches) {
    for (int k = 0; k < std::abs(notches); ++k) {
      const QPointF at(area->viewport()->width() / 2.0, area->viewport()->height() / 2.0);
      const QPoint delta(0, notches > 0 ? 120 : -120);
      QWheelEvent e(at, area->viewport()->mapToGlobal(at), QPoint(), delta, Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
      QApplication::sendEvent(area->viewport(), &e);
      settle(10);
    }
    settle(50);
  };
  // Shown at its end: the entry's bottom inside the view, at most the column's margin above it.
  const auto at_end = [&](const std::string& what) {
    const int bottom = last_bottom();
    const int h = area->viewport()->height();
    EXPECT_TRUE(bottom > 0 && bottom <= h && bottom >= h - 8) << what << ": bottom " << bottom << " of " << h;
  };
  const auto turn = [&](const std::string& prompt, const std::vector<quillmarch::ai_data::TurnEvent>& events) {
    c.chat.push_user(prompt);
    for (const auto& e : events) step(e);
    settle(150);
  };
  std::string long_reply;
  std::vector<quillmarch::ai_data::TurnEvent> long_events{ev::AgentStart{}, ev::AssistantStart{}};
  for (int i = 0; i < 24; ++i) {
    const std::string piece = "第" + std::to_string(i) + "段：一些文字 **粗体** 和 `代码`。\n\n";
    long_reply += piece;
    long_events.push_back(ev::TextDelta{piece});
  }
  for (auto e : std::initializer_list<quillmarch::ai_data::TurnEvent>{ev::AssistantEnd{long_reply, ""}, ev::AgentEnd{},
                                                                      ev::AgentSettled{}})
    long_events.push_back(std::move(e));
  const std::vector<std::pair<std::string, std::vector<quillmarch::ai_data::TurnEvent>>> kinds{
      {"ordinary",
       {ev::AgentStart{}, ev::AssistantStart{}, ev::TextDelta{"好"}, ev::TextDelta{"的"}, ev::AssistantEnd{"好的", ""},
        ev::AgentEnd{}, ev::AgentSettled{}}},
      {"tool",
       {ev::AgentStart{}, ev::AssistantStart{}, ev::TextDelta{"我来看看。"}, ev::ToolStart{"list_dir", "."},
        ev::ToolEnd{"list_dir", "", false}, ev::TextDelta{"全部完成："}, ev::TextDelta{"目录已列出。"},
        ev::AssistantEnd{"我来看看。全部完成：目录已列出。", ""}, ev::AgentEnd{}, ev::AgentSettled{}}},
      {"long", long_events},
  };
  for (int fill = 0; fill < 8; ++fill) turn("说点什么", kinds[0].second);
  area = find<QScrollArea>("ai-transcript");
  ASSERT_NE(area, nullptr);
  ASSERT_GT(area->verticalScrollBar()->maximum(), 0);
  for (int round = 0; round < 2; ++round) {
    for (const auto& [kind, events] : kinds) {
      turn(kind, events);
      at_end(kind + " followed");
      wheel(3);
      EXPECT_GT(last_bottom(), area->viewport()->height()) << kind << " scrolled up";
      wheel(-40);
      EXPECT_EQ(area->verticalScrollBar()->value(), area->verticalScrollBar()->maximum()) << kind;
      at_end(kind + " by the wheel");
    }
  }
  // A composer grown to six lines takes its room from the view, not from the last line.
  auto* input = find<QPlainTextEdit>("ai-input");
  input->setFocus();
  for (int i = 0; i < 5; ++i) QTest::keyClick(input, Qt::Key_Return, Qt::ShiftModifier);
  settle(100);
  at_end("composer grown");
  input->clear();
  settle(50);

  // Scrolled away, an answer growing at the end leaves the view where it is.
  step(ev::AgentStart{});
  step(ev::AssistantStart{});
  step(ev::TextDelta{"开始。\n\n"});
  settle(100);
  wheel(4);
  const int offset = area->verticalScrollBar()->value();
  for (int i = 0; i < 6; ++i) step(ev::TextDelta{"更多的一段文字。\n\n"});
  settle(100);
  EXPECT_EQ(area->verticalScrollBar()->value(), offset);
}

// A tool-call turn as the agent sends it, shown: the parts of the answer around the tool
// lines each once, no cursor or "Thinking…" left once it ended, the time on the last part; a
// turn the agent's exit cut short ends with the interruption line; a cut answer has its note.
TEST_F(PanelView, ToolCallTurnInterruptionAndCutAnswer) {
  auto& v = make();
  v.model().needs_credentials = false;
  auto& c = v.model().active_conversation();
  namespace ad = quillmarch::ai_data;
  namespace ev = quillmarch::ai_data::event;
  c.chat.push_user("hi");
  c.chat.apply(ev::AgentStart{}, 1000);
  c.chat.apply(ev::UserMessage{"hi"}, 1000);
  c.chat.apply(ev::AssistantStart{}, 1000);
  c.chat.apply(ev::TextDelta{"Look"}, 1100);
  v.render_now();
  settle();
  EXPECT_EQ(text_of("ai-think-1").toStdString(), "Thinking…");
  EXPECT_NE(find("ai-cursor-1"), nullptr);
  c.chat.apply(ev::ToolStart{"list_dir", ""}, 1200);
  c.chat.apply(ev::ToolEnd{"list_dir", "", false}, 1300);
  c.chat.apply(ev::TextDelta{"Done"}, 1400);
  c.chat.apply(ev::AssistantEnd{"LookDone", ""}, 1500);
  c.chat.apply(ev::AgentEnd{}, 1500);
  c.chat.apply(ev::AgentSettled{}, 3000);
  v.render_now();
  settle(100);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(find(QString("ai-cursor-%1").arg(i)), nullptr) << i;
  }
  EXPECT_EQ(find("ai-think-1"), nullptr);
  EXPECT_EQ(text_of("ai-think-4").toStdString(), "Thought for 2s");
  EXPECT_EQ(v.markdown_view(1)->source(), "Look");
  EXPECT_EQ(v.markdown_view(4)->source(), "Done");
  EXPECT_EQ(text_of("ai-entry-2").toStdString(), "⚙ list_dir");

  // Cut short by the agent's exit.
  c.chat.apply(ev::AgentStart{}, 4000);
  c.chat.apply(ev::AssistantStart{}, 4000);
  c.chat.apply(ev::TextDelta{"par"}, 4100);
  c.chat.apply(ev::AgentExited{}, 5000);
  v.render_now();
  settle(100);
  EXPECT_EQ(find("ai-cursor-5"), nullptr);
  EXPECT_EQ(text_of("ai-entry-6").toStdString(), ad::kTurnInterrupted);

  // An answer over the bound.
  c.chat.apply(ev::AgentRestarted{});
  c.chat.apply(ev::AgentStart{}, 6000);
  c.chat.apply(ev::AssistantStart{}, 6000);
  c.chat.apply(ev::TextDelta{std::string(ad::kMaxAnswerBytes + 10, 'y')}, 6000);
  c.chat.apply(ev::AgentEnd{}, 6000);
  c.chat.apply(ev::AgentSettled{}, 7000);
  const std::size_t cut = c.chat.entries.size() - 1;
  v.render_now();
  settle(100);
  EXPECT_EQ(text_of(QString("ai-cut-%1").arg(cut)).toStdString(), ad::kAnswerCutNote);
  // Its view is handed the text a bounded piece per repaint until it has all of it.
  auto* md = v.markdown_view(cut);
  ASSERT_NE(md, nullptr);
  ASSERT_TRUE(wait_for([&] { return md->source().size() == ad::kMaxAnswerBytes; }));
}

// While a flood of agent events is being applied, the event loop still serves a file
// descriptor between two slices of it, the way the window's quit signal reaches it: the quit
// comes long before the flood is through.
TEST_F(PanelView, QuitSignalIsServedWhileAFloodIsApplied) {
  auto& v = make();
  v.model().needs_credentials = false;
  auto& c = v.model().active_conversation();
  namespace ev = quillmarch::ai_data::event;
  auto [tx, rx] = channel::unbounded<quillmarch::ai_data::TurnEvent>();
  v.model().start_events(c.id, std::move(rx));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  QEventLoop loop;
  QSocketNotifier notifier(fds[0], QSocketNotifier::Read);
  std::size_t entries_at_quit = 0;
  QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
    entries_at_quit = c.chat.entries.size();
    loop.quit();
  });
  constexpr int kCalls = 5000;
  tx.send(ev::AgentStart{});
  tx.send(ev::AssistantStart{});
  for (int i = 0; i < kCalls; ++i) {
    tx.send(ev::ToolStart{"list_dir", ""});
    tx.send(ev::ToolEnd{"list_dir", "", false});
  }
  tx.send(ev::AgentEnd{});
  tx.send(ev::AgentSettled{});
  const char byte = 1;
  ASSERT_EQ(::write(fds[1], &byte, 1), 1);
  loop.exec();
  EXPECT_GT(entries_at_quit, 0u);
  EXPECT_LT(entries_at_quit, static_cast<std::size_t>(kCalls));
  ::close(fds[0]);
  ::close(fds[1]);
  // Left to run, the flood is applied in full.
  ASSERT_TRUE(wait_for([&] { return c.chat.entries.size() == static_cast<std::size_t>(1 + 2 * kCalls); }, 60000));
  EXPECT_FALSE(c.chat.running);
}

}  // namespace

namespace {

// Counts the style changes of the widgets of one panel: a style sheet set on one of them, or a
// new widget taking the sheets above it.
class StyleChangeCounter final : public QObject {
 public:
  explicit StyleChangeCounter(QWidget* root) : root_(root) { QCoreApplication::instance()->installEventFilter(this); }
  ~StyleChangeCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::StyleChange && o->isWidgetType()) {
      auto* w = static_cast<QWidget*>(o);
      if (w == root_ || root_->isAncestorOf(w)) ++count;
    }
    return false;
  }

 private:
  QWidget* root_;
};

// What a repaint of an unchanged panel costs in styling (nothing) and shows (the same pixels),
// in each of its states: the missing agent, the empty chat, a transcript and the settings card.
TEST_F(PanelView, RepaintsOfAnUnchangedPanelSetNoStyleSheet) {
  answer_->reset();
  auto& v = make();
  const auto check = [&](const char* state) {
    SCOPED_TRACE(state);
    v.render_now();
    settle();
    const QImage before = v.grab().toImage();
    StyleChangeCounter styles(&v);
    for (int i = 0; i < 3; ++i) {
      v.render_now();
      settle(5);
    }
    EXPECT_EQ(styles.count, 0);
    EXPECT_EQ(v.grab().toImage(), before);
  };
  held_->front().send(quillmarch::ai_setup::SetupEvent{std::nullopt});
  ASSERT_TRUE(wait_for([&] { return find("ai-agent-recheck") != nullptr; }));
  check("missing");

  *answer_ = std::optional<std::string>("(override)");
  click("ai-agent-recheck");
  ASSERT_TRUE(wait_for([&] { return find("ai-empty") != nullptr; }));
  check("empty");

  namespace ad = quillmarch::ai_data;
  auto& c = v.model().active_conversation();
  ad::ChatEntry user;
  user.role = ad::ChatRole::User;
  user.text = "hello";
  ad::ChatEntry answer;
  answer.role = ad::ChatRole::Assistant;
  answer.text = "**echo**";
  answer.thinking = "first\n\nsecond";
  answer.thinking_open = true;
  answer.work_ms = 2000;
  ad::ChatEntry error;
  error.role = ad::ChatRole::Error;
  error.text = "failed";
  c.chat.entries = {user, answer, error};
  check("transcript");

  v.model().toggle_settings();
  check("settings");
  click("ai-mode-main");  // the arming line
  check("settings-armed");

  // Typing in a field that changes nothing else on the card restyles nothing either.
  StyleChangeCounter styles(&v);
  type_line("ai-api-base", "https://api.example");
  EXPECT_EQ(find<QLineEdit>("ai-api-base")->text().toStdString(), "https://api.example");
  EXPECT_EQ(styles.count, 0);
}

// The style sheets are built once for a skin: repaints, a streamed answer and rows coming into
// view build none; a skin change builds them once, and the panel takes them.
TEST_F(PanelView, StyleSheetsAreBuiltOncePerSkin) {
  auto& v = make();
  v.model().needs_credentials = false;
  auto& c = v.model().active_conversation();
  namespace ev = quillmarch::ai_data::event;
  const unsigned skin = quillmarch::skin::current_index();
  const int builds = apv::detail::sheet_builds();
  for (int turn = 0; turn < 12; ++turn) {
    c.chat.push_user("hi");
    c.chat.apply(ev::AgentStart{});
    c.chat.apply(ev::AssistantStart{});
    for (int i = 0; i < 5; ++i) {
      c.chat.apply(ev::TextDelta{"more text. "});
      v.render_now();
    }
    c.chat.apply(ev::AgentEnd{});
    c.chat.apply(ev::AgentSettled{});
    v.render_now();
  }
  settle(100);
  find<QScrollArea>("ai-transcript")->verticalScrollBar()->setValue(0);
  v.model().toggle_settings();
  v.render_now();
  v.model().toggle_settings();
  v.render_now();
  settle(50);
  EXPECT_EQ(apv::detail::sheet_builds(), builds);

  quillmarch::skin::set_current_index(skin + 1);
  v.render_now();
  v.render_now();
  EXPECT_EQ(apv::detail::sheet_builds(), builds + 1);
  const QString background = QString("background: %1;").arg(quillmarch::palette::panel_bg().name(QColor::HexArgb));
  EXPECT_EQ(v.body()->styleSheet(), background);
  quillmarch::skin::set_current_index(skin);
  v.render_now();
}

}  // namespace
