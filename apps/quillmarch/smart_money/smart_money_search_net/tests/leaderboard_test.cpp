/*
 * Checks how a leaderboard document becomes a ranked pool of candidates, and how that document is
 * downloaded. The pool tests pass rows built in memory to build_candidate_pool and look at which
 * are kept, how they score and who gets in when the limit is small. The download tests fetch from
 * local servers: a scripted one, with or without TLS, and a bare socket server whose headers the
 * test writes itself. Both paths end in the same CandidatePool, so a download can be judged by its
 * candidates or by the error it carries.
 */
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <quillmarch/smart_money_search/search_net_asio.hpp>

#include "fake_exchange.hpp"

namespace {

using namespace quillmarch::smart_money_search;
using namespace quillmarch::smart_money_search::leaderboard;

// 42 characters: "0x", 38 zeros, the hex letter and one digit, so leader_addr(6) ends in "a6". The
// digit is i % 10, which makes 0 and 10 the same wallet. Another letter gives a different wallet,
// or with 'g' an address that is not hex.
std::string leader_addr(int i, char hex = 'a') { return "0x" + std::string(38, '0') + hex + std::to_string(i % 10); }

LeaderboardRow row(std::string address, const char* value, const char* month_pnl, const char* month_roi,
                   const char* all_pnl, const char* all_roi = "0", std::optional<std::string> name = std::nullopt) {
  LeaderboardRow r;
  r.ethAddress = std::move(address);
  r.accountValue = value;
  // The day window holds large figures as a decoy: code that read it in place of the month would
  // let rows through that the tests expect to be refused. The month must stay second, since a test
  // erases it by position.
  r.windowPerformances = {{"day", {"999999", "9"}}, {"month", {month_pnl, month_roi}}, {"allTime", {all_pnl, all_roi}}};
  r.displayName = std::move(name);
  return r;
}

// Zero is still a threshold: a row with a negative month figure fails it, which is why the score
// test lowers the return limit.
config::SearchFilters open_filters() {
  config::SearchFilters f;
  f.min_account_value = 0;
  f.min_month_pnl = 0;
  f.min_month_roi = 0;
  f.require_positive_all_time = false;
  return f;
}

// The default limit of 500 is far above the number of rows used here, so it cuts nothing unless a
// test passes its own.
CandidatePool pool_of(std::vector<LeaderboardRow> rows, const config::SearchFilters& f, std::uint64_t limit = 500) {
  LeaderboardResponse doc;
  doc.leaderboardRows = std::move(rows);
  return build_candidate_pool(std::move(doc), f, limit);
}

TEST(LeaderboardPool, RowsThatCannotBeReadAreSkippedButCounted) {
  // The address must be a lower-case "0x" and 40 hex digits, and the account value a finite
  // number: "1e400" overflows a double and drops the row. A leading plus is accepted. In the last
  // row the profit and return figures are the unreadable ones, and that row stays.
  const struct {
    LeaderboardRow row;
    bool kept;
  } cases[] = {
      {row(leader_addr(1), "100", "1", "0.1", "1"), true},
      {row("0X" + leader_addr(2).substr(2), "100", "1", "0.1", "1"), false},
      {row(leader_addr(3).substr(0, 41), "100", "1", "0.1", "1"), false},
      {row(leader_addr(4) + "0", "100", "1", "0.1", "1"), false},
      {row(leader_addr(5, 'g'), "100", "1", "0.1", "1"), false},
      {row(leader_addr(6), "abc", "1", "0.1", "1"), false},
      {row(leader_addr(7), "NaN", "1", "0.1", "1"), false},
      {row(leader_addr(8), "1e400", "1", "0.1", "1"), false},
      {row(leader_addr(9, 'b'), "+100", "", "x", "1e400"), true},
  };
  std::vector<LeaderboardRow> rows;
  std::size_t kept = 0;
  for (const auto& c : cases) {
    rows.push_back(c.row);
    kept += c.kept;
  }
  const CandidatePool pool = pool_of(rows, open_filters());
  // The total counts rows as they came, all nine, while two are eligible.
  EXPECT_EQ(pool.leaderboard_total, std::size(cases));
  EXPECT_EQ(pool.eligible_candidates, kept);
  const auto it = std::find_if(pool.candidates.begin(), pool.candidates.end(),
                               [](const Candidate& c) { return c.address == leader_addr(9, 'b'); });
  ASSERT_NE(it, pool.candidates.end());
  EXPECT_EQ(it->month_pnl, 0.0);  // unreadable figures count as 0
  EXPECT_EQ(it->month_roi, 0.0);
  EXPECT_EQ(it->all_time_pnl, 0.0);
  EXPECT_EQ(pool_of({}, open_filters()).leaderboard_total, 0u);
}

TEST(LeaderboardPool, FiltersAtTheirThresholds) {
  config::SearchFilters f = open_filters();
  f.min_account_value = 100;
  f.min_month_pnl = 10;
  f.min_month_roi = 0.1;
  f.require_positive_all_time = true;
  LeaderboardRow no_month = row(leader_addr(6), "100", "10", "0.1", "1");
  // Erases the month, the second window. Its figures then count as 0, which fails a minimum of 10
  // but passes the open filters at the end of the test.
  no_month.windowPerformances.erase(no_month.windowPerformances.begin() + 1);
  const struct {
    LeaderboardRow row;
    bool kept;
  } cases[] = {
      {row(leader_addr(1), "100", "10", "0.1", "0.0001"), true},  // each value equal to its threshold passes
      {row(leader_addr(2), "99.99", "10", "0.1", "1"), false},
      {row(leader_addr(3), "100", "9.99", "0.1", "1"), false},
      {row(leader_addr(4), "100", "10", "0.0999", "1"), false},
      {row(leader_addr(5), "100", "10", "0.1", "0"), false},
      {no_month, false},
  };
  for (const auto& c : cases) EXPECT_EQ(pool_of({c.row}, f).eligible_candidates, c.kept ? 1u : 0u) << c.row.ethAddress;
  f.require_positive_all_time = false;
  // Case 4 has an all-time profit of exactly 0. That is not positive, so it failed above; with the
  // requirement off the same row passes.
  EXPECT_EQ(pool_of({cases[4].row}, f).eligible_candidates, 1u);
  EXPECT_EQ(pool_of({no_month}, open_filters()).eligible_candidates, 1u);
}

TEST(LeaderboardPool, ScoreClampsTheMonthReturnAndMergesAddressCase) {
  const auto score = [](const char* roi) {
    return pool_of({row(leader_addr(1), "0", "0", roi, "0")},
                   [] {
                     auto f = open_filters();
                     // Lets the return of -3 past the filter, so that the score is what gets
                     // tested.
                     f.min_month_roi = -10;
                     return f;
                   }())
        .candidates.at(0)
        .score;
  };
  EXPECT_EQ(score("9.0"), score("5.0"));
  // With the other figures at 0 their logarithms vanish and the score is 5 times the return, held
  // between 0 and 5: "5.0" gives 25, "9.0" also 25 instead of 45, and "-3" gives 0.
  EXPECT_EQ(score("5.0"), 25.0);
  EXPECT_EQ(score("-3"), 0.0);
  // The return of 0.5 contributes 5 * 0.5 = 2.5; the other terms are the month profit, the account
  // value and the all-time profit, in that order.
  const Candidate c = pool_of({row(leader_addr(1), "1000", "500", "0.5", "200")}, open_filters()).candidates.at(0);
  EXPECT_DOUBLE_EQ(c.score, 2.5 + std::log1p(500.0) + 0.25 * std::log1p(1000.0) + 0.1 * std::log1p(200.0));

  // The same wallet written with 'A' and with 'a'. It comes out once, in lower case, with the name
  // from the row that has one, its spaces untouched, and it counts once as eligible.
  std::string upper = leader_addr(1, 'A');
  const CandidatePool merged = pool_of({row(upper, "100", "1", "0.1", "1"),
                                        row(leader_addr(1, 'a'), "100", "1", "0.1", "1", "0", std::string(" Whale "))},
                                       open_filters());
  ASSERT_EQ(merged.candidates.size(), 1u);
  EXPECT_EQ(merged.candidates[0].address, leader_addr(1, 'a'));
  EXPECT_EQ(merged.candidates[0].display_name, " Whale ");
  EXPECT_EQ(merged.eligible_candidates, 1u);
}

TEST(LeaderboardPool, ASmallPoolTakesTurnsAcrossTheSortedLists) {
  // Scores fall with the index; wallet 6 has the best month profit, wallet 5 the best month
  // return, wallet 4 the best all-time profit, wallet 3 the best all-time return.
  std::vector<LeaderboardRow> rows = {
      row(leader_addr(0), "1e9", "100", "0.5", "10", "0.1"),  row(leader_addr(1), "1e8", "100", "0.4", "10", "0.1"),
      row(leader_addr(2), "1e7", "100", "0.3", "10", "0.1"),  row(leader_addr(3), "10", "1", "0.01", "10", "9"),
      row(leader_addr(4), "10", "1", "0.01", "1e6", "0.1"),   row(leader_addr(5), "10", "1", "0.6", "10", "0.1"),
      row(leader_addr(6), "10", "5000", "0.01", "10", "0.1"),
  };
  const auto order = [&](std::uint64_t limit) {
    std::vector<std::string> out;
    // Position 40 is where the letter and digit begin, so the wallets read "a0" to "a6".
    for (const auto& c : pool_of(rows, open_filters(), limit).candidates) out.push_back(c.address.substr(40));
    return out;
  };
  EXPECT_EQ(order(7).size(), 7u);
  EXPECT_EQ(order(100), order(7));
  // By the score formula a0 has about 12.5, a1 about 11.5, a2 about 10.4 and a6 about 9.4. The
  // first two places go to the score list and the third to the month profit list, so a6 gets in
  // ahead of a2.
  EXPECT_EQ(order(3), (std::vector<std::string>{order(7)[0], order(7)[1], "a6"}));
  // A full round is two by score and then one each by month profit, month return, all-time profit
  // and all-time return. At a limit of 6 a2 is still left out, though it is third by score.
  EXPECT_EQ(order(6), (std::vector<std::string>{order(7)[0], order(7)[1], "a6", "a5", "a4", "a3"}));
  EXPECT_EQ(order(1), (std::vector<std::string>{order(7)[0]}));
  EXPECT_TRUE(order(0).empty());
  // The limit shortens the candidate list, not the count of eligible wallets.
  EXPECT_EQ(pool_of(rows, open_filters(), 3).eligible_candidates, 7u);
}

TEST(LeaderboardPool, TiesUseTheTotalOrderThenTheAddress) {
  // Equal scores: list A goes by address. List B then ranks +0.0 month profit above -0.0, so
  // its first untaken wallet is a4, not a3.
  std::vector<LeaderboardRow> rows = {
      row(leader_addr(1), "1", "-0.0", "0", "0"), row(leader_addr(2), "1", "0.0", "0", "0"),
      row(leader_addr(3), "1", "-0.0", "0", "0"), row(leader_addr(4), "1", "0.0", "0", "0")};
  std::vector<std::string> got;
  for (const auto& c : pool_of(rows, open_filters(), 3).candidates) got.push_back(c.address);
  // An ordinary comparison treats 0.0 and -0.0 as equal, and the address would then decide for a3.
  EXPECT_EQ(got, (std::vector<std::string>{leader_addr(1), leader_addr(2), leader_addr(4)}));
}

// ---- download --------------------------------------------------------------------------

// Trusts the TLS server's certificate for the clients made while it lives.
class TrustedTls {
 public:
  // SSL_CERT_FILE is where OpenSSL looks for its default trusted certificates. The variable
  // applies to the whole process, so two of these must not overlap: the first to go would unset it
  // for both.
  explicit TrustedTls(const testkit::HttpServer& server) {
    const auto file = dir_.path() / "ca.pem";
    testkit::write_file(file, server.certificate_pem());
    ::setenv("SSL_CERT_FILE", file.c_str(), 1);
  }
  ~TrustedTls() { ::unsetenv("SSL_CERT_FILE"); }

