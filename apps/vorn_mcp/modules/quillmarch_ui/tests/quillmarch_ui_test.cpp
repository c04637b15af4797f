/*
 * Tests the tools from their catalogue and schemas through argument checks and JSON output to
 * dispatch and waits. Most dispatch tests go through a fixture whose module talks to a scripted
 * host and a hand-moved clock, so timeouts and polls happen exactly when a test advances time. A
 * call's outcome stays empty until the module answers, which lets a test look at a request while
 * it is still pending. Host replies can be held back, and they are built from the host's fields at
 * the moment of answering, so tests change those fields between steps.
 */
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <vorn_mcp/common.hpp>
#include <vorn_mcp/quillmarch_ui.hpp>

namespace {

using namespace vorn_mcp::modules::quillmarch_ui;
namespace bj = boost::json;
using UiKind = QuillmarchUiProviderErrorKind;

// Bad JSON is recorded as a test failure and replaced by a null value, so the calling test goes on
// instead of dereferencing an empty result.
json_io::JsonValue parse(std::string_view text) {
  auto v = json_io::parse_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  return json_io::JsonValue(v ? std::move(*v) : bj::value());
}

// A clock the test moves by hand; timers fire in order of their due time.
class FakeClock final : public WaitClock {
 public:
  // Moves only in advance(). It is separate from wall, which stays fixed unless a test changes it.
  std::chrono::steady_clock::time_point t{};
  std::uint64_t wall = 1'700'000'000'000;
  // A multimap, because several timers may share a due time; equal keys keep their insertion
  // order. The int is the id that a cancel looks for.
  std::multimap<std::chrono::steady_clock::time_point, std::pair<int, std::move_only_function<void()>>> due;
  int next = 0;

  std::chrono::steady_clock::time_point now() override { return t; }
  std::uint64_t wall_ms() override { return wall; }
  Cancel after(std::chrono::milliseconds d, std::move_only_function<void()> fn) override {
    const int id = ++next;
    due.emplace(t + d, std::pair{id, std::move(fn)});
    return [this, id] {
      // Returning straight after the erase matters, because the loop's iterator is no longer
      // valid. A timer that has already fired is not found, so cancelling it has no effect.
      for (auto it = due.begin(); it != due.end(); ++it)
        if (it->second.first == id) {
          due.erase(it);
          return;
        }
    };
  }
  // Steps from timer to timer rather than jumping to the end. A callback that adds a timer still
  // within the span has it fired in the same call: with a chain of 50 ms pauses, advancing by 120
  // ms fires at 50 and 100 before time stops at 120.
  void advance(std::chrono::milliseconds d) {
    const auto end = t + d;
    while (!due.empty() && due.begin()->first <= end) {
      // During a callback now() gives that timer's own due time, so delays it starts are counted
      // from there and not from the end of the span.
      t = due.begin()->first;
      // Taken out of the map before it is called, since the callback may add or cancel timers and
      // so change the map.
      auto fn = std::move(due.begin()->second.second);
      due.erase(due.begin());
      fn();
    }
    // Reached also when no timer was due, so time still moves by the whole span.
    t = end;
  }
};

// A host that answers from a script; replies may be held back until the test releases them.
class UiFakeHost final : public QuillmarchUiProvider {
 public:
  int state_calls = 0;
  int execute_calls = 0;
  // While set, both get_state and execute queue their replies instead of answering, and the call
  // counts still go up.
  bool hold = false;
  std::deque<UiReply<QuillmarchUiState>> held;
  std::deque<UiReply<QuillmarchUiCommandResult>> held_results;
  // When set, it is answered in place of state or result until a test resets it.
  std::optional<QuillmarchUiProviderError> error;
  QuillmarchUiState state;
  QuillmarchUiCommandResult result;
  std::optional<std::uint64_t> last_revision;
  std::optional<QuillmarchUiCommand> last_command;
  std::string last_principal;

  // The token is ignored here, so a cancelled outcome seen by a test comes from the module and not
  // from this host.
  void get_state(std::string principal, mcp::CancellationToken, UiReply<QuillmarchUiState> reply) override {
    ++state_calls;
    last_principal = principal;
    if (hold) {
      held.push_back(std::move(reply));
      return;
    }
    answer(reply);
  }
  // Reads error and state now, not when the request was made. A held request therefore sees any
  // change the test made in the meantime.
  void answer(UiReply<QuillmarchUiState>& reply) {
    if (error)
      reply(std::unexpected(*error));
    else
      reply(state);
  }
  void release() {
    // The queue is emptied before any reply runs. If a reply leads to a new get_state while hold
    // is still set, that request waits in the fresh queue for the next release instead of
    // disturbing this loop.
    auto replies = std::move(held);
    held.clear();
    for (auto& r : replies) answer(r);
  }
  // Keeps the revision and command it was given, so that a test can check what the module passed
  // on.
  void execute(std::string principal, std::optional<std::uint64_t> revision, QuillmarchUiCommand command,
               mcp::CancellationToken, UiReply<QuillmarchUiCommandResult> reply) override {
    ++execute_calls;
    last_principal = principal;
    last_revision = revision;
    last_command = std::move(command);
    if (hold) {  // answers only when the test says so
      // These are not covered by release(); a test calls the stored reply itself.
      held_results.push_back(std::move(reply));
      return;
    }
    if (error)
      reply(std::unexpected(*error));
    else
      reply(result);
  }
};

struct UiCallOutcome {
  // Empty while the call is pending, which is how the tests tell a waiting call from an answered
  // one.
  std::optional<::mcp::CallToolResult> result;
  std::string text() const { return result && !result->text_content.empty() ? result->text_content[0] : ""; }
  // Gives JSON null before an answer has come. Text that is not JSON makes value() throw, which
  // fails the test.
  bj::value json() const { return result ? json_io::parse_value(text()).value() : bj::value(); }
  // Returns "" for a successful result. It needs an answered call, because at() throws on the null
  // value that json() gives for a pending one.
  std::string code() const {
    auto v = json();
    return v.at("error").is_null() ? "" : std::string(v.at("error").at("code").as_string());
  }
  // Only for failed calls: on success the "error" member is null and has no message to look up.
  std::string message() const { return std::string(json().at("error").at("message").as_string()); }
  bool retryable() const { return json().at("error").at("retryable").as_bool(); }
};

struct UiModuleFixture {
  std::shared_ptr<UiFakeHost> host = std::make_shared<UiFakeHost>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  // Declared after host and clock because it is built from them; it is also destroyed before the
  // fixture's own references to them.
  QuillmarchUiModule module{host, clock};

