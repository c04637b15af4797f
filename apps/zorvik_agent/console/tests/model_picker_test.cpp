// "/model" and "/key" in process on a pseudo-terminal, with the keychain in memory: the
// candidates from the OpenAI-compatible listing, the choice saved and the backend rebuilt, a
// key typed hidden into the keychain and never into the file; and the candidate rules.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <keychain/keychain.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>
#include <zorvik/console.hpp>
#include <zorvik/model_picker.hpp>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace zorvik;

class Vars {
 public:
  void set(const char* n, const std::string& v) {
    keep(n);
    ::setenv(n, v.c_str(), 1);
  }
  void unset(const char* n) {
    keep(n);
    ::unsetenv(n);
  }
  ~Vars() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      if (it->second)
        ::setenv(it->first, it->second->c_str(), 1);
      else
        ::unsetenv(it->first);
  }

 private:
  void keep(const char* n) {
    const char* v = std::getenv(n);
    saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

class Picker : public ::testing::Test {
 protected:
  void SetUp() override {
    vars_.set("HOME", home_.path().string());
    vars_.set("ZORVIK_CONFIG_JSON", (home_ / "config.json").string());
    vars_.set("ZORVIK_SESSIONS_DIR", (home_ / "sessions").string());
    vars_.set("ZORVIK_AUTH_JSON", (home_ / "auth.json").string());
    vars_.set("ZORVIK_OPENAI_API_KEY", "sk-open");
    vars_.set("ZORVIK_OPENAI_BASE_URL", server_.url() + "/v1//");
    for (const char* n : {"ZORVIK_BACKEND", "ZORVIK_OPENAI_MODEL", "ZORVIK_ANTHROPIC_API_KEY", "ZORVIK_MCP_CONFIG",
                          "ZORVIK_SKILLS_DIR", "ZORVIK_CHATGPT_MODEL"})
      vars_.unset(n);
    store_ = std::make_shared<keychain::MemoryKeychain>();
    menu::set_api_key_store(store_);
  }
  void TearDown() override {
    menu::set_api_key_store(nullptr);
    cli::set_streams({});
  }
  Vars vars_;
  testkit::TempDir home_{"zorvik-picker"};
  testkit::HttpServer server_;
  std::shared_ptr<keychain::MemoryKeychain> store_;
};

template <class T>
T picker_run_sync(asio::awaitable<T> aw) {
  asio::io_context io;
  auto fut = asio::co_spawn(io, std::move(aw), asio::use_future);
  io.run();
  return fut.get();
}

TEST_F(Picker, CandidatesInOrderWithTheirLabelsAndPreselection) {
  server_.reply_to("GET", "/v1/models",
                   testkit::HttpReply::json(R"({"data":[{"id":"m-a"},{"name":"no id"},{"id":"m-b"}]})"));
  vars_.set("ZORVIK_ANTHROPIC_API_KEY", "");
  testkit::write_file(home_ / "auth.json", "not even json");
  cli::Config c;
  c.backend = "openai";
  c.model = "m-b";
  auto got = picker_run_sync(menu::model_choices(c));
  const std::string host = server_.url().substr(7);
  std::vector<std::string> labels;
  for (const auto& m : got) labels.push_back(m.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"m-a  ·  openai · " + host, "m-b  ·  openai · " + host,
                                              "gpt-5.5  ·  ChatGPT 订阅", "claude-sonnet-4-6  ·  anthropic",
                                              "echo  ·  离线回声（测试用）"}));
  EXPECT_EQ(got[0].base_url, server_.url() + "/v1//");
  EXPECT_FALSE(got[2].base_url);
  EXPECT_EQ(menu::preselected_choice(got, c), 1u);
  ASSERT_TRUE(server_.wait_for_requests(1));
  EXPECT_EQ(server_.requests()[0].target, "/v1/models");
  EXPECT_EQ(server_.requests()[0].header("Authorization"), "Bearer sk-open");

  // A failing listing: the configured model stands in for it.
  server_.reply_to("GET", "/v1/models", testkit::HttpReply::text("down", 500));
  std::filesystem::remove(home_ / "auth.json");
  vars_.unset("ZORVIK_ANTHROPIC_API_KEY");
  c.model = "m1";
  got = picker_run_sync(menu::model_choices(c));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].label, "m1  ·  openai · " + host + "（当前配置）");
  EXPECT_EQ(menu::preselected_choice(got, c), 0u);
}

