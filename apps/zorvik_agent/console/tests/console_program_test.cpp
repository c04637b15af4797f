// `zorvik cli` as a user runs it: on a pseudo-terminal against the loopback OpenAI fake (a
// shell call asked for and remembered with "a", the session saved, listed and resumed, the
// notifications and the title), and on pipes (one-shot runs print no banner and save nothing).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>

#include "child_process.hpp"
#include "reply_script.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using testkit::HttpReply;
using testkit::StreamStep;

// Builds a streamed reply in the server-sent events form of the chat API: one "data:" event per
// string, each closed by a blank line, and the [DONE] event last.
HttpReply sse(const std::vector<std::string>& data_lines) {
  std::vector<StreamStep> steps;
  for (const auto& d : data_lines) steps.push_back(StreamStep::data("data: " + d + "\n\n"));
  steps.push_back(StreamStep::data("data: [DONE]\n\n"));
  return HttpReply::streamed(std::move(steps));
}

std::string text(std::string_view t) {
  // The text goes into the JSON unescaped, so callers must avoid quotes, backslashes and line
  // feeds.
  return std::string(R"({"choices":[{"delta":{"content":")") + std::string(t) + "\"}}]}";
}

std::string shell_call(std::string_view id, std::string_view command) {
  // The arguments are a JSON document inside a JSON string, hence the escaped quotes. The command
  // is pasted into both levels as it is and must need no escaping.
  return std::string(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":")") + std::string(id) +
         R"(","function":{"name":"shell","arguments":"{\"command\":\")" + std::string(command) + R"(\"}"}}]}}]})";
}

std::string read_file_call(std::string_view id, std::string_view path) {
  return std::string(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":")") + std::string(id) +
         R"(","function":{"name":"read_file","arguments":"{\"path\":\")" + std::string(path) + R"(\"}"}}]}}]})";
}

// Repeats the frame that notify_terminal writes, so a test can look for one whole notification and
// its exact payload.
std::string osc(std::string_view payload) {
  return "\x1b]777;notify;qolm://cli-agent;" + std::string(payload) + "\x07";
}