 private:
  // Members are destroyed after the destructor body, so the variable is unset before the directory
  // goes.
  testkit::TempDir dir_;
};

// A bare HTTP server that writes `head` and then `body_bytes` bytes of JSON, for replies the
// scripted server does not make (a length it does not send).
class RawServer {
 public:
  RawServer(std::string head, std::size_t body_bytes)
      : acceptor_(ctx_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    // Started in the constructor body, when the acceptor is already listening, so url() works at
    // once. The thread serves a single connection; a second one would get no answer.
    thread_ = std::thread([this, head = std::move(head), body_bytes] {
      boost::system::error_code ec;
      auto sock = acceptor_.accept(ec);
      if (ec) return;
      char buf[4096];
      sock.read_some(boost::asio::buffer(buf), ec);
      boost::asio::write(sock, boost::asio::buffer(head), ec);
      if (body_bytes > 0) {
        std::string body = "{\"leaderboardRows\":[]";
        // Pads with spaces, which JSON allows, so the closing brace is byte number body_bytes. The
        // text needs 22 bytes without padding; a smaller count above 0 would cut into it.
        body.resize(body_bytes - 1, ' ');
        body += '}';
        boost::asio::write(sock, boost::asio::buffer(body), ec);
      }
      // Ends the sending side but keeps the socket open and reads until the client closes. Closing
      // with unread input could reset the connection and lose reply bytes still on their way.
      sock.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
      while (!ec) sock.read_some(boost::asio::buffer(buf), ec);
    });
  }
  ~RawServer() {
    boost::system::error_code ec;
    acceptor_.close(ec);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/lb"; }

 private:
  boost::asio::io_context ctx_;
  // Port 0 in the constructor lets the system choose a free port, which url() reads back. Declared
  // after the context it is built on.
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

// Makes a new client for the call, so it takes up the trust file in force at that moment. The pool
// limit is 10 and the filters are open.
Result<CandidatePool> download(const std::string& url, std::uint64_t cap = kMaxBodyBytes, CancelToken cancel = {}) {
  auto client = LeaderboardClient::create(config::AppConfig::defaults());
  EXPECT_TRUE(client);
  (*client)->set_max_body_bytes(cap);
  return fake_exchange::run((*client)->fetch_candidate_pool(url, 10, open_filters(), cancel));
}

TEST(LeaderboardDownload, ReadsTheDocumentOverVerifiedTls) {
  testkit::HttpServer server{testkit::HttpServer::Tls{}};
  TrustedTls trust(server);
  server.reply_to(
      "GET", "/Mainnet/leaderboard",
      testkit::HttpReply::json(
          R"({"leaderboardRows":[{"ethAddress":")" + leader_addr(1) +
          R"(","accountValue":"5","windowPerformances":[["month",{"pnl":"1"}]],"displayName":null,"prize":3}],"x":1})"));
  auto pool = download(server.url() + "/Mainnet/leaderboard");
  ASSERT_TRUE(pool) << pool.error().display();
  ASSERT_EQ(pool->candidates.size(), 1u);
  // The month has no "roi" and there are two unknown keys, "prize" and "x", yet the row is read.
  EXPECT_EQ(pool->candidates[0].month_pnl, 1.0);
  const auto req = server.requests().at(0);
  EXPECT_EQ(req.header("Accept"), "application/json");
  EXPECT_EQ(req.header("User-Agent"), "smart_money_search/0.2.1");
  EXPECT_EQ(req.body, "");
}

