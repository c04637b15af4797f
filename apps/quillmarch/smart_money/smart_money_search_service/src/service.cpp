/*
 * Runs the tracked-wallet side of the search service and its Telegram messages. A discovery run
 * picks the wallets to track and starts their cursors; a poll then fetches each target's fills
 * from a start time derived from its cursor, hands them to the archive, and moves the cursor only
 * after the archive accepted them. Both work on the same in-memory state and save it to the state
 * file, and the daemon loop runs them one after the other, so neither sees the other half done.
 * The plain functions hold the cursor and selection rules without I/O, while the coroutines around
 * them do the network, file and logging work. The notifier builds the texts and posts them,
 * keeping the endpoint out of its errors.
 */
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>
#include <type_traits>

#include <boost/beast/http/status.hpp>

#include <hl_common/http.hpp>
#include <json_io/read.hpp>
#include <json_io/write.hpp>
#include <quillmarch/smart_money_search/discovery_asio.hpp>
#include <quillmarch/smart_money_search/log.hpp>
#include <quillmarch/smart_money_search/race.hpp>
#include <quillmarch/smart_money_search/service_asio.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money_search {

namespace asio = boost::asio;
namespace http = hl_common::http;
namespace beast_http = boost::beast::http;
using Level = log_sink::Level;

namespace service {

AddressCursor initialized_cursor(std::span<const Fill> fills, std::uint64_t floor_ms) {
  return initialized_cursor(discovery::cursor_seed(fills), floor_ms);
}

AddressCursor initialized_cursor(const discovery::CursorSeed& seed, std::uint64_t floor_ms) {
  AddressCursor c;
  c.initialized = true;
  // With no fills the seed has no latest time and `floor_ms` decides alone. With a floor of 100000
  // and a latest fill at 98000 the cursor starts at 100000, so the time is never below the floor.
  c.last_fill_time_ms = std::max(floor_ms, seed.latest_time_ms.value_or(0));
  c.recent_tids = seed.recent_tids;
  c.recent_fill_ids = seed.recent_fill_ids;
  return c;
}

namespace {

// Unsigned subtraction that stops at 0: 3 minus 5 gives 0, where a plain subtraction would wrap to
// a huge time and make a window start far in the future.
std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// A set of keys in one open-addressed table sized up front: a cursor's thousands of ids go in
// without an allocation each (a node-based set spent most of a commit in the allocator).
// Holds at most the count it was made for.
template <class Key>
class FlatSet {
 public:
  explicit FlatSet(std::size_t most) {
    // At least twice as many slots as keys, rounded up to a power of two, so the table is never
    // more than half full and a probe always meets a free slot. A `most` of 4000 asks for 8000 and
    // gets 8192 slots with a mask of 8191; a `most` of 0 still gets 16, so a lookup in an empty
    // set ends. Inserting more distinct keys than `most` eats into that margin, and a full table
    // would make the probe loops endless.
    const std::size_t size = std::bit_ceil(std::max<std::size_t>(2 * most, 16));
    keys_.resize(size);
    used_.assign(size, 0);
    mask_ = size - 1;
  }
  // True when the key was not there yet.
  bool insert(const Key& key) {
    std::size_t i = slot(key);
    while (used_[i]) {
      if (keys_[i] == key) return false;
      // Linear probing: a taken slot sends the key to the next one, and the mask wraps the last
      // slot round to the first. Nothing is ever removed, so a free slot proves that the key is
      // absent.
      i = (i + 1) & mask_;
    }
    used_[i] = 1;
    keys_[i] = key;
    return true;
  }
  bool contains(const Key& key) const {
    for (std::size_t i = slot(key); used_[i]; i = (i + 1) & mask_)
      if (keys_[i] == key) return true;
    return false;
  }

