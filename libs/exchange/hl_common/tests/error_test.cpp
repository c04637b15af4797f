/*
 * Checks the texts and causes that Error reports for its kinds, and how exchange_url derives its
 * address from the endpoint table. The error cases are rows of one table run through the same
 * three expectations, while the network test changes the shared table and puts it back.
 */
#include <gtest/gtest.h>

#include <hl_common/error.hpp>
#include <hl_common/network.hpp>

namespace {

using hl_common::error::Error;

TEST(ClientError, DisplayDebugAndCause) {
  struct {
    Error e;
    const char* display;
    const char* debug;
    bool has_cause;
  } cases[] = {
      {Error(hl_common::error::HttpError{"timed out", std::nullopt}), "HTTP 请求失败: timed out", "Http(\"timed out\")",
       true},
      {Error(hl_common::error::WsError{"reset"}), "WebSocket 错误: reset", "Ws(\"reset\")", true},
      {Error(json_io::ReadError{"missing field `coin`", 0, 0}), "JSON 解析失败: missing field `coin`",
       "Json(\"missing field `coin`\")", true},
      {Error(json_io::ReadError{"trailing characters", 1, 7}), "JSON 解析失败: trailing characters at line 1 column 7",
       "Json(\"trailing characters at line 1 column 7\")", true},
      {Error::closed(), "连接已关闭", "Closed", false},
      {Error::protocol("bad \"frame\""), "协议错误: bad \"frame\"", "Protocol(\"bad \\\"frame\\\"\")", false},
      {Error::invalid_info_url("A", "x"), "Info 端点 URL 无效（A）: x",
       "InvalidInfoUrl { variable: \"A\", reason: \"x\" }", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.display(), c.display);
    EXPECT_EQ(c.e.debug(), c.debug);
    EXPECT_EQ(c.e.cause().has_value(), c.has_cause) << c.display;
  }
  EXPECT_EQ(Error::closed().kind(), Error::Kind::Closed);
  EXPECT_EQ(Error::invalid_info_url("A", "x").kind(), Error::Kind::InvalidInfoUrl);
}

TEST(Network, ExchangeUrlFollowsTheEndpointTable) {
  using hl_common::Network;
  const auto main = hl_common::exchange_url(Network::Mainnet);
  const auto test = hl_common::exchange_url(Network::Testnet);
  EXPECT_NE(main, test);
  EXPECT_TRUE(main.ends_with("/exchange"));
  EXPECT_TRUE(test.ends_with("/exchange"));
  EXPECT_EQ(main, hl_common::endpoints(Network::Mainnet).rest_base + "/exchange");
  EXPECT_EQ(main.find("//exchange"), std::string::npos);

  // Overrides Testnet alone, so Mainnet must stay as it was. The reset matters beyond its own
  // check: later tests in the process would otherwise see the override.
  hl_common::set_endpoints(Network::Testnet, {"http://127.0.0.1:9", "ws://127.0.0.1:9/ws"});
  EXPECT_EQ(hl_common::exchange_url(Network::Testnet), "http://127.0.0.1:9/exchange");
  EXPECT_EQ(hl_common::exchange_url(Network::Mainnet), main);
  hl_common::reset_endpoints();
  EXPECT_EQ(hl_common::exchange_url(Network::Testnet), test);
}

}  // namespace
