#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money/rounds.hpp>

#include "../src/fill_index.hpp"
#include "../src/round_list_facts.hpp"

namespace {

namespace data = quillmarch::smart_money::data;
using data::RoundTrip;

// Closed rounds of a random result made one after another, ten milliseconds apart, from a test's
// own random source and clock; with `with_orders`, each of two orders.
struct ClosedRounds {
  std::mt19937& rng;
  std::uint64_t& time;
  bool with_orders;
  RoundTrip operator()(const std::string& coin) const {
    RoundTrip r;
    r.coin = coin;
    r.opened_at_ms = time;
    r.closed_at_ms = time + 3;
    r.pnl = static_cast<double>(std::uniform_int_distribution<std::size_t>(0, 8)(rng)) - 4;
    if (with_orders) {
      r.order_ids = {time, time + 1};
      r.order_count = 2;
    }
    time += 10;
    return r;
  }
};

// Random changes to a long rounds list of seven coins, the way rebuilt coins' rounds come back:
// unchanged, the newest one changed, a new newest one, one in the middle changed or gone, a new
// open round; and the market moving other coins' open rounds through `adjust`. The list made each
// time is the plain merge (the other rounds adjusted, the coins' new rounds added, all sorted),
// the list before it never changes, and the list shares most of the one before.
TEST(RoundChunks, ReplacedCoinRoundsIsThePlainMergeAndSharesTheUnchangedChunks) {
  // The last coin's text is too long to be interned: each of its labels holds its own copy.
  const std::vector<std::string> coins{"AAA", "BBB", "CCC", "DDD", "EEE", "@7", std::string(70, 'L')};
  // Every coin holds a position, so that each held open round stands beside the new ones.
  std::map<std::string, data::PositionSnapshot> positions;
  for (const std::string& c : coins) positions[c].coin = c;
  std::mt19937 rng(5);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  std::uint64_t time = 1'000;
  const ClosedRounds closed{rng, time, true};
  const auto open = [&](const std::string& coin) {
    RoundTrip r = closed(coin);
    r.closed_at_ms.reset();
    r.is_open = true;
    return r;
  };
  std::vector<RoundTrip> start;
  for (int i = 0; i < 1'500; ++i) start.push_back(closed(coins[pick(coins.size())]));
  for (const char* c : {"AAA", "CCC", "@7"}) start.push_back(open(c));
  data::sort_rounds(start);
  data::ChunkedRows<RoundTrip> list = start;
  std::shared_ptr<const data::RoundListFacts> facts;
  std::size_t made = 0, kept = 0;
  for (int step = 0; step < 300; ++step) {
    std::vector<std::string_view> named{coins[pick(coins.size())]};
    if (pick(4) == 0 && named[0] != coins[0]) named.push_back(coins[0]);
    std::sort(named.begin(), named.end());
    const auto is_named = [&](const RoundTrip& r) {
      return std::find(named.begin(), named.end(), r.coin.view()) != named.end();
    };
    std::vector<RoundTrip> more;
    for (const RoundTrip& r : list)
      if (is_named(r)) more.push_back(r);
    switch (pick(10)) {
      case 0:
      case 1: break;  // worked out again, the same
      case 2:
      case 3:
        if (!more.empty()) more.front().pnl = static_cast<double>(step);
        break;
      case 4:
      case 5: more.push_back(closed(std::string(named[0]))); break;
      case 6:
        if (!more.empty()) more[pick(more.size())].fees = static_cast<double>(step);
        break;
      case 7:
        if (!more.empty()) more.erase(more.begin() + static_cast<std::ptrdiff_t>(pick(more.size())));
        break;
      default:
        if (std::none_of(more.begin(), more.end(), [](const RoundTrip& r) { return r.is_open; }))
          more.push_back(open(std::string(named[0])));
    }
    const std::string moved = pick(2) ? coins[pick(coins.size())] : std::string();
    const double mark = static_cast<double>(step);
    const auto adjust = [&](RoundTrip& r) {
      if (r.is_open && r.coin == moved) r.pnl = mark;
    };
    std::vector<RoundTrip> want(list.begin(), list.end());
    std::erase_if(want, is_named);
    for (RoundTrip& r : want) adjust(r);
    want.insert(want.end(), more.begin(), more.end());
    data::sort_rounds(want);

    const data::ChunkedRows<RoundTrip> before = list;
    const std::vector<RoundTrip> before_rows(list.begin(), list.end());
    auto replaced = data::replaced_coin_rounds_if_they_stand(list, facts, named, more, adjust, positions);
    ASSERT_TRUE(replaced) << "step " << step;
    data::ChunkedRows<RoundTrip> got = std::move(*replaced);
    ASSERT_EQ(got, want) << "step " << step;
    ASSERT_EQ(got.size(), want.size()) << "step " << step;
    for (std::size_t i = 0; i < want.size(); i += 97) ASSERT_EQ(got[i], want[i]) << "step " << step << " row " << i;
    ASSERT_EQ(before, before_rows) << "step " << step;
    for (const auto& chunk : got.chunks())
      (std::find(before.chunks().begin(), before.chunks().end(), chunk) != before.chunks().end() ? kept : made) +=
          chunk->size();
    list = std::move(got);
  }
  EXPECT_GT(list.chunks().size(), 8u);
  EXPECT_GT(kept, 2 * made);
}

// A named coin's oldest held rounds standing (not in `more`, not compared), as a coin's rounds
// before its last flat point do: the list made is the plain merge of every held round but the
// coins' others with `more`, also where another named coin's new round is older than some of
// them (those standing rounds then go into the front); a coin holding another count of rounds
// than said gives nothing, the list left as it was.
TEST(RoundChunks, StandingRoundsGiveThePlainMerge) {
  const std::vector<std::string> coins{"AAA", "BBB", "CCC", std::string(70, 'L')};
  std::map<std::string, data::PositionSnapshot> positions;
  for (const std::string& c : coins) positions[c].coin = c;
  std::mt19937 rng(11);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  std::uint64_t time = 1'000;
  const auto closed_at = [&](const std::string& coin, std::uint64_t t) {
    RoundTrip r;
    r.coin = coin;
    r.opened_at_ms = t;
    r.closed_at_ms = t + 3;
    r.pnl = static_cast<double>(pick(9)) - 4;
    r.order_ids = {t};
    r.order_count = 1;
    return r;
  };
  std::vector<RoundTrip> start;
  for (int i = 0; i < 900; ++i, time += 10) start.push_back(closed_at(coins[pick(coins.size())], time));
  data::sort_rounds(start);
  data::ChunkedRows<RoundTrip> list = start;
  std::shared_ptr<const data::RoundListFacts> facts;
  std::size_t fronts_past_standing = 0;
  for (int step = 0; step < 200; ++step) {
    std::vector<std::string_view> named{coins[pick(coins.size())]};
    if (pick(2) == 0 && named[0] != coins[1]) named.push_back(coins[1]);
    std::sort(named.begin(), named.end());
    const std::string_view first = named[pick(named.size())];  // the coin with standing rounds
    std::vector<RoundTrip> of_first, more;
    for (const RoundTrip& r : list) (r.coin.view() == first ? of_first : more).push_back(r);
    std::erase_if(
        more, [&](const RoundTrip& r) { return std::find(named.begin(), named.end(), r.coin.view()) == named.end(); });
    // Of the coin's rounds (newest first), all but its newest few stand.
    const std::size_t redone = std::min(of_first.size(), pick(4));
    more.insert(more.end(), of_first.begin(), of_first.begin() + static_cast<std::ptrdiff_t>(redone));
    if (!more.empty() && pick(2) == 0) more.front().pnl = static_cast<double>(step);
    time += 10;
    more.push_back(closed_at(std::string(first), time));
    // Another named coin's new round, older than some standing ones.
    std::uint64_t oldest_redone = time;
    for (std::size_t k = 0; k < redone; ++k) oldest_redone = std::min(oldest_redone, *of_first[k].opened_at_ms);
    const bool older = named.size() > 1 && pick(3) == 0 && of_first.size() > redone + 2;
    if (older) {
      const std::string_view other = named[0] == first ? named[1] : named[0];
      more.push_back(closed_at(std::string(other), *of_first[redone + 2].opened_at_ms + 1));
      ++fronts_past_standing;
    }
    std::vector<data::StandingRounds> standing(named.size());
    for (std::size_t c = 0; c < named.size(); ++c)
      if (named[c] == first) standing[c] = {of_first.size() - redone, of_first.size()};
    const auto is_named = [&](const RoundTrip& r) {
      return std::find(named.begin(), named.end(), r.coin.view()) != named.end();
    };
    std::vector<RoundTrip> want;
    std::vector<RoundTrip> rows(list.begin(), list.end());
    for (const RoundTrip& r : rows)
      if (!is_named(r)) want.push_back(r);
    want.insert(want.end(), of_first.begin() + static_cast<std::ptrdiff_t>(redone), of_first.end());
    want.insert(want.end(), more.begin(), more.end());
    data::sort_rounds(want);
    const auto none = [](RoundTrip&) {};
    // A count that is not the coin's gives nothing.
    if (step % 10 == 0) {
      std::vector<data::StandingRounds> wrong = standing;
      for (auto& w : wrong)
        if (w.standing > 0) ++w.held;
      if (std::any_of(wrong.begin(), wrong.end(), [](const auto& w) { return w.standing > 0; })) {
        const data::ChunkedRows<RoundTrip> before = list;
        EXPECT_FALSE(data::replaced_coin_rounds_if_they_stand(list, facts, named, more, none, positions, wrong));
        ASSERT_EQ(list, before) << "step " << step;
      }
    }
    auto replaced = data::replaced_coin_rounds_if_they_stand(list, facts, named, more, none, positions, standing);
    ASSERT_TRUE(replaced) << "step " << step;
    ASSERT_EQ(*replaced, want) << "step " << step;
    list = std::move(*replaced);
  }
  EXPECT_GT(fronts_past_standing, 10u);
}

// The replacement by its contract, walked the plain way: where the rounds not of the coins are
// out of order, the list sorted whole (no held chunk kept); else the held list from the first of
// the coins' held rounds that the sorted `more` ends with unchanged (behind every other open
// round `adjust` changes) stays as it is, in the held chunks from there, and the rest is sorted
// before it; where the coins have no held round, the held list from the first round past every
// changed open one that every round of `more` comes before. (Where the coins' held rounds alone
// are out of order, that can differ from sorting everything: the kept tail is taken as it
// stands.)
struct ByContract {
  std::vector<RoundTrip> rows;
  std::vector<const std::vector<RoundTrip>*> kept;
  bool all_in_order = true;
  bool others_in_order = true;
};
template <class Named, class Adjust>
ByContract replacement_by_contract(const data::ChunkedRows<RoundTrip>& held, const Named& is_named,
                                   std::vector<RoundTrip> more, const Adjust& adjust) {
  const std::vector<RoundTrip> rows(held.begin(), held.end());
  ByContract out;
  out.all_in_order = std::is_sorted(rows.begin(), rows.end(), data::round_key_less);
  std::vector<std::size_t> named_at;
  std::size_t adjusted_end = 0;
  const RoundTrip* last = nullptr;
  bool& in_order = out.others_in_order;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (is_named(rows[i])) {
      named_at.push_back(i);
      continue;
    }
    if (last && data::round_key_less(rows[i], *last)) in_order = false;
    last = &rows[i];
    RoundTrip q = rows[i];
    adjust(q);
    if (!(q == rows[i])) adjusted_end = i + 1;
  }
  data::sort_rounds(more);
  std::size_t same = 0;
  while (in_order && same < named_at.size() && same < more.size() &&
         named_at[named_at.size() - 1 - same] >= adjusted_end &&
         rows[named_at[named_at.size() - 1 - same]] == more[more.size() - 1 - same])
    ++same;
  std::size_t cut = same > 0 ? named_at[named_at.size() - same] : rows.size();
  if (in_order && named_at.empty()) {
    // No held round of the coins: kept from the first round past every changed open one that
    // every round of `more` comes before.
    cut = adjusted_end;
    while (cut < rows.size() && !more.empty() && !data::round_key_less(more.back(), rows[cut])) ++cut;
  }
  for (std::size_t i = 0; i < cut; ++i)
    if (!is_named(rows[i])) adjust(out.rows.emplace_back(rows[i]));
  out.rows.insert(out.rows.end(), more.begin(), more.end() - static_cast<std::ptrdiff_t>(same));
  data::sort_rounds(out.rows);
  out.rows.insert(out.rows.end(), rows.begin() + static_cast<std::ptrdiff_t>(cut), rows.end());
  std::size_t start = 0;
  for (const auto& chunk : held.chunks()) {
    if (in_order && start >= cut) out.kept.push_back(chunk.get());
    start += chunk->size();
  }
  return out;
}

// The facts of a whole list handed out with it, against the list's rows: its chunks one for one,
// whether a TWAP summary is among the rows, whether all are in order, and each coin's rounds.
void expect_whole_facts_hold(const data::ChunkedRows<RoundTrip>& list, const data::RoundListFacts& facts) {
  ASSERT_TRUE(facts.whole);
  ASSERT_TRUE(facts.made_for(list));
  const std::vector<RoundTrip> rows(list.begin(), list.end());
  EXPECT_EQ(facts.twap_summary,
            std::any_of(rows.begin(), rows.end(), [](const RoundTrip& r) { return r.twap_summary; }));
  EXPECT_EQ(facts.in_order, std::is_sorted(rows.begin(), rows.end(), data::round_key_less));
  std::map<std::string, std::size_t> counts;
  for (const RoundTrip& r : rows) ++counts[r.coin.str()];
  const data::CoinRoundCounts want(counts.begin(), counts.end());
  EXPECT_EQ(facts.counts, want);
}

// Random held lists cut into random chunks, several coins (one text too long to be interned, so
// that rows of one coin hold labels of different addresses), open rounds, rounds out of order
// (of the named coins only, or of the others), now and then a TWAP summary (which stands beside
// the other coins' new rounds only where the caller says the other coins' summaries stand, never
// beside its own coin's) or an open perp round without a position; each list replaced again and again with the facts
// the last replacement handed out, none, facts of another list laid out alike, facts of the list the held one was made
// from (stale: most of its chunks are the held list's too), or facts whose one chunk was edited
// after. Each result is the replacement by its contract (the plain merge where the whole list is
// in order), shares exactly the held chunks the contract keeps and comes with facts of its own
// chunks and of the whole new list; where a held round cannot stand, nothing, with the list and
// its facts left as they were.
TEST(RoundChunks, ChunkFactsGiveThePlainMergeWhateverFactsAreHeld) {
  const std::vector<std::string> pool{"AAA", "BB", "CCCC", "@7", std::string(70, 'L'), "ZZ"};
  std::mt19937 rng(11);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  std::uint64_t time = 1'000;
  const auto round_of = [&](const std::string& coin, bool is_open) {
    RoundTrip r;
    r.coin = coin;
    if (pick(4) != 0) time += 10;  // else the time of the round before: a tie the coin breaks
    r.opened_at_ms = time;
    if (!is_open) r.closed_at_ms = time + 3;
    r.is_open = is_open;
    r.pnl = static_cast<double>(pick(9)) - 4;
    r.order_ids = {time, time + 1};
    r.order_count = 2;
    return r;
  };
  // Chunks of random sizes, small ones among them (a chunk of the named coins' rounds alone).
  const auto chunked = [&](const std::vector<RoundTrip>& rows) {
    std::vector<data::ChunkedRows<RoundTrip>::Chunk> chunks;
    for (std::size_t at = 0; at < rows.size();) {
      const std::size_t n = std::min(rows.size() - at, pick(3) == 0 ? 1 + pick(4) : 1 + pick(200));
      chunks.push_back(std::make_shared<std::vector<RoundTrip>>(rows.begin() + static_cast<std::ptrdiff_t>(at),
                                                                rows.begin() + static_cast<std::ptrdiff_t>(at + n)));
      at += n;
    }
    return data::ChunkedRows<RoundTrip>::of_chunks(std::move(chunks));
  };
  const auto chunk_set = [](const data::ChunkedRows<RoundTrip>& l) {
    std::vector<const std::vector<RoundTrip>*> out;
    for (const auto& c : l.chunks()) out.push_back(c.get());
    return out;
  };
  int merged = 0, refused = 0, sorted_whole = 0, disordered_named = 0;
  for (int trial = 0; trial < 100; ++trial) {
    std::vector<std::string> coins(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(3 + pick(4)));
    std::map<std::string, data::PositionSnapshot> positions;
    for (const std::string& c : coins)
      if (c != "@7") positions[c].coin = c;  // a spot round stands without a position
    std::vector<RoundTrip> rows;
    const std::size_t n = 1 + pick(900);
    for (std::size_t i = 0; i < n; ++i) rows.push_back(round_of(coins[pick(coins.size())], false));
    for (std::size_t k = pick(3); k > 0; --k) rows.push_back(round_of(coins[pick(coins.size())], true));
    data::sort_rounds(rows);
    // Open rounds of one coin at most once each.
    std::vector<std::string> open_coins;
    std::erase_if(rows, [&](const RoundTrip& r) {
      if (!r.is_open) return false;
      if (std::find(open_coins.begin(), open_coins.end(), r.coin.str()) != open_coins.end()) return true;
      open_coins.push_back(r.coin.str());
      return false;
    });
    std::string swapped;  // a coin of a round out of its place
    switch (pick(12)) {
      case 0: rows[pick(rows.size())].twap_summary = true; break;
      case 1:
        if (!open_coins.empty() && open_coins[0] != "@7") positions.erase(open_coins[0]);
        break;
      case 2:
      case 3:
      case 4:
        if (rows.size() > 1) {
          const std::size_t a = pick(rows.size() - 1);
          std::swap(rows[a], rows[a + 1 + pick(std::min<std::size_t>(rows.size() - a - 1, 30))]);
          swapped = rows[a].coin.str();
        }
        break;
      default: break;
    }
    data::ChunkedRows<RoundTrip> list = chunked(rows);
    std::shared_ptr<const data::RoundListFacts> facts, stale;
    for (int step = 0; step < 12; ++step) {
      SCOPED_TRACE(testing::Message() << "trial " << trial << " step " << step);
      std::vector<std::string_view> named{step == 0 && !swapped.empty() && pick(2) ? swapped
                                                                                   : coins[pick(coins.size())]};
      if (pick(3) == 0) named.push_back(coins[pick(coins.size())]);  // perhaps the same twice
      const auto is_named = [&](const RoundTrip& r) {
        return std::find(named.begin(), named.end(), r.coin.view()) != named.end();
      };
      std::vector<RoundTrip> more;
      for (const RoundTrip& r : list)
        if (is_named(r) && !r.twap_summary) more.push_back(r);
      switch (pick(6)) {
        case 0: break;
        case 1:
          if (!more.empty()) more.front().pnl = static_cast<double>(100 + step);
          break;
        case 2: more.push_back(round_of(std::string(named[0]), false)); break;
        case 3:
          if (!more.empty()) more.erase(more.begin() + static_cast<std::ptrdiff_t>(pick(more.size())));
          break;
        case 4:
          if (!more.empty()) more[pick(more.size())].fees = static_cast<double>(step);
          break;
        default:
          if (std::none_of(more.begin(), more.end(), [](const RoundTrip& r) { return r.is_open; }))
            more.push_back(round_of(std::string(named[0]), true));
      }
      const std::string moved = pick(2) ? coins[pick(coins.size())] : std::string();
      const auto adjust = [&](RoundTrip& r) {
        if (r.is_open && r.coin == moved) r.pnl = static_cast<double>(step);
      };
      // The facts the list is replaced with.
      std::shared_ptr<const data::RoundListFacts> given = facts;
      switch (pick(6)) {
        case 0: given = nullptr; break;  // a list made elsewhere
        case 3: given = stale; break;    // of the list before (none at first)
        case 1: {
          // Facts of another list, laid out chunk for chunk alike but of other rows: those a
          // replacement that keeps every chunk hands out.
          std::vector<RoundTrip> other_rows;
          for (std::size_t i = 0; i < list.size(); ++i) other_rows.push_back(round_of(coins[0], false));
          data::sort_rounds(other_rows);
          std::vector<data::ChunkedRows<RoundTrip>::Chunk> others;
          auto from = other_rows.begin();
          for (const auto& c : list.chunks()) {
            others.push_back(
                std::make_shared<std::vector<RoundTrip>>(from, from + static_cast<std::ptrdiff_t>(c->size())));
            from += static_cast<std::ptrdiff_t>(c->size());
          }
          data::ChunkedRows<RoundTrip> other = data::ChunkedRows<RoundTrip>::of_chunks(others);
          std::shared_ptr<const data::RoundListFacts> other_facts;
          auto same =
              data::replaced_coin_rounds_if_they_stand(other, other_facts, {coins[0]}, other_rows, adjust, positions);
          ASSERT_TRUE(same);
          ASSERT_EQ(same->chunks(), others);
          given = other_facts;
          break;
        }
        case 2:
          // The list edited as one array (its front round's coin changed): only the facts hold
          // the chunks besides, so the edit must not change a chunk they describe.
          if (!list.empty() && list.chunks().size() == 1 && !list.front().is_open) {
            RoundTrip& front = list.edit().front();
            front.coin = coins[pick(coins.size())];
          }
          break;
        default: break;  // the facts of the last replacement
      }

      const bool with_twaps = pick(2) == 0;
      const bool stands = std::none_of(list.begin(), list.end(), [&](const RoundTrip& r) {
        return (r.twap_summary && !with_twaps) ||
               (r.is_open && !data::is_spot_coin(r.coin) && !positions.contains(r.coin));
      });
      std::vector<RoundTrip> plain(list.begin(), list.end());
      std::erase_if(plain, is_named);
      for (RoundTrip& r : plain) adjust(r);
      plain.insert(plain.end(), more.begin(), more.end());
      data::sort_rounds(plain);
      const ByContract want = replacement_by_contract(list, is_named, more, adjust);
      // A list in order is replaced by the plain merge.
      if (want.all_in_order) {
        ASSERT_EQ(want.rows, plain);
      }

      const data::ChunkedRows<RoundTrip> before = list;
      const std::vector<RoundTrip> before_rows(list.begin(), list.end());
      std::shared_ptr<const data::RoundListFacts> out_facts = given;
      auto replaced =
          data::replaced_coin_rounds_if_they_stand(list, out_facts, named, more, adjust, positions, {}, with_twaps);
      ASSERT_EQ(before, before_rows);
      if (!stands) {
        ASSERT_FALSE(replaced);
        EXPECT_EQ(chunk_set(list), chunk_set(before));
        EXPECT_EQ(out_facts, given);
        ++refused;
        break;
      }
      ASSERT_TRUE(replaced);
      ASSERT_EQ(*replaced, want.rows);
      std::vector<const std::vector<RoundTrip>*> kept;
      const auto held_chunks = chunk_set(before);
      for (const auto* c : chunk_set(*replaced))
        if (std::find(held_chunks.begin(), held_chunks.end(), c) != held_chunks.end()) kept.push_back(c);
      ASSERT_EQ(kept, want.kept);
      sorted_whole += !want.others_in_order;
      disordered_named += want.others_in_order && !want.all_in_order;
      ASSERT_TRUE(out_facts);
      ASSERT_EQ(out_facts->chunks.size(), replaced->chunks().size());
      for (std::size_t k = 0; k < out_facts->chunks.size(); ++k)
        ASSERT_EQ(out_facts->chunks[k]->rows.get(), replaced->chunks()[k].get());
      expect_whole_facts_hold(*replaced, *out_facts);
      ++merged;
      list = std::move(*replaced);
      stale = facts;
      facts = out_facts;
    }
  }
  // Each way through was taken.
  EXPECT_GT(merged, 300);
  EXPECT_GT(refused, 3);
  EXPECT_GT(sorted_whole, 3);
  EXPECT_GT(disordered_named, 3);
}

// Named coins' oldest rounds standing (left out of `more`, with the count the coin holds, now and
// then a wrong one), over lists in order and, now and then, out of it: each replacement with the
// facts the last one handed out (whose whole-list facts let it walk only the list's front), none,
// stale ones, or those of another list laid out alike gives exactly what the walk over the whole
// list gives without facts: the same rows, the same held chunks kept and new chunks as long, and
// facts of the whole new list that hold.
TEST(RoundChunks, CarriedListFactsGiveTheWholeWalksResult) {
  // "Q" is rare: a few rounds far apart, the newest of them deep in the list.
  const std::vector<std::string> coins{"AAA", "BB", "@7", std::string(70, 'L'), "ZZ", "Q"};
  std::map<std::string, data::PositionSnapshot> positions;
  for (const std::string& c : coins)
    if (c != "@7") positions[c].coin = c;
  std::mt19937 rng(23);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  std::uint64_t time = 1'000;
  const auto round_of = [&](const std::string& coin, bool is_open) {
    RoundTrip r;
    r.coin = coin;
    if (pick(4) != 0) time += 10;
    r.opened_at_ms = time;
    if (!is_open) r.closed_at_ms = time + 3;
    r.is_open = is_open;
    r.pnl = static_cast<double>(pick(9)) - 4;
    r.order_ids = {time};
    r.order_count = 1;
    return r;
  };
  const auto layout = [](const data::ChunkedRows<RoundTrip>& got, const data::ChunkedRows<RoundTrip>& held) {
    std::vector<std::pair<const void*, std::size_t>> out;  // a kept chunk's address, else none; its rows
    for (const auto& c : got.chunks()) {
      const bool kept = std::find(held.chunks().begin(), held.chunks().end(), c) != held.chunks().end();
      out.emplace_back(kept ? c.get() : nullptr, c->size());
    }
    return out;
  };
  int fronts = 0, whole_walks = 0, refused = 0, sorted_whole = 0;
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<RoundTrip> rows;
    for (std::size_t i = 0, n = 300 + pick(1'200); i < n; ++i)
      rows.push_back(round_of(coins[pick(50) == 0 ? 5 : pick(5)], false));
    for (const std::string& c : coins)
      if (pick(2)) rows.push_back(round_of(c, true));
    data::sort_rounds(rows);
    if (pick(8) == 0) std::swap(rows[pick(rows.size())], rows[pick(rows.size())]);
    data::ChunkedRows<RoundTrip> list = data::ChunkedRows<RoundTrip>(std::move(rows));
    std::shared_ptr<const data::RoundListFacts> facts, stale;
    for (int step = 0; step < 25; ++step) {
      SCOPED_TRACE(testing::Message() << "trial " << trial << " step " << step);
      std::vector<std::string_view> named{coins[pick(coins.size())]};
      if (pick(3) == 0) named.push_back(coins[pick(coins.size())]);
      std::sort(named.begin(), named.end());
      named.erase(std::unique(named.begin(), named.end()), named.end());
      // Of each named coin, its oldest rounds stand; the rest come back, perhaps changed.
      std::vector<data::StandingRounds> standing(named.size());
      std::vector<RoundTrip> more;
      for (std::size_t c = 0; c < named.size(); ++c) {
        std::vector<RoundTrip> of_coin;
        for (const RoundTrip& r : list)
          if (r.coin.view() == named[c]) of_coin.push_back(r);
        const std::size_t redone = pick(3) == 0 ? of_coin.size() : std::min(of_coin.size(), pick(6));
        standing[c] = {of_coin.size() - redone, of_coin.size() + (pick(15) == 0 ? 1 : 0)};
        more.insert(more.end(), of_coin.begin(), of_coin.begin() + static_cast<std::ptrdiff_t>(redone));
      }
      switch (pick(6)) {
        case 0:
          if (!more.empty()) more[pick(more.size())].pnl = static_cast<double>(100 + step);
          break;
        case 1: more.push_back(round_of(std::string(named[0]), false)); break;
        case 2:
          if (!more.empty()) more.erase(more.begin() + static_cast<std::ptrdiff_t>(pick(more.size())));
          break;
        case 3:
          // The oldest gone: a held round older than every one of `more` that does not stand.
          if (!more.empty()) more.erase(std::max_element(more.begin(), more.end(), data::round_key_less));
          break;
        default: break;
      }
      const std::string moved = pick(2) ? coins[pick(coins.size())] : std::string();
      const auto adjust = [&](RoundTrip& r) {
        if (r.is_open && r.coin == moved) r.pnl = static_cast<double>(step);
      };
      std::shared_ptr<const data::RoundListFacts> given = facts;
      switch (pick(6)) {
        case 0: given = nullptr; break;
        case 1: given = stale; break;
        case 2: {
          // Another list's facts, its chunks as long as the held ones, its rows one coin's.
          std::vector<data::ChunkedRows<RoundTrip>::Chunk> others;
          for (const auto& c : list.chunks()) {
            auto o = std::make_shared<std::vector<RoundTrip>>();
            for (std::size_t i = 0; i < c->size(); ++i) o->push_back(round_of(coins[1], false));
            others.push_back(std::move(o));
          }
          data::ChunkedRows<RoundTrip> other = data::ChunkedRows<RoundTrip>::of_chunks(others);
          std::shared_ptr<const data::RoundListFacts> other_facts;
          const std::vector<RoundTrip> other_rows(other.begin(), other.end());
          ASSERT_TRUE(
              data::replaced_coin_rounds_if_they_stand(other, other_facts, {coins[1]}, other_rows, adjust, positions));
          given = other_facts;
          break;
        }
        default: break;
      }
      data::ChunkedRows<RoundTrip> plain_list = list;
      std::shared_ptr<const data::RoundListFacts> plain_facts;
      auto want =
          data::replaced_coin_rounds_if_they_stand(plain_list, plain_facts, named, more, adjust, positions, standing);
      const data::ChunkedRows<RoundTrip> before = list;
      std::shared_ptr<const data::RoundListFacts> out_facts = given;
      const bool front_only = given && given->made_for(list) && given->in_order;
      auto got = data::replaced_coin_rounds_if_they_stand(list, out_facts, named, more, adjust, positions, standing);
      ASSERT_EQ(got.has_value(), want.has_value());
      if (!got) {
        EXPECT_EQ(out_facts, given);
        ASSERT_EQ(list.chunks(), before.chunks());
        ++refused;
        continue;
      }
      ASSERT_EQ(*got, *want);
      ASSERT_EQ(layout(*got, before), layout(*want, before));
      expect_whole_facts_hold(*got, *out_facts);
      (front_only ? fronts : whole_walks) += 1;
      std::vector<RoundTrip> others;
      for (const RoundTrip& r : before)
        if (std::find(named.begin(), named.end(), r.coin.view()) == named.end()) others.push_back(r);
      sorted_whole += !std::is_sorted(others.begin(), others.end(), data::round_key_less);
      stale = facts;
      facts = out_facts;
      list = std::move(*got);
    }
  }
  // Each way through was taken.
  EXPECT_GT(fronts, 300);
  EXPECT_GT(whole_walks, 100);
  EXPECT_GT(refused, 20);
  EXPECT_GT(sorted_whole, 3);
}

// A coin's only round far behind the front, gone from the coin's new rounds, beside another
// coin whose rounds stand from near the front on: the walk of the front goes on to it (the facts
// say the coin has a round not yet seen), and the new list is without it, as the whole walk gives.
TEST(RoundChunks, TheFrontWalkGoesOnToACoinsRoundThatDoesNotStand) {
  const std::map<std::string, data::PositionSnapshot> positions;
  std::vector<RoundTrip> rows;
  for (std::uint64_t i = 0; i < 1'000; ++i) {
    RoundTrip& r = rows.emplace_back();
    r.coin = i == 700 ? "Q" : "A";
    r.opened_at_ms = 100'000 - 10 * i;
    r.closed_at_ms = *r.opened_at_ms + 3;
  }
  const auto none = [](RoundTrip&) {};
  // A list of chunks with the facts of the whole list, as a replacement hands them out.
  std::vector<data::ChunkedRows<RoundTrip>::Chunk> chunks;
  for (std::size_t at = 0; at < rows.size(); at += 100)
    chunks.push_back(std::make_shared<std::vector<RoundTrip>>(rows.begin() + static_cast<std::ptrdiff_t>(at),
                                                              rows.begin() + static_cast<std::ptrdiff_t>(at + 100)));
  data::ChunkedRows<RoundTrip> list = data::ChunkedRows<RoundTrip>::of_chunks(chunks);
  std::shared_ptr<const data::RoundListFacts> facts;
  std::vector<RoundTrip> of_a(rows.begin(), rows.end());
  std::erase_if(of_a, [](const RoundTrip& r) { return r.coin != "A"; });
  auto made = data::replaced_coin_rounds_if_they_stand(list, facts, {"A"}, of_a, none, positions);
  ASSERT_TRUE(made);
  ASSERT_GT(made->chunks().size(), 5u);
  ASSERT_TRUE(facts->made_for(*made));
  list = std::move(*made);

  const std::vector<std::string_view> named{"A", "Q"};
  const std::vector<data::StandingRounds> standing{{of_a.size() - 2, of_a.size()}, {0, 1}};
  const std::vector<RoundTrip> more(of_a.begin(), of_a.begin() + 2);
  data::ChunkedRows<RoundTrip> plain_list = list;
  std::shared_ptr<const data::RoundListFacts> plain_facts;
  auto want = data::replaced_coin_rounds_if_they_stand(plain_list, plain_facts, named, more, none, positions, standing);
  auto got = data::replaced_coin_rounds_if_they_stand(list, facts, named, more, none, positions, standing);
  ASSERT_TRUE(want);
  ASSERT_TRUE(got);
  // (Compared whole, not printed: a thousand rounds.)
  EXPECT_TRUE(*got == of_a);
  EXPECT_TRUE(*got == *want);
}

// Lists whose coin's rounds alone are out of their places, at a chunk's first or last row or
// inside a chunk, are in order for the replacement: its tail is kept. Rounds of other coins out
// of order across a chunk of the coin's rounds alone are not, and the list is sorted whole.
TEST(RoundChunks, OnlyTheOtherCoinsRoundsDecideWhetherTheHeldListIsInOrder) {
  using Rows = std::vector<std::pair<const char*, std::uint64_t>>;  // coin, close time
  const struct {
    const char* name;
    std::vector<Rows> chunks;
    bool others_in_order;
  } cases[] = {
      {"coin's round first in a chunk",
       {{{"B", 100}}, {{"A", 200}, {"B", 90}}, {{"B", 80}, {"A", 70}}, {{"A", 50}}},
       true},
      {"coin's round last in a chunk", {{{"B", 100}, {"A", 5}}, {{"B", 90}}, {{"B", 80}}}, true},
      {"inside a chunk", {{{"B", 100}, {"A", 10}, {"A", 200}, {"B", 90}}, {{"A", 5}}, {{"B", 3}}}, true},
      {"others across a chunk of the coin's alone", {{{"B", 100}}, {{"A", 95}}, {{"B", 200}, {"A", 1}}}, false},
  };
  const std::map<std::string, data::PositionSnapshot> positions;
  const auto is_named = [](const RoundTrip& r) { return r.coin == "A"; };
  const auto adjust = [](RoundTrip&) {};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<data::ChunkedRows<RoundTrip>::Chunk> chunks;
    std::vector<RoundTrip> more;
    for (const Rows& rows : c.chunks) {
      auto chunk = std::make_shared<std::vector<RoundTrip>>();
      for (const auto& [coin, time] : rows) {
        RoundTrip& r = chunk->emplace_back();
        r.coin = coin;
        r.opened_at_ms = time - 1;
        r.closed_at_ms = time;
        if (is_named(r)) more.push_back(r);
      }
      chunks.push_back(std::move(chunk));
    }
    data::ChunkedRows<RoundTrip> held = data::ChunkedRows<RoundTrip>::of_chunks(chunks);
    const ByContract want = replacement_by_contract(held, is_named, more, adjust);
    ASSERT_EQ(want.others_in_order, c.others_in_order);
    ASSERT_FALSE(want.all_in_order);
    // The coin's tail comes back unchanged: chunks are kept unless the list is sorted whole.
    ASSERT_EQ(want.kept.empty(), !c.others_in_order);
    const data::ChunkedRows<RoundTrip> before = held;
    std::shared_ptr<const data::RoundListFacts> facts;
    auto got = data::replaced_coin_rounds_if_they_stand(held, facts, {"A"}, more, adjust, positions);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, want.rows);
    std::vector<const std::vector<RoundTrip>*> kept;
    for (const auto& chunk : got->chunks())
      if (std::find(before.chunks().begin(), before.chunks().end(), chunk) != before.chunks().end())
        kept.push_back(chunk.get());
    EXPECT_EQ(kept, want.kept);
  }
}