 private:
  // Only the low bits of the hash choose the slot, so the mixing for integers has to carry the
  // high bits down into them. The result is a start position, not a unique one; `insert` and
  // `contains` must both begin from it.
  std::size_t slot(const Key& key) const {
    std::uint64_t h;
    if constexpr (std::is_same_v<Key, std::uint64_t>) {
      // Trade ids run in sequence: mixed, so that no stride of them shares slots.
      h = key + 0x9e3779b97f4a7c15ULL;
      h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
      h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
      h ^= h >> 31;
    } else {
      h = std::hash<Key>{}(key);
    }
    return static_cast<std::size_t>(h) & mask_;
  }
  std::vector<Key> keys_;
  // Marks taken slots apart from the keys, because a default key such as 0 or an empty view could
  // also be a real key.
  std::vector<std::uint8_t> used_;
  std::size_t mask_ = 0;
};

// `list` with later repeats removed, then cut to its last kCursorIds entries.
template <class T>
void dedupe_and_cut(std::vector<T>& list) {
  using Key = std::conditional_t<std::is_same_v<T, std::string>, std::string_view, T>;
  // For strings the set holds views into `list`, not copies. The strings may therefore be moved
  // only after the last lookup, which is why marking and moving are two separate loops.
  FlatSet<Key> seen(list.size());
  std::vector<bool> keep(list.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (seen.insert(Key(list[i]))) {
      keep[i] = true;
      ++kept;
    }
  // The number of oldest survivors to drop: with three more than kCursorIds kept, the first three
  // are skipped. A repeated id stays at its first position, so seeing it again does not make it
  // count as newer.
  std::size_t skip = kept > discovery::kCursorIds ? kept - discovery::kCursorIds : 0;
  std::vector<T> out;
  out.reserve(kept - skip);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!keep[i]) continue;
    if (skip > 0) {
      --skip;
      continue;
    }
    out.push_back(std::move(list[i]));
  }
  list = std::move(out);
}

}  // namespace

// Worked example with now 100000, a cursor at 90000 and an overlap of 2000: the cursor asks for
// 88000. A resume time of 91000 gives 91000 - 5000 = 86000, because the archive's overlap is at
// least 5000, and the earlier 86000 wins. Without a resume time the answer is 88000.
std::uint64_t poll_window_start(const AddressCursor& cursor, std::optional<std::uint64_t> resume_ms,
                                std::uint64_t now_ms, std::uint64_t overlap_ms, std::uint64_t baseline_lookback_secs) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // A lookback too long for 64 bits in milliseconds becomes the maximum instead of wrapping to a
  // short one; the subtraction below then yields 0, the start of time.
  const std::uint64_t lookback_ms = baseline_lookback_secs > kMax / 1000 ? kMax : baseline_lookback_secs * 1000;
  const std::uint64_t cursor_start =
      cursor.initialized ? minus(std::min(now_ms, cursor.last_fill_time_ms), overlap_ms) : minus(now_ms, lookback_ms);
  if (!resume_ms) return cursor_start;
  constexpr std::uint64_t kLeastArchiveOverlapMs = 5000;
  const std::uint64_t archive_start = minus(std::min(now_ms, *resume_ms), std::max(overlap_ms, kLeastArchiveOverlapMs));
  return std::min(cursor_start, archive_start);
}

Result<std::vector<Fill>> commit_cursor_after_archive(const Result<void>& archived,
                                                      std::map<std::string, AddressCursor>& cursors,
                                                      const std::string& address, const AddressCursor& cursor,
                                                      std::span<const Fill> fills, std::uint64_t floor_ms,
                                                      std::uint64_t overlap_ms) {
  // Must come before any change to `cursors`: the old cursor staying in place is what makes the
  // next poll ask for the same fills again.
  if (!archived) return std::unexpected(archived.error());
  if (!cursor.initialized) {
    cursors[address] = initialized_cursor(fills, floor_ms);
    return std::vector<Fill>{};
  }
  // Both sets describe the cursor as it was before this poll. The string views point into
  // `cursor`, which has to stay alive and unchanged during the call.
  FlatSet<std::uint64_t> seen_tids(cursor.recent_tids.size());
  for (std::uint64_t t : cursor.recent_tids) seen_tids.insert(t);
  FlatSet<std::string_view> seen_ids(cursor.recent_fill_ids.size());
  for (const std::string& id : cursor.recent_fill_ids) seen_ids.insert(id);
  // The fetch may reach further back than this when the archive's resume time is earlier. Such
  // fills go into the archive and their ids into the next cursor, but they are not reported as
  // new. With a cursor at 90000 and an overlap of 2000, a fill at 87000 is left out even if its id
  // is unknown.
  const std::uint64_t lower = minus(cursor.last_fill_time_ms, overlap_ms);
  AddressCursor next;
  next.initialized = true;
  // The cursor's time only grows: a `floor_ms` below the old time, or fills that are all older,
  // leave it where it was.
  next.last_fill_time_ms = std::max(cursor.last_fill_time_ms, floor_ms);
  next.recent_tids.reserve(cursor.recent_tids.size() + fills.size());
  // A trade id of 0 identifies nothing, as several fills may carry it. Those fills go by
  // `fill_identity` in the other list, so zeros are dropped here.
  for (std::uint64_t t : cursor.recent_tids)
    if (t != 0) next.recent_tids.push_back(t);
  next.recent_fill_ids.reserve(cursor.recent_fill_ids.size() + fills.size());
  next.recent_fill_ids.assign(cursor.recent_fill_ids.begin(), cursor.recent_fill_ids.end());
  // Points into `fills`, so that sorting moves pointers and a fill is copied only once, into the
  // result.
  std::vector<const Fill*> fresh;
  for (const Fill& f : fills) {
    next.last_fill_time_ms = std::max(next.last_fill_time_ms, f.time);
    bool seen;
    if (f.tid != 0) {
      seen = seen_tids.contains(f.tid);
      next.recent_tids.push_back(f.tid);
    } else {
      std::string identity = model::fill_identity(f);
      seen = seen_ids.contains(identity);
      next.recent_fill_ids.push_back(std::move(identity));
    }
    if (f.time >= lower && !seen) fresh.push_back(&f);
  }
  // Old ids come first and this poll's follow in the order of `fills`, so the cut discards from
  // the oldest end. It relies on `fills` being ordered oldest first.
  dedupe_and_cut(next.recent_tids);
  dedupe_and_cut(next.recent_fill_ids);
  // Oldest first; the identity (a hash) is only worked out to order fills of the same time.
  std::stable_sort(fresh.begin(), fresh.end(), [](const Fill* a, const Fill* b) { return a->time < b->time; });
  std::vector<Fill> out;
  out.reserve(fresh.size());
  for (std::size_t i = 0; i < fresh.size();) {
    // Takes one run of equal times per pass. For times 5, 7, 7, 9 the runs are one, two and one
    // long, and only the two fills at 7 have their identities computed. Ordering ties by identity
    // makes the result independent of the order in which the fills arrived.
    std::size_t j = i + 1;
    while (j < fresh.size() && fresh[j]->time == fresh[i]->time) ++j;
    if (j - i == 1) {
      out.push_back(*fresh[i]);
    } else {
      std::vector<std::pair<std::string, const Fill*>> tied;
      for (std::size_t k = i; k < j; ++k) tied.emplace_back(model::fill_identity(*fresh[k]), fresh[k]);
      std::stable_sort(tied.begin(), tied.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& [id, f] : tied) out.push_back(*f);
    }
    i = j;
  }
  // Stored last, once all reads of the old cursor are done.
  cursors[address] = std::move(next);
  return out;
}