  // Leaving args out passes a null pointer, which is a different case from passing "{}". The
  // principal defaults to one fixed name, so waits made without naming one belong to the same
  // principal.
  std::shared_ptr<UiCallOutcome> call(std::string_view tool, std::optional<std::string_view> args,
                                      std::string principal = "agent-1",
                                      ::mcp::CancellationToken token = ::mcp::CancellationToken()) {
    // Shared with the callback, so an answer that arrives after the test has dropped its own
    // pointer still has somewhere to go.
    auto out = std::make_shared<UiCallOutcome>();
    std::optional<json_io::JsonValue> a;
    if (args) a = parse(*args);
    // The parsed arguments live only until this function returns, so a call that stays pending
    // cannot go back to them later.
    module.call_as(tool, a ? &*a : nullptr, std::move(principal), std::move(token),
                   [out](::mcp::CallToolResult r) { out->result = std::move(r); });
    return out;
  }
};

// A workspace without panels or selections. Only the revision varies, because that is what the
// wait tests compare.
QuillmarchUiWorkspaceSnapshot workspace(std::uint64_t revision) {
  QuillmarchUiWorkspaceSnapshot w;
  w.workspace_id = 7;
  w.revision = revision;
  w.title = "Agent";
  return w;
}

// The fixed geometry lies within the placement limits, and z_index follows the id. Without a
// runtime argument the panel has no runtime state, which the wait rules treat as not ready.
QuillmarchUiPanelSnapshot panel(std::uint64_t id, QuillmarchPanelKind kind,
                                std::optional<QuillmarchUiPanelRuntimeState> runtime = std::nullopt) {
  QuillmarchUiPanelSnapshot p;
  p.panel_id = id;
  p.kind = kind;
  p.x = 70;
  p.y = 56;
  p.width = 400;
  p.height = 300;
  p.group = 99;
  p.z_index = id;
  p.runtime = std::move(runtime);
  return p;
}

QuillmarchUiPanelRuntimeState runtime(QuillmarchUiRuntimePhase phase, std::optional<std::string> coin,
                                      std::optional<std::string> address = std::nullopt) {
  // Filled by position: phase, status, coin, interval, address, item count. The last is left
  // empty, so it is written as null.
  return {phase, "ok", std::move(coin), std::string("15m"), std::move(address), std::nullopt};
}

// ---- catalogue and schemas ---------------------------------------------------------------------------

TEST(QuillmarchUiCatalogue, ElevenToolsInOrderWithHintsAndClasses) {
  // The loop below checks by index, so the order of the names is part of what is tested.
  UiModuleFixture f;
  const auto tools = f.module.tools();
  const std::vector<std::string> names{"quillmarch_ui_get_state",
                                       "quillmarch_ui_ensure_workspace",
                                       "quillmarch_ui_open_panel",
                                       "quillmarch_ui_close_panel",
                                       "quillmarch_ui_update_panel",
                                       "quillmarch_ui_apply_layout",
                                       "quillmarch_ui_open_market",
                                       "quillmarch_ui_open_wallet_chart",
                                       "quillmarch_ui_open_account_dashboard",
                                       "quillmarch_ui_save_layout",
                                       "quillmarch_ui_wait"};
  // Stops the test on a different count, since the loop would otherwise index past the end of
  // tools.
  ASSERT_EQ(tools.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto& t = tools[i];
    EXPECT_EQ(t.tool.name, names[i]);
    ASSERT_TRUE(t.tool.annotations);
    const auto& a = *t.tool.annotations;
    // The title is carried by the tool itself, as the last check of this test shows, and not by
    // its annotations.
    EXPECT_FALSE(a.title);
    EXPECT_EQ(a.destructive_hint, false);
    EXPECT_EQ(a.open_world_hint, false);
    // Indexes 0 and 10 are get_state and wait, the two tools that only read.
    const bool read = i == 0 || i == 10;
    // Indexes 2 and 3 are open_panel and close_panel, the two tools not marked as idempotent. The
    // other writing tools, such as save_layout, are expected to be.
    const bool change = i == 2 || i == 3;
    EXPECT_EQ(a.read_only_hint, read) << names[i];
    EXPECT_EQ(a.idempotent_hint, !change) << names[i];
    // The policy repeats what the hints say, and access follows from read. A tool whose hint is
    // changed without its policy fails here.
    EXPECT_EQ(t.policy.read_only, read);
    EXPECT_EQ(t.policy.idempotent, !change);
    EXPECT_EQ(t.policy.access, read ? vorn_mcp::access::ToolAccess::UiRead : vorn_mcp::access::ToolAccess::UiWrite);
    ASSERT_TRUE(t.tool.input_schema && t.tool.output_schema) << names[i];
    EXPECT_EQ(t.tool.output_schema->get().at("title"), "QuillmarchToolOutput");
  }
  // Compared as a whole because it tells callers how to choose between panel_id and panel, the
  // same distinction that parse_wait_input makes for numbers.
  EXPECT_EQ(*tools[10].tool.description,
            "Wait up to 60 seconds for revision, panel readiness, market-selection, or Smart Money wallet-selection "
            "conditions in the authenticated principal's private workspace. Use panel_id for numeric IDs such as 0; "
            "panel only accepts named kinds such as \"kline\".");
  EXPECT_EQ(*tools[7].tool.title, "Open Quillmarch Smart Money Wallet Chart");
}

// Checks the schemas as data, so they can be held against what the argument readers accept. Where
// a schema is compared as serialised text, the order of its members counts too.
TEST(QuillmarchUiCatalogue, InputSchemasRequiredDefaultsAndShapes) {
  struct Row {
    std::string_view record;
    std::string_view required;  // serialised "required" array, or "" when absent
  };
  const Row rows[] = {{"EmptyInput", ""},
                      {"EnsureWorkspaceInput", ""},
                      {"OpenPanelInput", R"(["panel"])"},
                      {"ClosePanelInput", ""},
                      {"UpdatePanelInput", R"(["panel_id","group"])"},
                      {"ApplyLayoutInput", ""},
                      {"OpenMarketInput", R"(["coin"])"},
                      {"OpenWalletChartInput", R"(["address","coin"])"},
                      {"OpenAccountDashboardInput", ""},
                      {"RevisionInput", ""},
                      {"WaitInput", ""}};
  for (const auto& row : rows) {
    auto s = vorn_mcp::modules::quillmarch_ui::input_schema(row.record);
    ASSERT_TRUE(s) << row.record;
    const auto& o = s->get().as_object();
    // The title must be the record's name, and the next check wants the schema closed to unknown
    // members, in line with the refusals of unknown fields further down.
    EXPECT_EQ(o.at("title"), bj::string_view(row.record.data(), row.record.size()));
    EXPECT_EQ(o.at("additionalProperties"), false) << row.record;
    // A record without mandatory fields must leave "required" out altogether; an empty array would
    // fail.
    if (row.required.empty())
      EXPECT_FALSE(o.contains("required")) << row.record;
    else
      EXPECT_EQ(bj::serialize(o.at("required")), row.required) << row.record;
  }
  const auto open = vorn_mcp::modules::quillmarch_ui::input_schema("OpenPanelInput")->get();
  // For open_panel the group defaults to 99 and may not be null, whereas update_panel further down
  // accepts null in its group.
  EXPECT_EQ(bj::serialize(open.at("properties").at("group")), R"({"type":"integer","enum":[0,99],"default":99})");
  const auto& kind = open.at("$defs").at("QuillmarchPanelKind").as_object();
  // The size check guards the indexed lookups that follow. The first branch lists 27 kinds in one
  // enum, while the branches at 1 and 4 are each a single constant.
  ASSERT_EQ(kind.at("oneOf").as_array().size(), 5u);
  EXPECT_EQ(kind.at("oneOf").at(0).at("enum").as_array().size(), 27u);
  EXPECT_EQ(kind.at("oneOf").at(1).at("const"), "positions");
  EXPECT_EQ(kind.at("oneOf").at(4).at("const"), "news");
  EXPECT_EQ(bj::serialize(
                vorn_mcp::modules::quillmarch_ui::input_schema("UpdatePanelInput")->get().at("properties").at("group")),
            R"({"type":["integer","null"],"enum":[0,99,null]})");
  const auto layout = vorn_mcp::modules::quillmarch_ui::input_schema("ApplyLayoutInput")->get();
  // The same limit of 32 that command_from_input and check_layout_panels enforce in the tests
  // below.
  EXPECT_EQ(layout.at("properties").at("panels").at("maxItems"), 32);
  EXPECT_TRUE(layout.at("$defs").as_object().contains("QuillmarchUiPanelPlacement"));
  EXPECT_EQ(layout.at("$defs").at("QuillmarchUiLayoutPanel").at("additionalProperties"), false);
  const auto wait = vorn_mcp::modules::quillmarch_ui::input_schema("WaitInput")->get();
  // The bounds agree with WaitInput::validate, which refuses 0 and 60001.
  EXPECT_EQ(bj::serialize(wait.at("properties").at("timeout_ms")),
            R"({"type":"integer","format":"uint64","minimum":1,"maximum":60000,"default":5000})");
}

// ---- reading and commands -----------------------------------------------------------------------------

TEST(QuillmarchUiCommands, RefusalsInOrderWithTheirTexts) {
  // Uppercase hex digits make a valid address, so rows using it fail only for the other fault they
  // contain, if any.
  const std::string wallet = "0x" + std::string(40, 'A');
  struct Row {
    std::string_view tool;
    std::string args;
    std::string message;  // a prefix of the expected message; "" for success
  };
  // Several rows hold two faults to fix which is reported first. With x at -5000 and width 1e39
  // the finiteness message wins, since 1e39 is beyond the range of a float. With x at 20000 and
  // group 3 the bounds come before the link group. Other rows mark edges: 79.5 is too narrow and
  // 80 is accepted, and a title of 62 letters plus two accented ones passes as 64 characters
  // although it takes 66 bytes.
  const Row rows[] = {
      {"quillmarch_ui_nope", "{}", "unknown Quillmarch UI tool"},
      {"quillmarch_ui_open_panel", "{}", "invalid arguments: missing field `panel`"},
      {"quillmarch_ui_open_panel", R"({"panel":"kline","group":null})", "invalid arguments: invalid type: null"},
      {"quillmarch_ui_open_panel", R"({"panel":"kline","x":"100"})", "invalid arguments: invalid type"},
      {"quillmarch_ui_open_panel", R"({"panel":"orderbook"})", "invalid arguments: unknown variant `orderbook`"},
      {"quillmarch_ui_open_panel", R"({"panel":"Kline"})", "invalid arguments: unknown variant `Kline`"},
      {"quillmarch_ui_open_panel", R"({"panel":"kline","x":10})",
       "x, y, width, and height must either all be supplied or all be omitted"},
      {"quillmarch_ui_open_panel", R"({"panel":"kline","group":1})",
       "link group must be 0 or 99 for a private workspace"},
      {"quillmarch_ui_open_panel", R"({"panel":"kline","x":-5000,"y":0,"width":1e39,"height":100})",
       "panel placement values must be finite"},
      {"quillmarch_ui_open_panel", R"({"panel":"kline","x":0,"y":16384.5,"width":100,"height":100})",
       "panel x and y must be between -4096 and 16384"},
      {"quillmarch_ui_open_panel", R"({"panel":"kline","x":0,"y":0,"width":79.5,"height":100})",
       "panel width and height must be between 80 and 4096"},
      {"quillmarch_ui_open_panel", R"({"panel":"kline","x":-4096,"y":16384,"width":80,"height":4096,"group":0})", ""},
      {"quillmarch_ui_open_panel", R"({"panel":"kline","expected_revision":-1})", "invalid arguments: invalid value"},
      {"quillmarch_ui_close_panel", "{}", "supply exactly one of panel or panel_id"},
      {"quillmarch_ui_close_panel", R"({"panel":"trades","panel_id":1})", "supply exactly one of panel or panel_id"},
      {"quillmarch_ui_close_panel", R"({"panel_id":4,"all":true})", "all cannot be used with an exact panel_id"},
      {"quillmarch_ui_close_panel", R"({"panel":"trades","all":true})", ""},
      {"quillmarch_ui_update_panel", R"({"panel_id":3,"group":null})",
       "update_panel requires group and/or bring_to_front=true"},
      {"quillmarch_ui_update_panel", R"({"panel_id":3})", "update_panel requires group and/or bring_to_front=true"},
      {"quillmarch_ui_update_panel", R"({"panel_id":3,"group":2,"bring_to_front":true})",
       "link group must be 0 or 99 for a private workspace"},
      {"quillmarch_ui_update_panel", R"({"panel_id":3,"group":99})", ""},
      {"quillmarch_ui_apply_layout", "{}", "supply exactly one of preset or panels"},
      {"quillmarch_ui_apply_layout", R"({"preset":"blank","panels":[]})", "supply exactly one of preset or panels"},
      {"quillmarch_ui_apply_layout", R"({"panels":[]})", ""},
      {"quillmarch_ui_apply_layout",
       R"({"panels":[{"panel":"kline","placement":{"x":0,"y":0,"width":90,"height":90,"group":0},"z":1}]})",
       "invalid arguments: unknown field `z`, expected `panel` or `placement`"},
      {"quillmarch_ui_apply_layout",
       R"({"panels":[{"panel":"kline","placement":{"x":0,"y":0,"width":90,"height":90}}]})",
       "invalid arguments: missing field `group`"},
      {"quillmarch_ui_apply_layout",
       R"({"panels":[{"panel":"kline","placement":{"x":0,"y":0,"width":90,"height":90,"group":256}}]})",
       "invalid arguments: invalid value"},
      {"quillmarch_ui_apply_layout",
       R"({"panels":[{"panel":"kline","placement":{"x":0,"y":0,"width":90,"height":90,"group":0,"extra":1}}]})", ""},
      {"quillmarch_ui_apply_layout", R"({"panels":[["kline",[0,0,90,90,99]]]})", ""},
      {"quillmarch_ui_apply_layout",
       R"({"panels":[{"panel":"kline","placement":{"x":20000,"y":0,"width":90,"height":90,"group":3}}]})",
       "panel x and y must be between -4096 and 16384"},
      {"quillmarch_ui_open_market", R"({"coin":"BTC","link_group":256})", "invalid arguments: invalid value"},
      {"quillmarch_ui_open_market", R"({"coin":"BTC","foo":1})",
       "invalid arguments: unknown field `foo`, expected one of `coin`, `interval`, `apply_layout`, `link_group`, "
       "`expected_revision`"},
      {"quillmarch_ui_open_market", R"({"coin":"BTC","interval":""})",
       "interval must be a supported Hyperliquid candle interval"},
      {"quillmarch_ui_open_market", R"({"coin":"BTC","interval":"1H"})",
       "interval must be a supported Hyperliquid candle interval"},
      {"quillmarch_ui_open_market", R"({"coin":"BTC","interval":" 1h"})",
       "interval must be a supported Hyperliquid candle interval"},
      {"quillmarch_ui_open_market", R"({"coin":"B TC"})", "coin must not contain whitespace or control characters"},
      {"quillmarch_ui_open_market", R"({"coin":"   "})", "coin must contain between 1 and 64 characters"},
      {"quillmarch_ui_open_wallet_chart", R"({"interval":"1h"})", "invalid arguments: missing field `address`"},
      {"quillmarch_ui_open_wallet_chart", R"({"address":"0x)" + std::string(39, 'a') + R"(","coin":"BTC"})",
       "address must be a 0x-prefixed 20-byte hexadecimal address"},
      {"quillmarch_ui_open_wallet_chart",
       R"({"address":")" + wallet + R"(","coin":"BTC","note":")" + std::string(129, 'n') + R"("})",
       "note must contain at most 128 non-control characters"},
      {"quillmarch_ui_open_wallet_chart", R"({"address":")" + wallet + R"(","coin":"BTC","note":"a\nb"})",
       "note must contain at most 128 non-control characters"},
      {"quillmarch_ui_open_wallet_chart", R"({"address":")" + wallet + R"(","coin":"BTC","note":"ab\n"})", ""},
      {"quillmarch_ui_ensure_workspace", R"({"title":"  "})",
       "workspace title must contain 1 to 64 non-control characters"},
      {"quillmarch_ui_ensure_workspace", R"({"name":"x"})",
       "invalid arguments: unknown field `name`, expected `title`"},
      {"quillmarch_ui_ensure_workspace", R"({"title":")" + std::string(62, 'a') + "\xC3\xA9\xC3\xA9" + R"("})", ""},
      {"quillmarch_ui_open_account_dashboard", R"({"layout":true})",
       "invalid arguments: unknown field `layout`, expected `apply_layout` or `expected_revision`"},
  };
  // Runs the rows without a module or host, so a refusal can only come from reading and checking
  // the arguments.
  for (const auto& row : rows) {
    const auto args = parse(row.args);
    auto r = command_from_input(row.tool, &args);
    // The continue skips the error checks below, because a successful result has no error to read.
    if (row.message.empty()) {
      EXPECT_TRUE(r.has_value()) << row.tool << " " << row.args << ": " << (r ? "" : r.error().message);
      continue;
    }
    ASSERT_FALSE(r.has_value()) << row.tool << " " << row.args;
    EXPECT_EQ(r.error().kind, UiKind::InvalidArgument);
    // A refused argument is not retryable, since sending the same arguments again would be refused
    // again.
    EXPECT_FALSE(r.error().retryable);
    // Compared by prefix, so a row may leave out the tail of a long message, such as the list of
    // known variants.
    EXPECT_TRUE(r.error().message.starts_with(row.message)) << row.args << "\n got " << r.error().message;
  }
}

TEST(QuillmarchUiCommands, BuiltValuesAndDefaults) {
  // Reports a refused input as a failure and returns an empty request, so the checks that follow
  // still have a value to look at.
  auto build = [](std::string_view tool, std::string_view args) {
    const auto a = parse(args);
    auto r = command_from_input(tool, &a);
    EXPECT_TRUE(r.has_value()) << args;
    return r ? *r : CommandRequest{};
  };
  auto open = build("quillmarch_ui_open_panel", R"({"panel":"kline"})");
  // With no coordinates given the placement stays empty, and the link group takes its default of
  // 99.
  EXPECT_EQ(std::get<command::OpenPanel>(open.command), (command::OpenPanel{QuillmarchPanelKind::Kline, {}, 99}));
  EXPECT_FALSE(open.expected_revision);
  auto placed =
      build("quillmarch_ui_open_panel", R"({"panel":"positions","x":100,"y":0.1,"width":80,"height":90,"group":0})");
  // The JSON number 0.1 has to arrive as the float 0.1f. The group given beside the coordinates
  // becomes part of the placement.
  EXPECT_EQ(std::get<command::OpenPanel>(placed.command).placement,
            (QuillmarchUiPanelPlacement{100.0f, 0.1f, 80.0f, 90.0f, 0}));
  auto market = build("quillmarch_ui_open_market", R"({"coin":" BTC "})");
  // The spaces around the coin are trimmed, while a space inside it is refused in the table above.
  // The remaining three values are defaults.
  EXPECT_EQ(std::get<command::OpenMarket>(market.command), (command::OpenMarket{"BTC", "15m", true, 99}));
  // Both the 0X prefix and the digits must come out in lower case. This form differs from the
  // wallet used above, whose prefix was already lower case.
  const std::string upper = "0X" + std::string(40, 'A');
  auto wallet = build("quillmarch_ui_open_wallet_chart", R"({"address":")" + upper + R"(","coin":"ETH"})");
  EXPECT_EQ(std::get<command::OpenWalletChart>(wallet.command).address, "0x" + std::string(40, 'a'));
  EXPECT_EQ(std::get<command::OpenWalletChart>(wallet.command).note, "");
  auto ensure = build("quillmarch_ui_ensure_workspace", "{}");
  // A missing title stays absent and is not an error, unlike a title of blanks, which the table
  // above shows refused.
  EXPECT_EQ(std::get<command::EnsureWorkspace>(ensure.command).title, std::nullopt);
  auto save = build("quillmarch_ui_save_layout", R"({"expected_revision":18446744073709551615})");
  EXPECT_TRUE(std::holds_alternative<command::SaveLayout>(save.command));
  // The largest unsigned 64-bit value. It would not survive a detour through a double, so this
  // fails if revisions are read as floating point.
  EXPECT_EQ(save.expected_revision, 18446744073709551615ull);

  std::string many = R"({"panels":[)";
  // Builds 33 panels that are valid one by one, so the count is the only possible reason for the
  // refusal. The comma is put before each panel but the first.
  for (int i = 0; i < 33; ++i)
    many +=
        std::string(i ? "," : "") + R"({"panel":"kline","placement":{"x":0,"y":0,"width":90,"height":90,"group":99}})";
  many += "]}";
  const auto a33 = parse(many);
  auto r33 = command_from_input("quillmarch_ui_apply_layout", &a33);
  ASSERT_FALSE(r33);
  EXPECT_EQ(r33.error().message, "custom layout may contain at most 32 panels");
}

// ---- writing --------------------------------------------------------------------------------------------

TEST(QuillmarchUiRecords, WrittenMembersOmissionsAndWidenedCoordinates) {
  // Without a workspace the member is still written, as null, so a reader can tell "none" from a
  // changed format.
  QuillmarchUiState none;
  EXPECT_EQ(bj::serialize(to_json(none).get()), R"({"schema_version":1,"workspace":null})");

  auto w = workspace(3);
  auto p = panel(0, QuillmarchPanelKind::Kline, runtime(QuillmarchUiRuntimePhase::Ready, "BTC"));
  // Not exactly representable: widened to double it is written as 0.10000000149011612, and the
  // expected text below has that form.
  p.x = 0.1f;
  w.panels.push_back(p);
  w.selected_markets.push_back({99, "BTC", std::nullopt});
  // By position: completion time, workspace, opened panels, closed panel ids, layout saved,
  // account configured. The last is empty and must be written as null.
  QuillmarchUiCommandResult result{12, w, {QuillmarchPanelKind::Positions}, {}, false, std::nullopt};
  UiModuleFixture f;
  f.host->result = result;
  auto out = f.call("quillmarch_ui_open_panel", R"({"panel":"positions"})");
  ASSERT_TRUE(out->result);
  // Fixes which empty values are written and which are left out. The interval of the market, the
  // item count and account_configured appear as null, but the absent address and the empty list of
  // selected wallets do not appear at all. Whole coordinates keep their decimal, as in 56.0.
  EXPECT_EQ(out->text(),
            R"({"ok":true,"data":{"completed_at_ms":12,"workspace":{"workspace_id":7,"revision":3,"title":"Agent",)"
            R"("panels":[{"panel_id":0,"kind":"kline","x":0.10000000149011612,"y":56.0,"width":400.0,"height":300.0,)"
            R"("group":99,"z_index":0,"runtime":{"phase":"ready","status":"ok","coin":"BTC","interval":"15m",)"
            R"("item_count":null}}],"selected_markets":[{"group":99,"coin":"BTC","interval":null}]},)"
            R"("opened_panels":["positions"],"closed_panel_ids":[],"layout_saved":false,"account_configured":null},)"
            R"("error":null})");

  // With one wallet selected, the member that was missing from the text above has to appear.
  w.selected_wallets.push_back({99, "0x" + std::string(40, 'b'), ""});
  w.panels[0].runtime->address = "0x" + std::string(40, 'b');
  const auto text = bj::serialize(to_json(w).get());
  EXPECT_NE(text.find(R"("selected_wallets":[{"group":99,)"), std::string::npos);
  EXPECT_NE(text.find(R"("address":"0x)"), std::string::npos);
}

// Written by the tree-building writer this result had first.
constexpr std::string_view kStateOf32Panels =
    R"j({"ok":true,"data":{"schema_version":1,"workspace":{"workspace_id":4,"revision":12,"title":"MCP · \"D)j"
    R"j(esk\" \\ \u0001\ttab\nline 日","panels":[{"panel_id":1,"kind":"watchlist","x":0.10000000149011612,"y")j"
    R"j(:56.29999923706055,"width":80.0,"height":4096.0,"group":0,"z_index":0,"runtime":{"phase":"idle","sta)j"
    R"j(tus":"err: \"quoted\" \u001f back\\slash","coin":"kPEPE","interval":"15m","address":"0xccccccccccccc)j"
    R"j(ccccccccccccccccccccccccccc","item_count":0}},{"panel_id":978,"kind":"kline","x":-4096.0,"y":82.3000)j"
    R"j(0305175781,"width":93.69999694824219,"height":4095.0,"group":99,"z_index":1,"runtime":{"phase":"load)j"
    R"j(ing","status":"runtime state unavailable","coin":null,"interval":null,"item_count":1000003}},{"panel)j"
    R"j(_id":1955,"kind":"positions","x":16384.0,"y":108.30000305175781,"width":107.4000015258789,"height":4)j"
    R"j(094.0,"group":99,"z_index":2,"runtime":{"phase":"ready","status":"err: \"quoted\" \u001f back\\slash)j"
    R"j(","coin":"kPEPE","interval":"15m","item_count":null}},{"panel_id":2932,"kind":"trades","x":70.0,"y":)j"
    R"j(134.3000030517578,"width":121.0999984741211,"height":4093.0,"group":0,"z_index":3,"runtime":{"phase")j"
    R"j(:"error","status":"runtime state unavailable","coin":"BTC","interval":"15m","item_count":3000009}},{)j"
    R"j("panel_id":3909,"kind":"account","x":56.099998474121094,"y":160.3000030517578,"width":134.8000030517)j"
    R"j(578,"height":4092.0,"group":99,"z_index":4,"runtime":null},{"panel_id":4886,"kind":"market_table","x)j"
    R"j(":1.0000000116860974e-7,"y":186.3000030517578,"width":148.5,"height":4091.0,"group":99,"z_index":5,")j"
    R"j(runtime":{"phase":"loading","status":"runtime state unavailable","coin":"BTC","interval":null,"item_)j"
    R"j(count":5000015}},{"panel_id":5863,"kind":"quote","x":123456.7890625,"y":212.3000030517578,"width":16)j"
    R"j(2.1999969482422,"height":4090.0,"group":0,"z_index":6,"runtime":{"phase":"ready","status":"err: \"qu)j"
    R"j(oted\" \u001f back\\slash","coin":"kPEPE","interval":"15m","address":"0xcccccccccccccccccccccccccccc)j"
    R"j(cccccccccccc","item_count":6000018}},{"panel_id":6840,"kind":"orderbook_live","x":-0.0,"y":238.30000)j"
    R"j(30517578,"width":175.89999389648438,"height":4089.0,"group":99,"z_index":7,"runtime":{"phase":"error)j"
    R"j(","status":"runtime state unavailable","coin":null,"interval":"15m","item_count":7000021}},{"panel_i)j"
    R"j(d":7817,"kind":"trade","x":0.10000000149011612,"y":56.29999923706055,"width":189.60000610351562,"hei)j"
    R"j(ght":4088.0,"group":99,"z_index":8,"runtime":{"phase":"idle","status":"err: \"quoted\" \u001f back\\)j"
    R"j(slash","coin":"kPEPE","interval":"15m","item_count":8000024}},{"panel_id":8794,"kind":"audit_log","x)j"
    R"j(":-4096.0,"y":82.30000305175781,"width":203.29998779296875,"height":4087.0,"group":0,"z_index":9,"ru)j"
    R"j(ntime":null},{"panel_id":9771,"kind":"fills","x":16384.0,"y":108.30000305175781,"width":217.0,"heigh)j"
    R"j(t":4086.0,"group":99,"z_index":10,"runtime":{"phase":"ready","status":"err: \"quoted\" \u001f back\\)j"
    R"j(slash","coin":null,"interval":"15m","item_count":10000030}},{"panel_id":10748,"kind":"footprint","x")j"
    R"j(:70.0,"y":134.3000030517578,"width":230.6999969482422,"height":4085.0,"group":99,"z_index":11,"runti)j"
    R"j(me":{"phase":"error","status":"runtime state unavailable","coin":"BTC","interval":"15m","item_count")j"
    R"j(:11000033}},{"panel_id":11725,"kind":"alerts","x":56.099998474121094,"y":160.3000030517578,"width":2)j"
    R"j(44.39999389648438,"height":4084.0,"group":0,"z_index":12,"runtime":{"phase":"idle","status":"err: \")j"
    R"j(quoted\" \u001f back\\slash","coin":"kPEPE","interval":"15m","address":"0xcccccccccccccccccccccccccc)j"
    R"j(cccccccccccccc","item_count":12000036}},{"panel_id":12702,"kind":"dom_heatmap","x":1.000000011686097)j"
    R"j(4e-7,"y":186.3000030517578,"width":258.0999755859375,"height":4083.0,"group":99,"z_index":13,"runtim)j"
    R"j(e":{"phase":"loading","status":"runtime state unavailable","coin":null,"interval":null,"item_count":)j"
    R"j(13000039}},{"panel_id":13679,"kind":"liquidations","x":123456.7890625,"y":212.3000030517578,"width":)j"
    R"j(271.79998779296875,"height":4082.0,"group":99,"z_index":14,"runtime":null},{"panel_id":14656,"kind":)j"
    R"j("renko","x":-0.0,"y":238.3000030517578,"width":285.5,"height":4081.0,"group":0,"z_index":15,"runtime)j"
    R"j(":{"phase":"error","status":"runtime state unavailable","coin":"BTC","interval":"15m","item_count":1)j"
    R"j(5000045}},{"panel_id":15633,"kind":"non_time","x":0.10000000149011612,"y":56.29999923706055,"width":)j"
    R"j(299.20001220703125,"height":4080.0,"group":99,"z_index":16,"runtime":{"phase":"idle","status":"err: )j"
    R"j(\"quoted\" \u001f back\\slash","coin":null,"interval":"15m","item_count":null}},{"panel_id":16610,"k)j"
    R"j(ind":"position_watch","x":-4096.0,"y":82.30000305175781,"width":312.8999938964844,"height":4079.0,"g)j"
    R"j(roup":99,"z_index":17,"runtime":{"phase":"loading","status":"runtime state unavailable","coin":"BTC")j"
    R"j(,"interval":null,"item_count":17000051}},{"panel_id":17587,"kind":"terminal","x":16384.0,"y":108.300)j"
    R"j(00305175781,"width":326.5999755859375,"height":4078.0,"group":0,"z_index":18,"runtime":{"phase":"rea)j"
    R"j(dy","status":"err: \"quoted\" \u001f back\\slash","coin":"kPEPE","interval":"15m","address":"0xccccc)j"
    R"j(ccccccccccccccccccccccccccccccccccc","item_count":18000054}},{"panel_id":18564,"kind":"script","x":7)j"
    R"j(0.0,"y":134.3000030517578,"width":340.29998779296875,"height":4077.0,"group":99,"z_index":19,"runtim)j"
    R"j(e":null},{"panel_id":19541,"kind":"ai_copilot","x":56.099998474121094,"y":160.3000030517578,"width":)j"
    R"j(354.0,"height":4076.0,"group":99,"z_index":20,"runtime":{"phase":"idle","status":"err: \"quoted\" \u)j"
    R"j(001f back\\slash","coin":"kPEPE","interval":"15m","item_count":20000060}},{"panel_id":20518,"kind":")j"
    R"j(markdown","x":1.0000000116860974e-7,"y":186.3000030517578,"width":367.6999816894531,"height":4075.0,)j"
    R"j("group":0,"z_index":21,"runtime":{"phase":"loading","status":"runtime state unavailable","coin":"BTC)j"
    R"j(","interval":null,"item_count":21000063}},{"panel_id":21495,"kind":"dom_ladder","x":123456.7890625,")j"
    R"j(y":212.3000030517578,"width":381.3999938964844,"height":4074.0,"group":99,"z_index":22,"runtime":{"p)j"
    R"j(hase":"ready","status":"err: \"quoted\" \u001f back\\slash","coin":null,"interval":"15m","item_count)j"
    R"j(":22000066}},{"panel_id":22472,"kind":"funding_radar","x":-0.0,"y":238.3000030517578,"width":395.100)j"
    R"j(0061035156,"height":4073.0,"group":99,"z_index":23,"runtime":{"phase":"error","status":"runtime stat)j"
    R"j(e unavailable","coin":"BTC","interval":"15m","item_count":null}},{"panel_id":23449,"kind":"smart_mon)j"
    R"j(ey_kline","x":0.10000000149011612,"y":56.29999923706055,"width":408.79998779296875,"height":4072.0,")j"
    R"j(group":0,"z_index":24,"runtime":null},{"panel_id":24426,"kind":"smart_money_hyperdash","x":-4096.0,")j"
    R"j(y":82.30000305175781,"width":422.5,"height":4071.0,"group":99,"z_index":25,"runtime":{"phase":"loadi)j"
    R"j(ng","status":"runtime state unavailable","coin":null,"interval":null,"item_count":25000075}},{"panel)j"
    R"j(_id":25403,"kind":"smart_money_discovery","x":16384.0,"y":108.30000305175781,"width":436.19998168945)j"
    R"j(31,"height":4070.0,"group":99,"z_index":26,"runtime":{"phase":"ready","status":"err: \"quoted\" \u00)j"
    R"j(1f back\\slash","coin":"kPEPE","interval":"15m","item_count":26000078}},{"panel_id":26380,"kind":"sm)j"
    R"j(art_money_signals","x":70.0,"y":134.3000030517578,"width":449.8999938964844,"height":4069.0,"group":)j"
    R"j(0,"z_index":27,"runtime":{"phase":"error","status":"runtime state unavailable","coin":"BTC","interva)j"
    R"j(l":"15m","item_count":27000081}},{"panel_id":27357,"kind":"smart_money_overview","x":56.099998474121)j"
    R"j(094,"y":160.3000030517578,"width":463.6000061035156,"height":4068.0,"group":99,"z_index":28,"runtime)j"
    R"j(":{"phase":"idle","status":"err: \"quoted\" \u001f back\\slash","coin":null,"interval":"15m","item_c)j"
    R"j(ount":28000084}},{"panel_id":28334,"kind":"smart_money_positions","x":1.0000000116860974e-7,"y":186.)j"
    R"j(3000030517578,"width":477.29998779296875,"height":4067.0,"group":99,"z_index":29,"runtime":null},{"p)j"
    R"j(anel_id":29311,"kind":"news","x":123456.7890625,"y":212.3000030517578,"width":491.0,"height":4066.0,)j"
    R"j("group":0,"z_index":30,"runtime":{"phase":"ready","status":"err: \"quoted\" \u001f back\\slash","coi)j"
    R"j(n":"kPEPE","interval":"15m","address":"0xcccccccccccccccccccccccccccccccccccccccc","item_count":null)j"
    R"j(}},{"panel_id":30288,"kind":"watchlist","x":-0.0,"y":238.3000030517578,"width":504.6999816894531,"he)j"
    R"j(ight":4065.0,"group":99,"z_index":31,"runtime":{"phase":"error","status":"runtime state unavailable")j"
    R"j(,"coin":null,"interval":"15m","item_count":31000093}}],"selected_markets":[{"group":0,"coin":"ETH",")j"
    R"j(interval":null},{"group":99,"coin":"BTC","interval":"1h"}],"selected_wallets":[{"group":99,"address")j"
    R"j(:"0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","note":"whale \"one\"\n"},{"group":0,"address":"0xdddd)j"
    R"j(dddddddddddddddddddddddddddddddddddd","note":""}]}},"error":null})j";