TEST(LeaderboardDownload, FailuresCarryTheirContexts) {
  testkit::HttpServer server{testkit::HttpServer::Tls{}};
  TrustedTls trust(server);
  server.reply_to("GET", "/missing", testkit::HttpReply::text("no", 404));
  server.reply_to("GET", "/bad",
                  testkit::HttpReply::json(R"({"leaderboardRows":[{"ethAddress":"0x1","accountValue":5}]})"));
  server.reply_to("GET", "/cut",
                  testkit::HttpReply::streamed({testkit::StreamStep::data("{\"lea"), testkit::StreamStep::cut()}));
  // In "/bad" the account value is a number instead of a string, and that fails the whole
  // document, whereas a string that is no number merely drops its row. "/cut" breaks off inside
  // the body and is reported as a read failure, not as bad JSON.
  const struct {
    std::string url;
    std::string message;
  } cases[] = {
      {server.url() + "/missing", "Hyperliquid 排行榜返回错误状态"},
      {server.url() + "/bad", "解析排行榜 JSON 失败"},
      {server.url() + "/cut", "读取排行榜响应失败"},
      {"https://127.0.0.1:1/x", "请求 Hyperliquid 排行榜失败"},
      {"not a url", "请求 Hyperliquid 排行榜失败"},
  };
  for (const auto& c : cases) {
    auto r = download(c.url);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().message, c.message) << c.url;
    EXPECT_FALSE(r.error().causes.empty()) << c.url;
  }
  // An untrusted certificate is refused.
  testkit::HttpServer other{testkit::HttpServer::Tls{}};
  // The trust file is still set but holds the first server's certificate, so this one fails in the
  // handshake, with the same message as a refused connection.
  auto r = download(other.url() + "/Mainnet/leaderboard");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "请求 Hyperliquid 排行榜失败");
}

