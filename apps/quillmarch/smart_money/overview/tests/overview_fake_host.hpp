#pragma once
// A scripted host for the overview panel (the shared scripted part, see wallet_fake_host.hpp)
// whose logo refreshes hand their sending ends to the test; the address book and the context
// document are the real files under the temporary configuration folder.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <quillmarch/smart_money/address_prefs.hpp>
#include <quillmarch/smart_money/overview/model.hpp>

#include "../../wallet_load/tests/wallet_fake_host.hpp"

namespace overview_testing {

namespace ov = quillmarch::smart_money::overview;
namespace ap = quillmarch::smart_money::address_prefs;
using namespace wallet_testing;  // FetchCall, SubscribeCall, slice_update and the record names

class FakeOverviewHost : public wallet_testing::ScriptedHost<ov::OverviewHost, ov::OverviewEvent> {
 public:
  FakeOverviewHost() : ScriptedHost("qm-overview") {}

  void write_book(const std::vector<SmartAddress>& entries, const std::string& selected) {
    auto saved = ap::save_to(ap::AddressPaths::current(), entries, selected);
    if (!saved) throw std::runtime_error(saved.error());
  }
  ap::AddressBook stored_book() const { return *ap::load_checked_from(ap::AddressPaths::current()); }

  // The event kinds in order: 'S' address selected, 'O' overlay, 'B' book changed.
  std::string event_kinds() const {
    std::string out;
    for (const auto& e : events) out += "SOB"[e.index() == 0 ? 1 : e.index() == 1 ? 0 : 2];
    return out;
  }

  void baseline_activity(const SmartMoneySnapshot& s) override { trace.push_back("baseline " + s.address); }
  void observe_live_update(const std::string& address, const live::LiveUpdate&) override {
    // What the service sees must be the picture before the update applies.
    trace.push_back("observe " + address + " counted " + std::to_string(probe ? probe() : 0));
  }
  bool has_logo(const std::string& coin) override { return std::find(logos.begin(), logos.end(), coin) != logos.end(); }
  ::channel::WatchReceiver<std::uint64_t> refresh_logos(const std::vector<std::string>& coins) override {
    logo_requests.push_back(coins);
    auto [tx, rx] = ::channel::watch<std::uint64_t>(0);
    logo_senders.push_back(std::move(tx));
    return std::move(rx);
  }
  void set_clipboard(const std::string& text) override { clipboard = text; }

  std::vector<std::string> trace;
  std::vector<std::string> logos;
  std::vector<std::vector<std::string>> logo_requests;
  std::vector<::channel::WatchSender<std::uint64_t>> logo_senders;
  std::function<std::uint64_t()> probe;
  std::string clipboard;
};

// A distinct wallet per call, so that the process-wide context gate never links two tests.
inline std::string wallet(char digit, unsigned salt = 0) {
  static unsigned counter = 0;
  std::string a = "0x" + std::string(40, digit);
  const std::string tail = std::to_string(salt ? salt : ++counter);
  for (std::size_t i = 0; i < tail.size(); ++i) a[a.size() - tail.size() + i] = tail[i];
  return a;
}

inline SmartMoneySnapshot snapshot_for(const std::string& address, std::vector<std::string> dexes = {""}) {
  SmartMoneySnapshot s;
  s.address = address;
  s.perp_dexes = std::move(dexes);
  s.account.coin_count = 3;
  s.account.order_count = 42;
  return s;
}

}  // namespace overview_testing
