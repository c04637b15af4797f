#pragma once
// The soak's workspace set-up, shared by window_soak_bench (its window, in its own process) and
// window_cpu_bench (the home it prepares for the real program): the two followed wallets, then
// the program's own start-up pieces with five armed price alerts, up to the window's
// configuration with its top bar. Each bench adds its own ready step to that configuration.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QPlainTextEdit>
#include <QWidget>

#include <quillmarch/alerts_data.hpp>
#include <quillmarch/script_panel.hpp>
#include <quillmarch/script_store_chart.hpp>
#include <quillmarch/shell_hooks.hpp>
#include <quillmarch/smart_money/address_prefs.hpp>
#include <quillmarch/smart_money/subscription_prefs.hpp>
#include <quillmarch/window_setup.hpp>
#include <ui_tab_popout/shell.hpp>

#include "window_soak_feed.hpp"

namespace {

// Both wallets in the Smart Money address book (the first one current) and followed on BTC.
bool store_followed_wallets() {
  namespace sm = quillmarch::smart_money;
  auto a = sm::data::SmartAddress::make(kWalletA, "soak A");
  auto b = sm::data::SmartAddress::make(kWalletB, "soak B");
  if (!sm::address_prefs::save_to(sm::address_prefs::AddressPaths::current(), {a, b}, kWalletA)) return false;
  sm::subscription_prefs::SubscriptionPrefs prefs;
  prefs.enabled = true;
  prefs.active_market_id = "BTC";
  prefs.markets.push_back({"BTC", {kWalletA, kWalletB}});
  return sm::subscription_prefs::save(prefs).has_value();
}

struct SoakWindow {
  std::shared_ptr<quillmarch::shell_hooks::Context> ctx;
  ui_tab_popout::Config config;
};

// The program's own start-up pieces (its entry adds the self-update, the embedded browser's
// pages and the MCP gateway), five armed price alerts, the panel kinds, the shell context and
// the window's configuration with its top bar. Nothing when an alert could not be stored.
std::optional<SoakWindow> start_soak_window() {
  namespace alerts = quillmarch::alerts_data;
  quillmarch::window_setup::start_background_services();
  for (const char* coin : {"BTC", "ETH", "SOL", "ARB", "DOGE"})
    if (!alerts::alert_store().add_full(coin, alerts::AlertOp::Above, 1e9, alerts::AlertMetric::Price, std::nullopt,
                                        std::nullopt, std::nullopt))
      return std::nullopt;
  quillmarch::window_setup::install_panel_kinds();
  SoakWindow w;
  w.ctx = quillmarch::window_setup::make_shell_context();
  w.config = quillmarch::shell_hooks::build_config(w.ctx, quillmarch::shell_hooks::default_tab_titles());
  quillmarch::window_setup::install_top_bar(w.config, w.ctx);
  return w;
}

// Once the window stands: the sidebar's items added, the sample indicator script run and
// switched on, and the note given its text.
template <class Context>
void open_soak_items(Context& c, const std::vector<std::string>& items) {
  for (const std::string& id : items)
    if (!quillmarch::shell_hooks::sidebar_click(c, id)) std::fprintf(stderr, "sidebar item %s not added\n", id.c_str());
  QApplication::processEvents();
  for (QWidget* top : QApplication::topLevelWidgets()) {
    // By the C++ type: the panel has no meta object of its own, so findChildren would match its base.
    for (QWidget* w : top->findChildren<QWidget*>()) {
      auto* script = dynamic_cast<quillmarch::script_panel::ScriptPanel*>(w);
      if (!script) continue;
      script->sample();
      script->run();
      if (!quillmarch::script_store::S().enabled()) script->toggle();
    }
    for (auto* e : top->findChildren<QPlainTextEdit*>())
      if (e->objectName().contains("note", Qt::CaseInsensitive))
        e->setPlainText("# Soak note\n\nA note kept open for the whole run.\n");
  }
}

}  // namespace
