/*
 * Runs the line reader and the stdio server over real pipes inside one process. The reader tests
 * write chosen pieces of bytes and compare the lines handed over and the reason the reading ended.
 * The server tests use a session object: the test writes requests into one pipe, the server runs
 * calls on detached threads, and a collector thread gathers the output lines under a mutex for the
 * test to wait on. Input for the handshake is written before start(), which returns once the
 * handshake has succeeded or failed. Closing the input is what ends a session.
 */
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <mcp/line_reader.hpp>
#include <mcp/stdio.hpp>

namespace {

using namespace std::chrono_literals;

// Owns both ends of a pipe. A closed end is set to -1, so a test can close one early and the
// destructor will not close that number again after the system has reused it.
struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    r = fds[0];
    w = fds[1];
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (r >= 0) ::close(r);
    r = -1;
  }
  void close_write() {
    if (w >= 0) ::close(w);
    w = -1;
  }
  // A pipe may accept only part of the text, so the rest is written in further rounds. A failed
  // write ends this function through ASSERT_GT but not the test that called it.
  void write_all(std::string_view s) const {
    while (!s.empty()) {
      ssize_t n = ::write(w, s.data(), s.size());
      ASSERT_GT(n, 0);
      s.remove_prefix(static_cast<std::size_t>(n));
    }
  }
};

struct ReadCase {
  const char* name;
  std::vector<std::string> pieces;  // written one by one
  // The longest line allowed, without its line feed: with a cap of 8, "12345678\n" passes, while
  // "1234567\r\n" holds 8 bytes and fails a cap of 7.
  std::size_t cap;
  std::vector<std::string> lines;
  mcp::LineReadEnd end;
};

TEST(LineReader, SplitsBoundsAndChecks) {
  // By default, writing to a pipe whose read end is closed kills the process. With the signal
  // ignored, write() returns an error instead.
  std::signal(SIGPIPE, SIG_IGN);
  // In the first case "b" is held until "c" arrives and they leave as "bc" without the carriage
  // return; the empty line is handed over too, and "tail" is delivered although no line feed
  // follows. The split character shows that UTF-8 is checked on the whole line and not on each
  // read.
  const ReadCase cases[] = {
      {"lines and an unfinished last one",
       {"a\nb", "c\r\n\n", "tail"},
       16,
       {"a", "bc", "", "tail"},
       mcp::LineReadEnd::kEnd},
      {"a line feed split from its line", {"abc", "\n", "d\r", "\n"}, 16, {"abc", "d"}, mcp::LineReadEnd::kEnd},
      {"exactly the cap", {"12345678\n"}, 8, {"12345678"}, mcp::LineReadEnd::kEnd},
      {"the cap counts a carriage return", {"1234567\r\n"}, 7, {}, mcp::LineReadEnd::kTooLong},
      {"over the cap before its end arrives", {"ok\n123", "456789"}, 8, {"ok"}, mcp::LineReadEnd::kTooLong},
      {"over the cap at the end", {"123456789"}, 8, {}, mcp::LineReadEnd::kTooLong},
      {"not UTF-8", {"fine\n\xff\xfe\nnever\n"}, 16, {"fine"}, mcp::LineReadEnd::kNotUtf8},
      {"a character split across reads", {"\xe4\xb8", "\xad\n"}, 16, {"\xe4\xb8\xad"}, mcp::LineReadEnd::kEnd},
      {"stopped by the callback", {"a\nstop\nc\n"}, 16, {"a", "stop"}, mcp::LineReadEnd::kStopped},
  };
  for (const ReadCase& c : cases) {
    Pipe p;
    std::thread writer([&] {
      for (const auto& piece : c.pieces) {
        p.write_all(piece);
        std::this_thread::sleep_for(2ms);  // separate reads
      }
      p.close_write();
    });
    std::vector<std::string> got;
    // Returning false ends the reading after the current line, so "stop" is in the list and the
    // "c" behind it is not.
    auto r = mcp::read_lines(p.r, c.cap, [&](std::string line) {
      got.push_back(line);
      return line != "stop";
    });
    p.close_read();  // a writer still writing fails instead of blocking
    writer.join();
    EXPECT_EQ(got, c.lines) << c.name;
    EXPECT_EQ(static_cast<int>(r.end), static_cast<int>(c.end)) << c.name;
  }
  // A descriptor of -1 makes the read fail, and the result carries the errno value beside the end
  // reason.
  mcp::LineReadResult bad = mcp::read_lines(-1, 8, [](std::string) { return true; });
  EXPECT_EQ(bad.end, mcp::LineReadEnd::kReadError);
  EXPECT_EQ(bad.error, EBADF);
}

