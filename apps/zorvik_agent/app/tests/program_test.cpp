// The built program, run as a child process through pipes with a private HOME: the exact
// lines of the RPC mode and the exit statuses of the command line.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_process.hpp"

extern char** environ;

namespace {

using zorvik_test::Child;

// Gives each test a home directory of its own, named after the process id and the test, so that
// test processes running side by side do not share files. TearDown removes it with all its
// contents.
class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() / ("zorvik_home_" + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(home_);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }
  // HOME and NO_COLOR are assigned last and so win over the same names in `extra`. A non-empty
  // NO_COLOR makes log::init choose the colourless mode, which keeps the standard-error text plain
  // for the searches below.
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) {
    extra["HOME"] = home_.string();
    extra["NO_COLOR"] = "1";
    return extra;
  }
  // Runs `rpc` with the whole input, closes it, and gives every output line and the status.
  std::pair<std::vector<std::string>, int> batch(std::string input, std::map<std::string, std::string> extra) {
    Child c({"rpc"}, env(std::move(extra)));
    c.send(input);
    c.close_input();
    // The output is drained before the wait: a child blocked on writing to a full pipe would never
    // exit.
    auto lines = c.rest();
    return {lines, c.wait()};
  }
  // Runs `rpc`, sends `input`, reads up to the line that contains `marker`, then closes the
  // input: the end of input during a turn would cancel it. Nothing follows the marker.
  std::pair<std::vector<std::string>, int> session(std::string input, std::string_view marker,
                                                   std::map<std::string, std::string> extra) {
    Child c({"rpc"}, env(std::move(extra)));
    c.send(input);
    auto lines = c.lines_until(marker);
    c.close_input();
    // This has to be an EXPECT, because the ASSERT macros return without a value and do not
    // compile in a function that returns one.
    EXPECT_EQ(c.rest(), std::vector<std::string>{});
    return {lines, c.wait()};
  }
  std::filesystem::path home_;
};

// In a raw literal the backslashes stay as they are, so this holds the JSON escapes for quote and
// line feed, not the characters themselves. The program must escape its output in the same way.
const char* const kUserStart =
    R"({"type":"message_start","message":{"role":"user","content":[{"type":"text","text":"hello \"you\"\n"}]}})";

// Fixes the whole order of one turn: the prompt's response, agent_start, the user message, the
// assistant message, agent_end and agent_settled. The assistant message opens with empty content,
// grows by one delta and ends with the full text, which is "echo: " plus the prompt.
TEST_F(Program, EchoPromptTranscript) {
  auto [lines, status] = session(R"({"type":"prompt","message":"hello \"you\"\n"})"
                                 "\n",
                                 "agent_settled", {{"ZORVIK_BACKEND", "echo"}});
  const std::vector<std::string> want = {
      R"({"type":"response","command":"prompt","success":true})",
      R"({"type":"agent_start"})",
      kUserStart,
      R"({"type":"message_end","message":{"role":"user","content":[{"type":"text","text":"hello \"you\"\n"}]}})",
      R"({"type":"message_start","message":{"role":"assistant","content":[]}})",
      R"({"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":"echo: hello \"you\"\n"}})",
      R"({"type":"message_end","message":{"role":"assistant","content":[{"type":"text","text":"echo: hello \"you\"\n"}]}})",
      R"({"type":"agent_end","willRetry":false})",
      R"({"type":"agent_settled"})"};
  EXPECT_EQ(lines, want);
  EXPECT_EQ(status, 0);
}