std::vector<RankedAddress> apply_search(PersistentState& state, const discovery::DiscoveryOutcome& outcome,
                                        const config::AppConfig& config) {
  const model::RankingReport& report = outcome.report;
  // A copy, since `state.discovered` is replaced below while the old list is still needed for the
  // fallback and for telling new wallets apart.
  const std::vector<RankedAddress> previous = state.discovered;
  std::set<std::string> previous_set;
  for (const auto& p : previous) previous_set.insert(p.address);
  const std::size_t max = static_cast<std::size_t>(config.max_auto_tracked);

  std::vector<RankedAddress> next;
  std::set<std::string> in_next;
  for (const auto& a : report.addresses) {
    // The limit is met in report order, so the report's ranking decides which qualified wallets
    // are left out.
    if (next.size() >= max) break;
    if (!a.qualified) continue;
    next.push_back(a);
    in_next.insert(a.address);
  }
  // A wallet whose data could not be fetched has not been judged, so it keeps its place with its
  // earlier metrics if there is room. A previously tracked wallet that was analysed and no longer
  // qualifies is not in `failed_addresses` and drops out.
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

  // An existing cursor is left alone: restarting it at the report time would skip fills that the
  // next poll still has to report. A wallet with neither a cursor nor kept fills gets none here;
  // the next poll treats it as fresh and builds its baseline.
  for (const auto& a : next) {
    if (state.cursors.contains(a.address)) continue;
    auto seed = outcome.qualified_fills.find(a.address);
    if (seed != outcome.qualified_fills.end())
      state.cursors[a.address] = initialized_cursor(seed->second, report.generated_at_ms);
  }
  state.discovered = next;
  std::set<std::string> kept;
  // Lower-cased the same way as in `tracked_targets`, whose strings are the keys of the cursors.
  // In any other spelling the manual wallets' cursors would be erased after each search.
  for (const auto& m : config.manual_addresses) kept.insert(unicode_text::ascii_lower(m.address));
  for (const auto& a : next) kept.insert(a.address);
  std::erase_if(state.cursors, [&](const auto& entry) { return !kept.contains(entry.first); });
  // The daemon works out its first search after a restart from this saved time.
  state.last_search_at_ms = report.generated_at_ms;
  return newly;
}

std::uint64_t now_ms() { return discovery::now_ms(); }

