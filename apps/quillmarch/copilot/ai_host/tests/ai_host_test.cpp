#include <quillmarch/ai_host.hpp>

#include <fcntl.h>
#include <signal.h>

#include <fstream>
#include <iterator>

#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <log_sink/log_sink.hpp>
#include <quillmarch/ai_credentials.hpp>
#include <quillmarch/config.hpp>

#include <testkit/http_server.hpp>
#include <testkit/scoped_env.hpp>

#include "connect_proxy.hpp"
#include "host_support.hpp"

namespace ah = quillmarch::ai_host;
namespace ac = quillmarch::ai_credentials;
namespace ev = quillmarch::ai_data::event;
using namespace std::chrono_literals;
using host_test::drain;
using host_test::FakeClock;
using host_test::script;

namespace {

TEST(AiHostResolve, OverrideExeDirAndPath) {
  testkit::TempDir dir;
  std::filesystem::create_directories(dir / "exe");
  std::filesystem::create_directories(dir / "a/zorvik");  // a directory counts as found
  std::ofstream(dir / "exe/zorvik") << "";
  {
    testkit::ScopedEnv cmd("QUILLMARCH_ZORVIK_CMD", "  /opt/zorvik rpc\t--debug  ");
    EXPECT_EQ(ah::resolve_agent(dir / "exe"), ah::AgentResolution(ah::Override{"/opt/zorvik", {"rpc", "--debug"}}));
    EXPECT_EQ(ah::launch_of(*ah::resolve_agent(std::nullopt)), (ah::AgentLaunch{"/opt/zorvik", {"rpc", "--debug"}}));
  }
  {
    testkit::ScopedEnv cmd("QUILLMARCH_ZORVIK_CMD", "/opt/zorvik");
    EXPECT_EQ(ah::launch_of(*ah::resolve_agent(std::nullopt)), (ah::AgentLaunch{"/opt/zorvik", {}}));
  }
  testkit::ScopedEnv blank("QUILLMARCH_ZORVIK_CMD", "   ");
  const std::string path = "/nonexistent-qm::" + (dir / "b").string() + ": :" + (dir / "a").string();
  testkit::ScopedEnv path_guard("PATH", path.c_str());
  EXPECT_EQ(ah::resolve_agent(dir / "exe"), ah::AgentResolution(ah::Found{(dir / "exe/zorvik").string()}));
  EXPECT_EQ(ah::launch_of(*ah::resolve_agent(dir / "exe")), (ah::AgentLaunch{(dir / "exe/zorvik").string(), {"rpc"}}));
  EXPECT_EQ(ah::resolve_agent(dir / "none"), ah::AgentResolution(ah::Found{(dir / "a/zorvik").string()}));
  testkit::ScopedEnv no_path("PATH", nullptr);
  auto missing = ah::resolve_agent(std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(
      missing.error(),
      "找不到 Agent zorvik（应随 Quillmarch 放在可执行文件同目录；开发时也可加入 PATH 或设置 QUILLMARCH_ZORVIK_CMD）");
}

TEST(AiHostCommands, CompactLinesInMemberOrder) {
  EXPECT_EQ(ah::prompt_line("hi \"there\"", {}, std::nullopt, false),
            R"({"type":"prompt","message":"hi \"there\"","fast":false,"webSearch":"auto"})");
  std::vector<json_io::JsonValue> images{json_io::JsonValue(boost::json::parse(R"({"type":"image","data":"AA=="})"))};
  EXPECT_EQ(
      ah::prompt_line("m", images, "high", true),
      R"({"type":"prompt","message":"m","images":[{"type":"image","data":"AA=="}],"reasoningEffort":"high","fast":true,"webSearch":"auto"})");
  EXPECT_EQ(ah::get_available_models_line(), R"({"type":"get_available_models"})");
  EXPECT_EQ(ah::abort_line(), R"({"type":"abort"})");
  EXPECT_EQ(ah::set_model_line("chatgpt", "gpt-5.4"),
            R"({"type":"set_model","provider":"chatgpt","modelId":"gpt-5.4"})");
}

// The child's environment table for each credential situation.
class AiHostEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LOCALAPPDATA", tmp_.path().c_str(), 1);
    quillmarch::config::detail::reset_store_for_tests();
    keys_ = std::make_shared<keychain::MemoryKeychain>();
    ac::set_keychain(keys_);
  }
  void TearDown() override {
    ac::set_keychain(nullptr);
    quillmarch::config::detail::reset_store_for_tests();
    ::unsetenv("LOCALAPPDATA");
  }
  void put(std::string_view json) { quillmarch::config::set_ai_config(json_io::JsonValue(boost::json::parse(json))); }
  void auth_ready() {
    auto p = ac::zorvik_auth_json_path();
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << R"({"id_token":"i","access_token":"a","refresh_token":"r"})";
  }
  std::vector<ah::EnvVar> env(std::optional<std::string> prompt = std::nullopt) {
    return ah::agent_environment({"/m.json", std::move(prompt)});
  }

  testkit::TempDir tmp_;
  std::shared_ptr<keychain::MemoryKeychain> keys_;
  testkit::ScopedEnv backend_{"ZORVIK_BACKEND", nullptr};
  testkit::ScopedEnv auth_env_{"ZORVIK_AUTH_JSON", nullptr};
  testkit::ScopedEnv model_{"ZORVIK_CHATGPT_MODEL", nullptr};
  testkit::ScopedEnv base_{"ZORVIK_OPENAI_BASE_URL", nullptr};
  testkit::ScopedEnv omodel_{"ZORVIK_OPENAI_MODEL", nullptr};
  testkit::ScopedEnv okey_{"ZORVIK_OPENAI_API_KEY", nullptr};
  testkit::ScopedEnv no_proxy_{"NO_PROXY", nullptr};
};

