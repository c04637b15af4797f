#pragma once
// The copilot panel's model: an ordered list of conversations (one chat tab, one agent child,
// one transcript, one outbox each), the composer's state, the settings card's state, and the
// tasks that bring background results back to the UI thread. It lives on the UI thread; every
// task holds it weakly and finds its conversation by id at each step. Widgets are the view's
// (ai_panel_view); this model only says what they show and what their clicks do.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <channel/channel.hpp>
#include <json_io/value.hpp>
#include <quillmarch/ai_data.hpp>
#include <quillmarch/ai_host.hpp>
#include <quillmarch/ai_login.hpp>
#include <quillmarch/ai_setup.hpp>
#include <ui_markdown_core/theme.hpp>

namespace quillmarch::ai_panel {

using ai_data::ChatStore;
using ai_data::ModelCapabilities;
using ai_data::ModelChoice;
using ai_data::TurnEvent;
using ui_markdown_core::MarkdownTheme;

inline constexpr int kFlushAttempts = 120;
inline constexpr std::chrono::milliseconds kFlushInterval{100};
inline constexpr int kModelTaskAttempts = 50;
inline constexpr std::chrono::milliseconds kModelTaskInterval{200};
inline constexpr std::string_view kImageRefusal = "当前 zorvik 暂不支持图片输入，请移除图片后重试";
inline constexpr std::string_view kSwitchNotSent = "zorvik 尚未就绪，模型切换未发送，请稍后重试";
inline constexpr std::size_t kPillChars = 18;
// An agent can print far faster than a window can show: one turn of the event loop applies at
// most this many of its events, or this many bytes of their text, and leaves the rest to the
// next turn, so input, painting and quitting stay prompt whatever it sends.
inline constexpr std::size_t kEventsPerTurn = 256;
inline constexpr std::size_t kEventBytesPerTurn = std::size_t{1} << 20;
// One repaint hands an answer's Markdown view at most this many new bytes.
inline constexpr std::size_t kMarkdownBytesPerRender = std::size_t{64} << 10;

// The built-in system prompt every agent of the panel is started with.
std::string_view host_system_prompt();

// The label of an effort identifier ("" is the default).
std::string_view reasoning_effort_label(std::string_view effort);

// A background task: dropping the handle ends it.
class Task {
 public:
  Task() = default;
  explicit Task(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Task(Task&& o) noexcept : cancel_(std::exchange(o.cancel_, nullptr)) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      reset();
      cancel_ = std::exchange(o.cancel_, nullptr);
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }
  void reset() {
    if (cancel_) std::exchange(cancel_, nullptr)();
  }
  explicit operator bool() const { return cancel_ != nullptr; }

 private:
  std::function<void()> cancel_;
};

// One Markdown view of a streamed answer, as the model drives it.
class MarkdownDoc {
 public:
  virtual ~MarkdownDoc() = default;
  virtual void append(std::string_view piece) = 0;
  virtual void finish() = 0;
  virtual void set_theme(const MarkdownTheme& theme) = 0;
};

// What the panel needs from outside. The real host is the view's; tests give their own.
class PanelHost {
 public:
  virtual ~PanelHost() = default;
  // Calls `tick` every `interval` on the UI thread until it returns false or the task is
  // dropped.
  virtual Task every(std::chrono::milliseconds interval, std::function<bool()> tick) = 0;
  // A queued call onto the UI thread; callable from any thread and after the panel is gone.
  virtual std::function<void(std::function<void()>)> poster() = 0;
  // Asks for one repaint; any number of requests before it runs make one.
  virtual void repaint() = 0;
  [[nodiscard]] virtual std::expected<std::string, std::string> mcp_config_path() = 0;
  virtual std::unique_ptr<MarkdownDoc> new_markdown_doc(const MarkdownTheme& theme) = 0;
  [[nodiscard]] virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
  virtual void copy_text(const std::string& text) = 0;
  virtual void toast_success(const std::string& text) = 0;
  // The system file dialog (files only, several at once); `done` gets the chosen paths and is
  // not called when the dialog is cancelled.
  virtual void pick_files(std::function<void(std::vector<std::filesystem::path>)> done) = 0;

  // The copilot host core's operations; overridable for tests.
  virtual ai_host::AgentHost spawn_agent(ai_host::AgentLaunchConfig config);
  virtual channel::Receiver<ai_setup::SetupEvent> spawn_detect();
  virtual std::optional<std::string> oauth_login_program();
  virtual bool start_oauth_login(std::string program, std::string provider, std::optional<std::string> proxy,
                                 std::shared_ptr<std::atomic<bool>> cancel,
                                 channel::Sender<ai_host::OAuthUiEvent> events);
  virtual channel::Receiver<ai_host::ProxyTestOutcome> run_proxy_test(std::string proxy_url, std::string target);
  virtual channel::Receiver<ai_host::EgressVerdict> run_egress_check(std::string proxy_url);

