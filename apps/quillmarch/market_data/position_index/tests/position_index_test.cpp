/*
 * Tests the scan loop at two levels. Some cases run run_index on a fake environment whose
 * callbacks return at once; others use network_env or stream_index with a temporary database and a
 * local HTTP server. As the loop has no end of its own, the message limit of Receiver stops it in
 * most cases, and the expected messages follow from that limit. The stream case drops a real
 * channel receiver instead.
 */
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/network.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/depth_store.hpp>
#include <quillmarch/event_log.hpp>
#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/position_index.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace pi = quillmarch::position_index;
namespace ev = quillmarch::event_log;

// The addresses differ in their last digit only, and the server handlers look for the full text in
// the request body to choose a reply.
const std::string kA = "0x000000000000000000000000000000000000000a";
const std::string kB = "0x000000000000000000000000000000000000000b";
const std::string kC = "0x000000000000000000000000000000000000000c";
const std::string kD = "0x000000000000000000000000000000000000000d";

// The recorded clearinghouseState reply, with the two fields today's reader requires.
std::string account_reply() {
  std::ifstream in(std::string(QM_FIXTURE_DIR) + "/exchange/get_user_state.json");
  std::stringstream ss;
  ss << in.rdbuf();
  auto v = boost::json::parse(ss.str());
  auto& r = v.at("response").as_object();
  r["crossMaintenanceMarginUsed"] = "0";
  r["time"] = 1;
  return boost::json::serialize(r);
}

// A valid reply with no open positions. It takes the successful path through observed_positions,
// unlike a failed request, yet both end in an Address message without positions.
std::string empty_reply() {
  return R"({"marginSummary":{"accountValue":"0","totalNtlPos":"0","totalRawUsd":"0","totalMarginUsed":"0"},)"
         R"("crossMarginSummary":{"accountValue":"0","totalNtlPos":"0","totalRawUsd":"0","totalMarginUsed":"0"},)"
         R"("crossMaintenanceMarginUsed":"0","withdrawable":"0","assetPositions":[],"time":1})";
}

// Collects messages; the receiver goes away after `limit` of them.
struct Receiver {
  std::size_t limit;
  std::vector<pi::IndexMsg> got;
  bool send(pi::IndexMsg m) {
    // The message after the last accepted one is refused and not stored, so got ends with exactly
    // `limit` entries when the loop stops here.
    if (got.size() >= limit) return false;
    got.push_back(std::move(m));
    return true;
  }
  // Turns false as soon as the last message is stored, before any send has been refused, so a
  // waiting loop can end without another send.
  bool alive() const { return got.size() < limit; }
};

// By default a pass yields Scan, one Address without positions, and PassDone, with no real
// waiting. The callbacks hold rx by reference, so it must outlive the environment.
pi::IndexEnv fake_env(Receiver& rx) {
  pi::IndexEnv env;
  env.top_addrs = [](std::size_t) { return std::vector<std::string>{kA}; };
  env.targets_official = [] { return true; };
  env.used_weight = [] { return 0u; };
  env.account_state = [](const std::string&) { return std::nullopt; };
  env.send = [&rx](pi::IndexMsg m) { return rx.send(std::move(m)); };
  env.receiver_alive = [&rx] { return rx.alive(); };
  env.sleep = [](std::chrono::milliseconds) {};
  return env;
}