TEST_F(AiHostEnvironment, Table) {
  const std::string auth = ac::zorvik_auth_json_path().string();
  using V = std::vector<ah::EnvVar>;
  // Nothing usable: no backend variable at all.
  put(R"({"apiProviders":{}})");
  EXPECT_EQ(env(), (V{{"ZORVIK_AUTH_JSON", auth}, {"ZORVIK_MCP_CONFIG", "/m.json"}}));
  // A "chatgpt" default without a ready file: still none.
  put(R"({"apiProviders":{},"defaultProvider":"chatgpt","defaultModel":"gpt-5.4"})");
  EXPECT_EQ(env(), (V{{"ZORVIK_AUTH_JSON", auth}, {"ZORVIK_MCP_CONFIG", "/m.json"}}));
  auth_ready();
  EXPECT_EQ(env("be brief"), (V{{"ZORVIK_AUTH_JSON", auth},
                                {"ZORVIK_BACKEND", "chatgpt"},
                                {"ZORVIK_CHATGPT_MODEL", "gpt-5.4"},
                                {"ZORVIK_SYSTEM_PROMPT", "be brief"},
                                {"ZORVIK_MCP_CONFIG", "/m.json"}}));
  {
    testkit::ScopedEnv has_model("ZORVIK_CHATGPT_MODEL", "");  // present even when empty
    EXPECT_EQ(env(), (V{{"ZORVIK_AUTH_JSON", auth}, {"ZORVIK_BACKEND", "chatgpt"}, {"ZORVIK_MCP_CONFIG", "/m.json"}}));
  }
  // An API default: its key resolves from the keychain.
  put(R"({"apiProviders":{"acme":{"baseUrl":"https://acme/v1","model":"m1"}},"defaultProvider":"acme","defaultModel":"m2"})");
  EXPECT_EQ(env(), (V{{"ZORVIK_AUTH_JSON", auth}, {"ZORVIK_MCP_CONFIG", "/m.json"}}));  // no key yet
  ASSERT_TRUE(keys_->write("quillmarch", "ai_key_acme", "sk-1"));
  EXPECT_EQ(env(), (V{{"ZORVIK_AUTH_JSON", auth},
                      {"ZORVIK_BACKEND", "openai"},
                      {"ZORVIK_OPENAI_BASE_URL", "https://acme/v1"},
                      {"ZORVIK_OPENAI_MODEL", "m2"},
                      {"ZORVIK_OPENAI_API_KEY", "sk-1"},
                      {"ZORVIK_MCP_CONFIG", "/m.json"}}));
  {
    testkit::ScopedEnv has_base("ZORVIK_OPENAI_BASE_URL", "");
    testkit::ScopedEnv has_key("ZORVIK_OPENAI_API_KEY", "x");
    EXPECT_EQ(env(), (V{{"ZORVIK_AUTH_JSON", auth},
                        {"ZORVIK_BACKEND", "openai"},
                        {"ZORVIK_OPENAI_MODEL", "m2"},
                        {"ZORVIK_MCP_CONFIG", "/m.json"}}));
  }
  // The desktop's own backend wins; proxy variables still go, with loopback kept direct.
  testkit::ScopedEnv echo("ZORVIK_BACKEND", "echo");
  testkit::ScopedEnv corp("NO_PROXY", " corp.example ");
  ac::set_http_proxy("http://u:p@proxy.test:3128");
  EXPECT_EQ(env(), (V{{"ZORVIK_AUTH_JSON", auth},
                      {"HTTP_PROXY", "http://u:p@proxy.test:3128"},
                      {"HTTPS_PROXY", "http://u:p@proxy.test:3128"},
                      {"NO_PROXY", "127.0.0.1,localhost,corp.example"},
                      {"no_proxy", "127.0.0.1,localhost,corp.example"},
                      {"ZORVIK_MCP_CONFIG", "/m.json"}}));
}

// The host always names the managed MCP configuration; the agent refuses a named file it
// cannot read, so the tests write one that lists no server.
std::string managed_mcp_config(const testkit::TempDir& dir) {
  const auto path = dir / "mcp.json";
  std::ofstream(path) << R"({"mcpServers":{}})";
  return path.string();
}

// The real agent program answers a prompt with the exact events of its echo backend.
TEST(AiHostProgram, EchoPromptEvents) {
  testkit::TempDir dir;
  testkit::ScopedEnv local("LOCALAPPDATA", dir.path().c_str());
  quillmarch::config::detail::reset_store_for_tests();
  testkit::ScopedEnv cmd("QUILLMARCH_ZORVIK_CMD", ZORVIK_BIN " rpc");
  testkit::ScopedEnv backend("ZORVIK_BACKEND", "echo");
  auto host = ah::AgentHost::spawn({managed_mcp_config(dir), std::nullopt});
  auto rx = host.take_events();
  ASSERT_TRUE(rx);
  EXPECT_FALSE(host.take_events());
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!host.send_prompt("hi", {}, std::nullopt, false) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  std::vector<ah::TurnEvent> got;
  while (got.size() < 8) {
    auto e = rx->recv_for(10s);
    ASSERT_TRUE(e && *e) << "after " << got.size() << " events";
    got.push_back(std::move(**e));
  }
  const std::vector<ah::TurnEvent> expected = {ev::PromptAccepted{},
                                               ev::AgentStart{},
                                               ev::UserMessage{"hi"},
                                               ev::Ignored{"message_end"},
                                               ev::AssistantStart{},
                                               ev::TextDelta{"echo: hi"},
                                               ev::AssistantEnd{"echo: hi", ""},
                                               ev::AgentEnd{false}};
  EXPECT_EQ(got, expected);
  // Dropping the handle ends the child without AgentExited or Error; the channel closes.
  { auto gone = std::move(host); }
  for (const auto& e : drain(*rx, 10s)) {
    EXPECT_FALSE(std::holds_alternative<ev::AgentExited>(e));
    EXPECT_FALSE(std::holds_alternative<ev::Error>(e));
  }
  EXPECT_TRUE(rx->is_closed());
  quillmarch::config::detail::reset_store_for_tests();
}

// An API channel and a saved proxy: the agent's model requests go through the proxy (the made-up
// provider host is reachable only there), with the saved credentials.
TEST(AiHostProgram, ApiChannelTurnGoesThroughSavedProxy) {
  testkit::TempDir dir;
  testkit::ScopedEnv local("LOCALAPPDATA", dir.path().c_str());
  testkit::ScopedEnv home("HOME", dir.path().c_str());
  testkit::ScopedEnv cmd("QUILLMARCH_ZORVIK_CMD", ZORVIK_BIN " rpc");
  testkit::ScopedEnv backend("ZORVIK_BACKEND", nullptr);
  testkit::ScopedEnv no_proxy("NO_PROXY", nullptr);
  quillmarch::config::detail::reset_store_for_tests();
  auto keys = std::make_shared<keychain::MemoryKeychain>();
  ac::set_keychain(keys);
  testkit::HttpServer provider;
  provider.set_handler([](const testkit::HttpRequest&) -> std::optional<testkit::HttpReply> {
    return testkit::HttpReply::streamed(
        {testkit::StreamStep::data("data: {\"choices\":[{\"delta\":{\"content\":\"via proxy\"}}]}\n\n"),
         testkit::StreamStep::data("data: [DONE]\n\n")});
  });
  host_test::ConnectProxy proxy("Basic Ym9iOnBAc3M=", {{"provider.test", "127.0.0.1"}});
  const std::string port = std::to_string(provider.port());
  ac::set_http_proxy("http://bob:p%40ss@127.0.0.1:" + std::to_string(proxy.port()));

  auto turn = [&](const std::string& scheme) {
    EXPECT_TRUE(ac::save_api_provider("acme", "Acme", scheme + "://provider.test:" + port + "/v1", "m1", ""));
    EXPECT_TRUE(ac::store_api_key("acme", "sk-test"));
    auto host = ah::AgentHost::spawn({managed_mcp_config(dir), std::nullopt});
    auto rx = host.take_events();
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!host.send_prompt("hi", {}, std::nullopt, false) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    std::vector<ah::TurnEvent> got;
    for (;;) {
      auto e = rx->recv_for(15s);
      if (!e || !*e) break;
      got.push_back(std::move(**e));
      if (std::holds_alternative<ev::AgentEnd>(got.back()) || std::holds_alternative<ev::Error>(got.back())) break;
    }
    return got;
  };
  auto plain = turn("http");
  EXPECT_NE(std::find(plain.begin(), plain.end(), ah::TurnEvent(ev::TextDelta{"via proxy"})), plain.end());
  auto lines = proxy.request_lines();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "POST http://provider.test:" + port + "/v1/chat/completions HTTP/1.1"),
      lines.end());
  // https: through a CONNECT tunnel (HTTPS_PROXY); the fake provider speaks no TLS, so the
  // turn fails, but only after the tunnel was asked for.
  (void)turn("https");
  lines = proxy.request_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "CONNECT provider.test:" + port + " HTTP/1.1"), lines.end());
  ac::set_keychain(nullptr);
  quillmarch::config::detail::reset_store_for_tests();
}

