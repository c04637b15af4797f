// The curated snapshot of the fetched groups: the address, coin, text and number rules, the
// per-group deduplication, the scopes that account for every row, the source identity, the
// statistics, the contract check and the atomic file write.
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>

#include <unistd.h>

#include <boost/unordered/unordered_flat_set.hpp>

#include <decimal/decimal.hpp>
#include <file_io/file_io.hpp>
#include <json_io/write.hpp>
#include <quillmarch/smart_money_search/catalog/build.hpp>
#include <quillmarch/smart_money_search/catalog/fingerprint.hpp>
#include <quillmarch/smart_money_search/hyperdash.hpp>
#include <quillmarch/smart_money_search/log.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money_search::hyperdash {

namespace fs = std::filesystem;
using namespace catalog::schema;

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t kShortText = 256;
constexpr std::size_t kAvatarText = 2048;

Result<void> bump(std::uint64_t& counter, std::string_view name) {
  if (counter == kU64Max) return fail("Hyperdash " + std::string(name) + " 计数溢出");
  ++counter;
  return {};
}

Result<void> add(std::uint64_t& counter, std::uint64_t n, std::string_view name) {
  if (n > kU64Max - counter) return fail("Hyperdash " + std::string(name) + " 计数溢出");
  counter += n;
  return {};
}

bool is_hex_lower(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Trimmed, ASCII capitals lowered, then exactly "0x" and 40 lower-case hexadecimal digits.
std::optional<std::string> normalized_address(std::string_view raw) {
  std::string a = unicode_text::ascii_lower(unicode_text::trim(raw));
  if (a.size() != 42 || !a.starts_with("0x")) return std::nullopt;
  for (std::size_t i = 2; i < a.size(); ++i)
    if (!is_hex_lower(a[i])) return std::nullopt;
  return a;
}

bool coin_part_ok(std::string_view part) {
  if (part.empty()) return false;
  for (const char c : part)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
          c == '_'))
      return false;
  return true;
}

