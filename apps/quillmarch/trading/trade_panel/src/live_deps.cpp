/*
 * Fills the Deps record that ties the trade panel to the process-wide wallet, approval flow, order
 * executor, account feeds and saved settings. The entries are thin forwarders, and those that take
 * a network pass Mainnet. Placing and cancelling both carry the same "human_click" tag.
 */
#include <browser_launcher/browser_launcher.hpp>
#include <quillmarch/approval_flow.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/trade_panel.hpp>
#include <quillmarch/wallet.hpp>

namespace quillmarch::trade_panel {

Deps live_deps() {
  using hl_common::Network;
  Deps d;
  d.wallet = &wallet::wallet();
  bind_flow(d, approval_flow::flow());
  d.place = [](order_gate::OrderDraft order) {
    return order_exec::place_order_with_correlation(Network::Mainnet, std::move(order), "human_click", std::nullopt);
  };
  d.cancel = [](std::string coin, std::uint64_t oid) {
    return order_exec::cancel_order(Network::Mainnet, std::move(coin), oid, "human_click");
  };
  d.known_builder_approval = [] { return order_exec::known_builder_approval(); };
  d.refresh_builder_approval = [] { order_exec::refresh_builder_approval(Network::Mainnet); };
  d.account_address = [] { return account_data::account_address::address(); };
  d.open_orders = [](std::string address) {
    return account_data::stream_open_orders(Network::Mainnet, std::move(address));
  };
  d.builder_address = [] { return config::builder_address(); };
  d.approval_browser = [] { return config::approval_browser(); };
  d.set_approval_browser = [](std::optional<std::string> browser) {
    // The string_view points into this lambda's own `browser` parameter, so it is valid only until
    // the call returns. An unset choice is passed on as nullopt, not as an empty name.
    config::set_approval_browser(browser ? std::optional<std::string_view>(*browser) : std::nullopt);
  };
  d.installed_browsers = [] {
    std::vector<std::string> names;
    for (auto& b : browser::installed()) names.push_back(std::move(b.name));
    return names;
  };
  return d;
}

}  // namespace quillmarch::trade_panel
