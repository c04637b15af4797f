// The discovery panel's state: start-up from the rankings file, the one-search-per-process
// rule, progress, the end of a search (file, context, publication) and imports, with fake
// background work the test drives and a UI queue it runs by hand.
#include <gtest/gtest.h>

#include <deque>

#include <quillmarch/smart_money/discovery.hpp>
#include <testkit/temp_dir.hpp>

namespace d = quillmarch::smart_money::discovery;
namespace ev = quillmarch::smart_money_search::discovery::progress;
using d::RankedAddress;
using d::RankingReport;
using Panel = d::SmartMoneyDiscoveryPanel;
using StateTone = Panel::Tone;

namespace {

// The number must be a single digit, since 39 letters precede it and an address has 40 digits. The
// row carries no metrics, so its qualified flag lasts only until a file holding it is loaded and
// assessed again.
RankedAddress candidate(int n, bool qualified) {
  RankedAddress c;
  c.address = "0x" + std::string(39, 'a') + std::to_string(n);
  c.qualified = qualified;
  c.analysis_run_id = "run-" + std::to_string(n);
  c.evaluated_at_ms = 0;
  return c;
}

// Stands in for the background threads: it keeps the sending ends of the channels so that a test
// decides when progress, a result or a publication arrives. It also records the reports it is
// handed, for later checks.
struct FakeServices : d::DiscoveryServices {
  testkit::TempDir dir;
  // Panels built on the same services share this flag, which is how one panel can block another
  // within a test while separate tests stay independent.
  d::SearchRunning flag;
  std::optional<channel::Sender<d::DiscoveryProgress>> progress;
  std::optional<channel::OneshotSender<d::SearchResult>> result;
  std::optional<channel::OneshotSender<d::PublishResult>> published;
  std::vector<RankingReport> publishes, recorded;
  std::expected<std::filesystem::path, std::string> archive = std::filesystem::path("/nowhere/archive.sqlite3");
  int searches = 0;

  d::SearchChannels start_search(quillmarch::smart_money_search::config::AppConfig config, std::filesystem::path,
                                 d::SearchRunning&) override {
    ++searches;
    // The panel has to hand over its own win-rate minimum of 0.55 with each search.
    EXPECT_EQ(config.filters.min_win_rate, 0.55);
    auto [ptx, prx] = channel::unbounded<d::DiscoveryProgress>();
    auto [rtx, rrx] = channel::oneshot<d::SearchResult>();
    progress = std::move(ptx);
    result = std::move(rtx);
    return {std::move(prx), std::move(rrx)};
  }
  channel::Receiver<d::PublishResult> publish(RankingReport report, std::filesystem::path) override {
    publishes.push_back(std::move(report));
    auto [tx, rx] = channel::oneshot<d::PublishResult>();
    published = std::move(tx);
    return std::move(rx);
  }
  std::expected<std::filesystem::path, std::string> archive_path() override { return archive; }
  std::filesystem::path rankings_path() override { return dir.path() / "smart_money" / "smart_money_rankings.json"; }
  std::expected<void, std::string> record_report(const RankingReport& r) override {
    recorded.push_back(r);
    return {};
  }
  std::vector<std::string> address_book() override { return {"0xABCDEF0000000000000000000000000000000001"}; }
  d::SearchRunning& running() override { return flag; }

