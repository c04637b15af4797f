// The console's output layer and approver in process: slash-command parsing, text made safe
// for a terminal, turn drawing, notifications, and the approval prompt's answers over a pipe.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <zorvik/console.hpp>

namespace {

namespace asio = boost::asio;
using namespace zorvik;
using cli::SlashKind;

template <class T>
T console_run_sync(asio::awaitable<T> aw) {
  // Each call gets its own io_context, and run returns once the coroutine has finished. The
  // future's get then hands back the value or rethrows what the coroutine threw.
  asio::io_context io;
  auto fut = asio::co_spawn(io, std::move(aw), asio::use_future);
  io.run();
  return fut.get();
}

// Standard output and error of the console on pipes, and its input from a pipe.
class Pipes {
 public:
  // The output pipes are created non-blocking so that drain can stop when they are empty. The
  // write ends are then set back to blocking, so the console's own writes behave as usual.
  Pipes() {
    EXPECT_EQ(::pipe2(in_, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out_, O_CLOEXEC | O_NONBLOCK), 0);
    EXPECT_EQ(::pipe2(err_, O_CLOEXEC | O_NONBLOCK), 0);
    ::fcntl(out_[1], F_SETFL, 0);
    ::fcntl(err_[1], F_SETFL, 0);
    cli::set_streams({in_[0], out_[1], err_[1]});
  }
  ~Pipes() {
    // The console is turned away from the pipes before they are closed, so that later output does
    // not go to a closed or reused descriptor.
    cli::set_streams({});
    for (int fd : {in_[0], in_[1], out_[0], out_[1], err_[0], err_[1]})
      if (fd >= 0) ::close(fd);
  }
  // Input is written before anything reads it, so it has to fit into the pipe's buffer; the tests
  // using this send short lines.
  void type(std::string_view s) { EXPECT_EQ(::write(in_[1], s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  void end_input() {
    ::close(in_[1]);
    // The destructor skips this descriptor, which would otherwise be closed twice.
    in_[1] = -1;
  }
  static std::string drain(int fd) {
    std::string out;
    char buf[65536];
    // Reading ends with an error once the non-blocking pipe is empty, so this returns what has
    // been written so far and leaves nothing for the next call.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  std::string out() { return drain(out_[0]); }
  std::string err() { return drain(err_[0]); }
  int in_fd() const { return in_[0]; }

 private:
  int in_[2]{-1, -1}, out_[2]{-1, -1}, err_[2]{-1, -1};
};

TEST(SlashCommands, NamesAliasesAndArguments) {
  struct Case {
    std::string_view line;
    std::optional<SlashKind> kind;
    std::string arg;
  };
  // Names match in any letter case and with either prefix. An unknown command carries its
  // lowercased name as the argument: "/FooBar x" gives "foobar", while "/ quit" has an empty name
  // and gives "". Quit drops its argument. Spaces around an argument go, including the full-width
  // U+3000, but those inside it stay.
  const std::vector<Case> cases{
      {"/QUIT", SlashKind::Quit, ""},
      {"\\q", SlashKind::Quit, ""},
      {"/Exit now", SlashKind::Quit, ""},
      {"/ quit", SlashKind::Unknown, ""},
      {"/new", SlashKind::New, ""},
      {"/clear", SlashKind::New, ""},
      {"/model", SlashKind::Model, ""},
      {"/key", SlashKind::Key, ""},
      {"/search", SlashKind::Web, ""},
      {"/login", SlashKind::Login, ""},
      {"/tools", SlashKind::Tools, ""},
      {"/status", SlashKind::ShowConfig, ""},
      {"/?", SlashKind::Help, ""},
      {"/ls", SlashKind::Sessions, ""},
      {"/continue abc", SlashKind::Resume, "abc"},
      {"/resume", SlashKind::Resume, ""},
      {"/name   My  Name  ", SlashKind::Rename, "My  Name"},
      {"/rename\u3000全角", SlashKind::Rename, "全角"},
      {"/compact", SlashKind::Compact, ""},
      {"/FooBar x", SlashKind::Unknown, "foobar"},
      {"/", SlashKind::Unknown, ""},
      {"hello /quit", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto p = cli::parse_slash_command(c.line);
    // ASSERT stops here on a mismatch, since the lines below read both optionals. Plain text
    // containing "/quit" further along is no command at all.
    ASSERT_EQ(p.has_value(), c.kind.has_value()) << c.line;
    if (!p) continue;
    EXPECT_EQ(p->kind, *c.kind) << c.line;
    EXPECT_EQ(p->arg, c.arg) << c.line;
  }
}

TEST(TerminalText, ControlCharactersNeverReachTheTerminal) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, safe, line;
  };
  // The second column is the multi-line form and the third the single-line form. They differ only
  // in the first case, where newline and tab each become a replacement character.
  const std::vector<Case> cases{
      {"plain 中文\n\tend", "plain 中文\n\tend", "plain 中文" + r + r + "end"},
      {"\x1b]52;c;cGF3bmVk\x07", r + "]52;c;cGF3bmVk" + r, r + "]52;c;cGF3bmVk" + r},
      {"a\rb", "a" + r + "b", "a" + r + "b"},
      {"\xC2\x9B"
       "31m",
       r + "31m", r + "31m"},  // C1 CSI as UTF-8
      {"\x9b"
       "2J",
       r + "2J", r + "2J"},  // a stray C1 byte
      {"\xC2\x9C", r, r},    // ST
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cli::terminal_safe(c.in), c.safe) << c.in;
    EXPECT_EQ(cli::terminal_safe_line(c.in), c.line) << c.in;
  }
  // A C1 character split across two answer pieces is still caught; a split Chinese
  // character comes through whole.
  cli::AnswerText a;
  // C2 announces two bytes, so it is held back. The next piece completes it to U+009B, which is
  // then replaced as one character.
  EXPECT_EQ(a.feed("x\xC2"), "x");
  EXPECT_EQ(a.feed("\x9B"
                   "y"),
            r + "y");
  // Two of three bytes give no output yet; AD in the next piece completes the character.
  EXPECT_EQ(a.feed("\xE4\xB8"), "");
  EXPECT_EQ(a.feed("\xAD!"), "中!");
  EXPECT_EQ(a.feed("\xE4"), "");
  // A lone lead byte that never gets its continuation comes out as one replacement at the end.
  EXPECT_EQ(a.finish(), r);
}

TEST(TerminalText, NotificationPayloadKeysInOrder) {
  // Absent values leave their keys out altogether, and the comparison is on the exact text, so the
  // key order counts too.
  EXPECT_EQ(cli::notification_payload("stop", std::nullopt, std::nullopt),
            R"({"v":1,"agent":"zorvik","event":"stop"})");
  EXPECT_EQ(cli::notification_payload("permission-request", "1-2", "请求执行 shell"),
            R"({"v":1,"agent":"zorvik","event":"permission-request","session_id":"1-2","message":"请求执行 shell"})");
  // No BEL, ESC or C1 inside the payload, whatever the tool's name.
  const std::string p = cli::notification_payload("permission-request", std::nullopt, "请求执行 x\x07\x1b\xC2\x9C");
  EXPECT_EQ(p.find('\x07'), std::string::npos);
  EXPECT_EQ(p.find('\x1b'), std::string::npos);
  EXPECT_EQ(p.find("\xC2\x9C"), std::string::npos);
}

TEST(TurnDrawing, StreamsStylesAndExcerpts) {
  Pipes io;
  cli::render_turn_event(provider::TextDelta{"Hel"});
  // The ESC is replaced while "[2J" stays as harmless letters. The two pieces join without a break
  // because answer text gets no style and no line feed.
  cli::render_turn_event(provider::TextDelta{"lo\x1b[2J"});
  cli::render_turn_event(provider::ThinkingDelta{"think"});
  cli::render_turn_event(provider::ToolStart{"c1", "shell", json_io::JsonValue()});
  std::string long_output;
  // 250 one-byte letters, so the excerpt of 200 characters expected below is also the first 200
  // bytes.
  for (int i = 0; i < 250; ++i) long_output += static_cast<char>('a' + i % 26);
  cli::render_turn_event(provider::ToolEnd{"c1", long_output, true});
  cli::render_turn_event(provider::ToolEnd{"c2", "中文字", false});
  // The filter must drop this piece; "hidden" would otherwise turn up in the exact comparison of
  // standard output.
  cli::render_thinking_only(provider::TextDelta{"hidden"});
  cli::render_thinking_only(provider::ThinkingDelta{"[已压缩上下文：3 条历史 → 摘要]"});
  // Nothing is held back here, so this call adds no output.
  cli::finish_answer_text();
  EXPECT_EQ(io.out(), "Hello\xEF\xBF\xBD[2J");
  // Thinking text gets no line feed of its own, so the first tool line follows it directly.
  EXPECT_EQ(io.err(), "\x1b[2mthink\x1b[0m\x1b[2m▸ 调用 shell\x1b[0m\n\x1b[32m✓ " + long_output.substr(0, 200) +
                          "\x1b[0m\n\x1b[31m✗ 中文字\x1b[0m\n\x1b[2m[已压缩上下文：3 条历史 → 摘要]\x1b[0m");
  // Not a terminal: no title, no notification.
  cli::set_terminal_title("name");
  cli::notify_terminal("stop");
  EXPECT_EQ(io.err(), "");
}

ToolCall tool_call(std::string name, std::string_view args = R"({"command":"ls","n":1})") {
  // The parse result is dereferenced unchecked, so args must be valid JSON.
  return ToolCall{"id", std::move(name), json_io::JsonValue(*json_io::parse_value(args))};
}

TEST(TerminalApproval, AnswersPoliciesAndTheRememberedTools) {
  using approval::ApprovalDecision;
  Pipes io;
  auto reader = std::make_shared<SharedLineReader>(io.in_fd());
  approval::TerminalApprover ap(reader, approval::ApprovalPolicy::Default);
  // The arguments appear as compact JSON on the prompt line. No notification is part of the
  // expected text because a pipe is not a terminal.
  const std::string prompt =
      "\x1b[33m▸ 请求执行 shell（参数: {\"command\":\"ls\",\"n\":1}）— [y]允许一次 [a]总是允许 [n]拒绝: \x1b[0m";

  struct Case {
    std::string typed;
    ApprovalDecision want;
  };
  // Spaces around the answer and its letter case do not matter, but only the single letter counts:
  // "yes" and an empty line both refuse.
  const std::vector<Case> cases{
      {"y\n", ApprovalDecision::AllowOnce}, {"  Y \n", ApprovalDecision::AllowOnce}, {"n\n", ApprovalDecision::Deny},
      {"yes\n", ApprovalDecision::Deny},    {"\n", ApprovalDecision::Deny},
  };
  for (const auto& c : cases) {
    // The answer must be in the pipe first, because decide runs to its end on this same thread and
    // would wait for it forever.
    io.type(c.typed);
    EXPECT_EQ(console_run_sync(ap.decide(tool_call("shell"), true)), c.want) << c.typed;
    // Reading standard error empties it, so each round compares just its own prompt.
    EXPECT_EQ(io.err(), prompt) << c.typed;
  }
  // Read-only tools pass silently under the default policy.
  EXPECT_EQ(console_run_sync(ap.decide(tool_call("read_file"), false)), ApprovalDecision::AllowOnce);
  EXPECT_EQ(io.err(), "");
  // "a" remembers the tool, whatever its arguments later; other tools are still asked.
  io.type("a\n");
  EXPECT_EQ(console_run_sync(ap.decide(tool_call("shell"), true)), ApprovalDecision::AlwaysAllow);
  (void)io.err();
  // The earlier AlwaysAllow belongs to that one call; later calls of the remembered tool report
  // AllowOnce. No input is waiting, so a prompt here would hang the test.
  EXPECT_EQ(console_run_sync(ap.decide(tool_call("shell", R"({"command":"rm"})"), true)), ApprovalDecision::AllowOnce);
  EXPECT_EQ(io.err(), "");
  io.end_input();
  // Only shell was remembered, so write_file is asked about and meets the end of input, which
  // refuses.
  EXPECT_EQ(console_run_sync(ap.decide(tool_call("write_file"), true)), ApprovalDecision::Deny);
  // The style reset closes the prompt, and the line feed after it is the one decide adds when no
  // line was read.
  EXPECT_TRUE(io.err().ends_with("\x1b[0m\n"));
}

TEST(TerminalApproval, AskAllAndYoloPolicies) {
  using approval::ApprovalDecision;
  Pipes io;
  auto reader = std::make_shared<SharedLineReader>(io.in_fd());
  approval::TerminalApprover ask_all(reader, approval::ApprovalPolicy::AskAll);
  io.type("n\n");
  // needs_approval is false here, which the Default policy would let through without asking.
  EXPECT_EQ(console_run_sync(ask_all.decide(tool_call("read_file"), false)), ApprovalDecision::Deny);
  EXPECT_NE(io.err().find("请求执行 read_file"), std::string::npos);

  approval::TerminalApprover yolo(reader, approval::ApprovalPolicy::Yolo);
  EXPECT_EQ(console_run_sync(yolo.decide(tool_call("shell"), true)), ApprovalDecision::AllowOnce);
  EXPECT_EQ(console_run_sync(yolo.decide(tool_call("nope"), true)), ApprovalDecision::AllowOnce);
  // Two calls give a single warning, because the approver remembers that it has already warned.
  EXPECT_EQ(io.err(), "\x1b[31m⚠ --yolo：无沙箱，所有工具自动放行（含 shell/write_file），风险自负。\x1b[0m\n");
}

TEST(SharedReader, LinesInOrderTheLastWithoutLineFeedThenTheEnd) {
  Pipes io;
  auto reader = std::make_shared<SharedLineReader>(io.in_fd());
  io.type("one\ntwo\r\nlast");
  io.end_input();
  std::vector<std::string> got;
  for (;;) {
    InputLine l = console_run_sync(reader->read_line());
    if (l.kind != InputLine::Kind::Line) break;
    got.push_back(l.text);
  }
  // Only the line feed is cut off, so the carriage return stays in "two\r". The last line is
  // returned although no line feed ends it.
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two\r", "last"}));
}

TEST(SharedReader, AnOverLongLineIsReportedWithItsBeginningAndTheReadingGoesOn) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // Writing from another thread means the test does not depend on the pipe holding all the data.
  // Closing the write end is what later yields End.
  std::thread writer([fd = p[1]] {
    const std::string big = std::string(100, 'x') + std::string(300, 'y') + "\nnext\n" + std::string(50, 'z');
    (void)::write(fd, big.data(), big.size());
    ::close(fd);
  });
  // With a cap of 64, the first line of 400 bytes is too long while the 50 bytes at the end are
  // not.
  LineSource source(p[0], 64);
  InputLine a = source.next();
  EXPECT_EQ(a.kind, InputLine::Kind::TooLong);
  // Only the beginning is compared, so the test does not fix how much more of the line the reader
  // returns.
  EXPECT_TRUE(a.text.starts_with(std::string(64, 'x'))) << a.text;
  InputLine b = source.next();
  EXPECT_EQ(b.kind, InputLine::Kind::Line);
  // The remainder of the over-long line must have been skipped up to its line feed, or this would
  // return some of the "y" bytes.
  EXPECT_EQ(b.text, "next");
  EXPECT_EQ(source.next().kind, InputLine::Kind::Line);  // 50 bytes, the cap not reached
  EXPECT_EQ(source.next().kind, InputLine::Kind::End);
  writer.join();
  ::close(p[0]);
}

}  // namespace