Result<std::unique_ptr<Service>> Service::create(config::AppConfig config, config::RuntimePaths paths, Timing timing,
                                                 std::function<std::uint64_t()> wall_ms) {
  // The constructor is private, so `std::make_unique` could not call it.
  std::unique_ptr<Service> s(new Service());
  auto state = PersistentState::load(paths.state_file);
  if (!state) return std::unexpected(std::move(state.error()));
  s->state_ = std::move(*state);
  // Copied here because the same `timing` is moved into the history client on the next line.
  s->timing_ = timing;
  s->history_ = hyperliquid::HyperliquidClient::from_config(config, std::move(timing));
  auto lb = leaderboard::LeaderboardClient::create(config);
  if (!lb) return std::unexpected(std::move(lb.error()).context("创建排行榜 HTTP 客户端失败"));
  s->leaderboard_ = std::move(*lb);
  // The cap of 2^40 seconds keeps the cast positive and leaves room for milliseconds: about
  // 1.1e15, well inside a signed 64-bit count.
  const auto timeout = std::chrono::seconds{
      static_cast<std::int64_t>(std::min<std::uint64_t>(config.request_timeout_secs, std::uint64_t{1} << 40))};
  std::shared_ptr<http::Client> telegram_client;
  try {
    http::Options options;
    options.total_timeout = timeout;
    options.max_body = notifier::kMaxAnswerBytes;
    telegram_client = std::make_shared<http::Client>(std::move(options));
  } catch (const std::exception& e) {
    return std::unexpected(Error(e.what()).context("创建 Telegram HTTP 客户端失败"));
  }
  auto notifier = notifier::TelegramNotifier::configure(config.telegram, std::move(telegram_client), timeout);
  if (!notifier) return std::unexpected(std::move(notifier.error()));
  s->notifier_ = std::move(*notifier);
  s->wall_ms_ = wall_ms ? std::move(wall_ms) : std::function<std::uint64_t()>(&now_ms);
  // Moved only now, because the clients and the notifier above are built from `config`.
  s->config_ = std::move(config);
  s->paths_ = std::move(paths);
  return s;
}

Service::~Service() = default;

const PersistentState& Service::state() const { return state_; }