// Shows the two ways a prompt is refused, all in one process, so each refusal must also leave the
// loop ready for the next command.
TEST_F(Program, RefusalsOnEcho) {
  Child c({"rpc"}, env({{"ZORVIK_BACKEND", "echo"}}));
  c.send(R"({"type":"prompt","message":"x","images":["img"]})"
         "\n");
  // Images are refused at once, with one failed response and no agent_settled. A further line
  // would be collected by the first lines_until below and break its comparison.
  EXPECT_EQ(
      c.line(),
      R"({"type":"response","command":"prompt","success":false,"error":"当前 zorvik 暂不支持图片输入，请移除图片后重试"})");
  // These options are refused later: the prompt is first answered with success, then a second
  // response carries the error and agent_settled closes it. No agent_start appears, so no turn has
  // run.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"type":"prompt","message":"x","reasoningEffort":"high"})", "当前 echo 后端不支持努力等级或 Fast"},
      {R"({"type":"prompt","message":"x","fast":true})", "当前 echo 后端不支持努力等级或 Fast"},
      {R"({"type":"prompt","message":"x","webSearch":"on"})",
       "当前 echo 后端不支持原生联网搜索；请选择 ChatGPT 或官方 Anthropic，或改为自动"},
  };
  for (const auto& [cmd, text] : refused) {
    c.send(std::string(cmd) + "\n");
    EXPECT_EQ(c.lines_until("agent_settled"),
              (std::vector<std::string>{
                  R"({"type":"response","command":"prompt","success":true})",
                  std::string(R"({"type":"response","command":"prompt","success":false,"error":")") + text + "\"}",
                  R"({"type":"agent_settled"})"}));
  }
  // Fast off alone is accepted and runs the turn.
  c.send(R"({"type":"prompt","message":"y","fast":false,"webSearch":"off"})"
         "\n");
  auto turn = c.lines_until("agent_settled");
  // The same nine lines as in EchoPromptTranscript: one response, agent_start, two for the user
  // message, three for the assistant message, agent_end and agent_settled.
  EXPECT_EQ(turn.size(), 9u);
  c.close_input();
  EXPECT_EQ(c.rest(), std::vector<std::string>{});
  EXPECT_EQ(c.wait(), 0);
}

// The first seven lines give no output at all: text that is not JSON, an empty and a blank line,
// an array, a type in the wrong case, an object without a type, and an abort with no turn running.
// Only the last two commands are answered. The numeric provider is treated as an empty one, which
// is why the first error ends right after its last word and a space.
TEST_F(Program, BadInputIsDroppedAndTheLoopGoesOn) {
  auto [lines, status] = batch(
      "not json\n\n   \n[1]\n{\"type\":\"Prompt\"}\n{\"message\":1}\n{\"type\":\"abort\"}\n"
      "{\"type\":\"set_model\",\"provider\":1}\n{\"type\":\"get_available_models\"}\n",
      {{"ZORVIK_BACKEND", "echo"}});
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          R"({"type":"response","command":"set_model","success":false,"error":"模型 provider 不匹配：当前为 echo，请求为 "})",
          R"({"type":"response","command":"get_available_models","success":false})"}));
  EXPECT_EQ(status, 0);
}

