// The copilot panel's model with a host the test drives: conversations, submission, the outbox,
// the event pump, model choice, the settings card's rules and the Markdown sync. Agents are the
// real program (echo backend) or scripted shell programs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include <quillmarch/ai_attach.hpp>
#include <quillmarch/ai_credentials.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/i18n.hpp>
#include <testkit/http_server.hpp>
#include <unicode_text/unicode_text.hpp>

#include "panel_support.hpp"

namespace {

using namespace panel_test;
namespace ev = quillmarch::ai_data::event;
namespace ad = quillmarch::ai_data;
namespace ac = quillmarch::ai_credentials;

class Panel : public ::testing::Test {
 protected:
  void SetUp() override {
    quillmarch::set_locale("en");
    // The real agent reads the MCP configuration it is given: an empty one.
    const auto mcp = settings.dir() / "mcp.json";
    std::ofstream(mcp) << R"({"mcpServers":{}})";
    host.config_path = mcp.string();
  }
  void TearDown() override { quillmarch::set_locale("en"); }
  // A panel whose agent check has answered.
  std::unique_ptr<ap::AiCopilotPanel> ready_panel() {
    auto p = std::make_unique<ap::AiCopilotPanel>(host);
    host.run_posted();
    return p;
  }
  void type(ap::AiCopilotPanel& p, std::string_view text) {
    if (!p.composer_input) p.composer_input.emplace();
    p.composer_input->text = text;
  }
  Settings settings;
  FakeHost host;
};

TEST_F(Panel, NewPanelHasConversationZeroAndDetects) {
  host.detect_answer.reset();
  ap::AiCopilotPanel p(host);
  ASSERT_EQ(p.conversations.size(), 1u);
  EXPECT_EQ(p.conversations[0]->id, 0u);
  EXPECT_EQ(p.next_conversation_id, 1u);
  EXPECT_EQ(p.setup_state, ap::SetupState::Detecting);
  EXPECT_EQ(p.status_line(), (ap::StatusLine{"ai_status_detecting", 1}));
  p.new_conversation();
  EXPECT_EQ(p.conversations[1]->id, 1u);
  EXPECT_EQ(p.active, 1u);
  // The check reports no agent: missing, and no agent is started.
  host.held_detect.front().send(quillmarch::ai_setup::SetupEvent{std::nullopt});
  host.run_posted();
  EXPECT_EQ(p.setup_state, ap::SetupState::Missing);
  EXPECT_EQ(p.status_line(), (ap::StatusLine{"ai_status_missing_agent", 3}));
  EXPECT_FALSE(p.conversations[1]->host);
  // Re-check goes back to detecting with a new check.
  p.recheck();
  EXPECT_EQ(p.setup_state, ap::SetupState::Detecting);
  EXPECT_EQ(host.detects, 2);
}

TEST_F(Panel, ReadyWithoutCredentialsAsksForThemAndStartsNothing) {
  Settings none(false);
  auto p = ready_panel();
  EXPECT_EQ(p->setup_state, ap::SetupState::Ready);
  EXPECT_EQ(p->agent_version, "(override)");
  EXPECT_TRUE(p->needs_credentials);
  EXPECT_FALSE(p->active_conversation().host);
  EXPECT_EQ(p->status_line(), (ap::StatusLine{"ai_status_notauthed", 3}));
  type(*p, "hello");
  p->submit();
  EXPECT_TRUE(p->settings_shown);
  EXPECT_TRUE(p->active_conversation().chat.entries.empty());
  EXPECT_EQ(p->composer_input->text, "hello");
}

TEST_F(Panel, SubmitRefusals) {
  {  // Not ready yet: nothing.
    host.detect_answer.reset();
    ap::AiCopilotPanel p(host);
    type(p, "hi");
    p.submit();
    EXPECT_TRUE(p.active_conversation().chat.entries.empty());
    EXPECT_FALSE(p.clear_input);
    host.detect_answer = std::optional<std::string>("(override)");
  }
  auto p = ready_panel();
  // Blanks only: nothing.
  type(*p, "   ");
  p->submit();
  EXPECT_TRUE(p->active_conversation().chat.entries.empty());
  EXPECT_FALSE(p->clear_input);
  // An attachment: one refusal entry; text and attachment stay.
  type(*p, "look");
  p->attachments.push_back({"a.png"});
  p->submit();
  ASSERT_EQ(p->active_conversation().chat.entries.size(), 1u);
  EXPECT_EQ(p->active_conversation().chat.entries[0].text, ap::kImageRefusal);
  EXPECT_EQ(p->active_conversation().chat.entries[0].role, ad::ChatRole::Error);
  EXPECT_EQ(p->attachments.size(), 1u);
  EXPECT_EQ(p->composer_input->text, "look");
}

TEST_F(Panel, MissingMcpConfigShowsItsErrorAndQueues) {
  host.config_path = std::unexpected(std::string("relay missing"));
  auto p = ready_panel();
  ASSERT_EQ(p->active_conversation().chat.entries.size(), 1u);
  EXPECT_EQ(p->active_conversation().chat.entries[0].text, "relay missing");
  type(*p, "hi");
  p->submit();
  auto& c = p->active_conversation();
  EXPECT_FALSE(c.host);
  ASSERT_EQ(c.outbox.size(), 1u);
  // The flush gives up after its 120 attempts and leaves the prompt queued.
  for (int i = 0; i < 119; ++i) host.tick_timers();
  EXPECT_TRUE(c.flush_task);
  host.tick_timers();
  EXPECT_FALSE(c.flush_task);
  EXPECT_EQ(c.outbox.size(), 1u);
  // The next submit starts a new flush task that keeps the order.
  type(*p, "second");
  p->submit();
  ASSERT_EQ(c.outbox.size(), 2u);
  EXPECT_EQ(c.outbox[0].message, "hi");
  EXPECT_TRUE(c.flush_task);
}

// The real agent program with its echo backend: the prompt waits in the outbox until the child
// runs, is written once with the options of the moment of submit, and its answer streams in.
TEST_F(Panel, EchoAgentAnswersAndTitlesTheTab) {
  testkit::ScopedEnv cmd("QUILLMARCH_ZORVIK_CMD", ZORVIK_BIN " rpc");
  auto p = ready_panel();
  auto& c = p->active_conversation();
  EXPECT_TRUE(c.host);  // started by the check, credentials being ready
  type(*p, "  hello  ");
  p->submit();
  EXPECT_EQ(c.title, "hello");
  ASSERT_EQ(c.chat.entries.size(), 1u);
  EXPECT_EQ(c.chat.entries[0].text, "hello");
  EXPECT_TRUE(c.chat.running);
  EXPECT_TRUE(p->clear_input);
  ASSERT_TRUE(host.wait_until([&] { return !c.chat.running && c.chat.entries.size() >= 2; }));
  EXPECT_TRUE(c.outbox.empty());
  EXPECT_EQ(c.chat.entries.back().role, ad::ChatRole::Assistant);
  EXPECT_EQ(c.chat.entries.back().text, "echo: hello");
  EXPECT_EQ(p->status_line(), (ap::StatusLine{"ai_status_ready", 2}));
  // A later message keeps the title.
  type(*p, "a much longer second message");
  p->submit();
  EXPECT_EQ(c.title, "hello");
}

// A scripted agent records what it is sent; it starts only after a delay, so three prompts
// submitted before then are written by one flush in submission order, each with its options.
TEST_F(Panel, OutboxKeepsOrderAndOptionsFixedAtSubmit) {
  const std::string log = (settings.dir() / "in.log").string();
  testkit::ScopedEnv cmd("QUILLMARCH_ZORVIK_CMD",
                         panel_script(settings.dir(), "slow.sh", "sleep 0.5\ncat > " + log).c_str());
  auto p = ready_panel();
  auto& c = p->active_conversation();
  // A gpt-5.5 catalogue gives efforts and fast mode.
  c.chat.models = {{"chatgpt", "gpt-5.5", "GPT", {}, {"low", "medium", "high", "xhigh"}, "medium", true}};
  c.model = ap::ModelKey{"chatgpt", "gpt-5.5"};
  c.reasoning_effort = "high";
  type(*p, "one");
  p->submit();
  c.chat.running = false;  // as if the turn had ended at once
  c.fast = true;
  type(*p, "two");
  p->submit();
  c.reasoning_effort = "low";
  type(*p, "three");
  p->submit();
  ASSERT_EQ(c.outbox.size(), 3u);
  ASSERT_TRUE(host.wait_until([&] { return c.outbox.empty(); }));
  ASSERT_TRUE(host.wait_until([&] {
    std::ifstream in(log);
    std::string s((std::istreambuf_iterator<char>(in)), {});
    return s.find("three") != std::string::npos;
  })) << std::ifstream(log).rdbuf();
  std::ifstream in(log);
  std::vector<std::string> prompts;
  for (std::string line; std::getline(in, line);)
    if (line.find("\"prompt\"") != std::string::npos) prompts.push_back(line);
  ASSERT_EQ(prompts.size(), 3u);
  EXPECT_NE(prompts[0].find(R"("message":"one","reasoningEffort":"high")"), std::string::npos) << prompts[0];
  EXPECT_NE(prompts[0].find(R"("fast":false)"), std::string::npos) << prompts[0];
  EXPECT_NE(prompts[1].find(R"("message":"two","reasoningEffort":"high")"), std::string::npos) << prompts[1];
  EXPECT_NE(prompts[1].find(R"("fast":true)"), std::string::npos) << prompts[1];
  EXPECT_NE(prompts[2].find(R"("message":"three","reasoningEffort":"low")"), std::string::npos) << prompts[2];
}

// While a turn runs a prompt is written at once and shown only when the agent echoes it.
TEST_F(Panel, PromptDuringATurnWaitsForTheEcho) {
  testkit::ScopedEnv cmd("QUILLMARCH_ZORVIK_CMD", ZORVIK_BIN " rpc");
  auto p = ready_panel();
  auto& c = p->active_conversation();
  ASSERT_TRUE(host.wait_until([&] { return c.host && c.host->send_line(R"({"type":"get_available_models"})"); }));
  c.chat.running = true;
  type(*p, "later");
  p->submit();
  EXPECT_TRUE(c.chat.entries.empty());
  EXPECT_TRUE(c.outbox.empty());
  ASSERT_TRUE(host.wait_until([&] {
    for (const auto& e : c.chat.entries)
      if (e.role == ad::ChatRole::User && e.text == "later") return true;
    return false;
  }));
}

// Three events waiting together are applied in one update with one repaint.
TEST_F(Panel, WaitingEventsMakeOneBatch) {
  const std::string body =
      "read line\n"
      "echo '{\"type\":\"agent_start\"}'; echo '{\"type\":\"message_start\",\"message\":{\"role\":\"assistant\"}}';"
      " echo '{\"type\":\"message_update\",\"assistantMessageEvent\":{\"type\":\"text_delta\",\"delta\":\"x\"}}'\n"
      "exec sleep 30";
  testkit::ScopedEnv cmd("QUILLMARCH_ZORVIK_CMD", panel_script(settings.dir(), "three.sh", body).c_str());
  auto p = ready_panel();
  auto& c = p->active_conversation();
  ASSERT_TRUE(host.wait_until([&] { return c.host && c.host->send_line("{}"); }));
  // The three lines are in the channel before the pump runs.
  std::this_thread::sleep_for(300ms);
  const int before = host.repaints;
  ASSERT_EQ(host.run_posted(), 1);
  EXPECT_EQ(host.repaints - before, 1);
  ASSERT_EQ(c.chat.entries.size(), 1u);
  EXPECT_EQ(c.chat.entries[0].text, "x");
  EXPECT_TRUE(c.chat.running);
}

// A scripted agent: a catalogue, a refused and a confirmed switch, an auth error, its end.
TEST_F(Panel, AgentRepliesDriveModelStateAndCredentials) {
  const std::string body =
      "while read line; do case \"$line\" in\n"
      "*get_available_models*) echo '{\"type\":\"response\",\"command\":\"get_available_models\",\"success\":true,"
      "\"data\":{\"models\":[{\"provider\":\"chatgpt\",\"id\":\"gpt-5.5\",\"name\":\"G55\"},"
      "{\"provider\":\"chatgpt\",\"id\":\"gpt-5.4\"}]}}';;\n"
      "*gpt-5.4-mini*) echo '{\"type\":\"response\",\"command\":\"set_model\",\"success\":false,\"error\":\"no "
      "such\"}';;\n"
      "*set_model*gpt-5.4*) echo '{\"type\":\"response\",\"command\":\"set_model\",\"success\":true,"
      "\"data\":{\"provider\":\"chatgpt\",\"modelId\":\"gpt-5.4\"}}';;\n"
      "*prompt*) echo '{\"type\":\"response\",\"command\":\"prompt\",\"success\":false,\"error\":\"HTTP 401 "
      "Unauthorized\"}';"
      " exit 0;;\n"
      "esac; done";
  testkit::ScopedEnv cmd("QUILLMARCH_ZORVIK_CMD", panel_script(settings.dir(), "fake.sh", body).c_str());
  // The API channel makes credentials ready; the conversation runs a subscription model.
  auto p = ready_panel();
  auto& c = p->active_conversation();
  c.model = ap::ModelKey{"chatgpt", "gpt-5.5"};
  ASSERT_TRUE(host.wait_until([&] { return c.chat.models.size() == 2; }));
  EXPECT_TRUE(c.models_requested);
  EXPECT_EQ(p->pill_label(), "G55");
  // A refused switch clears the pending model and shows the agent's text.
  p->choose_model("chatgpt", "gpt-5.4-mini");
  EXPECT_EQ(c.pending_model, (ap::ModelKey{"chatgpt", "gpt-5.4-mini"}));
  // While pending, another choice of the same provider is ignored.
  p->choose_model("chatgpt", "gpt-5.4");
  EXPECT_EQ(c.pending_model, (ap::ModelKey{"chatgpt", "gpt-5.4-mini"}));
  ASSERT_TRUE(host.wait_until([&] { return !c.pending_model; }));
  EXPECT_EQ(c.model, (ap::ModelKey{"chatgpt", "gpt-5.5"}));
  EXPECT_EQ(c.chat.entries.back().text, "no such");
  // A confirmed one becomes the model and the default.
  p->choose_model("chatgpt", "gpt-5.4");
  ASSERT_TRUE(host.wait_until([&] { return !c.pending_model; }));
  EXPECT_EQ(c.model, (ap::ModelKey{"chatgpt", "gpt-5.4"}));
  EXPECT_EQ(ac::current_default(), (ac::DefaultChannel{"chatgpt", "gpt-5.4"}));
  const std::size_t entries = c.chat.entries.size();
  // The auth error sets needs_credentials.
  ac::set_default_model("deepseek", "deepseek-v4-flash");
  c.model.reset();
  type(*p, "hi");
  p->submit();
  ASSERT_TRUE(host.wait_until([&] { return p->needs_credentials; }));
  EXPECT_GT(c.chat.entries.size(), entries);
  c.host.reset();
  c.events_task.reset();
}

TEST_F(Panel, SwitchNotSentAfterFiftyAttempts) {
  host.config_path = std::unexpected(std::string("no relay"));
  auto p = ready_panel();
  auto& c = p->active_conversation();
  c.model = ap::ModelKey{"openai", "a"};
  p->choose_model("openai", "b");
  EXPECT_TRUE(c.pending_model);
  for (int i = 0; i < 49; ++i) host.tick_timers();
  EXPECT_TRUE(c.pending_model);
  host.tick_timers();
  EXPECT_FALSE(c.pending_model);
  EXPECT_FALSE(c.switch_task);
  EXPECT_EQ(c.chat.entries.back().text, ap::kSwitchNotSent);
  // Another provider goes through at once: default changed, agents restarted, nothing sent.
  p->choose_model("deepseek", "deepseek-v4-flash");
  EXPECT_EQ(c.model, (ap::ModelKey{"deepseek", "deepseek-v4-flash"}));
  EXPECT_EQ(ac::current_default(), (ac::DefaultChannel{"deepseek", "deepseek-v4-flash"}));
}

TEST_F(Panel, CloseConversationIndexRules) {
  auto p = ready_panel();
  auto ids = [&] {
    std::vector<std::uint64_t> v;
    for (auto& c : p->conversations) v.push_back(c->id);
    return v;
  };
  // The only one: replaced by a new id.
  p->close_conversation(0);
  EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(p->next_conversation_id, 2u);
  p->close_conversation(99);
  EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1}));
  p->new_conversation();  // 2
  p->new_conversation();  // 3, active
  p->select_conversation(2);
  EXPECT_EQ(p->active, 1u);
  // Left of the active one: the same conversation stays active.
  p->close_conversation(1);
  EXPECT_EQ(p->active_conversation().id, 2u);
  // The last while active: the one before it.
  p->select_conversation(3);
  p->close_conversation(3);
  EXPECT_EQ(p->active_conversation().id, 2u);
  EXPECT_EQ(ids(), (std::vector<std::uint64_t>{2}));
}

