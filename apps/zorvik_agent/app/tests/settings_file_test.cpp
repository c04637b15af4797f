// The settings file: where it lies, its exact layout, saving through the keychain (keys never
// in the file), loading with the keychain's keys, and the host shown for a URL.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <file_io/bounds.hpp>
#include <keychain/keychain.hpp>
#include <testkit/scoped_env.hpp>
#include <testkit/temp_dir.hpp>
#include <zorvik/config.hpp>
#include <zorvik/provider.hpp>

namespace {

using namespace zorvik;

// Runs each test against an in-memory keychain and a settings path inside a temporary directory.
// The ScopedEnv members are built before SetUp and destroyed after TearDown, so variables set in
// SetUp or in a test body are undone as well.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_shared<keychain::MemoryKeychain>();
    menu::set_api_key_store(store_);
    ::setenv("ZORVIK_CONFIG_JSON", (dir_ / "deep" / "config.json").c_str(), 1);
  }
  void TearDown() override { menu::set_api_key_store(nullptr); }
  std::filesystem::path file() const { return dir_ / "deep" / "config.json"; }
  // The variables the location rules read, removed for the test and restored afterwards.
  testkit::ScopedEnv config_{"ZORVIK_CONFIG_JSON", nullptr}, profile_{"USERPROFILE", nullptr}, home_{"HOME", nullptr},
      key_{"ZORVIK_OPENAI_API_KEY", nullptr}, base_{"ZORVIK_OPENAI_BASE_URL", nullptr};
  testkit::TempDir dir_{"zorvik-settings"};
  std::shared_ptr<keychain::MemoryKeychain> store_;
};

// Sets the variables from the weakest to the strongest, so each step must override the one before:
// the current directory, HOME, USERPROFILE, then ZORVIK_CONFIG_JSON. The last one counts even when
// it is empty and then gives an empty path.
TEST_F(SettingsFile, LocationFollowsTheVariablesInOrder) {
  EXPECT_EQ(menu::config_path(), file());
  ::unsetenv("ZORVIK_CONFIG_JSON");
  EXPECT_EQ(menu::config_path(), std::filesystem::path(".") / ".zorvik" / "config.json");
  ::setenv("HOME", "/h", 1);
  EXPECT_EQ(menu::config_path(), std::filesystem::path("/h/.zorvik/config.json"));
  ::setenv("USERPROFILE", "/u", 1);
  EXPECT_EQ(menu::config_path(), std::filesystem::path("/u/.zorvik/config.json"));
  ::setenv("ZORVIK_CONFIG_JSON", "", 1);
  EXPECT_EQ(menu::config_path(), std::filesystem::path(""));
}

TEST_F(SettingsFile, SavedFileIsExactOwnerOnlyAndHoldsNoKey) {
  cli::Config c;
  c.backend = "openai";
  c.web_search = true;
  c.api_keys = {{"openai", "sk-one"}, {"anthropic", "sk-two"}};
  ASSERT_TRUE(menu::save_config(c));
  EXPECT_EQ(testkit::read_file(file()),
            "{\n  \"backend\": \"openai\",\n  \"model\": null,\n  \"base_url\": null,\n  \"web_search\": true,\n"
            "  \"api_keys\": {}\n}");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(store_->read(menu::kKeychainService, "openai")->view(), "sk-one");
  EXPECT_EQ(store_->read(menu::kKeychainService, "anthropic")->view(), "sk-two");

  // Loading takes the keys from the keychain again.
  auto back = menu::load_config();
  EXPECT_EQ(back.backend, "openai");
  EXPECT_TRUE(back.web_search);
  ASSERT_NE(back.api_key("openai"), nullptr);
  EXPECT_EQ(*back.api_key("openai"), "sk-one");
  EXPECT_EQ(*back.api_key("anthropic"), "sk-two");
}

// The writer never writes a file the loader would not read (which would then give defaults
// and be replaced by the next save): exactly the bound is written and loads back; one byte
// more fails the save before anything is stored, keys included. A file past the bound on disk
// (an older build's) is kept aside as config.json.bad.
TEST_F(SettingsFile, ASettingsFilePastTheBoundIsNeitherWrittenNorReplaced) {
  cli::Config c;
  c.model = "m";
  // The text with a one-letter model, less that letter, is the fixed part of the file; the bound
  // minus that part is the longest model that fits. This works because "m" needs no JSON escape,
  // so each letter adds exactly one byte.
  const std::size_t largest = file_io::kAgentSettingsMaxBytes - (cli::config_text(c).size() - 1);
  c.model = std::string(largest, 'm');
  ASSERT_TRUE(menu::save_config(c));
  EXPECT_EQ(std::filesystem::file_size(file()), file_io::kAgentSettingsMaxBytes);
  EXPECT_EQ(menu::load_config().model, c.model);
  const std::string written = testkit::read_file(file());
  c.model = std::string(largest + 1, 'm');
  c.api_keys = {{"openai", "sk-new"}};
  auto refused = menu::save_config(c);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "写配置失败 " + file().string());
  ASSERT_EQ(refused.error().causes.size(), 1u);
  // The bound is 4 MiB, 4194304 bytes, and the model one letter longer gives 4194305.
  EXPECT_EQ(refused.error().causes[0], "内容 4194305 字节，超过文件 4194304 字节的上限");
  EXPECT_EQ(testkit::read_file(file()), written);
  // The new key is absent from the keychain too, so the size is checked before any key is stored.
  EXPECT_FALSE(store_->read(menu::kKeychainService, "openai"));

  // The added space leaves the JSON valid and makes the file one byte too long, so only its size
  // can be the reason it is put aside.
  testkit::write_file(file(), written + " ");
  EXPECT_FALSE(menu::load_config().model);
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(testkit::read_file(file().string() + ".bad"), written + " ");
}

