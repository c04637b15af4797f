/*
 * Runs one smart-money discovery panel: it loads the cached ranking, starts a search, applies its
 * progress and result on the UI thread, and hands address imports to the host. start_search takes
 * the process-wide flag and drains the progress channel, then the result channel, into
 * apply_progress and finish_search. finish_search caches the report and, if that worked, calls
 * start_publication. Deliveries hold the panel weakly and carry the search generation, so those
 * for a closed panel or an older search are dropped. Methods change the public state first and
 * call repaint afterwards; view_inputs exposes that state to the row and label functions.
 */
#include <quillmarch/smart_money/discovery.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <type_traits>
#include <variant>

#include <file_io/file_io.hpp>
#include <quillmarch/posted_drain.hpp>
#include <quillmarch/smart_money.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money::discovery {

namespace fs = std::filesystem;
namespace ev = smart_money_search::discovery::progress;
using Panel = SmartMoneyDiscoveryPanel;

// One flag for the whole process, built on first use. Panels that share it through their services
// cannot search at the same time.
SearchRunning& search_running() {
  static SearchRunning running;
  return running;
}

namespace {

// Shared by all panels of the process, so two imports made in the same nanosecond still get
// different operation ids.
std::atomic<std::uint64_t>& next_import_operation() {
  static std::atomic<std::uint64_t> next{0};
  return next;
}

// A clock set before 1970 gives 0; casting the negative count would wrap to a huge time.
std::uint64_t system_now_ns() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

}  // namespace

// Fixed-width hexadecimal fields, so ids of one process sort as text by time and then by sequence.
// The text is 65 characters long (7 + 32 + 1 + 8 + 1 + 16), which fits the buffer. Pid 1234
// appears as 000004d2.
std::string import_operation_id(std::uint64_t unix_ns, std::uint32_t pid, std::uint64_t sequence) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "import-%032llx-%08x-%016llx", static_cast<unsigned long long>(unix_ns), pid,
                static_cast<unsigned long long>(sequence));
  return buf;
}

// Uses the same filters that validate_cached_report applies on load, so a cached wallet is judged
// by the thresholds its search was given.
smart_money_search::config::AppConfig discovery_search_config() {
  auto config = smart_money_search::config::AppConfig::defaults();
  config.filters = discovery_search_filters();
  return config;
}

// ---- foreground tasks -------------------------------------------------------------------------
//
// A task drains its channels on the UI thread whenever a wake-up is posted there. It keeps its
// receivers until their streams end, even after the panel is gone: a search whose listener
// disappears would stop, but a closed panel's search must run to its end (it holds the
// process-wide search flag until then); only its deliveries are dropped.

struct Panel::Drain {
  // Owns the handle of one running drain. The panel keeps it in search_task_ or publish_task_ and
  // drops it when the final delivery has been handled.
  posted_drain::Handle drain;
};

namespace {

// The panel when it still exists and still waits for the search of `generation`.
std::shared_ptr<Panel> waiting_panel(const std::weak_ptr<Panel>& weak, std::uint64_t generation) {
  auto p = weak.lock();
  // If search 4 has started, a late delivery for search 3 gets null here and leaves the panel's
  // state alone.
  return p && p->search_generation == generation ? p : nullptr;
}

// A drain that runs to its end whoever holds its handle.
template <class Post, class T, class Deliver>
posted_drain::Handle first_to_end(Post post, channel::Receiver<T> rx, Deliver deliver) {
  auto h = posted_drain::first(std::move(post), std::move(rx), std::move(deliver));
  h.keep_until_end();
  return h;
}

// The larger of two counts is shown, so a report without pool figures still reads sensibly: 200
// leaderboard candidates with pool size 0 and coverage 0 show as 200 and 200.
std::string pool_status(const RankingReport& r) {
  return "已加载上次结果 · 候选池" + std::to_string(std::max(r.leaderboard_candidates, r.candidate_pool_size)) +
         " / 已覆盖" + std::to_string(std::max(r.leaderboard_candidates, r.pool_coverage_count)) + " / 精选" +
         std::to_string(r.qualified_count);
}

}  // namespace

// ---- the panel --------------------------------------------------------------------------------

Panel::SmartMoneyDiscoveryPanel(std::shared_ptr<DiscoveryServices> services, DiscoveryHost host)
    : services_(std::move(services)), host_(std::move(host)) {}

// Releasing the task handles here does not end a running search, because its drains were told to
// keep going until their streams end.
Panel::~SmartMoneyDiscoveryPanel() = default;

// Loading happens before the panel is handed out, so the caller's first paint already has the
// cached report or the reason it is absent.
std::shared_ptr<Panel> Panel::create(std::shared_ptr<DiscoveryServices> services, DiscoveryHost host) {
  std::shared_ptr<Panel> panel(new Panel(std::move(services), std::move(host)));
  panel->load_initial();
  return panel;
}

