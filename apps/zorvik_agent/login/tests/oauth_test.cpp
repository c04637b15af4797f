// Subscription credentials: encodings, the ID token's claims, auth.json on disk (modes, links,
// atomic replace) and the refresh against a fake issuer, serialised across threads and
// processes.
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <zorvik/oauth.hpp>

#include "oauth_fixture.hpp"

extern char** environ;

namespace {

using namespace zorvik::oauth;
using zorvik_test::FakeIssuer;
using zorvik_test::id_token;
using zorvik_test::run_sync;
using zorvik_test::ScopedEnv;
namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

AuthJson sample(std::optional<std::int64_t> exp = 4'000'000'000, std::optional<std::string> account = "acct-0") {
  return AuthJson{id_token(zorvik_test::claims_json(exp, account)), "access-0", "refresh-0", std::move(account), exp};
}

TEST(OAuthText, PercentEncodingKeepsOnlyUnreservedBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"2.3.4", "2.3.4"},      {"a-b_c.d~e", "a-b_c.d~e"},
      {"a b", "a%20b"},        {"1&x=2\r\nHost: evil", "1%26x%3D2%0D%0AHost%3A%20evil"},
      {"é/+", "%C3%A9%2F%2B"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_encode(in), out) << in;
  const std::pair<std::string, std::string> decoded[] = {
      {"a%20b", "a b"}, {"a+b", "a+b"}, {"%zz%4", "%zz%4"}, {"%C3%A9", "é"}, {"%2b", "+"}};
  for (const auto& [in, out] : decoded) EXPECT_EQ(percent_decode(in), out) << in;
}