TEST(LeaderboardDownload, TheSizeCapHoldsForAnnouncedAndChunkedBodies) {
  {
    // 128 MiB and one byte announced: refused before any of the body is read.
    RawServer raw("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 134217729\r\n\r\n", 0);
    // 134217729 is 128 * 1024 * 1024 + 1. The server sends no body at all, so a client that went
    // on to read would report a failed read instead of the cap.
    auto r = download(raw.url());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "排行榜响应超过 128 MiB 安全上限");
  }
  // The same rule at a 1 MiB cap, so the bodies stay small: exactly the cap is read.
  constexpr std::uint64_t kCap = 1 << 20;
  {
    // The announced 1048576 equals kCap, and the document is padded to that length.
    RawServer raw("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1048576\r\n\r\n", kCap);
    auto r = download(raw.url(), kCap);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->leaderboard_total, 0u);
  }
  {
    // Chunks past the cap, then a body that never ends: reading stops at the cap.
    testkit::HttpServer server;
    auto gate = std::make_shared<testkit::StreamGate>();
    std::vector<testkit::StreamStep> steps;
    // Five chunks of 256 KiB make 1.25 MiB with no length announced, so the cap has to be found by
    // counting. The gate after them keeps the body open: a client waiting for its end would hang.
    for (int i = 0; i < 5; ++i) steps.push_back(testkit::StreamStep::data(std::string(kCap / 4, ' ')));
    steps.push_back(testkit::StreamStep::hold(gate));
    server.reply_to("GET", "/big", testkit::HttpReply::streamed(std::move(steps), "application/json"));
    auto r = download(server.url() + "/big", kCap);
    gate->release();
    ASSERT_FALSE(r);
    // The size in the message follows the cap that was set.
    EXPECT_EQ(r.error().message, "排行榜响应超过 1 MiB 安全上限");
  }
}

