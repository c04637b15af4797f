#pragma once
// Price and market-metric alerts. A store holds one book behind a lock, read from its file
// ("alerts.json" in the configuration directory for the program's store, `alert_store()`) on
// first use and written back (owner-only, through a temporary file) after every change; the
// memory copy is the truth for the run.
//
// Every function here may be called from any thread. Each takes the book's lock only for its
// in-memory work and the production of the file's text, never across the file write, a
// network call or a wait. Saves are serialised: of two saves racing, the newer text is the one
// left on disk.
//
// The engine evaluates the book on every all-mids update of the exchange (on the shared I/O
// runtime), saves it when something fired, posts the fired alerts' webhooks, writes one event
// log line per firing and queues a copy of each for the user interface (`take_triggered`).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <hl_common/network.hpp>
#include <hl_wss_allmids/all_mids.hpp>

namespace quillmarch::alerts_data {

// Crossing (`Above`, `Below`: the value must come from the far side first) and level
// (`AtOrAbove`, `AtOrBelow`) comparisons. The variant name is the text form everywhere.
enum class AlertOp : std::uint8_t { Above, Below, AtOrAbove, AtOrBelow };
// What an alert watches: the mid price, the 24-hour change in percent, or the funding rate in
// percent.
enum class AlertMetric : std::uint8_t { Price, ChangePct, Funding };

std::string_view op_name(AlertOp op);
std::string_view metric_name(AlertMetric metric);
// "↗", "↘", "≥", "≤".
std::string_view op_symbol(AlertOp op);

struct Alert {
  std::uint64_t id = 0;
  std::string coin;  // exactly as the exchange's feeds name it
  AlertOp op = AlertOp::Above;
  double price = 0;  // the threshold, in the metric's unit
  AlertMetric metric = AlertMetric::Price;
  bool armed = true;
  std::optional<std::int64_t> triggered_at;  // ms since the Unix epoch
  std::optional<double> triggered_px;        // the value of the last firing
  std::optional<std::uint64_t> cooldown_secs;
  std::optional<std::string> webhook_url;
  std::optional<std::string> webhook_body;
  std::uint32_t fire_count = 0;
  bool primed = false;  // memory only: a value on the far side was seen since arming
  friend bool operator==(const Alert&, const Alert&) = default;
};

// The market values of one evaluation.
struct CoinCtx {
  double change_pct = 0;
  double funding_pct = 0;
  friend bool operator==(const CoinCtx&, const CoinCtx&) = default;
};
struct MarketSnapshot {
  std::unordered_map<std::string, double> mids;  // positive finite mids only
  std::unordered_map<std::string, CoinCtx> ctx;  // perpetuals; empty when no alert needs it
};

struct AlertBook {
  std::vector<Alert> alerts;  // in the order of addition
  std::uint64_t next_id = 0;  // the last id handed out

  // The file's text: two-space pretty JSON, "alerts" then "next_id", twelve keys per alert in
  // declaration order (absent values as null), no final line feed. `primed` is not written.
  std::string to_json() const;

