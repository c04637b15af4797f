/*
 * Runs one discovery from the leaderboard fetch to the finished report, handling the batch one
 * candidate after another. For each it asks the archive where to resume, fetches fills from there,
 * merges them into the archive, scores the window read back and stores the analysis. An archive
 * failure falls back to network samples and is counted, while a failed fetch turns into an
 * unqualified row, so one bad address does not end the run. Cancelling ends it, and so do failures
 * in more than half of the batch.
 */
#include <cstdio>
#include <limits>

#include <quillmarch/smart_money_search/analysis.hpp>
#include <quillmarch/smart_money_search/discovery_asio.hpp>
#include <quillmarch/smart_money_search/log.hpp>

namespace quillmarch::smart_money_search::discovery {

namespace asio = boost::asio;
using history_archive::FillArchive;
using hyperliquid::FillHistory;
using Level = log_sink::Level;

namespace {

using Progress = std::optional<channel::Sender<DiscoveryProgress>>;

std::string u(std::uint64_t v) { return std::to_string(v); }

std::string path_text(const std::filesystem::path& p) { return lossy_text(p.native()); }

// Takes a fraction: 0.625 becomes 62.50%.
std::string percent(double rate) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f%%", rate * 100.0);
  return buf;
}

std::string number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Queues an event without waiting; fails once the receiver is gone.
template <class Event>
Result<void> emit_progress(const Progress& progress, Event event) {
  // Without a channel there is nobody to tell, and that is a success, so callers need no case of
  // their own.
  if (!progress) return {};
  if (!progress->send(DiscoveryProgress(std::in_place_type<Event>, std::move(event))))
    return fail(std::string(kCancelledText));
  return {};
}

PerformanceMetrics empty_metrics() { return PerformanceMetrics{}; }

// What one candidate's analysis starts from.
struct AnalysisInput {
  std::vector<Fill> fills;
  std::vector<AnalysisCoverageInterval> coverage;
  bool truncated = false;
};

}  // namespace

