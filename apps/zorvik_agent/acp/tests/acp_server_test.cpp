// The ACP server in process over pipes, with a model client that streams slowly: a cancel
// or a second prompt ends a running turn, and the turn writes nothing after its answer.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include <gtest/gtest.h>

#include "child_process.hpp"

#include <zorvik/agent.hpp>
#include <zorvik/provider.hpp>

namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
using namespace zorvik;
using namespace std::chrono_literals;

// Serves ACP inside the test process over two pipes and replaces the model with a scripted client,
// so that turns can be cancelled, failed or cut off at a known point. A test writes a request into
// one pipe; serve_acp runs on this pool, calls StreamingClient for the turn and writes updates and
// the answer to the other pipe, where line() and its helpers read them. The client's recorded
// history sizes show what a turn left behind. The pool is shared by the tests and never destroyed,
// so no destructor joins its threads at exit.
asio::thread_pool& acp_pool() {
  static auto* p = new asio::thread_pool(2);
  return *p;
}

// "slow": a delta every 5 ms for a second; anything else: "ok: <message>" at once. Records
// the history each turn starts from.
class StreamingClient final : public provider::ModelClient {
 public:
  // Guards history_sizes, which turns fill on pool threads while the test thread reads it.
  std::mutex mu;
  // One entry per run_turn call, taken before the reply is added, so the prompt is already
  // counted. A turn that uses a tool calls run_turn again with the tool's answer and adds a second
  // entry.
  std::vector<std::size_t> history_sizes;
  asio::awaitable<std::expected<std::vector<ToolCall>, Error>> run_turn(provider::Backend& b,
                                                                        provider::TurnContext& ctx) override {
    // A reference to the backend's own history: what is appended here is what later turns start
    // from.
    auto& h = *provider::history(b);
    {
      std::lock_guard lk(mu);
      history_sizes.push_back(h.size());
    }
    const auto& last = h.back().get().as_object();
    if (last.at("role") == "tool") {  // a tool's answer came back: report it and stop
      std::string out(last.at("content").as_string());
      // A callback that reports an error ends the turn with that error before anything is added to
      // the history.
      if (auto r = ctx.callback(provider::TextDelta{"tool said: " + out}); !r) co_return std::unexpected(r.error());
      h.emplace_back(bj::value(bj::object{{"role", "assistant"}, {"content", "tool said: " + out}}));
      co_return std::vector<ToolCall>{};
    }
    std::string msg(last.at("content").as_string());
    if (msg.starts_with("tool:")) {  // asks for the named tool with {"text":"x"}
      // "tool:" is five characters long, so "tool:echo" yields "echo".
      const std::string name = msg.substr(5);
      bj::object call{{"id", "c1"},
                      {"type", "function"},
                      {"function", bj::object{{"name", name}, {"arguments", R"({"text":"x"})"}}}};
      // The call goes into the history with its arguments as a JSON string, and is returned below
      // with them as a parsed object. Both carry the id "c1", which ties the tool's answer to the
      // call.
      h.emplace_back(
          bj::value(bj::object{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", bj::array{call}}}));
      co_return std::vector<ToolCall>{ToolCall{"c1", name, json_io::JsonValue(bj::value(bj::object{{"text", "x"}}))}};
    }
    // Sends one delta and then fails without adding an assistant message, so only the prompt can
    // remain from this turn.
    if (msg == "fail") {
      if (auto r = ctx.callback(provider::TextDelta{"partial"}); !r) co_return std::unexpected(r.error());
      co_return std::unexpected(Error("模型请求失败", {"HTTP 500"}));
    }
    if (msg == "slow") {
      // 200 rounds of 5 ms make about a second. The wait suspends the coroutine instead of
      // blocking a pool thread, so the server can read a cancel meanwhile. The assistant message
      // is added after the loop, so a turn stopped in here leaves none.
      for (int i = 0; i < 200; ++i) {
        if (auto r = ctx.callback(provider::TextDelta{"d"}); !r) co_return std::unexpected(r.error());
        asio::steady_timer t(co_await asio::this_coro::executor, 5ms);
        co_await t.async_wait(asio::use_awaitable);
      }
    }
    if (auto r = ctx.callback(provider::TextDelta{"ok: " + msg}); !r) co_return std::unexpected(r.error());
    bj::object a;
    a["role"] = "assistant";
    a["content"] = "ok: " + msg;
    h.emplace_back(bj::value(std::move(a)));
    co_return std::vector<ToolCall>{};
  }
  asio::awaitable<std::expected<std::vector<std::string>, Error>> list_models(const provider::Backend&) override {
    co_return std::vector<std::string>{};
  }
};

// Owns the pipes, the running server and the unread output. A test that closes in_w_ itself must
// set it to -1, or TearDown would close that descriptor number a second time.
class AcpServer : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() / ("zorvik_acps_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("ZORVIK_BACKEND", "openai", 1);
    ::setenv("ZORVIK_OPENAI_API_KEY", "k", 1);
    client_ = std::make_shared<StreamingClient>();
    // Must be in place before the server starts: the environment above selects the openai backend,
    // and this makes its turns run in the scripted client.
    provider::set_model_client(provider::BackendKind::OpenAi, client_);
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    in_w_ = in[1];
    in_r_ = in[0];
    out_r_ = out[0];
    out_w_ = out[1];
    // The strand keeps the coroutine's steps from running at the same time although the pool has
    // two threads. The future delivers serve_acp's result.
    done_ = asio::co_spawn(asio::make_strand(acp_pool()), agent::serve_acp(in_r_, out_w_), asio::use_future);
  }
  void TearDown() override {
    // Closing the write end gives the server its end of input, which makes serve_acp return. The
    // other descriptors are closed after the wait because the server uses two of them until then.
    if (in_w_ >= 0) ::close(in_w_);
    // A test that already called done_.get() leaves the future invalid, and waiting on it then
    // would be undefined.
    if (done_.valid()) done_.wait_for(10s);
    ::close(in_r_);
    ::close(out_r_);
    ::close(out_w_);
    provider::set_model_client(provider::BackendKind::OpenAi, nullptr);
    ::unsetenv("ZORVIK_BACKEND");
    ::unsetenv("ZORVIK_OPENAI_API_KEY");
    std::filesystem::remove_all(home_);
  }
  void send(const std::string& line) {
    std::string l = line + "\n";
    // A single write must take the whole line. The assertion returns from this helper only, not
    // from the calling test.
    ASSERT_EQ(::write(in_w_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  // Returns the next line as JSON. One read may bring half a line or several, so the surplus stays
  // in buf_: with "A\nB" buffered, A is returned and B waits for its line feed. A silent server
  // gives "<timeout>" after five seconds and a closed pipe "<eof>"; both are JSON strings, which
  // callers tell apart from protocol messages, since those are objects.
  bj::value line() {
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return bj::parse(l);
      }
      pollfd p{out_r_, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return bj::value("<timeout>");
      char b[4096];
      ssize_t n = ::read(out_r_, b, sizeof b);
      if (n <= 0) return bj::value("<eof>");
      buf_.append(b, static_cast<std::size_t>(n));
    }
  }
  // Lines up to the answer with `id`; the updates before it are counted.
  bj::value answer(int id, int* updates = nullptr) {
    for (;;) {
      bj::value v = line();
      if (v.is_string()) return v;
      // Lines that don't match are dropped, including answers to other requests. With two requests
      // open, use answers(), or the one that comes first may be lost.
      if (const auto* i = v.as_object().if_contains("id"); i && *i == bj::value(id)) return v;
      if (updates) ++*updates;
    }
  }
  // The answers to `ids`, in whatever order they come; a missing one is "<timeout>" or "<eof>".
  std::map<int, bj::value> answers(std::initializer_list<int> ids) {
    std::map<int, bj::value> got;
    while (got.size() < ids.size()) {
      bj::value v = line();
      if (v.is_string()) {
        // try_emplace leaves answers that did arrive untouched. If 1 came and 2 did not, only 2
        // gets the marker.
        for (int id : ids) got.try_emplace(id, v);
        break;
      }
      const auto* i = v.as_object().if_contains("id");
      // Skips updates, which have no id, and errors whose id is null.
      if (!i || !i->is_int64()) continue;
      const auto id = static_cast<int>(i->as_int64());
      if (std::find(ids.begin(), ids.end(), id) != ids.end()) got.emplace(id, std::move(v));
    }
    return got;
  }
  // Uses request id 0, so tests number their own requests from 1. servers is the text of a JSON
  // array. The session id is asserted because prompt() always addresses zorvik-0.
  void start_session(std::string_view servers = "[]") {
    send(R"({"jsonrpc":"2.0","id":0,"method":"session/new","params":{"cwd":"/","mcpServers":)" + std::string(servers) +
         "}}");
    const bj::value a = answer(0);
    ASSERT_TRUE(a.as_object().contains("result")) << bj::serialize(a);
    ASSERT_EQ(a.at("result").at("sessionId"), bj::value("zorvik-0"));
  }
  // A client-declared server entry for the scripted test server.
  static std::string test_server(std::string_view name, std::string_view args = "[]", std::string_view log = "") {
    // args is JSON text, but name and log are plain strings that the serializer escapes. Without a
    // log path the env list stays empty.
    bj::array env;
    if (!log.empty()) env.push_back(bj::object{{"name", "ZORVIK_TEST_MCP_LOG"}, {"value", log}});
    bj::object o{{"name", name}, {"command", ZORVIK_TEST_MCP_SERVER}, {"args", bj::parse(args)}, {"env", env}};
    return bj::serialize(o);
  }
  // text is inserted without escaping, so it must not contain quotes, backslashes or control
  // characters.
  static std::string prompt(int id, std::string_view text) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"session/prompt","params":{"sessionId":"zorvik-0","prompt":[{"type":"text","text":")" +
           std::string(text) + R"("}]}})";
  }

  std::filesystem::path home_;
  std::shared_ptr<StreamingClient> client_;
  // Seen from the server: the test writes to in_w_ and the server reads in_r_; the server writes
  // to out_w_ and the test reads out_r_. -1 means not open.
  int in_w_ = -1, in_r_ = -1, out_r_ = -1, out_w_ = -1;
  std::future<std::expected<void, Error>> done_;
  // Bytes read from out_r_ but not yet returned by line().
  std::string buf_;
};

TEST_F(AcpServer, CancelEndsTheTurnAndNothingOfItFollowsTheAnswer) {
  start_session();
  send(prompt(1, "first"));
  ASSERT_EQ(answer(1).at("result").at("stopReason"), bj::value("end_turn"));
  send(prompt(2, "slow"));
  // Waiting for the first delta proves that the turn is running, so the cancel can't arrive before
  // it.
  const bj::value first = line();
  ASSERT_EQ(first.at("params").at("update").at("sessionUpdate"), bj::value("agent_message_chunk"));
  send(R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"zorvik-0"}})");
  EXPECT_EQ(answer(2).at("result").at("stopReason"), bj::value("cancelled"));
  // The next line is the answer to the next request: no update of the cancelled turn.
  send(R"({"jsonrpc":"2.0","id":3,"method":"authenticate","params":{"methodId":"x"}})");
  EXPECT_EQ(line().at("id"), bj::value(3));
  // The cancelled turn left the history as it was after the first prompt.
  send(prompt(4, "after"));
  EXPECT_EQ(answer(4).at("result").at("stopReason"), bj::value("end_turn"));
  std::lock_guard lk(client_->mu);
  ASSERT_EQ(client_->history_sizes.size(), 3u);
  // If the first turn starts with n messages, its reply and the next prompt make n + 2. The "slow"
  // turn started there, and "after" must too; had the cancelled prompt stayed, this would be n +
  // 3.
  EXPECT_EQ(client_->history_sizes[2], client_->history_sizes[0] + 2);
}