// An unreachable keychain must stop the save before the file is replaced; otherwise the new
// settings would be on disk while their key was lost. The error text must not reveal the key
// either.
TEST_F(SettingsFile, AKeychainThatCannotBeReachedFailsTheSaveAndLeavesTheFile) {
  cli::Config first;
  first.model = "m0";
  ASSERT_TRUE(menu::save_config(first));
  const std::string before = testkit::read_file(file());
  store_->fail_with("no keyring");
  cli::Config c;
  c.model = "m1";
  c.api_keys = {{"openai", "sk-secret"}};
  auto r = menu::save_config(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "写配置失败 " + file().string());
  EXPECT_EQ(r.error().chain().find("sk-secret"), std::string::npos);
  EXPECT_EQ(testkit::read_file(file()), before);
}

// Keys are merged by name: the keychain's openai key replaces the one in the file, and the chatgpt
// key, which only the file has, stays. An unknown field is ignored, and a null model reads as not
// set.
TEST_F(SettingsFile, LoadingKeepsOldFileKeysUnlessTheKeychainHasOne) {
  testkit::write_file(file(), R"({"api_keys":{"openai":"sk-file","chatgpt":"c-file"},"extra":1,"model":null})");
  ASSERT_TRUE(store_->write(menu::kKeychainService, "openai", "sk-kc"));
  auto c = menu::load_config();
  EXPECT_EQ(*c.api_key("openai"), "sk-kc");
  EXPECT_EQ(*c.api_key("chatgpt"), "c-file");
  EXPECT_FALSE(c.model);

  // Unparsable or unreadable files give the defaults, keys still completed.
  for (std::string_view text : {R"({"web_search":"yes"})", R"({"model":"a","model":"b"})", "\xff\xfe"}) {
    testkit::write_file(file(), text);
    auto d = menu::load_config();
    EXPECT_FALSE(d.web_search) << text;
    EXPECT_FALSE(d.model) << text;
    EXPECT_EQ(*d.api_key("openai"), "sk-kc") << text;
  }
  testkit::write_file(file(), "{}");
  EXPECT_FALSE(menu::load_config().backend);
}

TEST(SettingsHost, StripUrlScheme) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://api.example.com/v1/x", "api.example.com"},
      {"http://127.0.0.1:8080", "127.0.0.1:8080"},
      {"https:///path", ""},
      {"https://https://http://h/p", "h"},
      {"plainhost", "plainhost"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(menu::strip_url_scheme(in), out) << in;
}

TEST(SettingsChoice, ApplyingAChoiceAndTheOpenAiSettings) {
  // Both variables are cleared because openai_settings reads the environment as well as the
  // config.
  testkit::ScopedEnv key{"ZORVIK_OPENAI_API_KEY", nullptr}, base{"ZORVIK_OPENAI_BASE_URL", nullptr};
  cli::Config c;
  c.model = "old";
  c.base_url = "http://keep";
  // An empty model in the choice clears the stored one, but a missing base URL leaves the stored
  // one in place.
  provider::apply_backend_settings(c, {"echo", "", "echo", std::nullopt});
  EXPECT_EQ(c.backend, "echo");
  EXPECT_FALSE(c.model);
  EXPECT_EQ(c.base_url, "http://keep");
  provider::apply_backend_settings(c, {"openai", "m2", "l", "http://new/"});
  EXPECT_EQ(c.model, "m2");
  EXPECT_EQ(c.base_url, "http://new/");

  // A base URL alone is not enough: without a key there are no settings.
  EXPECT_FALSE(provider::openai_settings(c));
  c.api_keys = {{"openai", "sk-c"}};
  auto s = provider::openai_settings(c);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->api_key, "sk-c");
  EXPECT_EQ(s->base_url, "http://new/");
  ::setenv("ZORVIK_OPENAI_API_KEY", "sk-env", 1);
  // With both keys present the environment's wins over the config's, and with no base URL left the
  // default applies.
  c.base_url.reset();
  s = provider::openai_settings(c);
  EXPECT_EQ(s->api_key, "sk-env");
  EXPECT_EQ(s->base_url, provider::kDefaultOpenAiBaseUrl);
}

}  // namespace