TEST_F(Panel, ModelMenuItemsAndSignature) {
  auto p = ready_panel();
  auto& c = p->active_conversation();
  c.chat.models = {{"chatgpt", "gpt-5.5", "GPT 5.5", {}, {"low", "medium", "high", "xhigh"}, "medium", true},
                   {"chatgpt", "gpt-5.4-mini", "Mini", {}, {"low"}, "low", false}};
  c.model = ap::ModelKey{"chatgpt", "gpt-5.5"};
  c.reasoning_effort = "high";
  c.fast = true;
  auto items = p->model_menu_items();
  std::vector<std::string> texts;
  for (auto& i : items) texts.push_back(i.kind == ap::MenuItem::Kind::Separator ? "--" : i.text);
  // The default API channel is appended after the catalogue with its own label.
  EXPECT_EQ(texts, (std::vector<std::string>{"chatgpt · GPT 5.5", "chatgpt · Mini", "deepseek-v4-flash", "--",
                                             "努力等级 · 高", "低 (low)", "中 (medium)", "高 (high)", "极高 (xhigh)",
                                             "⚡ Fast", "--", "AI settings"}));
  EXPECT_TRUE(items[0].checked);
  EXPECT_FALSE(items[1].checked);
  EXPECT_TRUE(items[7].checked);
  EXPECT_TRUE(items[9].checked);
  const ap::Signature sig = p->model_menu_signature();
  EXPECT_EQ(sig.back(),
            (std::pair<std::string, std::string>{"efforts:low,medium,high,xhigh", "selected:high:fast:true"}));
  EXPECT_EQ(sig.size(), 4u);
  // Choosing another effort changes the signature; the pill shows it.
  items[5].action();
  EXPECT_EQ(c.reasoning_effort, "low");
  EXPECT_EQ(host.reasoning_effort, "low");
  EXPECT_NE(p->model_menu_signature(), sig);
  // A model without fast mode: the placeholder item; toggling stores nothing.
  c.model = ap::ModelKey{"chatgpt", "gpt-5.4-mini"};
  texts.clear();
  for (auto& i : p->model_menu_items()) texts.push_back(i.text);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Fast（当前模型不支持）"), texts.end());
  const bool stored = host.fast;
  p->toggle_fast();
  EXPECT_EQ(host.fast, stored);
}