TEST_F(AcpServer, SecondPromptCancelsTheFirst) {
  start_session();
  send(prompt(1, "slow"));
  // The first turn must be streaming before the second prompt goes out, otherwise there would be
  // nothing to cancel.
  ASSERT_EQ(line().at("method"), bj::value("session/update"));
  send(prompt(2, "next"));
  // The second turn may finish before the first has seen its cancel, so either answer may come first.
  auto got = answers({1, 2});
  ASSERT_TRUE(got.at(1).is_object()) << bj::serialize(got.at(1));
  ASSERT_TRUE(got.at(2).is_object()) << bj::serialize(got.at(2));
  EXPECT_EQ(got.at(1).at("result").at("stopReason"), bj::value("cancelled"));
  EXPECT_EQ(got.at(2).at("result").at("stopReason"), bj::value("end_turn"));
  std::lock_guard lk(client_->mu);
  ASSERT_EQ(client_->history_sizes.size(), 2u);
  // Both turns start with one new prompt on the same base. Keeping "slow" would make the second
  // larger.
  EXPECT_EQ(client_->history_sizes[1], client_->history_sizes[0]);  // without the first prompt
}

TEST_F(AcpServer, EndOfInputDuringATurnEndsServingAtOnce) {
  start_session();
  send(prompt(1, "slow"));
  ASSERT_EQ(line().at("method"), bj::value("session/update"));
  ::close(in_w_);
  in_w_ = -1;
  ASSERT_EQ(done_.wait_for(2s), std::future_status::ready);
  // End of input counts as a normal finish, not an error, even with a turn still running.
  EXPECT_TRUE(done_.get().has_value());
}

