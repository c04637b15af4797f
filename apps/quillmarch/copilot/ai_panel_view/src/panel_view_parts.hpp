// What the copilot panel view's source files share: small Qt helpers, the Markdown view and
// composer input widgets, the transcript's kept widgets, and the view's implementation state.
// The helpers' and widgets' definitions are in panel_view_parts.cpp.
#pragma once

#include <quillmarch/ai_panel_view.hpp>

#include <map>
#include <set>

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <fmt/format.h>

#include <quillmarch/ai_credentials.hpp>
#include <quillmarch/ai_host.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/mcp_zorvik.hpp>
#include <quillmarch/palette.hpp>
#include <ui_baseui/toast.hpp>
#include <ui_floating/status.hpp>
#include <ui_markdown/view.hpp>
#include <unicode_text/unicode_text.hpp>

#include "sheets.hpp"

namespace quillmarch::ai_panel_view {

namespace ap = ai_panel;
namespace creds = ai_credentials;
using ap::AiCopilotPanel;
using ap::TextInput;

namespace detail {

QString q(std::string_view s);
std::string tr_(std::string_view key);

ui_markdown_core::Rgba rgba(const skin::Rgba& c);

// A style sheet restyles the widget and everything below it: set only when its text changed.
void set_sheet(QWidget* w, const QString& sheet);

// Outside text (answers, tool lines, errors, titles, links, proxy and egress texts) is always
// shown as plain text.
QLabel* label(const std::string& text, const QString& style = {}, QWidget* parent = nullptr);

QPushButton* button(const QString& id, const std::string& text, std::function<void()> click);

ui_floating::status::Tone tone_of(int level);

// A Markdown view owned by the panel model; dropping it deletes the widget.
class QtDoc final : public ap::MarkdownDoc {
 public:
  QtDoc(const ap::MarkdownTheme& theme, std::function<void(const QUrl&)> open_link);
  ~QtDoc() override;
  void append(std::string_view piece) override;
  void finish() override;
  void set_theme(const ap::MarkdownTheme& theme) override;
  ui_markdown::MarkdownDocView* view() const { return view_.data(); }

 private:
  QPointer<ui_markdown::MarkdownDocView> view_;
};

// The composer's input: 3 to 6 lines, Enter submits (Shift+Enter breaks the line).
class ComposerEdit final : public QPlainTextEdit {
 public:
  std::function<void()> on_submit;
  ComposerEdit();
  void fit();
  int visible_lines() const;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
};

// One transcript entry's widgets, kept while the entry's look is unchanged.
struct EntryWidgets {
  QWidget* box = nullptr;
  std::string key;  // what the widgets were built from
  ap::MarkdownDoc* doc = nullptr;
};

// The transcript's column. Its rows are placed by the view, which makes only those near the
// screen; the column says when it was resized or a row asked for another size.
class TranscriptColumn final : public QWidget {
 public:
  std::function<void()> on_change;

 protected:
  bool event(QEvent* e) override;
};

// The transcript's scroll area; says when it was resized, which changes the viewport's height
// without resizing a column taller than the viewport (the composer grew, the panel moved).
class TranscriptScroll final : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  std::function<void()> on_resize;

