#pragma once
// The snapshot's fill identities by coin (`SmartMoneySnapshot::fill_ids_by_coin`), kept in step
// with its fill table wherever fills are loaded, taken over or added live.
//
// Why it exists: the overview's heat map and the positions panel's chart orders need only the
// fills of a few coins (the spot coins, the coins without engine orders), but the fill table
// is keyed by identity. On a 100,000-fill, 40-coin wallet walking the whole table for them took
// about 10 ms of every chart overlay and most of the heat map's 13-19 ms (about 40 % of the
// samples in the tree's node-to-node step). With the index a reader looks up its coins' fills
// alone (measured: heat map 14 -> 9-11 ms, chart overlay 22 -> 14-15 ms). The live-state merge
// of a fresh picture finds the fills to take over and the changed coins' fills through it as
// well (two fill-table walks of about 12 and 15 ms each on that wallet; the merge went from
// about 70 to 31 ms). Readers get the same fills as a walk over the table; tests hold the index
// to that walk after loads and merges, and the indexed merge to the walking one. Each coin's
// list is shared by the snapshot's copies: the copy a live update makes of a picture the panels
// hold copied every coin's list (400 KB on a 50,000-fill wallet), where the update now copies
// its own coins' lists only (with the account's sums added per coin as well, such an update went
// from 1.68 to 1.24-1.30 ms), and of those only the last chunk (`CoinFillIds`, fill_id_set.hpp):
// a whole list was 1,250 identities a coin on that wallet.
//
// The writers below also drop the carried chart orders (`fill_chart_orders`) of every coin
// whose fills they change (all of them on a rebuild): fills change only through them.
#include <cstdint>
#include <string_view>
#include <vector>

#include <quillmarch/smart_money/records.hpp>

namespace quillmarch::smart_money::data {

// Builds the index again from the fill table.
void reindex_fills_by_coin(SmartMoneySnapshot& s);
// The fill table's `insert_or_assign` and `try_emplace`, the index kept in step. `add_fill`
// answers whether the fill went in.
void put_fill(SmartMoneySnapshot& s, std::uint64_t id, CompactFill fill);
// The same with a fill shared with other holders (never changed in place).
void put_fill(SmartMoneySnapshot& s, std::uint64_t id, SharedFill fill);
bool add_fill(SmartMoneySnapshot& s, std::uint64_t id, const CompactFill& fill);
// Records a fill the caller has just put in the table under `id`.
void index_fill_id(SmartMoneySnapshot& s, const std::string& coin, std::uint64_t id);

// True when the index holds as many identities as the fill table, so that it is the table's:
// a snapshot put together field by field may have none.
bool fill_index_covers(const SmartMoneySnapshot& s);
// The fills of `coin` through the index, in identity order; `ids`, when given, gets their
// identities, one for one.
std::vector<const CompactFill*> indexed_fills_of(const SmartMoneySnapshot& s, std::string_view coin,
                                                 std::vector<std::uint64_t>* ids = nullptr);

}  // namespace quillmarch::smart_money::data