TEST(OAuthText, PkceIsS256OfARandomVerifier) {
  // The worked example of RFC 7636 appendix B.
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), d);
  EXPECT_EQ(base64url(std::string_view(reinterpret_cast<char*>(d), sizeof d)),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

  const PkcePair a = generate_pkce(), b = generate_pkce();
  EXPECT_EQ(a.verifier.size(), 86u);
  EXPECT_EQ(a.challenge.size(), 43u);
  EXPECT_EQ(a.verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  SHA256(reinterpret_cast<const unsigned char*>(a.verifier.data()), a.verifier.size(), d);
  EXPECT_EQ(a.challenge, base64url(std::string_view(reinterpret_cast<char*>(d), sizeof d)));
  EXPECT_NE(a.verifier, b.verifier);
  const std::string s1 = generate_state(), s2 = generate_state();
  EXPECT_EQ(s1.size(), 43u);
  EXPECT_NE(s1, s2);
}

TEST(OAuthText, AuthorizeUrlHasTenPairsInOrder) {
  EXPECT_EQ(authorize_url("https://issuer.test", "app id", "http://localhost:1455/auth/callback", "CH", "ST"),
            "https://issuer.test/oauth/authorize?response_type=code&client_id=app%20id&redirect_uri=http%3A%2F%2F"
            "localhost%3A1455%2Fauth%2Fcallback&scope=openid%20profile%20email%20offline_access%20api.connectors."
            "read%20api.connectors.invoke&code_challenge=CH&code_challenge_method=S256&id_token_add_organizations="
            "true&codex_cli_simplified_flow=true&state=ST&originator=codex_cli_rs");
}

TEST(OAuthText, IdTokenClaims) {
  struct Case {
    std::string token;
    std::optional<std::string> error;
    std::optional<std::int64_t> exp;
    std::optional<std::string> email, account, plan;
  };
  const std::string h = base64url("{}");
  const Case cases[] = {
      {"no-dots", "JWT 格式非法"},
      {h + ".", "JWT payload 非 JSON"},
      {h + ".e30=", "JWT payload base64 解码失败"},
      {h + ".e3*9", "JWT payload base64 解码失败"},
      {h + "." + base64url(R"({"exp":5})"), std::nullopt, 5},
      {h + "." + base64url(R"({"exp":1.5})") + ".sig"},
      {h + "." + base64url(R"({"exp":18446744073709551615})") + ".sig"},
      {h + "." + base64url(R"({"exp":"5"})") + ".sig"},
      {h + "." + base64url(R"({"https://api.openai.com/profile":{"email":"p@x"}})") + ".s", std::nullopt, std::nullopt,
       "p@x"},
      {h + "." + base64url(R"({"email":7,"https://api.openai.com/profile":{"email":"p@x"}})") + ".s", std::nullopt,
       std::nullopt, "p@x"},
      {h + "." +
           base64url(R"({"email":"t@x","https://api.openai.com/auth":{"chatgpt_account_id":"A",)"
                     R"("chatgpt_plan_type":"pro"}})"),
       std::nullopt, std::nullopt, "t@x", "A", "pro"},
      {h + "." + base64url(R"({"https://api.openai.com/auth":{"chatgpt_account_id":1}})")},
      {h + "." + base64url("[1]")},
  };
  for (const auto& c : cases) {
    auto r = parse_id_token(c.token);
    if (c.error) {
      ASSERT_FALSE(r) << c.token;
      EXPECT_EQ(r.error().message, *c.error) << c.token;
      continue;
    }
    ASSERT_TRUE(r) << c.token << " " << r.error().chain();
    EXPECT_EQ(r->exp, c.exp) << c.token;
    EXPECT_EQ(r->email, c.email) << c.token;
    EXPECT_EQ(r->chatgpt_account_id, c.account) << c.token;
    EXPECT_EQ(r->chatgpt_plan_type, c.plan) << c.token;
  }
}

TEST(OAuthSettings, PathsAndIssuer) {
  struct Case {
    std::optional<std::string> auth, profile, home;
    std::string path;
  };
  const Case cases[] = {
      {"/x/y.json", "/p", "/h", "/x/y.json"},
      {std::nullopt, "/p", "/h", "/p/.zorvik/auth.json"},
      {std::nullopt, std::nullopt, "/h", "/h/.zorvik/auth.json"},
      {std::nullopt, std::nullopt, std::nullopt, "./.zorvik/auth.json"},
  };
  for (const auto& c : cases) {
    ScopedEnv env{{"ZORVIK_AUTH_JSON", c.auth}, {"USERPROFILE", c.profile}, {"HOME", c.home}};
    EXPECT_EQ(auth_json_path().string(), c.path);
  }
  {
    ScopedEnv env{{"ZORVIK_OPENAI_ISSUER", "https://i.test///"}, {"ZORVIK_OPENAI_CLIENT_ID", std::nullopt}};
    EXPECT_EQ(issuer(), "https://i.test");
    EXPECT_EQ(client_id().size(), 28u);
  }
  ScopedEnv env{{"ZORVIK_OPENAI_ISSUER", std::nullopt}};
  EXPECT_EQ(issuer().size(), 23u);
  const std::pair<std::string, bool> issuers[] = {
      {"https://auth.example.com", true}, {"http://127.0.0.1:9", true},        {"http://localhost:9", true},
      {"http://[::1]:9", true},           {"http://example.com", false},       {"http://127.0.0.1.evil.test", false},
      {"ftp://127.0.0.1", false},         {"https://u:p@auth.example", false}, {"not a url", false},
  };
  for (const auto& [iss, ok] : issuers) EXPECT_EQ(check_issuer(iss).has_value(), ok) << iss;
}

TEST(AuthJsonFile, TextFormAndParsing) {
  AuthJson r{"I", "A", "R", std::nullopt, std::nullopt};
  EXPECT_EQ(serialise_auth_json(r),
            "{\n  \"id_token\": \"I\",\n  \"access_token\": \"A\",\n  \"refresh_token\": \"R\",\n"
            "  \"account_id\": null,\n  \"expires_at\": null\n}\n");
  r.account_id = "X";
  r.expires_at = -3;
  EXPECT_NE(serialise_auth_json(r).find("\"account_id\": \"X\",\n  \"expires_at\": -3\n}"), std::string::npos);

  auto three = parse_auth_json(R"({"id_token":"i","access_token":"a","refresh_token":"r","other":1})");
  ASSERT_TRUE(three);
  EXPECT_FALSE(three->account_id);
  EXPECT_FALSE(three->expires_at);
  for (const char* bad : {R"({"id_token":"i","access_token":"a"})",
                          R"({"id_token":"i","access_token":"a",)"
                          R"("refresh_token":"r","expires_at":"soon"})",
                          "not json"}) {
    auto r2 = parse_auth_json(bad);
    ASSERT_FALSE(r2) << bad;
    EXPECT_EQ(r2.error().message, "auth.json 解析失败");
  }
}

TEST(AuthJsonFile, ModesOnSaveAndLoad) {
  testkit::TempDir tmp;
  ::umask(022);
  // A new directory is owner-only whatever its name.
  const fs::path fresh = tmp / "new" / "deep" / "auth.json";
  ASSERT_TRUE(save_auth_json_at(fresh, sample()));
  EXPECT_EQ(mode_of(fresh), 0600u);
  EXPECT_EQ(mode_of(fresh.parent_path()), 0700u);
  EXPECT_EQ(names_in(fresh.parent_path()), std::vector<std::string>{"auth.json"});
  auto back = load_auth_json_at(fresh);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->account_id, "acct-0");

  // An existing directory with another name keeps its mode; the file is narrowed.
  fs::create_directories(tmp / "shared");
  ::chmod((tmp / "shared").c_str(), 0755);
  testkit::write_file(tmp / "shared" / "a.json", serialise_auth_json(sample()));
  ::chmod((tmp / "shared" / "a.json").c_str(), 0644);
  ASSERT_TRUE(load_auth_json_at(tmp / "shared" / "a.json"));
  EXPECT_EQ(mode_of(tmp / "shared"), 0755u);
  EXPECT_EQ(mode_of(tmp / "shared" / "a.json"), 0600u);

  // The agent's own directories are narrowed on load.
  for (const char* name : {".zorvik", "zorvik-agent"}) {
    fs::create_directories(tmp / name);
    ::chmod((tmp / name).c_str(), 0755);
    testkit::write_file(tmp / name / "auth.json", serialise_auth_json(sample()));
    ASSERT_TRUE(load_auth_json_at(tmp / name / "auth.json"));
    EXPECT_EQ(mode_of(tmp / name), 0700u) << name;
  }
}

TEST(AuthJsonFile, RefusesWhatIsNotAPlainSmallFile) {
  testkit::TempDir tmp;
  const fs::path target = tmp / "target.json";
  testkit::write_file(target, serialise_auth_json(sample()));
  ::chmod(target.c_str(), 0644);
  const fs::path link = tmp / "auth.json";
  fs::create_symlink(target, link);
  auto r = load_auth_json_at(link);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("读凭证失败 ")) << r.error().message;
  EXPECT_EQ(mode_of(target), 0644u);  // never narrowed (or widened) through the link
  auto t = tighten_permissions(link, false);
  EXPECT_FALSE(t);
  EXPECT_EQ(mode_of(target), 0644u);

  // A FIFO planted at the path fails at once instead of blocking the agent.
  const fs::path fifo = tmp / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(load_auth_json_at(fifo));

  const fs::path big = tmp / "big.json";
  testkit::write_file(big, std::string(kMaxAuthFileBytes + 1, ' '));
  auto b = load_auth_json_at(big);
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().message.starts_with("读凭证失败 "));

  auto missing = load_auth_json_at(tmp / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "读凭证失败 " + (tmp / "none.json").string() + "（先跑 `zorvik login`）");
}

TEST(AuthJsonFile, FailedSaveLeavesTheOldFileAndNoTemporary) {
  testkit::TempDir tmp;
  // A directory where the file should be: the rename fails.
  const fs::path path = tmp / "auth.json";
  fs::create_directories(path / "x");
  auto r = save_auth_json_at(path, sample());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "原子替换凭证失败 " + path.string());
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"auth.json"});

  // A save that succeeds replaces the file and leaves nothing beside it.
  const fs::path ok = tmp / "d" / "auth.json";
  ASSERT_TRUE(save_auth_json_at(ok, sample()));
  AuthJson next = sample();
  next.access_token = "access-9";
  ASSERT_TRUE(save_auth_json_at(ok, next));
  EXPECT_EQ(load_auth_json_at(ok)->access_token, "access-9");
  EXPECT_EQ(names_in(ok.parent_path()), std::vector<std::string>{"auth.json"});
}