TEST_F(Panel, PillLabel) {
  auto p = ready_panel();
  auto& c = p->active_conversation();
  c.model = ap::ModelKey{"x", "my-very-long-model-identifier"};
  EXPECT_EQ(p->pill_label(), "my-very-long-model");
  c.model = ap::ModelKey{"x", "模型名字很长很长很长很长很长很长很长很长很长"};
  EXPECT_EQ(unicode_text::char_count(p->pill_label()), 18u);
}

// Views get only the new text; a replaced text gets a fresh view.
TEST_F(Panel, MarkdownViewsReceiveOnlyNewText) {
  auto p = ready_panel();
  auto& c = p->active_conversation();
  const ap::MarkdownTheme theme{};
  c.chat.apply(ev::AgentStart{});
  c.chat.apply(ev::AssistantStart{});
  c.chat.apply(ev::TextDelta{"Hel"});
  p->sync_markdown_docs(c, theme);
  c.chat.apply(ev::TextDelta{"lo"});
  p->sync_markdown_docs(c, theme);
  p->sync_markdown_docs(c, theme);
  ASSERT_EQ(host.docs.size(), 1u);
  EXPECT_EQ(host.docs[0]->appends, (std::vector<std::string>{"Hel", "lo"}));
  EXPECT_EQ(host.docs[0]->finishes, 0);
  c.chat.apply(ev::AssistantEnd{"Hello!", ""});
  p->sync_markdown_docs(c, theme);
  EXPECT_EQ(host.docs[0]->appends, (std::vector<std::string>{"Hel", "lo", "!"}));
  EXPECT_EQ(host.docs[0]->finishes, 1);
  // Replaced text.
  c.chat.entries.back().text = "Hi";
  p->sync_markdown_docs(c, theme);
  ASSERT_EQ(host.docs.size(), 2u);
  EXPECT_EQ(host.docs[1]->appends, (std::vector<std::string>{"Hi"}));
  EXPECT_EQ(host.docs[1]->finishes, 1);
}

