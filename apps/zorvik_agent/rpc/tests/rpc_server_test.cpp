// The RPC server loop over a pipe, with a model client whose turns can be made slow or
// made to crash: aborts, roll-back, queueing behind a turn and the end of input.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <zorvik/provider.hpp>
#include <zorvik/rpc.hpp>

namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
using namespace zorvik;
using namespace std::chrono_literals;

asio::thread_pool& server_pool() {
  // Lives as long as the test program: input reader threads may still hold its executor.
  static auto* p = new asio::thread_pool(2);
  return *p;
}

// Answers "ok: <message>"; a message "slow <ms>" first waits that long, "block <ms>" holds
// its thread, and with it the server loop's strand, that long; "crash" throws.
class TimedClient final : public provider::ModelClient {
 public:
  std::mutex mu;
  std::vector<provider::History> seen;

  asio::awaitable<std::expected<std::vector<ToolCall>, Error>> run_turn(provider::Backend& b,
                                                                        provider::TurnContext& ctx) override {
    auto& h = *provider::history(b);
    {
      std::lock_guard lk(mu);
      seen.push_back(h);
    }
    std::string msg(h.back().get().at("content").as_string());
    if (msg.starts_with("slow ")) {
      asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(std::stoi(msg.substr(5))));
      co_await t.async_wait(asio::use_awaitable);
    }
    if (msg.starts_with("block ")) std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(msg.substr(6))));
    if (msg == "crash") throw std::runtime_error("kaboom");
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

class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() / ("zorvik_srv_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("ZORVIK_SYSTEM_PROMPT");
    ::setenv("ZORVIK_BACKEND", "openai", 1);
    ::setenv("ZORVIK_OPENAI_API_KEY", "k", 1);
    client_ = std::make_shared<TimedClient>();
    provider::set_model_client(provider::BackendKind::OpenAi, client_);
    rpc::set_line_sink([this](std::string_view l) {
      std::lock_guard lk(mu_);
      lines_.emplace_back(l.substr(0, l.size() - 1));
      cv_.notify_all();
      return true;
    });
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    in_ = fds[1];
    read_end_ = fds[0];
    done_ = asio::co_spawn(asio::make_strand(server_pool()), rpc::serve(read_end_), asio::use_future);
  }
  void TearDown() override {
    close_input();
    if (done_.valid()) done_.wait_for(10s);
    ::close(read_end_);
    rpc::set_line_sink({});
    provider::set_model_client(provider::BackendKind::OpenAi, nullptr);
    ::unsetenv("ZORVIK_BACKEND");
    ::unsetenv("ZORVIK_OPENAI_API_KEY");
    std::filesystem::remove_all(home_);
  }
  void send(const std::string& line) {
    std::string l = line + "\n";
    ASSERT_EQ(::write(in_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // Waits until `n` lines have been written; returns a copy of all lines.
  std::vector<std::string> wait_lines(std::size_t n) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, 10s, [&] { return lines_.size() >= n; });
    return lines_;
  }
  std::vector<std::string> wait_for(const std::string& line, int occurrence = 1) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, 10s, [&] { return std::count(lines_.begin(), lines_.end(), line) >= occurrence; });
    return lines_;
  }
  std::vector<std::string> after(const std::vector<std::string>& all, std::size_t from) {
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }

  std::filesystem::path home_;
  std::shared_ptr<TimedClient> client_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  int in_ = -1;
  int read_end_ = -1;
  std::future<std::expected<void, Error>> done_;
};

const std::string kAssistantStartEvent = R"({"type":"message_start","message":{"role":"assistant","content":[]}})";
const std::string kSettled = R"({"type":"agent_settled"})";
const std::string kAbortedEnd =
    R"({"type":"message_end","message":{"role":"assistant","content":[],"stopReason":"aborted"}})";
const std::string kFailedEnd =
    R"({"type":"message_end","message":{"role":"assistant","content":[],"stopReason":"error"}})";
const std::string kAgentEnd = R"({"type":"agent_end","willRetry":false})";

TEST_F(Server, AbortStopsTheTurnAndRollsTheHistoryBack) {
  send(R"({"type":"prompt","message":"slow 30000"})");
  wait_for(kAssistantStartEvent);
  send(R"({"type":"abort"})");
  auto all = wait_for(kSettled);
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(after(all, all.size() - 3), (std::vector<std::string>{kAbortedEnd, kAgentEnd, kSettled}));

  send(R"({"type":"prompt","message":"next"})");
  all = wait_for(kSettled, 2);
  EXPECT_EQ(all[all.size() - 3],
            R"({"type":"message_end","message":{"role":"assistant","content":[{"type":"text","text":"ok: next"}]}})");
  std::lock_guard lk(client_->mu);
  ASSERT_EQ(client_->seen.size(), 2u);
  ASSERT_EQ(client_->seen[1].size(), 1u);  // nothing of the aborted exchange
  EXPECT_EQ(client_->seen[1][0].to_compact(), R"({"role":"user","content":"next"})");
}