 protected:
  void resizeEvent(QResizeEvent* e) override;
};

struct Transcript {
  std::uint64_t conversation = 0;
  TranscriptScroll* scroll = nullptr;
  TranscriptColumn* column = nullptr;
  std::map<std::size_t, EntryWidgets> rows;  // the entries near the screen
  // Every entry's height: measured at `measured_width` where `measured` is set, else estimated.
  std::vector<int> heights;
  std::vector<char> measured;
  int measured_width = -1;
  std::uint64_t scrolled = 0;
  // The view stays at the true end of the last entry as the rows there take their sizes and
  // the last entry grows: set when an entry is added or the user scrolls to the end, cleared
  // when the user scrolls away from it.
  bool follow_end = false;
  bool scrolling = false;  // the view itself moves the scroll bar
  bool settle_check_queued = false;
  bool laying_out = false;
  bool lay_out_again = false;
};

// What the settings card shows, read once a repaint. The card is built again only when these
// or the look changed, so typing in one of its fields restyles nothing.
struct SettingsFacts {
  // Trading mode.
  std::string mode;  // as stored
  bool mainnet_armed = false;
  // Subscription.
  bool logged_in = false;
  bool login_program = false;
  std::optional<std::string> oauth_provider, oauth_url, oauth_status;
  // API channel.
  bool api_ready = false;
  std::string api_source;    // where a ready channel's key comes from
  bool api_default = false;  // the channel edited is the default one
  std::optional<std::string> api_status;
  // Proxy.
  std::optional<std::string> saved_proxy;
  bool proxy_dirty = false;
  bool proxy_masked = false;
  ap::Badge badge;
  std::optional<std::string> proxy_failure;
  std::optional<ap::EgressLine> egress;
  std::optional<std::string> proxy_status;
  // The fields, by the revision of what the model put in them (none: not shown).
  std::optional<std::uint64_t> base_rev, model_rev, key_rev, proxy_rev;
  friend bool operator==(const SettingsFacts&, const SettingsFacts&) = default;
};

// Rows are made for the entries on screen and a quarter of a screen above and below it, and
// never more than kMaxRows of them: a flood that follows the end makes a screen of rows a turn.
inline constexpr int kRowMarginPercent = 25;
inline constexpr std::size_t kMaxRows = 400;
// How soon a scroll to the end looks again at rows still taking their size.
inline constexpr std::chrono::milliseconds kSettleCheck{50};

}  // namespace detail

using namespace detail;

struct AiPanelView::Impl final : ap::PanelHost {
  AiPanelView* self;
  Options options;
  std::unique_ptr<ap::PanelHost> wrapped;  // tests' replacement of the core's operations
  std::unique_ptr<AiCopilotPanel> panel;
  bool render_queued = false;
  bool rendering = false;
  int renders = 0;
  int menu_builds = 0;

  QVBoxLayout* root = nullptr;
  QWidget* holder = nullptr;  // keeps the lasting widgets while a rebuilt part is replaced
  QWidget* top = nullptr;     // tab strip
  QWidget* middle = nullptr;  // cards, empty text or the settings card
  QWidget* prompt = nullptr;  // credentials prompt
  QWidget* composer = nullptr;
  QWidget* composer_dynamic = nullptr;
  QVBoxLayout* composer_box = nullptr;
  ComposerEdit* input = nullptr;
  QToolButton* pill = nullptr;
  QPushButton* attach = nullptr;
  QPushButton* abort = nullptr;
  QPushButton* send = nullptr;
  QLineEdit* proxy_edit = nullptr;
  QLineEdit* base_edit = nullptr;
  QLineEdit* model_edit = nullptr;
  QLineEdit* key_edit = nullptr;
  std::map<QObject*, std::uint64_t> applied;  // input widget -> model revision shown
  std::map<std::uint64_t, Transcript> transcripts;
  QPointer<QMenu> menu;
  ap::Signature menu_signature;
  std::string top_built, prompt_built, middle_built, composer_built;  // what the kept parts were built from
  std::optional<SettingsFacts> settings_built;
  std::string pill_text;
  std::optional<QRgb> pill_icon_rgb;  // the chevron is drawn again only when the skin's colour moves

  // ---- host -----------------------------------------------------------------------------
  ap::PanelHost& core() { return wrapped ? *wrapped : static_cast<ap::PanelHost&>(*this); }