// Sends the same five commands to each backend and so pins the order of the checks: the provider
// must match before the model id is looked at. The second listing shows whether the switch took
// effect.
TEST_F(Program, ModelCommandsOfEveryBackendWithoutNetwork) {
  const std::string cmds =
      "{\"type\":\"get_available_models\"}\n"
      "{\"type\":\"set_model\",\"provider\":\"other\",\"modelId\":\"m\"}\n"
      "{\"type\":\"set_model\",\"provider\":\"P\",\"modelId\":\" \"}\n"
      "{\"type\":\"set_model\",\"provider\":\"P\",\"modelId\":\" next \"}\n"
      "{\"type\":\"get_available_models\"}\n";
  // Puts the backend's own name in place of each quoted P, three characters with the quotes. The
  // search starts again from the front each time and ends because no name used here is P itself.
  auto for_kind = [&](std::string kind) {
    std::string c = cmds;
    for (auto p = c.find("\"P\""); p != std::string::npos; p = c.find("\"P\"")) c.replace(p, 3, "\"" + kind + "\"");
    return c;
  };
  {
    // Echo has no models, yet a blank id still gets the blank-id error: that check comes before
    // the one for switchable models.
    auto [lines, status] = batch(for_kind("echo"), {{"ZORVIK_BACKEND", "echo"}});
    EXPECT_EQ(
        lines,
        (std::vector<std::string>{
            R"({"type":"response","command":"get_available_models","success":false})",
            R"({"type":"response","command":"set_model","success":false,"error":"模型 provider 不匹配：当前为 echo，请求为 other"})",
            R"({"type":"response","command":"set_model","success":false,"error":"模型 id 不能为空"})",
            R"({"type":"response","command":"set_model","success":false,"error":"echo 后端没有可切换模型"})",
            R"({"type":"response","command":"get_available_models","success":false})"}));
    EXPECT_EQ(status, 0);
  }
  {
    // The key only has to be present for startup to succeed; StartupFailureWritesNothingOnStdout
    // runs the same backend without it. The successful switch returns the id with its spaces, as
    // it was sent, while the listing after it shows the trimmed "next".
    auto [lines, status] = batch(for_kind("openai"), {{"ZORVIK_BACKEND", "openai"}, {"ZORVIK_OPENAI_API_KEY", "k"}});
    EXPECT_EQ(
        lines,
        (std::vector<std::string>{
            R"({"type":"response","command":"get_available_models","success":true,"data":{"models":[{"provider":"openai","id":"gpt-4o-mini","name":"gpt-4o-mini（zorvik·openai）","input":["text"],"reasoningEfforts":[],"defaultReasoningEffort":null,"supportsFast":false}]}})",
            R"({"type":"response","command":"set_model","success":false,"error":"模型 provider 不匹配：当前为 openai，请求为 other"})",
            R"({"type":"response","command":"set_model","success":false,"error":"模型 id 不能为空"})",
            R"({"type":"response","command":"set_model","success":true,"data":{"provider":"openai","modelId":" next "}})",
            R"({"type":"response","command":"get_available_models","success":true,"data":{"models":[{"provider":"openai","id":"next","name":"next（zorvik·openai）","input":["text"],"reasoningEfforts":[],"defaultReasoningEffort":null,"supportsFast":false}]}})"}));
    EXPECT_EQ(status, 0);
  }
  {
    auto [lines, status] =
        batch(for_kind("anthropic"), {{"ZORVIK_BACKEND", "anthropic"}, {"ZORVIK_ANTHROPIC_API_KEY", "k"}});
    // An ASSERT, since the checks below index into the lines and would read past the end of a
    // shorter answer.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[0].find(R"("id":"claude-sonnet-4-6")"), std::string::npos);
    EXPECT_EQ(
        lines[3],
        R"({"type":"response","command":"set_model","success":true,"data":{"provider":"anthropic","modelId":" next "}})");
    EXPECT_NE(lines[4].find(R"("id":"next")"), std::string::npos);
  }
  {
    // The subscription catalogue cannot be read here: the answer falls back to the current
    // model, and that one-model list then decides every switch.
    auto [lines, status] = batch(for_kind("chatgpt"), {{"ZORVIK_BACKEND", "chatgpt"}});
    // A blank id meets the catalogue check here, not the blank-id error. Ids are compared and
    // quoted untrimmed: the id of one space stands between the message's own two spaces, which
    // makes three in a row. As every switch fails, the second listing equals the first.
    EXPECT_EQ(
        lines,
        (std::vector<std::string>{
            R"({"type":"response","command":"get_available_models","success":true,"data":{"models":[{"provider":"chatgpt","id":"gpt-5.5","name":"gpt-5.5（zorvik·chatgpt）","input":["text"],"reasoningEfforts":["low","medium","high","xhigh"],"defaultReasoningEffort":"medium","supportsFast":true}]}})",
            R"({"type":"response","command":"set_model","success":false,"error":"模型 provider 不匹配：当前为 chatgpt，请求为 other"})",
            R"({"type":"response","command":"set_model","success":false,"error":"模型   不在当前 ChatGPT 订阅账号的可用目录中"})",
            R"({"type":"response","command":"set_model","success":false,"error":"模型  next  不在当前 ChatGPT 订阅账号的可用目录中"})",
            R"({"type":"response","command":"get_available_models","success":true,"data":{"models":[{"provider":"chatgpt","id":"gpt-5.5","name":"gpt-5.5（zorvik·chatgpt）","input":["text"],"reasoningEfforts":["low","medium","high","xhigh"],"defaultReasoningEffort":"medium","supportsFast":true}]}})"}));
  }
  {
    // Without an earlier catalogue the switch must read one, and says so when it cannot.
    auto [lines, status] = batch("{\"type\":\"set_model\",\"provider\":\"chatgpt\",\"modelId\":\"gpt-5.5\"}\n",
                                 {{"ZORVIK_BACKEND", "chatgpt"}});
    ASSERT_EQ(lines.size(), 1u);
    // Only the start is compared; the cause that follows the colon is left open.
    EXPECT_TRUE(lines[0].starts_with(
        R"({"type":"response","command":"set_model","success":false,"error":"无法校验 ChatGPT 订阅模型：)"))
        << lines[0];
  }
}

// The listing request is sent last and serves as the marker: its answer must be the final line,
// directly after an agent_settled, so it waits until both prompts are done.
TEST_F(Program, PromptsSentDuringATurnQueueAndSettleOnce) {
  auto [lines, status] = session(
      "{\"type\":\"prompt\",\"message\":\"a\"}\n{\"type\":\"prompt\",\"message\":\"b\"}\n"
      "{\"type\":\"get_available_models\"}\n",
      "get_available_models", {{"ZORVIK_BACKEND", "echo"}});
  EXPECT_EQ(status, 0);
  // Counts whole lines that are equal to the text, not lines that merely contain it.
  auto count = [&](std::string_view s) { return std::count(lines.begin(), lines.end(), std::string(s)); };
  EXPECT_EQ(lines.back(), R"({"type":"response","command":"get_available_models","success":false})");
  EXPECT_EQ(lines[lines.size() - 2], R"({"type":"agent_settled"})");
  EXPECT_EQ(count(R"({"type":"agent_start"})"), 2);
  EXPECT_EQ(count(R"({"type":"response","command":"prompt","success":true})"), 2);
  // Whether "b" arrived while "a" ran depends on timing. When it did, it was announced,
  // withdrawn right before its own turn, and the agent settled only once.
  auto second_start = std::find(lines.rbegin(), lines.rend(), R"({"type":"agent_start"})");
  // The search ran from the back, so second_start is the last agent_start, and std::next on a
  // reverse iterator steps towards the front: it names the line printed just before that start.
  if (count(R"({"type":"queue_update","steering":[],"followUp":["b"]})") == 1) {
    EXPECT_EQ(*std::next(second_start), R"({"type":"queue_update","steering":[],"followUp":[]})");
    EXPECT_EQ(count(R"({"type":"agent_settled"})"), 1);
  } else {
    // Here "b" came after "a" had settled, so the two turns settled separately.
    EXPECT_EQ(count(R"({"type":"agent_settled"})"), 2);
  }
}

// Without a key the openai backend fails before it serves any command. Standard output belongs to
// the protocol and must stay empty, so the failure shows only in the exit status and on standard
// error.
TEST_F(Program, StartupFailureWritesNothingOnStdout) {
  Child c({"rpc"}, env({{"ZORVIK_BACKEND", "openai"}}));
  c.close_input();
  EXPECT_EQ(c.rest(), std::vector<std::string>{});
  EXPECT_EQ(c.wait(), 1);
  std::string err = c.err_text();
  // The first "Error: " is written by run_program, the rest by debug_render from the record that
  // internal_error builds: a fixed message, with the real cause as escaped text inside Some(...).
  // The expected text stops in the middle of the cause.
  EXPECT_NE(err.find("Error: Error { code: -32603 (Internal error), message: \"Internal error\", data: "
                     "Some(\"ZORVIK_BACKEND=openai 需要 ZORVIK_OPENAI_API_KEY"),
            std::string::npos)
      << err;
}

// A line that is not UTF-8 is dropped like one that is not JSON: the conversation goes on.
TEST_F(Program, InvalidUtf8LineIsDroppedAndTheLoopGoesOn) {
  // Three prompts fail in different ways: a raw 0xff byte, an escape JSON does not know, and half
  // of a surrogate pair. Had one been accepted, its prompt response would show up among the lines.
  auto [lines, status] = batch(
      "{\"type\":\"prompt\",\"message\":\"\xff\"}\n{\"type\":\"prompt\",\"message\":\"\\q\"}\n"
      "{\"type\":\"prompt\",\"message\":\"\\ud800\"}\n{\"type\":\"get_available_models\"}\n",
      {{"ZORVIK_BACKEND", "echo"}});
  EXPECT_EQ(lines, std::vector<std::string>{R"({"type":"response","command":"get_available_models","success":false})"});
  EXPECT_EQ(status, 0);
}

// The input reader finishes its last hand-over just as the loop returns and the program
// tears its runtime down; that moment must never touch what is gone. Many short runs in
// parallel, each ended by the end of its input, all exit 0.
TEST_F(Program, EndOfInputExitsCleanlyEveryTime) {
  // All ten children of a round are started and have their input closed before the first is waited
  // for, so their shutdowns overlap. Six rounds make 60 exits.
  for (int batch = 0; batch < 6; ++batch) {
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < 10; ++i) {
      children.push_back(std::make_unique<Child>(std::vector<std::string>{"rpc"}, env({{"ZORVIK_BACKEND", "echo"}})));
      children.back()->close_input();
    }
    for (auto& c : children) {
      c->rest();
      EXPECT_EQ(c->wait(), 0) << "batch " << batch;
    }
  }
}