TEST_F(Panel, RenderUpkeepScrollsOnlyWhenEntriesChange) {
  auto p = ready_panel();
  auto& c = p->active_conversation();
  p->prepare_render({});
  ASSERT_TRUE(p->composer_input);
  EXPECT_TRUE(p->composer_input->multi_line);
  EXPECT_EQ(p->composer_input->placeholder, "Plan, build, ask anything…");
  const auto s0 = c.scroll_to_end;
  c.chat.push_user("a");
  p->prepare_render({});
  EXPECT_EQ(c.scroll_to_end, s0 + 1);
  c.chat.entries.back().text += "bc";
  p->prepare_render({});
  EXPECT_EQ(c.scroll_to_end, s0 + 1);
  // Settings shown: the proxy input and the API inputs of the preset provider.
  p->settings_shown = true;
  p->prepare_render({});
  ASSERT_TRUE(p->proxy_input);
  EXPECT_TRUE(p->proxy_input->masked);
  EXPECT_EQ(p->editing_api_provider, "deepseek");
  EXPECT_EQ(p->api_base_input->text, "https://api.deepseek.com");
  EXPECT_TRUE(p->api_key_input->masked);
  EXPECT_EQ(p->api_key_input->placeholder,
            "Read from environment variable DEEPSEEK_API_KEY — paste a key to store one instead");
  EXPECT_TRUE(p->api_ready);
}

