/*
 * Decides whether an overview snapshot goes into the context document and remembers what was
 * written. The snapshot is reduced to a trimmed, lower-cased wallet key and a fingerprint of its
 * figures; under the mutex these are checked against the sets kept for partial and complete
 * histories. The memory is updated after a successful write, so the order is decide, write, then
 * remember. Failures end as one line on standard error, while an exception from the writer passes
 * on to the caller and closes the gate.
 */
#include <quillmarch/smart_money/overview/context_gate.hpp>

#include <bit>
#include <cstdio>

#include <quillmarch/smart_money/context.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money::overview {

namespace {

constexpr std::string_view kLinePrefix = "[smart_money context] record overview snapshot: ";

// The line is put together first and handed over in a single fwrite, so the prefix, text and
// newline are not separate writes that other output could split.
void print_failure(std::string_view text) {
  std::string line(kLinePrefix);
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// With plain ==, a NaN figure would never match itself, and a synced wallet holding one would be
// written again on every snapshot.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Two absent values are equal and an absent one differs from any number, so a total_pnl that
// appears with the value 0 still counts as a change.
bool same_bits(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || same_bits(*a, *b);
}

// Turns the numeric code of overview_origin_code back into the context document's enum. The two
// switches over the same numbers must change together; a code added on one side alone ends as
// Unknown.
context::OverviewOrigin origin_of(std::uint8_t code) {
  switch (code) {
    case 0: return context::OverviewOrigin::DiscoveryCache;
    case 1: return context::OverviewOrigin::PersonalLocal;
    case 2: return context::OverviewOrigin::ServerAnalysis;
    default: return context::OverviewOrigin::Unknown;
  }
}

}  // namespace

std::uint8_t overview_origin_code(const data::SmartMoneySnapshot& s) {
  if (!s.analysis) return 1;
  return s.analysis->producer == smart_money_search::model::AnalysisProducer::Server ? 2 : 0;
}

OverviewContextFingerprint overview_fingerprint(const data::SmartMoneySnapshot& s) {
  OverviewContextFingerprint f;
  f.data_from_ms = s.account.first_order_ms;
  f.data_through_ms = s.account.last_order_ms;
  f.total_pnl = s.account.total_pnl;
  if (s.analysis) {
    f.analysis_run_id = s.analysis->run_id;
    f.import_operation_id = s.analysis->reuse_proof.import_operation_id;
    f.live_state_refresh = s.analysis->reuse_proof.live_state_refresh;
  }
  f.coin_count = s.account.coin_count;
  f.order_count = s.account.order_count;
  f.round_count = s.account.round_count;
  f.active_days = s.account.active_days;
  f.open_position_count = s.positions.size();
  f.open_order_count = s.open_orders.size();
  f.warning_count = s.warnings.size();
  f.net_pnl = s.account.net_pnl;
  f.volume = s.account.volume;
  f.origin = overview_origin_code(s);
  return f;
}

bool same_fingerprint(const OverviewContextFingerprint& a, const OverviewContextFingerprint& b) {
  return a.data_from_ms == b.data_from_ms && a.data_through_ms == b.data_through_ms &&
         same_bits(a.total_pnl, b.total_pnl) && a.analysis_run_id == b.analysis_run_id &&
         a.import_operation_id == b.import_operation_id && a.live_state_refresh == b.live_state_refresh &&
         a.coin_count == b.coin_count && a.order_count == b.order_count && a.round_count == b.round_count &&
         a.active_days == b.active_days && a.open_position_count == b.open_position_count &&
         a.open_order_count == b.open_order_count && a.warning_count == b.warning_count &&
         same_bits(a.net_pnl, b.net_pnl) && same_bits(a.volume, b.volume) && a.origin == b.origin;
}

std::string overview_context_key(std::string_view address) {
  std::string key(unicode_text::trim(address));
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

// The key and fingerprint need no shared state and are made before the lock. Partial and complete
// histories are remembered apart: a partial write does not hold back the first complete one.
void OverviewContextGate::record(const data::SmartMoneySnapshot& snapshot, const Writer& write) {
  std::string key = overview_context_key(snapshot.address);
  OverviewContextFingerprint fingerprint = overview_fingerprint(snapshot);
  const bool complete = snapshot.history_state == data::kHistoryComplete;
  std::lock_guard lock(mutex_);
  if (poisoned_) {
    print_failure("overview context record lock poisoned");
    return;
  }
  if (complete) {
    // Just the last written fingerprint is kept per wallet, so figures going from A to B and back
    // to A give three writes.
    auto it = complete_.find(key);
    if (it != complete_.end() && same_fingerprint(it->second, fingerprint)) return;
  } else if (partial_.contains(key)) {
    return;
  }
  std::expected<void, std::string> written;
  try {
    written = write(snapshot, fingerprint.origin);
  } catch (...) {
    // Set while the mutex is still held, so a call waiting for the lock sees it and gives up with
    // a message instead of writing.
    poisoned_ = true;
    throw;
  }
  if (!written) {
    print_failure(written.error());
    return;
  }
  if (complete)
    complete_.insert_or_assign(std::move(key), std::move(fingerprint));
  else
    partial_.insert(std::move(key));
}

void record_overview_context(const data::SmartMoneySnapshot& snapshot) {
  // The function-local static is built once, on the first call, even when several threads arrive
  // together.
  static OverviewContextGate gate;
  gate.record(snapshot, [](const data::SmartMoneySnapshot& s, std::uint8_t origin) {
    return context::record_overview_snapshot(s, origin_of(origin));
  });
}

}  // namespace quillmarch::smart_money::overview