asio::awaitable<Result<DiscoveryOutcome>> run_discovery(const config::AppConfig& config,
                                                        leaderboard::LeaderboardClient& leaderboard,
                                                        hyperliquid::HyperliquidClient& history,
                                                        std::filesystem::path archive_path, Progress progress,
                                                        std::function<std::uint64_t()> wall_ms) {
  CancelToken cancel;
  // Dropping the receiver sets the token from outside the coroutine, which lets a fetch in
  // progress notice it. Between fetches, the next failed send ends the run.
  if (progress) progress->on_closed([cancel] { cancel.cancel(); });
  if (!wall_ms) wall_ms = &now_ms;

  if (auto r = emit_progress(progress, progress::FetchingLeaderboard{}); !r) co_return std::unexpected(r.error());
  auto fetching =
      leaderboard.fetch_candidate_pool(config.leaderboard_url, config.candidate_pool_limit, config.filters, cancel);
  auto pool = co_await std::move(fetching);
  // Checked before the result, so that a fetch cut short by cancelling reports the cancellation
  // and not its own error.
  if (cancel.cancelled()) co_return fail(std::string(kCancelledText));
  if (!pool) co_return std::unexpected(std::move(pool.error()));
  if (pool->candidates.empty()) co_return fail("排行榜预筛后没有候选地址，请检查筛选阈值或上游响应");

  // Read once and used for each window end, evaluation time and the report time, so all candidates
  // are measured over the same window however long the run takes.
  const std::uint64_t now = wall_ms();
  std::uint64_t window_start = 0;
  {
    constexpr std::uint64_t kDay = 86'400'000;
    // Thirty days become 2,592,000,000 ms before now. If the product would overflow or reach back
    // before 1970, the start stays 0 and the window takes in the whole history.
    const std::uint64_t days = config.history_days;
    if (days <= std::numeric_limits<std::uint64_t>::max() / kDay && days * kDay <= now)
      window_start = now - days * kDay;
  }
  const FillArchive archive(archive_path);
  const std::string archive_text = path_text(archive_path);
  DiscoveryOutcome outcome;
  // A set, so that an address whose archive fails at several steps counts as one error. Its size
  // is added to the total after the loop.
  std::set<std::string> archive_failed;

  AnalysisIndex index;
  if (auto loaded = archive.latest_analysis_snapshots(); loaded) {
    index = std::move(*loaded);
  } else {
    // The index stays empty after this failure. Selection then sees each candidate as never
    // analysed and takes the head of the pool, and no stored analysis can fill in for a missing
    // row later.
    log_event(Level::Warn, kTarget, "读取候选滚动分析索引失败，本轮从候选池头部重新分析",
              {{"archive", archive_text}, {"error", loaded.error().message}});
    outcome.archive_errors += 1;
  }

  const std::vector<Candidate> batch = select_analysis_batch(pool->candidates, index, config.candidate_limit);
  const std::uint64_t total = batch.size();
  log_event(Level::Info, kTarget, "排行榜分层候选池与滚动分析批次已生成",
            {{"leaderboard_total", u(pool->leaderboard_total)},
             {"eligible", u(pool->eligible_candidates)},
             {"pool", u(pool->candidates.size())},
             {"batch", u(total)},
             {"cached", u(index.size())}});
  if (auto r = emit_progress(progress, progress::BatchSelected{total}); !r) co_return std::unexpected(r.error());
  log_event(Level::Info, kTarget, "候选成交将增量合并到本地归档",
            {{"archive", archive_text}, {"window_start_ms", u(window_start)}});

  std::vector<RankedAddress> rows;
  rows.reserve(batch.size());
  std::uint64_t current = 0;
  for (const Candidate& candidate : batch) {
    ++current;
    const std::string& address = candidate.address;
    log_event(Level::Info, kTarget, "分析候选地址",
              {{"current", u(current)}, {"total", u(total)}, {"address", address}});
    if (auto r = emit_progress(progress, progress::Analyzing{address, current, total}); !r)
      co_return std::unexpected(r.error());

    // Stays empty both when the archive knows no resume time and when reading it failed. In either
    // case the whole window is fetched.
    std::optional<std::uint64_t> resume;
    if (auto r = archive.discovery_resume_time(address, window_start); r) {
      resume = *r;
    } else {
      log_event(Level::Warn, kTarget, "读取候选成交归档/回补状态失败，本地址回退到网络窗口样本",
                {{"address", address}, {"archive", archive_text}, {"error", r.error().message}});
      archive_failed.insert(address);
    }
    std::uint64_t fetch_start = window_start;
    if (resume) {
      // The request goes back at least 5 seconds before the resume time. With a resume time of
      // 100000 and a configured overlap of 1000 it starts at 95000, unless the window starts
      // later. A resume time after now is first cut to now, and the comparison keeps the
      // subtraction from wrapping.
      const std::uint64_t overlap = std::max<std::uint64_t>(config.cursor_overlap_ms, 5000);
      const std::uint64_t from = std::min(now, *resume);
      fetch_start = std::max(window_start, from > overlap ? from - overlap : 0);
    }
    if (resume)
      log_event(Level::Debug, kTarget, "选择候选成交增量请求起点",
                {{"address", address}, {"fetch_start_ms", u(fetch_start)}, {"archive_resume_ms", u(*resume)}});
    else
      log_event(Level::Debug, kTarget, "选择候选成交增量请求起点",
                {{"address", address}, {"fetch_start_ms", u(fetch_start)}});

    auto first_fetch = history.fetch_history(address, fetch_start, now, cancel);
    Result<FillHistory> fetched = co_await std::move(first_fetch);
    if (cancel.cancelled()) co_return fail(std::string(kCancelledText));
    if (!fetched) {
      outcome.request_errors += 1;
      outcome.failed_addresses.insert(address);
      log_event(Level::Warn, kTarget, "候选成交查询失败，本地址本轮跳过",
                {{"address", address}, {"error", fetched.error().message}});
      // The row carries no run id, so merge_pool_results puts a stored analysis in its place if a
      // usable one exists.
      RankedAddress row = ranked_address(candidate, empty_metrics(), false,
                                         {"成交查询失败: " + fetched.error().message}, now, std::nullopt, 0.0);
      if (auto r = emit_progress(progress, progress::CandidateDone{row, current, total}); !r)
        co_return std::unexpected(r.error());
      rows.push_back(std::move(row));
      continue;
    }

    AnalysisInput input;
    std::optional<std::string> failure;
    // The fetched fills are not moved here, because the fallback below needs them when the merge
    // fails.
    auto merged = archive.merge_and_load_window(address, fetched->fills, fetch_start, now, fetched->truncated,
                                                window_start, now, now);
    if (merged) {
      log_event(Level::Debug, kTarget, "候选成交已原子合并并从归档回读",
                {{"address", address},
                 {"network_fills", u(fetched->fills.size())},
                 {"archived_window_fills", u(merged->fills.size())}});
      input.fills = std::move(merged->fills);
      input.coverage = std::move(merged->coverage);
      input.truncated = merged->truncated;
    } else {
      const std::string merge_error = merged.error().message;
      log_event(Level::Warn, kTarget, "候选成交归档合并/回读失败，准备回退网络窗口样本",
                {{"address", address},
                 {"archive", archive_text},
                 {"network_fills", u(fetched->fills.size())},
                 {"error", merge_error}});
      archive_failed.insert(address);
      // The fetch already spanned the whole window, so its sample can be scored without the
      // archive.
      if (fetch_start == window_start) {
        input.fills = fills_in_window(std::move(fetched->fills), window_start, now);
        input.coverage = network_coverage_intervals(input.fills, window_start, now, fetched->truncated);
        input.truncated = fetched->truncated;
      } else {
        // The first fetch brought only the recent part, with the rest expected from the archive.
        // Scoring that part alone would misjudge the candidate, so the full window is requested
        // now.
        auto second_fetch = history.fetch_history(address, window_start, now, cancel);
        Result<FillHistory> whole = co_await std::move(second_fetch);
        if (cancel.cancelled()) co_return fail(std::string(kCancelledText));
        if (whole) {
          input.fills = merge_network_samples(std::move(fetched->fills), std::move(whole->fills), window_start, now);
          log_event(Level::Warn, kTarget, "归档不可用，已使用完整网络窗口与增量样本合并评分",
                    {{"address", address}, {"fallback_fills", u(input.fills.size())}});
          input.coverage = network_coverage_intervals(input.fills, window_start, now, whole->truncated);
          input.truncated = whole->truncated;
        } else {
          failure = "成交归档失败，完整网络窗口回退也失败: " + merge_error + "; " + whole.error().message;
          log_event(Level::Warn, kTarget, "候选缺少可安全评分的完整窗口，本轮标记失败",
                    {{"address", address}, {"error", *failure}});
          // The partial fills still go through the analysis to give the row its metrics, but the
          // failure below overrides the verdict. They are sorted by the window filter, so the
          // front one is the earliest and marks where coverage begins.
          input.fills = fills_in_window(std::move(fetched->fills), window_start, now);
          if (!input.fills.empty()) input.coverage = {{input.fills.front().time, now, true}};
          input.truncated = true;
        }
      }
    }

    // The coverage is moved away, but the fills must survive for the cursor seed further down.
    model::AnalysisRun run =
        analysis::build_analysis_run(input.fills, address, candidate.display_name, now, window_start, now,
                                     input.truncated, std::move(input.coverage));
    auto assessed = analysis::assess(run.metrics, config.filters);
    // A candidate adds at most one request error, either here or at the first fetch, which skips
    // the rest of the loop. The failure share computed after the loop relies on that.
    if (failure) {
      outcome.request_errors += 1;
      outcome.failed_addresses.insert(address);
      assessed.qualified = false;
      assessed.rejected_reasons = {*failure};
      assessed.score = 0.0;
    }
    // Set before storing, so that the archived run includes its verdict.
    run.ranking = assessed;
    std::optional<AnalysisIdentity> identity;
    // A run built from a partial window is not stored; otherwise later runs would find it in the
    // index and reuse it as a full analysis.
    if (!failure) {
      if (auto stored = archive.store_analysis_run(run); stored) {
        identity = AnalysisIdentity{run.run_id, run.schema_version, run.engine_version};
      } else {
        log_event(Level::Warn, kTarget, "候选分析产物落盘失败，本候选不可导入",
                  {{"address", address},
                   {"run_id", run.run_id},
                   {"archive", archive_text},
                   {"error", stored.error().message}});
        archive_failed.insert(address);
        // Without a stored run the row has nothing to refer to, so it loses its qualification
        // although its score stays. This counts as an archive error and not as a request error.
        assessed.qualified = false;
        assessed.rejected_reasons = {"分析产物落盘失败，请重新搜索: " + stored.error().message};
      }
    }
    const auto& m = run.metrics;
    RankedAddress row =
        ranked_address(candidate, m, assessed.qualified, assessed.rejected_reasons, now, identity, assessed.score);
    // Comes after the store step, which can still withdraw the qualification, so cursor seeds
    // exist only for candidates that kept it.
    if (assessed.qualified) outcome.qualified_fills.insert_or_assign(address, cursor_seed(input.fills));
    log_event(Level::Info, kTarget, "候选分析完成",
              {{"address", address},
               {"qualified", assessed.qualified ? "true" : "false"},
               {"rounds", u(m.closed_rounds)},
               {"win_rate", percent(m.win_rate)},
               {"profit_factor", m.profit_factor ? number(*m.profit_factor) : "none"},
               {"net_pnl", number(m.net_pnl)}});
    if (auto r = emit_progress(progress, progress::CandidateDone{row, current, total}); !r)
      co_return std::unexpected(r.error());
    rows.push_back(std::move(row));
  }
  outcome.archive_errors += archive_failed.size();

  const std::uint64_t f = outcome.request_errors;
  const std::uint64_t b = total;
  if (f == b) co_return fail("全部候选地址查询失败，保留上一次发现结果");
  // Fails when more than half failed, written as a subtraction so that nothing can overflow. Of 10
  // candidates, 5 failures still give a report and 6 do not.
  if (f > b - f) co_return fail("候选地址查询失败过多（" + u(f) + "/" + u(b) + "），保留上一次发现结果");
  // The index was loaded before the loop and holds earlier analyses only; rows stored in this run
  // take precedence over it.
  auto [report_rows, covered] = merge_pool_results(pool->candidates, index, std::move(rows), config.filters, now,
                                                   config.candidate_analysis_max_age_secs);
  outcome.report = build_report(now, pool->leaderboard_total, pool->eligible_candidates, pool->candidates.size(),
                                covered, b, std::move(report_rows));
  co_return outcome;
}

}  // namespace quillmarch::smart_money_search::discovery