TEST(LineReader, SkipsOverLongLinesWhenAsked) {
  std::signal(SIGPIPE, SIG_IGN);
  // 100 bytes longer than the bound on the prefix, so the cut can be seen. Its case sets the cap
  // one byte below the line's length, which makes the line too long by a single byte.
  const std::string big(mcp::kTooLongPrefixBytes + 100, 'x');
  struct SkipCase {
    const char* name;
    std::vector<std::string> pieces;
    std::size_t cap;
    std::vector<std::string> events;  // "L:" a line, "T:" the prefix of an over-long one
  };
  // In the second case "123" and "456789" make 9 bytes and pass the cap of 8, yet "abc" and "def"
  // still join the prefix. The event comes once, when the line ends, and the prefix may be longer
  // than the cap.
  const SkipCase cases[] = {
      {"whole over-long line in one read", {"a\n123456789\nb\n"}, 8, {"L:a", "T:123456789", "L:b"}},
      {"over-long line cut across reads", {"123", "456789", "abc", "def\nnext"}, 8, {"T:123456789abcdef", "L:next"}},
      {"over-long last line without its line feed", {"ok\n", "123456789"}, 8, {"L:ok", "T:123456789"}},
      {"prefix kept to its bound",
       {big + "\nz\n"},
       big.size() - 1,
       {"T:" + big.substr(0, mcp::kTooLongPrefixBytes), "L:z"}},
  };
  for (const SkipCase& c : cases) {
    Pipe p;
    std::thread writer([&] {
      for (const auto& piece : c.pieces) {
        p.write_all(piece);
        std::this_thread::sleep_for(2ms);
      }
      p.close_write();
    });
    std::vector<std::string> got;
    auto r = mcp::read_lines(
        p.r, c.cap,
        [&](std::string line) {
          got.push_back("L:" + line);
          return true;
        },
        [&](std::string prefix) {
          // With this callback given, an over-long line is reported and reading goes on, so the
          // cases end with kEnd instead of kTooLong.
          got.push_back("T:" + prefix);
          return true;
        });
    p.close_read();
    writer.join();
    EXPECT_EQ(got, c.events) << c.name;
    EXPECT_EQ(r.end, mcp::LineReadEnd::kEnd) << c.name;
  }
}

TEST(LineReader, HandsOverLinesThatAreNotUtf8WhenAsked) {
  Pipe p;
  // These few bytes fit in the pipe's buffer, so no writer thread is needed. The final 0xC3 opens
  // a two-byte character that never gets its second byte, so the unfinished last line is not UTF-8
  // either.
  p.write_all("a\n\xff\xfe\r\nb\n\xc3");
  p.close_write();
  std::vector<std::string> got;
  auto r = mcp::read_lines(
      p.r, 16,
      [&](std::string line) {
        got.push_back("L:" + line);
        return true;
      },
      {},
      [&](std::string line) {
        got.push_back("U:" + line);
        return true;
      });
  p.close_read();
  EXPECT_EQ(got, (std::vector<std::string>{"L:a", "U:\xff\xfe", "L:b", "U:\xc3"}));
  EXPECT_EQ(r.end, mcp::LineReadEnd::kEnd);
}

// A handler whose "wait" tool answers when its token fires and "echo" at once.
class Handler : public mcp::ServerHandler {
 public:
  Handler() { info_.implementation = {"stdio-test", "1.0", std::nullopt, std::nullopt}; }
  const mcp::ServerInfo& server_info() const override { return info_; }
  mcp::ToolsPage list_tools(const mcp::RequestContext&, std::optional<std::string>) const override { return {}; }
  void call_tool(const mcp::RequestContext& ctx, mcp::CallToolParams params, mcp::CallToolDone done) const override {
    if (params.name == "wait") {
      // The answer is given after this call has returned, so the callback owns "done" through the
      // shared pointer.
      auto shared = std::make_shared<mcp::CallToolDone>(std::move(done));
      // Calls run on several threads at once and call_tool() is const, hence the mutable list and
      // its mutex.
      std::lock_guard lock(mutex_);
      waits_.push_back(ctx.cancellation.on_cancel([shared] {
        mcp::CallToolResult r;
        r.text_content.push_back("cancelled");
        (*shared)(std::move(r));
      }));
      return;
    }
    mcp::CallToolResult r;
    r.text_content.push_back(params.arguments ? params.arguments->to_compact() : "none");
    done(std::move(r));
  }