  // The search ends: progress closes, then the result (releasing the flag, as the live one does).
  void finish(d::SearchResult r) {
    // Needs a started search, because `result` is dereferenced unchecked. Progress closes before
    // the result goes out, so the panel sees the end of the stream first.
    progress.reset();
    std::move(*result).send(std::move(r));
    // Sending leaves a moved-from sender in the optional; the reset empties it.
    result.reset();
    flag.release();
  }
};

class DiscoveryState : public ::testing::Test {
 protected:
  // Each call gives a new panel on the same services and queue, so several panels in a test
  // compete for one search flag.
  std::shared_ptr<Panel> make() {
    d::DiscoveryHost host;
    // Work posted for the UI waits here, so background events change a panel only when run_ui() is
    // called.
    host.post = [this](std::function<void()> fn) { queue_.push_back(std::move(fn)); };
    host.repaint = [this] { ++repaints_; };
    host.import_requested = [this](const d::SmartMoneyImportRequested& r) { imports_.push_back(r); };
    // A fixed clock makes the time part of import operation ids predictable.
    host.now_ns = [] { return std::uint64_t{0x1234}; };
    host.diagnostics = [this](const std::string& line) { diag_.push_back(line); };
    return Panel::create(services_, std::move(host));
  }
  void run_ui() {
    while (!queue_.empty()) {
      // Taken off the queue before it runs; whatever it posts goes to the back and is still
      // handled by the same call.
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      fn();
    }
  }
  // Builds a successful result whose qualified count follows the rows' flags. The other totals
  // stay at zero, which is why the summary line in the progress test is mostly zeros.
  d::SearchResult outcome(std::vector<RankedAddress> rows, std::uint64_t request_errors = 0) {
    d::DiscoveryOutcome o;
    o.report.addresses = std::move(rows);
    for (const auto& r : o.report.addresses) o.report.qualified_count += r.qualified;
    o.report.analysis_batch_size = 5;
    o.request_errors = request_errors;
    return o;
  }

  std::shared_ptr<FakeServices> services_ = std::make_shared<FakeServices>();
  std::deque<std::function<void()>> queue_;
  int repaints_ = 0;
  std::vector<d::SmartMoneyImportRequested> imports_;
  std::vector<std::string> diag_;
};

}  // namespace

TEST_F(DiscoveryState, StartsFromTheRankingsFile) {
  auto fresh = make();
  EXPECT_EQ(fresh->status, "尚未搜索 · 点击「开始搜索」");
  // The address book holds this address in mixed case; the panel keeps it in lower case so that
  // later lookups match.
  EXPECT_TRUE(fresh->imported.contains("0xabcdef0000000000000000000000000000000001"));

  testkit::write_file(services_->rankings_path(), "not json");
  auto broken = make();
  EXPECT_EQ(broken->status_tone, StateTone::Failure);
  EXPECT_TRUE(broken->status.starts_with("本地缓存无法读取: ")) << broken->status;

  RankingReport stale;
  stale.addresses = {candidate(1, true)};
  stale.addresses[0].metrics.closed_rounds = 30;
  stale.addresses[0].metrics.holding_duration_rounds = 29;
  testkit::write_file(services_->rankings_path(), quillmarch::smart_money_search::model::to_json(stale));
  // The stale message is shown as it is, without the prefix that a file that cannot be parsed
  // gets.
  EXPECT_EQ(make()->status, d::kStaleRankingMessage);

  RankingReport cached;
  cached.addresses = {candidate(1, true)};  // re-assessed: no metrics, so not qualified
  // The report has no coverage count, so the status shows these 7 candidates as the covered
  // number.
  cached.leaderboard_candidates = 7;
  cached.candidate_pool_size = 9;
  testkit::write_file(services_->rankings_path(), quillmarch::smart_money_search::model::to_json(cached));
  auto loaded = make();
  EXPECT_EQ(loaded->status, "已加载上次结果 · 候选池9 / 已覆盖7 / 精选0");
  EXPECT_EQ(loaded->status_tone, StateTone::Success);
  // None of the rows qualifies after loading, so the panel shows all of them instead of an empty
  // list.
  EXPECT_TRUE(loaded->show_all);
  // Four panels were made, but only the last found a usable report; a missing, broken or stale
  // file records nothing.
  EXPECT_EQ(services_->recorded.size(), 1u);
}