// A full 32-panel state written as a tool result, byte for byte: every member order, every
// omission and null, escaped texts and widened coordinates. The tool result is what clients
// read and compare, so a faster writer must give these very bytes.
QuillmarchUiState state_of_32_panels() {
  QuillmarchUiWorkspaceSnapshot w;
  w.workspace_id = 4;
  w.revision = 12;
  // Mixes text that must be escaped (quotes, backslash, the control byte 1, tab, newline) with two
  // characters outside ASCII that must be written as they are.
  w.title = "MCP \xc2\xb7 \"Desk\" \\ \x01\ttab\nline \xe6\x97\xa5";
  // Values that are hard to write: 1e-7 needs an exponent, -0.0 must keep its sign, 123456.789 is
  // stored as 123456.7890625, and -4096 and 16384 are the limits for x.
  static constexpr float xs[] = {0.1f, -4096.0f, 16384.0f, 70.0f, 56.1f, 1e-7f, 123456.789f, -0.0f};
  for (std::uint64_t i = 0; i < 32; ++i) {
    QuillmarchUiPanelSnapshot p;
    // Gives 1, 978, 1955 and so on, so an id cannot be mistaken for the index or the z_index.
    p.panel_id = i * 977 + 1;
    // Goes through the kinds in order and wraps at the end. In the expected text the first and the
    // last panel are both "watchlist", so 32 panels cover each of the 31 kinds.
    p.kind = static_cast<QuillmarchPanelKind>(i % panel_kind_count);
    p.x = xs[i % 8];
    // The added 0.3 makes the sum inexact: for i = 1 it is 82.3, written as 82.30000305175781 once
    // widened.
    p.y = 56.0f + 26.0f * static_cast<float>(i % 8) + 0.3f;
    p.width = 80.0f + static_cast<float>(i) * 13.7f;
    p.height = 4096.0f - static_cast<float>(i);
    p.group = i % 3 == 0 ? 0 : 99;
    p.z_index = i;
    // Panels 4, 9, 14 and so on get no runtime, which must be written as "runtime":null.
    if (i % 5 != 4) {
      QuillmarchUiPanelRuntimeState r;
      // Cycles through the phases in the order idle, loading, ready, error.
      r.phase = static_cast<QuillmarchUiRuntimePhase>(i % 4);
      r.status = i % 2 ? "runtime state unavailable" : "err: \"quoted\" \x1f back\\slash";
      // The optional members use different divisors, so their presence and absence meet in many
      // combinations. Panel 1 has neither coin nor interval, and both are written as null.
      if (i % 3 != 1) r.coin = i % 2 ? "BTC" : "kPEPE";
      if (i % 4 != 1) r.interval = "15m";
      if (i % 6 == 0) r.address = "0x" + std::string(40, 'c');
      // An empty address must be left out just like an absent one: panel 3 has one, and its
      // expected text shows no address member.
      if (i % 6 == 3) r.address = "";
      // Panel 0 gets the count 0, which must be written as 0 and not as null. Panel 2 gets none
      // and is written as null.
      if (i % 7 != 2) r.item_count = i * 1000003;
      p.runtime = std::move(r);
    }
    w.panels.push_back(std::move(p));
  }
  w.selected_markets.push_back({0, "ETH", std::nullopt});
  w.selected_markets.push_back({99, "BTC", "1h"});
  // The note holds quotes and a newline to check escaping here as well. The second wallet's empty
  // note is still written, unlike an empty address of a panel.
  w.selected_wallets.push_back({99, "0x" + std::string(40, 'a'), "whale \"one\"\n"});
  w.selected_wallets.push_back({0, "0x" + std::string(40, 'd'), ""});
  QuillmarchUiState s;
  s.workspace = std::move(w);
  return s;
}

