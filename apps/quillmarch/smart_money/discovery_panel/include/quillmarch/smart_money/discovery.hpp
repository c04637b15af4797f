#pragma once
// The discovery panel's state and its search lifecycle, apart from its widgets. The panel
// shows the last ranking, runs one discovery search per process at a time, streams its
// progress into the status lines, saves the ranking, records it in the agent context, publishes
// the market–address catalog and asks the workspace to import a qualified candidate.
//
// The panel lives on the UI thread. Background work reaches it only through channels whose
// wake-ups are posted to the UI thread; each delivery carries the generation of the search it
// belongs to, so a stale one is dropped.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <channel/channel.hpp>
#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/discovery_cache.hpp>
#include <quillmarch/smart_money/discovery_format.hpp>
#include <quillmarch/smart_money_search/config.hpp>
#include <quillmarch/smart_money_search/discovery.hpp>

namespace quillmarch::smart_money::discovery {

using smart_money_search::discovery::DiscoveryOutcome;
using smart_money_search::discovery::DiscoveryProgress;

using SearchResult = std::expected<DiscoveryOutcome, std::string>;
using PublishResult = std::expected<std::string, std::string>;

// True while any discovery search of the process runs. Set from the UI thread, cleared by the
// search itself when it ends (also when nobody listens any more).
class SearchRunning {
 public:
  bool try_acquire() {
    bool expected = false;
    return flag_.compare_exchange_strong(expected, true);
  }
  void release() { flag_.store(false); }
  bool running() const { return flag_.load(); }

 private:
  std::atomic<bool> flag_{false};
};
SearchRunning& search_running();

// Sent to the workspace, which answers with apply_import_result.
using smart_money::SmartMoneyImportRequested;

// "import-{ns:032x}-{pid:08x}-{seq:016x}"
std::string import_operation_id(std::uint64_t unix_ns, std::uint32_t pid, std::uint64_t sequence);

struct SearchChannels {
  channel::Receiver<DiscoveryProgress> progress;
  channel::Receiver<SearchResult> result;
};

// The background work and the stores the panel uses; tests put fakes in their place.
class DiscoveryServices {
 public:
  virtual ~DiscoveryServices() = default;
  // Starts one search in the background and returns at once. The progress stream closes
  // before the one result is sent. The search releases `running` when it ends, whether or not
  // anyone still listens.
  virtual SearchChannels start_search(smart_money_search::config::AppConfig config, std::filesystem::path archive_path,
                                      SearchRunning& running) = 0;
  // Publishes the catalog from the report on a blocking worker; one answer.
  virtual channel::Receiver<PublishResult> publish(RankingReport report, std::filesystem::path archive_path) = 0;
  [[nodiscard]] virtual std::expected<std::filesystem::path, std::string> archive_path() = 0;
  virtual std::filesystem::path rankings_path() = 0;
  [[nodiscard]] virtual std::expected<void, std::string> record_report(const RankingReport& report) = 0;
  // The addresses of the address book.
  virtual std::vector<std::string> address_book() = 0;
  virtual SearchRunning& running() { return search_running(); }
};

struct DiscoveryHost {
  // Runs a call on the UI thread later; callable from any thread.
  std::function<void(std::function<void()>)> post;
  std::function<void()> repaint;
  std::function<void(const SmartMoneyImportRequested&)> import_requested;
  // Unix nanoseconds for import ids (the system clock when empty).
  std::function<std::uint64_t()> now_ns;
  // Lines the panel only reports (context store failures); standard error when empty.
  std::function<void(const std::string&)> diagnostics;
};

class SmartMoneyDiscoveryPanel : public std::enable_shared_from_this<SmartMoneyDiscoveryPanel> {
 public:
  enum class Tone : std::uint8_t { Neutral = 0, Success = 1, Failure = 2 };
  struct ImportOk {
    bool switched_overview = false;
  };

  // Reads the address book and the rankings file.
  static std::shared_ptr<SmartMoneyDiscoveryPanel> create(std::shared_ptr<DiscoveryServices> services,
                                                          DiscoveryHost host);
  ~SmartMoneyDiscoveryPanel();
  SmartMoneyDiscoveryPanel(const SmartMoneyDiscoveryPanel&) = delete;
  SmartMoneyDiscoveryPanel& operator=(const SmartMoneyDiscoveryPanel&) = delete;

  void start_search();
  void apply_progress(const DiscoveryProgress& event);
  void finish_search(SearchResult result);
  void import_candidate(const RankedAddress& candidate, std::uint64_t rank);
  void apply_import_result(const std::string& address, std::expected<ImportOk, std::string> result);

  // The view's controls.
  void set_show_all(bool show_all);
  void set_market_filter(DiscoveryMarketFilter filter);
  void set_style_filter(DiscoveryStyleFilter filter);
  void click_sort(DiscoverySortKey key);
  // Back to the report's order; false (and no repaint) when no sort was active.
  bool clear_sort();

  // The view's inputs (the market registry's category lookup is the caller's).
  ViewInputs view_inputs() const;

  std::string progress;
  std::string status;
  Tone status_tone = Tone::Neutral;
  std::optional<RankingReport> report;
  bool searching = false;
  std::uint64_t search_generation = 0;
  std::uint64_t progress_done = 0, progress_total = 0, progress_qualified = 0;
  std::set<std::string> imported;
  std::set<std::string> importing;
  DiscoverySort sort;
  bool show_all = false;
  DiscoveryMarketFilter market_filter = DiscoveryMarketFilter::Top100;
  DiscoveryStyleFilter style_filter = DiscoveryStyleFilter::All;

  // Whether the foreground tasks are held (tests).
  bool has_search_task() const { return search_task_ != nullptr; }
  bool has_publish_task() const { return publish_task_ != nullptr; }

  struct Drain;  // a foreground task: drains channels on wake-ups posted to the UI thread

 private:
  SmartMoneyDiscoveryPanel(std::shared_ptr<DiscoveryServices> services, DiscoveryHost host);
  void load_initial();
  void repaint() const;
  void diag(const std::string& line) const;
  void start_publication();

  std::shared_ptr<DiscoveryServices> services_;
  DiscoveryHost host_;
  std::shared_ptr<Drain> search_task_;
  std::shared_ptr<Drain> publish_task_;
};

// The candidate filters with the engine's other defaults: what each search runs with.
smart_money_search::config::AppConfig discovery_search_config();

}  // namespace quillmarch::smart_money::discovery