TEST_F(DiscoveryState, OneSearchPerProcessAndProgress) {
  auto a = make();
  auto b = make();
  a->start_search();
  a->start_search();  // a second click while searching does nothing
  EXPECT_EQ(services_->searches, 1);
  EXPECT_TRUE(a->searching);
  EXPECT_EQ(a->status, "聪明钱搜索进行中");
  // This panel is idle itself, so it is the shared flag that stops it. The refusal is information
  // and not a failure, hence the neutral tone.
  b->start_search();
  EXPECT_FALSE(b->searching);
  EXPECT_EQ(b->status, "另一个聪明钱发现面板正在搜索，请等待其完成");
  EXPECT_EQ(b->status_tone, StateTone::Neutral);

  services_->progress->send(ev::BatchSelected{25});
  // The 1 is the position of the address being analysed, not a finished count, so progress_done
  // stays at 0 until a candidate is done.
  services_->progress->send(ev::Analyzing{"0x1234567890abcdef1234567890abcdef12345678", 1, 25});
  run_ui();
  EXPECT_EQ(a->progress_done, 0u);
  EXPECT_EQ(a->progress_total, 25u);
  EXPECT_EQ(a->progress, "正在分析 1/25 · 0x1234…5678");
  auto done = candidate(3, true);
  done.display_name = " w ";
  // The qualified candidate raises the running count to 1, and its display name appears trimmed in
  // place of the address.
  services_->progress->send(ev::CandidateDone{done, 1, 25});
  run_ui();
  EXPECT_EQ(a->progress, "已完成 1/25 · w · 合格");
  EXPECT_EQ(a->progress_qualified, 1u);

  services_->finish(outcome({candidate(1, false), candidate(2, false)}, 3));
  run_ui();
  EXPECT_FALSE(a->searching);
  EXPECT_FALSE(a->has_search_task());
  EXPECT_TRUE(a->show_all);  // nothing qualified
  EXPECT_EQ(a->progress, "搜索完成 · 全榜0 / 基础候选0 / 分层池0 / 已覆盖0 / 本轮5 / 精选0 · 3个查询失败");
  EXPECT_EQ(a->status, "排名结果已缓存；3 个候选查询失败；正在发布市场—地址目录");
  // The report itself was saved; the three failed queries alone are enough for the failure tone.
  EXPECT_EQ(a->status_tone, StateTone::Failure);
  ASSERT_EQ(services_->publishes.size(), 1u);
  // The rankings file is already in place while the publication is still unanswered, so a failed
  // publication cannot cost the ranking.
  EXPECT_TRUE(d::load_cached_report(services_->rankings_path()).has_value());
  std::move(*services_->published).send(std::string("desktop-1"));
  run_ui();
  EXPECT_EQ(a->status, "搜索结果、成交归档与市场—地址目录已保存 · desktop-1");
  EXPECT_EQ(a->status_tone, StateTone::Failure);  // the tone stays
}

TEST_F(DiscoveryState, EndsOfASearch) {
  auto p = make();
  // A lost task.
  p->start_search();
  // Dropping the result sender unused is what a lost task looks like to the panel. finish() is not
  // involved, so the flag has to be released by hand.
  services_->progress.reset();
  services_->result.reset();
  services_->flag.release();
  run_ui();
  EXPECT_EQ(p->status, "搜索失败: 聪明钱搜索任务意外结束");

  // Success, then a failure keeps the report.
  p->start_search();
  services_->finish(outcome({candidate(1, true)}));
  run_ui();
  EXPECT_EQ(p->status, "搜索完成，排名结果与成交归档均已保存；正在发布市场—地址目录");
  // Only the catalog is affected by this loss: the status still says that the results were saved.
  services_->published.reset();  // the publication is lost
  run_ui();
  EXPECT_EQ(p->status, "搜索结果已保存，但目录未更新：目录发布任务意外结束");
  p->start_search();
  // A failed search changes the status but leaves the earlier report on show.
  services_->finish(std::unexpected(std::string("boom")));
  run_ui();
  EXPECT_EQ(p->status, "搜索失败，已保留上次结果: boom");
  EXPECT_TRUE(p->report);

  // The rankings file cannot be written: the report shows, nothing is published.
  std::filesystem::remove_all(services_->rankings_path());
  // A directory in the file's place makes the write fail. The file saved by the successful search
  // above has to be removed first.
  std::filesystem::create_directories(services_->rankings_path());
  const auto publishes = services_->publishes.size();
  p->start_search();
  services_->finish(outcome({candidate(2, true)}));
  run_ui();
  EXPECT_TRUE(p->status.starts_with("搜索完成，但缓存失败: ")) << p->status;
  // The new report replaces the old one in memory even though it could not be stored.
  EXPECT_EQ(p->report->addresses[0].address, candidate(2, true).address);
  EXPECT_EQ(services_->publishes.size(), publishes);

  // A configuration error releases the flag.
  services_->archive = std::unexpected(std::string("bad config"));
  p->start_search();
  EXPECT_FALSE(p->searching);
  EXPECT_EQ(p->progress, "聪明钱搜索配置不可用");
  EXPECT_EQ(p->status, "bad config");
  EXPECT_FALSE(services_->flag.running());
}

