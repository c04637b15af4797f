// The fixed texts, the endpoint table, the group table and the GraphQL records of the import.
#include <array>
#include <limits>
#include <mutex>

#include <json_io/write.hpp>
#include <quillmarch/smart_money_search/hyperdash.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money_search::hyperdash {

namespace {

constexpr std::string_view kQuery =
    "\n"
    "query GetSystemGroupTraders($groupId: ID!) {\n"
    "  getSystemGroupTraders(groupId: $groupId) {\n"
    "    address\n"
    "    label\n"
    "    verified\n"
    "    displayName\n"
    "    avatar\n"
    "    twitter\n"
    "    lastTradeAt\n"
    "    lastFillAt\n"
    "    portfolioGraph { timestamp value }\n"
    "    pnl\n"
    "    perpsEquity\n"
    "    winrate\n"
    "    pnlCohort\n"
    "    sizeCohort\n"
    "    totalTrades\n"
    "    totalLongTrades\n"
    "    totalShortTrades\n"
    "    totalWinningTrades\n"
    "    totalLosingTrades\n"
    "    sharpe\n"
    "    drawdown\n"
    "    copyScore\n"
    "    tag\n"
    "    topAssets { coin volume pnl }\n"
    "  }\n"
    "}\n";
static_assert(kQuery.size() == 488);

constexpr std::array<HyperdashGroupSpec, 5> kGroups = {{
    {"copytraders", "Top 100 Copytraders", "/copytrading", std::nullopt},
    {"equities", "Equities Focused", "/explore/equities", std::nullopt},
    {"btc", "BTC Top 100", "/explore/btc", "BTC"},
    {"hype", "HYPE Top 100", "/explore/hype", "HYPE"},
    {"cl", "CL Top 100", "/explore/cl", "xyz:CL"},
}};

std::mutex g_endpoints_mu;
std::optional<Endpoints> g_endpoints;  // none: the built-in ones

}  // namespace

std::string_view graphql_query() { return kQuery; }

Endpoints default_endpoints() {
  const std::string web = "https://" + std::string(catalog::schema::kHyperdashWebDomain);
  return {"https://api." + std::string(catalog::schema::kHyperdashWebDomain) + "/graphql", web};
}

Endpoints endpoints() {
  std::lock_guard lock(g_endpoints_mu);
  return g_endpoints ? *g_endpoints : default_endpoints();
}

void set_endpoints(Endpoints e) {
  std::lock_guard lock(g_endpoints_mu);
  g_endpoints = std::move(e);
}

void reset_endpoints() {
  std::lock_guard lock(g_endpoints_mu);
  g_endpoints.reset();
}

std::span<const HyperdashGroupSpec> group_table() { return kGroups; }

std::string page_url(const HyperdashGroupSpec& group) { return endpoints().web_origin + std::string(group.path); }

std::string snapshot_source_url() { return page_url(kGroups[0]); }

std::string request_body(std::string_view group_id) {
  std::string out;
  json_io::Writer w(out);
  w.begin_object();
  w.key("query");
  w.string(kQuery);
  w.key("operationName");
  w.string(kOperationName);
  w.key("variables");
  w.begin_object();
  w.key("groupId");
  w.string(group_id);
  w.end_object();
  w.end_object();
  return out;
}

JSON_IO_DEFINE_RECORD(RawTopAsset, "RawTopAsset", JSON_IO_FIELD(RawTopAsset, coin, Required),
                      JSON_IO_FIELD(RawTopAsset, volume, Optional), JSON_IO_FIELD(RawTopAsset, pnl, Optional));
JSON_IO_DEFINE_RECORD(RawPortfolioPoint, "RawPortfolioPoint", JSON_IO_FIELD(RawPortfolioPoint, timestamp, Required),
                      JSON_IO_FIELD(RawPortfolioPoint, value, Required));
JSON_IO_DEFINE_RECORD(RawTrader, "RawTrader", JSON_IO_FIELD(RawTrader, address, Required),
                      JSON_IO_FIELD(RawTrader, label, Optional), JSON_IO_FIELD(RawTrader, verified, Optional),
                      JSON_IO_FIELD(RawTrader, displayName, Optional), JSON_IO_FIELD(RawTrader, avatar, Optional),
                      JSON_IO_FIELD(RawTrader, twitter, Optional), JSON_IO_FIELD(RawTrader, lastTradeAt, Optional),
                      JSON_IO_FIELD(RawTrader, lastFillAt, Optional), JSON_IO_FIELD(RawTrader, portfolioGraph, Default),
                      JSON_IO_FIELD(RawTrader, pnl, Optional), JSON_IO_FIELD(RawTrader, perpsEquity, Optional),
                      JSON_IO_FIELD(RawTrader, winrate, Optional), JSON_IO_FIELD(RawTrader, pnlCohort, Optional),
                      JSON_IO_FIELD(RawTrader, sizeCohort, Optional), JSON_IO_FIELD(RawTrader, totalTrades, Optional),
                      JSON_IO_FIELD(RawTrader, totalLongTrades, Optional),
                      JSON_IO_FIELD(RawTrader, totalShortTrades, Optional),
                      JSON_IO_FIELD(RawTrader, totalWinningTrades, Optional),
                      JSON_IO_FIELD(RawTrader, totalLosingTrades, Optional), JSON_IO_FIELD(RawTrader, sharpe, Optional),
                      JSON_IO_FIELD(RawTrader, drawdown, Optional), JSON_IO_FIELD(RawTrader, copyScore, Optional),
                      JSON_IO_FIELD(RawTrader, tag, Optional), JSON_IO_FIELD(RawTrader, topAssets, Default));
JSON_IO_DEFINE_RECORD(GraphqlError, "GraphqlError", JSON_IO_FIELD(GraphqlError, message, Required));
JSON_IO_DEFINE_RECORD(GraphqlData, "GraphqlData", JSON_IO_FIELD(GraphqlData, getSystemGroupTraders, Default));
JSON_IO_DEFINE_RECORD(GraphqlResponse, "GraphqlResponse", JSON_IO_FIELD(GraphqlResponse, data, Optional),
                      JSON_IO_FIELD(GraphqlResponse, errors, Default));

std::string response_excerpt(std::string_view text) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < 240 && i < text.size(); ++n) {
    char32_t cp = 0;
    const std::size_t len = unicode_text::decode_utf8(text, i, cp);
    i += len == 0 ? 1 : len;
  }
  return std::string(unicode_text::trim(text.substr(0, i)));
}

std::chrono::nanoseconds retry_pause(std::chrono::nanoseconds base, std::uint64_t attempt) {
  using namespace std::chrono_literals;
  const std::uint64_t m = std::min<std::uint64_t>(std::min<std::uint64_t>(attempt, 0xFFFF'FFFFu), 4);
  std::chrono::nanoseconds pause = 4s;
  const auto count = base.count();
  if (count >= 0 && (m == 0 || static_cast<std::uint64_t>(count) <=
                                   static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / m))
    pause = std::chrono::nanoseconds(count * static_cast<std::int64_t>(m));
  return std::max<std::chrono::nanoseconds>(pause, 500ms);
}

}  // namespace quillmarch::smart_money_search::hyperdash
