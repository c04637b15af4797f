// The rounds list made again after new fills changed a few coins' rounds, sharing the held
// list's chunks the change left alone.
//
// Why it exists: a live fill works out its coin's rounds again, and the list they go into was
// copied whole on every update while the fills tab or the chart held the one before (10,000
// rounds of 160 bytes copied, and the old ones freed, for one fill: the largest cost of an
// update, growing with the history). Only the front of the list changes (open rounds first, then
// the newest): the new list copies the front and shares the held chunks behind it. A test holds
// the result to the plain merge of the whole list (`RandomFillStreamKeepsTheWholeRebuild`, and
// the round merge's own tests).
#include <algorithm>
#include <iterator>

#include "fill_index.hpp"

namespace quillmarch::smart_money::data {

namespace {

using Chunk = ChunkedRows<RoundTrip>::Chunk;

// Rows a chunk is cut to: what an update copies of the front is one to two chunks.
constexpr std::size_t kChunkRows = 128;

// The few named coins, as labels. Interned labels of one text are one label, so two interned
// ones differ exactly when their texts do: a round's coin is told from its address alone unless
// a label holds its own text (no text compared for every round of a long list).
struct NamedCoins {
  explicit NamedCoins(const std::vector<std::string_view>& coins)
      : labels(coins.begin(), coins.end()),
        all_interned(std::none_of(labels.begin(), labels.end(), [](const Label& l) { return l.owned(); })) {}
  bool has(const RoundTrip& r) const {
    const char* text = r.coin.data();
    for (const Label& l : labels)
      if (l.data() == text) return true;
    if (all_interned && !r.coin.owned()) return false;
    return std::any_of(labels.begin(), labels.end(), [&](const Label& l) { return l.view() == r.coin.view(); });
  }
  std::vector<Label> labels;
  bool all_interned;
};

// `rows` as chunks at the end of `out`: one when short, else a first one of one to two chunks'
// rows and whole chunks behind it, so that a front which grows at its start (new rounds come
// first) leaves behind it chunks the next lists share.
void add_cut(std::vector<RoundTrip>&& rows, std::vector<Chunk>& out) {
  if (rows.size() <= 2 * kChunkRows) {
    out.push_back(std::make_shared<std::vector<RoundTrip>>(std::move(rows)));
    return;
  }
  std::size_t at = rows.size() % kChunkRows + kChunkRows;
  const auto piece = [&](std::size_t from, std::size_t to) {
    auto c = std::make_shared<std::vector<RoundTrip>>();
    c->reserve(to - from);
    std::move(rows.begin() + static_cast<std::ptrdiff_t>(from), rows.begin() + static_cast<std::ptrdiff_t>(to),
              std::back_inserter(*c));
    out.push_back(std::move(c));
  };
  piece(0, at);
  for (; at < rows.size(); at += kChunkRows) piece(at, at + kChunkRows);
}

}  // namespace

std::optional<ChunkedRows<RoundTrip>> replaced_coin_rounds_if_they_stand(
    ChunkedRows<RoundTrip>& held, const std::vector<std::string_view>& coins, std::vector<RoundTrip> more,
    const std::function<void(RoundTrip&)>& adjust, const std::map<std::string, PositionSnapshot>& positions) {
  const NamedCoins named(coins);
  // One walk over the held rounds: where the coins' rounds are, whether the others are in round
  // order, and the end of the last kept open round `adjust` changes.
  std::vector<std::size_t> named_at;
  std::size_t adjusted_end = 0;
  bool in_order = true;
  const RoundTrip* last = nullptr;
  std::size_t i = 0;
  for (const Chunk& chunk : held.chunks()) {
    for (const RoundTrip& r : *chunk) {
      if (r.twap_summary || (r.is_open && !is_spot_coin(r.coin) && !positions.contains(r.coin))) return std::nullopt;
      if (named.has(r)) {
        named_at.push_back(i);
      } else {
        if (last && round_key_less(r, *last)) in_order = false;
        last = &r;
        if (r.is_open) {
          RoundTrip q = r;
          adjust(q);
          if (!(q == r)) adjusted_end = i + 1;
        }
      }
      ++i;
    }
  }
  if (!in_order) {
    // A held list out of order is sorted whole, as a rebuild would.
    std::vector<RoundTrip> rounds = held.take();
    std::erase_if(rounds, [&](const RoundTrip& r) { return named.has(r); });
    for (RoundTrip& r : rounds) adjust(r);
    std::move(more.begin(), more.end(), std::back_inserter(rounds));
    sort_rounds(rounds);
    return rounds;
  }
  sort_rounds(more);
  // The coins' held rounds that `more` ends with, unchanged: rounds of different coins never
  // tie, so the held list from the first of them on (past every kept round `adjust` changes)
  // stays as it is, and every other round of `more` comes before it.
  std::size_t same = 0;
  while (same < named_at.size() && same < more.size() && named_at[named_at.size() - 1 - same] >= adjusted_end &&
         held[named_at[named_at.size() - 1 - same]] == more[more.size() - 1 - same])
    ++same;
  const std::size_t cut = same > 0 ? named_at[named_at.size() - same] : held.size();
  more.resize(more.size() - same);
  // The front up to the cut: one pass puts each kept round once into its final place; of equal
  // keys the held round comes first, as in a stable sort of the two lists one after the other.
  std::vector<RoundTrip> front;
  front.reserve(cut + more.size() + kChunkRows);
  auto next = more.begin();
  std::vector<Chunk> chunks;
  i = 0;
  for (const Chunk& chunk : held.chunks()) {
    const std::size_t start = i;
    i += chunk->size();
    if (start >= cut) {
      // Behind the cut: the held chunk itself, after what the front took of the one before.
      if (!front.empty() || next != more.end()) {
        std::move(next, more.end(), std::back_inserter(front));
        next = more.end();
        add_cut(std::move(front), chunks);
        front.clear();
      }
      chunks.push_back(chunk);
      continue;
    }
    for (std::size_t k = 0; k < chunk->size(); ++k) {
      const RoundTrip& r = (*chunk)[k];
      if (start + k >= cut) {
        std::move(next, more.end(), std::back_inserter(front));
        next = more.end();
        front.push_back(r);  // held from the cut on, in the chunk the cut falls in
        continue;
      }
      if (named.has(r)) continue;
      while (next != more.end() && round_key_less(*next, r)) front.push_back(std::move(*next++));
      front.push_back(r);
      adjust(front.back());
    }
  }
  std::move(next, more.end(), std::back_inserter(front));
  if (!front.empty()) add_cut(std::move(front), chunks);
  held.clear();
  return ChunkedRows<RoundTrip>::of_chunks(std::move(chunks));
}

}  // namespace quillmarch::smart_money::data