TEST_F(AcpServer, ToolsOfClientServersRunOrAreDenied) {
  start_session("[" + test_server("t") + "]");
  // For a given tool the client asks for the call, and the test expects a start update and then an
  // end update with this status and text. A denied or failed tool does not fail the turn: its text
  // goes back to the model, which reports it, and the turn ends with end_turn.
  struct Case {
    const char* tool;
    const char* status;
    const char* result;
  } cases[] = {
      {"echo", "completed", R"(echo: {"text":"x"})"},
      {"write", "failed", "denied by user"},   // needs approval, and nobody can give it here
      {"nosuch", "failed", "denied by user"},  // an unknown name counts as needing approval
      {"fails", "failed", "工具执行失败: [MCP 工具返回错误]\n"},
  };
  int id = 1;
  for (const auto& c : cases) {
    send(prompt(id, std::string("tool:") + c.tool));
    const bj::value start = line();
    EXPECT_EQ(start.at("params").at("update").at("sessionUpdate"), bj::value("tool_call")) << c.tool;
    const bj::value end = line();
    const auto& u = end.at("params").at("update");
    EXPECT_EQ(u.at("sessionUpdate"), bj::value("tool_call_update")) << c.tool;
    EXPECT_EQ(u.at("status"), bj::value(c.status)) << c.tool;
    EXPECT_EQ(u.at("content").at(0).at("content").at("text"), bj::value(c.result)) << c.tool;
    // answer() skips the "tool said: ..." delta that the model sends after the tool's result.
    EXPECT_EQ(answer(id).at("result").at("stopReason"), bj::value("end_turn")) << c.tool;
    ++id;
  }
}

