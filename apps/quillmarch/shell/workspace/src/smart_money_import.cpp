// The workspace's side of the Smart Money imports: a discovery candidate or a HyperDash trader
// saved through the installed hooks, the new selection broadcast from the source panel, the
// outcome recorded and told in toasts and, for a discovery import, to the source panel.
#include <string>

#include <quillmarch/i18n.hpp>
#include <quillmarch/workspace.hpp>
#include <ui_baseui/toast.hpp>

namespace quillmarch::workspace {

namespace {

SmartMoneyImportHooks& import_hooks() {
  static SmartMoneyImportHooks hooks;
  return hooks;
}

void toast(ui_baseui::ToastKind kind, std::string text) {
  ui_baseui::ToastSpec record;
  record.kind = kind;
  record.title = std::move(text);
  ui_baseui::ToastManager::global().add(record);
}

// The imported entry's note when it is not blank, else its address.
std::string import_name(const SelectedWallet& wallet) {
  const auto first = wallet.note.find_first_not_of(" \t\r\n\f\v");
  return first == std::string::npos ? wallet.address : wallet.note;
}

void linked_toast(const SelectedWallet& wallet, std::size_t linked) {
  const std::string name = import_name(wallet);
  if (linked > 0)
    toast(ui_baseui::ToastKind::Success, t("toast_smart_imported", {{"name", name}}));
  else
    toast(ui_baseui::ToastKind::Warning, t("toast_smart_import_saved_only", {{"name", name}}));
}

void failed_toast(const std::string& error) {
  toast(ui_baseui::ToastKind::Warning, t("toast_smart_import_failed", {{"error", error}}));
}

}  // namespace

void set_smart_money_import_hooks(SmartMoneyImportHooks hooks) { import_hooks() = std::move(hooks); }

void TradingWorkspace::import_smart_money_address(std::uint64_t entity,
                                                  const smart_money::SmartMoneyImportRequested& request) {
  const SmartMoneyImportHooks& hooks = import_hooks();
  // The source panel may have closed while the import ran: only a live one is answered.
  auto answer = [&](const std::expected<bool, std::string>& result) {
    auto it = discovery_panels_.find(entity);
    if (it != discovery_panels_.end() && it->second) it->second->apply_import_result(request, result);
  };
  auto saved = hooks.save_discovery
                   ? hooks.save_discovery(request)
                   : std::expected<SmartMoneyImported, std::string>(std::unexpected(std::string("聪明钱地址簿不可用")));
  if (!saved) {
    if (hooks.record_failed_import) hooks.record_failed_import(request, saved.error());
    answer(std::unexpected(saved.error()));
    failed_toast(saved.error());
    return;
  }
  std::size_t linked = 0;
  if (address_hub_) {
    linked = address_hub_->import_wallet(entity, *saved);
    address_hub_->reload_address_from_cache(saved->wallet.address);
  }
  if (hooks.record_linked_overviews) hooks.record_linked_overviews(request, linked);
  answer(linked > 0);
  linked_toast(saved->wallet, linked);
  if (saved->history_reused) {
    const auto [fills, intervals] = *saved->history_reused;
    toast(ui_baseui::ToastKind::Success, t("toast_smart_history_reused", {{"fills", std::to_string(fills)},
                                                                          {"intervals", std::to_string(intervals)}}));
  } else if (saved->history_reuse_error) {
    toast(ui_baseui::ToastKind::Warning,
          t("toast_smart_history_reuse_failed", {{"error", *saved->history_reuse_error}}));
  }
}

void TradingWorkspace::import_hyperdash_address(std::uint64_t entity,
                                                const smart_money::SmartMoneyHyperdashImportRequested& request) {
  const SmartMoneyImportHooks& hooks = import_hooks();
  auto saved = hooks.import_hyperdash
                   ? hooks.import_hyperdash(request)
                   : std::expected<SmartMoneyImported, std::string>(std::unexpected(std::string("聪明钱地址簿不可用")));
  if (!saved) {
    failed_toast(saved.error());
    return;
  }
  const std::size_t linked = address_hub_ ? address_hub_->import_wallet(entity, *saved) : 0;
  linked_toast(saved->wallet, linked);
}

}  // namespace quillmarch::workspace
