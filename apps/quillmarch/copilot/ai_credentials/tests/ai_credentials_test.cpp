#include <quillmarch/ai_credentials.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <quillmarch/config.hpp>
#include <testkit/temp_dir.hpp>

namespace ac = quillmarch::ai_credentials;
namespace cfg = quillmarch::config;
namespace json = boost::json;

namespace {

constexpr const char* kTokens = R"({"id_token":"i","access_token":"a","refresh_token":"r"})";

// A fresh configuration directory, settings store and in-memory keychain per test.
class AiCredentials : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LOCALAPPDATA", tmp_.path().c_str(), 1);
    ::unsetenv("ZORVIK_AUTH_JSON");
    ::unsetenv("QM_TEST_KEY");
    ::unsetenv("DEEPSEEK_API_KEY");
    cfg::detail::reset_store_for_tests();
    keys_ = std::make_shared<keychain::MemoryKeychain>();
    ac::set_keychain(keys_);
  }
  void TearDown() override {
    ac::set_keychain(nullptr);
    cfg::detail::reset_store_for_tests();
    ::unsetenv("LOCALAPPDATA");
  }

  // Writes `ai_config` as given (no normalising) and forgets the loaded store.
  void put(std::string_view ai_config_json) { cfg::set_ai_config(json_io::JsonValue(json::parse(ai_config_json))); }
  std::string stored() { return json::serialize(cfg::ai_config().get()); }
  std::optional<std::string> file_text() {
    cfg::detail::reset_store_for_tests();
    return cfg::read_opt("config.json");
  }
  void write_auth(std::string_view text) {
    auto p = ac::zorvik_auth_json_path();
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  std::string key_of(const ac::ApiProvider& p) {
    auto k = ac::resolve_api_key(p);
    return k ? std::string(k->view()) : "<none>";
  }

  testkit::TempDir tmp_;
  std::shared_ptr<keychain::MemoryKeychain> keys_;
};

constexpr const char* kPreset =
    R"({"apiProviders":{"deepseek":{"name":"DeepSeek","baseUrl":"https://api.deepseek.com","model":"deepseek-v4-flash","apiKey":"$DEEPSEEK_API_KEY"}}})";

TEST_F(AiCredentials, FirstLoadWritesPresetOnce) {
  EXPECT_EQ(cfg::read_opt("config.json"), std::nullopt);
  ac::migrate_legacy_config();
  auto text = file_text();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"deepseek\""), std::string::npos);
  EXPECT_EQ(stored(), kPreset);
  const auto mtime = std::filesystem::last_write_time(tmp_ / "quillmarch/config.json");
  std::filesystem::remove(tmp_ / "quillmarch/config.json");
  ac::load_config();  // already normal: nothing written
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "quillmarch/config.json"));
  (void)mtime;
}

TEST_F(AiCredentials, LoadNormalisesStoredObjects) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"apiProviders":null,"x":1})",
       R"({"apiProviders":{"deepseek":{"name":"DeepSeek","baseUrl":"https://api.deepseek.com","model":"deepseek-v4-flash","apiKey":"$DEEPSEEK_API_KEY"}},"x":1})"},
      {R"({"apiProviders":{},"defaultProvider":"openai-codex","defaultModel":"  gpt-5.4-wm ","providers":["x","openai-codex"]})",
       R"({"apiProviders":{},"defaultProvider":"chatgpt","defaultModel":"gpt-5.4","providers":["chatgpt"]})"},
      {R"({"apiProviders":{},"defaultProvider":"gone","defaultModel":"m","providers":["x"],"localModels":[1]})",
       R"({"apiProviders":{}})"},
      {R"({"apiProviders":{},"defaultProvider":5,"providers":"chatgpt"})",
       R"({"apiProviders":{},"defaultProvider":5})"},
      {R"({"apiProviders":{},"defaultProvider":"chatgpt","defaultModel":"-wm"})",
       R"({"apiProviders":{},"defaultProvider":"chatgpt","defaultModel":""})"},
      {R"({"apiProviders":{},"defaultProvider":"x","defaultModel":"a-wm"})", R"({"apiProviders":{}})"},
  };
  for (auto [before, after] : cases) {
    put(before);
    EXPECT_EQ(json::serialize(ac::load_config().get()), after) << before;
    EXPECT_EQ(stored(), after) << before;
  }
  // A "-wm" default of exactly three characters reads as the subscription's own default.
  put(R"({"apiProviders":{},"defaultProvider":"chatgpt","defaultModel":"-wm"})");
  EXPECT_EQ(ac::current_default(), (ac::DefaultChannel{"chatgpt", "gpt-5.5"}));
}