  ap::Task every(std::chrono::milliseconds interval, std::function<bool()> tick) override;
  std::function<void(std::function<void()>)> poster() override;
  void repaint() override;
  std::expected<std::string, std::string> mcp_config_path() override;
  std::unique_ptr<ap::MarkdownDoc> new_markdown_doc(const ap::MarkdownTheme& theme) override;
  std::expected<void, std::string> open_url(const std::string& url) override;
  void open_link(const QUrl& url);
  void copy_text(const std::string& text) override;
  void toast_success(const std::string& text) override;
  void pick_files(std::function<void(std::vector<std::filesystem::path>)> done) override;
  ai_host::AgentHost spawn_agent(ai_host::AgentLaunchConfig c) override;
  channel::Receiver<ai_setup::SetupEvent> spawn_detect() override;
  std::optional<std::string> oauth_login_program() override;
  bool start_oauth_login(std::string program, std::string provider, std::optional<std::string> proxy,
                         std::shared_ptr<std::atomic<bool>> cancel,
                         channel::Sender<ai_host::OAuthUiEvent> events) override;
  channel::Receiver<ai_host::ProxyTestOutcome> run_proxy_test(std::string url, std::string target) override;
  channel::Receiver<ai_host::EgressVerdict> run_egress_check(std::string url) override;
  std::string ai_trading_mode() override;
  void set_ai_trading_mode(std::string_view mode) override;
  std::optional<std::string> ai_reasoning_effort() override;
  void set_ai_reasoning_effort(std::string_view effort) override;
  bool ai_fast() override;
  void set_ai_fast(bool fast) override;

  // ---- colours --------------------------------------------------------------------------
  static ap::MarkdownTheme theme();
  // Text of 0.875em and of 0.75em in a tone.
  static const QString& small(Tone t);
  static const QString& xsmall(Tone t);

  // ---- building ---------------------------------------------------------------------------
  void build_lasting();

  QLineEdit* line_edit(const char* id, std::optional<TextInput> AiCopilotPanel::*slot);

  // Copies the model's text, placeholder and masking into the widget when the panel changed
  // them since the last time.
  void apply_line(QLineEdit* e, const std::optional<TextInput>& in);
  void apply_composer();

  // Moves the lasting widgets out of a part about to be deleted.
  void release(QWidget* part);
  void place(QWidget* w, QLayout* layout);

  void render();

  QWidget* card_center(const std::optional<std::string>& title, const std::string& body,
                       std::vector<QPushButton*> actions);

  QWidget* tab_strip();

  QWidget* credentials_prompt();

  // ---- transcript -----------------------------------------------------------------------
  Transcript& transcript(ap::Conversation& c);

  static std::string entry_key(const ai_data::ChatEntry& e);
  static bool entry_skipped(const ai_data::ChatEntry& e);
  // A row's height before it is made: lines of the text's size at the column's width.
  struct TextMeasure {
    int line = 1;              // pixels of one line
    std::size_t per_line = 8;  // characters on one line
  };
  static int estimate_height(const ai_data::ChatEntry& e, const TextMeasure& m);

  // Places the rows of the entries near the screen, making those that came into view and
  // dropping those that left it, and sizes the column for all entries.
  // `shown`: the render is placing the transcript; otherwise only a shown active one is.
  void lay_out(std::uint64_t conversation_id, bool shown = false);
  void lay_out_rows(ap::Conversation& c, Transcript& tr);
  void update_entry(ap::Conversation& c, std::size_t i, EntryWidgets& ew, Transcript& tr);
  void drop_row(EntryWidgets& ew);
  // Ends a transcript's callbacks and deletes its widgets.
  void forget(Transcript& tr);

  QWidget* build_entry(ap::Conversation& c, std::size_t i, ap::MarkdownDoc* doc);
  // A Markdown view was handed only part of its text: the next repaint goes on with it.
  bool feed_pending = false;

  void drop_closed_transcripts();

  // ---- composer -------------------------------------------------------------------------
  QWidget* composer_widget();

  std::string pill_text_now() const;
  void update_pill();

  std::string tabs_key() const;
  std::string composer_key_now() const;

  void open_model_menu();

  // ---- settings card --------------------------------------------------------------------
  SettingsFacts settings_facts();

  QWidget* section(Tone accent, const std::string& title, QWidget* trailing, QVBoxLayout*& body, const QString& id);

  QLabel* line(QVBoxLayout* body, const QString& id, const std::string& text, Tone tone);

  void field(QVBoxLayout* body, const std::string& title, QLineEdit* edit, const std::optional<TextInput>& in);

  QWidget* settings_card(const SettingsFacts& f);
  QWidget* mode_section(const SettingsFacts& f);
  QWidget* oauth_section(const SettingsFacts& f);
  QWidget* api_section(const SettingsFacts& f);
  QWidget* proxy_section(const SettingsFacts& f);
};

}  // namespace quillmarch::ai_panel_view
