#pragma once
// The bar at the top of every shell window: the browser controls and address input, the data
// strip (latency, IP, clock, request budget, sound, MCP gateway), the language switch, the
// feature buttons, the visibility and settings menus, the skin switch and the pin. Each widget
// is made once and updated in place by `refresh`, which the window's one-second timer calls.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <QWidget>

#include <quillmarch/address_bar_services.hpp>

class QLabel;
class QToolButton;
class QTimer;

namespace ui_baseui {
struct ToastSpec;
}
namespace ui_tab_popout {
class AppState;
}
namespace quillmarch::sidebar_drag {
struct DragStates;
}
namespace quillmarch::smart_money::current_wallet_activity_service {
class CurrentWalletActivityService;
}

namespace quillmarch::top_bar_view {

struct BarDeps {
  std::shared_ptr<address_bar::AddressBarServices> services;
  // Milliseconds since the Unix epoch; tests fix it.
  std::function<std::int64_t()> now_ms;
  // The used request weight and whether the main network's information endpoint is the
  // official one (nothing: it cannot be resolved). Tests replace both.
  std::function<std::uint32_t()> rate_used;
  std::function<std::optional<bool>()> rate_official;
  // Asks every window's bar to draw again (language, skin and sound changes).
  std::function<void()> redraw_all;
  // The shell's state once the application runs (nothing before: the bar then behaves as if
  // no browser tab were open) and the id of the window that shows this bar.
  std::function<ui_tab_popout::AppState*()> shell_state;
  std::uint64_t window_id = 0;
  // Every window redraws from the shell's state (after a tab was opened).
  std::function<void()> tabs_changed;
  // Opens a web address in the system's default browser.
  std::function<void(std::string_view)> open_url;
  // The market-drag tracker every window shares, and the Smart Money activity the bell shows.
  std::shared_ptr<sidebar_drag::DragStates> drags;
  std::shared_ptr<smart_money::current_wallet_activity_service::CurrentWalletActivityService> activity;
};

// Fills what the caller left empty with the real sources.
BarDeps with_defaults(BarDeps deps);

class AddressBar : public QWidget {
 public:
  explicit AddressBar(BarDeps deps, QWidget* parent = nullptr);
  ~AddressBar() override;

  // Reads every figure afresh and updates the existing widgets.
  void refresh();
  const std::shared_ptr<address_bar::AddressBarServices>& services() const { return deps_.services; }

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
  BarDeps deps_;
};

// Stores the custom clock offset typed by the user: its normal form, a Success toast and every
// bar redrawn; an invalid text only posts the Warning toast and stores nothing.
bool apply_clock_offset(std::string_view text);

// The help and feedback page the settings menu opens.
inline constexpr std::string_view kHelpPageUrl = "https://x.com/quillmarch";

// One pass of the notice loop's takes: the staged update, the manual check's outcome and the
// fired price alerts (each alert also sounds), as the toasts to show, in that order.
std::vector<ui_baseui::ToastSpec> take_notice_toasts(address_bar::AddressBarServices& services);

// The value of a fired alert as its toast shows it ("" when the notice carries none).
std::string fired_alert_value_text(const address_bar::FiredAlert& alert);

// Refreshes the bar of every window (main thread), e.g. when the market data it shows changed.
void refresh_every_bar();

// The shell's header factory: a bar whose one-second loop redraws it and shows the notices.
AddressBar* make_address_bar(BarDeps deps, QWidget* parent = nullptr);

}  // namespace quillmarch::top_bar_view