TEST_F(Panel, AddPaths) {
  auto p = ready_panel();
  p->prepare_render({});
  const auto& d = settings.dir();
  std::ofstream(d / "notes.txt") << "abc";
  std::ofstream(d / "a\"b.txt") << "x";
  std::ofstream(d / "bad.txt") << std::string("\xff\xfe", 2);
  std::ofstream(d / "big.txt") << std::string(quillmarch::ai_attach::kMaxInlineBytes + 1, 'a');
  ::mkfifo((d / "pipe.txt").c_str(), 0600);
  p->composer_input->set_text(" \n\t");
  p->add_paths({d / "notes.txt"});
  EXPECT_EQ(p->composer_input->text, "<file name=\"notes.txt\">\nabc\n</file>");
  p->add_paths({d / "a\"b.txt"});
  EXPECT_EQ(p->composer_input->text, "<file name=\"notes.txt\">\nabc\n</file>\n<file name=\"a'b.txt\">\nx\n</file>");
  const std::string before = p->composer_input->text;
  // Unreadable, a directory and a FIFO (which must not block): nothing at all.
  p->add_paths({d / "bad.txt", d.path(), d / "pipe.txt", d / "missing.txt"});
  EXPECT_EQ(p->composer_input->text, before);
  EXPECT_TRUE(p->active_conversation().chat.entries.empty());
  // Images and files over the limit: an error entry each, the input untouched.
  p->add_paths({d / "chart.PNG", d / "big.txt"});
  EXPECT_EQ(p->composer_input->text, before);
  auto& entries = p->active_conversation().chat.entries;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].text, "当前 zorvik 暂不支持图片输入，未添加 chart.PNG");
  EXPECT_EQ(entries[1].text, "文件超过 1 MiB，未添加 big.txt");
  // Paths picked in the dialog wait for the next render.
  p->pick_attachments();
  ASSERT_TRUE(host.picker);
  host.picker({d / "notes.txt"});
  EXPECT_EQ(p->pending_paths.size(), 1u);
  p->prepare_render({});
  EXPECT_TRUE(p->pending_paths.empty());
  EXPECT_NE(p->composer_input->text.find("x\n</file>\n<file name=\"notes.txt\">"), std::string::npos);
}

TEST_F(Panel, SampleAndStop) {
  testkit::ScopedEnv cmd("QUILLMARCH_ZORVIK_CMD", ZORVIK_BIN " rpc");
  quillmarch::set_locale("zh-CN");
  auto p = ready_panel();
  p->prepare_render({});
  p->use_sample_prompt(quillmarch::t("ai_sample_data_prompt"));
  auto& c = p->active_conversation();
  ASSERT_FALSE(c.chat.entries.empty());
  EXPECT_EQ(c.chat.entries[0].text, "看看现在 24 小时涨跌幅最大的几个币，再说说哪些永续的资金费率不太正常。");
  p->stop();
  EXPECT_FALSE(c.chat.running);
}

// The stored effort and fast mode come from the host: a new conversation starts with them, and
// the model menu's choices go back to it; the configuration is left alone.
TEST_F(Panel, EffortAndFastGoThroughTheHost) {
  host.reasoning_effort = "medium";
  host.fast = true;
  auto p = ready_panel();
  EXPECT_EQ(p->active_conversation().reasoning_effort, "medium");
  EXPECT_TRUE(p->active_conversation().fast);
  host.reasoning_effort.reset();
  host.fast = false;
  p->new_conversation();
  auto& c = p->active_conversation();
  EXPECT_EQ(c.reasoning_effort, std::nullopt);
  EXPECT_FALSE(c.fast);
  c.chat.models = {{"chatgpt", "gpt-5.5", "GPT 5.5", {}, {"low", "high"}, "low", true}};
  c.model = ap::ModelKey{"chatgpt", "gpt-5.5"};
  p->choose_reasoning_effort("high");
  EXPECT_EQ(host.reasoning_effort, "high");
  p->toggle_fast();
  EXPECT_TRUE(host.fast);
  EXPECT_EQ(quillmarch::config::ai_reasoning_effort(), std::nullopt);
  EXPECT_FALSE(quillmarch::config::ai_fast());
}

