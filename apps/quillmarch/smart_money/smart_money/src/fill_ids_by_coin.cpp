#include <quillmarch/smart_money/fill_ids_by_coin.hpp>

#include <algorithm>

namespace quillmarch::smart_money::data {

namespace {

// The coin's fills change: its carried chart orders (fill_chart_orders.hpp) are no longer theirs.
void forget_chart_orders(SmartMoneySnapshot& s, std::string_view coin) {
  if (const auto it = s.fill_chart_orders.find(coin); it != s.fill_chart_orders.end()) s.fill_chart_orders.erase(it);
}

}  // namespace

void index_fill_id(SmartMoneySnapshot& s, const std::string& coin, std::uint64_t id) {
  forget_chart_orders(s, coin);
  auto it = s.fill_ids_by_coin.find(coin);
  if (it == s.fill_ids_by_coin.end()) it = s.fill_ids_by_coin.emplace(coin, CoinFillIds{}).first;
  // Live fills are mostly newer than all held ones: they go at the end, into the last chunk.
  it->second.insert(id);
}

namespace {

void unindex_fill_id(SmartMoneySnapshot& s, const std::string& coin, std::uint64_t id) {
  forget_chart_orders(s, coin);
  auto it = s.fill_ids_by_coin.find(coin);
  if (it == s.fill_ids_by_coin.end()) return;
  it->second.erase(id);
  if (it->second.empty()) s.fill_ids_by_coin.erase(it);
}

}  // namespace

void reindex_fills_by_coin(SmartMoneySnapshot& s) {
  s.fill_ids_by_coin.clear();
  s.fill_chart_orders.clear();
  // Fills of one coin come in runs: the coin's list is looked up once per run.
  CoinFillIds* last = nullptr;
  const std::string* last_coin = nullptr;
  for (const auto& [id, f] : s.fills) {
    if (!last || *last_coin != f.coin) {
      auto it = s.fill_ids_by_coin.find(f.coin);
      if (it == s.fill_ids_by_coin.end()) it = s.fill_ids_by_coin.emplace(f.coin, CoinFillIds{}).first;
      last = &it->second;
      last_coin = &f.coin.str();
    }
    last->insert(id);  // the table is in identity order: at the end
  }
}

void put_fill(SmartMoneySnapshot& s, std::uint64_t id, CompactFill fill) {
  put_fill(s, id, std::make_shared<const CompactFill>(std::move(fill)));
}

void put_fill(SmartMoneySnapshot& s, std::uint64_t id, SharedFill fill) {
  auto it = s.fills.find(id);
  if (it != s.fills.end()) {
    // The rounds' flat points were found over the fill held before: the next update works out
    // the rounds of every changed coin whole.
    s.round_fold.reset();
    const std::string& held = it->second.coin;
    if (held != fill->coin) {
      unindex_fill_id(s, held, id);
      index_fill_id(s, fill->coin, id);
    } else {
      forget_chart_orders(s, fill->coin);
    }
  } else {
    index_fill_id(s, fill->coin, id);
  }
  s.fills.insert_shared(id, std::move(fill), true);  // a new fill: readers of the old one keep it
}

bool add_fill(SmartMoneySnapshot& s, std::uint64_t id, const CompactFill& fill) {
  if (!s.fills.try_emplace(id, fill).second) return false;
  index_fill_id(s, fill.coin, id);
  return true;
}

bool fill_index_covers(const SmartMoneySnapshot& s) {
  std::size_t n = 0;
  for (const auto& [coin, ids] : s.fill_ids_by_coin) n += ids.size();
  return n == s.fills.size();
}

std::vector<const CompactFill*> indexed_fills_of(const SmartMoneySnapshot& s, std::string_view coin,
                                                 std::vector<std::uint64_t>* ids) {
  std::vector<const CompactFill*> out;
  const auto it = s.fill_ids_by_coin.find(coin);
  if (it == s.fill_ids_by_coin.end()) return out;
  out.reserve(it->second.size());
  if (ids) ids->reserve(it->second.size());
  // The identities ascend: each is searched for from the place of the one before.
  auto from = s.fills.begin();
  for (const std::uint64_t id : it->second) {
    const auto f = s.fills.find_from(from, id);
    if (f == s.fills.end()) continue;
    out.push_back(&f->second);
    if (ids) ids->push_back(id);
    from = f;
  }
  return out;
}

}  // namespace quillmarch::smart_money::data