asio::awaitable<Result<void>> Service::search_once() {
  const auto started = std::chrono::steady_clock::now();
  log_event(Level::Info, kTarget, "开始定期寻找高胜率地址");
  auto running =
      discovery::run_discovery(config_, *leaderboard_, *history_, paths_.history_archive_file, std::nullopt, wall_ms_);
  auto outcome = co_await std::move(running);
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  const model::RankingReport& report = outcome->report;
  log_event(Level::Info, kTarget, "排行榜候选分析完成",
            {{"candidates", std::to_string(report.leaderboard_candidates)},
             {"qualified", std::to_string(report.qualified_count)},
             {"request_errors", std::to_string(outcome->request_errors)},
             {"archive_errors", std::to_string(outcome->archive_errors)}});
  // Changes the state in memory first; the two saves and the message below then work from the
  // result.
  const std::vector<RankedAddress> newly = apply_search(state_, *outcome, config_);
  if (auto saved = report.save(paths_.ranking_file); !saved) co_return std::unexpected(std::move(saved.error()));
  if (auto saved = state_.save(paths_.state_file); !saved) co_return std::unexpected(std::move(saved.error()));
  // The state is on disk before the message goes out, so an announced wallet is already tracked
  // after a restart. A failed send is only logged and the run still succeeds; since these wallets
  // now belong to the tracked list, the next run does not count them as new while they stay in it.
  if (!newly.empty()) {
    auto sending = notifier_.send(notifier::discovery_message(newly, newly.size()));
    auto sent = co_await std::move(sending);
    if (!sent)
      log_event(Level::Error, kTarget, "发送新聪明钱发现通知失败，本轮不重试", {{"error", sent.error().message}});
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  log_event(Level::Info, kTarget, "定期扫描完成",
            {{"tracked", std::to_string(state_.discovered.size())},
             {"new", std::to_string(newly.size())},
             {"elapsed_ms", std::to_string(elapsed)},
             {"ranking_file", lossy_text(paths_.ranking_file.native())}});
  co_return Result<void>{};
}

// The set only detects repeats and the vector keeps the order. Manual addresses are lower-cased
// before the comparison while discovered ones are compared as stored, so a wallet in both lists is
// recognised when its discovered address is lower case.
std::vector<std::string> Service::tracked_targets() const {
  std::vector<std::string> targets;
  std::set<std::string> have;
  for (const auto& m : config_.manual_addresses) {
    std::string a = unicode_text::ascii_lower(m.address);
    if (have.insert(a).second) targets.push_back(std::move(a));
  }
  for (const auto& d : state_.discovered)
    if (have.insert(d.address).second) targets.push_back(d.address);
  return targets;
}

asio::awaitable<Result<void>> Service::poll_once() {
  const std::vector<std::string> targets = tracked_targets();
  if (targets.empty()) {
    log_event(Level::Info, kTarget, "暂无监控地址，等待首次排行榜扫描或配置 manual_addresses");
    co_return Result<void>{};
  }
  // One time for the whole poll: it ends every wallet's window, however long the wallets before it
  // took.
  const std::uint64_t now = wall_ms_();
  const history_archive::FillArchive archive(paths_.history_archive_file);
  const std::string archive_text = lossy_text(paths_.history_archive_file.native());
  // Held open for the whole poll: every archive call opens a connection of its own, and the
  // last connection to close writes the log back into the file and syncs it, so without this
  // one that happened twice a wallet. Unused otherwise; a failure to open is left to the
  // calls, which report their own.
  const auto held_open = archive.open();
  for (const std::string& address : targets) {
    const auto found = state_.cursors.find(address);
    // A copy, because the commit replaces the map entry while the old cursor is still read
    // afterwards to choose the log message. A wallet without an entry gets an uninitialized cursor
    // and so a baseline poll.
    const AddressCursor cursor = found != state_.cursors.end() ? found->second : AddressCursor{};
    std::optional<std::uint64_t> resume;
    if (auto r = archive.resume_time(address); r)
      resume = *r;
    else
      log_event(Level::Warn, kTarget, "读取轮询归档水位失败，本轮退回采集游标",
                {{"address", address}, {"archive", archive_text}, {"error", r.error().message}});
    const std::uint64_t start =
        poll_window_start(cursor, resume, now, config_.cursor_overlap_ms, config_.baseline_lookback_secs);
    // Named arguments: a temporary in the call would not outlive the coroutine frame under GCC 12.
    std::string user = address;
    // A token nobody cancels: a running poll is not cut short by the daemon's interrupt, which is
    // looked at only between operations.
    const CancelToken never;
    auto fetching = history_->fetch_history(std::move(user), start, now, never);
    auto fetched = co_await std::move(fetching);
    if (!fetched) {
      log_event(Level::Warn, kTarget, "轮询地址失败，本地址本轮不重试",
                {{"address", address}, {"error", fetched.error().message}});
      continue;
    }
    const std::vector<Fill>& fills = fetched->fills;
    // A complete fetch covers everything up to `now`, so the cursor may advance to it even without
    // fills. A truncated one proves nothing beyond its latest fill. With a cursor at 90000, now
    // 100000 and a latest fill at 96000, the cursor moves to 100000 when complete but only to
    // 96000 when truncated; truncated without fills, it stays at 90000.
    std::uint64_t floor = now;
    if (fetched->truncated) {
      log_event(Level::Warn, kTarget, "触及官方历史或分页边界；已保存本轮能取得的全部成交，后续继续增量归档",
                {{"address", address}, {"fills", std::to_string(fills.size())}});
      floor = cursor.last_fill_time_ms;
      if (!fills.empty()) {
        floor = 0;
        for (const Fill& f : fills) floor = std::max(floor, f.time);
      }
    }
    // Archive first, cursor second. In the opposite order a failed write would leave the cursor
    // past fills that were never stored.
    const Result<void> archived = archive.merge_incremental(address, fills, start, now, fetched->truncated, now);
    // A fresh cursor starts at `now` even after a truncated fetch: its fills are only a baseline,
    // so the cursor does not chase older history.
    auto committed = commit_cursor_after_archive(archived, state_.cursors, address, cursor, fills,
                                                 cursor.initialized ? floor : now, config_.cursor_overlap_ms);
    if (!committed) {
      log_event(Level::Warn, kTarget, "轮询成交写入候选归档失败；保留旧游标并在下一轮重试",
                {{"address", address}, {"archive", archive_text}, {"error", committed.error().message}});
    } else if (!cursor.initialized) {
      log_event(Level::Info, kTarget, "首次监控已建立成交基线，不把历史成交当作增量",
                {{"address", address}, {"baseline_fills", std::to_string(fills.size())}});
    } else if (!committed->empty()) {
      log_event(Level::Info, kTarget, "检测到新成交，已完成增量归档与游标推进",
                {{"address", address}, {"fills", std::to_string(committed->size())}});
    }
  }
  // One save for all wallets. Cursor moves of this poll are in memory only until here; a process
  // that ends earlier starts again from the previous cursors.
  if (auto saved = state_.save(paths_.state_file); !saved) co_return std::unexpected(std::move(saved.error()));
  co_return Result<void>{};
}

namespace {

// Waits are capped at a century so that no setting overflows the clock.
std::chrono::milliseconds span_ms(std::uint64_t ms) {
  // A century is about 3.15e18 nanoseconds, below the signed 64-bit limit of about 9.22e18, which
  // leaves room to add it to the current time of a clock that counts nanoseconds.
  constexpr std::uint64_t kMaxMs = 100ull * 365 * 86'400'000;
  return std::chrono::milliseconds{static_cast<std::int64_t>(std::min(ms, kMaxMs))};
}

std::uint64_t secs_to_ms(std::uint64_t secs) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return secs > kMax / 1000 ? kMax : secs * 1000;
}

}  // namespace