// The trimmed coin when it is 1 to 129 bytes of letters, digits, "-", "." and "_" with at most
// one ":" between two non-empty parts.
std::optional<std::string_view> valid_coin(std::string_view raw) {
  const std::string_view coin = unicode_text::trim(raw);
  if (coin.empty() || coin.size() > 129 || unicode_text::has_control(coin)) return std::nullopt;
  const auto colon = coin.find(':');
  if (colon == std::string_view::npos) return coin_part_ok(coin) ? std::optional(coin) : std::nullopt;
  if (coin.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
  if (!coin_part_ok(coin.substr(0, colon)) || !coin_part_ok(coin.substr(colon + 1))) return std::nullopt;
  return coin;
}

// The number rule: the text as it stands, the words for infinity and NaN read, then judged.
Result<std::optional<double>> number_text(const std::optional<std::string>& text, std::string_view key) {
  if (!text) return std::optional<double>{};
  const auto v = decimal::parse_f64(*text, decimal::SpecialWords::Read);
  if (!v) return fail("Hyperdash " + std::string(key) + " 不是合法数字", "无法解析为浮点数: " + lossy_text(*text));
  if (!std::isfinite(*v)) return fail("Hyperdash " + std::string(key) + " 不是有限数字");
  return std::optional<double>(*v);
}

bool finite_or_none(const std::optional<double>& v) { return !v || std::isfinite(*v); }
bool percent_or_none(const std::optional<double>& v) { return !v || (*v >= 0.0 && *v <= 100.0); }

Result<HyperdashTraderSummary> trader_summary(const RawTrader& row) {
  HyperdashTraderSummary t;
  t.portfolio_graph.reserve(row.portfolioGraph.size());
  for (const RawPortfolioPoint& p : row.portfolioGraph) {
    if (p.timestamp == 0) return fail("Hyperdash portfolioGraph.timestamp 不能为 0");
    auto value = number_text(p.value, "portfolioGraph.value");
    if (!value) return std::unexpected(std::move(value.error()));
    t.portfolio_graph.push_back({p.timestamp, **value});
  }
  auto label = clean_text(row.label, "label", kShortText);
  if (!label) return std::unexpected(std::move(label.error()));
  auto avatar = clean_text(row.avatar, "avatar", kAvatarText);
  if (!avatar) return std::unexpected(std::move(avatar.error()));
  auto twitter = clean_text(row.twitter, "twitter", kShortText);
  if (!twitter) return std::unexpected(std::move(twitter.error()));
  auto pnl = number_text(row.pnl, "pnl");
  if (!pnl) return std::unexpected(std::move(pnl.error()));
  auto equity = number_text(row.perpsEquity, "perpsEquity");
  if (!equity) return std::unexpected(std::move(equity.error()));
  auto pnl_cohort = clean_text(row.pnlCohort, "pnlCohort", kShortText);
  if (!pnl_cohort) return std::unexpected(std::move(pnl_cohort.error()));
  auto size_cohort = clean_text(row.sizeCohort, "sizeCohort", kShortText);
  if (!size_cohort) return std::unexpected(std::move(size_cohort.error()));
  auto tag = clean_text(row.tag, "tag", kShortText);
  if (!tag) return std::unexpected(std::move(tag.error()));
  const std::pair<std::string_view, const std::optional<double>*> finite_checks[] = {
      {"pnl", &*pnl},          {"perpsEquity", &*equity},   {"winrate", &row.winrate},
      {"sharpe", &row.sharpe}, {"drawdown", &row.drawdown}, {"copyScore", &row.copyScore},
  };
  for (const auto& [key, value] : finite_checks)
    if (!finite_or_none(*value)) return fail("Hyperdash " + std::string(key) + " 不是有限数字");
  if (!percent_or_none(row.winrate) || !percent_or_none(row.copyScore))
    return fail("Hyperdash trader 胜率或 Copy Score 超出 0..=100");
  t.label = std::move(*label);
  t.verified = row.verified;
  t.avatar_url = std::move(*avatar);
  t.twitter = std::move(*twitter);
  t.last_trade_at_ms = row.lastTradeAt;
  t.last_fill_at_ms = row.lastFillAt;
  t.reported_pnl = *pnl;
  t.reported_perps_equity = *equity;
  t.reported_win_rate_percent = row.winrate;
  t.pnl_cohort = std::move(*pnl_cohort);
  t.size_cohort = std::move(*size_cohort);
  t.total_trades = row.totalTrades;
  t.total_long_trades = row.totalLongTrades;
  t.total_short_trades = row.totalShortTrades;
  t.total_winning_trades = row.totalWinningTrades;
  t.total_losing_trades = row.totalLosingTrades;
  t.reported_sharpe = row.sharpe;
  t.reported_drawdown = row.drawdown;
  t.reported_copy_score = row.copyScore;
  t.style_tag = std::move(*tag);
  return t;
}

std::optional<HyperdashTopAssetSummary> summary_of(const RawTopAsset& asset) {
  if (!asset.pnl && !asset.volume) return std::nullopt;
  return HyperdashTopAssetSummary{asset.pnl, asset.volume};
}

// What one group adds to the snapshot.
struct GroupTally {
  std::uint64_t members_imported = 0, members_rejected = 0, members_deduplicated = 0;
  std::uint64_t assets_imported = 0, assets_rejected = 0, assets_deduplicated = 0;
  HyperdashFieldMissingCounts members_missing, assets_missing;
};

std::string source_prefix(const std::string& endpoint, std::string_view group_id) {
  return endpoint + "#" + std::string(kOperationName) + "/" + std::string(group_id);
}

// A hash of a (wallet, coin) pair of views.
struct PairHash {
  std::size_t operator()(const std::pair<std::string_view, std::string_view>& p) const noexcept {
    const std::size_t a = std::hash<std::string_view>{}(p.first);
    return a ^ (std::hash<std::string_view>{}(p.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

void append_decimal(std::string& out, std::size_t n) {
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  out.append(buf, static_cast<std::size_t>(end - buf));
}

Result<void> build_group(const FetchedGroup& fetched, const std::string& endpoint,
                         std::vector<HyperdashCuratedRecord>& records, std::vector<HyperdashQueryScope>& scopes) {
  const HyperdashGroupSpec& group = fetched.group;
  const std::string gid(group.id);
  const std::string members_scope = gid + "-members";
  const std::string assets_scope = gid + "-top-assets";
  const std::string prefix = source_prefix(endpoint, group.id);

  std::uint64_t expected_assets = 0;
  for (const RawTrader& row : fetched.rows) {
    if (row.topAssets.size() > kU64Max - expected_assets) return fail("Hyperdash topAssets 行数溢出");
    expected_assets += row.topAssets.size();
  }

  GroupTally t;
  // The pairs view the wallets held in the first set (whose nodes stay put) and the coins of
  // the rows.
  std::unordered_set<std::string> seen_wallets;
  boost::unordered_flat_set<std::pair<std::string_view, std::string_view>, PairHash> seen_pairs;
  seen_wallets.reserve(fetched.rows.size());
  seen_pairs.reserve(static_cast<std::size_t>(expected_assets));
  std::string member_ref, key;
  char digest[64];
  for (std::size_t i = 0; i < fetched.rows.size(); ++i) {
    const RawTrader& row = fetched.rows[i];
    const auto wallet = normalized_address(row.address);
    if (!wallet) {
      if (auto ok = bump(t.members_rejected, "member rejected"); !ok) return ok;
      if (auto ok = add(t.assets_rejected, row.topAssets.size(), "asset rejected"); !ok) return ok;
      continue;
    }
    auto display = clean_text(row.displayName, "displayName", kShortText);
    if (!display) return std::unexpected(std::move(display.error()));
    if (!*display) {
      display = clean_text(row.label, "label", kShortText);
      if (!display) return std::unexpected(std::move(display.error()));
    }
    member_ref.assign(prefix).append("/member/");
    append_decimal(member_ref, i);
    const auto [held, first_time] = seen_wallets.insert(*wallet);
    const std::string_view wallet_view = *held;
    if (!first_time) {
      if (auto ok = bump(t.members_deduplicated, "member deduplicated"); !ok) return ok;
    } else {
      HyperdashCuratedRecord& member = records.emplace_back();
      member.source_record_id.reserve(3 + gid.size() + 8 + 40);
      member.source_record_id.append("hd-").append(gid).append("-member-").append(wallet_view.substr(2));
      member.scope_id = members_scope;
      member.source_ref = member_ref;
      member.wallet = *wallet;
      member.display_name = *display;
      if (group.market) {
        for (const RawTopAsset& asset : row.topAssets)
          if (unicode_text::trim(asset.coin) == *group.market) {
            member.top_asset_summary = summary_of(asset);
            break;
          }
        member.market = market_ref(*group.market);
      }
      auto summary = trader_summary(row);
      if (!summary) return std::unexpected(std::move(summary.error()));
      member.trader_summary = std::move(*summary);
      if (auto ok = update_missing_counts(t.members_missing, member); !ok) return ok;
      if (auto ok = bump(t.members_imported, "member imported"); !ok) return ok;
    }
    for (std::size_t j = 0; j < row.topAssets.size(); ++j) {
      const RawTopAsset& asset = row.topAssets[j];
      const auto coin = valid_coin(asset.coin);
      if (!coin) {
        if (auto ok = bump(t.assets_rejected, "asset rejected"); !ok) return ok;
        continue;
      }
      if (!seen_pairs.emplace(wallet_view, *coin).second) {
        if (auto ok = bump(t.assets_deduplicated, "asset deduplicated"); !ok) return ok;
        continue;
      }
      if (!finite_or_none(asset.pnl)) return fail("Hyperdash topAsset.pnl 不是有限数字");
      if (!finite_or_none(asset.volume)) return fail("Hyperdash topAsset.volume 不是有限数字");
      if (asset.volume && *asset.volume < 0) return fail("Hyperdash topAsset.volume 不能为负数");
      HyperdashCuratedRecord& record = records.emplace_back();
      key.assign(gid).append(1, ':').append(wallet_view).append(1, ':').append(*coin);
      catalog::fingerprint::stable_fingerprint_to(key, digest);
      record.source_record_id.reserve(3 + gid.size() + 7 + 24);
      record.source_record_id.append("hd-").append(gid).append("-asset-").append(digest, 24);
      record.scope_id = assets_scope;
      record.source_ref.reserve(member_ref.size() + 7 + 20);
      record.source_ref.append(member_ref).append("/asset/");
      append_decimal(record.source_ref, j);
      record.wallet = wallet_view;
      record.display_name = *display;
      record.market = market_ref(*coin);
      record.top_asset_summary = summary_of(asset);
      if (auto ok = update_missing_counts(t.assets_missing, record); !ok) return ok;
      if (auto ok = bump(t.assets_imported, "asset imported"); !ok) return ok;
    }
  }

  HyperdashQueryScope members;
  members.scope_id = members_scope;
  members.group_id = gid;
  members.declared_label = std::string(group.label) + " · group membership";
  if (group.market) members.market = std::string(*group.market);
  members.window = "30d-public-page";
  members.page_count = 1;
  members.imported_rows = t.members_imported;
  members.expected_rows = fetched.rows.size();
  members.rejected_rows = t.members_rejected;
  members.deduplicated_rows = t.members_deduplicated;
  members.field_missing_counts = t.members_missing;
  members.completeness = CompletenessStatus::Complete;
  members.source_ref = prefix;
  scopes.push_back(std::move(members));

  HyperdashQueryScope assets;
  assets.scope_id = assets_scope;
  assets.group_id = gid;
  assets.declared_label = std::string(group.label) + " · reported top assets";
  assets.window = "reported-top-assets";
  assets.page_count = 1;
  assets.imported_rows = t.assets_imported;
  assets.expected_rows = expected_assets;
  assets.rejected_rows = t.assets_rejected;
  assets.deduplicated_rows = t.assets_deduplicated;
  assets.field_missing_counts = t.assets_missing;
  assets.completeness = CompletenessStatus::Complete;
  assets.source_ref = prefix + "/topAssets";
  scopes.push_back(std::move(assets));
  return {};
}

}  // namespace

Result<std::uint64_t> unix_ms(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto since = t.time_since_epoch();
  if (since < decltype(since)::zero())
    return fail("系统时间早于 Unix epoch", "时钟早于 1970-01-01T00:00:00Z " +
                                               std::to_string(-duration_cast<milliseconds>(since).count()) + " 毫秒");
  const auto secs = duration_cast<seconds>(since);
  const auto sub_ms = duration_cast<milliseconds>(since - secs).count();
  const auto s = static_cast<std::uint64_t>(secs.count());
  if (s > (kU64Max - static_cast<std::uint64_t>(sub_ms)) / 1000) return fail("系统时间毫秒值超过 u64");
  return s * 1000 + static_cast<std::uint64_t>(sub_ms);
}

Result<std::uint64_t> now_ms() { return unix_ms(std::chrono::system_clock::now()); }

Result<std::optional<std::string>> clean_text(const std::optional<std::string>& text, std::string_view field,
                                              std::size_t max_bytes) {
  if (!text) return std::optional<std::string>{};
  const std::string_view trimmed = unicode_text::trim(*text);
  if (trimmed.empty()) return std::optional<std::string>{};
  if (trimmed.size() > max_bytes || unicode_text::has_control(trimmed))
    return fail("Hyperdash " + std::string(field) + " 含无效文本");
  return std::optional<std::string>(std::string(trimmed));
}

HyperdashMarketRef market_ref(std::string_view coin) {
  HyperdashMarketRef ref;
  ref.raw_coin = std::string(coin);
  if (const auto colon = coin.rfind(':'); colon != std::string_view::npos)
    ref.display_symbol = std::string(coin.substr(colon + 1));
  return ref;
}

Result<void> update_missing_counts(HyperdashFieldMissingCounts& counts, const HyperdashCuratedRecord& record) {
  auto ok = count_missing(counts, record);
  if (!ok) return fail("Hyperdash " + ok.error().message + " 计数溢出");
  return {};
}

Result<HyperdashCuratedSnapshot> build_snapshot(std::uint64_t captured_at_ms, std::span<const FetchedGroup> groups) {
  const std::string endpoint = endpoints().graphql;
  HyperdashCuratedSnapshot snapshot;
  snapshot.schema_version = 1;
  snapshot.source_kind = CuratedSourceKind::PublicPageEndpoint;
  snapshot.source_url = snapshot_source_url();
  snapshot.captured_at_ms = captured_at_ms;
  snapshot.data_cutoff_ms = captured_at_ms;
  snapshot.completeness = CompletenessStatus::Complete;
  snapshot.market_universe_complete = false;
  snapshot.round_history_complete = false;
  snapshot.scopes.reserve(groups.size() * 2);
  // At most one record per row and per top asset: sized once instead of regrown.
  std::size_t most = 0;
  for (const FetchedGroup& g : groups)
    for (const RawTrader& row : g.rows) most += 1 + row.topAssets.size();
  snapshot.records.reserve(most);
  for (const FetchedGroup& g : groups)
    if (auto ok = build_group(g, endpoint, snapshot.records, snapshot.scopes); !ok) return std::unexpected(ok.error());

  // The source identity: [capture time, scopes, records], compact. The text is hashed as it
  // is written, a slice at a time, rather than gathered whole: the writer keeps its state
  // apart from the text, so emptying the text between records leaves the bytes hashed the same.
  constexpr std::size_t kSlice = 1 << 16;
  std::string identity;
  identity.reserve(2 * kSlice);
  catalog::fingerprint::Sha256 sha;
  json_io::Writer w(identity);
  const auto flush = [&](std::size_t at_least) {
    if (identity.size() < at_least) return;
    sha.update(identity);
    identity.clear();
  };
  bool written = true;
  w.begin_array();
  w.uint(captured_at_ms);
  w.begin_array();
  for (const auto& scope : snapshot.scopes) written = written && write_record(w, scope);
  w.end_array();
  w.begin_array();
  for (const auto& record : snapshot.records) {
    written = written && write_record(w, record);
    flush(kSlice);
  }
  w.end_array();
  w.end_array();
  if (!written) return fail("序列化 Hyperdash 来源身份失败", "含不能写成 JSON 的非有限数字");
  flush(0);
  snapshot.source_snapshot_id = "hyperdash-public-" + std::to_string(captured_at_ms) + "-" + sha.finish_hex();
  return snapshot;
}

Result<HyperdashFetchStats> snapshot_stats(const HyperdashCuratedSnapshot& snapshot,
                                           std::span<const FetchedGroup> groups) {
  HyperdashFetchStats stats;
  stats.groups.reserve(groups.size());
  for (const FetchedGroup& g : groups) {
    std::uint64_t assets = 0;
    for (const RawTrader& row : g.rows)
      assets = row.topAssets.size() > kU64Max - assets ? kU64Max : assets + row.topAssets.size();
    stats.groups.push_back({std::string(g.group.id), g.rows.size(), assets});
  }
  stats.group_count = groups.size();
  stats.scope_count = snapshot.scopes.size();
  stats.record_count = snapshot.records.size();
  boost::unordered_flat_set<std::string_view, std::hash<std::string_view>> wallets, markets;
  for (const auto& r : snapshot.records) {
    wallets.insert(r.wallet);
    if (r.market) markets.insert(r.market->raw_coin);
  }
  stats.wallet_count = wallets.size();
  stats.market_count = markets.size();
  for (const auto& scope : snapshot.scopes) {
    if (scope.rejected_rows > kU64Max - stats.rejected_rows) return fail("Hyperdash rejected_rows 溢出");
    stats.rejected_rows += scope.rejected_rows;
    if (scope.deduplicated_rows > kU64Max - stats.deduplicated_rows) return fail("Hyperdash deduplicated_rows 溢出");
    stats.deduplicated_rows += scope.deduplicated_rows;
  }
  return stats;
}

Result<HyperdashCuratedSnapshot> check_contract(HyperdashCuratedSnapshot snapshot) {
  catalog::build::CatalogBuildInput input;
  input.snapshot_id = "verify-" + snapshot.source_snapshot_id;
  input.generated_at_ms = snapshot.captured_at_ms;
  input.data_cutoff_ms = snapshot.captured_at_ms;
  input.hyperdash = std::move(snapshot);
  auto built = catalog::build::build_catalog_snapshot(std::move(input));
  if (!built) return std::unexpected(std::move(built.error()).context("采集结果未通过 Smart Money catalog 契约校验"));
  if (!built->hyperdash) return fail("采集结果未通过 Smart Money catalog 契约校验", "catalog 未保留 Hyperdash 快照");
  return std::move(*built->hyperdash);
}

Result<void> write_snapshot_atomic(const fs::path& path, const HyperdashCuratedSnapshot& snapshot) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("创建 Hyperdash 快照目录失败: " + lossy_text(dir.native()), ec.message());
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == ".." || !unicode_text::is_valid_utf8(name))
    return fail("Hyperdash 输出路径缺少合法文件名");
  const std::string temp_name =
      "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(snapshot.captured_at_ms) + ".tmp";
  const fs::path temp = dir / temp_name;

  // Room for the whole text at once: a record takes well under 2 KiB in the two-space form
  // (one with a long portfolio curve more), and pages of the room left unused are never touched.
  std::string bytes;
  std::size_t room = 4096;
  for (const auto& r : snapshot.records)
    room += 2048 + (r.trader_summary ? r.trader_summary->portfolio_graph.size() * 96 : 0);
  bytes.reserve(room + snapshot.scopes.size() * 1024);
  json_io::Writer w(bytes, json_io::Style::Pretty);
  if (!write_record(w, snapshot)) return fail("序列化 Hyperdash 快照失败", "含不能写成 JSON 的非有限数字");
  bytes += '\n';

  file_io::ReplaceOptions options;
  options.temp_name = temp_name;
  auto replaced = file_io::replace_file(path, bytes, options);
  if (replaced) return {};
  const file_io::WriteError& e = replaced.error();
  if (e.step == "create") return fail("创建 Hyperdash 临时快照失败: " + lossy_text(temp.native()), e.message());
  if (e.step == "sync") return fail("同步 Hyperdash 临时快照失败", e.message());
  if (e.step == "rename")
    return fail("原子替换 Hyperdash 快照失败: " + lossy_text(temp.native()) + " -> " + lossy_text(path.native()),
                e.message());
  return fail("序列化 Hyperdash 快照失败", e.message());
}

}  // namespace quillmarch::smart_money_search::hyperdash
