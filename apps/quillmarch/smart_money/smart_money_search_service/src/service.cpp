#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>

#include <quillmarch/smart_money_search/discovery_asio.hpp>
#include <quillmarch/smart_money_search/log.hpp>
#include <quillmarch/smart_money_search/service_asio.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money_search {

namespace asio = boost::asio;
using Level = log_sink::Level;

namespace service {

AddressCursor initialized_cursor(std::span<const Fill> fills, std::uint64_t floor_ms) {
  return initialized_cursor(discovery::cursor_seed(fills), floor_ms);
}

AddressCursor initialized_cursor(const discovery::CursorSeed& seed, std::uint64_t floor_ms) {
  AddressCursor c;
  c.initialized = true;
  c.last_fill_time_ms = std::max(floor_ms, seed.latest_time_ms.value_or(0));
  c.recent_tids = seed.recent_tids;
  c.recent_fill_ids = seed.recent_fill_ids;
  return c;
}

std::vector<RankedAddress> apply_search(PersistentState& state, const discovery::DiscoveryOutcome& outcome,
                                        const config::AppConfig& config) {
  const model::RankingReport& report = outcome.report;
  const std::vector<RankedAddress> previous = state.discovered;
  std::set<std::string> previous_set;
  for (const auto& p : previous) previous_set.insert(p.address);
  const std::size_t max = static_cast<std::size_t>(config.max_auto_tracked);

  std::vector<RankedAddress> next;
  std::set<std::string> in_next;
  for (const auto& a : report.addresses) {
    if (next.size() >= max) break;
    if (!a.qualified) continue;
    next.push_back(a);
    in_next.insert(a.address);
  }
  if (outcome.request_errors > 0)
    for (const auto& p : previous) {
      if (next.size() >= max) break;
      if (outcome.failed_addresses.contains(p.address) && !in_next.contains(p.address)) {
        next.push_back(p);
        in_next.insert(p.address);
      }
    }
  std::vector<RankedAddress> newly;
  for (const auto& a : next)
    if (!previous_set.contains(a.address)) newly.push_back(a);

  for (const auto& a : next) {
    if (state.cursors.contains(a.address)) continue;
    auto seed = outcome.qualified_fills.find(a.address);
    if (seed != outcome.qualified_fills.end())
      state.cursors[a.address] = initialized_cursor(seed->second, report.generated_at_ms);
  }
  state.discovered = next;
  std::set<std::string> kept;
  for (const auto& m : config.manual_addresses) kept.insert(unicode_text::ascii_lower(m.address));
  for (const auto& a : next) kept.insert(a.address);
  std::erase_if(state.cursors, [&](const auto& entry) { return !kept.contains(entry.first); });
  state.last_search_at_ms = report.generated_at_ms;
  return newly;
}

std::uint64_t now_ms() { return discovery::now_ms(); }

Result<std::unique_ptr<Service>> Service::create(config::AppConfig config, config::RuntimePaths paths, Timing timing,
                                                 std::function<std::uint64_t()> wall_ms) {
  std::unique_ptr<Service> s(new Service());
  auto state = PersistentState::load(paths.state_file);
  if (!state) return std::unexpected(std::move(state.error()));
  s->state_ = std::move(*state);
  s->history_ = hyperliquid::HyperliquidClient::from_config(config, std::move(timing));
  auto lb = leaderboard::LeaderboardClient::create(config);
  if (!lb) return std::unexpected(std::move(lb.error()).context("创建排行榜 HTTP 客户端失败"));
  s->leaderboard_ = std::move(*lb);
  auto notifier = notifier::TelegramNotifier::configure(config.telegram);
  if (!notifier) return std::unexpected(std::move(notifier.error()));
  s->notifier_ = *notifier;
  s->wall_ms_ = wall_ms ? std::move(wall_ms) : std::function<std::uint64_t()>(&now_ms);
  s->config_ = std::move(config);
  s->paths_ = std::move(paths);
  return s;
}

Service::~Service() = default;

const PersistentState& Service::state() const { return state_; }

asio::awaitable<Result<void>> Service::search_once() {
  const auto started = std::chrono::steady_clock::now();
  log_event(Level::Info, kTarget, "开始定期寻找高胜率地址");
  auto running = discovery::run_discovery(config_, *leaderboard_, *history_, paths_.history_archive_file,
                                          std::nullopt, wall_ms_);
  auto outcome = co_await std::move(running);
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  const model::RankingReport& report = outcome->report;
  log_event(Level::Info, kTarget, "排行榜候选分析完成",
            {{"candidates", std::to_string(report.leaderboard_candidates)},
             {"qualified", std::to_string(report.qualified_count)},
             {"request_errors", std::to_string(outcome->request_errors)},
             {"archive_errors", std::to_string(outcome->archive_errors)}});
  const std::vector<RankedAddress> newly = apply_search(state_, *outcome, config_);
  if (auto saved = report.save(paths_.ranking_file); !saved) co_return std::unexpected(std::move(saved.error()));
  if (auto saved = state_.save(paths_.state_file); !saved) co_return std::unexpected(std::move(saved.error()));
  if (!newly.empty())
    if (auto sent = notifier_.send(notifier::discovery_message(newly, newly.size())); !sent)
      log_event(Level::Error, kTarget, "发送新聪明钱发现通知失败，本轮不重试", {{"error", sent.error().message}});
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  log_event(Level::Info, kTarget, "定期扫描完成",
            {{"tracked", std::to_string(state_.discovered.size())},
             {"new", std::to_string(newly.size())},
             {"elapsed_ms", std::to_string(elapsed)},
             {"ranking_file", lossy_text(paths_.ranking_file.native())}});
  co_return Result<void>{};
}

}  // namespace service

