#include <gtest/gtest.h>

#include <zorvik/config.hpp>

namespace {

TEST(ConfigRecord, ReadsKnownKeysAndRefusesBadOnes) {
  auto c = zorvik::cli::parse_config(
      R"({"x":1,"model":"m","api_keys":{"openai":"k1","anthropic":"k2"},"web_search":true,"backend":null})");
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->model, "m");
  EXPECT_FALSE(c->backend);
  EXPECT_TRUE(c->web_search);
  ASSERT_NE(c->api_key("anthropic"), nullptr);
  EXPECT_EQ(*c->api_key("anthropic"), "k2");
  EXPECT_EQ(c->api_key("chatgpt"), nullptr);

  EXPECT_EQ(zorvik::cli::parse_config(R"({"model":"a","model":"b"})").error().message, "duplicate field `model`");
  EXPECT_EQ(zorvik::cli::parse_config(R"({"web_search":"yes"})").error().message,
            "invalid type: string \"yes\", expected a boolean");
  EXPECT_FALSE(zorvik::cli::parse_config(R"({"api_keys":{"openai":1}})"));
}

// The settings file as it is saved: every key, none as null, and the API keys never (they
// live in the keychain); it reads back as what was saved, less the keys.
TEST(ConfigRecord, SavedTextAndItsReading) {
  zorvik::cli::Config c;
  c.backend = "openai";
  c.base_url = "http://127.0.0.1:9/v1";
  c.web_search = true;
  c.api_keys = {{"openai", "k1"}};
  const std::string text = zorvik::cli::config_text(c);
  EXPECT_EQ(text, R"({
  "backend": "openai",
  "model": null,
  "base_url": "http://127.0.0.1:9/v1",
  "web_search": true,
  "api_keys": {}
})");
  auto back = zorvik::cli::parse_config(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->backend, c.backend);
  EXPECT_FALSE(back->model);
  EXPECT_EQ(back->base_url, c.base_url);
  EXPECT_TRUE(back->web_search);
  EXPECT_TRUE(back->api_keys.empty());
}

}  // namespace
