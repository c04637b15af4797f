#pragma once
// Everything the signals panel shows in one paint, derived from its state and the local watch
// service: the header's summary and buttons, the three step cards, the market buttons, the
// wallet rows and the activity rows with their texts. The view only lays these out.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quillmarch/smart_money/signals_panel.hpp>

namespace quillmarch::smart_money::signals_panel {

inline constexpr std::size_t kWalletLimit = 5;

// "—" unless finite and above 0; then "$" + the volume in B, M or K with 1 decimal, or in
// whole dollars below 1,000.
std::string compact_volume(double volume);
// "—" when not finite; "-$" + the absolute value with 2 decimals below 0; else "$" + 2 decimals.
std::string format_money(double value);

// The number of wallets ticked for the active market.
std::size_t selected_count(const subscription_prefs::SubscriptionPrefs& prefs);
// The ticked wallets of the active market: label + "（" + short address + "）" for a known
// candidate, the short address alone otherwise, joined with "、".
std::string selected_wallet_text(const subscription_prefs::SubscriptionPrefs& prefs,
                                 const std::optional<WatchSources>& sources);

enum class Ink : std::uint8_t { Text, Muted, Gold, Up, Down, Line };

struct StepCard {
  std::string title;
  std::string detail;
  bool highlighted = false;
  bool done = false;
};

struct MarketButton {
  AlertMarket market;
  bool selected = false;
  std::string first_line;
  std::string second_line;
};

struct CandidateRow {
  WatchCandidate candidate;
  bool selected = false;
  bool reacts = false;  // a ticked wallet, or one of the address book
};

struct ActivityRow {
  std::string tag;
  Ink tag_ink = Ink::Text;
  std::string oid;    // "oid " + the order id
  std::string title;  // label · market
  std::string detail;
};
ActivityRow activity_row(const signal_engine::ObservedActivity& a);

struct SignalsFrame {
  std::string summary;
  bool enabled = false;
  std::string toggle_label;
  bool refresh_active = false;
  bool toggle_active = false;
  std::array<StepCard, 3> cards;
  bool market_active = false;
  std::string current_badge;
  std::string connection_badge;
  std::vector<MarketButton> markets;
  std::string wallet_subtitle;
  std::optional<std::string> current_wallets;  // with an active market
  bool wallets_chosen = false;
  std::vector<CandidateRow> candidates;
  std::string candidate_hint;  // shown when there is no candidate
  std::string activity_subtitle;
  std::vector<ActivityRow> activities;  // newest first, at most 60
  StatusLine strip;
};

SignalsFrame build_frame(const PanelState& panel, std::string_view market_query,
                         const local_watch::LocalWatchService& service);

}  // namespace quillmarch::smart_money::signals_panel