// The value is trimmed and counted in characters, not bytes: " 你好 " is four characters and eight
// bytes, but is logged as 2. The blank value is two spaces long, so a program that logged it
// untrimmed would also print chars=2 and fail the check.
TEST_F(Program, HostSystemPromptIsLoggedOnlyWhenNotBlank) {
  for (const auto& [value, logged] : std::vector<std::pair<std::string, bool>>{{"  ", false}, {" 你好 ", true}}) {
    Child c({"rpc"}, env({{"ZORVIK_BACKEND", "echo"}, {"ZORVIK_SYSTEM_PROMPT", value}}));
    c.close_input();
    c.rest();
    EXPECT_EQ(c.wait(), 0);
    std::string err = c.err_text();
    EXPECT_EQ(err.find("已注入宿主 system prompt（ZORVIK_SYSTEM_PROMPT） chars=2") != std::string::npos, logged) << err;
    // The ready line is expected for both values, which shows that the log itself was working when
    // the prompt line is absent.
    EXPECT_NE(err.find("Quillmarch JSONL RPC 模式已就绪 backend=echo"), std::string::npos);
  }
}

TEST_F(Program, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_prefix;  // start of standard output
  };
  // Help and version go to standard output with status 0. Unknown commands, surplus words, options
  // of another mode, an option without its value and an argument that is not UTF-8 all end with
  // status 2.
  const Case cases[] = {
      {{"--version"}, 0, "zorvik 0.1.0\n"},
      {{"help"}, 0, "zorvik AI agent（ACP server + 内置 CLI）\nUsage: zorvik"},
      {{"--help"}, 0, "zorvik AI agent（ACP server + 内置 CLI）\nUsage: zorvik"},
      {{"help", "rpc"}, 0, "Quillmarch JSONL RPC server\nUsage: zorvik rpc"},
      {{"rpc", "--help"}, 0, "Quillmarch JSONL RPC server"},
      {{"bogus"}, 2, ""},
      {{"help", "bogus"}, 2, ""},
      {{"acp", "--no-open"}, 2, ""},
      {{"rpc", "extra"}, 2, ""},
      {{"cli", "two", "words"}, 2, ""},
      {{"cli", "--resume"}, 2, ""},
      {{"cli", "\xff"}, 2, ""},
      {{"login", "--yolo"}, 2, ""},
  };
  for (const auto& c : cases) {
    Child child(c.args, env());
    child.close_input();
    std::string out;
    // Each line gets its newline back, so that prefixes spanning two lines can match. A timeout
    // ends the loop like the end of output does.
    for (std::string l = child.line(); l != "<eof>" && l != "<timeout>"; l = child.line()) out += l + "\n";
    EXPECT_EQ(child.wait(), c.status) << c.args[0];
    EXPECT_TRUE(out.starts_with(c.out_prefix)) << c.args[0] << ": " << out;
    // The empty prefix of these cases matches any output, so the check that nothing was printed is
    // made here; the usage text must be on standard error.
    if (c.status == 2) {
      EXPECT_TRUE(out.empty());
      std::string err = child.err_text();
      EXPECT_NE(err.find("Usage: zorvik"), std::string::npos) << err;
    }
  }
}