TEST_F(AiCredentials, KeySources) {
  ::setenv("QM_TEST_KEY", "  sk-env  ", 1);
  const std::pair<const char*, const char*> cases[] = {
      {"$QM_TEST_KEY", "sk-env"},  {"${QM_TEST_KEY}", "sk-env"}, {"${{QM_TEST_KEY}}", "sk-env"}, {"$", "<none>"},
      {"$QM_UNSET_VAR", "<none>"}, {"sk-plain", "sk-plain"},     {"keyring", "<none>"},          {"", "<none>"},
  };
  for (auto [source, key] : cases) EXPECT_EQ(key_of({"p", "p", "https://x", "m", source}), key) << source;
  ASSERT_TRUE(keys_->write("quillmarch", "ai_key_p", "  sk-kc \n"));
  EXPECT_EQ(key_of({"p", "p", "https://x", "m", "keyring"}), "sk-kc");
  EXPECT_EQ(key_of({"p", "p", "https://x", "m", ""}), "sk-kc");
  ::setenv("QM_TEST_KEY", "   ", 1);
  EXPECT_EQ(key_of({"p", "p", "https://x", "m", "$QM_TEST_KEY"}), "<none>");
  // A keyring that does not answer (locked, prompting) is no key.
  keys_->fail_with("locked");
  EXPECT_EQ(key_of({"p", "p", "https://x", "m", "keyring"}), "<none>");
}

// current_default's rules in order, with credential_ready and selectable_models alongside.
TEST_F(AiCredentials, DefaultChannelRules) {
  struct Case {
    const char* config;
    bool auth_ready;
    std::optional<ac::DefaultChannel> expected;
    bool ready;
  };
  ::setenv("QM_TEST_KEY", "sk", 1);
  const Case cases[] = {
      // 1: subscription named, model kept or defaulted; not ready without the file even with
      // a usable API provider.
      {R"({"apiProviders":{"a":{"baseUrl":"u","model":"m","apiKey":"$QM_TEST_KEY"}},"defaultProvider":"chatgpt"})",
       false, ac::DefaultChannel{"chatgpt", "gpt-5.5"}, false},
      {R"({"apiProviders":{},"defaultProvider":"chatgpt","defaultModel":" gpt-5.4 "})", true,
       ac::DefaultChannel{"chatgpt", "gpt-5.4"}, true},
      // 2: the named entry, its key not required; the default model wins over the entry's.
      {R"({"apiProviders":{"a":{"baseUrl":"u","model":"m"}},"defaultProvider":"a","defaultModel":" "})", false,
       ac::DefaultChannel{"a", "m"}, false},
      {R"({"apiProviders":{"a":{"baseUrl":"u","model":"m","apiKey":"$QM_TEST_KEY"}},"defaultProvider":"a","defaultModel":"n"})",
       false, ac::DefaultChannel{"a", "n"}, true},
      {R"({"apiProviders":{"a":{"baseUrl":"u"}},"defaultProvider":"a"})", false, ac::DefaultChannel{"a", std::nullopt},
       false},
      // A named entry with a blank base URL is invisible: rules 3 and 4 decide.
      {R"({"apiProviders":{"a":{"baseUrl":"  ","model":"m","apiKey":"$QM_TEST_KEY"}},"defaultProvider":"a"})", true,
       ac::DefaultChannel{"chatgpt", "gpt-5.5"}, true},
      // 4: the first entry whose key resolves.
      {R"({"apiProviders":{"a":{"baseUrl":"u","model":"m"},"b":{"baseUrl":"u","model":"","apiKey":"$QM_TEST_KEY"}}})",
       false, ac::DefaultChannel{"b", std::nullopt}, true},
      // 5: nothing.
      {R"({"apiProviders":{"a":{"baseUrl":"u","model":"m"}}})", false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(ac::zorvik_auth_json_path());
    if (c.auth_ready) write_auth(kTokens);
    put(c.config);
    EXPECT_EQ(ac::current_default(), c.expected) << c.config;
    EXPECT_EQ(ac::credential_ready(), c.ready) << c.config;
  }
}

TEST_F(AiCredentials, SelectableModelsListEachOnce) {
  ::setenv("QM_TEST_KEY", "sk", 1);
  put(R"({"apiProviders":{"a":{"name":"Alpha","baseUrl":"u","model":"m1","apiKey":"$QM_TEST_KEY"},
          "b":{"baseUrl":"u","model":"m2","apiKey":"$QM_TEST_KEY"},"c":{"baseUrl":"u","model":"m3"},
          "d":{"baseUrl":"u","model":"","apiKey":"$QM_TEST_KEY"}},"defaultProvider":"a"})");
  const std::vector<ac::SelectableModel> expected = {{"a", "m1", "m1"}, {"b", "m2", "b \u00B7 m2"}};
  EXPECT_EQ(ac::selectable_models(), expected);
}

