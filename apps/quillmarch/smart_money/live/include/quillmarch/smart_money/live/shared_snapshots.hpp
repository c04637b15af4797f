#pragma once
// One picture of a wallet for every panel that shows it (main thread).
//
// Why it exists: the positions panel and the overview each loaded the wallet into a snapshot
// of their own and folded every published live update into it, so each fill's order, round
// and index entries were held twice and every live update was worked out twice (over half of
// the heap a followed fill cost across the panels and the chart, and a third of an update's
// time). Now a panel hands the snapshot it installs to `adopt_snapshot`, which gives back an
// equal one another panel holds, and folds each published update through `fold_shared`: the
// first panel folding an update into a snapshot both hold works it out on a copy, the next
// one takes that copy. A shared snapshot is never changed: a panel changes its snapshot only
// while it alone holds it (a held one is copied first), so one panel's change never reaches
// another's. Only weak references are kept here, so a panel that folds a burst of updates
// before the other (changing its own results in place) leaves the other to fold the burst by
// itself: their pictures stay equal but are held twice until the next load.
#include <cstdint>
#include <memory>
#include <utility>

#include <quillmarch/smart_money/live/live.hpp>
#include <quillmarch/smart_money/records.hpp>

namespace quillmarch::smart_money::live {

using SnapshotPtr = std::shared_ptr<data::SmartMoneySnapshot>;

// Every field of the two snapshots equal (the carried chart orders by their contents).
bool same_snapshot(const data::SmartMoneySnapshot& a, const data::SmartMoneySnapshot& b);

// The snapshot of the same wallet another panel holds when it equals `fresh` in every field,
// else `fresh`, offered to the next panel from now on. `fresh` must be final: the caller
// changes what it gets back only through `writable_snapshot`.
SnapshotPtr adopt_snapshot(SnapshotPtr fresh);

// The snapshot to change in place: a copy of it first when anyone else holds it.
data::SmartMoneySnapshot& writable_snapshot(SnapshotPtr& snapshot);

struct Folded {
  bool changed = false;  // the chart overlay must be sent again
  std::uint8_t category = 0;
  // The snapshot given up for another panel's result, for the caller to free off the UI
  // thread (it may have been the last holder).
  SnapshotPtr replaced;
};
// Folds one published update into `snapshot` (as `apply_tracked` does): when another panel has
// already folded this update into this same snapshot, `snapshot` becomes that panel's result
// and its answer is given again; otherwise the update is applied to `snapshot` (copied first
// when held elsewhere) and the result offered to the next panel.
Folded fold_shared(SnapshotPtr& snapshot, const SharedUpdate& update);

}  // namespace quillmarch::smart_money::live