 private:
  mcp::ServerInfo info_;
  mutable std::mutex mutex_;
  mutable std::vector<mcp::CancellationToken::Registration> waits_;
};

// The server on two pipes, with the client's ends and a collector of its output lines.
struct StdioSession {
  // The test writes to in.w and the server reads in.r; the server writes to out.w and the
  // collector reads out.r.
  Pipe in, out;
  mcp::CancellationToken token;
  std::unique_ptr<mcp::StdioServer> server;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> lines;
  // Set when the output has ended, so that wait_lines() returns at once instead of using up its
  // ten seconds.
  bool closed = false;
  std::thread collector;

  // Without the collector nothing reads out.r, which leaves a test free to close that end itself.
  explicit StdioSession(bool collect = true) {
    std::signal(SIGPIPE, SIG_IGN);
    // Each task gets a thread of its own, so answers may leave in another order than their
    // requests came.
    auto spawn = [](std::move_only_function<void()> task) { std::thread(std::move(task)).detach(); };
    server = std::make_unique<mcp::StdioServer>(std::make_shared<mcp::Server>(std::make_shared<Handler>()), spawn,
                                                token, mcp::StdioServer::Options{in.r, out.w, mcp::kMaxStdioLineBytes});
    if (!collect) return;
    collector = std::thread([this] {
      mcp::read_lines(out.r, std::size_t{64} << 20, [this](std::string line) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
        cv.notify_all();
        return true;
      });
      std::lock_guard lock(mutex);
      closed = true;
      cv.notify_all();
    });
  }
  // The order matters. Closing the input lets the server see its end, the server goes before the
  // pipe it writes to is closed, and closing out.w gives the collector its end of input; without
  // that, join() would wait forever.
  ~StdioSession() {
    in.close_write();
    server.reset();
    out.close_write();
    if (collector.joinable()) collector.join();
  }
  void send(std::string_view line) { in.write_all(std::string(line) + "\n"); }
  // Here n counts all lines since the session began, not new ones. The copy returned can be
  // shorter after a timeout or a closed output, so callers check its size before indexing.
  std::vector<std::string> wait_lines(std::size_t n) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, 10s, [&] { return lines.size() >= n || closed; });
    return lines;
  }
};

boost::json::object parse(const std::string& line) { return boost::json::parse(line).as_object(); }

constexpr std::string_view kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

TEST(StdioServer, HandshakeThenRequestsAsTasks) {
  StdioSession s;
  // A ping is answered even before initialize, while the notification and the empty line get no
  // answer. That is why exactly two lines are expected.
  s.send(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
  s.send(R"({"jsonrpc":"2.0","method":"notifications/progress","params":{}})");
  s.send("");
  s.send(kInitialize);
  ASSERT_TRUE(s.server->start().has_value());
  auto lines = s.wait_lines(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"({"jsonrpc":"2.0","id":"p","result":{}})");
  EXPECT_EQ(parse(lines[1]).at("result").at("protocolVersion"), "2025-06-18");

  // A waiting call does not hold up the ones after it; its cancellation notice reaches it.
  s.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  s.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"wait"}})");
  s.send(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{"x":1}}})");
  lines = s.wait_lines(3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(parse(lines[2]).at("id"), 3);
  s.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2}})");
  lines = s.wait_lines(4);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(parse(lines[3]).at("id"), 2);
  // The notice cancelled request 2 alone; the session's token fires only when the input ends
  // below.
  EXPECT_FALSE(s.token.is_cancelled());
  s.in.close_write();
  s.server->wait();
  EXPECT_TRUE(s.token.is_cancelled());
}

