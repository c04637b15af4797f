#pragma once
// One compact fill for every panel that folds the same live fill.
//
// Why it exists: each panel showing a wallet folds every published update into its own
// snapshot, so a live fill was compacted and held once per panel (the positions panel and the
// overview each kept 190 bytes of it for as long as the wallet was followed). The panels fold
// one published update one after the other, so the fills compacted last are kept here, weakly:
// a panel folding a fill equal to one of them takes that one instead of a copy of its own. A fill
// is taken only when it is equal in every field, so sharing never changes what a panel holds.
#include <cstdint>

#include <quillmarch/smart_money/fill_map.hpp>

namespace quillmarch::smart_money::live {

// The fill under `id` equal to `fill` that another panel holds, or a new one (then offered to
// the next panel). Safe from any thread.
data::SharedFill shared_live_fill(std::uint64_t id, data::CompactFill fill);

}  // namespace quillmarch::smart_money::live
