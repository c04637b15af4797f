/*
 * Supplies the four functions that routing calls around a wallet import, bundled by
 * smart_money_import_hooks. The two that save a wallet answer with a SmartMoneyImported built by
 * one shared helper, or with an error text. The other two only write to the context document, and
 * a write that fails there goes to stderr without changing the import's outcome. For a discovery
 * candidate the order matters: the analysis run is pinned first, the address saved next, and the
 * history reused last, for the address as saved.
 */
#include "import_hooks.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <variant>

#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/address_prefs.hpp>
#include <quillmarch/smart_money/context.hpp>
#include <quillmarch/smart_money/policy.hpp>
#include <quillmarch/smart_money_address_hub.hpp>

namespace quillmarch::smart_money::discovery {

namespace {

using routing::SmartMoneyImported;

// `book` is taken by value and moved into the change, which is shared as const: its holders read
// one book and cannot alter it through the pointer.
SmartMoneyImported imported(const data::SmartAddress& entry, address_prefs::AddressBook book) {
  SmartMoneyImported out;
  out.wallet = smart_money_address_hub::SelectedWallet{entry.address, entry.note};
  out.change =
      std::make_shared<const SmartMoneyAddressBookChanged>(SmartMoneyAddressBookChanged{std::move(book), entry});
  return out;
}

std::expected<SmartMoneyImported, std::string> save_discovery(const SmartMoneyImportRequested& r) {
  if (!r.analysis_run_id) return std::unexpected(std::string("该发现结果没有 analysis_run，请重新搜索后再导入"));
  const std::string& run_id = *r.analysis_run_id;
  // The wallet's snapshot comes from the pinned run: without it nothing is saved.
  const CandidateHistoryReuse pinned =
      pin_candidate_analysis_for_overview(r.address, r.note, run_id, r.analysis_time_ms);
  if (!std::holds_alternative<CandidateHistoryReuse::AnalysisRun>(pinned.value)) {
    // A Failed outcome passes on its own text unless that is empty; every other alternative gets
    // the general message.
    const auto* failed = std::get_if<CandidateHistoryReuse::Failed>(&pinned.value);
    return std::unexpected(failed && !failed->text.empty() ? failed->text
                                                           : std::string("发现分析产物状态异常，请重新搜索"));
  }
  auto saved = address_prefs::import_discovery_and_select(r.address, r.note, run_id, r.analysis_time_ms);
  if (!saved) return std::unexpected(std::move(saved.error()));
  // `entry` refers into `saved`, so `saved` must live to the end of the function. Only
  // `saved->second` is moved from below, which leaves `entry` intact.
  const data::SmartAddress& entry = saved->first;
  const CandidateHistoryReuse history = reuse_candidate_history_for_overview(entry.address);
  // The address is already saved here, so a failed record is only logged. The linked-overview
  // count starts at 0; record_linked_overviews sets it later under the same operation id.
  if (auto recorded = context::record_import(r.operation_id, entry.address, entry.note, true, history, 0, std::nullopt);
      !recorded)
    std::fprintf(stderr, "[smart_money context] record successful import intent: %s\n", recorded.error().c_str());

  SmartMoneyImported out = imported(entry, std::move(saved->second));
  out.operation = std::make_shared<const SmartMoneyImportOperation>(
      SmartMoneyImportOperation{r.operation_id, entry.address, run_id, r.analysis_time_ms});
  // Reuse that failed does not fail the import: its text travels in the result. An outcome that is
  // neither Seeded nor Failed leaves both fields at their defaults.
  if (const auto* seeded = std::get_if<CandidateHistoryReuse::Seeded>(&history.value))
    out.history_reused = std::pair{seeded->fills, seeded->coverage_intervals};
  else if (const auto* failed = std::get_if<CandidateHistoryReuse::Failed>(&history.value))
    out.history_reuse_error = failed->text;
  return out;
}

// There is no analysis run here, so `operation` and the history fields keep their defaults and
// nothing is written to the context document.
std::expected<SmartMoneyImported, std::string> import_hyperdash(const SmartMoneyHyperdashImportRequested& r) {
  auto saved = address_prefs::import_and_select(r.address, r.label);
  if (!saved) {
    std::fprintf(stderr, "[hyperdash import] address=%s error=%s\n", r.address.c_str(), saved.error().c_str());
    return std::unexpected(std::move(saved.error()));
  }
  return imported(saved->first, std::move(saved->second));
}

void record_linked_overviews(const SmartMoneyImportRequested& r, std::uint64_t linked) {
  if (auto recorded = context::record_import_linked_overviews(r.operation_id, linked); !recorded)
    std::fprintf(stderr, "[smart_money context] record linked overviews: %s\n", recorded.error().c_str());
}

void record_failed_import(const SmartMoneyImportRequested& r, const std::string& error) {
  if (auto recorded = context::record_import(r.operation_id, r.address, r.note, false, std::nullopt, 0, error);
      !recorded)
    std::fprintf(stderr, "[smart_money context] record failed import: %s\n", recorded.error().c_str());
}

}  // namespace

routing::ImportHooks smart_money_import_hooks() {
  routing::ImportHooks hooks;
  hooks.save_discovery = &save_discovery;
  hooks.import_hyperdash = &import_hyperdash;
  hooks.record_linked_overviews = &record_linked_overviews;
  hooks.record_failed_import = &record_failed_import;
  return hooks;
}

}  // namespace quillmarch::smart_money::discovery