TEST(StdioServer, SessionThatCannotStart) {
  struct Case {
    const char* name;
    std::string input;
    const char* error;
  };
  // In the first case the ping is valid and does not count as a wrong first request, so the error
  // is about the input that ended before any initialize.
  const Case cases[] = {
      {"closed before initialize",
       R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
       "\n",
       "connection closed: initialize request"},
      {"another request first",
       R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
       "\n",
       "expected initialize request, got tools/list"},
      {"not JSON", "hello\n", "expected initialize request"},
      {"not UTF-8", "\xff\n", "stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    StdioSession s;
    s.in.write_all(c.input);
    s.in.close_write();
    auto r = s.server->start();
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    // wait() must return after a failed start as well, and the token must have fired by then.
    s.server->wait();
    EXPECT_TRUE(s.token.is_cancelled()) << c.name;
  }
}

// One bad line costs the session nothing: bytes that are not UTF-8, an invalid escape and a
// lone surrogate each get the parse error, and the next request is answered.
TEST(StdioServer, LinesThatAreNotJsonTextGetTheParseErrorAndTheSessionGoesOn) {
  StdioSession s;
  s.send(kInitialize);
  ASSERT_TRUE(s.server->start().has_value());
  // A raw string takes no escapes, so the byte 0xFF is joined in from an ordinary literal.
  s.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":{"x":")"
         "\xff"
         R"("}}})");
  s.send(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{"x":"\q"}}})");
  s.send(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"echo","arguments":{"x":"\udc00"}}})");
  s.send(R"({"jsonrpc":"2.0","id":5,"method":"ping"})");
  auto lines = s.wait_lines(5);
  ASSERT_EQ(lines.size(), 5u);
  const std::string parse_error = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";
  // The first line answers initialize and is left out. The rest are sorted because their order is
  // not fixed; the ping's "id":5 sorts before "id":null since '5' comes before 'n'.
  std::vector<std::string> answers(lines.begin() + 1, lines.end());
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<std::string>{R"({"jsonrpc":"2.0","id":5,"result":{}})", parse_error, parse_error,
                                               parse_error}));
  EXPECT_FALSE(s.token.is_cancelled());
}

TEST(StdioServer, InputEndCancelsRunningRequests) {
  StdioSession s;
  s.send(kInitialize);
  ASSERT_TRUE(s.server->start().has_value());
  // Nothing cancels this call by name, so only the end of the input can make it answer.
  s.send(R"({"jsonrpc":"2.0","id":"w","method":"tools/call","params":{"name":"wait"}})");
  s.in.close_write();
  s.server->wait();  // returns only once the waiting call has answered
  auto lines = s.wait_lines(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(parse(lines[1]).at("id"), "w");
}

TEST(StdioServer, ConcurrentAnswersLeaveAsWholeLines) {
  StdioSession s;
  s.send(kInitialize);
  ASSERT_TRUE(s.server->start().has_value());
  // Answers larger than a pipe's buffer, written from many tasks at once.
  const std::string big(200000, 'x');
  constexpr int kCalls = 24;
  std::string batch;
  for (int i = 0; i < kCalls; ++i) {
    batch += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
             R"(,"method":"tools/call","params":{"name":"echo","arguments":{"s":")" + big + "\"}}}\n";
  }
  // The batch is about 4.8 MB, far more than a pipe holds, so writing it here would block this
  // thread until the server had read nearly all of it.
  std::thread writer([&] { s.in.write_all(batch); });
  auto lines = s.wait_lines(kCalls + 1);
  writer.join();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kCalls + 1));
  std::vector<bool> seen(kCalls);
  // Index 0 is the answer to initialize. Two answers mixed into one line would fail to parse, and
  // a lost one leaves its slot in "seen" false.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    boost::system::error_code ec;
    auto v = boost::json::parse(lines[i], ec);
    ASSERT_FALSE(ec) << "line " << i << " is not one message";
    seen[static_cast<std::size_t>(v.at("id").as_int64())] = true;
  }
  for (bool b : seen) EXPECT_TRUE(b);
}

TEST(StdioServer, FailedOutputEndsTheSession) {
  StdioSession s(false);
  // Closed before the server writes anything, so its very first answer meets a broken pipe.
  s.out.close_read();
  s.send(kInitialize);
  ASSERT_TRUE(s.server->start().has_value());  // the answer is lost, the handshake is the client's to judge
  // The input is still open at this point, so it is the failed write that fired the token.
  EXPECT_TRUE(s.token.is_cancelled());
  s.in.close_write();
  s.server->wait();
}

}  // namespace