  // The stored settings the panel reads and changes (the view's host: the configuration).
  // The AI trading mode as stored: "disabled", "testnet" or "mainnet" (anything else reads as
  // disabled).
  virtual std::string ai_trading_mode() = 0;
  virtual void set_ai_trading_mode(std::string_view mode) = 0;
  // The reasoning effort and fast mode a new conversation starts with, and where the model
  // menu stores a choice of them.
  virtual std::optional<std::string> ai_reasoning_effort() = 0;
  virtual void set_ai_reasoning_effort(std::string_view effort) = 0;
  virtual bool ai_fast() = 0;
  virtual void set_ai_fast(bool fast) = 0;
};

enum class SetupState : std::uint8_t { Detecting = 0, Missing = 1, Ready = 2 };

namespace proxy_test {
struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};
struct Testing {
  friend bool operator==(const Testing&, const Testing&) = default;
};
struct Working {
  std::uint16_t status = 0;
  friend bool operator==(const Working&, const Working&) = default;
};
struct Failed {
  std::string text;
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace proxy_test
using ProxyTestState = std::variant<proxy_test::Idle, proxy_test::Testing, proxy_test::Working, proxy_test::Failed>;

// A text input the view shows. The panel changes text, placeholder or masking only through the
// setters, which move `revision`, so the view knows when to copy them into its widget; typing
// writes `text` directly.
struct TextInput {
  std::string text;
  std::string placeholder;
  bool masked = false;
  bool multi_line = false;
  std::uint64_t revision = 0;

  void set_text(std::string_view t);
  void set_placeholder(std::string_view p);
  void set_masked(bool m);
  // Overwrites the text's memory before emptying it.
  void wipe();
};

struct ModelKey {
  std::string provider;
  std::string model;
  friend bool operator==(const ModelKey&, const ModelKey&) = default;
};

struct OutboxItem {
  std::string message;
  std::vector<json_io::JsonValue> images;
  std::optional<std::string> reasoning_effort;
  bool fast = false;
};

struct MarkdownDocState {
  std::string text;  // exactly what `view` has been handed
  std::unique_ptr<MarkdownDoc> view;
};

struct ImageAttachment {
  std::string name;
};

struct Conversation {
  Conversation(std::uint64_t id, std::optional<std::string> reasoning_effort, bool fast);
  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;

  std::uint64_t id;
  ChatStore chat;
  std::vector<OutboxItem> outbox;
  std::optional<std::string> title;
  std::optional<ModelKey> model;
  std::optional<ModelKey> pending_model;
  std::optional<std::string> reasoning_effort;
  bool fast = false;
  bool models_requested = false;
  std::optional<ai_host::AgentHost> host;
  Task catalogue_task, switch_task, events_task, flush_task;
  std::map<std::size_t, MarkdownDocState> markdown_docs;
  // Moves each time the transcript should scroll to its end.
  std::uint64_t scroll_to_end = 0;
  std::size_t rendered_entries = 0;
};

// One item of the model picker's menu.
struct MenuItem {
  enum class Kind : std::uint8_t { Action, Label, Separator };
  Kind kind = Kind::Action;
  std::string text;
  bool checked = false;
  bool checkable = false;
  std::function<void()> action;  // none: does nothing
};
using Signature = std::vector<std::pair<std::string, std::string>>;

struct PickerModel {
  std::string provider, id, label;
};

// What the status strip shows: text key and dot level (0 to 3).
struct StatusLine {
  std::string key;
  int level = 0;
  friend bool operator==(const StatusLine&, const StatusLine&) = default;
};

class AiCopilotPanel {
 public:
  // Migrates the AI configuration, probes the login program and starts the agent check.
  explicit AiCopilotPanel(PanelHost& host);
  ~AiCopilotPanel();
  AiCopilotPanel(const AiCopilotPanel&) = delete;
  AiCopilotPanel& operator=(const AiCopilotPanel&) = delete;

  // ---- conversations -----------------------------------------------------------------
  std::vector<std::unique_ptr<Conversation>> conversations;
  std::size_t active = 0;
  std::uint64_t next_conversation_id = 1;

  Conversation& active_conversation();
  const Conversation& active_conversation() const;
  std::size_t active_index() const;
  Conversation* find(std::uint64_t id);

  void ensure_host(std::uint64_t conversation_id);
  // Starts the event pump of a conversation's agent: its events are applied in order, a
  // bounded slice at a turn of the event loop, each slice followed by one repaint.
  void start_events(std::uint64_t conversation_id, channel::Receiver<TurnEvent> events);
  std::string input_value() const;
  void submit();
  void stop();
  void new_conversation();
  void select_conversation(std::uint64_t id);
  void close_conversation(std::uint64_t id);
  void use_sample_prompt(std::string_view text);
  void toggle_fast();
  void pick_attachments();
  void remove_attachment(std::size_t index);
  void toggle_reasoning(std::size_t entry_index);