// A host that keeps the trading mode itself gets the change; the configuration is left alone.
TEST_F(Panel, TradingModeGoesThroughTheHost) {
  host.trading_mode = "testnet";
  auto p = ready_panel();
  p->choose_mode("mainnet");
  EXPECT_EQ(host.trading_mode, "testnet");
  p->choose_mode("mainnet");
  EXPECT_EQ(host.trading_mode, "mainnet");
  p->choose_mode("disabled");
  EXPECT_EQ(host.trading_mode, "disabled");
  p->choose_mode("testnet");
  EXPECT_EQ(host.trading_mode, "testnet");
  EXPECT_EQ(quillmarch::config::ai_trading_mode(), "disabled");
}

TEST_F(Panel, SettingsCardRules) {
  auto p = ready_panel();
  // Two-tap Mainnet.
  p->choose_mode("mainnet");
  EXPECT_TRUE(p->mainnet_armed);
  EXPECT_EQ(host.trading_mode, "disabled");
  p->choose_mode("mainnet");
  EXPECT_FALSE(p->mainnet_armed);
  EXPECT_EQ(host.trading_mode, "mainnet");
  p->choose_mode("mainnet");
  EXPECT_TRUE(p->mainnet_armed);
  p->toggle_settings();
  EXPECT_FALSE(p->mainnet_armed);
  p->choose_mode("mainnet");
  p->choose_mode("testnet");
  EXPECT_FALSE(p->mainnet_armed);
  EXPECT_EQ(host.trading_mode, "testnet");
  EXPECT_EQ(ap::mode_label_key("Mainnet"), "ai_mode_disabled");
  EXPECT_EQ(ap::mode_button_label("disabled", "Disabled", "Mainnet"), "Disabled");
  EXPECT_EQ(ap::mode_button_label("mainnet", "Mainnet", "mainnet"), "● Mainnet");

  const struct {
    const char* source;
    const char* text;
  } sources[] = {{"", "the system keychain"},
                 {"keyring", "the system keychain"},
                 {"$DEEPSEEK_API_KEY", "$DEEPSEEK_API_KEY"},
                 {"${DEEPSEEK_API_KEY}", "$DEEPSEEK_API_KEY"},
                 {"sk-plain", "plain text in config.json"}};
  for (const auto& s : sources) EXPECT_EQ(ap::api_key_source_text(s.source), s.text) << s.source;

  using B = ap::Badge;
  using namespace ap::proxy_test;
  EXPECT_EQ(ap::proxy_badge(false, false, Working{200}), (B{"Direct", B::Colour::Neutral}));
  EXPECT_EQ(ap::proxy_badge(true, false, Working{200}), (B{"Working · 200", B::Colour::Up}));
  EXPECT_EQ(ap::proxy_badge(true, true, Working{200}).colour, B::Colour::Gold);
  EXPECT_EQ(ap::proxy_badge(true, true, Testing{}), (B{"Testing…", B::Colour::Neutral}));
  EXPECT_EQ(ap::proxy_badge(true, false, Failed{"x"}), (B{"Not working", B::Colour::Down}));
  quillmarch::set_locale("zh-CN");
  EXPECT_EQ(ap::proxy_badge(true, false, Working{200}).text, "通 · 200");
  EXPECT_EQ(ap::proxy_badge(true, false, Idle{}).text, "已启用");
  quillmarch::set_locale("en");

  namespace v = quillmarch::ai_host::verdict;
  using L = ap::EgressLine;
  EXPECT_EQ(ap::egress_line(std::nullopt), (L{"Checking the egress IP…", L::Colour::Muted}));
  EXPECT_EQ(ap::egress_line(quillmarch::ai_host::EgressVerdict{v::Same{"1.2.3.4"}}).colour, L::Colour::Gold);
  EXPECT_EQ(ap::egress_line(quillmarch::ai_host::EgressVerdict{v::Different{"1.1.1.1", "2.2.2.2"}}).text,
            "Egress IP 1.1.1.1, direct would be 2.2.2.2 — different, so traffic is going through the proxy.");
}

TEST_F(Panel, ApiChannelSaveKeepsTheKeyOutOfSettings) {
  auto p = ready_panel();
  p->settings_shown = true;
  p->prepare_render({});
  p->api_key_input->text = "sk-typed-secret";
  p->save_api_channel();
  EXPECT_EQ(p->api_status, "Saved — this is now the default channel, restarting the Agent to apply it.");
  EXPECT_TRUE(p->api_key_input->text.empty());
  EXPECT_TRUE(settings.keys->contains("quillmarch", "ai_key_deepseek"));
  const std::string cfg = quillmarch::config::ai_config().to_compact();
  EXPECT_EQ(cfg.find("sk-typed-secret"), std::string::npos);
  EXPECT_EQ(p->api_key_input->placeholder, "Stored in the system keychain — paste a new key to replace it");
  // An environment reference is stored as the source itself.
  p->api_key_input->text = "$OTHER_KEY";
  p->save_api_channel();
  EXPECT_EQ(ac::api_provider("deepseek")->api_key, "$OTHER_KEY");
  EXPECT_FALSE(p->api_ready);
  EXPECT_TRUE(p->needs_credentials);
  // Blank base URL: the save fails and says so.
  p->api_base_input->text = " ";
  p->save_api_channel();
  EXPECT_EQ(p->api_status, "Save failed: provider id / Base URL / 模型名都不能为空");
}