class Refresh : public ::testing::Test {
 protected:
  void SetUp() override { ::umask(022); }
  std::expected<AuthJson, zorvik::Error> fresh(std::int64_t now) { return run_sync(fresh_credentials_at(now)); }
  testkit::TempDir tmp;
  FakeIssuer issuer;
  fs::path path = tmp / ".zorvik" / "auth.json";
  ScopedEnv env{{"ZORVIK_AUTH_JSON", path.string()},
                {"ZORVIK_OPENAI_ISSUER", issuer.url() + "/"},
                {"ZORVIK_OPENAI_CLIENT_ID", "client 1"}};
};

TEST_F(Refresh, WhenFewerThanSixtySecondsRemain) {
  const std::int64_t now = 1'000'000;
  struct Case {
    std::optional<std::int64_t> expires_at;
    bool refreshes;
  };
  for (const Case c : {Case{now + 61, false}, Case{now + 60, true}, Case{now - 5, true}, Case{std::nullopt, true}}) {
    const int before = issuer.count();
    ASSERT_TRUE(save_auth_json_at(path, sample(c.expires_at)));
    auto r = fresh(now);
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(issuer.count() - before, c.refreshes ? 1 : 0);
    EXPECT_EQ(r->access_token, c.refreshes ? "access-" + std::to_string(issuer.count()) : "access-0");
  }
  // The refresh request: form, headers in order.
  const auto req = issuer.requests().back();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.body,
            "grant_type=refresh_token&client_id=client%201&refresh_token=refresh-0&scope=openid%20profile%20email");
  std::vector<std::string> names;
  for (const auto& [k, v] : req.headers)
    if (k != "Host" && k != "Content-Length") names.push_back(k + ": " + v);
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Type: application/x-www-form-urlencoded",
                                             "User-Agent: codex_cli_rs/0.0.0", "originator: codex_cli_rs"}));
}

