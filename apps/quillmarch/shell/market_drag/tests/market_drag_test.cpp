/*
 * Pins the drag payload's JSON from both sides: values survive encoding and decoding, the encoded
 * bytes are fixed, and malformed input gives nothing.
 */
#include <gtest/gtest.h>

#include <quillmarch/market_drag.hpp>

namespace mt = quillmarch::market_table;

TEST(MarketDrag, RoundTripAndRefusals) {
  // The quotes in the name force escaping in the JSON.
  const mt::DragMarketSymbol p{{"xyz:SKHX", "xyz", 2, false}, "SKHYNIX \"quoted\""};
  EXPECT_EQ(mt::decode_drag(mt::encode_drag(p)), p);
  const mt::DragMarketSymbol spot{{"@107", "Hyperliquid", 0, true}, "HYPE/USDC"};
  EXPECT_EQ(mt::decode_drag(mt::encode_drag(spot)), spot);
  // Drags between windows of different builds carry these bytes.
  EXPECT_EQ(mt::encode_drag(p),
            R"({"coin":"xyz:SKHX","provider":"xyz","sz_decimals":2,"spot":false,"display_name":"SKHYNIX \"quoted\""})");
  // Key order does not matter, and the unknown key "x" is skipped.
  EXPECT_EQ(
      mt::decode_drag(
          R"({"display_name":"HYPE/USDC","spot":true,"sz_decimals":0,"provider":"Hyperliquid","coin":"@107","x":[1]})"),
      spot);
  // Each entry breaks one rule: 9999999999 is above the 32-bit maximum of 4294967295, 2.0 is not
  // written as an integer, 0 is no boolean, and the last is an array rather than an object.
  for (const char* bad :
       {"", "[]", "{\"coin\":\"BTC\"}", "not json",
        R"({"coin":1,"provider":"","sz_decimals":0,"spot":false,"display_name":""})",
        R"({"coin":"B","provider":"","sz_decimals":9999999999,"spot":false,"display_name":""})",
        R"({"coin":"B","provider":"","sz_decimals":-1,"spot":false,"display_name":""})",
        R"({"coin":"B","provider":"","sz_decimals":2.0,"spot":false,"display_name":""})",
        R"({"coin":"B","provider":"","sz_decimals":2,"spot":0,"display_name":""})",
        R"({"coin":"B","provider":"","sz_decimals":2,"spot":false,"display_name":null})", R"(["B","",2,false,""])"}) {
    EXPECT_FALSE(mt::decode_drag(bad)) << bad;
  }
}