// Goes through success_result, so the surrounding ok, data and error members are compared together
// with the state.
TEST(QuillmarchUiRecords, AFullStateIsWrittenByteForByte) {
  const auto result = vorn_mcp::modules::common::success_result(to_json(state_of_32_panels()));
  ASSERT_EQ(result.text_content.size(), 1u);
  ASSERT_TRUE(result.structured_content);
  // A client may read either the text or the structured content, so the two have to be the same
  // document.
  EXPECT_EQ(result.structured_content->to_compact(), result.text_content[0]);
  EXPECT_EQ(result.text_content[0], kStateOf32Panels);
}

// Covers the second way of writing a workspace, snapshot_text, and then the check for stored
// layouts. The two writers differ in their floats: here 0.1f is written as 0.1, while to_json
// gives 0.10000000149011612.
TEST(QuillmarchUiRecords, DesktopTextKeepsShortFloatsAndSavedLayoutsAreCheckedWhole) {
  auto w = workspace(0);
  auto p = panel(2, QuillmarchPanelKind::Quote);
  p.x = 0.1f;
  w.panels.push_back(p);
  EXPECT_EQ(snapshot_text(w),
            R"({"workspace_id":7,"revision":0,"title":"Agent","panels":[{"panel_id":2,"kind":"quote","x":0.1,)"
            R"("y":56.0,"width":400.0,"height":300.0,"group":99,"z_index":2,"runtime":null}],"selected_markets":[]})");
  // Moving one panel by one unit must show in the text, so that two snapshots can be told apart by
  // it.
  auto moved = w;
  moved.panels[0].x = 1.1f;
  EXPECT_NE(snapshot_text(moved), snapshot_text(w));

  // Runtime states (an empty address is left out like an absent one), selections and wallets.
  auto full = workspace(4);
  auto shown = panel(3, QuillmarchPanelKind::Kline);
  shown.runtime = QuillmarchUiPanelRuntimeState{QuillmarchUiRuntimePhase::Ready, "s", "BTC", std::nullopt, "", 5};
  full.panels.push_back(shown);
  // The same panel is pushed again with another runtime, so the two entries differ only there and
  // can share panel_head in the expected text. Its empty status is written as "", while its
  // missing coin and item count are written as null.
  shown.runtime = QuillmarchUiPanelRuntimeState{QuillmarchUiRuntimePhase::Error, "", std::nullopt, "1h", "0xab", {}};
  full.panels.push_back(shown);
  full.selected_markets.push_back({99, "ETH", std::nullopt});
  full.selected_markets.push_back({0, "BTC", "4h"});
  full.selected_wallets.push_back({99, "0xab", "n\""});
  const std::string panel_head =
      R"({"panel_id":3,"kind":"kline","x":70.0,"y":56.0,"width":400.0,"height":300.0,"group":99,"z_index":3,)";
  EXPECT_EQ(snapshot_text(full),
            R"({"workspace_id":7,"revision":4,"title":"Agent","panels":[)" + panel_head +
                R"("runtime":{"phase":"ready","status":"s","coin":"BTC","interval":null,"item_count":5}},)" +
                panel_head +
                R"("runtime":{"phase":"error","status":"","coin":null,"interval":"1h","address":"0xab",)"
                R"("item_count":null}}],"selected_markets":[{"group":99,"coin":"ETH","interval":null},)"
                R"({"group":0,"coin":"BTC","interval":"4h"}],"selected_wallets":[{"group":99,"address":"0xab",)"
                R"("note":"n\""}]})");

  // A layout read back from disk is checked in full: bounds as well as link groups.
  const QuillmarchUiPanelPlacement ok{0, 0, 100, 100, 99};
  std::vector<QuillmarchUiLayoutPanel> saved(3, {QuillmarchPanelKind::Kline, ok});
  EXPECT_FALSE(check_layout_panels(saved));
  // The fault is put in the last of the three panels, so a check that stops early would miss it.
  // 5000 is above the limit of 4096.
  saved[2].placement.width = 5000;
  EXPECT_EQ(check_layout_panels(saved), "panel width and height must be between 80 and 4096");
  // Put right again so that the group fault in the middle panel is the only one left.
  saved[2].placement = ok;
  saved[1].placement.group = 2;
  EXPECT_EQ(check_layout_panels(saved), "link group must be 0 or 99 for a private workspace");
  // Each of the 33 panels is valid, which leaves the count as the only fault.
  std::vector<QuillmarchUiLayoutPanel> many(33, {QuillmarchPanelKind::Kline, ok});
  EXPECT_EQ(check_layout_panels(many), "custom layout may contain at most 32 panels");
}