// Follows a process two levels down: the agent starts the configured server, and that server
// starts a child and logs its process id. Closing the agent's input must end that child as well.
TEST_F(Program, EndOfInputEndsTheConfiguredServersGroups) {
  const auto log = home_ / "mcp.log";
  const auto config = home_ / "mcp.json";
  // ZORVIK_TEST_MCP_SERVER has to expand to a string literal, because it is joined to the raw
  // literals around it. The stream is a temporary, so the file is flushed and closed before the
  // agent starts.
  std::ofstream(config) << R"({"mcpServers":{"g":{"command":")" ZORVIK_TEST_MCP_SERVER
                        << R"(","args":["--grandchild"],"env":{"ZORVIK_TEST_MCP_LOG":")" << log.string() << R"("}}}})";
  Child c({"rpc"}, env({{"ZORVIK_BACKEND", "echo"}, {"ZORVIK_MCP_CONFIG", config.string()}}));
  std::string text;
  // Rereads the log for up to 300 rounds of 10 ms, about three seconds, until the process id is
  // there.
  for (int i = 0; i < 300 && text.find("grandchild ") == std::string::npos; ++i) {
    std::ifstream f(log);
    text.assign(std::istreambuf_iterator<char>(f), {});
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(text.find("grandchild "), std::string::npos);
  // "grandchild " is 11 characters long; stoi stops at the first character after the digits.
  const pid_t grandchild = std::stoi(text.substr(text.find("grandchild ") + 11));
  // It must be seen alive first, or its absence later would prove nothing.
  ASSERT_TRUE(zorvik_test::process_alive(grandchild));
  c.close_input();
  c.rest();
  EXPECT_EQ(c.wait(), 0);
  bool gone = false;
  // The test is not the parent of this process and cannot wait for it, so it polls for about one
  // second.
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = !zorvik_test::process_alive(grandchild);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "an MCP server's own child outlived the agent";
}

}  // namespace