void Panel::repaint() const {
  if (host_.repaint) host_.repaint();
}

// Callers end the line with a newline themselves; neither branch adds one.
void Panel::diag(const std::string& line) const {
  if (host_.diagnostics)
    host_.diagnostics(line);
  else
    std::fputs(line.c_str(), stderr);
}

// Fills in the import marks first, then the cached ranking. The result has three cases: no file (a
// neutral hint), a file that was refused (a failure), and a usable report. No search is started
// here.
void Panel::load_initial() {
  // Keys in imported and importing are lowercase, so lookups must use the lowercase address too.
  for (const auto& a : services_->address_book()) imported.insert(unicode_text::ascii_lower(a));
  auto loaded = load_cached_report(services_->rankings_path());
  if (!loaded) {
    status = "尚未搜索 · 点击「开始搜索」";
    status_tone = Tone::Neutral;
  } else if (!*loaded) {
    status_tone = Tone::Failure;
    // The stale-ranking message already tells the user what to do, so it is shown without the
    // "cannot read" prefix.
    status = loaded->error() == kStaleRankingMessage ? loaded->error() : "本地缓存无法读取: " + loaded->error();
  } else {
    report = std::move(**loaded);
    // A failure to record only goes to the diagnostics; the cached ranking is still shown.
    if (auto recorded = services_->record_report(*report); !recorded)
      diag("[smart_money context] record cached discovery report: " + recorded.error() + "\n");
    status = pool_status(*report);
    status_tone = Tone::Success;
    // With no qualified address the default view would be empty, so the rejected candidates are
    // shown instead.
    if (report->qualified_count == 0 && !report->addresses.empty()) show_all = true;
  }
}

// Starts a search unless one is running in this panel or elsewhere in the process. The work itself
// is done behind services_; this method resets the counters, raises the generation and connects
// the two result channels to the UI thread.
void Panel::start_search() {
  // Checked before the process-wide flag: otherwise a second click would find the flag held by
  // this panel's own search and blame another panel.
  if (searching) return;
  SearchRunning& running = services_->running();
  if (!running.try_acquire()) {
    status_tone = Tone::Neutral;
    status = "另一个聪明钱发现面板正在搜索，请等待其完成";
    repaint();
    return;
  }
  searching = true;
  progress_done = progress_total = progress_qualified = 0;
  progress = "正在连接 Hyperliquid 排行榜…";
  status_tone = Tone::Neutral;
  status = "聪明钱搜索进行中";
  // From here on, a publication still pending from the previous search can no longer change the
  // status.
  ++search_generation;
  auto archive = services_->archive_path();
  if (!archive) {
    // No search has started yet, so the flag must be given back here. Once start_search on the
    // services has been called, the flag goes with the search, and finish_search does not release
    // it.
    running.release();
    searching = false;
    status_tone = Tone::Failure;
    progress = "聪明钱搜索配置不可用";
    status = archive.error();
    repaint();
    return;
  }
  auto channels = services_->start_search(discovery_search_config(), *archive, running);
  auto task = std::make_shared<Drain>();
  search_task_ = task;
  // The progress first; once it has ended, the result.
  auto weak = weak_from_this();
  // The callbacks capture this copy and a weak pointer, not the panel, so a long search does not
  // keep a closed panel alive.
  const std::uint64_t generation = search_generation;
  // The result receiver moves into the callback that runs when progress ends, so finish_search
  // cannot overtake a progress event still waiting in its channel.
  task->drain = posted_drain::drain(
      host_.post, std::move(channels.progress),
      [weak, generation](DiscoveryProgress event) {
        if (auto p = waiting_panel(weak, generation)) p->apply_progress(event);
      },
      [weak, generation, post = host_.post, result = std::move(channels.result)]() mutable {
        first_to_end(post, std::move(result), [weak, generation](std::optional<SearchResult> got) {
          // The result channel closed without a value. Turning that into an error still sends it
          // through finish_search, which clears searching; otherwise the panel would stay busy for
          // good.
          if (!got) got = SearchResult(std::unexpected(std::string("聪明钱搜索任务意外结束")));
          if (auto p = waiting_panel(weak, generation)) p->finish_search(std::move(*got));
        });
      });
  // Without this the drain would depend on its handle, and closing the panel would cut off the
  // running search.
  task->drain.keep_until_end();
  repaint();
}

