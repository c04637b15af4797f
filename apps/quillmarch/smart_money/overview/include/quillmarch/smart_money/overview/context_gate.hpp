#pragma once
// Whether an overview snapshot is worth writing into the context document. Snapshots arrive
// with every progress version of a load and every reload, and the agent only needs the document
// to change when the figures do: a wallet is written once while its history still loads and,
// once synced, whenever a figure differs from the last synced write.
//
// One gate serves the whole process (`record_overview_context`). Its mutex is held across the
// decision and the write so one fingerprint is never written twice; the document's own lock is
// taken inside the write, always after this one.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <quillmarch/smart_money/records.hpp>

namespace quillmarch::smart_money::overview {

// The figures of a snapshot that the document's summary shows.
struct OverviewContextFingerprint {
  std::optional<std::uint64_t> data_from_ms;
  std::optional<std::uint64_t> data_through_ms;
  std::optional<double> total_pnl;
  std::optional<std::string> analysis_run_id;
  std::optional<std::string> import_operation_id;
  std::uint64_t live_state_refresh = 0;
  std::uint64_t coin_count = 0;
  std::uint64_t order_count = 0;
  std::uint64_t round_count = 0;
  std::uint64_t active_days = 0;
  std::uint64_t open_position_count = 0;
  std::uint64_t open_order_count = 0;
  std::uint64_t warning_count = 0;
  double net_pnl = 0;
  double volume = 0;
  std::uint8_t origin = 1;
};

// 0 discovery cache, 1 personal (no analysis), 2 server analysis.
std::uint8_t overview_origin_code(const data::SmartMoneySnapshot& snapshot);
OverviewContextFingerprint overview_fingerprint(const data::SmartMoneySnapshot& snapshot);
// Floats compare bit for bit, so 0.0 and -0.0 differ and a NaN equals itself.
bool same_fingerprint(const OverviewContextFingerprint& a, const OverviewContextFingerprint& b);
// The address trimmed of white space, A-Z lower-cased.
std::string overview_context_key(std::string_view address);

class OverviewContextGate {
 public:
  using Writer = std::function<std::expected<void, std::string>(const data::SmartMoneySnapshot&, std::uint8_t origin)>;
  // Decides and, when due, writes through `write`. A failed write leaves the gate as it was, so
  // the next snapshot of the wallet tries again; failures only go to standard error. A writer
  // that throws leaves the gate unusable, as a lock whose holder died would.
  void record(const data::SmartMoneySnapshot& snapshot, const Writer& write);

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  std::set<std::string> partial_;
  std::map<std::string, OverviewContextFingerprint> complete_;
};

// The process's gate, writing the context document under the configuration folder.
void record_overview_context(const data::SmartMoneySnapshot& snapshot);

}  // namespace quillmarch::smart_money::overview
