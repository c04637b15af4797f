#include <quillmarch/ai_login.hpp>

#include <gtest/gtest.h>
#include <quillmarch/ai_credentials.hpp>
#include <quillmarch/config.hpp>

#include "host_support.hpp"

namespace ah = quillmarch::ai_host;
namespace ac = quillmarch::ai_credentials;
using namespace std::chrono_literals;

namespace {

TEST(AiLoginParser, HeaderThenLink) {
  struct Case {
    std::vector<const char*> lines;
    std::vector<std::string> urls;
  };
  const Case cases[] = {
      {{"", "Open this URL in your browser:", "", "  https://a/b?x=1  "}, {"https://a/b?x=1"}},
      {{"Open this URL in your browser:", "see below", "https://late/"}, {}},
      {{"Open this URL in your browser:", "ftp://a/b"}, {}},
      {{"https://no-header/", "  Open this URL in your browser:  ", "http://x/"}, {"http://x/"}},
  };
  for (const auto& c : cases) {
    ah::OAuthLoginParser p;
    std::vector<std::string> got;
    for (const char* l : c.lines)
      if (auto u = p.feed(l)) got.push_back(*u);
    EXPECT_EQ(got, c.urls) << c.lines.front();
  }
  EXPECT_EQ(ah::OAuthLoginProgram::argv("chatgpt"), (std::vector<std::string>{"login", "--no-open"}));
  EXPECT_EQ(ah::OAuthLoginProgram::argv("gemini"), std::nullopt);
  ::setenv("QUILLMARCH_ZORVIK_CMD", "/dev/zorvik rpc", 1);
  EXPECT_EQ(ah::oauth_login_program(), "/dev/zorvik");
  ::unsetenv("QUILLMARCH_ZORVIK_CMD");
}

class AiLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LOCALAPPDATA", dir_.path().c_str(), 1);
    ::unsetenv("ZORVIK_AUTH_JSON");
    ::unsetenv("NO_PROXY");
    quillmarch::config::detail::reset_store_for_tests();
    ac::set_keychain(std::make_shared<keychain::MemoryKeychain>());
  }
  void TearDown() override {
    ac::set_keychain(nullptr);
    quillmarch::config::detail::reset_store_for_tests();
    ::unsetenv("LOCALAPPDATA");
  }

  std::vector<ah::OAuthUiEvent> run(const std::string& body, std::optional<std::string> proxy = std::nullopt,
                                    std::string provider = "chatgpt", ah::LoginTiming timing = {},
                                    std::shared_ptr<std::atomic<bool>> cancel = nullptr) {
    if (!cancel) cancel = std::make_shared<std::atomic<bool>>(false);
    auto [tx, rx] = channel::unbounded<ah::OAuthUiEvent>();
    const std::string program = host_test::script(dir_, "login.sh", body);
    EXPECT_TRUE(ah::start_oauth_login(program, provider, proxy, cancel, std::move(tx), timing));
    std::vector<ah::OAuthUiEvent> out;
    for (;;) {
      auto e = rx.recv_for(20s);
      if (!e || !*e) break;
      out.push_back(std::move(**e));
      if (auto* u = std::get_if<ah::oauth::UrlReady>(&out.back()); u && on_url) on_url(*cancel);
    }
    return out;
  }
  static ah::OAuthUiEvent finished(std::string message, bool ok = false) {
    return ah::oauth::LoginFinished{std::move(message), ok};
  }

  testkit::TempDir dir_;
  std::function<void(std::atomic<bool>&)> on_url;
};

TEST_F(AiLogin, SuccessRecordsTheSubscription) {
  const std::string body =
      "[ \"$1 $2\" = 'login --no-open' ] || exit 9\n"
      "echo \"$HTTPS_PROXY|$HTTP_PROXY|$NO_PROXY|$no_proxy\" > " +
      (dir_ / "env.txt").string() +
      "\n"
      "echo; echo 'Open this URL in your browser:'; echo; echo '  https://auth.example/authorize?x=1  '\n"
      "printf '{\"id_token\":\"i\",\"access_token\":\"a\",\"refresh_token\":\"r\"}' > \"$ZORVIK_AUTH_JSON\"";
  auto events = run(body, "http://u:p@proxy.test:1");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], ah::OAuthUiEvent(ah::oauth::UrlReady{"https://auth.example/authorize?x=1"}));
  EXPECT_EQ(events[1], finished("chatgpt", true));
  EXPECT_EQ(ac::current_default(), (ac::DefaultChannel{"chatgpt", "gpt-5.5"}));
  std::string env;
  std::getline(std::ifstream(dir_ / "env.txt"), env);
  EXPECT_EQ(env, "http://u:p@proxy.test:1|http://u:p@proxy.test:1|127.0.0.1,localhost|127.0.0.1,localhost");
}

TEST_F(AiLogin, FailureTexts) {
  const std::string long_line(600, 'x');
  struct Case {
    std::string body;
    ah::OAuthUiEvent expected;
  };
  const Case cases[] = {
      {"echo one >&2; echo two >&2; echo 'three http://u:pw@h/' >&2; echo four >&2; exit 1",
       finished("登录未完成：two three http://***@h/ four")},
      {"echo " + long_line + " >&2; exit 2", finished("登录未完成：" + std::string(512, 'x'))},
      {"exit 0", finished("zorvik 登录进程结束但凭据文件无效")},
      {"echo bad >&2; exit 0", finished("zorvik 登录进程结束但凭据文件无效：bad")},
      {"kill -9 $$", finished("登录未完成")},
  };
  for (const auto& c : cases) {
    auto events = run(c.body);
    ASSERT_EQ(events.size(), 1u) << c.body;
    EXPECT_EQ(events[0], c.expected) << c.body;
  }
  EXPECT_FALSE(ac::current_default());
  EXPECT_EQ(run("exit 0", std::nullopt, "gemini"),
            std::vector<ah::OAuthUiEvent>{finished("当前 Agent 不支持该 OAuth provider：gemini")});
}

TEST_F(AiLogin, StartFailure) {
  auto [tx, rx] = channel::unbounded<ah::OAuthUiEvent>();
  ah::run_oauth_login((dir_ / "absent").string(), "chatgpt", std::nullopt, std::make_shared<std::atomic<bool>>(false),
                      std::move(tx));
  auto e = rx.recv_for(5s);
  ASSERT_TRUE(e && *e);
  EXPECT_EQ(**e, finished("启动登录进程失败：No such file or directory"));
}

// A cancel ends a waiting program at once; a program past its deadline is killed.
TEST_F(AiLogin, CancelAndDeadline) {
  on_url = [](std::atomic<bool>& cancel) { cancel.store(true); };
  const auto start = std::chrono::steady_clock::now();
  auto events = run("echo 'Open this URL in your browser:'; echo https://x/; exec sleep 60");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], finished("已取消登录"));
  on_url = nullptr;
  ah::LoginTiming quick;
  quick.deadline = 300ms;
  quick.watchdog_poll = 20ms;
  auto late = run("echo waiting >&2; sleep 60", std::nullopt, "chatgpt", quick);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0], finished("登录未完成：waiting"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
}

}  // namespace