TEST_F(AcpServer, FailedTurnKeepsItsHistoryUpToTheFailure) {
  start_session();
  send(prompt(1, "first"));
  ASSERT_EQ(answer(1).at("result").at("stopReason"), bj::value("end_turn"));
  send(prompt(2, "fail"));
  const bj::value failed = answer(2);
  // The answer carries the error's message alone, without the "HTTP 500" given as its detail. The
  // "partial" delta came before it and was skipped by answer().
  EXPECT_EQ(failed.at("error").at("data"), bj::value("模型请求失败")) << bj::serialize(failed);
  send(prompt(3, "after"));
  ASSERT_EQ(answer(3).at("result").at("stopReason"), bj::value("end_turn"));
  std::lock_guard lk(client_->mu);
  // With n messages at the first turn, the second starts at n + 2 (a reply and "fail") and the
  // third at n + 3. A cancelled turn, by contrast, is rolled back.
  ASSERT_EQ(client_->history_sizes.size(), 3u);
  // The failed prompt's message stays: the next turn starts one message further on.
  EXPECT_EQ(client_->history_sizes[2], client_->history_sizes[1] + 1);
}

TEST_F(AcpServer, LaterMessagesWaitWhileServersAttach) {
  // Three messages are written without waiting for replies, so the last two may arrive while the
  // servers still start. The replies must nevertheless keep the order of the requests.
  send(R"({"jsonrpc":"2.0","id":0,"method":"session/new","params":{"cwd":"/","mcpServers":[)" + test_server("a") + "," +
       test_server("b", R"(["--tools","x,y"])") + "]}}");
  send(R"({"jsonrpc":"2.0","id":1,"method":"authenticate","params":{"methodId":"x"}})");
  // Tool y belongs to the second server, so it can only run once both are attached.
  send(prompt(2, "tool:y"));
  EXPECT_EQ(line().at("result").at("sessionId"), bj::value("zorvik-0"));
  EXPECT_EQ(line().at("id"), bj::value(1));
  // The prompt found the session and its tools.
  const bj::value start = line();
  EXPECT_EQ(start.at("params").at("update").at("sessionUpdate"), bj::value("tool_call"));
  EXPECT_EQ(line().at("params").at("update").at("status"), bj::value("completed"));
}