// ---- dispatch --------------------------------------------------------------------------------------------

TEST(QuillmarchUiDispatch, PrincipalCheckedBeforeArguments) {
  UiModuleFixture f;
  // Empty, one byte over the limit of 256, an ASCII control character, and the control character
  // U+0085 written as the two UTF-8 bytes C2 85.
  const std::string bad[] = {"", std::string(257, 'p'), "a\tb", "a\xC2\x85"};
  for (const auto& principal : bad) {
    // The arguments are wrong too. Getting INTERNAL instead of INVALID_ARGUMENT shows that the
    // principal is looked at first, and the message does not say what was wrong with it.
    auto out = f.call("quillmarch_ui_get_state", R"({"x":1})", principal);
    EXPECT_EQ(out->code(), "INTERNAL");
    EXPECT_EQ(out->message(), "internal Quillmarch UI service error");
  }
  // A refused principal never reaches the host.
  EXPECT_EQ(f.host->state_calls, 0);
  // Exactly 256 bytes is still accepted. The call also leaves the arguments out, which get_state
  // allows.
  auto ok = f.call("quillmarch_ui_get_state", std::nullopt, std::string(256, 'p'));
  EXPECT_EQ(ok->text(), R"({"ok":true,"data":{"schema_version":1,"workspace":null},"error":null})");
  auto stray = f.call("quillmarch_ui_get_state", R"({"x":1})");
  EXPECT_EQ(stray->code(), "INVALID_ARGUMENT");
  EXPECT_EQ(stray->message(), "invalid arguments: unknown field `x`, there are no fields");
  EXPECT_EQ(f.call("quillmarch_ui_other", "{}")->message(), "unknown Quillmarch UI tool");
}