TEST_F(DiscoveryState, AClosedPanelsSearchRunsOnAndIsDropped) {
  auto p = make();
  p->start_search();
  // Destroys the panel while its search is still open.
  p.reset();
  // The search still has a listener: its progress is accepted and dropped.
  EXPECT_TRUE(services_->progress->send(ev::FetchingLeaderboard{}));
  run_ui();
  EXPECT_TRUE(services_->progress->send(ev::FetchingLeaderboard{}));
  // Closing the panel does not free the flag, so another search has to wait until this one really
  // ends.
  EXPECT_TRUE(services_->flag.running());
  services_->finish(outcome({candidate(1, true)}));
  run_ui();
  // The result of the closed panel's search is discarded: no rankings file is written.
  EXPECT_FALSE(std::filesystem::exists(services_->rankings_path()));
  EXPECT_TRUE(queue_.empty());
}

TEST_F(DiscoveryState, Imports) {
  auto p = make();
  RankingReport r;
  // Becomes the analysis time of the import request, because candidate() leaves the row's own
  // evaluation time at 0.
  r.generated_at_ms = 99;
  p->report = r;
  p->import_candidate(candidate(1, false), 1);
  EXPECT_EQ(p->status, "该地址未通过精选门槛，只能查看淘汰原因，不能导入聪明钱观测");
  auto c = candidate(7, true);
  // Blanks and upper case are there to show that the request carries the trimmed, lower-case form.
  c.address = " 0xAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA7 ";
  p->import_candidate(c, 7);
  p->import_candidate(c, 7);  // pending: one request
  ASSERT_EQ(imports_.size(), 1u);
  // A copy: a second import request grows the list it came from.
  const d::SmartMoneyImportRequested req = imports_[0];
  EXPECT_EQ(req.address, "0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa7");
  EXPECT_EQ(req.note, "聪明钱发现 #7");
  EXPECT_EQ(req.analysis_time_ms, 99u);
  EXPECT_EQ(req.analysis_run_id, "run-7");
  EXPECT_TRUE(req.operation_id.starts_with("import-00000000000000000000000000001234-")) << req.operation_id;
  // The prefix "import-" takes 7 characters, followed by hex fields of 32, 8 and 16 digits with a
  // dash between them: 65 in all.
  EXPECT_EQ(req.operation_id.size(), 7 + 32 + 1 + 8 + 1 + 16);
  EXPECT_TRUE(p->importing.contains(req.address));

  // A failure also ends the pending state, so the next import_candidate() call sends a second
  // request instead of being ignored.
  p->apply_import_result(req.address, std::unexpected(std::string("disk")));
  EXPECT_EQ(p->status, "导入失败，可重试: disk");
  EXPECT_FALSE(p->imported.contains(req.address));
  p->import_candidate(c, 7);
  ASSERT_EQ(imports_.size(), 2u);
  // False means that the address was saved but no overview panel of the same group was found; it
  // still counts as imported.
  p->apply_import_result(req.address, Panel::ImportOk{false});
  EXPECT_EQ(p->status, "地址已保存；未找到同组聪明钱概览，请打开或设为同组后点击切换");
  EXPECT_TRUE(p->imported.contains(req.address));
  p->apply_import_result(req.address, Panel::ImportOk{true});
  EXPECT_EQ(p->status_tone, StateTone::Success);
  // The arguments fill the three hex fields in order, zero-padded: 1 to 32 digits, 0x2a to 8 and 3
  // to 16.
  EXPECT_EQ(d::import_operation_id(1, 0x2a, 3), "import-00000000000000000000000000000001-0000002a-0000000000000003");
}