asio::awaitable<Result<void>> Service::run(CancelToken interrupt) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point next_poll = timing_.now();
  // The last search was saved as wall time, the only kind that means anything after a restart. It
  // is used once, to get a delay; from then on the loop runs on the `timing_` clock, so a later
  // change of the wall clock does not move the searches.
  const std::uint64_t wall = wall_ms_();
  const std::uint64_t last = state_.last_search_at_ms;
  const std::uint64_t interval_ms = secs_to_ms(config_.search_interval_secs);
  const std::uint64_t due = last > std::numeric_limits<std::uint64_t>::max() - interval_ms
                                ? std::numeric_limits<std::uint64_t>::max()
                                : last + interval_ms;
  // With a last search at 1,000,000, an interval of 3,600,000 and a wall time of 2,000,000, the
  // search is due at 4,600,000 and the delay is 2,600,000 ms. If no search was ever saved, or it
  // is already overdue, the configured initial delay applies instead.
  const std::uint64_t delay_ms = last != 0 && due > wall ? due - wall : secs_to_ms(config_.initial_search_delay_secs);
  Clock::time_point next_search = timing_.now() + span_ms(delay_ms);
  log_event(Level::Info, kTarget, "smart_money_search 已启动",
            {{"poll_secs", std::to_string(config_.poll_interval_secs)},
             {"search_secs", std::to_string(config_.search_interval_secs)},
             {"first_search_in_secs", std::to_string(delay_ms / 1000)},
             {"telegram", notifier_.has_endpoint() ? "true" : "false"}});
  for (;;) {
    if (interrupt.cancelled()) break;
    if (timing_.now() >= next_poll) {
      auto polling = poll_once();
      auto polled = co_await std::move(polling);
      if (!polled) log_event(Level::Error, kTarget, "多地址轮询失败，本轮不重试", {{"error", polled.error().message}});
      // Counted from the end of the poll, so a poll longer than its interval is followed by a full
      // pause and not by another poll at once. Searches are spaced the same way, and a failed one
      // also waits a whole interval.
      next_poll = timing_.now() + span_ms(secs_to_ms(config_.poll_interval_secs));
    }
    // A signal during the poll is kept: the daemon stops before starting a search.
    if (interrupt.cancelled()) break;
    if (timing_.now() >= next_search) {
      auto searching = search_once();
      auto searched = co_await std::move(searching);
      if (!searched)
        log_event(Level::Error, kTarget, "聪明钱扫描失败，本轮不重试", {{"error", searched.error().message}});
      next_search = timing_.now() + span_ms(interval_ms);
    }
    if (interrupt.cancelled()) break;
    const Clock::time_point wake = std::min(next_poll, next_search);
    const Clock::time_point now = timing_.now();
    // Something came due while the other operation ran: go round again without sleeping.
    if (wake <= now) continue;
    // Rounded up, so that the sleep does not end just before the due time. With 0.4 ms left,
    // rounding down would give waits of 0 and a busy loop; this gives 1 ms.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
    auto sleeping = sleep_for(timing_, wait, interrupt);
    const bool woke = co_await std::move(sleeping);
    if (!woke) break;
  }
  if (auto saved = state_.save(paths_.state_file); !saved) co_return std::unexpected(std::move(saved.error()));
  log_event(Level::Info, kTarget, "收到退出信号，状态已保存");
  co_return Result<void>{};
}

asio::awaitable<Result<void>> Service::test_telegram() const {
  // Needed because `send` without an endpoint logs a preview and reports success, which would make
  // the test pass with nothing sent.
  if (!notifier_.has_endpoint()) co_return fail("Telegram 未启用，请先配置 telegram.enabled 和两个环境变量");
  auto sending = notifier_.send(notifier::test_message(wall_ms_()));
  co_return co_await std::move(sending);
}

}  // namespace service