// Follows one module through a host error, a cancelled command with a late answer, and the
// shortened dashboard result. The steps share the host, so each resets what the next must not see.
TEST(QuillmarchUiDispatch, HostErrorsCancellationAndDashboardNarrowing) {
  UiModuleFixture f;
  // By position: message, retryable, kind. The kind decides the code that the client sees, and the
  // message is passed on unchanged.
  f.host->error = QuillmarchUiProviderError{"revision moved", false, UiKind::RevisionConflict};
  auto conflict = f.call("quillmarch_ui_save_layout", R"({"expected_revision":4})");
  EXPECT_EQ(conflict->code(), "UI_REVISION_CONFLICT");
  EXPECT_EQ(conflict->message(), "revision moved");
  EXPECT_TRUE(conflict->json().at("error").at("retry_after_ms").is_null());
  EXPECT_EQ(f.host->last_revision, 4u);
  // Without this the host would go on answering with the conflict in the later steps.
  f.host->error.reset();

  // The command now reaches the host and stays unanswered, which leaves time to cancel it.
  f.host->hold = true;
  ::mcp::CancellationToken token;
  auto pending = f.call("quillmarch_ui_open_panel", R"({"panel":"kline"})", "agent-1", token);
  EXPECT_FALSE(pending->result);
  // The outcome is there as soon as cancel() returns; neither the clock nor the host has to move.
  token.cancel();
  EXPECT_EQ(pending->code(), "CANCELLED");
  EXPECT_EQ(pending->message(), "UI request was cancelled");
  EXPECT_TRUE(pending->retryable());
  f.host->hold = false;
  // The first answer wins. The check after it shows that the late result did not replace the
  // cancellation.
  f.host->held_results.front()(f.host->result);  // a late answer is dropped
  EXPECT_EQ(pending->code(), "CANCELLED");

  // Gives the host a result with more in it than the dashboard tool may show, to see what is
  // dropped.
  f.host->result.opened_panels = {QuillmarchPanelKind::SmartMoneyPositions, QuillmarchPanelKind::AuditLog};
  f.host->result.closed_panel_ids = {4};
  // The result does not say yet whether an account is configured. The dashboard answer needs that,
  // so its absence is reported as an internal error and not guessed.
  auto missing = f.call("quillmarch_ui_open_account_dashboard", "{}");
  EXPECT_EQ(missing->code(), "INTERNAL");
  f.host->result.account_configured = false;
  auto dashboard = f.call("quillmarch_ui_open_account_dashboard", "{}");
  // Only two members of the command result are passed on. The closed panel id 4, the workspace and
  // the completion time do not appear.
  EXPECT_EQ(dashboard->text(),
            R"({"ok":true,"data":{"account_configured":false,"opened_panels":["smart_money_positions","audit_log"]},)"
            R"("error":null})");
}