struct RestartCounts {
  int exited = 0, restarted = 0, errors = 0;
  std::string last_error;
};

RestartCounts count(const std::vector<ah::TurnEvent>& events) {
  RestartCounts c;
  for (const auto& e : events) {
    if (std::holds_alternative<ev::AgentExited>(e)) ++c.exited;
    if (std::holds_alternative<ev::AgentRestarted>(e)) ++c.restarted;
    if (auto* err = std::get_if<ev::Error>(&e)) ++c.errors, c.last_error = err->text;
  }
  return c;
}

class AiHostSupervision : public ::testing::Test {
 protected:
  void SetUp() override { quillmarch::config::detail::reset_store_for_tests(); }
  void TearDown() override { quillmarch::config::detail::reset_store_for_tests(); }
  testkit::TempDir dir_;
  testkit::ScopedEnv local_{"LOCALAPPDATA", dir_.path().c_str()};
};

TEST_F(AiHostSupervision, InstantExitGivesUpAfterFiveRestarts) {
  testkit::ScopedEnv cmd("QUILLMARCH_ZORVIK_CMD", script(dir_, "quit.sh", "exit 0").c_str());
  auto clock = std::make_shared<FakeClock>();
  auto host = ah::AgentHost::spawn({"", std::nullopt}, clock);
  auto rx = host.take_events();
  auto events = drain(*rx, 20s);
  EXPECT_TRUE(rx->is_closed());
  const auto c = count(events);
  EXPECT_EQ(c.exited, 6);
  EXPECT_EQ(c.restarted, 5);
  EXPECT_EQ(c.errors, 1);
  EXPECT_EQ(c.last_error, "zorvik 子进程连续重启 5 次仍失败，已停止");
  EXPECT_TRUE(std::holds_alternative<ev::Error>(events.back()));
  // Back-off of 0.5, 1, 2, 4 and 5 s in slices of at most 100 ms.
  std::chrono::milliseconds total{0};
  for (auto s : clock->sleeps()) {
    EXPECT_LE(s, 100ms);
    total += s;
  }
  EXPECT_EQ(total, 12'500ms);
}

TEST_F(AiHostSupervision, LongRunResetsTheCount) {
  testkit::ScopedEnv cmd("QUILLMARCH_ZORVIK_CMD", script(dir_, "quit.sh", "exit 3").c_str());
  auto clock = std::make_shared<FakeClock>(25s);  // every run appears to last 25 s
  auto host = ah::AgentHost::spawn({"", std::nullopt}, clock);
  auto rx = host.take_events();
  auto events = drain(*rx, 10s, 16);  // eight runs, far past the limit of quick ends
  ASSERT_EQ(events.size(), 16u);
  // The supervisor goes on while the events are read: stop it and take the rest until it has
  // ended, so that the back-offs below are all it slept.
  { auto gone = std::move(host); }
  auto rest = drain(*rx, 10s);
  EXPECT_TRUE(rx->is_closed());
  events.insert(events.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  const auto sleeps = clock->sleeps();
  const auto c = count(events);
  EXPECT_EQ(c.errors, 0) << c.last_error;
  EXPECT_GE(c.exited, 8);
  EXPECT_GE(c.restarted, 8);
  // Every back-off is the first one, 500 ms, after each end; the stop may cut the last one short.
  std::chrono::milliseconds total{0};
  for (auto s : sleeps) total += s;
  EXPECT_GE(total, 500ms * (c.exited - 1));
  EXPECT_LE(total, 500ms * c.exited);
}

TEST_F(AiHostSupervision, FailedStartsReportEachAttempt) {
  testkit::ScopedEnv cmd("QUILLMARCH_ZORVIK_CMD", (dir_ / "missing-program").c_str());
  auto clock = std::make_shared<FakeClock>();
  auto host = ah::AgentHost::spawn({"", std::nullopt}, clock);
  auto rx = host.take_events();
  auto events = drain(*rx, 10s);
  ASSERT_EQ(events.size(), 6u);  // six attempts, no further text
  const std::string expected =
      "zorvik 启动失败：No such file or directory（program=" + (dir_ / "missing-program").string() + "）";
  for (const auto& e : events) EXPECT_EQ(e, ah::TurnEvent(ev::Error{expected}));
  EXPECT_FALSE(host.send_line("{}"));
}

TEST_F(AiHostSupervision, NotFoundEndsAtOnce) {
  testkit::ScopedEnv cmd("QUILLMARCH_ZORVIK_CMD", nullptr);
  testkit::ScopedEnv path("PATH", dir_.path().c_str());
  auto host = ah::AgentHost::spawn({"", std::nullopt}, std::make_shared<FakeClock>());
  auto rx = host.take_events();
  auto events = drain(*rx, 10s);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::get<ev::Error>(events[0]).text.starts_with("找不到 Agent zorvik"));
}

// Output that the reader must survive: an over-long line is skipped whole, invalid UTF-8
// ends that child's output.
TEST_F(AiHostSupervision, LongLinesSkippedAndInvalidTextEndsOutput) {
  const std::string body =
      "head -c 17000000 /dev/zero | tr '\\000' a\n"
      "printf '\\n{\"type\":\"agent_start\"}\\n'\n"
      "printf '\\377\\n{\"type\":\"agent_settled\"}\\n'\n"
      "sleep 30";
  testkit::ScopedEnv cmd("QUILLMARCH_ZORVIK_CMD", script(dir_, "noisy.sh", body).c_str());
  auto host = ah::AgentHost::spawn({"", std::nullopt}, std::make_shared<FakeClock>());
  auto rx = host.take_events();
  auto events = drain(*rx, 20s, 3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], ah::TurnEvent(ev::Ignored{"line-too-long"}));
  EXPECT_EQ(events[1], ah::TurnEvent(ev::AgentStart{}));
  EXPECT_EQ(events[2], ah::TurnEvent(ev::AgentExited{}));  // not the settled line after the bad bytes
}