TEST_F(Panel, OAuthFlowStates) {
  auto p = ready_panel();
  p->toggle_oauth_login("chatgpt");
  EXPECT_EQ(p->oauth_status,
            "The built-in zorvik login component is unavailable. Rebuild the app bundle with zorvik included.");
  // A fake login program that prints its link and waits.
  host.login_program =
      panel_script(settings.dir(), "login.sh",
                   "echo\necho 'Open this URL in your browser:'\necho '  https://auth.test/x?y=1  '\nsleep 30");
  p->toggle_oauth_login("chatgpt");
  EXPECT_EQ(p->oauth_status, "Starting login…");
  EXPECT_EQ(p->oauth_provider, "chatgpt");
  ASSERT_TRUE(host.wait_until([&] { return p->oauth_url.has_value(); }));
  EXPECT_EQ(p->oauth_url, "https://auth.test/x?y=1");
  p->copy_oauth_url();
  EXPECT_EQ(host.clipboard, "https://auth.test/x?y=1");
  EXPECT_EQ(host.toasts, (std::vector<std::string>{"Link copied"}));
  host.open_failure = "打开浏览器失败：no";
  p->open_oauth_url();
  EXPECT_EQ(host.opened, (std::vector<std::string>{"https://auth.test/x?y=1"}));
  EXPECT_EQ(p->oauth_status, "Login failed: 打开浏览器失败：no");
  // The same button again cancels: the status line goes.
  auto cancel = p->oauth_cancel;
  p->toggle_oauth_login("chatgpt");
  EXPECT_TRUE(cancel->load());
  EXPECT_FALSE(p->oauth_status);
  EXPECT_FALSE(p->oauth_running);
  // A finished login closes the card and restarts agents.
  p->settings_shown = true;
  p->on_oauth_event(quillmarch::ai_host::oauth::LoginFinished{"chatgpt", true});
  EXPECT_EQ(p->oauth_status, "Logged in — restarting the agent for chatgpt");
  EXPECT_FALSE(p->settings_shown);
}

}  // namespace

namespace {

// Appended bytes of a recorded Markdown view.
std::size_t recorded_doc_bytes(const DocLog& log) {
  std::size_t n = 0;
  for (const auto& a : log.appends) n += a.size();
  return n;
}

// An OpenAI-style loopback model: the first request is answered with "Look" and one list_dir
// call, every later one with "Done".
class ToolCallingModel {
 public:
  explicit ToolCallingModel(std::string dir) {
    server.set_handler([this, dir](const testkit::HttpRequest&) -> std::optional<testkit::HttpReply> {
      const auto sse = [](std::vector<std::string> data) {
        std::vector<testkit::StreamStep> steps;
        for (auto& d : data) steps.push_back(testkit::StreamStep::data("data: " + d + "\n\n"));
        return testkit::HttpReply::streamed(std::move(steps));
      };
      const auto text = [](std::string_view t) {
        return std::string(R"({"choices":[{"delta":{"content":")") + std::string(t) + "\"}}]}";
      };
      if (answered++ == 0)
        return sse(
            {text("Look"),
             R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_a","function":{"name":"list_dir","arguments":"{\"path\":\")" +
                 dir + R"(\"}"}}]}}]})",
             "[DONE]"});
      return sse({text("Done"), "[DONE]"});
    });
  }
  testkit::HttpServer server;
  std::atomic<int> answered{0};
};

}  // namespace

// A turn of the real agent program with one tool call, against a loopback model: once it has
// ended no entry streams, the text before the tool is not repeated after it, and the status is
// ready again.
TEST_F(Panel, ToolCallTurnOfTheRealAgentEndsClean) {
  const auto listed = settings.dir() / "listed";
  std::filesystem::create_directories(listed);
  std::ofstream(listed / "one.txt") << "1";
  ToolCallingModel model(listed.string());
  testkit::ScopedEnv cmd("QUILLMARCH_ZORVIK_CMD", ZORVIK_BIN " rpc");
  testkit::ScopedEnv home("HOME", settings.dir().path().c_str());
  testkit::ScopedEnv backend("ZORVIK_BACKEND", "openai");
  testkit::ScopedEnv base("ZORVIK_OPENAI_BASE_URL", (model.server.url() + "/v1").c_str());
  testkit::ScopedEnv key("ZORVIK_OPENAI_API_KEY", "sk-loopback");
  testkit::ScopedEnv name("ZORVIK_OPENAI_MODEL", "m1");
  auto p = ready_panel();
  auto& c = p->active_conversation();
  type(*p, "list it");
  p->submit();
  ASSERT_TRUE(
      host.wait_until([&] { return !c.chat.running && !c.chat.turn_started_ms && c.chat.entries.size() >= 5; }));
  std::vector<std::string> texts;
  for (const auto& e : c.chat.entries) {
    texts.push_back(e.text);
    EXPECT_FALSE(e.streaming) << e.text;
  }
  ASSERT_EQ(texts, (std::vector<std::string>{"list it", "Look", "⚙ list_dir", "⚙ list_dir ✓", "Done"}));
  EXPECT_EQ(c.chat.entries[1].work_ms, std::nullopt);
  EXPECT_TRUE(c.chat.entries[4].work_ms);
  EXPECT_EQ(p->status_line(), (ap::StatusLine{"ai_status_ready", 2}));
}

