// Order records: optional and defaulted members, the alphabetical array forms, nested
// orders, and the recorded replies.
#include <fstream>
#include <sstream>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/types/order.hpp>
#include <json_io/parse.hpp>
#include <json_io_testing/json_io_testing.hpp>

namespace {

using hl_common::types::FrontendOpenOrder;
using hl_common::types::HistoricalOrder;
using hl_common::types::OpenOrder;
using hl_common::types::Order;

const char* const kOrder =
    R"({"coin":"TON","side":"B","limitPx":"3.2502","sz":"81.7","oid":141682155424,"timestamp":1755863118217,)"
    R"("triggerCondition":"N/A","isTrigger":false,"triggerPx":"0.0","isPositionTpsl":false,"reduceOnly":true,)"
    R"("orderType":"Limit","origSz":"81.70")";

std::string order(const std::string& extra = "") { return std::string(kOrder) + extra + "}"; }

const char* const kOrderArr14 = R"(["BTC","A","1","2",3,4,"N/A",true,"5",[],false,false,"Stop Market","2")";

using json_io_testing::Case;
using json_io_testing::check_cases;
using json_io_testing::read_both;
using json_io_testing::text_only;

TEST(OrderReader, DefaultsOptionalsAndChildren) {
  for (const std::string& text : {order(), order(R"(,"tif":null,"cloid":null,"children":[])")}) {
    auto b = read_both<Order>(text);
    ASSERT_TRUE(b.text) << b.text.error().to_string();
    ASSERT_TRUE(b.value) << b.value.error().to_string();
    for (const Order* o : {&*b.text, &*b.value}) {
      EXPECT_TRUE(o->children.empty());
      EXPECT_FALSE(o->tif);
      EXPECT_FALSE(o->cloid);
      EXPECT_EQ(o->origSz, "81.70");
      EXPECT_EQ(o->oid, 141682155424u);
      EXPECT_TRUE(o->reduceOnly);
    }
  }
  auto full = json_io::from_text<Order>(order(R"(,"tif":"Alo","cloid":"0x01","children":[5,"s",{}],"Coin":1)"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->tif, "Alo");
  EXPECT_EQ(full->cloid, "0x01");
  ASSERT_EQ(full->children.size(), 3u);
  EXPECT_EQ(full->children[0].to_compact(), "5");
  EXPECT_EQ(full->children[1].to_compact(), "\"s\"");
  EXPECT_EQ(full->children[2].to_compact(), "{}");

  auto arr = read_both<Order>(std::string(kOrderArr14) + "]");
  ASSERT_TRUE(arr.text) << arr.text.error().to_string();
  ASSERT_TRUE(arr.value);
  EXPECT_EQ(arr.text->orderType, "Stop Market");
  EXPECT_FALSE(arr.text->tif);
  auto arr16 = json_io::from_text<Order>(std::string(kOrderArr14) + R"(,"Gtc",null])");
  ASSERT_TRUE(arr16);
  EXPECT_EQ(arr16->tif, "Gtc");
  EXPECT_FALSE(arr16->cloid);
}

TEST(OrderReader, RefusedOrders) {
  const Case cases[] = {
      {order(R"(,"children":null)"), "invalid type: null, expected a sequence"},
      {order(R"(,"tif":null,"tif":"Gtc")"), "duplicate field `tif`", text_only},
      {order(R"(,"cloid":5)"), "invalid type: integer `5`, expected a string"},
      {R"(["BTC","A","1","2",3,4,"N/A",true,"5"])", "invalid length 10, expected struct Order with 16 elements"},
      {std::string(kOrderArr14) + R"(,null,null,null])", "trailing characters",
       "invalid length 17, expected fewer elements in array"},
      {std::string(kOrder).replace(0, 7, R"({"Coin")") + "}", "missing field `coin`"},
      {std::string(kOrder).replace(std::string(kOrder).find("141682155424"), 12, "\"1\"") + "}",
       "invalid type: string \"1\", expected u64"},
      {std::string(kOrder).replace(std::string(kOrder).find("1755863118217"), 13, "-5") + "}",
       "invalid value: integer `-5`, expected u64"},
      {"[1]", "invalid type: integer `1`, expected a string"},
      {"true", "invalid type: boolean `true`, expected struct Order"},
  };
  check_cases<Order>(cases);
}

TEST(OrderReader, FrontendOpenOrderIsAlphabetical) {
  const std::string arr = R"(["BTC",true,false,"1",7,"Limit","2",false,"A","3",9,"N/A","0"])";
  auto b = read_both<FrontendOpenOrder>(arr);
  ASSERT_TRUE(b.text) << b.text.error().to_string();
  ASSERT_TRUE(b.value);
  EXPECT_TRUE(b.text->isPositionTpsl);
  EXPECT_FALSE(b.text->isTrigger);
  EXPECT_EQ(b.text->side, "A");
  EXPECT_EQ(b.text->oid, 7u);
  EXPECT_EQ(b.text->triggerPx, "0");

  const std::string obj =
      R"({"coin":"BTC","isPositionTpsl":false,"isTrigger":true,"limitPx":"1","oid":7,"orderType":"Stop","origSz":"2",)"
      R"("reduceOnly":true,"side":"B","sz":"3","timestamp":9,"triggerCondition":"Price below 1","triggerPx":"1")";
  auto ok = read_both<FrontendOpenOrder>(obj + R"(,"children":[{}],"tif":"Gtc","cloid":null})");
  ASSERT_TRUE(ok.text);
  ASSERT_TRUE(ok.value);
  EXPECT_EQ(ok.text->triggerCondition, "Price below 1");

  const Case cases[] = {
      {std::string(obj).replace(obj.find(R"("triggerCondition")"), 34, R"("x":1)") + "}",
       "missing field `triggerCondition`"},
      {std::string(obj).replace(obj.find(R"("isPositionTpsl":false,)"), 23, "") + "}",
       "missing field `isPositionTpsl`"},
      {R"(["BTC","1"])", "invalid type: string \"1\", expected a boolean"},
      {R"(["BTC",true,false,"1",7,"Limit","2",false,"A","3",9,"N/A"])",
       "invalid length 12, expected struct FrontendOpenOrder with 13 elements"},
  };
  check_cases<FrontendOpenOrder>(cases);
}

TEST(OrderReader, OpenOrderKeepsOnlyItsSixFields) {
  auto b = read_both<OpenOrder>(order(R"(,"cloid":"0x1","children":[1])"));
  ASSERT_TRUE(b.text);
  ASSERT_TRUE(b.value);
  EXPECT_EQ(b.text->coin, "TON");
  EXPECT_EQ(b.text->limitPx, "3.2502");
  EXPECT_EQ(b.text->sz, "81.7");
  EXPECT_EQ(b.value->timestamp, 1755863118217u);
  auto arr = json_io::from_text<OpenOrder>(R"(["BTC","1",2,"B","3",4])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->side, "B");
  OpenOrder copy = *arr;
  arr->coin = "ETH";
  EXPECT_EQ(copy.coin, "BTC");
  check_cases<OpenOrder>({{R"(["BTC","1",2,"B","3"])", "invalid length 5, expected struct OpenOrder with 6 elements"}});
}

TEST(OrderReader, HistoricalOrderFailsWithItsOrder) {
  auto ok = read_both<HistoricalOrder>(R"({"status":"filled","order":)" + order() + R"(,"statusTimestamp":3})");
  ASSERT_TRUE(ok.text) << ok.text.error().to_string();
  ASSERT_TRUE(ok.value);
  EXPECT_EQ(ok.text->order.coin, "TON");
  EXPECT_EQ(ok.text->status, "filled");
  auto arr = json_io::from_text<HistoricalOrder>("[" + std::string(kOrderArr14) + R"(],"open",1])");
  ASSERT_TRUE(arr) << arr.error().to_string();
  EXPECT_EQ(arr->order.coin, "BTC");

  std::string no_trigger_px = std::string(kOrder).replace(std::string(kOrder).find(R"("triggerPx":"0.0",)"), 18, "");
  const Case cases[] = {
      {R"({"status":"filled","order":)" + no_trigger_px + R"(},"statusTimestamp":3})", "missing field `triggerPx`"},
      {R"({"status":"filled","order":)" + order() + "}", "missing field `statusTimestamp`"},
      {"[" + order() + R"(,"open"])", "invalid length 2, expected struct HistoricalOrder with 3 elements"},
      {R"({"order":[],"status":"x","statusTimestamp":1})", "invalid length 0, expected struct Order with 16 elements"},
  };
  check_cases<HistoricalOrder>(cases);
}

std::string read_fixture(const char* name) {
  auto r = json_io_testing::fixture_response(name);
  return r ? boost::json::serialize(*r) : std::string();
}

TEST(OrderFixtures, RecordedRepliesRead) {
  const std::string frontend = read_fixture("get_frontend_open_orders.json");
  const std::string historical = read_fixture("historical_orders.json");
  const std::string open = read_fixture("get_open_orders.json");
  ASSERT_FALSE(frontend.empty() || historical.empty() || open.empty()) << "fixtures missing";

  auto f = hl_common::types::read_frontend_open_orders_text(frontend);
  ASSERT_TRUE(f) << f.error().to_string();
  auto fv = hl_common::types::read_frontend_open_orders_value(*json_io::parse_value(frontend));
  ASSERT_TRUE(fv);
  ASSERT_EQ(f->size(), 3u);
  EXPECT_EQ((*f)[2].orderType, "Limit");
  EXPECT_EQ((*f)[0].triggerCondition, "Price above 10.004");

  auto h = hl_common::types::read_historical_orders_text(historical);
  ASSERT_TRUE(h) << h.error().to_string();
  auto hv = hl_common::types::read_historical_orders_value(*json_io::parse_value(historical));
  ASSERT_TRUE(hv);
  ASSERT_EQ(h->size(), 5u);
  EXPECT_EQ((*h)[0].status, "iocCancelRejected");
  EXPECT_EQ((*h)[3].order.tif, "Alo");
  EXPECT_FALSE((*h)[3].order.cloid);

  auto o = json_io::from_text<std::vector<OpenOrder>>(open);
  ASSERT_TRUE(o) << o.error().to_string();
  EXPECT_EQ(o->size(), 196u);
  // A full order object read as an order list entry keeps the nested children unread.
  auto full = json_io::from_text<std::vector<Order>>(frontend);
  ASSERT_TRUE(full) << full.error().to_string();
  ASSERT_EQ((*full)[2].children.size(), 2u);
  EXPECT_TRUE((*full)[2].children[0].get().is_object());
}

}  // namespace