TEST_F(Server, AbortKeepsQueuedPromptsAndIdleAbortWritesNothing) {
  send(R"({"type":"abort"})");
  send(R"({"type":"prompt","message":"slow 30000"})");
  wait_for(kAssistantStartEvent);
  send(R"({"type":"prompt","message":"b"})");
  wait_for(R"({"type":"queue_update","steering":[],"followUp":["b"]})");
  send(R"({"type":"get_available_models"})");
  send(R"({"type":"abort"})");
  auto all = wait_for(
      R"({"type":"response","command":"get_available_models","success":true,"data":{"models":[{"provider":"openai","id":"gpt-4o-mini","name":"gpt-4o-mini（zorvik·openai）","input":["text"],"reasoningEfforts":[],"defaultReasoningEffort":null,"supportsFast":false}]}})");
  auto aborted = std::find(all.begin(), all.end(), kAbortedEnd);
  ASSERT_NE(aborted, all.end());
  std::vector<std::string> tail(aborted, all.end());
  ASSERT_GE(tail.size(), 6u);
  EXPECT_EQ(tail[1], kAgentEnd);
  EXPECT_EQ(tail[2], R"({"type":"queue_update","steering":[],"followUp":[]})");  // no settle: "b" waits
  EXPECT_EQ(tail[3], R"({"type":"agent_start"})");
  EXPECT_EQ(std::count(all.begin(), all.end(), kSettled), 1);
  EXPECT_EQ(all[all.size() - 2], kSettled);  // the model command waits for the turn of "b"
  EXPECT_EQ(all.front(), R"({"type":"response","command":"prompt","success":true})");
}

TEST_F(Server, CrashedTurnEndsAsFailedAndKeepsTheBackend) {
  send(R"({"type":"prompt","message":"crash"})");
  auto all = wait_for(kSettled);
  EXPECT_EQ(after(all, all.size() - 3), (std::vector<std::string>{kFailedEnd, kAgentEnd, kSettled}));
  send(R"({"type":"prompt","message":"again"})");
  wait_for(kSettled, 2);
  std::lock_guard lk(client_->mu);
  ASSERT_EQ(client_->seen.size(), 2u);
  EXPECT_EQ(client_->seen[1].size(), 1u);
}

// The host has gone: the turn in flight is cancelled and nothing more is written, neither of
// it nor of the commands queued behind it.
TEST_F(Server, EndOfInputCancelsTheTurnAndWritesNothingMore) {
  send(R"({"type":"prompt","message":"slow 30000"})");
  wait_for(kAssistantStartEvent);
  send(R"({"type":"set_model","provider":"openai","modelId":"m2"})");
  send(R"({"type":"prompt","message":"b"})");
  wait_for(R"({"type":"queue_update","steering":[],"followUp":["b"]})");
  const std::size_t before = wait_lines(0).size();
  close_input();
  ASSERT_EQ(done_.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(done_.get());
  std::this_thread::sleep_for(50ms);
  auto all = wait_lines(0);
  EXPECT_EQ(all.size(), before) << all.back();
  std::lock_guard lk(client_->mu);
  EXPECT_EQ(client_->seen.size(), 1u);
}

// An abort that reaches the loop after the turn has finished on its own ends nothing: the
// turn keeps its single ending and its history. The sink sends the abort while the turn
// writes its last line, so it is read before the turn's end reaches the loop.
TEST_F(Server, AbortAfterTheTurnFinishedAddsNoSecondEnding) {
  bool sent = false;
  rpc::set_line_sink([this, &sent](std::string_view l) {
    std::string line(l.substr(0, l.size() - 1));
    if (line == kAgentEnd && !sent) {
      sent = true;
      const std::string abort = "{\"type\":\"abort\"}\n";
      EXPECT_EQ(::write(in_, abort.data(), abort.size()), static_cast<ssize_t>(abort.size()));
      std::this_thread::sleep_for(200ms);
    }
    std::lock_guard lk(mu_);
    lines_.push_back(std::move(line));
    cv_.notify_all();
    return true;
  });
  send(R"({"type":"prompt","message":"first"})");
  wait_for(kSettled);
  send(R"({"type":"prompt","message":"second"})");
  auto all = wait_for(kSettled, 2);
  EXPECT_EQ(std::count(all.begin(), all.end(), kAbortedEnd), 0);
  EXPECT_EQ(std::count(all.begin(), all.end(), kAgentEnd), 2);
  std::lock_guard lk(client_->mu);
  ASSERT_EQ(client_->seen.size(), 2u);
  EXPECT_EQ(client_->seen[1].size(), 3u) << "the first exchange stays in the history";
}

// Prompts and model commands behind a running turn are refused with a failed reply once the
// queue is full; each "queue_update" lists at most the queue's bound.
TEST_F(Server, QueueBehindATurnIsBounded) {
  send(R"({"type":"prompt","message":"slow 30000"})");
  wait_for(kAssistantStartEvent);
  for (std::size_t i = 0; i < rpc::kMaxQueuedCommands; ++i) send(R"({"type":"prompt","message":"q"})");
  std::string full_list = R"({"type":"queue_update","steering":[],"followUp":[)";
  for (std::size_t i = 0; i < rpc::kMaxQueuedCommands; ++i) full_list += i ? R"(,"q")" : R"("q")";
  full_list += "]}";
  wait_for(full_list);
  send(R"({"type":"prompt","message":"over"})");
  send(R"({"type":"get_available_models"})");
  const std::string refusal = "命令队列已满（最多 64 条），请等待当前 turn 结束后重试";
  auto all =
      wait_for(R"({"type":"response","command":"get_available_models","success":false,"error":")" + refusal + "\"}");
  EXPECT_EQ(all[all.size() - 2],
            R"({"type":"response","command":"prompt","success":false,"error":")" + refusal + "\"}");
  send(R"({"type":"abort"})");
  wait_for(kAbortedEnd);
}