// A child that never reads its input cannot block the caller: lines queue up to the limit,
// then sends are refused.
TEST_F(AiHostSupervision, SendNeverBlocksOnAStuckChild) {
  testkit::ScopedEnv cmd("QUILLMARCH_ZORVIK_CMD",
                         script(dir_, "deaf.sh", "echo '{\"type\":\"agent_start\"}'\nexec sleep 60").c_str());
  auto host = ah::AgentHost::spawn({"", std::nullopt}, std::make_shared<FakeClock>());
  auto rx = host.take_events();
  ASSERT_EQ(drain(*rx, 10s, 1).size(), 1u);  // the child runs
  const std::string line(64 * 1024, 'x');
  const auto start = std::chrono::steady_clock::now();
  int sent = 0;
  while (host.send_line(line) && sent < 1000) ++sent;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // 4 MiB queued plus what the pipe took.
  EXPECT_GE(sent, 63);
  EXPECT_LT(sent, 1000);
  EXPECT_FALSE(host.send_line("a\nb"));
}

// The child runs in its own process group, which is killed whole on drop, and inherits no
// descriptor but its three streams.
TEST_F(AiHostSupervision, ChildGroupKilledAndNoInheritedDescriptors) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec on purpose
  ASSERT_GE(leaked, 3);
  const auto pid_file = dir_ / "grandchild.pid";
  const std::string body = "sleep 300 &\necho $! > " + pid_file.string() + "\nif [ -e /proc/$$/fd/" +
                           std::to_string(leaked) +
                           " ]; then echo '{\"type\":\"leaked\"}'; else echo '{\"type\":\"clean\"}'; fi\n"
                           "cat > /dev/null";
  testkit::ScopedEnv cmd("QUILLMARCH_ZORVIK_CMD", script(dir_, "group.sh", body).c_str());
  auto host = ah::AgentHost::spawn({"", std::nullopt}, std::make_shared<FakeClock>());
  auto rx = host.take_events();
  auto events = drain(*rx, 10s, 1);
  ::close(leaked);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], ah::TurnEvent(ev::Ignored{"clean"}));
  pid_t grandchild = 0;
  std::ifstream(pid_file) >> grandchild;
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(host_test::pid_alive(grandchild));
  { auto gone = std::move(host); }
  // The grandchild is reparented and reaped by init; give it a moment.
  for (int i = 0; i < 200 && host_test::pid_alive(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(host_test::pid_alive(grandchild));
}

// Writing to a child that has gone fails instead of ending this process.
TEST_F(AiHostSupervision, WritesToAGoneChildFailQuietly) {
  testkit::ScopedEnv cmd(
      "QUILLMARCH_ZORVIK_CMD",
      script(dir_, "closer.sh", "exec 0<&-\necho '{\"type\":\"agent_start\"}'\nexec sleep 60").c_str());
  auto host = ah::AgentHost::spawn({"", std::nullopt}, std::make_shared<FakeClock>());
  auto rx = host.take_events();
  ASSERT_EQ(drain(*rx, 10s, 1).size(), 1u);
  for (int i = 0; i < 100; ++i) (void)host.send_line(R"({"type":"abort"})");
  std::this_thread::sleep_for(100ms);
  SUCCEED();  // still running: SIGPIPE did not end the test process
}

}  // namespace