// A list built whole, cut as a replacement cuts its new front (one chunk up to two chunks' rows,
// else a first one of one to two chunks' rows and whole ones behind it), with facts of exactly
// that list, as a replacement hands them on: short and long lists, one out of order, some with a
// TWAP summary, of another coin or of the replaced coin, which stands or is replaced only where
// the replacement is told the list is the TWAP merge's. A replacement given those facts gives what
// one given none gives, chunk for chunk.
TEST(RoundChunks, AWholeBuiltListIsCutAsAReplacementCutsItsFront) {
  const std::vector<std::string> coins{"AAA", "BB", std::string(70, 'L')};
  std::map<std::string, data::PositionSnapshot> positions;
  for (const std::string& c : coins) positions[c].coin = c;
  const struct {
    std::size_t rows;
    bool swapped = false;     // two rows out of order
    int twap = -1;            // the row that is a TWAP summary, if any
    bool with_twaps = false;  // as the replacement is told
    std::size_t first;        // the first chunk's rows (none without rows)
    std::size_t whole;        // the chunks of 128 rows behind it
  } cases[] = {
      {0, false, -1, false, 0, 0},      {1, false, -1, false, 1, 0},        {256, false, -1, false, 256, 0},
      {257, false, -1, false, 129, 1},  {3'000, false, -1, false, 184, 22}, {3'000, true, -1, false, 184, 22},
      {700, false, 400, false, 188, 4}, {700, false, 400, true, 188, 4},    {700, false, 399, true, 188, 4},
  };
  const auto no_adjust = [](RoundTrip&) {};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows" << (c.swapped ? ", out of order" : "")
                                    << (c.twap >= 0 ? ", a TWAP summary at " + std::to_string(c.twap) : "")
                                    << (c.with_twaps ? ", beside TWAP summaries" : ""));
    std::vector<RoundTrip> rows;
    for (std::size_t i = 0; i < c.rows; ++i) {
      RoundTrip& r = rows.emplace_back();
      r.coin = coins[i % coins.size()];
      r.is_open = i < coins.size();
      r.opened_at_ms = 1'000'000 - 10 * i;
      if (!r.is_open) r.closed_at_ms = *r.opened_at_ms + 3;
    }
    if (c.swapped) std::swap(rows[1'000], rows[2'000]);
    if (c.twap >= 0) rows[static_cast<std::size_t>(c.twap)].twap_summary = true;
    std::shared_ptr<const data::RoundListFacts> facts;
    const data::ChunkedRows<RoundTrip> list = data::chunked_round_list(rows, facts);
    std::vector<std::size_t> sizes, want_sizes(c.whole + 1, 128);
    for (const auto& chunk : list.chunks()) sizes.push_back(chunk->size());
    want_sizes.front() = c.first;
    if (c.rows == 0) want_sizes.clear();
    EXPECT_EQ(sizes, want_sizes);
    ASSERT_TRUE(list == rows);
    ASSERT_TRUE(facts);
    expect_whole_facts_hold(list, *facts);
    ASSERT_EQ(facts->chunks.size(), list.chunks().size());
    for (std::size_t k = 0; k < list.chunks().size(); ++k)
      EXPECT_EQ(facts->chunks[k]->rows.get(), list.chunks()[k].get()) << "chunk " << k;
    if (rows.empty()) continue;
    // The coin's rounds again, with one new one.
    std::vector<RoundTrip> more;
    for (const RoundTrip& r : rows)
      if (r.coin == coins[0]) more.push_back(r);
    RoundTrip& fresh = more.emplace_back(more.back());
    fresh.opened_at_ms = 2'000'000;
    fresh.closed_at_ms = 2'000'003;
    data::ChunkedRows<RoundTrip> plain_list = list, given_list = list;
    std::shared_ptr<const data::RoundListFacts> plain_facts, given_facts = facts;
    const auto want = data::replaced_coin_rounds_if_they_stand(plain_list, plain_facts, {coins[0]}, more, no_adjust,
                                                               positions, {}, c.with_twaps);
    const auto got = data::replaced_coin_rounds_if_they_stand(given_list, given_facts, {coins[0]}, more, no_adjust,
                                                              positions, {}, c.with_twaps);
    ASSERT_EQ(got.has_value(), want.has_value());
    // Row 399 is of the replaced coin (every third row is), row 400 of another.
    EXPECT_EQ(got.has_value(), c.twap < 0 || c.with_twaps);
    if (!got) continue;
    EXPECT_TRUE(*got == *want);
    EXPECT_EQ(got->chunks().size(), want->chunks().size());
    for (std::size_t k = 0; k < got->chunks().size() && k < want->chunks().size(); ++k)
      EXPECT_EQ(got->chunks()[k]->size(), want->chunks()[k]->size()) << "chunk " << k;
    expect_whole_facts_hold(*got, *given_facts);
  }
}