// A line longer than the bound ends the mode with a read error; the reader never holds more.
TEST_F(Server, OverlongLineEndsTheModeWithAnError) {
  // Exactly one byte too many, so that every write is read before the reader gives up.
  std::string text(rpc::kMaxLineBytes + 1, 'x');
  for (std::string_view rest = text; !rest.empty();) {
    const ssize_t n = ::write(in_, rest.data(), rest.size());
    ASSERT_GT(n, 0);
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ASSERT_EQ(done_.wait_for(10s), std::future_status::ready);
  auto r = done_.get();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("MiB"), std::string::npos) << r.error().message;
}

// Commands the host wrote before leaving are all answered, even when they arrive while an
// aborted turn is still stopping: the second prompt is accepted and started before the end
// of input cancels it.
TEST_F(Server, CommandsBeforeTheEndOfInputAreAllAnswered) {
  const std::string accepted = R"({"type":"response","command":"prompt","success":true})";
  send(R"({"type":"prompt","message":"slow 30000"})");
  send(R"({"type":"abort"})");
  send(R"({"type":"prompt","message":"slow 30000"})");
  close_input();
  ASSERT_EQ(done_.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(done_.get());
  auto all = wait_lines(0);
  EXPECT_EQ(std::count(all.begin(), all.end(), accepted), 2);
  auto settled = std::find(all.begin(), all.end(), kSettled);
  ASSERT_NE(settled, all.end());
  EXPECT_NE(std::find(settled, all.end(), accepted), all.end()) << "the second prompt is answered after the abort";
}

// While the loop cannot take input, the reader holds at most the byte budget of lines (plus
// the line it is reading): the rest stays in the host's pipe.
TEST_F(Server, InputReadAheadIsBoundedInBytes) {
  send(R"({"type":"prompt","message":"block 4000"})");
  wait_for(kAssistantStartEvent);
  ASSERT_EQ(::fcntl(in_, F_SETFL, ::fcntl(in_, F_GETFL) | O_NONBLOCK), 0);
  // Blank lines: the loop drops them without a reply once it runs again.
  const std::string line = std::string(std::size_t{4} << 20, ' ') + "\n";
  const std::size_t cap = rpc::kMaxPendingInputBytes * 2;
  std::size_t written = 0;
  std::size_t at = 0;  // offset in `line`
  while (written < cap) {
    const ssize_t n = ::write(in_, line.data() + at, line.size() - at);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      at = (at + static_cast<std::size_t>(n)) % line.size();
      continue;
    }
    ASSERT_EQ(errno, EAGAIN);
    pollfd p{in_, POLLOUT, 0};
    if (::poll(&p, 1, 500) == 0) break;  // the reader has stopped taking input
  }
  const std::size_t slack = 2 * line.size() + (std::size_t{1} << 20);  // the line being read, the pipe
  EXPECT_LE(written, rpc::kMaxPendingInputBytes + slack) << "bytes the host could write";
  ASSERT_EQ(::fcntl(in_, F_SETFL, ::fcntl(in_, F_GETFL) & ~O_NONBLOCK), 0);
  wait_for(kSettled);
}

}  // namespace