  // Fires, records and re-arms alerts in place against `snapshot` at `now_ms`; copies of the
  // alerts that fired, in book order, each taken right after its firing. Pure: no input or
  // output, no lock, and no allocation when nothing fires.
  std::vector<Alert> check(const MarketSnapshot& snapshot, std::int64_t now_ms);
};

// Reads a book from the file's text: keys in any order, unknown keys skipped, a duplicate key,
// an unknown variant name, a missing required key or a wrong type refused (the error text).
[[nodiscard]] std::expected<AlertBook, std::string> book_from_json(std::string_view text);

// ---- webhooks ----------------------------------------------------------------------------

// A decimal number without exponent in the fewest digits that read back to it, a whole
// number without fraction: 65000, 0.0125, 0.0000001.
std::string plain_number(double v);

// The built-in body: {"coin","op","metric","threshold","value","price","mid","time","alertId"}
// without white space.
std::string default_body(const Alert& alert, std::int64_t time_ms, double value);
// The user's template with "{coin}", "{price}", "{mid}", "{value}", "{metric}", "{op}" and
// "{time}" replaced in this order, each on the result of the one before.
std::string fill_template(std::string_view tpl, const Alert& alert, std::int64_t time_ms, double value);

// Posts the fired alert to its webhook once, in the background on the shared runtime, within
// 5 s in all; the outcome is only logged (target "alerts"), never with the URL. No URL: nothing.
void fire_webhook(const Alert& alert, std::int64_t time_ms, double value);

// Why AlertStore::add_full added nothing (the book and the file are then unchanged).
enum class AddRefusal {
  // Written as null it would make the next start set the whole file aside as damaged.
  PriceNotFinite,
  // The book already holds the largest id (or its next_id is that): an id is never handed out
  // twice, so no new one is left.
  IdsExhausted,
  // The book's file would pass the size its reader takes (file_io::kAlertsMaxBytes, with room
  // for every alert's firing state): a file the next start would have to set aside.
  FileTooLarge,
};

// The event log line of a firing: "BTC ≥ 65000 → 触发（当前 65012.5）".
std::string fired_line(const Alert& alert);

// ---- the book's store ----------------------------------------------------------------------

// A book with its file, and the engine that evaluates it. The program has one (`alert_store()`);
// tests build their own.
class AlertStore {
 public:
  // The book of "alerts.json" in the configuration directory, looked up at every use.
  AlertStore();
  // The book of `file`; its temporary file and a damaged file's copy (the name with ".tmp",
  // ".bad" added) lie beside it.
  explicit AlertStore(std::filesystem::path file);
  ~AlertStore();
  AlertStore(const AlertStore&) = delete;
  AlertStore& operator=(const AlertStore&) = delete;

  // A copy of every alert in book order.
  std::vector<Alert> snapshot();

  // Appends an armed alert and saves the book; its id. A cooldown below 5 s is stored as 5; a
  // webhook text that is blank after trimming is stored as absent, any other exactly as given.
  // An alert that would take the file past its bound is refused (FileTooLarge).
  [[nodiscard]] std::expected<std::uint64_t, AddRefusal> add_full(std::string coin, AlertOp op, double price,
                                                                  AlertMetric metric,
                                                                  std::optional<std::uint64_t> cooldown_secs,
                                                                  std::optional<std::string> webhook_url,
                                                                  std::optional<std::string> webhook_body);

  // Drops every alert with this id and saves the book (also when none matched).
  void remove(std::uint64_t id);

  // Writes `text` to the file through the temporary one, owner-only; errors are dropped.
  // A damaged file that could not be set aside at load is never replaced during the run, and
  // a text longer than the reader takes is never written (a warning, the file as it was).
  void save_json(const std::string& text);

  // Reads the book from the file: missing or unreadable (not UTF-8 included) gives an empty
  // book silently; a damaged file, or one larger than the bound, is moved to "alerts.json.bad"
  // with one warning naming the reason. The store's book is loaded by its first use; this only
  // reads.
  AlertBook load();

  // Starts the engine on the shared runtime and returns at once. Called once per store, which
  // must then live until the process ends: the engine never stops.
  void start_engine(hl_common::Network network);

  // The fired copies queued since the previous call, oldest first; each firing is taken once.
  std::vector<Alert> take_triggered();

  // Handles one all-mids update as the engine does: the market pulse first, then the snapshot,
  // the evaluation, the save, the webhooks, the event log and the queue. Runs on the shared
  // runtime in the program; the network is the one the context feed follows. An armed alert on
  // the change or the funding starts that feed once, which needs the store to live on as the
  // engine does.
  void handle_all_mids(hl_common::Network network, const hl_wss_allmids::Mids& mids);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The program's book, in the configuration directory.
AlertStore& alert_store();

}  // namespace quillmarch::alerts_data