// The list reads as the rows of its chunks in order, by iterator and by place.
TEST(RoundChunks, AChunkedListReadsAsItsRowsInOrder) {
  using Rows = data::ChunkedRows<int>;
  const Rows list = Rows::of_chunks({std::make_shared<std::vector<int>>(std::vector<int>{1, 2}), nullptr,
                                     std::make_shared<std::vector<int>>(), std::make_shared<std::vector<int>>(1, 3),
                                     std::make_shared<std::vector<int>>(std::vector<int>{4, 5, 6})});
  const std::vector<int> want{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(list, want);
  EXPECT_EQ(list.chunks().size(), 3u);
  ASSERT_EQ(list.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(list[i], want[i]) << i;
    EXPECT_EQ(*(list.begin() + static_cast<std::ptrdiff_t>(i)), want[i]) << i;
    EXPECT_EQ(list.end() - (list.begin() + static_cast<std::ptrdiff_t>(i)), static_cast<std::ptrdiff_t>(6 - i));
  }
  EXPECT_EQ(*(list.end() - 1), 6);
  EXPECT_EQ(std::lower_bound(list.begin(), list.end(), 4) - list.begin(), 3);
  Rows edited = list;
  edited.push_back(7);
  EXPECT_EQ(list, want);
  EXPECT_EQ(edited.chunks().size(), 1u);
  EXPECT_EQ(edited, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
}

// A chunk's facts against a scan of its rows: random chunks of a few coins (one text too long to
// be interned, so that its rows hold labels of different addresses), open rounds, TWAP
// summaries and rows out of order now and then; each coin's places asked with a label of its
// own, and a coin the chunk does not hold.
TEST(RoundChunks, AChunksFactsAreThoseOfAScanOfItsRows) {
  using Label = decltype(RoundTrip::coin);
  const std::vector<std::string> pool{"AAA", "BB", "@7", std::string(70, 'L'), "ZZ"};
  std::mt19937 rng(23);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    auto rows = std::make_shared<std::vector<RoundTrip>>();
    std::uint64_t time = 1'000;
    const std::size_t coins = 1 + pick(pool.size() - 1);  // the last coin never held
    for (std::size_t n = pick(8) == 0 ? pick(3) : pick(300); n > 0; --n) {
      RoundTrip& r = rows->emplace_back();
      r.coin = pool[pick(coins)];
      r.is_open = pick(6) == 0;
      r.twap_summary = pick(150) == 0;
      time += pick(12) == 0 ? 0 : 10;
      r.opened_at_ms = pick(25) == 0 ? time - 500 : time;
      if (!r.is_open) r.closed_at_ms = time + 3;
    }
    const auto f = data::round_chunk_facts(rows);
    const std::vector<RoundTrip>& rs = *rows;
    std::vector<std::uint32_t> open_at;
    for (std::uint32_t i = 0; i < rs.size(); ++i)
      if (rs[i].is_open) open_at.push_back(i);
    EXPECT_EQ(f->open_at, open_at);
    EXPECT_EQ(f->twap_summary, std::any_of(rs.begin(), rs.end(), [](const RoundTrip& r) { return r.twap_summary; }));
    EXPECT_EQ(f->in_order, std::is_sorted(rs.begin(), rs.end(), data::round_key_less));
    for (const std::string& coin : pool) {
      std::vector<std::uint32_t> want;
      for (std::uint32_t i = 0; i < rs.size(); ++i)
        if (rs[i].coin == coin) want.push_back(i);
      const Label label(coin);
      const auto got = f->places_of(label);
      EXPECT_EQ(std::vector<std::uint32_t>(got.begin(), got.end()), want) << coin;
      // Each row's own label finds the same places.
      for (std::uint32_t i : want) {
        const auto own = f->places_of(rs[i].coin);
        ASSERT_EQ(std::vector<std::uint32_t>(own.begin(), own.end()), want) << coin << " row " << i;
      }
    }
    for (std::uint32_t i = 0; i < rs.size(); ++i) {
      const auto key = f->key_at(i);
      ASSERT_EQ(key.time, data::round_key_of(rs[i]).time) << i;
      ASSERT_EQ(*key.coin, rs[i].coin.str()) << i;
      ASSERT_EQ(key.is_open, rs[i].is_open) << i;
    }
  }
}

// Lists made of new chunks before another list's chunks from a random place on, again and again
// from any of the lists made lately (so that several share one run of chunks behind their own),
// now and then copied and the copy changed: each list holds exactly its chunks, one for one, and
// reads as their rows by iterator and by place, whatever was made from it or of its copies later.
TEST(RoundChunks, ListsMadeOnAnotherListsChunksShareThemAndStayAsTheyWere) {
  using Rows = data::ChunkedRows<int>;
  std::mt19937 rng(3);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  int next = 0;
  const auto chunk = [&] {
    auto c = std::make_shared<std::vector<int>>();
    for (std::size_t n = pick(5) == 0 ? 0 : 1 + pick(9); n > 0; --n) c->push_back(next++);
    return c;
  };
  struct Held {
    Rows list;
    std::vector<Rows::Chunk> chunks;  // the list's, none empty
  };
  const auto expect_holds = [](const Held& h) {
    ASSERT_EQ(h.list.chunks().size(), h.chunks.size());
    std::vector<int> rows;
    for (std::size_t k = 0; k < h.chunks.size(); ++k) {
      ASSERT_EQ(h.list.chunks()[k], h.chunks[k]) << "chunk " << k;
      rows.insert(rows.end(), h.chunks[k]->begin(), h.chunks[k]->end());
    }
    ASSERT_EQ(h.list, rows);
    ASSERT_EQ(h.list.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(h.list[i], rows[i]) << "row " << i;
      ASSERT_EQ(*(h.list.begin() + static_cast<std::ptrdiff_t>(i)), rows[i]) << "row " << i;
    }
    if (!rows.empty()) {
      ASSERT_EQ(*(h.list.end() - 1), rows.back());
    }
  };
  std::vector<Held> held;
  std::size_t longest = 0, deep = 0;  // chunks of the longest list; lists made from far behind a front
  {
    std::vector<Rows::Chunk> chunks;
    for (int k = 0; k < 40; ++k) chunks.push_back(chunk());
    Held h{Rows::of_chunks(chunks), {}};
    for (const auto& c : chunks)
      if (!c->empty()) h.chunks.push_back(c);
    held.push_back(std::move(h));
  }
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    const Held& from = held[held.size() - 1 - pick(std::min<std::size_t>(held.size(), 6))];
    // Mostly a few new chunks over the newest few, as an update makes them; now and then many,
    // or the list from far behind its front on.
    const std::size_t at =
        pick(12) == 0 ? pick(from.chunks.size() + 1) : pick(std::min<std::size_t>(3, from.chunks.size() + 1));
    std::vector<Rows::Chunk> front;
    for (std::size_t n = pick(8) == 0 ? pick(30) : pick(3); n > 0; --n) front.push_back(chunk());
    deep += at > 16;
    Held made{Rows::with_front(front, from.list, at), {}};
    for (const auto& c : front)
      if (!c->empty()) made.chunks.push_back(c);
    made.chunks.insert(made.chunks.end(), from.chunks.begin() + static_cast<std::ptrdiff_t>(at), from.chunks.end());
    if (pick(10) == 0) {
      // A copy changed: it is one array of its own, the list it was copied from as it was.
      Rows copy = made.list;
      copy.push_back(-1);
      ASSERT_EQ(copy.chunks().size(), 1u);
      ASSERT_EQ(copy.back(), -1);
    }
    longest = std::max(longest, made.chunks.size());
    held.push_back(std::move(made));
    if (held.size() > 12) held.erase(held.begin());
    for (const Held& h : held) expect_holds(h);
  }
  // Long enough to hold chunks behind the front, and made from there.
  EXPECT_GT(longest, 40u);
  EXPECT_GT(deep, 5u);
}

