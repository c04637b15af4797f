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
//
// The walk that decides the replacement (no held round it cannot stand beside, where the coins'
// rounds are, whether the others are in order, the last kept open round the market moves) read
// every held round on each update: on a wallet of 50,000 fills, 15% of an update's samples,
// about 300 us of each, growing with the history. It reads each chunk's facts instead
// (round_list_facts.hpp: worked out once per chunk, held by the snapshot and handed on to the
// next list), then the coins' rounds and the open rounds: about 30 us, mostly the reads of the
// chunks' facts from memory, asked for a few chunks ahead. A test holds the result and the
// chunks shared to the plain walk (`ChunkFactsGiveThePlainMergeWhateverFactsAreHeld`).
//
// That walk still read the facts of every chunk and every held round of the coins, though all
// but the front is shared unchanged: on a wallet of 50,000 to 65,000 fills, a quarter of an
// update's samples (about 70 us an update, growing with the history). The facts handed on with a
// list now say, for exactly that list, whether it holds a TWAP summary, whether it is in order
// and each coin's count of rounds: over such a list in order the walk stops once it has seen
// every open round and every round of the coins that does not stand (the coins' rounds behind are
// then standing ones, kept as they are), a few chunks in; the function then took 19% of the
// samples, about 45 us, most of it the front's copy and its chunks' facts. Any other list takes
// the whole walk. A test holds both to the whole walk without facts
// (`CarriedListFactsGiveTheWholeWalksResult`).
//
// The new list and its facts were then made chunk by chunk: the vectors of the list's chunk
// pointers and of their facts copied, compared with the held list's (`made_for`) and freed, a
// step per 128 rounds of the whole history (the function took 215k instructions an update at
// 50,000 fills against 136k at 2,000; now 145k against 131k, the difference mostly the first
// update after a load, which cuts the loaded list, one array, into chunks). The new list is now the
// new front before the held list from the first chunk the cut leaves whole on
// (`ChunkedRows::with_front`): it shares the held list's array of the chunks behind the newest
// few, and the facts list is made the same way; the facts and the round fold hold the very list
// they came with, so that telling it apart is one comparison of addresses.
//
// The whole build (a load, a whole rebuild) leaves its list cut the same way, with the facts a
// replacement hands on (`chunked_round_list`): the first update after a load cut the loaded
// list, one array (about 26,000 rounds at 50,000 fills), into chunks and worked out every chunk's
// facts within that one update, on the UI thread: about 12 million instructions more than any
// other update (averaged over 2,020 updates, this function took 127k instructions an update at
// 50,000 fills against 118k at 2,000; now 121k).
#include <algorithm>
#include <iterator>

#include <quillmarch/smart_money/rounds.hpp>

#include "fill_index.hpp"
#include "round_list_facts.hpp"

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

namespace {

// The facts of `list` worked out now, every chunk's and the whole list's.
std::shared_ptr<const RoundListFacts> facts_worked_out(const ChunkedRows<RoundTrip>& list) {
  std::vector<std::shared_ptr<const RoundChunkFacts>> chunk_facts;
  chunk_facts.reserve(list.chunks().size());
  for (const Chunk& c : list.chunks()) chunk_facts.push_back(round_chunk_facts(c));
  auto facts = std::make_shared<RoundListFacts>();
  facts->chunks = ChunkFactsList(std::move(chunk_facts));
  facts->list = list.list();
  facts->know_whole(facts->chunks.size(), false, std::nullopt);
  return facts;
}

}  // namespace

ChunkedRows<RoundTrip> chunked_round_list(std::vector<RoundTrip> rows, std::shared_ptr<const RoundListFacts>& facts) {
  std::vector<Chunk> chunks;
  if (!rows.empty()) add_cut(std::move(rows), chunks);
  ChunkedRows<RoundTrip> out = ChunkedRows<RoundTrip>::of_chunks(std::move(chunks));
  facts = facts_worked_out(out);
  return out;
}

