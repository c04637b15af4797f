#pragma once
// The bar at the top of every shell window: the data strip (latency, IP, clock, request
// budget, sound, MCP gateway) and the language and skin switches. Each figure is made once and
// updated in place by `refresh`, which the window's one-second timer calls.
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include <quillmarch/address_bar_services.hpp>

class QLabel;
class QToolButton;
class QTimer;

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

// The shell's header factory: a bar with its one-second refresh timer.
AddressBar* make_address_bar(BarDeps deps, QWidget* parent = nullptr);

}  // namespace quillmarch::top_bar_view
