#pragma once
// What the replacement of a few coins' rounds must know of each chunk of a rounds list, worked
// out once for a chunk and kept beside it, so that an update reads the chunks' few facts, the
// named coins' rounds and the open rounds instead of every held round (round_chunks.cpp says
// why). A chunk never changes once a list holds it, so its facts hold wherever it appears.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <quillmarch/smart_money/records.hpp>

namespace quillmarch::smart_money::data {

struct RoundChunkFacts {
  // The chunk itself, held so that its address is no other chunk's while its facts are: facts
  // are matched to a chunk by address alone.
  std::shared_ptr<const std::vector<RoundTrip>> rows;
  bool twap_summary = false;           // a TWAP summary round among its rows
  bool in_order = true;                // its rows in round order (`round_key_less`), each pair of neighbours
  bool any_owned = false;              // a label holding its own text among its rows
  std::vector<std::uint32_t> open_at;  // the open rounds' places, ascending
  // Each address the rows' labels read their texts from (an interned text's, or a label's own
  // copy), with the places of the rounds of its text, `places[from, to)` ascending: an interned
  // label's rounds are found without reading a row. A table by the address's hash (open, a
  // power of two of slots, empty ones without an address), so that a lookup reads one or two
  // of its lines: a chunk's facts are rarely still in the cache when the next update reads them.
  struct Coin {
    const char* address = nullptr;
    std::uint32_t from = 0;
    std::uint32_t to = 0;
  };
  std::vector<Coin> coins;
  std::vector<std::uint32_t> places;
  // A row's place in the rounds list's order, as `round_key_less` reads it.
  struct Key {
    std::uint64_t time = 0;
    const std::string* coin = nullptr;  // the label's text, held by the chunk or interned
    bool is_open = false;
  };
  // The keys of rows 0, 1, n - 2 and n - 1 (those there are): rounds next to each other across
  // two chunks are compared without reading a row, unless the coins' rounds are at the edge.
  std::array<Key, 4> edge{};

  // The places of the rounds of `coin` (of its text), ascending.
  std::span<const std::uint32_t> places_of(const Label& coin) const;
  // The slot a lookup of `address` reads first.
  const Coin* slot_for(const char* address) const;
  // The key of row `i`.
  Key key_at(std::uint32_t i) const;
};

RoundChunkFacts::Key round_key_of(const RoundTrip& r);
// Whether a row of key `a` comes before one of key `b` (`round_key_less`).
bool round_keys_less(const RoundChunkFacts::Key& a, const RoundChunkFacts::Key& b);

std::shared_ptr<const RoundChunkFacts> round_chunk_facts(std::shared_ptr<const std::vector<RoundTrip>> rows);

// The rounds of each coin (by text) a list holds, ascending by text; none for a coin without.
using CoinRoundCounts = std::vector<std::pair<Label, std::size_t>>;

// Facts are matched to chunks by place: none of them weighs anything.
struct NoWeight {
  std::size_t operator()(const std::shared_ptr<const RoundChunkFacts>&) const { return 0; }
};
// The facts of a list's chunks, one for one: shared with the facts of the list before as the
// chunks are, so that handing them on costs what the list's front changed.
using ChunkFactsList = kline_overlay::SpinedList<std::shared_ptr<const RoundChunkFacts>, NoWeight>;

// A rounds list's facts, chunk by chunk in the list's order, and facts of the whole list.
struct RoundListFacts {
  ChunkFactsList chunks;

  // Of the whole list, so that a replacement which changes only the list's front need not read
  // the facts of every chunk behind it to know them (round_chunks.cpp). They hold only for the
  // list a replacement handed them out with (`made_for`), held here: that list, or a copy of it.
  ChunkedRows<RoundTrip>::List list;
  bool whole = false;         // whether they are known at all
  bool twap_summary = false;  // a TWAP summary round anywhere
  bool in_order = false;      // every row in round order, each pair of neighbours
  CoinRoundCounts counts;

  bool made_for(const ChunkedRows<RoundTrip>& rounds) const;
  std::size_t count_of(std::string_view coin) const;
  // The whole list's facts from the chunks' facts, but that the chunks from `kept_from` on are
  // held ones kept from a list (in order among themselves where `kept_in_order`; with a TWAP
  // summary among them only where `kept_twap_summary`), and `known_counts` where given.
  void know_whole(std::size_t kept_from, bool kept_in_order, std::optional<CoinRoundCounts> known_counts,
                  bool kept_twap_summary = false);

  // Asks the memory for what a walk at chunk `k` reads a few chunks on (the facts, and the
  // table slot of coin `address`): each chunk's facts are a few reads from memory the walk would
  // otherwise wait on one after the other (on a wallet of 50,000 fills the walk took 70 us an
  // update without it, a third of that waiting on the coin table alone; 30 us with it).
  void prefetch(std::size_t k, const char* address) const;
  // The facts of chunk `k` of a list of `count` chunks, `rows` being that chunk, or none. The
  // list is most often the one these facts were made with; one made from it shares a suffix of
  // its chunks, so the place counted from the end is tried too.
  const std::shared_ptr<const RoundChunkFacts>* find(const std::vector<RoundTrip>* rows, std::size_t k,
                                                     std::size_t count) const;
};

// `rows` (a whole build's rounds list) in the chunks a replacement cuts its new front into, with
// the facts a replacement hands on with its list (`facts`, made for the very list returned). A
// list built whole and then replaced by live updates is so read like any replaced one: the first
// update reads only its front, instead of cutting the whole list into chunks and working out
// every chunk's facts within that one update.
ChunkedRows<RoundTrip> chunked_round_list(std::vector<RoundTrip> rows, std::shared_ptr<const RoundListFacts>& facts);

}  // namespace quillmarch::smart_money::data
