// The recorder's two batch writes (`insert_batch`, `insert_trades`) and the side packing,
// kept down to what plain prepared inserts of the same rows cost. Measured in depth_bench
// against such inserts (the same rows, batches, schema and settings; callgrind instruction
// counts), these paths spent 1.42x the plain inserts' instructions on frames and 1.30x on
// trades. The costs removed:
// - frames: each side packed into a fresh vector one byte at a time (27% of the frame path),
//   then the coin and both sides copied by SQLite for every row;
// - trades: every address looked up twice in an ordered map of texts (once to note whether it
//   was new, once more to intern it; 13% of the trade path), the insert statement fetched
//   again for every row and the coin copied by SQLite for every row.
// Now the sides are packed into two buffers the handle keeps, whole records at a time; the
// coin and the sides are bound in place (they outlive each step, and the bindings are cleared
// before the call returns); an address costs one hash lookup. That leaves 1.10x (frames) and
// 1.08x (trades). The rows, the transactions and the statements are those of the plain way; a
// test holds the two to the same file contents.
#include <bit>
#include <cstring>
#include <limits>

#include "store_internal.hpp"

namespace quillmarch::depth_store {

using detail::err_text;
using detail::positive_finite;
using detail::tick_index;

namespace {

// Writes v little-endian at p.
void store_le32(std::byte* p, std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 4);
  } else {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::byte>((v >> (8 * i)) & 0xff);
  }
}

// Resets a statement and drops its bindings when a write ends, so that no pointer into the
// caller's rows or the handle's buffers outlives the call.
struct BindingsCleared {
  sqlite::Statement& st;
  ~BindingsCleared() {
    st.reset();
    st.clear_bindings();
  }
};

}  // namespace

void detail::encode_side_into(std::vector<std::byte>& out, std::span<const Level> levels, std::int64_t anchor,
                              double tick_size) {
  out.clear();
  if (!positive_finite(tick_size)) return;
  out.resize(levels.size() * 8);
  std::byte* p = out.data();
  for (const auto& [price, size] : levels) {
    if (!positive_finite(price) || !positive_finite(size)) continue;
    const auto t = tick_index(price, tick_size);
    if (!t) continue;
    const std::int64_t offset = *t - anchor;
    if (offset < std::numeric_limits<std::int32_t>::min() || offset > std::numeric_limits<std::int32_t>::max()) {
      continue;
    }
    store_le32(p, static_cast<std::uint32_t>(static_cast<std::int32_t>(offset)));
    store_le32(p + 4, std::bit_cast<std::uint32_t>(static_cast<float>(size)));
    p += 8;
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
}

std::vector<std::byte> encode_side(std::span<const Level> levels, std::int64_t anchor, double tick_size) {
  std::vector<std::byte> out;
  detail::encode_side_into(out, levels, anchor, tick_size);
  return out;
}

Result<std::size_t> DepthDb::insert_batch(std::span<const std::pair<std::string, DepthFrame>> frames) {
  auto tx = sqlite::Transaction::begin(impl_->db);
  if (!tx) return std::unexpected(err_text(tx.error()));
  auto st = impl_->stmt(detail::kInsertFrame);
  if (!st) return std::unexpected(std::move(st.error()));
  sqlite::Statement& ins = **st;
  const BindingsCleared cleared{ins};
  std::vector<std::byte>& bids = impl_->bids_buf;
  std::vector<std::byte>& asks = impl_->asks_buf;
  std::size_t written = 0;
  for (const auto& [coin, f] : frames) {
    const Level* best = !f.bids.empty() ? &f.bids.front() : !f.asks.empty() ? &f.asks.front() : nullptr;
    if (best == nullptr || !positive_finite(best->first) || !positive_finite(f.tick_size)) continue;
    const auto anchor = tick_index(best->first, f.tick_size);
    if (!anchor) continue;
    detail::encode_side_into(bids, f.bids, *anchor, f.tick_size);
    detail::encode_side_into(asks, f.asks, *anchor, f.tick_size);
    if (bids.empty() && asks.empty()) continue;
    auto r = ins.bind_static(1, coin);
    if (r) r = ins.bind(2, f.ts_ms);
    if (r) r = ins.bind(3, f.tick_size);
    if (r) r = ins.bind(4, *anchor);
    if (r) r = ins.bind(5, f.mid);
    if (r) r = ins.bind_blob_static(6, bids);
    if (r) r = ins.bind_blob_static(7, asks);
    if (r) r = ins.run();
    ins.reset();
    if (!r) return std::unexpected(err_text(r.error()));  // the guard rolls back
    ++written;
  }
  if (auto c = tx->commit(); !c) return std::unexpected(err_text(c.error()));
  return written;
}

Result<std::size_t> DepthDb::insert_trades(std::span<const std::pair<std::string, TradeIngest>> trades) {
  // Ids interned by this call live in the map before they are committed; when the call rolls
  // back they are forgotten, since the database may hand those ids to other addresses later.
  std::vector<std::string> added;
  auto fail = [&](std::string text) -> Result<std::size_t> {
    for (const auto& a : added) impl_->addr_ids.erase(a);
    return std::unexpected(std::move(text));
  };
  auto id_of = [&](const std::optional<std::string>& a) -> Result<std::optional<std::int64_t>> {
    const auto t = detail::trimmed_addr(a ? std::optional<std::string_view>(*a) : std::nullopt);
    if (!t) return std::optional<std::int64_t>();
    if (auto it = impl_->addr_ids.find(*t); it != impl_->addr_ids.end()) return std::optional<std::int64_t>(it->second);
    auto id = intern_addr(t);
    if (id) added.emplace_back(*t);
    return id;
  };

  auto tx = sqlite::Transaction::begin(impl_->db);
  if (!tx) return std::unexpected(err_text(tx.error()));
  auto st = impl_->stmt(detail::kInsertTrade);
  if (!st) return std::unexpected(std::move(st.error()));
  sqlite::Statement& ins = **st;
  const BindingsCleared cleared{ins};
  std::size_t inserted = 0;
  for (const auto& [coin, t] : trades) {
    if (!positive_finite(t.px) || !positive_finite(t.sz)) continue;
    auto buyer = id_of(t.buyer);
    if (!buyer) return fail(std::move(buyer.error()));
    auto seller = id_of(t.seller);
    if (!seller) return fail(std::move(seller.error()));
    auto r = ins.bind_static(1, coin);
    if (r) r = ins.bind(2, t.ts_ms);
    if (r) r = ins.bind(3, t.tid);
    if (r) r = ins.bind(4, t.px);
    if (r) r = ins.bind(5, t.sz);
    if (r) r = ins.bind(6, std::int64_t{t.buy ? 1 : 0});
    if (r) r = ins.bind(7, *buyer);
    if (r) r = ins.bind(8, *seller);
    if (r) r = ins.run();
    ins.reset();
    if (!r) return fail(err_text(r.error()));
    inserted += static_cast<std::size_t>(impl_->db.changes());
  }
  if (auto c = tx->commit(); !c) return fail(err_text(c.error()));
  return inserted;
}

}  // namespace quillmarch::depth_store