// A list changed after a copy of it was taken (a snapshot's copy, or the chart's list of its
// rows): the copy keeps the rows it was taken with, whether the list was one chunk it made
// itself (changed in place only while nobody else holds it) or many; and a list emptied and
// filled again holds the rows it was given.
TEST(RoundChunks, AChangedListLeavesItsCopiesAsTheyWere) {
  using Rows = data::ChunkedRows<int>;
  const auto one_chunk = [] { return Rows(std::vector<int>{1, 2, 3}); };
  const auto chunks = [] {
    return Rows::of_chunks({std::make_shared<std::vector<int>>(std::vector<int>{1}),
                            std::make_shared<std::vector<int>>(std::vector<int>{2, 3})});
  };
  struct Case {
    const char* name;
    Rows (*make)();
    bool chart;  // the copy is the chart's list, else a copy of the list
  };
  const Case cases[] = {{"one chunk, copied", +one_chunk, false},
                        {"one chunk, handed to the chart", +one_chunk, true},
                        {"chunks, copied", +chunks, false},
                        {"chunks, handed to the chart", +chunks, true}};
  const std::vector<int> was{1, 2, 3};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rows list = c.make();
    const Rows copy = c.chart ? Rows() : list;
    const data::ChunkedRows<int>::List chart = c.chart ? list.list() : data::ChunkedRows<int>::List();
    list.push_back(4);
    list.edit()[0] = 9;
    EXPECT_EQ(list, (std::vector<int>{9, 2, 3, 4}));
    if (c.chart) {
      EXPECT_TRUE(std::equal(chart.begin(), chart.end(), was.begin(), was.end()));
    } else {
      EXPECT_EQ(copy, was);
    }
  }
  Rows list;
  list.push_back(1);
  list.erase(list.begin());
  EXPECT_TRUE(list.empty());
  list.push_back(2);
  list.push_back(3);
  EXPECT_EQ(list, (std::vector<int>{2, 3}));
}