namespace notifier {

namespace {

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string money(double v) {
  const double a = std::fabs(v);
  const std::string sign = v >= 0 ? "+" : "-";
  if (a >= 1000000) return sign + fixed(a / 1000000, 2) + "M";
  if (a >= 1000) return sign + fixed(a / 1000, 2) + "K";
  return sign + fixed(a, 2);
}

}  // namespace

std::string short_address(std::string_view address) {
  if (address.size() <= 14) return std::string(address);
  return std::string(address.substr(0, 8)) + "..." + std::string(address.substr(address.size() - 6));
}

std::string discovery_message(const std::vector<model::RankedAddress>& wallets, std::size_t count) {
  std::string out = "聪明钱定期扫描完成，新发现 " + std::to_string(count) + " 个高质量地址";
  for (std::size_t i = 0; i < wallets.size() && i < 10; ++i) {
    const model::RankedAddress& w = wallets[i];
    const auto& m = w.metrics;
    const std::string_view name = unicode_text::trim(w.display_name);
    const std::string label =
        name.empty() ? short_address(w.address) : std::string(name) + " (" + short_address(w.address) + ")";
    out += "\n- " + label + " | 胜率 " + fixed(m.win_rate * 100.0, 1) + "% | " + std::to_string(m.closed_rounds) +
           " 回合 | PF " + (m.profit_factor ? fixed(*m.profit_factor, 2) : std::string("无亏损回合")) + " | 净收益 $" +
           money(m.net_pnl);
  }
  return out;
}

Result<TelegramNotifier> TelegramNotifier::configure(const config::TelegramConfig& telegram) {
  if (telegram.enabled)
    return fail("Telegram 已启用，但此构建不含 Telegram 发送 (not built)；请先关闭 telegram.enabled");
  return TelegramNotifier{};
}

Result<void> TelegramNotifier::send(std::string_view text) const {
  log_event(Level::Info, kTarget, "Telegram 未启用，输出通知预览", {{"message", std::string(text)}});
  return {};
}

}  // namespace notifier
}  // namespace quillmarch::smart_money_search