// ---- waits -----------------------------------------------------------------------------------------------

TEST(QuillmarchUiWait, ArgumentsReadAndChecked) {
  struct Row {
    std::string_view args;
    std::string_view message;  // "" when valid
  };
  // The rows mix faults found while reading with faults found by validate(). A null timeout_ms has
  // the wrong type and fails on reading, whereas 0 and 60001 are read and then fail the range
  // check. A null coin counts as absent. The first row gives the same ID twice, once as a numeric
  // panel, and is still refused.
  const Row rows[] = {
      {R"({"panel":0,"panel_id":0})", "supply at most one of panel_id or panel"},
      {R"({"panel":-1})", "numeric panel must be a non-negative integer panel ID"},
      {R"({"panel":1.5})", "numeric panel must be a non-negative integer panel ID"},
      {R"({"panel_id":2,"panel":"kline"})", "supply at most one of panel_id or panel"},
      {"{}", "at least one wait condition is required"},
      {R"({"timeout_ms":1000})", "at least one wait condition is required"},
      {R"({"panel_ready":true})", "panel_ready requires panel_id or panel"},
      {R"({"min_revision":5,"timeout_ms":0})", "timeout_ms must be between 1 and 60000"},
      {R"({"min_revision":5,"timeout_ms":60001})", "timeout_ms must be between 1 and 60000"},
      {R"({"min_revision":5,"timeout_ms":null})", "invalid arguments: invalid type: null"},
      {R"({"coin":"B C"})", "coin must not contain whitespace or control characters"},
      {R"({"address":"0x12"})", "address must be a 0x-prefixed 20-byte hexadecimal address"},
      {R"({"min_revision":5,"bogus":1})", "invalid arguments: unknown field `bogus`"},
      {R"({"min_revision":5,"timeout_ms":60000})", ""},
      {R"({"panel":0})", ""},
      {R"({"panel":"kline","coin":null})", ""},
  };
  for (const auto& row : rows) {
    const auto a = parse(row.args);
    auto in = parse_wait_input(&a);
    std::optional<std::string> message;
    // Either stage may produce the message, so the row does not have to say which one it expects.
    if (!in)
      message = in.error().message;
    else
      message = in->validate();
    if (row.message.empty()) {
      EXPECT_FALSE(message) << row.args << ": " << *message;
    } else {
      ASSERT_TRUE(message) << row.args;
      EXPECT_TRUE(message->starts_with(row.message)) << row.args << "\n got " << *message;
    }
  }
  const auto a = parse(R"({"panel":0})");
  // ID 0 is a real panel and must not be taken for "no panel given".
  EXPECT_EQ(parse_wait_input(&a)->panel_id, 0u);
}

// Checks matches() directly against two workspaces that differ only in the phase of panel 3, so
// the two expected columns differ just where readiness matters.
TEST(QuillmarchUiWait, MatchingRules) {
  const std::string lower = "0x" + std::string(40, 'c');
  const std::string upper = "0x" + std::string(40, 'C');
  auto w = workspace(7);
  // Panel 3 shows ETH while the selected market below is BTC. That tells a match by panel from a
  // match by selection. Panel 4 has no runtime at all.
  w.panels.push_back(panel(3, QuillmarchPanelKind::Kline, runtime(QuillmarchUiRuntimePhase::Loading, "ETH")));
  w.panels.push_back(panel(4, QuillmarchPanelKind::Trades));
  w.selected_markets.push_back({99, "BTC", "15m"});
  w.selected_wallets.push_back({99, lower, ""});
  auto ready = w;
  ready.panels[0].runtime->phase = QuillmarchUiRuntimePhase::Ready;

  struct Row {
    WaitInput in;
    bool on_loading;
    bool on_ready;
  };
  WaitInput base;
  // Starts from the untouched base for each row, so no condition leaks from one row into the next.
  auto with = [&](auto f) {
    WaitInput in = base;
    f(in);
    return in;
  };
  // Without a panel, "btc" is found among the selected markets and "eth" in the runtime of panel
  // 3. With the kline panel named, BTC fails, because then only that panel's own coin counts.
  // Panel 4 never becomes ready, since it has no runtime. The uppercase address matches the
  // lowercase one that is selected.
  const Row rows[] = {
      {with([](WaitInput& i) { i.min_revision = 0; }), true, true},
      {with([](WaitInput& i) { i.min_revision = 8; }), false, false},
      {with([](WaitInput& i) { i.panel_id = 3, i.panel_ready = true; }), false, true},
      {with([](WaitInput& i) { i.panel_id = 4, i.panel_ready = true; }), false, false},
      {with([](WaitInput& i) { i.coin = "btc"; }), true, true},
      {with([](WaitInput& i) { i.coin = "eth"; }), true, true},
      {with([](WaitInput& i) { i.panel = QuillmarchPanelKind::Kline, i.coin = "BTC"; }), false, false},
      {with([](WaitInput& i) { i.panel = QuillmarchPanelKind::Kline, i.coin = "ETH"; }), true, true},
      {with([&](WaitInput& i) { i.address = upper; }), true, true},
      {with([](WaitInput& i) { i.address = "0x" + std::string(40, 'd'); }), false, false},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(rows[i].in.matches(w), rows[i].on_loading) << i;
    EXPECT_EQ(rows[i].in.matches(ready), rows[i].on_ready) << i;
  }
}