TEST(LeaderboardDownload, CancellingEndsTheDownloadAtOnce) {
  testkit::HttpServer server;
  auto gate = std::make_shared<testkit::StreamGate>();
  server.reply_to(
      "GET", "/slow",
      testkit::HttpReply::streamed(
          {testkit::StreamStep::data("{\"leaderboardRows\":["), testkit::StreamStep::hold(gate)}, "application/json"));
  auto client = LeaderboardClient::create(config::AppConfig::defaults());
  ASSERT_TRUE(client);
  CancelToken cancel;
  boost::asio::io_context ctx;
  std::optional<Result<CandidatePool>> out;
  boost::asio::co_spawn(ctx, (*client)->fetch_candidate_pool(server.url() + "/slow", 10, open_filters(), cancel),
                        [&](std::exception_ptr, Result<CandidatePool> r) { out = std::move(r); });
  // Keeps the context from stopping while the download waits on the held body.
  auto guard = boost::asio::make_work_guard(ctx);
  while (server.request_count() == 0) ctx.run_one_for(std::chrono::milliseconds(5));
  // The server has the request by now and its reply stops in the middle of the array, so the
  // cancel is what ends the download.
  cancel.cancel();
  while (!out) ctx.run_one();
  // Released before the checks, so a failing ASSERT cannot return with the server still held at
  // the gate.
  gate->release();
  ASSERT_FALSE(*out);
  EXPECT_EQ(out->error().message, "聪明钱发现已取消");
}

}  // namespace