namespace notifier {

namespace {

std::string fixed(double v, int decimals) {
  // Holds 63 characters and the terminator; `snprintf` cuts anything longer instead of writing
  // past the end.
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
  // The list stops at 10 while the first line still gives `count`: for 12 new wallets it says 12
  // and shows the first 10.
  for (std::size_t i = 0; i < wallets.size() && i < 10; ++i) {
    const model::RankedAddress& w = wallets[i];
    const auto& m = w.metrics;
    const std::string_view name = unicode_text::trim(w.display_name);
    // A display name of nothing but whitespace is empty after the trim and falls back to the short
    // address alone.
    const std::string label =
        name.empty() ? short_address(w.address) : std::string(name) + " (" + short_address(w.address) + ")";
    // `win_rate` is a fraction, so 0.625 is shown as 62.5%. A missing profit factor is worded as
    // having no losing round instead of being printed as a number.
    out += "\n- " + label + " | 胜率 " + fixed(m.win_rate * 100.0, 1) + "% | " + std::to_string(m.closed_rounds) +
           " 回合 | PF " + (m.profit_factor ? fixed(*m.profit_factor, 2) : std::string("无亏损回合")) + " | 净收益 $" +
           money(m.net_pnl);
  }
  return out;
}

std::string truncate_message(std::string_view text, std::size_t limit) {
  const std::size_t chars = unicode_text::char_count(text);
  if (chars <= limit) return std::string(text);
  // The suffix takes 9 characters, fewer than the 12 set aside: 5000 characters under a limit of
  // 4000 keep 3988 and end up as 3997. A limit below 12 keeps nothing of the text and leaves the
  // suffix alone.
  const std::size_t keep = limit >= 12 ? limit - 12 : 0;
  std::size_t at = 0;
  for (std::size_t i = 0; i < keep && at < text.size(); ++i) {
    char32_t cp;
    const std::size_t n = unicode_text::decode_utf8(text, at, cp);
    // Steps over whole code points, so the cut never splits a character. Where nothing can be
    // decoded it moves on by one byte, which keeps the loop advancing.
    at += n ? n : 1;
  }
  return std::string(text.substr(0, at)) + "\n...(已截断)";
}

std::string test_message(std::uint64_t unix_ms) {
  using namespace std::chrono;
  // 10000-01-01: from there a four-digit year cannot hold the date.
  constexpr std::uint64_t kYear10000Ms = 253'402'300'800'000;
  std::string when;
  if (unix_ms >= kYear10000Ms) {
    when = std::to_string(unix_ms);
  } else {
    const year_month_day ymd{sys_days{days{static_cast<std::int64_t>(unix_ms / 86'400'000)}}};
    // Whole seconds since midnight, with the milliseconds dropped. 80000 gives 80000 / 3600 = 22,
    // 80000 / 60 % 60 = 13 and 80000 % 60 = 20, printed as 22:13:20.
    const std::uint64_t in_day = unix_ms % 86'400'000 / 1000;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u UTC", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<unsigned>(in_day / 3600), static_cast<unsigned>(in_day / 60 % 60),
                  static_cast<unsigned>(in_day % 60));
    when = buf;
  }
  return "smart_money_search Telegram 测试\n时间: " + when;
}

std::string test_message() { return test_message(service::now_ms()); }

std::string status_text(unsigned status) {
  const auto reason = beast_http::obsolete_reason(beast_http::int_to_status(status));
  // A known status gives number and phrase, "502 Bad Gateway"; one that Beast has no name for,
  // such as 799, gives the number alone.
  if (beast_http::int_to_status(status) == beast_http::status::unknown) return std::to_string(status);
  return std::to_string(status) + " " + std::string(reason);
}

std::string safe_error_kind(const hl_common::error::HttpError& error) {
  using Kind = hl_common::error::HttpError::Kind;
  // Tested first, so a timeout is reported as one whatever kind of error it ended in.
  if (error.timed_out) return "请求超时";
  if (error.kind == Kind::Status) return "HTTP " + status_text(error.status);
  if (error.kind == Kind::Body || error.decode) return "响应解析错误";
  return "网络请求失败";
}

namespace {

// The errors name the variable but never its value, which may be the bot token. Text that is not
// UTF-8 is refused here because the values later go into a URL and a JSON body.
Result<std::string> read_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return fail("Telegram 已启用，但环境变量 " + name + " 未设置", "environment variable not found");
  std::string text(value);
  if (!unicode_text::is_valid_utf8(text))
    return fail("Telegram 已启用，但环境变量 " + name + " 未设置", "environment variable was not valid unicode");
  return text;
}

// The part of the answer that `send` uses. `ok` is required, so JSON without it counts as an
// unreadable answer and not as a refusal; `description` may be absent.
struct TelegramAnswer {
  bool ok = false;
  std::optional<std::string> description;
};
JSON_IO_RECORD(TelegramAnswer);
JSON_IO_DEFINE_RECORD(TelegramAnswer, "TelegramResponse", JSON_IO_FIELD(TelegramAnswer, ok, Required),
                      JSON_IO_FIELD(TelegramAnswer, description, Default));

using Opened = http::StreamResult;
using Piece = std::expected<std::string, hl_common::error::HttpError>;

}  // namespace

