#pragma once
// What the trade panel's widget tests share: the loopback exchange's replies and feed, a
// ceremony that stops short of its page, and the panel's dependencies over a real executor.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <QString>
#include <QWidget>

#include <boost/json.hpp>

#include <hl_common/network.hpp>
#include <quillmarch/approval_flow.hpp>
#include <quillmarch/order_exec.hpp>
#include <quillmarch/trade_panel.hpp>
#include <quillmarch/wallet.hpp>
#include <testkit/http_server.hpp>

namespace trade_panel_testing {

namespace tp = quillmarch::trade_panel;
namespace oe = quillmarch::order_exec;
namespace af = quillmarch::approval_flow;
namespace bj = boost::json;
using hl_common::Network;

inline constexpr std::string_view kKey = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
constexpr std::string_view kAccount = "0x1111111111111111111111111111111111111111";

inline std::string ctx(std::string_view mark) {
  return R"({"dayNtlVlm":"0","funding":"0","impactPxs":null,"markPx":")" + std::string(mark) +
         R"(","midPx":null,"openInterest":"0","oraclePx":"1","premium":null,"prevDayPx":"1"})";
}
inline const std::string kMeta = R"([{"universe":[{"name":"BTC","szDecimals":5,"maxLeverage":50},)"
                                 R"({"name":"ETH","szDecimals":4,"maxLeverage":50}]},[)" +
                                 ctx("65000") + "," + ctx("2000") + "]]";

inline std::string open_orders(std::string_view oids) {
  bj::array orders;
  std::string_view rest = oids;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const auto oid = std::stoull(std::string(rest.substr(0, comma)));
    orders.push_back(bj::object{{"coin", "BTC"},
                                {"limitPx", "64000"},
                                {"oid", oid},
                                {"side", oid % 2 ? "B" : "A"},
                                {"sz", "0.001"},
                                {"timestamp", 1}});
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return bj::serialize(
      bj::object{{"channel", "openOrders"}, {"data", bj::object{{"dex", ""}, {"user", kAccount}, {"orders", orders}}}});
}

// The ceremony's outside world, without a page: it only records the link it was to open.
struct QuietApproval : af::Services {
  quillmarch::wallet::Wallet& wallet;
  std::mutex m;
  std::string opened;
  explicit QuietApproval(quillmarch::wallet::Wallet& w) : wallet(w) {}
  std::optional<std::string> builder_address() override { return std::nullopt; }
  std::optional<std::string> trading_address() override { return std::nullopt; }
  std::expected<void, std::string> set_trading_address(const std::string&) override { return {}; }
  std::optional<std::string> agent_address() override { return wallet.agent_address(); }
  std::expected<std::string, std::string> ensure_pending() override { return wallet.ensure_pending(); }
  std::expected<std::string, std::string> promote_pending() override { return wallet.promote_pending(); }
  bool agent_alive(Network, bool) override { return false; }
  std::expected<void, std::string> submit(Network, const af::VerifiedStep&) override {
    return std::unexpected(std::string("unexpected"));
  }
  std::expected<std::uint64_t, std::string> max_builder_fee(Network, const std::string&, const std::string&) override {
    return 0;
  }
  void invalidate_builder_approval() override {}
  std::expected<void, std::string> open_browser(const std::optional<std::string>&, const std::string& url) override {
    std::lock_guard g(m);
    opened = url;
    return {};
  }
  std::string interface_language() override { return "zh-CN"; }
  void event_log(int, std::string_view, std::string_view) override {}
  std::uint64_t now_ms() override { return 1'700'000'000'000; }
  std::string url() {
    std::lock_guard g(m);
    return opened;
  }
};

// The panel's child widget of that object name (none when there is no such widget).
template <class T>
T* child(QWidget& w, const char* name) {
  return w.findChild<T*>(QString::fromLatin1(name));
}

// The exchange's answers: the markets of kMeta, "0" to every other information request, a
// resting order #77 and a successful cancel.
// Like the exchange, it refuses every cancel after the first: the panel must send only one.
inline void answer_orders_and_cancels(testkit::HttpServer& http) {
  auto cancels_seen = std::make_shared<std::atomic<int>>(0);
  http.set_handler([cancels_seen](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
    const auto body = bj::parse(r.body).as_object();
    if (r.target == "/info") {
      if (body.at("type").as_string() == "metaAndAssetCtxs") return testkit::HttpReply::json(kMeta);
      return testkit::HttpReply::json("0");
    }
    if (r.target != "/exchange") return std::nullopt;
    const auto type = body.at("action").at("type").as_string();
    if (type == "order")
      return testkit::HttpReply::json(
          R"({"status":"ok","response":{"type":"order","data":{"statuses":[{"resting":{"oid":77}}]}}})");
    if (type == "cancel")
      return testkit::HttpReply::json(
          ++*cancels_seen == 1
              ? R"({"status":"ok","response":{"type":"cancel","data":{"statuses":["success"]}}})"
              : R"({"status":"ok","response":{"type":"cancel","data":{"statuses":[{"error":"Order was never placed, already canceled, or filled. asset=0"}]}}})");
    return std::nullopt;
  });
}

// The panel's dependencies: `wallet`, the ceremony `flow`, orders and cancels through `executor`
// on the main network, the account kAccount with its open-orders feed, no builder and no browser.
inline tp::Deps loopback_deps(quillmarch::wallet::Wallet& wallet, af::Flow& flow, oe::Executor& executor) {
  tp::Deps d;
  d.wallet = &wallet;
  tp::bind_flow(d, flow);
  d.place = [&executor](quillmarch::order_gate::OrderDraft o) {
    return executor.place_order_with_correlation(Network::Mainnet, std::move(o), "human_click", std::nullopt);
  };
  d.cancel = [&executor](std::string coin, std::uint64_t oid) {
    return executor.cancel_order(Network::Mainnet, std::move(coin), oid, "human_click");
  };
  d.known_builder_approval = [&executor] { return executor.known_builder_approval(); };
  d.refresh_builder_approval = [&executor] { executor.refresh_builder_approval(Network::Mainnet); };
  d.account_address = [] { return std::optional<std::string>(kAccount); };
  d.open_orders = [](std::string a) {
    return quillmarch::account_data::stream_open_orders(Network::Mainnet, std::move(a));
  };
  d.builder_address = [] { return std::optional<std::string>(); };
  d.approval_browser = [] { return std::optional<std::string>(); };
  d.set_approval_browser = [](std::optional<std::string>) {};
  d.installed_browsers = [] { return std::vector<std::string>{}; };
  return d;
}

}  // namespace trade_panel_testing