TEST_F(Refresh, KeepsTheAccountWhenTheNewTokenHasNone) {
  issuer.set_claims(std::nullopt, std::nullopt);
  ASSERT_TRUE(save_auth_json_at(path, sample(5, "acct-kept")));
  auto r = fresh(1000);
  ASSERT_TRUE(r);
  auto stored = load_auth_json_at(path);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->account_id, "acct-kept");
  EXPECT_FALSE(stored->expires_at);
  EXPECT_EQ(stored->refresh_token, "refresh-1");
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST_F(Refresh, FailuresQuoteTheStatusAndNeverTheToken) {
  ASSERT_TRUE(save_auth_json_at(path, sample(5)));
  issuer.fail_with(401, R"({"error":"invalid_grant","echo":"refresh-0"})");
  auto r = fresh(1000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            R"(token 交换失败 HTTP 401 Unauthorized: {"error":"invalid_grant","echo":"[redacted]"})");
  EXPECT_EQ(load_auth_json_at(path)->refresh_token, "refresh-0");

  // A long error body is quoted only up to the cap.
  issuer.fail_with(400, std::string(20'000, 'e'));
  auto longer = fresh(1000);
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().message, "token 交换失败 HTTP 400 Bad Request: " + std::string(kMaxQuotedBodyBytes, 'e'));

  // An issuer answering over the reply cap is refused, not buffered.
  testkit::HttpServer huge;
  huge.set_default_reply(testkit::HttpReply::json(std::string(kMaxTokenReplyBytes + 10, ' ')));
  ScopedEnv e2{{"ZORVIK_OPENAI_ISSUER", huge.url()}};
  auto h = fresh(1000);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().message, "token 应答解析失败");

  // A plain-http issuer that is not on this machine is never contacted.
  ScopedEnv e3{{"ZORVIK_OPENAI_ISSUER", "http://example.invalid"}};
  auto p = fresh(1000);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message, "token 端点请求失败");
}

TEST_F(Refresh, ConcurrentCallersShareOneRefresh) {
  ASSERT_TRUE(save_auth_json_at(path, sample(5)));
  issuer.set_delay(std::chrono::milliseconds(200));
  std::vector<std::string> tokens(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      auto r = run_sync(fresh_credentials_at(1000));
      tokens[i] = r ? r->access_token : r.error().chain();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(issuer.count(), 1);
  for (const auto& t : tokens) EXPECT_EQ(t, "access-1");
}

// Run by the cross-process test as a child: four callers refresh, each writes its token.
TEST(RefreshWorker, Child) {
  const char* out = std::getenv("ZORVIK_TEST_REFRESH_OUT");
  if (!out) GTEST_SKIP() << "runs only as the child of RefreshAcrossProcesses";
  std::vector<std::string> tokens(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      auto r = run_sync(fresh_credentials_at(1000));
      tokens[i] = r ? r->access_token : r.error().chain();
    });
  for (auto& t : threads) t.join();
  std::ofstream f(out);
  for (const auto& t : tokens) f << t << "\n";
}

TEST_F(Refresh, AcrossProcessesOneTokenRequest) {
  ASSERT_TRUE(save_auth_json_at(path, sample(5)));
  issuer.set_delay(std::chrono::milliseconds(300));
  std::vector<pid_t> pids;
  for (int i = 0; i < 2; ++i) {
    std::string filter = "--gtest_filter=RefreshWorker.Child";
    std::string self = "/proc/self/exe";
    char* argv[] = {self.data(), filter.data(), nullptr};
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) env_s.emplace_back(*e);
    env_s.push_back("ZORVIK_TEST_REFRESH_OUT=" + (tmp / ("out" + std::to_string(i))).string());
    std::vector<char*> envp;
    for (auto& s : env_s) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    pids.push_back(pid);
  }
  for (pid_t p : pids) {
    int st = 0;
    ::waitpid(p, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  EXPECT_EQ(issuer.count(), 1);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(testkit::read_file(tmp / ("out" + std::to_string(i))), "access-1\naccess-1\naccess-1\naccess-1\n");
  EXPECT_EQ(mode_of(tmp / ".zorvik" / ".auth.json.lock"), 0600u);
}

}  // namespace
