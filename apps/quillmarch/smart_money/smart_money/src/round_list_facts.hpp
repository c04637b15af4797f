#pragma once
// What the replacement of a few coins' rounds must know of each chunk of a rounds list, worked
// out once for a chunk and kept beside it, so that an update reads the chunks' few facts, the
// named coins' rounds and the open rounds instead of every held round (round_chunks.cpp says
// why). A chunk never changes once a list holds it, so its facts hold wherever it appears.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <quillmarch/smart_money/records.hpp>

namespace quillmarch::smart_money::data {

struct RoundChunkFacts {
  bool twap_summary = false;           // a TWAP summary round among its rows
  bool in_order = true;                // its rows in round order (`round_key_less`), each pair of neighbours
  std::vector<std::uint32_t> open_at;  // the open rounds' places, ascending
  // Each coin's rounds: `places[from, to)`, ascending; the coins in their texts' byte order.
  struct Coin {
    std::uint32_t from = 0;
    std::uint32_t to = 0;
  };
  std::vector<Coin> coins;
  std::vector<std::uint32_t> places;
  // Each address the rows' labels read their texts from (an interned text's, or a label's own
  // copy), ascending, with its coin in `coins`: an interned label is found without reading a row.
  std::vector<std::pair<const char*, std::uint32_t>> addresses;
  bool any_owned = false;  // a label holding its own text among the rows

  // The places of the rounds of `coin` (of its text) among `rows`, the chunk these facts are of.
  std::span<const std::uint32_t> places_of(const std::vector<RoundTrip>& rows, const Label& coin) const;
};

RoundChunkFacts round_chunk_facts(const std::vector<RoundTrip>& rows);

// A rounds list's facts, chunk by chunk in the list's order. Each entry holds its chunk, so that
// the chunk's address is never another's while its facts are held: facts are matched to a chunk
// by address alone.
struct RoundListFacts {
  struct Chunk {
    std::shared_ptr<const std::vector<RoundTrip>> rows;
    std::shared_ptr<const RoundChunkFacts> facts;
  };
  std::vector<Chunk> chunks;

  // The facts of chunk `k` of a list of `count` chunks, `rows` being that chunk, or none. The
  // list is most often the one these facts were made with; one made from it shares a suffix of
  // its chunks, so the place counted from the end is tried too.
  const std::shared_ptr<const RoundChunkFacts>* find(const std::vector<RoundTrip>* rows, std::size_t k,
                                                     std::size_t count) const;
};

}  // namespace quillmarch::smart_money::data