TEST(PositionIndex, ScansTheRecordedCounterpartiesThroughTheInformationEndpoint) {
  testkit::TempDir tmp;
  ::setenv("LOCALAPPDATA", tmp.path().c_str(), 1);
  {
    auto db = quillmarch::depth_store::DepthDb::open_at(quillmarch::depth_store::default_path());
    ASSERT_TRUE(db);
    std::vector<std::pair<std::string, quillmarch::depth_store::TradeIngest>> t;
    std::int64_t tid = 0;
    auto add = [&](const std::string& buyer, const std::string& seller, int n) {
      // tid keeps counting across the calls, so no two trades share a number.
      for (int i = 0; i < n; ++i, ++tid) t.push_back({"BTC", {buyer, seller, tid, tid, 1.0, 1.0, true}});
    };
    // Over the three calls A takes part in 5 trades, B in 4, C in 2 and D in 1.
    add(kA, kB, 3);  // A 3+, B 3+, C 2: A and B lead, C last
    add(kA, kC, 2);
    add(kB, kD, 1);
    ASSERT_TRUE(db->insert_trades(t));
  }
  testkit::HttpServer server;
  server.set_handler([](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
    // B gets positions, A a server error, C and D an empty account, so one pass covers all three
    // outcomes.
    if (r.body.find(kB) != std::string::npos) return testkit::HttpReply::json(account_reply());
    if (r.body.find(kA) != std::string::npos) return testkit::HttpReply::text("busy", 500);
    return testkit::HttpReply::json(empty_reply());
  });
  hl_common::set_endpoints(hl_common::Network::Mainnet, {server.url(), "ws://127.0.0.1:1"});
  // One pass over four addresses is Scan, four Address messages and PassDone, six in all. Twelve
  // messages make two full passes, and the Scan of the third is refused.
  Receiver rx{12};
  auto env = pi::network_env(
      hl_common::Network::Mainnet, [&](pi::IndexMsg m) { return rx.send(std::move(m)); }, [&] { return rx.alive(); });
  // Without this override the eight addresses of the two passes would add 1.6 seconds of real
  // sleeping.
  env.sleep = [](std::chrono::milliseconds) {};
  pi::run_index(env);
  // Done before the assertions, because a failing ASSERT returns from the test and would leave the
  // endpoint override in place for later ones.
  hl_common::reset_endpoints();

  ASSERT_EQ(rx.got.size(), 12u);
  const auto& scan = std::get<pi::Scan>(rx.got[0]);
  EXPECT_EQ(scan.total, 4u);
  EXPECT_EQ(scan.pass, 1u);
  std::vector<std::string> order;
  for (int i = 1; i <= 4; ++i) {
    const auto& a = std::get<pi::Address>(rx.got[i]);
    order.push_back(a.address);
    EXPECT_EQ(a.done, static_cast<std::size_t>(i));
    EXPECT_EQ(a.total, 4u);
    if (a.address == kB) {
      ASSERT_GE(a.positions.size(), 2u);
      EXPECT_EQ(a.positions[0].coin, "BTC");
      EXPECT_EQ(a.positions[0].size, -0.00785);
      EXPECT_FALSE(a.positions[0].is_long);
      EXPECT_EQ(a.positions[0].leverage, 20u);
      EXPECT_EQ(a.positions[0].liquidation_px, 173198.69592357);
      EXPECT_EQ(a.positions[1].liquidation_px, std::nullopt);
    } else {
      EXPECT_TRUE(a.positions.empty()) << a.address;  // a failed request counts, silently
    }
  }
  // Compared as a set: the test requires A and B to lead but not which of them comes first.
  EXPECT_EQ(std::set<std::string>(order.begin(), order.begin() + 2), (std::set<std::string>{kA, kB}));
  EXPECT_EQ(std::get<pi::PassDone>(rx.got[5]).with_positions, 1u);
  // The next pass starts with the address that had positions, then the database's others.
  EXPECT_EQ(std::get<pi::Scan>(rx.got[6]).pass, 2u);
  EXPECT_EQ(std::get<pi::Address>(rx.got[7]).address, kB);
  // Still four: B is carried over from the first pass and also ranked by the database, but is
  // listed once.
  EXPECT_EQ(std::get<pi::Scan>(rx.got[6]).total, 4u);
  EXPECT_NE(std::get<pi::Address>(rx.got[8]).address, kB);
}

TEST(PositionIndex, TheStreamScansOnItsOwnThreadAndEndsWithItsReceiver) {
  testkit::TempDir tmp;
  ::setenv("LOCALAPPDATA", tmp.path().c_str(), 1);
  {
    auto db = quillmarch::depth_store::DepthDb::open_at(quillmarch::depth_store::default_path());
    ASSERT_TRUE(db);
    const std::vector<std::pair<std::string, quillmarch::depth_store::TradeIngest>> t{
        {"BTC", {kB, kA, 1, 1, 1.0, 1.0, true}}};
    ASSERT_TRUE(db->insert_trades(t));
  }
  testkit::HttpServer server;
  server.set_handler([](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
    return testkit::HttpReply::json(r.body.find(kB) != std::string::npos ? account_reply() : empty_reply());
  });
  hl_common::set_endpoints(hl_common::Network::Mainnet, {server.url(), "ws://127.0.0.1:1"});
  auto timing = quillmarch::feed_runtime::feed_timing();
  // Sleep slices of 20 ms let the thread notice the dropped receiver well within the 400 ms wait
  // below.
  timing.receiver_check = std::chrono::milliseconds(20);
  quillmarch::feed_runtime::set_feed_timing(timing);
  std::vector<pi::IndexMsg> got;
  {
    auto rx = pi::stream_index(hl_common::Network::Mainnet);
    // Two addresses make a pass of four messages: Scan, two Address and PassDone. The receiver is
    // then destroyed at the end of this block, while the thread may already be in its second pass.
    while (got.size() < 4) {
      auto m = rx.recv_for(std::chrono::seconds(10));
      ASSERT_TRUE(m && *m);
      got.push_back(std::move(**m));
    }
  }
  const auto requests = server.request_count();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // longer than the 200 ms between addresses
  EXPECT_LE(server.request_count(), requests + 1);              // at most the request under way when it went
  quillmarch::feed_runtime::reset_feed_timing();
  hl_common::reset_endpoints();
  EXPECT_EQ(std::get<pi::Scan>(got[0]).total, 2u);
  const auto& first = std::get<pi::Address>(got[1]);
  const auto& second = std::get<pi::Address>(got[2]);
  // Adding the two booleans gives 1 only when exactly one address is without positions, whichever
  // was scanned first.
  EXPECT_EQ(first.positions.empty() + second.positions.empty(), 1);  // B holds positions, A none
  EXPECT_EQ(std::get<pi::PassDone>(got[3]).with_positions, 1u);
}

