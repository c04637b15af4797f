#pragma once
// A scripted host for the positions model (the shared scripted part, see wallet_fake_host.hpp)
// whose address book is a real file in the temporary folder and whose wall clock moves with
// the script.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quillmarch/smart_money/address_prefs.hpp>
#include <quillmarch/smart_money/positions/model.hpp>

#include "../../wallet_load/tests/wallet_fake_host.hpp"

namespace positions_testing {

namespace pos = quillmarch::smart_money::positions;
namespace ap = quillmarch::smart_money::address_prefs;
using namespace wallet_testing;  // FetchCall, SubscribeCall, slice_update and the record names

inline const std::string kW1 = "0x1111111111111111111111111111111111111111";
inline const std::string kW2 = "0x2222222222222222222222222222222222222222";
inline const std::string kW3 = "0x3333333333333333333333333333333333333333";

class FakePositionsHost : public wallet_testing::ScriptedHost<pos::PositionsHost, pos::PanelEvent> {
 public:
  FakePositionsHost() : ScriptedHost("qm-positions") {}

  // ---- the book ----
  std::filesystem::path book_path() const { return folder() / "smart_money_addresses.json"; }
  void write_book(const std::vector<SmartAddress>& entries, const std::string& selected) {
    auto saved = ap::save_to(book_path(), entries, selected);
    if (!saved) throw std::runtime_error(saved.error());
  }

  // ---- the host ----
  std::uint64_t wall_ms() override { return wall_base_ + now(); }
  ap::AddressBook load_book() override {
    if (book_override) return *book_override;
    auto b = ap::load_checked_from(book_path());
    return b ? *b : ap::normalize(ap::AddressFile{});
  }
  std::expected<ap::AddressBook, std::string> load_book_checked() override {
    if (book_override) return *book_override;
    return ap::load_checked_from(book_path());
  }
  std::expected<ap::AddressBook, std::string> select_existing(std::string_view address) override {
    return ap::at::select_existing(book_path(), address);
  }
  std::expected<ap::AddressBook, std::string> add_or_update_and_select(const SmartAddress& entry) override {
    return ap::at::add_or_update_and_select(book_path(), entry);
  }

  // A book the file could not hold (entries its checks refuse), read instead of the file.
  std::optional<ap::AddressBook> book_override;
  std::uint64_t wall_base_ = 1'700'000'000'000;
};

inline SmartMoneySnapshot snapshot_for(std::string address, std::size_t positions = 1,
                                       std::vector<std::string> dexes = {""}) {
  SmartMoneySnapshot s;
  s.address = std::move(address);
  for (std::size_t i = 0; i < positions; ++i) {
    quillmarch::smart_money::data::PositionSnapshot p;
    p.coin = "C" + std::to_string(i);
    p.size = 1;
    s.positions[p.coin] = p;
  }
  s.perp_dexes = std::move(dexes);
  s.account.order_count = 7;
  return s;
}

}  // namespace positions_testing