// A flood from the agent (5,000 tool calls, then a 64 MiB answer) is taken a bounded slice per
// turn of the event loop, each slice one repaint, and each repaint hands the answer's view a
// bounded piece; in the end the turn is settled, the answer cut at its bound with everything
// kept handed over, and nothing is left to do.
TEST_F(Panel, AgentFloodIsAppliedInBoundedSlices) {
  testkit::ScopedEnv cmd("QUILLMARCH_ZORVIK_CMD", panel_script(settings.dir(), "quiet.sh", "exec sleep 30").c_str());
  auto p = ready_panel();
  auto& c = p->active_conversation();
  auto [tx, rx] = channel::unbounded<ad::TurnEvent>();
  p->start_events(c.id, std::move(rx));
  host.run_posted();
  c.chat.push_user("flood");
  tx.send(ev::AgentStart{});
  tx.send(ev::UserMessage{"flood"});
  tx.send(ev::AssistantStart{});
  constexpr int kCalls = 5000;
  for (int i = 0; i < kCalls; ++i) {
    tx.send(ev::ToolStart{"list_dir", ""});
    tx.send(ev::ToolEnd{"list_dir", "", false});
  }
  const std::string chunk(std::size_t{1} << 20, 'x');
  for (int i = 0; i < 64; ++i) tx.send(ev::TextDelta{chunk});
  tx.send(ev::Ignored{"line-too-long"});  // the final message_end carries all 64 MiB
  tx.send(ev::AgentEnd{false});
  tx.send(ev::AgentSettled{});

  const ap::MarkdownTheme theme{};
  std::size_t drains = 0, handed = 0;
  int repaints = host.repaints;
  std::size_t entries = c.chat.entries.size();
  while (host.run_one()) {
    ++drains;
    ASSERT_LT(drains, 20'000u);
    // One slice: at most kEventsPerTurn events (each tool event one entry), one repaint.
    EXPECT_LE(host.repaints - repaints, 1);
    EXPECT_LE(c.chat.entries.size() - entries, ap::kEventsPerTurn);
    repaints = host.repaints;
    entries = c.chat.entries.size();
    p->sync_markdown_docs(c, theme);
    std::size_t now = 0;
    for (const auto& d : host.docs) now += recorded_doc_bytes(*d);
    EXPECT_LE(now - handed, ap::kMarkdownBytesPerRender);
    handed = now;
    // What a repaint's leftover asks for comes back as the next call.
  }
  EXPECT_GT(drains, static_cast<std::size_t>(2 * kCalls) / ap::kEventsPerTurn);
  EXPECT_FALSE(c.chat.running);
  ASSERT_EQ(c.chat.entries.size(), static_cast<std::size_t>(3 + 2 * kCalls));  // user, empty part, tools, answer
  const auto& answer = c.chat.entries.back();
  EXPECT_EQ(answer.role, ad::ChatRole::Assistant);
  EXPECT_TRUE(answer.cut);
  EXPECT_EQ(answer.text.size(), ad::kMaxAnswerBytes);
  EXPECT_FALSE(answer.streaming);
  for (const auto& e : c.chat.entries) EXPECT_FALSE(e.streaming);

  // Any repaints still needed hand the rest over a bounded piece each, then finish the view.
  int syncs = 0;
  while (p->sync_markdown_docs(c, theme)) ASSERT_LT(++syncs, 1000);
  ASSERT_EQ(host.docs.size(), 2u);  // the empty first part and the answer
  EXPECT_EQ(recorded_doc_bytes(*host.docs[1]), ad::kMaxAnswerBytes);
  EXPECT_GE(host.docs[1]->finishes, 1);
  // Settled: nothing is posted, and a repaint hands nothing more.
  EXPECT_EQ(host.run_posted(), 0);
  EXPECT_FALSE(p->sync_markdown_docs(c, theme));
  EXPECT_EQ(recorded_doc_bytes(*host.docs[1]), ad::kMaxAnswerBytes);
}

// The agent's channel closing in the middle of a turn (its supervisor gave up) marks the turn
// interrupted and the agent stopped.
TEST_F(Panel, ChannelClosedMidTurnMarksItInterrupted) {
  testkit::ScopedEnv cmd("QUILLMARCH_ZORVIK_CMD", panel_script(settings.dir(), "quiet.sh", "exec sleep 30").c_str());
  auto p = ready_panel();
  auto& c = p->active_conversation();
  {
    auto [tx, rx] = channel::unbounded<ad::TurnEvent>();
    p->start_events(c.id, std::move(rx));
    tx.send(ev::AgentStart{});
    tx.send(ev::AssistantStart{});
    tx.send(ev::TextDelta{"half"});
  }
  ASSERT_TRUE(host.wait_until([&] { return c.chat.agent_state == ad::AgentState::Down; }));
  ASSERT_EQ(c.chat.entries.size(), 2u);
  EXPECT_EQ(c.chat.entries[0].text, "half");
  EXPECT_FALSE(c.chat.entries[0].streaming);
  EXPECT_EQ(c.chat.entries[1].text, ad::kTurnInterrupted);
  EXPECT_FALSE(c.chat.running);
}