// Pins the pause between polls to 50 ms by checking the call count on both sides of it, at 49 and
// at 50.
TEST(QuillmarchUiWait, PollsAtOnceThenEveryPauseUntilMatch) {
  UiModuleFixture f;
  f.host->state.workspace = workspace(1);
  auto out = f.call("quillmarch_ui_wait", R"({"min_revision":3,"timeout_ms":1000})");
  // The first request is made during the call itself, before the clock has moved.
  EXPECT_EQ(f.host->state_calls, 1);
  f.clock->advance(std::chrono::milliseconds(49));
  EXPECT_EQ(f.host->state_calls, 1);
  f.clock->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(f.host->state_calls, 2);
  // Changed between polls, so the wait can only learn of it from its next request.
  f.host->state.workspace->revision = 3;
  f.clock->advance(std::chrono::milliseconds(50));
  EXPECT_EQ(f.host->state_calls, 3);
  ASSERT_TRUE(out->result);
  const auto v = out->json();
  // Taken from the wall clock, which advance() does not move, so the value is known exactly.
  EXPECT_EQ(v.at("data").at("matched_at_ms"), f.clock->wall);
  EXPECT_EQ(v.at("data").at("workspace").at("revision"), 3);
  // Goes well past the 1000 ms deadline too, so a timer left behind by the finished wait would
  // show up here.
  f.clock->advance(std::chrono::milliseconds(2000));
  EXPECT_EQ(f.host->state_calls, 3);  // nothing left running
}

// Each block has its own fixture, so time, call counts and host errors start afresh.
TEST(QuillmarchUiWait, TimeoutNamesLastRevisionCancellationAndHostErrors) {
  {
    UiModuleFixture f;  // no workspace ever visible
    auto out = f.call("quillmarch_ui_wait", R"({"min_revision":1,"timeout_ms":120})");
    // Covers the pauses ending at 50 and 100 and then the deadline at 120, which falls inside a
    // pause and must not wait for the next poll.
    f.clock->advance(std::chrono::milliseconds(120));
    EXPECT_EQ(out->code(), "UI_TIMEOUT");
    EXPECT_EQ(out->message(), "UI conditions were not met within 120 ms; no private workspace was visible");
    EXPECT_TRUE(out->retryable());
  }
  {
    UiModuleFixture f;  // a slow host: the first answer comes after the deadline and is not looked at
    f.host->hold = true;
    f.host->state.workspace = workspace(7);
    auto out = f.call("quillmarch_ui_wait", R"({"min_revision":1,"timeout_ms":1})");
    f.clock->advance(std::chrono::milliseconds(1));
    // The host has a workspace that would meet the condition, but it has not answered, so the
    // message may not name a revision.
    EXPECT_EQ(out->message(), "UI conditions were not met within 1 ms; no private workspace was visible");
    // The answer now carries revision 7, which satisfies min_revision 1. The outcome must stay the
    // timeout that was already given.
    f.host->release();
    EXPECT_EQ(out->code(), "UI_TIMEOUT");
  }
  {
    UiModuleFixture f;
    f.host->state.workspace = workspace(7);
    auto out = f.call("quillmarch_ui_wait", R"({"min_revision":9,"timeout_ms":200})");
    f.clock->advance(std::chrono::milliseconds(200));
    // Here answers did come, so the message names the revision last seen, 7, to show how far it
    // was from the wanted 9.
    EXPECT_EQ(out->message(), "UI conditions were not met within 200 ms; last workspace revision was 7");
  }
  {
    UiModuleFixture f;  // cancelled during the pause
    ::mcp::CancellationToken token;
    auto out = f.call("quillmarch_ui_wait", R"({"min_revision":1})", "agent-1", token);
    f.clock->advance(std::chrono::milliseconds(20));
    // At 20 ms no request is open, only the pause is running. The wait has to end there and then,
    // not at the next poll.
    token.cancel();
    EXPECT_EQ(out->code(), "CANCELLED");
    EXPECT_TRUE(out->retryable());
    // Passes the 50 ms mark at which the next poll would have been made; the count of 1 shows that
    // it was not.
    f.clock->advance(std::chrono::milliseconds(100));
    EXPECT_EQ(f.host->state_calls, 1);
  }
  {
    UiModuleFixture f;  // a host error ends the wait at once; a missing workspace does not
    auto out = f.call("quillmarch_ui_wait", R"({"min_revision":1})");
    // Set after the first poll, which found no workspace and let the wait go on. The second poll,
    // at 50 ms, gets the error and ends the wait with it.
    f.host->error = QuillmarchUiProviderError{"gone", false, UiKind::WorkspaceUnavailable};
    f.clock->advance(std::chrono::milliseconds(50));
    EXPECT_EQ(out->code(), "UI_WORKSPACE_UNAVAILABLE");
    EXPECT_EQ(f.host->state_calls, 2);
  }
}

// The host holds its replies, so the first request is still open when the other waits arrive and
// they can join it.
TEST(QuillmarchUiWait, WaitsOfOnePrincipalShareEachPoll) {
  UiModuleFixture f;
  f.host->hold = true;
  f.host->state.workspace = workspace(1);
  std::vector<std::shared_ptr<UiCallOutcome>> waits;
  // 64 waits with the same condition and the same principal, which by the next check cost the host
  // one request in total.
  for (int i = 0; i < 64; ++i) waits.push_back(f.call("quillmarch_ui_wait", R"({"min_revision":2,"timeout_ms":5000})"));
  // Another principal may not share the answer, as each has its own workspace.
  auto other = f.call("quillmarch_ui_wait", R"({"min_revision":2})", "agent-2");
  EXPECT_EQ(f.host->state_calls, 2);  // one for each principal
  f.host->release();
  // Both answers had revision 1 and matched nothing, so after one pause each principal asks once
  // more: 2 + 2 = 4.
  f.clock->advance(std::chrono::milliseconds(50));
  EXPECT_EQ(f.host->state_calls, 4);
  // Set while the second pair of requests is still held. The replies are built at release, so they
  // already carry revision 2.
  f.host->state.workspace->revision = 2;
  f.host->release();
  for (const auto& w : waits) {
    ASSERT_TRUE(w->result);
    EXPECT_EQ(w->json().at("data").at("workspace").at("revision"), 2);
  }
  EXPECT_TRUE(other->result);
  // Ten more pauses go by without a request, so polling stopped with the last wait.
  f.clock->advance(std::chrono::milliseconds(500));
  EXPECT_EQ(f.host->state_calls, 4);
}

// Waits that begin at 0, 10 and 20 ms must not each keep a poll timer of their own; after their
// first requests they share one.
TEST(QuillmarchUiWait, StaggeredWaitsAskAtOnceThenPollTogether) {
  UiModuleFixture f;  // a host that answers at once, so no two requests overlap
  f.host->state.workspace = workspace(1);
  std::vector<std::shared_ptr<UiCallOutcome>> waits;
  for (int i = 0; i < 3; ++i) {
    waits.push_back(f.call("quillmarch_ui_wait", R"({"min_revision":2})"));
    EXPECT_EQ(f.host->state_calls, i + 1);  // a new wait still asks at once
    f.clock->advance(std::chrono::milliseconds(10));
  }
  // The loop ended at 30 ms, so this reaches 70, which is 50 after the third request at 20.
  // Separate timers would have asked at 50 and 60 as well, giving 6 calls instead of 4.
  f.clock->advance(std::chrono::milliseconds(40));  // 50 ms after the last answer
  EXPECT_EQ(f.host->state_calls, 4);
  f.clock->advance(std::chrono::milliseconds(50));
  EXPECT_EQ(f.host->state_calls, 5);
  // Drops only the test's pointer to the outcome. The wait itself is not cancelled, and its
  // callback still owns a place for the answer.
  waits[1].reset();
  f.host->state.workspace->revision = 2;
  f.clock->advance(std::chrono::milliseconds(50));
  EXPECT_EQ(f.host->state_calls, 6);
  // One shared poll, the sixth request, answers the waits whatever their starting time.
  EXPECT_TRUE(waits[0]->result && waits[2]->result);
}

}  // namespace