// The program on a pseudo-terminal: standard input, output and error are all the terminal.
class PtyChild {
 public:
  PtyChild(std::vector<std::string> args, const std::map<std::string, std::string>& env) {
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) {
      std::string s = *e;
      // Settings of the user running the tests are left out, so they cannot reach the program. The
      // values a test wants are added after the loop.
      if (s.starts_with("ZORVIK_") || s.starts_with("HOME=") || s.starts_with("DBUS_") ||
          s.starts_with("XDG_RUNTIME_DIR=") || s.starts_with("SPDLOG_LEVEL="))
        continue;
      env_s.push_back(s);
    }
    for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
    std::vector<std::string> argv_s{ZORVIK_BIN};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    // These arrays point into argv_s and env_s, so neither vector may change from here until
    // execve.
    std::vector<char*> argv, envp;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    // A fixed size of 40 rows and 120 columns, so the run does not depend on the window the tests
    // are started from.
    winsize ws{40, 120, 0, 0};
    pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    // In the child, forkpty has already made the terminal its standard input, output and error. If
    // execve fails, the child leaves with 127 and does not go on running the test program.
    if (pid_ == 0) {
      ::execve(ZORVIK_BIN, argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~PtyChild() {
    // Kills a program still running after a failed check. wait sets pid_ to -1, so a process
    // already collected is not signalled.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
  }
  void type(std::string_view s) { ASSERT_EQ(::write(master_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  // Everything written up to and including `marker` (which is taken from the output), or
  // what came before a time-out or the end.
  std::string until(std::string_view marker, std::chrono::milliseconds limit = 15s) {
    // One deadline covers the whole search. The time left is worked out again before each poll, so
    // a slow trickle of output cannot extend it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Looks at the bytes kept from earlier reads first, because one read can hold more than one
      // marker. What follows the marker stays for the next call.
      if (auto at = buf_.find(marker); at != std::string::npos) {
        std::string out = buf_.substr(0, at + marker.size());
        buf_.erase(0, at + marker.size());
        return out;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{master_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        ADD_FAILURE() << "no " << marker << " in:\n" << buf_;
        return std::exchange(buf_, {});
      }
      char b[4096];
      const ssize_t n = ::read(master_, b, sizeof b);
      // On Linux, reading the master side fails once the program has gone and its output is used
      // up, so an error is treated like an end.
      if (n <= 0) {
        ADD_FAILURE() << "ended before " << marker << " in:\n" << buf_;
        return std::exchange(buf_, {});
      }
      buf_.append(b, static_cast<std::size_t>(n));
    }
  }
  int wait() {
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
    // Gives -1 for a program ended by a signal, which no expected exit code matches.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  std::string buf_;
};

class Console : public ::testing::Test {
 protected:
  // HOME and the runtime directory lie in the temporary folder, so sessions and settings stay
  // inside the test, and the base URL sends model requests to the local server.
  std::map<std::string, std::string> env() {
    return {{"HOME", home_.path().string()},
            {"XDG_RUNTIME_DIR", home_.path().string()},
            {"ZORVIK_BACKEND", "openai"},
            {"ZORVIK_OPENAI_API_KEY", "sk-test"},
            {"ZORVIK_OPENAI_BASE_URL", server_.url() + "/v1"},
            {"ZORVIK_OPENAI_MODEL", "m1"}};
  }
  std::vector<std::filesystem::path> session_files() {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    // With the error code overload, a missing sessions folder gives an empty list instead of an
    // exception; tests use that to show that nothing was saved.
    for (const auto& e : std::filesystem::directory_iterator(home_ / ".zorvik/sessions", ec)) out.push_back(e.path());
    return out;
  }
  testkit::TempDir home_{"zorvik-console"};
  // Must be declared before script_, which is constructed with a reference to it.
  testkit::HttpServer server_;
  zorvik_test::ReplyScript script_{server_, "/models"};
};

TEST_F(Console, ChatsAsksBeforeAShellCallRemembersAlwaysAndSavesTheSession) {
  // A prompt that leads to a tool call takes two replies: one that asks for the call and one after
  // its result. The four replies therefore serve two prompts.
  script_.add(sse({shell_call("c1", "echo hi")}));
  script_.add(sse({text("done"), text(" one")}));
  script_.add(sse({shell_call("c2", "echo again")}));
  script_.add(sse({text("done two")}));
  PtyChild c({"cli"}, env());

  // The coloured input mark shows that the program is ready for a line, so it serves as the marker
  // between steps throughout these tests.
  const std::string start = c.until("\x1b[36m›\x1b[0m ");
  EXPECT_NE(start.find("\x1b[1mzorvik\x1b[0m · 后端 openai(自研 API-key loop) · /help 看命令 · /quit 退出"),
            std::string::npos)
      << start;
  EXPECT_NE(start.find(osc(R"({"v":1,"agent":"zorvik","event":"session-start"})")), std::string::npos);
  // The hint for a missing model must not appear, since the environment names a backend and a key.
  EXPECT_EQ(start.find("还没配置模型"), std::string::npos);

  c.type("run  it\n");
  const std::string asked = c.until("[n]拒绝: \x1b[0m");
  // The first prompt has no session id yet, because a session is only created once its turn is
  // recorded.
  EXPECT_NE(asked.find(osc(R"({"v":1,"agent":"zorvik","event":"prompt-submit"})")), std::string::npos);
  EXPECT_NE(asked.find("\x1b[2m▸ 调用 shell\x1b[0m"), std::string::npos);
  EXPECT_NE(asked.find(osc(R"({"v":1,"agent":"zorvik","event":"permission-request","message":"请求执行 shell"})")),
            std::string::npos);
  EXPECT_NE(
      asked.find("\x1b[33m▸ 请求执行 shell（参数: {\"command\":\"echo hi\"}）— [y]允许一次 [a]总是允许 [n]拒绝: "),
      std::string::npos)
      << asked;
  c.type("a\n");
  const std::string first = c.until("\x1b[36m›\x1b[0m ");
  EXPECT_NE(first.find(osc(R"({"v":1,"agent":"zorvik","event":"tool-complete"})")), std::string::npos);
  // The terminal turns each line feed into CR LF on output, hence \r\n here where runs on pipes
  // show a plain \n.
  EXPECT_NE(first.find("\x1b[32m✓ exit=0\r\n--- stdout ---\r\nhi"), std::string::npos) << first;
  EXPECT_NE(first.find("done one"), std::string::npos);
  EXPECT_NE(first.find(osc(R"({"v":1,"agent":"zorvik","event":"stop"})")), std::string::npos);
  // The title is the session name, taken from the prompt "run  it" with its two spaces reduced to
  // one.
  EXPECT_NE(first.find("\x1b]0;run it\x07"), std::string::npos) << first;
  const auto files = session_files();
  ASSERT_EQ(files.size(), 1u);
  // The file is named after the session id, which the later checks need.
  const std::string id = files[0].stem().string();

  // The remembered answer: the second shell call is not asked.
  c.type("again\n");
  const std::string second = c.until("\x1b[36m›\x1b[0m ");
  // The question must be missing from everything printed up to the next input mark.
  EXPECT_EQ(second.find("请求执行"), std::string::npos) << second;
  EXPECT_NE(second.find("done two"), std::string::npos);
  // By now the session exists, so its id is part of the notification.
  EXPECT_NE(second.find(osc(R"({"v":1,"agent":"zorvik","event":"prompt-submit","session_id":")" + id + "\"}")),
            std::string::npos);

  c.type("/config\n");
  EXPECT_NE(c.until("\x1b[36m›\x1b[0m ")
                .find("后端 openai(自研 API-key loop) · 模型 m1 · 联网搜索 关 · 会话 " + id.substr(0, 8)),
            std::string::npos);
  c.type("/ quit\n");
  // A space after the slash leaves the command name empty. The line is reported as unknown and is
  // not sent to the model, so no scripted reply is used up.
  EXPECT_NE(c.until("\x1b[36m›\x1b[0m ").find("\x1b[33m未知命令 /——输入 /help 看全部命令（没发给模型）\x1b[0m"),
            std::string::npos);
  c.type("/sessions\n");
  const std::string listed = c.until("\x1b[36m›\x1b[0m ");
  EXPECT_NE(listed.find("\x1b[1m已保存的会话（最近在前）：\x1b[0m"), std::string::npos);
  EXPECT_NE(listed.find("  " + id.substr(0, 8) + "  run it  · openai·m1 · "), std::string::npos) << listed;
  c.type("/QUIT\n");
  // The until call itself records a failure when the marker does not come, so the size check adds
  // little.
  EXPECT_NE(c.until(osc(R"({"v":1,"agent":"zorvik","event":"session-end","session_id":")" + id + "\"}")).size(), 0u);
  EXPECT_EQ(c.wait(), 0);

  // Resumed by a prefix of its id, with its name as the title.
  script_.add(sse({text("resumed")}));
  // Six characters of the id are enough, since only one session is saved.
  PtyChild r({"cli", "--resume", id.substr(0, 6)}, env());
  const std::string back = r.until("\x1b[36m›\x1b[0m ");
  EXPECT_NE(back.find("\x1b[32m✓ 已恢复会话 " + id.substr(0, 8) + "  run it  · openai·m1 · "), std::string::npos)
      << back;
  EXPECT_NE(back.find("\x1b]0;run it\x07"), std::string::npos);
  EXPECT_NE(back.find(osc(R"({"v":1,"agent":"zorvik","event":"session-start","session_id":")" + id + "\"}")),
            std::string::npos);
  r.type("\\q\n");
  EXPECT_EQ(r.wait(), 0);
}

// "yes" is not an accepted answer, so the call is refused and the refusal goes back to the model
// as the result of the tool.
TEST_F(Console, DeniedAndEndOfInputAnswersReachTheModelAsDenied) {
  script_.add(sse({shell_call("c1", "echo no")}));
  script_.add(sse({text("ok")}));
  PtyChild c({"cli"}, env());
  c.until("\x1b[36m›\x1b[0m ");
  c.type("try\n");
  c.until("[n]拒绝: \x1b[0m");
  c.type("yes\n");
  EXPECT_NE(c.until("\x1b[36m›\x1b[0m ").find("\x1b[31m✗ denied by user\x1b[0m"), std::string::npos);
  // The second request is the one that carries the tool result, so it must have arrived before
  // requests()[1] is read.
  ASSERT_TRUE(server_.wait_for_requests(2));
  EXPECT_NE(server_.requests()[1].body.find("denied by user"), std::string::npos);
  // Control-D on an empty line makes the terminal report an end of input, which should close the
  // session as properly as /quit does.
  c.type("\x04");  // end of input on the terminal
  // The marker stops before the id, which this test does not know.
  EXPECT_NE(c.until(R"("event":"session-end","session_id":")").size(), 0u);
  EXPECT_EQ(c.wait(), 0);
}

TEST_F(Console, OneShotOnPipesPrintsNoBannerAndSavesNothing) {
  script_.add(sse({text("answer "), text("text")}));
  auto e = env();
  zorvik_test::Child c({"cli", "what now"}, e);
  c.close_input();
  // Both pieces arrive as one line on standard output, with nothing else next to them.
  EXPECT_EQ(c.rest(), std::vector<std::string>{"answer text"});
  EXPECT_EQ(c.wait(), 0);
  const std::string err = c.err_text();
  EXPECT_EQ(err.find("zorvik"), std::string::npos) << err;
  // ESC ] opens both the title and the notifications, so this one check rules out both on a pipe.
  EXPECT_EQ(err.find("\x1b]"), std::string::npos);
  EXPECT_TRUE(session_files().empty());

  // A one-shot call is still asked, on standard error, and answered from standard input.
  script_.add(sse({shell_call("c9", "echo one-shot")}));
  script_.add(sse({text("ran")}));
  // With a prompt given, --continue works even though nothing is saved; the run without a prompt
  // further down fails instead.
  zorvik_test::Child a({"cli", "--continue", "do it"}, e);
  a.send("y\n");
  a.close_input();
  // The question and the tool lines must stay off standard output, leaving the final answer alone
  // there.
  EXPECT_EQ(a.rest(), std::vector<std::string>{"ran"});
  EXPECT_EQ(a.wait(), 0);
  const std::string asked = a.err_text();
  EXPECT_NE(asked.find("▸ 请求执行 shell（参数: {\"command\":\"echo one-shot\"}）"), std::string::npos) << asked;
  EXPECT_NE(asked.find("\x1b[32m✓ exit=0"), std::string::npos);
  // Being allowed to run a tool does not make a one-shot run save a session.
  EXPECT_TRUE(session_files().empty());

  // Listing with nothing saved, whatever else is given.
  zorvik_test::Child l({"cli", "--list", "ignored prompt"}, e);
  l.close_input();
  EXPECT_EQ(l.rest(), std::vector<std::string>{});
  EXPECT_EQ(l.wait(), 0);
  EXPECT_EQ(l.err_text(), "\x1b[2m（还没有已保存的会话——聊一句就会自动存）\x1b[0m\n");

  // With no prompt and no saved session there is nothing to continue, so the program ends with
  // code 1.
  zorvik_test::Child none({"cli", "--continue"}, e);
  none.close_input();
  none.rest();
  EXPECT_EQ(none.wait(), 1);
  EXPECT_NE(none.err_text().find("没有任何已保存的会话"), std::string::npos);
}

TEST_F(Console, EchoBackendShowsTheFirstRunHintAndSavesNothing) {
  auto e = env();
  // Without a chosen backend the program falls back to the offline echo, although a key is still
  // set.
  e.erase("ZORVIK_BACKEND");
  zorvik_test::Child c({"cli"}, e);
  // /name comes after an echoed line on purpose: echo turns create no session, so there is still
  // nothing to rename.
  c.send("hello\n/name x\n");
  c.close_input();
  // Only the echo reaches standard output; the reply to /name goes to standard error.
  EXPECT_EQ(c.rest(), std::vector<std::string>{"echo: hello"});
  EXPECT_EQ(c.wait(), 0);
  const std::string err = c.err_text();
  EXPECT_NE(
      err.find("\x1b[33m还没配置模型（当前是离线回声）。用 \x1b[1m/model\x1b[0m\x1b[33m 选后端、\x1b[1m/key\x1b[0m"
               "\x1b[33m 填 API Key，或 \x1b[1m/login\x1b[0m\x1b[33m 登录 ChatGPT 订阅。\x1b[0m\n"),
      std::string::npos)
      << err;
  EXPECT_NE(err.find("\x1b[33m还没开始会话（先聊一句）\x1b[0m"), std::string::npos);
  EXPECT_EQ(err.find("\x1b]"), std::string::npos);  // not a terminal: no notification
  EXPECT_TRUE(session_files().empty());
}

// A FIFO that no one writes and a link to /dev/zero among the session files: listing and
// continuing pass over them (never waiting on the FIFO nor reading the device without end) and
// use the real session.
TEST_F(Console, ListAndContinuePassOverAFifoAndADeviceAmongTheSessions) {
  // The file name differs from the id inside it, so the session has to be found by its content.
  testkit::write_file(home_ / ".zorvik/sessions/a.json",
                      R"({"id":"100-aaaaaaaa","name":"kept","backend":"openai","model":"m1","updated":5,)"
                      R"("history":[{"role":"user","content":"earlier"}]})");
  // Opening a FIFO for reading normally waits for a writer, so a reader that does not check the
  // file type would hang here.
  ASSERT_EQ(::mkfifo((home_ / ".zorvik/sessions/fifo.json").c_str(), 0600), 0);
  // The link has the same .json ending as a real session, so the ending alone cannot rule it out.
  std::filesystem::create_symlink("/dev/zero", home_ / ".zorvik/sessions/zero.json");

  zorvik_test::Child l({"cli", "--list"}, env());
  l.close_input();
  EXPECT_EQ(l.rest(), std::vector<std::string>{});
  EXPECT_EQ(l.wait(), 0);
  const std::string listed = l.err_text();
  EXPECT_NE(listed.find("已保存的会话（最近在前）："), std::string::npos) << listed;
  EXPECT_NE(listed.find("kept"), std::string::npos) << listed;

  script_.add(sse({text("again")}));
  // -c picks the most recent session, and the one real file is the only candidate.
  zorvik_test::Child c({"cli", "-c"}, env());
  c.send("go on\n");
  c.close_input();
  EXPECT_EQ(c.rest(), std::vector<std::string>{"again"});
  EXPECT_EQ(c.wait(), 0);
  EXPECT_NE(c.err_text().find("✓ 已恢复会话"), std::string::npos) << c.err_text();
  ASSERT_TRUE(server_.wait_for_requests(1));
  // The stored message in the request proves that the history was loaded, not just the name.
  EXPECT_NE(server_.requests()[0].body.find("earlier"), std::string::npos);
}

TEST_F(Console, ResumeRenameAndAFailingTurnOnPipes) {
  // This session has the later update time, 9 against 5, so /resume without an id picks it. Its
  // backend is not the running one, which brings up the refusal expected below.
  testkit::write_file(
      home_ / ".zorvik/sessions/a.json",
      R"({"id":"300-aaaaaaaa","name":"other","backend":"anthropic","model":"c","updated":9,"history":[]})");
  testkit::write_file(home_ / ".zorvik/sessions/b.json",
                      R"({"id":"100-bbbbbbbb","name":"mine","backend":"openai","model":"m1","updated":5,)"
                      R"("history":[{"role":"user","content":"earlier"},{"role":"assistant","content":"said"}]})");
  // One skill is enough for the extra tool to appear in the list printed by /tools.
  testkit::write_file(home_ / ".zorvik/skills/demo/SKILL.md", "---\nname: demo\ndescription: does things\n---\nbody\n");
  // The first reply is a plain JSON message and not a stream, because it answers the summary
  // request of /compact. The second one makes the "hello" turn fail.
  script_.add(HttpReply::json(R"({"choices":[{"message":{"content":"the summary"}}]})"));
  script_.add(HttpReply::text("overloaded", 500));
  zorvik_test::Child c({"cli"}, env());
  // The lines run in order: a refused resume, a resume by the prefix "100", a rename, a compaction
  // of the two messages, one failing turn and two listings.
  c.send("/resume\n/continue 100\n/name  New  name \n/compact\nhello\n/tools\n/help\n");
  c.close_input();
  // No turn succeeds, so standard output stays empty; all the texts below belong on standard
  // error.
  EXPECT_EQ(c.rest(), std::vector<std::string>{});
  EXPECT_EQ(c.wait(), 0);
  const std::string err = c.err_text();
  // Each text is searched for by itself, so the loop does not check their order.
  for (std::string_view want : {
           "\x1b[33m该会话是 anthropic 后端，当前是 openai。请退出后用 zorvik cli --resume 300-aaaa 恢复\x1b[0m\n",
           "\x1b[32m✓ 已切到会话 2 条\x1b[0m\n",
           "\x1b[32m✓ 已改名\x1b[0m\n",
           "\x1b[2m[已压缩上下文：2 条历史 → 摘要]\n\x1b[0m",
           "\x1b[31m✗ OpenAI HTTP 500 Internal Server Error: overloaded\x1b[0m\n",
           "  \x1b[2mread_file\x1b[0m — ",
           "\x1b[2m/new 新对话 · /model 切后端/模型 · /key 填 Key · /web 搜索开关 · /login 订阅登录 · /sessions 列会话 "
           "· "
           "/resume [id] 恢复 · /name <名> 改名 · /compact 压缩上下文 · /tools 列工具 · /config 看配置 · /quit "
           "退出（\\ 前缀等价）\x1b[0m\n",
       })
    EXPECT_NE(err.find(want), std::string::npos) << want << "\nin:\n" << err;
  // The skill tool comes after the built-in tools.
  EXPECT_NE(err.find("\x1b[2m已加载 1 个 skill\x1b[0m\n"), std::string::npos);
  const auto shell_line = err.find("  \x1b[2mshell\x1b[0m — ");
  const auto skill_line = err.find("  \x1b[2minvoke_skill\x1b[0m — ");
  // Only the skill line is asserted. If the shell line were missing, its position would be npos,
  // the largest value, and the comparison below would fail anyway.
  ASSERT_NE(skill_line, std::string::npos);
  EXPECT_LT(shell_line, skill_line);
  // The resumed history went to the model; the failed turn saved nothing more.
  ASSERT_TRUE(server_.wait_for_requests(1));
  EXPECT_NE(server_.requests()[0].body.find("earlier"), std::string::npos);
  // Saving writes to a file named after the id, not to b.json, from which the session was loaded.
  const std::string saved = testkit::read_file(home_ / ".zorvik/sessions/100-bbbbbbbb.json");
  // Spaces around the new name are removed, while the two inside it are kept.
  EXPECT_NE(saved.find("\"name\": \"New  name\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("the summary"), std::string::npos) << saved;  // the compacted history was saved
  // The summary has taken the place of the old messages, and the failed "hello" must not be saved
  // either.
  EXPECT_EQ(saved.find("said"), std::string::npos);
  EXPECT_EQ(saved.find("hello"), std::string::npos);

  // Resuming a session whose backend has no credentials ends the run.
  zorvik_test::Child r({"cli", "-r", "300"}, env());
  r.close_input();
  r.rest();
  // The prefix "300" finds the session, but the environment has no key for its backend, so the
  // program ends before it reads any input.
  EXPECT_EQ(r.wait(), 1);
  EXPECT_NE(r.err_text().find("恢复会话需要 anthropic 后端，但它的凭据没配好（用 zorvik cli 菜单填 Key）"),
            std::string::npos);
}

// A typed line whose bytes are not UTF-8 reaches the model with U+FFFD in their place and is
// saved so: the session lists and resumes. A file that older builds wrote with the raw bytes
// lists and resumes too.
TEST_F(Console, LinesThatAreNotUtf8ReachTheModelAndTheSessionAsReplacementCharacters) {
  // FF, FE and C3 each give one replacement. C3 announces a second byte, but 28 is no
  // continuation, so it survives as "(".
  const std::string replaced = "bad \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd( end";
  script_.add(sse({text("seen")}));
  zorvik_test::Child c({"cli"}, env());
  c.send("bad \xff\xfe\xc3\x28 end\n/quit\n");
  c.close_input();
  EXPECT_EQ(c.rest(), std::vector<std::string>{"seen"});
  // /quit ends the run before the end of input matters, and the session is saved by then.
  EXPECT_EQ(c.wait(), 0);
  ASSERT_TRUE(server_.wait_for_requests(1));
  EXPECT_NE(server_.requests()[0].body.find(replaced), std::string::npos) << server_.requests()[0].body;
  const auto files = session_files();
  ASSERT_EQ(files.size(), 1u);
  const std::string id = files[0].stem().string();
  // The file must hold the replacement characters and not the raw bytes, so that it remains valid
  // JSON text.
  EXPECT_NE(testkit::read_file(files[0]).find(replaced), std::string::npos);

  // Raw bytes sit in both the name and a message, so listing tests the one and resuming tests the
  // other.
  testkit::write_file(home_ / ".zorvik/sessions/old.json",
                      "{\"id\":\"10-0000old1\",\"name\":\"old \xff\",\"backend\":\"openai\",\"model\":\"m1\","
                      "\"updated\":1,\"history\":[{\"role\":\"user\",\"content\":\"old \xfe line\"}]}");
  zorvik_test::Child l({"cli", "--list"}, env());
  l.close_input();
  l.rest();
  EXPECT_EQ(l.wait(), 0);
  const std::string listed = l.err_text();
  // The session name is the typed line with its replacements, and the count of 2 covers the prompt
  // and the answer.
  EXPECT_NE(listed.find("  " + id.substr(0, 8) + "  " + replaced + "  · openai·m1 · 2 条\n"), std::string::npos)
      << listed;
  // The list shows the first eight characters of an id, so "10-0000old1" appears as "10-0000o".
  EXPECT_NE(listed.find("  10-0000o  old \xef\xbf\xbd  · openai·m1 · 1 条\n"), std::string::npos) << listed;

  // Both resume; their histories go back to the model.
  for (const std::string& query : {id, std::string("10-0000old1")}) {
    script_.add(sse({text("again")}));
    zorvik_test::Child r({"cli", "--resume", query}, env());
    r.send("next\n");
    r.close_input();
    EXPECT_EQ(r.rest(), std::vector<std::string>{"again"}) << query;
    EXPECT_EQ(r.wait(), 0) << r.err_text();
    EXPECT_NE(r.err_text().find("\x1b[32m✓ 已恢复会话 " + query.substr(0, 8)), std::string::npos) << r.err_text();
  }
  // One request came from the first run and one from each resume, so indexes 1 and 2 below follow
  // the order of the loop.
  ASSERT_TRUE(server_.wait_for_requests(3));
  EXPECT_NE(server_.requests()[1].body.find(replaced), std::string::npos);
  EXPECT_NE(server_.requests()[2].body.find("old \xef\xbf\xbd line"), std::string::npos);
}

// The console's failures read as its own texts, one session candidate a line.
TEST_F(Console, FailuresPrintTheirOwnTexts) {
  zorvik_test::Child none({"cli", "--continue"}, env());
  none.close_input();
  none.rest();
  EXPECT_EQ(none.wait(), 1);
  // Compares the complete error output, so a banner, a style code or a second line would fail the
  // test.
  EXPECT_EQ(none.err_text(), "Error: 没有任何已保存的会话\n");

  // The two ids differ only in their last character. The lists show eight characters, so both
  // candidates print as "100-aaaa" in the expected text.
  for (const char* id : {"100-aaaa0001", "100-aaaa0002"})
    testkit::write_file(home_ / ".zorvik/sessions" / (std::string(id) + ".json"),
                        std::string(R"({"id":")") + id + R"(","name":"n","backend":"openai","model":"m1",)" +
                            R"("updated":1,"history":[]})");
  // "100" is a prefix of both ids, so the program must ask for a longer one and not choose by
  // itself.
  zorvik_test::Child both({"cli", "--resume", "100"}, env());
  both.close_input();
  both.rest();
  EXPECT_EQ(both.wait(), 1);
  EXPECT_EQ(both.err_text(),
            "Error: 「100」匹配到多段会话，请给更长的前缀：\n100-aaaa  n  · openai·m1 · 0 条\n"
            "100-aaaa  n  · openai·m1 · 0 条\n");

  // A cause follows its message.
  auto e = env();
  // The full id finds exactly one session, which leaves the missing key as the only reason to
  // fail.
  e.erase("ZORVIK_OPENAI_API_KEY");
  zorvik_test::Child r({"cli", "--resume", "100-aaaa0001"}, e);
  r.close_input();
  r.rest();
  EXPECT_EQ(r.wait(), 1);
  const std::string err = r.err_text();
  // The text ends in a colon and a space, where the cause follows. The cause itself is not fixed
  // here.
  EXPECT_TRUE(err.starts_with("Error: 恢复会话需要 openai 后端，但它的凭据没配好（用 zorvik cli 菜单填 Key）: "))
      << err;
  // The error must read as a sentence and not as a printed data structure.
  EXPECT_EQ(err.find("Error {"), std::string::npos) << err;
}

// Procfs reached through mounts the path does not show: the agent's own folder bound elsewhere,
// a second procfs mount, a process file bound over a plain file and over an entry of /proc.
// The mounts are made in a mount namespace of the run's own (skipped where that is not allowed).
TEST_F(Console, ProcessFilesStayRefusedThroughBindMountsAndASecondProcfs) {
  // Tries the same unshare command first, so a machine that does not permit it skips the test
  // instead of failing it.
  if (std::system("unshare -m true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no mount namespace here";
  // The paths stand for a bound process folder, a second procfs and an ordinary file that gets
  // covered by a mount.
  const auto bound = home_ / "bound", second = home_ / "procfs", plain = home_ / "plain.txt";
  std::filesystem::create_directories(bound);
  std::filesystem::create_directories(second);
  testkit::write_file(plain, "plain");
  const std::string refused = "refused: the path names a process";
  // One read per disguise: the bound folder, the second procfs, the covered plain file and the
  // covered entry of /proc. The fifth, /proc/version, names no process and must still work, so
  // refusing everything under /proc would fail the test.
  script_.add(sse({read_file_call("c1", (bound / "environ").string())}));
  script_.add(sse({read_file_call("c2", (second / "self/environ").string())}));
  script_.add(sse({read_file_call("c3", plain.string())}));
  script_.add(sse({read_file_call("c4", "/proc/loadavg")}));
  script_.add(sse({read_file_call("c5", "/proc/version")}));
  script_.add(sse({text("done")}));
  // env -i starts from an empty environment, so only the listed variables can show up in the
  // environ file. The values are put in single quotes and must not contain one. The mount script
  // is in single quotes too, so the inner shell expands $$ and not the outer one.
  std::string command = "env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  for (const auto& [k, v] : env()) command += " " + k + "='" + v + "'";
  // $$ is the shell, which becomes the agent by exec: its own folder is the one bound.
  command += " unshare -m sh -c 'mount --make-rprivate / && mount --bind /proc/$$ " + bound.string() +
             " && mount -t proc proc " + second.string() + " && mount --bind /proc/$$/environ " + plain.string() +
             " && mount --bind /proc/$$/environ /proc/loadavg && exec " + ZORVIK_BIN + " cli look' >" +
             (home_ / "out.txt").string() + " 2>&1";
  // On failure the captured output is shown, which tells a failed mount from a failed run.
  ASSERT_EQ(std::system(command.c_str()), 0) << testkit::read_file(home_ / "out.txt");
  // Five tool calls and the closing answer make six requests.
  ASSERT_TRUE(server_.wait_for_requests(6));
  const auto requests = server_.requests();
  // The name of the key variable would be in any environ file that was read, so finding it in a
  // request means that a refusal did not hold.
  for (const auto& r : requests) EXPECT_EQ(r.body.find("ZORVIK_OPENAI_API_KEY"), std::string::npos) << r.body;
  // The last request carries the whole conversation, so the results of all five reads can be
  // checked in it.
  const std::string& last = requests[5].body;
  std::size_t refusals = 0;
  // Starts again one character after each hit, which counts the separate refusals in the body.
  for (auto at = last.find(refused); at != std::string::npos; at = last.find(refused, at + 1)) ++refusals;
  // Exactly four: fewer means that a disguise worked, more means that the harmless read was
  // refused as well.
  EXPECT_EQ(refusals, 4u) << last;
  EXPECT_NE(last.find("Linux version"), std::string::npos) << last;
}

}  // namespace