  // ---- models ------------------------------------------------------------------------
  ModelKey current_model_key() const;
  ModelCapabilities active_model_capabilities() const;
  std::pair<std::optional<std::string>, bool> active_runtime_options() const;
  void choose_model(const std::string& provider, const std::string& model);
  void choose_reasoning_effort(const std::string& effort);
  void ensure_models_requested(std::uint64_t conversation_id);

  // The picker: the pill's label, its effort and fast badges, the menu's models, items and
  // signature.
  std::string pill_label() const;
  std::vector<PickerModel> picker_models() const;
  std::vector<MenuItem> model_menu_items();
  Signature model_menu_signature() const;

  // ---- agent availability ------------------------------------------------------------
  SetupState setup_state = SetupState::Detecting;
  std::optional<std::string> agent_version;
  Task detect_task;
  bool needs_credentials = false;
  void start_detect();
  void recheck();

  // ---- composer ----------------------------------------------------------------------
  std::optional<TextInput> composer_input;
  std::vector<ImageAttachment> attachments;
  std::vector<std::filesystem::path> pending_paths;
  bool clear_input = false;
  void add_paths(const std::vector<std::filesystem::path>& paths);

  // ---- settings card -----------------------------------------------------------------
  bool settings_shown = false;
  bool mainnet_armed = false;
  void toggle_settings();
  void choose_mode(std::string_view value);

  std::optional<std::string> oauth_status, oauth_url, oauth_provider;
  bool oauth_running = false;
  std::shared_ptr<std::atomic<bool>> oauth_cancel;
  Task oauth_task;
  void toggle_oauth_login(const std::string& provider);
  void cancel_oauth();
  void open_oauth_url();
  void copy_oauth_url();
  void on_oauth_event(const ai_host::OAuthUiEvent& event);

  std::optional<std::string> editing_api_provider, api_status;
  bool api_ready = false;
  std::optional<TextInput> api_base_input, api_model_input, api_key_input;
  void seed_setting_input(std::optional<TextInput>& slot, std::string_view text, std::string_view placeholder,
                          bool masked);
  void sync_api_inputs(const std::string& id);
  void save_api_channel();
  void clear_api_channel();
  void delete_provider(const std::string& id);
  void restart_hosts();

  std::optional<TextInput> proxy_input;
  bool proxy_masked = true;
  std::optional<std::string> proxy_status;
  ProxyTestState proxy_test = proxy_test::Idle{};
  std::optional<ai_host::EgressVerdict> egress;
  Task proxy_test_task, egress_task;
  void create_proxy_input(std::string_view address);
  void save_proxy();
  void test_proxy();
  void start_egress_check(const std::string& proxy_url);
  void reveal_proxy();
  // Whether the proxy input differs from the saved proxy.
  bool proxy_dirty() const;

  // ---- rendering support -------------------------------------------------------------
  // The repaint's upkeep in the ready state (input creation, clearing, pending paths, the
  // settings card's inputs, scrolling) and the Markdown views of the active conversation.
  // The view brings the Markdown views of the entries it shows in line itself
  // (sync_markdown_doc).
  void prepare_render(const MarkdownTheme& theme);
  // Hands the Markdown view of assistant entry `index` what it lacks of the entry's text, at
  // most kMarkdownBytesPerRender bytes, and tells it when the answer is finished; creates the
  // view first when it has none. True when text is left for a later call.
  bool sync_markdown_doc(Conversation& c, std::size_t index, const MarkdownTheme& theme);
  // The same for every assistant entry.
  bool sync_markdown_docs(Conversation& c, const MarkdownTheme& theme);
  StatusLine status_line() const;

  PanelHost& host() { return host_; }

 private:
  void on_agent_events(std::uint64_t conversation_id, std::vector<TurnEvent> batch, bool closed);
  void apply_to(std::uint64_t conversation_id, TurnEvent event);
  void ensure_flush(std::uint64_t conversation_id);
  void ensure_model_change(std::uint64_t conversation_id);
  // A new conversation with the stored reasoning effort and fast mode.
  std::unique_ptr<Conversation> make_conversation(std::uint64_t id);

  PanelHost& host_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The settings card's pure rules.
std::string mode_label_key(std::string_view stored_mode);
std::string mode_button_label(std::string_view value, std::string_view label, std::string_view stored_mode);
// The key source text of the ready line ("the system keychain", "$NAME", "plain text…").
std::string api_key_source_text(std::string_view api_key);

struct Badge {
  std::string text;
  enum class Colour : std::uint8_t { Neutral, Gold, Up, Down } colour = Colour::Neutral;
  friend bool operator==(const Badge&, const Badge&) = default;
};
Badge proxy_badge(bool saved, bool dirty, const ProxyTestState& test);
struct EgressLine {
  std::string text;
  enum class Colour : std::uint8_t { Muted, Up, Gold } colour = Colour::Muted;
  friend bool operator==(const EgressLine&, const EgressLine&) = default;
};
EgressLine egress_line(const std::optional<ai_host::EgressVerdict>& egress);

// The first `n` characters (code points) of `text`.
std::string first_chars(std::string_view text, std::size_t n);

}  // namespace quillmarch::ai_panel