TEST_F(AcpServer, ToolNameClashFailsTheSessionAndEndsItsServers) {
  const auto log = home_ / "mcp.log";
  // Server a brings "echo" and attaches first; b then offers "z" and "echo", so the error names b.
  // Only a gets a log, where the process id of its own child is read below.
  send(R"({"jsonrpc":"2.0","id":0,"method":"session/new","params":{"cwd":"/","mcpServers":[)" +
       test_server("a", R"(["--grandchild","--tools","echo"])", log.string()) + "," +
       test_server("b", R"(["--tools","z,echo"])") + "]}}");
  const bj::value a = answer(0);
  EXPECT_EQ(a.at("error").at("data"),
            bj::value("MCP 工具目录装配失败: ACP MCP server b 工具目录冲突: 工具名冲突: echo"))
      << bj::serialize(a);
  // The first server, already attached, went with the failed request, its own child too.
  std::string text;
  // The log is written by another process, so it is read again every 10 ms, for about two seconds
  // at most.
  for (int i = 0; i < 200 && text.find("grandchild ") == std::string::npos; ++i) {
    std::ifstream f(log);
    text.assign(std::istreambuf_iterator<char>(f), {});
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(text.find("grandchild "), std::string::npos);
  // "grandchild " is 11 characters long and stoi stops at the first non-digit, so "grandchild
  // 4321" gives 4321.
  const pid_t grandchild = std::stoi(text.substr(text.find("grandchild ") + 11));
  bool gone = false;
  // Processes end asynchronously after the answer, so allow up to about three seconds.
  for (int i = 0; i < 300 && !gone; ++i) {
    gone = !zorvik_test::process_alive(grandchild);
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
}

TEST_F(AcpServer, EndOfInputEndsTheSessionsServers) {
  const auto log = home_ / "mcp.log";
  start_session("[" + test_server("g", R"(["--grandchild"])", log.string()) + "]");
  std::string text;
  // The id is needed before the input closes: first it must be known which process has to
  // disappear.
  for (int i = 0; i < 200 && text.find("grandchild ") == std::string::npos; ++i) {
    std::ifstream f(log);
    text.assign(std::istreambuf_iterator<char>(f), {});
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(text.find("grandchild "), std::string::npos);
  const pid_t grandchild = std::stoi(text.substr(text.find("grandchild ") + 11));
  // A running turn makes this the harder case, as serving must stop both the turn and the
  // session's servers.
  send(prompt(1, "slow"));
  ASSERT_EQ(line().at("method"), bj::value("session/update"));
  ::close(in_w_);
  in_w_ = -1;
  ASSERT_EQ(done_.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(done_.get().has_value());
  bool gone = false;
  // Serving has already returned here, so about one second is allowed for the process to vanish.
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = !zorvik_test::process_alive(grandchild);
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
}

}  // namespace