// Turns one progress event into counters and a status line. The last branch takes every remaining
// event type, so a new type must either get its own branch or carry current, total and result.
void Panel::apply_progress(const DiscoveryProgress& event) {
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, ev::FetchingLeaderboard>) {
          progress = "正在下载并预筛 Hyperliquid 排行榜…";
        } else if constexpr (std::is_same_v<T, ev::BatchSelected>) {
          progress_total = e.batch_size;
          progress = "分层候选池已更新，本轮分析 " + std::to_string(e.batch_size) +
                     " 个最久未更新地址；高频地址会按官方限流自动等待…";
        } else if constexpr (std::is_same_v<T, ev::Analyzing>) {
          // The address named is still being worked on, so it does not count as done: starting 3
          // of 20 shows 2 done. The zero check keeps the unsigned subtraction from wrapping.
          progress_done = e.current == 0 ? 0 : e.current - 1;
          progress_total = e.total;
          progress =
              "正在分析 " + std::to_string(e.current) + "/" + std::to_string(e.total) + " · " + short_addr(e.address);
        } else {
          progress_done = e.current;
          progress_total = e.total;
          // Counted one by one while the search runs; finish_search then replaces it with the
          // report's own count.
          if (e.result.qualified) ++progress_qualified;
          progress = "已完成 " + std::to_string(e.current) + "/" + std::to_string(e.total) + " · " +
                     candidate_label(e.result) + " · " + (e.result.qualified ? "合格" : "未通过");
        }
      },
      event);
  repaint();
}

// Ends the search on the UI thread. On failure the earlier report stays in place. On success the
// new report is written to disk, recorded, shown and then published, in that order.
void Panel::finish_search(SearchResult result) {
  searching = false;
  search_task_.reset();
  if (!result) {
    status_tone = Tone::Failure;
    progress = "搜索失败: " + result.error();
    status = report ? "搜索失败，已保留上次结果: " + result.error() : "搜索失败: " + result.error();
    repaint();
    return;
  }
  DiscoveryOutcome& outcome = *result;
  RankingReport& fresh = outcome.report;
  // Serialised while fresh is still whole; it is moved into the panel's report further down.
  const auto written = file_io::atomic_write(services_->rankings_path(), smart_money_search::model::to_json(fresh));
  // Only a report that reached the cache is recorded.
  if (written) {
    if (auto recorded = services_->record_report(fresh); !recorded)
      diag("[smart_money context] record discovery report: " + recorded.error() + "\n");
  }
  if (fresh.qualified_count == 0 && !fresh.addresses.empty()) show_all = true;
  progress_done = progress_total = fresh.analysis_batch_size;
  progress_qualified = fresh.qualified_count;
  progress = "搜索完成 · 全榜" + std::to_string(fresh.leaderboard_total) + " / 基础候选" +
             std::to_string(fresh.eligible_candidates) + " / 分层池" + std::to_string(fresh.candidate_pool_size) +
             " / 已覆盖" + std::to_string(fresh.pool_coverage_count) + " / 本轮" +
             std::to_string(fresh.analysis_batch_size) + " / 精选" + std::to_string(fresh.qualified_count) +
             (outcome.request_errors ? " · " + std::to_string(outcome.request_errors) + "个查询失败" : "") +
             (outcome.archive_errors ? " · " + std::to_string(outcome.archive_errors) + "个归档降级" : "");
  // The progress text above reads fresh, so the move must come after it. The error counts used
  // below belong to outcome and stay valid.
  report = std::move(fresh);
  // The new ranking is still shown when the cache write fails, but nothing is published.
  if (!written) {
    status_tone = Tone::Failure;
    status = "搜索完成，但缓存失败: " + written.error();
    repaint();
    return;
  }
  // Failed queries or archive writes colour the status as a failure, yet the ranking is cached and
  // publication goes ahead.
  if (outcome.request_errors || outcome.archive_errors) {
    status_tone = Tone::Failure;
    status =
        "排名结果已缓存" +
        (outcome.request_errors ? "；" + std::to_string(outcome.request_errors) + " 个候选查询失败" : "") +
        (outcome.archive_errors ? "；" + std::to_string(outcome.archive_errors) + " 个地址成交未能持久归档，下次会重拉"
                                : "");
  } else {
    status_tone = Tone::Success;
    status = "搜索完成，排名结果与成交归档均已保存";
  }
  start_publication();
  repaint();
}