TEST(PositionIndex, EmptyDatabasePassesStillCount) {
  Receiver rx{1};
  auto env = fake_env(rx);
  int calls = 0;
  int sleeps = 0;
  // The first two reads are empty and the third finds A. Each empty read costs one 30 s sleep and
  // one pass number, hence two sleeps and pass 3.
  env.top_addrs = [&](std::size_t) { return ++calls < 3 ? std::vector<std::string>{} : std::vector<std::string>{kA}; };
  env.sleep = [&](std::chrono::milliseconds d) { sleeps += d == std::chrono::seconds(30); };
  pi::run_index(env);
  EXPECT_EQ(sleeps, 2);
  EXPECT_EQ(std::get<pi::Scan>(rx.got.at(0)).pass, 3u);
}

TEST(PositionIndex, TheBudgetGatePausesOncePerAddressOnTheOfficialEndpointOnly) {
  struct Case {
    std::vector<std::uint32_t> used;  // successive readings
    bool official;
    std::size_t paused;
  };
  // 898 + 2 just meets the ceiling of 900 and passes. 899 pauses; the next readings, 899 and 950,
  // keep waiting without a second message, and 0 lets the request go. The 5000 has no effect
  // because the gate is skipped for an endpoint that is not official.
  const Case cases[] = {{{898}, true, 0}, {{899, 899, 950, 0}, true, 1}, {{5000}, false, 0}};
  for (const auto& c : cases) {
    ev::clear();
    Receiver rx{3};  // Scan, then Paused or Address ...
    auto env = fake_env(rx);
    std::size_t reading = 0;
    // Once the readings run out, the last one repeats.
    env.used_weight = [&] { return c.used[std::min(reading++, c.used.size() - 1)]; };
    env.targets_official = [&] { return c.official; };
    pi::run_index(env);
    std::size_t paused = 0;
    for (const auto& m : rx.got) {
      if (const auto* p = std::get_if<pi::Paused>(&m)) {
        ++paused;
        // The reading that started the pause is reported, not the later 950.
        EXPECT_EQ(p->used_weight, 899u);
      }
    }
    EXPECT_EQ(paused, c.paused);
    if (c.paused > 0) {
      ASSERT_EQ(ev::snapshot().size(), 1u);
      EXPECT_EQ(ev::snapshot()[0].text,
                "给前台让路：近一分钟已用权重 899/900（上限 1200），持仓索引暂停，等前台取完数再继续");
      EXPECT_TRUE(std::holds_alternative<pi::Address>(rx.got[2]));
    }
  }
}

TEST(PositionIndex, AnInvalidEndpointStopsTheIndexForGood) {
  ev::clear();
  // The limit is far above what is sent, so the invalid endpoint is what ends the run. The
  // endpoint is checked after the Scan goes out, which is why one message arrives.
  Receiver rx{100};
  auto env = fake_env(rx);
  env.targets_official = []() -> std::expected<bool, std::string> { return std::unexpected(std::string("bad url")); };
  pi::run_index(env);
  ASSERT_EQ(rx.got.size(), 1u);  // the Scan only
  ASSERT_EQ(ev::snapshot().size(), 1u);
  EXPECT_EQ(ev::snapshot()[0].text, "Info 路由配置无效，持仓索引已停止：bad url");
  EXPECT_EQ(ev::snapshot()[0].level, ev::EventLevel::Error);
  EXPECT_EQ(ev::snapshot()[0].source, "index");
}

TEST(PositionIndex, ShortAddressesAndSignedSizes) {
  EXPECT_EQ(pi::short_addr("0x1234567890abcdef1234567890abcdef1234abcd"), "0x1234…abcd");
  EXPECT_EQ(pi::short_addr("0xabc"), "0xabc");
  // Exactly 12 bytes is the longest text left whole.
  EXPECT_EQ(pi::short_addr("123456789012"), "123456789012");
  quillmarch::account_data::PositionRow r;
  r.coin = "ETH";
  r.size = "1.5";
  r.is_long = false;
  // An unreadable value becomes 0 and a negative liquidation price is left out, yet the row
  // survives because its size is good.
  r.position_value = "x";
  r.liquidation_px = "-3";
  const auto p = pi::observed_positions(kA, {r});
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].size, -1.5);
  EXPECT_EQ(p[0].position_value, 0.0);
  EXPECT_EQ(p[0].liquidation_px, std::nullopt);
}

}  // namespace
