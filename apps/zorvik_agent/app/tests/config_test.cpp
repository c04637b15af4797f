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

}  // namespace