// Publishes the panel's current report, so report must be set before the call. Only the status,
// its tone and publish_task_ change; a failure here leaves the cached ranking as it is.
void Panel::start_publication() {
  auto archive = services_->archive_path();
  if (!archive) {
    status_tone = Tone::Failure;
    status = "搜索结果已保存，但目录未更新：" + archive.error();
    return;
  }
  auto result = services_->publish(*report, *archive);
  // Appended, so the outcome of the search stays readable while the publication runs.
  status = status + "；正在发布市场—地址目录";
  auto task = std::make_shared<Drain>();
  publish_task_ = task;
  task->drain = first_to_end(host_.post, std::move(result),
                             [weak = weak_from_this(), generation = search_generation](std::optional<PublishResult> r) {
                               // A publication that ended without a value is reported as a
                               // failure, so the "publishing" text does not linger.
                               if (!r) r = PublishResult(std::unexpected(std::string("目录发布任务意外结束")));
                               auto p = waiting_panel(weak, generation);
                               if (!p) return;
                               if (!*r) {
                                 p->status_tone = Tone::Failure;
                                 p->status = "搜索结果已保存，但目录未更新：" + r->error();
                               } else {
                                 // The tone is left as finish_search set it, so a search with
                                 // failed queries keeps its failure colour after a successful
                                 // publication.
                                 p->status = "搜索结果、成交归档与市场—地址目录已保存 · " + **r;
                               }
                               p->publish_task_.reset();
                               p->repaint();
                             });
}

// Sends the host a request for one qualified candidate. The address stays in importing until
// apply_import_result is called with it.
void Panel::import_candidate(const RankedAddress& candidate, std::uint64_t rank) {
  if (!candidate.qualified) {
    status = "该地址未通过精选门槛，只能查看淘汰原因，不能导入聪明钱观测";
    repaint();
    return;
  }
  const std::string address = unicode_text::ascii_lower(unicode_text::trim(candidate.address));
  // A second click while the import is pending finds the key already there and sends nothing.
  if (!importing.insert(address).second) return;
  const auto name = unicode_text::trim(candidate.display_name);
  SmartMoneyImportRequested request;
  request.address = address;
  request.note = name.empty() ? "聪明钱发现 #" + std::to_string(rank) : std::string(name);
  // The candidate's own evaluation time comes first, then the report's time; 0 means neither is
  // known.
  request.analysis_time_ms = candidate.evaluated_at_ms != 0 ? candidate.evaluated_at_ms
                             : report                       ? report->generated_at_ms
                                                            : 0;
  request.analysis_run_id = candidate.analysis_run_id;
  const std::uint64_t now = host_.now_ns ? host_.now_ns() : system_now_ns();
  // fetch_add returns the value before the increment, so the first import of the process has
  // sequence 0.
  request.operation_id =
      import_operation_id(now, static_cast<std::uint32_t>(::getpid()), next_import_operation().fetch_add(1));
  repaint();
  // Called last: the key is in importing by now, so a host that answers from inside this call
  // finds it and can clear it.
  if (host_.import_requested) host_.import_requested(request);
}

// The host's answer to import_requested. Only case is normalised here, so the address must
// otherwise be the one the request carried.
void Panel::apply_import_result(const std::string& address, std::expected<ImportOk, std::string> result) {
  const std::string key = unicode_text::ascii_lower(address);
  // Removed on failure as well, which is what lets the user try again.
  importing.erase(key);
  if (!result) {
    status_tone = Tone::Failure;
    status = "导入失败，可重试: " + result.error();
  } else {
    imported.insert(key);
    if (result->switched_overview) {
      status_tone = Tone::Success;
      status = "已导入聪明钱观测并切换联动面板";
    } else {
      // The address was saved and counts as imported; the failure tone refers only to the overview
      // panel that was not switched.
      status_tone = Tone::Failure;
      status = "地址已保存；未找到同组聪明钱概览，请打开或设为同组后点击切换";
    }
  }
  repaint();
}

void Panel::set_show_all(bool value) {
  show_all = value;
  repaint();
}

void Panel::set_market_filter(DiscoveryMarketFilter filter) {
  market_filter = filter;
  repaint();
}

void Panel::set_style_filter(DiscoveryStyleFilter filter) {
  style_filter = filter;
  repaint();
}

void Panel::click_sort(DiscoverySortKey key) {
  sort = sort_after_click(sort, key);
  repaint();
}

// Returns whether there was a sort to clear, so the caller can tell a used action from an idle
// one.
bool Panel::clear_sort() {
  if (!sort) return false;
  sort.reset();
  repaint();
  return true;
}

ViewInputs Panel::view_inputs() const {
  ViewInputs in;
  // A pointer to the panel's own member, not a copy: the returned inputs must not outlive the
  // panel. The category lookup is not filled in here, and without it market_kept relies on its
  // symbol list.
  in.report = &report;
  in.searching = searching;
  in.progress_done = progress_done;
  in.progress_total = progress_total;
  in.progress_qualified = progress_qualified;
  in.show_all = show_all;
  in.market_filter = market_filter;
  in.style_filter = style_filter;
  in.sort = sort;
  return in;
}

}  // namespace quillmarch::smart_money::discovery