std::optional<ChunkedRows<RoundTrip>> replaced_coin_rounds_if_they_stand(
    ChunkedRows<RoundTrip>& held, std::shared_ptr<const RoundListFacts>& facts,
    const std::vector<std::string_view>& coins, std::vector<RoundTrip> more,
    const std::function<void(RoundTrip&)>& adjust, const std::map<std::string, PositionSnapshot>& positions,
    const std::vector<StandingRounds>& standing, bool with_twaps) {
  const NamedCoins named(coins);
  std::vector<std::string_view> texts(coins.begin(), coins.end());
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  const std::vector<Label> names(texts.begin(), texts.end());
  // The standing rounds by name (of `names`).
  std::vector<StandingRounds> standing_of(names.size());
  for (std::size_t c = 0; c < standing.size() && c < coins.size(); ++c) {
    const auto at = std::lower_bound(texts.begin(), texts.end(), coins[c]) - texts.begin();
    standing_of[static_cast<std::size_t>(at)] = standing[c];
  }
  const auto& held_chunks = held.chunks();
  // The whole list's facts, where they are of this very list. With every row in order, only the
  // list's front is walked: up to where every open round and every round of the coins but their
  // standing ones has been seen, and the rounds of `more` are known to come before the coins'
  // standing rounds behind.
  const bool whole = facts && facts->made_for(held);
  if (whole && facts->twap_summary && !with_twaps) return std::nullopt;
  const bool front_only = whole && facts->in_order;
  // Of each coin (of `names`), the rounds the list holds and how many of them, oldest last,
  // do not stand (the newest ones): on the front's walk, known from the whole list's counts.
  std::vector<std::size_t> total(names.size(), 0), not_standing(names.size(), 0), seen(names.size(), 0);
  std::size_t all_named = 0;
  if (front_only) {
    for (std::size_t n = 0; n < names.size(); ++n) {
      total[n] = facts->count_of(names[n].view());
      const StandingRounds& st = standing_of[n];
      if (st.standing > 0 && total[n] != st.held) return std::nullopt;
      not_standing[n] = total[n] - std::min(st.standing, total[n]);
      all_named += total[n];
    }
    sort_rounds(more);
  }
  // One pass over the held chunks' facts: where the coins' rounds are, whether the others are in
  // round order, and the end of the last kept open round `adjust` changes. A chunk's facts are
  // the held ones where they are of that very chunk, else worked out now.
  std::vector<const std::shared_ptr<const RoundChunkFacts>*> held_facts;  // of the chunks walked
  std::vector<std::shared_ptr<const RoundChunkFacts>> made;               // the facts worked out now, in place
  if (!whole) made.reserve(held_chunks.size());
  std::vector<std::size_t> named_at;
  std::vector<const RoundTrip*> named_rows;                         // the rounds at `named_at`
  std::vector<std::uint32_t> named_name;                            // their coins, as places in `names`
  std::vector<char> stands;                                         // whether each of them stands
  std::vector<std::uint32_t> here;                                  // the coins' rounds' places in the chunk, ascending
  std::vector<std::pair<std::uint32_t, std::uint32_t>> here_named;  // (place, name) of those
  std::size_t adjusted_end = 0;
  bool in_order = true;
  // The last round before the chunk not of the coins.
  RoundChunkFacts::Key last;
  bool any_last = false;
  std::size_t start = 0;
  bool past_open = false;  // a closed round seen: in a list in order, no open one behind it
  std::size_t walked = held_chunks.size();
  for (std::size_t k = 0; k < held_chunks.size(); ++k) {
    if (facts) facts->prefetch(k, names.empty() ? nullptr : names[0].data());
    if (k + 8 < held_chunks.size()) __builtin_prefetch(held_chunks[k + 8].get());
    const std::vector<RoundTrip>& rows = *held_chunks[k];
    const auto* known = whole ? &facts->chunks[k] : facts ? facts->find(&rows, k, held_chunks.size()) : nullptr;
    held_facts.push_back(known ? known : &made.emplace_back(round_chunk_facts(held_chunks[k])));
    const RoundChunkFacts& f = **held_facts.back();
    for (const std::uint32_t p : f.open_at)
      if (!is_spot_coin(rows[p].coin) && !positions.contains(rows[p].coin)) return std::nullopt;
    here.clear();
    here_named.clear();
    for (std::uint32_t n = 0; n < names.size(); ++n)
      for (const std::uint32_t p : f.places_of(names[n])) here_named.emplace_back(p, n);
    if (names.size() > 1) std::sort(here_named.begin(), here_named.end());
    // A TWAP summary is worked out from TWAP rows, not from fills: it stands, or is replaced with
    // its coin's rounds, only beside the TWAP merge's list.
    if (f.twap_summary && !with_twaps) return std::nullopt;
    for (const auto& [p, n] : here_named) {
      here.push_back(p);
      named_at.push_back(start + p);
      named_rows.push_back(&rows[p]);
      named_name.push_back(n);
      if (front_only) stands.push_back(seen[n]++ >= not_standing[n]);
    }
    for (const std::uint32_t p : f.open_at) {
      if (std::binary_search(here.begin(), here.end(), p)) continue;
      RoundTrip q = rows[p];
      adjust(q);
      if (!(q == rows[p])) adjusted_end = start + p + 1;
    }
    start += rows.size();
    if (front_only) {
      // The whole list is in order: so are the other coins' rounds.
      past_open = past_open || f.open_at.size() < rows.size();
      if (!past_open) continue;
      bool all_seen = true;
      for (std::size_t n = 0; n < names.size() && all_seen; ++n) all_seen = seen[n] >= not_standing[n];
      if (!all_seen) continue;
      // Behind the walk, only standing rounds of the coins: the last one seen must be a standing
      // one `more`'s last round comes before, for the run of them to start before the walk's end.
      const std::size_t m = named_at.size();
      if (m == all_named || (m > 0 && stands[m - 1] && named_at[m - 1] >= adjusted_end &&
                             (more.empty() || round_key_less(more.back(), *named_rows[m - 1])))) {
        walked = k + 1;
        break;
      }
      continue;
    }
    if (in_order && f.in_order) {
      // Rows in order keep any of them in order: only the first of the others meets the last
      // one before the chunk.
      std::uint32_t first = 0;
      for (std::size_t h = 0; h < here.size() && here[h] == first; ++h) ++first;
      if (first < rows.size()) {
        if (any_last && round_keys_less(f.key_at(first), last)) in_order = false;
        auto back = static_cast<std::uint32_t>(rows.size() - 1);
        for (std::size_t h = here.size(); h > 0 && here[h - 1] == back; --h) --back;
        last = f.key_at(back);
        any_last = true;
      }
    } else if (in_order) {
      // Out of order, perhaps only through the coins' rounds: the others neighbour by neighbour.
      for (std::uint32_t p = 0, h = 0; p < rows.size(); ++p) {
        if (h < here.size() && here[h] == p) {
          ++h;
          continue;
        }
        const RoundChunkFacts::Key key = round_key_of(rows[p]);
        if (any_last && round_keys_less(key, last)) in_order = false;
        last = key;
        any_last = true;
      }
    }
  }
  // The facts of held chunk `c`.
  const auto held_fact = [&](std::size_t c) -> const std::shared_ptr<const RoundChunkFacts>& {
    return c < walked ? *held_facts[c] : facts->chunks[c];
  };
  // The coins' rounds behind the walk: all standing, none read.
  const std::size_t behind = walked < held_chunks.size() ? all_named - named_at.size() : 0;
  if (!front_only) {
    // The standing rounds: of each coin with some, its last held ones, which it must hold as many
    // of as it was said to.
    stands.assign(named_at.size(), 0);
    if (!standing.empty()) {
      std::vector<std::size_t> count(names.size(), 0);
      for (const std::uint32_t n : named_name) ++count[n];
      for (std::size_t n = 0; n < names.size(); ++n)
        if (standing_of[n].standing > 0 && count[n] != standing_of[n].held) return std::nullopt;
      std::vector<std::size_t> left(names.size());
      for (std::size_t n = 0; n < names.size(); ++n) left[n] = standing_of[n].standing;
      for (std::size_t k = named_at.size(); k > 0; --k)
        if (auto& l = left[named_name[k - 1]]; l > 0) {
          stands[k - 1] = 1;
          --l;
        }
    }
  }
  if (!in_order) {
    // A held list out of order is sorted whole, as a rebuild would.
    std::vector<RoundTrip> all = held.take();
    std::vector<RoundTrip> rounds;
    rounds.reserve(all.size() + more.size());
    for (std::size_t i = 0, k = 0; i < all.size(); ++i) {
      if (k < named_at.size() && named_at[k] == i) {
        if (stands[k++]) rounds.push_back(std::move(all[i]));
        continue;
      }
      adjust(rounds.emplace_back(std::move(all[i])));
    }
    std::move(more.begin(), more.end(), std::back_inserter(rounds));
    sort_rounds(rounds);
    ChunkedRows<RoundTrip> out(std::move(rounds));
    facts = facts_worked_out(out);
    return out;
  }
  if (!front_only) sort_rounds(more);
  // The coins' held rounds that `more` ends with, unchanged: rounds of different coins never
  // tie, so the held list from the first of them on (past every kept round `adjust` changes)
  // stays as it is, and every other round of `more` comes before it. A standing round is one of
  // those as long as every round of `more` left comes before it (it is not compared: it is the
  // very round a rebuild of all the coin's fills gives). The rounds behind the walk are the last
  // of a run of standing ones, and `more`'s last round comes before the last one seen: it comes
  // before each of them too, the list being in order.
  const std::size_t all_at = named_at.size() + behind;
  const auto stands_at = [&](std::size_t k) { return k >= named_at.size() || stands[k]; };
  const auto kept_at = [&](std::size_t k) { return k >= named_at.size() || named_at[k] >= adjusted_end; };
  std::size_t same = 0;
  std::size_t left = more.size();
  while (same < all_at) {
    const std::size_t k = all_at - 1 - same;
    if (!kept_at(k)) break;
    if (stands_at(k)) {
      // A run of standing rounds (a coin's settled history, hundreds of rounds) is in round
      // order: those behind the first one `more`'s last round comes before all are, found by
      // halving the run instead of a look at each. The rounds behind the walk all stand and are
      // kept, so the run reaches back at least to the first of them; only the walked ones before
      // it are looked at one by one.
      std::size_t first = std::min(k, named_at.size());
      while (first > 0 && stands_at(first - 1) && kept_at(first - 1)) --first;
      const auto comes_before = [&](std::size_t j) {
        return j >= named_at.size() || left == 0 || round_key_less(more[left - 1], *named_rows[j]);
      };
      std::size_t lo = first, hi = k + 1;  // the first of the run `more` comes before is in [lo, hi]
      while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (comes_before(mid))
          hi = mid;
        else
          lo = mid + 1;
      }
      same += k + 1 - lo;
      if (lo != first) break;
      continue;
    }
    if (left == 0 || !(*named_rows[k] == more[left - 1])) break;
    --left;
    ++same;
  }
  std::size_t cut = same > 0 ? named_at[all_at - same] : held.size();
  if (all_at == 0) {
    // No held round of the coins (an update of positions alone, or of a coin new to the list):
    // the held list stays as it is from the first round that every round of `more` comes
    // before, past every kept round `adjust` changes, found by halving the list in order.
    std::size_t lo = adjusted_end, hi = held.size();
    while (!more.empty() && lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (round_key_less(more.back(), held[mid]))
        hi = mid;
      else
        lo = mid + 1;
    }
    cut = lo;
  }
  more.resize(left);
  // The standing rounds before the cut go into the front as the coins' other rounds do.
  bool standing_moved = false;
  for (std::size_t k = 0; k + same < all_at; ++k)
    if (stands[k]) {
      more.push_back(*named_rows[k]);
      standing_moved = true;
    }
  if (standing_moved) sort_rounds(more);
  // The rounds of each coin the new list holds, from the held list's: the coins' rounds before
  // the cut are gone, `more`'s come in.
  std::optional<CoinRoundCounts> counts;
  if (whole) {
    counts = facts->counts;
    const auto entry = [&](std::string_view coin) -> std::size_t& {
      auto it = std::lower_bound(counts->begin(), counts->end(), coin,
                                 [](const auto& c, std::string_view text) { return c.first < text; });
      if (it == counts->end() || it->first != coin) it = counts->emplace(it, Label(coin), 0);
      return it->second;
    };
    for (std::size_t k = 0; k + same < all_at; ++k) --entry(names[named_name[k]].view());
    for (const RoundTrip& r : more) ++entry(r.coin.view());
    std::erase_if(*counts, [](const auto& c) { return c.second == 0; });
  }
  // The front up to the cut: one pass puts each kept round once into its final place; of equal
  // keys the held round comes first, as in a stable sort of the two lists one after the other.
  std::vector<RoundTrip> front;
  front.reserve(cut + more.size() + kChunkRows);
  auto next = more.begin();
  std::vector<Chunk> chunks;  // the new front's
  // The held chunks before the cut, walked: their kept rounds go into the new front; the held
  // chunks from the first one the cut leaves whole are shared as they are (with their facts).
  std::size_t kept_from = 0;
  for (std::size_t i = 0; kept_from < held_chunks.size(); ++kept_from) {
    const Chunk& chunk = held_chunks[kept_from];
    const std::size_t start = i;
    if (start >= cut) break;
    i += chunk->size();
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
  std::erase_if(chunks, [](const Chunk& c) { return c->empty(); });
  // The held chunks kept, behind the new ones: a part of the held list, in order where it was.
  std::vector<std::shared_ptr<const RoundChunkFacts>> new_facts;
  new_facts.reserve(chunks.size());
  for (const Chunk& c : chunks) new_facts.push_back(round_chunk_facts(c));
  const std::size_t first_kept = chunks.size();
  auto out_facts = std::make_shared<RoundListFacts>();
  // (A held list of one chunk emptied in place keeps none of it.)
  if (held.empty()) kept_from = held_chunks.size();
  ChunkedRows<RoundTrip> out = ChunkedRows<RoundTrip>::with_front(std::move(chunks), held, kept_from);
  if (whole) {
    out_facts->chunks = ChunkFactsList(std::move(new_facts), facts->chunks, kept_from);
  } else {
    // Every held chunk was walked: its facts are those found or worked out on the walk.
    for (std::size_t c = kept_from; c < held_chunks.size(); ++c) new_facts.push_back(held_fact(c));
    out_facts->chunks = ChunkFactsList(std::move(new_facts));
  }
  out_facts->list = out.list();
  bool kept_twap = false;
  if (whole)
    kept_twap = facts->twap_summary;
  else
    for (std::size_t c = kept_from; c < held_chunks.size() && !kept_twap; ++c) kept_twap = held_fact(c)->twap_summary;
  out_facts->know_whole(first_kept, front_only, std::move(counts), kept_twap);
  facts = std::move(out_facts);
  held.clear();
  return out;
}

}  // namespace quillmarch::smart_money::data