// A long list replaced again and again as live updates replace it: new rounds at the front (some
// updates many of them), now and then a coin whose only round is far behind the front (the new
// list made of the rows up to there). Each list is the plain merge, comes with facts of exactly
// its chunks, and the lists before it and the charts' lists taken of them keep their rows.
TEST(RoundChunks, ALongListsReplacementsLeaveTheListsBeforeAndTheChartsListsAsTheyWere) {
  const std::vector<std::string> coins{"AAA", "BBB", "CCC", "DDD"};
  std::map<std::string, data::PositionSnapshot> positions;
  std::mt19937 rng(17);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  std::uint64_t time = 1'000;
  const ClosedRounds closed{rng, time, false};
  std::vector<RoundTrip> start;
  start.push_back(closed("OLD"));  // a coin's only round, soon far behind the front
  for (int i = 0; i < 3'000; ++i) start.push_back(closed(coins[pick(coins.size())]));
  data::sort_rounds(start);
  data::ChunkedRows<RoundTrip> list = start;
  std::shared_ptr<const data::RoundListFacts> facts;
  struct Held {
    data::ChunkedRows<RoundTrip> list;
    data::ChunkedRows<RoundTrip>::List chart;
    std::vector<RoundTrip> rows;
  };
  std::vector<Held> held;
  const auto no_adjust = [](RoundTrip&) {};
  for (int step = 0; step < 100; ++step) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    const std::string coin = step % 20 == 19 ? "OLD" : coins[pick(coins.size())];
    const std::vector<std::string_view> named{coin};
    std::vector<RoundTrip> more;
    for (const RoundTrip& r : list)
      if (r.coin == coin) more.push_back(r);
    if (coin == "OLD") {
      more.front().pnl = static_cast<double>(step);
    } else {
      for (std::size_t n = pick(6) == 0 ? 100 + pick(300) : pick(4); n > 0; --n) more.push_back(closed(coin));
    }
    std::vector<RoundTrip> want(list.begin(), list.end());
    std::erase_if(want, [&](const RoundTrip& r) { return r.coin == coin; });
    want.insert(want.end(), more.begin(), more.end());
    data::sort_rounds(want);

    held.push_back({list, list.list(), {list.begin(), list.end()}});
    if (held.size() > 6) held.erase(held.begin());
    auto replaced = data::replaced_coin_rounds_if_they_stand(list, facts, named, more, no_adjust, positions);
    ASSERT_TRUE(replaced);
    ASSERT_EQ(*replaced, want);
    ASSERT_TRUE(facts && facts->made_for(*replaced));
    ASSERT_EQ(facts->chunks.size(), replaced->chunks().size());
    for (std::size_t k = 0; k < facts->chunks.size(); ++k)
      ASSERT_EQ(facts->chunks[k]->rows.get(), replaced->chunks()[k].get()) << "chunk " << k;
    expect_whole_facts_hold(*replaced, *facts);
    list = std::move(*replaced);
    for (const Held& h : held) {
      ASSERT_EQ(h.list, h.rows);
      ASSERT_TRUE(std::equal(h.chart.begin(), h.chart.end(), h.rows.begin(), h.rows.end()));
    }
  }
  EXPECT_GT(list.chunks().size(), 40u);
}

}  // namespace