TEST_F(AiCredentials, AuthFileReadiness) {
  const auto path = ac::zorvik_auth_json_path();
  EXPECT_EQ(path, tmp_ / "quillmarch/zorvik-agent/auth.json");
  std::filesystem::create_directories(path.parent_path());
  const std::pair<const char*, bool> cases[] = {
      {kTokens, true},
      {R"({"id_token":"i","access_token":"a","refresh_token":"  "})", false},
      {R"({"id_token":"i","access_token":"a"})", false},
      {R"({"id_token":"i","access_token":1,"refresh_token":"r"})", false},
      {"not json", false},
  };
  for (auto [text, ready] : cases) {
    write_auth(text);
    EXPECT_EQ(ac::zorvik_oauth_is_ready(path), ready) << text;
  }
  // A file over 1 MiB, a link and a FIFO are refused (the FIFO without blocking).
  std::string big(std::size_t{1} << 20, ' ');
  big.replace(0, std::string_view(kTokens).size(), kTokens);
  write_auth(big + " ");
  EXPECT_FALSE(ac::zorvik_oauth_is_ready(path));
  write_auth(kTokens);
  std::filesystem::create_symlink(path, tmp_ / "link.json");
  EXPECT_FALSE(ac::zorvik_oauth_is_ready(tmp_ / "link.json"));
  ASSERT_EQ(::mkfifo((tmp_ / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(ac::zorvik_oauth_is_ready(tmp_ / "fifo"));
  ::setenv("ZORVIK_AUTH_JSON", (tmp_ / "elsewhere.json").c_str(), 1);
  EXPECT_EQ(ac::zorvik_auth_json_path(), tmp_ / "elsewhere.json");
}

TEST_F(AiCredentials, SavingChannelsAndKeys) {
  ac::migrate_legacy_config();
  EXPECT_EQ(ac::save_api_provider(" ", "n", "u", "m", std::nullopt).error(),
            "provider id / Base URL / 模型名都不能为空");
  EXPECT_EQ(ac::save_api_provider("x", "n", "u", " ", std::nullopt).error(),
            "provider id / Base URL / 模型名都不能为空");
  // A new provider with an empty key field: keychain source, default, not ready.
  ASSERT_TRUE(ac::save_api_provider("acme", "", " https://acme/v1 ", "m1", ""));
  EXPECT_EQ(ac::current_default(), (ac::DefaultChannel{"acme", "m1"}));
  EXPECT_FALSE(ac::credential_ready());
  EXPECT_EQ(ac::store_api_key("acme", "  ").error(), "API key 为空");
  ASSERT_TRUE(ac::store_api_key("acme", " sk-typed "));
  EXPECT_TRUE(ac::credential_ready());
  // Rewriting the preset keeps its place and its source when none is given.
  ASSERT_TRUE(ac::save_api_provider("deepseek", "DS", "https://d", "m2", std::nullopt));
  EXPECT_EQ(
      stored(),
      R"({"apiProviders":{"deepseek":{"name":"DS","baseUrl":"https://d","model":"m2","apiKey":"$DEEPSEEK_API_KEY"},)"
      R"("acme":{"name":"acme","baseUrl":"https://acme/v1","model":"m1","apiKey":"keyring"}},)"
      R"("defaultProvider":"deepseek","defaultModel":"m2"})");
  auto text = file_text();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("sk-typed"), std::string::npos);
  EXPECT_TRUE(keys_->contains("quillmarch", "ai_key_acme"));
  // The keychain failing leaves the source as it was.
  keys_->fail_with("no keyring");
  EXPECT_EQ(ac::store_api_key("deepseek", "sk").error(), "no keyring");
  EXPECT_EQ(ac::api_provider("deepseek")->api_key, "$DEEPSEEK_API_KEY");
}

TEST_F(AiCredentials, DefaultModelAndLogin) {
  put(R"({"apiProviders":{"a":{"baseUrl":"u","model":"m"}},"defaultProvider":"a"})");
  const std::string before = stored();
  ac::set_default_model("a", "  ");
  ac::set_default_model("nobody", "m");
  ac::record_oauth_login("gemini");
  EXPECT_EQ(stored(), before);
  ac::set_default_model("a", " m9 ");
  EXPECT_EQ(stored(),
            R"({"apiProviders":{"a":{"baseUrl":"u","model":"m9"}},"defaultProvider":"a","defaultModel":"m9"})");
  ac::set_default_model("chatgpt", "gpt-5.4-wm");
  EXPECT_EQ(ac::current_default(), (ac::DefaultChannel{"chatgpt", "gpt-5.4"}));
  put(R"({"apiProviders":{},"defaultModel":" "})");
  ac::record_oauth_login("chatgpt");
  EXPECT_EQ(stored(),
            R"({"apiProviders":{},"defaultModel":"gpt-5.5","providers":["chatgpt"],"defaultProvider":"chatgpt"})");
}

TEST_F(AiCredentials, DeletingCredentials) {
  // The subscription: missing file is fine; members go whatever they named.
  put(R"({"apiProviders":{},"providers":["chatgpt"],"defaultProvider":"chatgpt","defaultModel":"m"})");
  ASSERT_TRUE(ac::delete_credential("chatgpt"));
  EXPECT_EQ(stored(), R"({"apiProviders":{}})");
  write_auth(kTokens);
  ASSERT_TRUE(ac::delete_credential("openai-codex"));
  EXPECT_FALSE(std::filesystem::exists(ac::zorvik_auth_json_path()));
  // A file that cannot be removed keeps everything.
  const auto dir = ac::zorvik_auth_json_path().parent_path();
  write_auth(kTokens);
  put(R"({"apiProviders":{},"defaultProvider":"chatgpt"})");
  if (::geteuid() != 0) {
    std::filesystem::permissions(dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    auto r = ac::delete_credential("chatgpt");
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("删除 zorvik OAuth 凭据失败（")) << r.error();
    EXPECT_EQ(stored(), R"({"apiProviders":{},"defaultProvider":"chatgpt"})");
  }
  // An API provider: the key goes, the entry and its source stay, the default resets.
  put(R"({"apiProviders":{"a":{"baseUrl":"u","model":"m","apiKey":"sk-plain"}},"defaultProvider":"a","defaultModel":"m"})");
  ASSERT_TRUE(keys_->write("quillmarch", "ai_key_a", "old"));
  ASSERT_TRUE(ac::delete_credential("a"));
  EXPECT_FALSE(keys_->contains("quillmarch", "ai_key_a"));
  EXPECT_EQ(stored(), R"({"apiProviders":{"a":{"baseUrl":"u","model":"m","apiKey":"sk-plain"}}})");
  EXPECT_TRUE(ac::api_provider_ready("a"));
  keys_->fail_with("locked");
  EXPECT_TRUE(ac::delete_credential("a"));
}

// A keychain that does not answer (a locked keyring waiting on its unlock prompt) holds up
// no caller: its key reads as none once the short wait is over.
TEST_F(AiCredentials, StuckKeychainIsNoKey) {
  struct Stuck final : keychain::Keychain {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::expected<keychain::SecretText, keychain::Error> read(std::string_view, std::string_view) override {
      std::unique_lock lk(m);
      cv.wait(lk, [&] { return open; });
      return keychain::SecretText("late");
    }
    std::expected<void, keychain::Error> write(std::string_view, std::string_view, std::string_view) override {
      return {};
    }
    std::expected<void, keychain::Error> remove(std::string_view, std::string_view) override { return {}; }
  };
  auto stuck = std::make_shared<Stuck>();
  ac::set_keychain(stuck);
  ac::set_keychain_waits(std::chrono::milliseconds(50), std::chrono::milliseconds(50));
  put(R"({"apiProviders":{"a":{"baseUrl":"u","model":"m"}},"defaultProvider":"a"})");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ac::credential_ready());
  EXPECT_FALSE(ac::store_api_key("a", "sk"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  {
    std::lock_guard lk(stuck->m);
    stuck->open = true;
  }
  stuck->cv.notify_all();
  ac::set_keychain_waits(std::chrono::milliseconds(250), std::chrono::milliseconds(2000));
  ac::set_keychain(keys_);
}

// A load that migrates saves while another thread saves a channel: the migration re-reads
// under the settings lock, so it never writes back an object older than the other save.
TEST_F(AiCredentials, MigratingLoadNeverUndoesASave) {
  ac::migrate_legacy_config();
  constexpr int kSaves = 60;
  std::thread saver([] {
    for (int i = 0; i < kSaves; ++i)
      ASSERT_TRUE(ac::save_api_provider("p" + std::to_string(i), "", "https://x", "m", ""));
  });
  std::thread migrator([] {
    for (int i = 0; i < kSaves; ++i) {
      cfg::modify([](cfg::ConfigDoc& d) {
        json::value v = d.extra.get("ai_config") != nullptr ? d.extra.get("ai_config")->get() : json::object();
        v.as_object()["localModels"] = json::array{1};
        d.extra.set("ai_config", json_io::JsonValue(v));
      });
      ac::load_config();
    }
  });
  saver.join();
  migrator.join();
  const json::value stored_value = cfg::ai_config().get();
  const auto& providers = stored_value.at("apiProviders").as_object();
  for (int i = 0; i < kSaves; ++i) EXPECT_TRUE(providers.contains("p" + std::to_string(i))) << i;
}

// The proxy password never reaches config.json; it comes back from the keychain.
TEST_F(AiCredentials, ProxyPasswordKeptInKeychain) {
  ac::migrate_legacy_config();
  ac::set_http_proxy("  http://bob:p%40ss@proxy.test:3128  ");
  EXPECT_EQ(json::serialize(cfg::ai_config().get().at("httpProxy")), R"("http://bob@proxy.test:3128")");
  EXPECT_EQ(file_text()->find("p%40ss"), std::string::npos);
  EXPECT_EQ(ac::http_proxy(), "http://bob:p%40ss@proxy.test:3128");
  ac::set_http_proxy("http://alice@proxy.test:3128");
  EXPECT_FALSE(keys_->contains("quillmarch", ac::kProxyPasswordAccount));
  EXPECT_EQ(ac::http_proxy(), "http://alice@proxy.test:3128");
  // A hand-edited value that still holds its password is read as it stands.
  ac::set_http_proxy("http://carol:pw@h:1");
  put(R"({"apiProviders":{},"httpProxy":" http://dave:x@h:2 "})");
  EXPECT_EQ(ac::http_proxy(), "http://dave:x@h:2");
  ac::set_http_proxy(" ");
  EXPECT_EQ(ac::http_proxy(), std::nullopt);
  EXPECT_FALSE(cfg::ai_config().get().as_object().contains("httpProxy"));
  EXPECT_FALSE(keys_->contains("quillmarch", ac::kProxyPasswordAccount));
}

}  // namespace