// The console on a pseudo-terminal: input and standard error are the terminal, standard
// output a pipe.
class Terminal {
 public:
  Terminal() {
    winsize ws{40, 120, 0, 0};
    EXPECT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
    EXPECT_EQ(::pipe2(out_, O_CLOEXEC | O_NONBLOCK), 0);
    cli::set_streams({slave_, out_[1], slave_});
  }
  ~Terminal() {
    for (int fd : {master_, slave_, out_[0], out_[1]}) ::close(fd);
  }
  void type(std::string_view s) { ASSERT_EQ(::write(master_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  std::string until(std::string_view marker) {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    for (;;) {
      if (auto at = buf_.find(marker); at != std::string::npos) {
        std::string out = buf_.substr(0, at + marker.size());
        buf_.erase(0, at + marker.size());
        return out;
      }
      pollfd p{master_, POLLIN, 0};
      if (std::chrono::steady_clock::now() > deadline || ::poll(&p, 1, 15000) <= 0) {
        ADD_FAILURE() << "no " << marker << " in:\n" << buf_;
        return std::exchange(buf_, {});
      }
      char b[4096];
      const ssize_t n = ::read(master_, b, sizeof b);
      if (n <= 0) return std::exchange(buf_, {});
      buf_.append(b, static_cast<std::size_t>(n));
    }
  }

 private:
  int master_ = -1, slave_ = -1, out_[2]{-1, -1};
  std::string buf_;
};

TEST_F(Picker, ModelAndKeyCommandsOnATerminal) {
  server_.reply_to("GET", "/v1/models", testkit::HttpReply::json(R"({"data":[{"id":"m-a"},{"id":"m-b"}]})"));
  Terminal t;
  std::thread console([] {
    auto r = picker_run_sync(
        cli::run_repl(provider::Backend{provider::EchoBackend{}}, std::nullopt, false, cli::ApprovalPolicy::Default));
    EXPECT_TRUE(r) << r.error().message;
  });
  const std::string prompt = "\x1b[36m›\x1b[0m ";
  t.until(prompt);

  t.type("/model\n");
  const std::string list = t.until("echo  ·  离线回声（测试用）");
  EXPECT_NE(list.find("\x1b[2m正在查询可用模型…\x1b[0m"), std::string::npos);
  EXPECT_NE(list.find("挑一个模型"), std::string::npos);
  EXPECT_NE(list.find("m-a  ·  openai · "), std::string::npos);
  t.type("\x1b[B\r");
  EXPECT_NE(t.until(prompt).find("\x1b[32m✓ 已切到 m-b\x1b[0m"), std::string::npos);
  const std::string file = testkit::read_file(home_ / "config.json");
  EXPECT_EQ(file, "{\n  \"backend\": \"openai\",\n  \"model\": \"m-b\",\n  \"base_url\": \"" + server_.url() +
                      "/v1//\",\n  \"web_search\": false,\n  \"api_keys\": {}\n}");
  t.type("/config\n");
  EXPECT_NE(t.until(prompt).find("后端 openai(自研 API-key loop) · 模型 m-b · 联网搜索 关 · 未开始会话"),
            std::string::npos);

  t.type("/key\n");
  t.until("chatgpt");
  t.type("\x1b[B\r");  // from the preselected "openai" down to "anthropic"
  t.until("anthropic 的 API Key（隐藏输入）: ");
  t.type("\n");  // an empty entry asks again
  t.until("anthropic 的 API Key（隐藏输入）: ");
  t.type("sk-ant-typed\n");
  const std::string saved = t.until(prompt);
  EXPECT_NE(saved.find("\x1b[32m✓ 已保存\x1b[0m"), std::string::npos);
  EXPECT_EQ(saved.find("sk-ant-typed"), std::string::npos) << "the key was echoed";
  auto key = store_->read(menu::kKeychainService, "anthropic");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->view(), "sk-ant-typed");
  EXPECT_EQ(testkit::read_file(home_ / "config.json").find("sk-"), std::string::npos);

  // The keychain gone: the key is not saved anywhere and the console says so.
  store_->fail_with("no keyring here");
  t.type("/key\n");
  t.until("chatgpt");
  t.type("\r");
  t.until("openai 的 API Key（隐藏输入）: ");
  t.type("sk-lost\n");
  const std::string failed = t.until(prompt);
  EXPECT_NE(failed.find("\x1b[31m✗ 写配置失败 "), std::string::npos) << failed;
  EXPECT_EQ(testkit::read_file(home_ / "config.json").find("sk-"), std::string::npos);

  // Without keys to move, the settings still save while the keychain is away.
  t.type("/web\n");
  EXPECT_NE(t.until(prompt).find("\x1b[32m✓ 联网搜索 开（本会话即时生效，已存 config）\x1b[0m"), std::string::npos);
  store_->fail_with("");
  t.type("/web\n");
  EXPECT_NE(t.until(prompt).find("\x1b[32m✓ 联网搜索 关（本会话即时生效，已存 config）\x1b[0m"), std::string::npos);
  t.type("/quit\n");
  console.join();
}

TEST_F(Picker, NoModelsAtAllPrintsTheNoticeAndNoList) {
  vars_.unset("ZORVIK_OPENAI_API_KEY");
  Terminal t;
  std::thread console([] {
    auto r = picker_run_sync(
        cli::run_repl(provider::Backend{provider::EchoBackend{}}, std::nullopt, false, cli::ApprovalPolicy::Default));
    EXPECT_TRUE(r);
  });
  const std::string prompt = "\x1b[36m›\x1b[0m ";
  t.until(prompt);
  t.type("/model\n");
  const std::string out = t.until(prompt);
  EXPECT_NE(
      out.find("\x1b[33m还没接入任何模型。用 \x1b[1m/key\x1b[0m\x1b[33m 填 API Key，或 \x1b[1m/login\x1b[0m\x1b[33m "
               "登录 ChatGPT 订阅，再回来 \x1b[1m/model\x1b[0m\x1b[33m 挑。\x1b[0m"),
      std::string::npos)
      << out;
  EXPECT_EQ(out.find("挑一个模型"), std::string::npos);
  t.type("/quit\n");
  console.join();
}

TEST_F(Picker, ABackendTheSettingsCannotBuildKeepsTheOldOneOrEndsTheConsoleOnNew) {
  server_.reply_to("GET", "/v1/models", testkit::HttpReply::json(R"({"data":[{"id":"m-a"}]})"));
  vars_.set("ZORVIK_BACKEND", "anthropic");  // named by the environment, without its key
  Terminal t;
  std::expected<void, Error> result;
  std::thread console([&] {
    result = picker_run_sync(
        cli::run_repl(provider::Backend{provider::EchoBackend{}}, std::nullopt, false, cli::ApprovalPolicy::Default));
  });
  const std::string prompt = "\x1b[36m›\x1b[0m ";
  t.until(prompt);
  t.type("/model\n");
  t.until("echo  ·  离线回声（测试用）");
  t.type("\r");
  const std::string picked = t.until(prompt);
  EXPECT_NE(picked.find("\x1b[32m✓ 已切到 m-a\x1b[0m"), std::string::npos);
  EXPECT_NE(picked.find("\x1b[31m✗ 新配置不可用: ZORVIK_BACKEND=anthropic 需要 ZORVIK_ANTHROPIC_API_KEY"),
            std::string::npos)
      << picked;
  t.type("/config\n");
  EXPECT_NE(t.until(prompt).find("后端 echo · 模型 -"), std::string::npos);
  t.type("/new\n");
  console.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("ZORVIK_BACKEND=anthropic 需要 ZORVIK_ANTHROPIC_API_KEY"));
}

TEST_F(Picker, ASilentOrHugeListingCountsAsFailed) {
  cli::Config c;
  c.backend = "openai";
  c.model = "m1";
  auto slow = testkit::HttpReply::json(R"({"data":[{"id":"late"}]})");
  slow.delay = 3s;
  server_.reply_to("GET", "/v1/models", slow);
  const auto t0 = std::chrono::steady_clock::now();
  auto got = picker_run_sync(menu::model_choices(c, {1s, 300ms}));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].model, "m1");  // the configured model stands in

  std::string huge = R"({"data":[)";
  while (huge.size() <= menu::kMaxListingBytes) huge += R"({"id":"m-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},)";
  huge += R"({"id":"last"}]})";
  server_.reply_to("GET", "/v1/models", testkit::HttpReply::json(huge));
  got = picker_run_sync(menu::model_choices(c));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].model, "m1");
}

}  // namespace