Result<TelegramNotifier> TelegramNotifier::configure(const config::TelegramConfig& telegram,
                                                     std::shared_ptr<http::Client> client,
                                                     std::chrono::milliseconds timeout) {
  TelegramNotifier n;
  n.client_ = std::move(client);
  n.timeout_ = timeout;
  // Returns before the environment is read, so a switched-off notifier needs no variables. The
  // missing endpoint is what marks it as off for `has_endpoint` and `send`.
  if (!telegram.enabled) return n;
  auto token = read_variable(telegram.bot_token_env);
  if (!token) return std::unexpected(std::move(token.error()));
  auto chat = read_variable(telegram.chat_id_env);
  if (!chat) return std::unexpected(std::move(chat.error()));
  if (unicode_text::trim(*token).empty() || unicode_text::trim(*chat).empty())
    return fail("Telegram token/chat id 不能为空");
  // Trailing slashes go first, so a base written with or without them is joined to the path by
  // exactly one slash.
  std::string_view base = telegram.api_base;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  n.endpoint_ = std::string(base) + "/bot" + *token + "/sendMessage";
  n.chat_id_ = std::move(*chat);
  return n;
}

asio::awaitable<Result<void>> TelegramNotifier::send(std::string text) const {
  if (!endpoint_) {
    log_event(Level::Info, kTarget, "Telegram 未启用，输出通知预览", {{"message", text}});
    co_return Result<void>{};
  }
  std::string json;
  json_io::Writer w(json);
  w.begin_object();
  w.key("chat_id");
  w.string(*chat_id_);
  w.key("text");
  // Shortened before it is written as JSON, so the limit counts the characters of the message
  // itself and not the escapes the writer adds.
  w.string(truncate_message(text, kMaxMessageChars));
  w.key("disable_web_page_preview");
  w.boolean(true);
  w.end_object();
  auto request = std::make_shared<http::Request>();
  request->method = "POST";
  request->url = *endpoint_;
  request->headers = {{"Content-Type", "application/json"}, {"User-Agent", std::string(kUserAgent)}};
  request->body = std::move(json);
  request->waits.total = timeout_;
  auto client = client_;
  // The request lives as long as its handle.
  auto handle = std::make_shared<hl_common::CallHandle>();
  // Turns the callback of `open` into something the coroutine can await: the callback fires the
  // `Once` that the race waits on. The request is moved out on the way, so this function can be
  // called only once.
  std::function<void(std::shared_ptr<detail::Once<Opened>>)> open =
      [client, request, handle](std::shared_ptr<detail::Once<Opened>> once) {
        *handle = client->open(std::move(*request), [once](Opened r) { once->fire(std::move(r)); });
      };
  auto opening = detail::race<Opened>(std::move(open));
  Opened opened = co_await std::move(opening);
  if (!opened) co_return fail("发送 Telegram 通知失败: " + safe_error_kind(opened.error()));
  const std::string status = status_text(opened->head.status);
  // Shared, because a lambda stored in `std::function` must be copyable and a new one captures the
  // reader for each read.
  std::shared_ptr<http::BodyReader> body(std::move(opened->body));
  std::string bytes;
  for (;;) {
    std::function<void(std::shared_ptr<detail::Once<Piece>>)> next = [body](std::shared_ptr<detail::Once<Piece>> once) {
      body->read([once](Piece r) { once->fire(std::move(r)); });
    };
    auto reading = detail::race<Piece>(std::move(next));
    Piece piece = co_await std::move(reading);
    if (!piece) co_return fail("解析 Telegram 响应失败，HTTP " + status + ": " + safe_error_kind(piece.error()));
    // An empty piece marks the end of the body.
    if (piece->empty()) break;
    // However the body is framed, reading stops once the cap is passed.
    if (piece->size() > kMaxAnswerBytes - bytes.size()) {
      body->close();
      co_return fail("解析 Telegram 响应失败，HTTP " + status + ": 响应解析错误");
    }
    bytes += *piece;
  }
  // The status is not tested before parsing, so a refusal sent with an error status still yields
  // its description. The status appears only in the errors for answers that cannot be read.
  auto answer = json_io::from_text<TelegramAnswer>(bytes);
  if (!answer) co_return fail("解析 Telegram 响应失败，HTTP " + status + ": 响应解析错误");
  if (answer->ok) co_return Result<void>{};
  co_return fail("Telegram 拒绝通知: " + answer->description.value_or("未知错误"));
}

}  // namespace notifier
}  // namespace quillmarch::smart_money_search
