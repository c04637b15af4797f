/*
 * Checks a catalog snapshot stage by stage and returns the first failure it meets. Early stages
 * check the manifest and the identities; later ones recompute references, window metrics, indexes
 * and counts from the records and compare them with what is stored. A shared set of curated facts
 * is handed through the stages in order, so that later ones can use record numbers instead of
 * looking texts up again. When those facts do not apply, the same comparisons are made from the
 * snapshot alone. Much of the work uses views and pointers into the snapshot, which must not
 * change during a check.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include <quillmarch/smart_money_search/catalog/validate.hpp>
#include <unicode_text/unicode_text.hpp>

#include "snapshot_counts.hpp"
#include "text_rules.hpp"
#include "validate_detail.hpp"

namespace quillmarch::smart_money_search::catalog::validate {

using namespace schema;

namespace {

// Whether the text holds a byte that a control character could begin with: one below 0x20,
// 0x7F, or 0xC2 (the lead byte of U+0080 to U+00BF). Eight bytes at a time; a word test may
// answer yes for a word that holds none, never no for one that does.
bool may_hold_control(std::string_view s) {
  // One repeated byte in each constant lets arithmetic on a single word act on eight bytes at
  // once.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  // Flags the top bit of bytes smaller than n. A byte 0x1F minus 0x20 borrows and sets its top
  // bit, while 0x41 minus 0x20 leaves 0x21 and does not. The ~w term drops bytes that had the top
  // bit set before, so UTF-8 bytes from 0x80 up are not taken for small ones.
  const auto below = [](std::uint64_t w, std::uint64_t n) { return (w - kOnes * n) & ~w & kHighs; };
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w = 0;
    // The text may start at any address, and memcpy reads the word without needing alignment.
    std::memcpy(&w, s.data() + i, sizeof w);
    // The XOR turns a byte equal to the wanted value into 0, so asking for bytes below 1 finds
    // exact matches of 0x7F and 0xC2.
    if (below(w, 0x20) | below(w ^ (kOnes * 0x7F), 1) | below(w ^ (kOnes * 0xC2), 1)) return true;
  }
  // The last zero to seven bytes do not fill a word and are tested singly, here without false
  // alarms.
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F || c == 0xC2) return true;
  }
  return false;
}

bool has_control(std::string_view s) {
  // Most texts hold no such byte at all, and are done with before the exact walk.
  if (!may_hold_control(s)) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < s.size()) {
      // C2 followed by A0 or more is an ordinary character, such as the no-break space, so the
      // second byte decides. C2 as the very last byte is not counted as a control character.
      const auto n = static_cast<unsigned char>(s[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return true;
    }
  }
  return false;
}

// Whether trimming would leave the (non-empty) text as it is. A text that begins and ends with
// a visible ASCII character has no White_Space at either end, and most texts do.
bool nothing_to_trim(std::string_view s) {
  // Bytes of non-ASCII characters fail this test whether char is signed or not: they are either
  // negative or above 0x7F. Such texts go on to the full trim.
  const auto visible = [](char c) { return c > 0x20 && c < 0x7F; };
  return (visible(s.front()) && visible(s.back())) || unicode_text::trim(s).size() == s.size();
}

bool bounded_text(std::string_view s, std::size_t max) {
  // The order matters: nothing_to_trim reads the first and last character and so needs the
  // emptiness test before it. The costlier scan for control characters runs last. The maximum is
  // in bytes, not characters.
  return !s.empty() && s.size() <= max && nothing_to_trim(s) && !has_control(s);
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

Result<void> check_manifest(const CatalogSnapshot& s) {
  const auto& m = s.manifest;
  if (m.schema_version != 1) return fail("catalog schema 版本不兼容: " + std::to_string(m.schema_version));
  if (auto r = validate_snapshot_id(m.snapshot_id); !r) return r;
  // Equal times are accepted; only data newer than the moment of generation is refused.
  if (m.generated_at_ms < m.data_cutoff_ms) return fail("catalog generated_at_ms 早于 data_cutoff_ms");
  const auto& e = m.engines;
  // Versions must match exactly, so a newer engine version is refused just as an older one is.
  if (e.catalog != 1 || e.normalizer != 1 || e.profile != 1 || e.index != 1 || e.analysis_run_schema != 1 ||
      e.analysis_run_engine != 3)
    return fail("catalog 引擎版本不兼容");
  bool kinds[12] = {};
  std::unordered_set<std::string_view> paths;
  for (const auto& a : m.artifacts) {
    const auto k = static_cast<std::size_t>(a.kind);
    if (kinds[k]) return fail("manifest artifact kind 重复: " + std::string(artifact_kind_info(a.kind).display_name));
    kinds[k] = true;
    // Paths must be relative. The ".." test looks for the two dots anywhere, so a name like "a..b"
    // is refused as well. The insert comes last and doubles as the duplicate test, since it
    // reports failure when the path is already in the set.
    if (a.path.empty() || a.path.front() == '/' || a.path.find("..") != std::string::npos ||
        !paths.insert(a.path).second)
      return fail("manifest artifact 路径无效或重复: " + a.path);
    // The fingerprint must be written as 64 lower-case hexadecimal digits. Only its form is
    // checked here, not whether it matches the artifact's content.
    if (a.fingerprint_algorithm != "sha256-v1" || a.fingerprint.size() != 64 ||
        !std::all_of(a.fingerprint.begin(), a.fingerprint.end(), is_lower_hex))
      return fail("manifest artifact 指纹无效: " + a.path);
  }
  // The completeness report has to name the same snapshot as the manifest, so a report from
  // another snapshot cannot be paired with it.
  if (s.completeness.schema_version != 1 || s.completeness.snapshot_id != m.snapshot_id)
    return fail("completeness 与 manifest 版本或 snapshot_id 不一致");
  return {};
}

Result<void> check_wallets(const CatalogSnapshot& s) {
  const WalletRecord* prev = nullptr;
  for (const auto& w : s.wallets) {
    const std::string_view a = w.address;
    // The length test stands before the digit test because begin() + 2 is valid only for a text of
    // at least two characters. The wallet id and the address must be the same text.
    const bool identity = w.wallet_id == w.address && a.size() == 42 && a.starts_with("0x") &&
                          std::all_of(a.begin() + 2, a.end(), is_lower_hex);
    if (!identity) return fail("catalog 钱包身份无效: " + w.address);
    // One strict comparison with the previous wallet catches both wrong order and duplicates, as
    // equal ids are not less than each other.
    if (prev && !(prev->wallet_id < w.wallet_id)) return fail("wallets 未严格按 wallet_id 排序或存在重复");
    if (w.first_observed_at_ms && w.last_observed_at_ms && *w.first_observed_at_ms > *w.last_observed_at_ms)
      return fail("wallet observed 时间倒置: " + w.wallet_id);
    // Searching for a neighbour pair with left >= right finds disorder and repeats in one pass: a,
    // c, c fails at its second pair. Lists with fewer than two entries pass.
    if (std::adjacent_find(w.source_refs.begin(), w.source_refs.end(), std::greater_equal<>()) != w.source_refs.end())
      return fail("wallet source_refs 未排序去重: " + w.wallet_id);
    prev = &w;
  }
  return {};
}

Result<void> check_markets(const CatalogSnapshot& s) {
  const MarketRecord* prev = nullptr;
  for (const auto& m : s.markets) {
    // The identity is derived again from raw_coin by the function that market_record uses, and the
    // stored fields are then compared with it.
    auto id = canonical_market_identity(m.raw_coin);
    if (!id) return std::unexpected(std::move(id.error()));
    const auto colon = m.raw_coin.find(':');
    const std::string_view dex =
        colon == std::string::npos ? std::string_view("main") : std::string_view(m.raw_coin).substr(0, colon);
    // Comparing raw_coin with its canonical form also refuses outer spaces, which the derivation
    // would trim away unnoticed. The display symbol is free text, only barred from being empty or
    // holding control characters.
    const bool ok = m.network == "mainnet" && m.venue == "hyperliquid" && m.market_kind == "perpetual" &&
                    m.dex == dex && m.raw_coin == id->raw_coin && !m.display_symbol.empty() &&
                    !has_control(m.display_symbol) && m.market_id == id->market_id;
    if (!ok) return fail("catalog market 身份无效: " + m.market_id);
    if (prev && !(prev->market_id < m.market_id)) return fail("markets 未严格按 market_id 排序或存在重复");
    prev = &m;
  }
  return {};
}

}  // namespace

Result<void> validate_snapshot_id(std::string_view id) {
  const auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  };
  // Dots are allowed, but not "." alone and not two in a row: "v1.2" passes and "v1..2" fails. The
  // accepted set holds no slash, so an id cannot contain a path separator.
  if (id.empty() || id.size() > 128 || id == "." || id.find("..") != std::string_view::npos ||
      !std::all_of(id.begin(), id.end(), allowed))
    return fail("无效 catalog snapshot_id: " + std::string(id));
  return {};
}

bool valid_source_ref(std::string_view text) { return bounded_text(text, 2048); }
bool valid_optional_source_text(std::string_view text) { return bounded_text(text, 256); }

bool agrees(double a, double b) noexcept {
  // The tolerance is relative for large values and fixed at 1e-8 once both magnitudes are at most
  // 1. Around 1000000 a difference of 0.01 is still accepted, while around 0.5 only 0.00000001 is.
  // NaN agrees with nothing, as the comparison is then false.
  return std::fabs(a - b) <= 1e-8 * std::max({std::fabs(a), std::fabs(b), 1.0});
}

Result<void> validate_counts(const CatalogSnapshot& s) {
  // The stored counts are compared as a whole with freshly taken ones, so a single differing
  // member fails both the manifest and the report test alike.
  const CatalogCounts c = catalog::detail::snapshot_counts(s);
  if (s.manifest.counts != c || s.completeness.counts != c)
    return fail("manifest/completeness counts 与 snapshot 内容不一致");
  return {};
}

Result<void> validate_profiles(const CatalogSnapshot& s) {
  // These sets hold views of the snapshot's own strings, so ids are looked up without being
  // copied.
  std::unordered_set<std::string_view> wallets, markets, edges;
  wallets.reserve(s.wallets.size());
  markets.reserve(s.markets.size());
  edges.reserve(s.wallet_market_profiles.size());
  for (const auto& w : s.wallets) wallets.insert(w.wallet_id);
  for (const auto& m : s.markets) markets.insert(m.market_id);
  // A range with a missing end cannot be inverted and passes; equal ends pass too.
  const auto inverted = [](const std::optional<std::uint64_t>& a, const std::optional<std::uint64_t>& b) {
    return a && b && *a > *b;
  };
  const auto ascending = [](const std::vector<std::string>& v) {
    return std::adjacent_find(v.begin(), v.end(), std::greater_equal<>()) == v.end();
  };
  const auto finite = [](const std::optional<double>& v) { return !v || std::isfinite(*v); };
  // NaN fails both comparisons and is refused here even without the separate finite test.
  const auto ratio = [](const std::optional<double>& v) { return !v || (*v >= 0.0 && *v <= 1.0); };
  const WalletMarketProfile* prev = nullptr;
  for (std::size_t i = 0; i < s.wallet_market_profiles.size(); ++i) {
    const auto& p = s.wallet_market_profiles[i];
    // Ordinals must equal positions, because the indexes refer to profiles by these numbers.
    if (p.ordinal != i) return fail("profile ordinal 不连续");
    if (!wallets.contains(p.wallet_id) || !markets.contains(p.market_id)) return fail("profile 引用不存在的钱包或市场");
    // The edge id is recomputed from the two ids, and the insert reports an edge seen before.
    if (p.edge_id != edge_id(p.wallet_id, p.market_id) || !edges.insert(p.edge_id).second)
      return fail("profile edge_id 无效或重复");
    // The tied pair compares wallets first and markets only for equal wallets. This strict order
    // keeps each wallet's profiles together, which by_wallet_index needs.
    if (prev && !(std::tie(prev->wallet_id, prev->market_id) < std::tie(p.wallet_id, p.market_id)))
      return fail("profiles 未严格按 wallet/market 排序");
    if (inverted(p.coverage.requested_from_ms, p.coverage.requested_through_ms))
      return fail("profile requested coverage 时间范围倒置");
    if (inverted(p.coverage.observed_from_ms, p.coverage.observed_through_ms))
      return fail("profile observed coverage 时间范围倒置");
    if (!ascending(p.source_refs) || !ascending(p.analysis_run_ids)) return fail("profile 集合字段未排序去重");
    // References and run ids must pair up one to one at the same position. This works because both
    // lists are ascending, and a common prefix does not change the order of what follows it. With
    // refs_ok already false the loop does not run, so unequal lengths are never indexed.
    bool refs_ok = !p.analysis_run_ids.empty() && p.source_refs.size() == p.analysis_run_ids.size();
    for (std::size_t k = 0; refs_ok && k < p.source_refs.size(); ++k)
      refs_ok = p.source_refs[k] == std::string(kAnalysisRunRefPrefix) + p.analysis_run_ids[k];
    if (!refs_ok || p.windows.empty()) return fail("profile 必须且只能引用 AnalysisRun，并至少包含一个本地窗口");
    const WalletMarketWindowSummary* prev_window = nullptr;
    for (const auto& w : p.windows) {
      // Window codes must ascend strictly, which also rules out two windows with the same code. A
      // code of nothing but spaces counts as empty.
      if (unicode_text::trim(w.window_code).empty() || (prev_window && !(prev_window->window_code < w.window_code)))
        return fail("profile window 为空、重复或未排序");
      if (inverted(w.sample_from_ms, w.sample_through_ms)) return fail("profile window 时间范围倒置");
      // Each optional metric is tested through one list, so a new floating-point member of the
      // window has to be added here to be covered.
      for (const auto* v : {&w.realized_pnl, &w.fee, &w.net_pnl, &w.gross_profit, &w.gross_loss, &w.profit_factor,
                            &w.win_rate, &w.wilson_lower_bound, &w.max_drawdown, &w.volume, &w.return_on_capital})
        if (!finite(*v)) return fail("catalog 指标含非有限数值");
      if (!ratio(w.win_rate) || !ratio(w.wilson_lower_bound)) return fail("profile window 比率不在 0..=1");
      if (w.wins && w.losses && w.closed_rounds) {
        // The sum saturates, since a wrapped one could happen to equal the stored number of
        // rounds.
        const std::uint64_t sum = *w.wins > UINT64_MAX - *w.losses ? UINT64_MAX : *w.wins + *w.losses;
        if (sum != *w.closed_rounds) return fail("profile window wins + losses 与 closed_rounds 不一致");
      }
      // The relation is checked only when all three values are present.
      // validate_local_analysis_facts later insists on their presence.
      if (w.realized_pnl && w.fee && w.net_pnl && !agrees(*w.realized_pnl - *w.fee, *w.net_pnl))
        return fail("profile window net_pnl 与 realized_pnl - fee 不一致");
      prev_window = &w;
    }
    prev = &p;
  }
  return {};
}

namespace {

// A wallet source reference the profiles and the curated records call for, held as views: a
// profile's reference as it stands, or a curated record's as the shared prefix ("hyperdash:",
// the snapshot id and ":"), its scope, ":" and its source reference. Nothing is joined: the
// references are ordered and compared piece by piece as if they were.
struct ExpectedRef {
  std::string_view whole;  // a profile's reference
  std::string_view scope;  // with `ref`, a curated record's
  std::string_view ref;
  // Tells which of the fields above apply; the others stay empty.
  bool curated = false;
};

// Compares texts made of consecutive pieces, byte by byte as std::string compares.
int compare_pieces(std::span<const std::string_view> x, std::span<const std::string_view> y) {
  // i and j number the current piece on each side, and at_x and at_y are the offsets within those
  // pieces.
  std::size_t i = 0, j = 0, at_x = 0, at_y = 0;
  // Each turn first steps past used-up pieces, including empty ones, then compares the longest
  // stretch both sides hold in one piece. For "ab", "c" against "a", "bd" the stretches are a with
  // a, b with b, then c with d, so the first text is smaller.
  for (;;) {
    while (i < x.size() && at_x == x[i].size()) ++i, at_x = 0;
    while (j < y.size() && at_y == y[j].size()) ++j, at_y = 0;
    // When both texts end together the result is 0. When only x has ended it is -1, so a text
    // sorts before a longer one that starts with it.
    if (i == x.size() || j == y.size()) return (i == x.size() ? 0 : 1) - (j == y.size() ? 0 : 1);
    const std::size_t n = std::min(x[i].size() - at_x, y[j].size() - at_y);
    if (const int c = std::string_view(x[i]).substr(at_x, n).compare(y[j].substr(at_y, n)); c != 0) return c;
    at_x += n;
    at_y += n;
  }
}

// Sorts a wallet's references, a few dozen that mostly come in ascending runs (a scope's
// references in record order): the runs are found first and merged, so references already in
// order are compared once each and not sorted again. Whether two references compared equal:
// equal references end up side by side and are always compared with each other on the way
// (in their run or where their runs merge), so without any, no neighbours need comparing.
template <class Compare>
bool sort_by_runs(std::span<ExpectedRef> refs, Compare compare, std::vector<ExpectedRef>& scratch,
                  std::vector<std::size_t>& starts) {
  // Collects whether two references compared equal in either phase; the caller needs it to know if
  // repeats have to be skipped.
  bool equal = false;
  starts.clear();
  starts.push_back(0);
  for (std::size_t i = 1; i < refs.size(); ++i) {
    const int c = compare(refs[i - 1], refs[i]);
    // Only a descent opens a new run, so equal neighbours stay within one.
    if (c > 0) starts.push_back(i);
    equal = equal || c == 0;
  }
  if (starts.size() == 1) return equal;
  // The closing bound makes each run the stretch between two neighbouring entries.
  starts.push_back(refs.size());
  scratch.resize(refs.size());
  // Each pass merges neighbouring runs in pairs until one is left. Bounds 0, 3, 5, 9 describe
  // three runs; the first pass leaves 0, 5, 9 and the second 0, 9.
  while (starts.size() > 2) {
    std::size_t kept = 0;
    for (std::size_t r = 0; r + 1 < starts.size(); r += 2) {
      const std::size_t a = starts[r], b = starts[r + 1];
      // With an odd number of runs the last has no partner. The second run is then empty, the
      // merge loop is skipped, and the run is copied over unchanged.
      const std::size_t c = r + 2 < starts.size() ? starts[r + 2] : b;
      std::size_t i = a, j = b, out = a;
      while (i < b && j < c) {
        const int x = compare(refs[j], refs[i]);
        equal = equal || x == 0;
        // On a tie the left run goes first, which keeps equal references in their earlier order.
        scratch[out++] = x < 0 ? refs[j++] : refs[i++];
      }
      // At most one of the two runs still has elements at this point, so one of these copies moves
      // nothing.
      std::copy(refs.begin() + i, refs.begin() + b, scratch.begin() + out);
      std::copy(refs.begin() + j, refs.begin() + c, scratch.begin() + out + (b - i));
      // The new bounds overwrite the old list from its front. At most half as many have been
      // written as read, so no bound is lost before its turn.
      starts[kept++] = a;
    }
    starts[kept++] = refs.size();
    starts.resize(kept);
    // The scratch array was sized to exactly this wallet's references, so copying all of it brings
    // back nothing left over from another wallet.
    std::copy(scratch.begin(), scratch.end(), refs.begin());
  }
  return equal;
}

// Each wallet's references: the profiles' and the curated records' gathered wallet by wallet
// into one array (counted first), each wallet's put in order and compared with its list. With
// the curated facts, a record's catalog wallet is known by number.
Result<void> wallet_sources(const CatalogSnapshot& s, const detail::CuratedFacts* facts) {
  const std::size_t n = s.wallets.size();
  boost::unordered_flat_map<std::string_view, std::uint32_t, std::hash<std::string_view>> number;
  number.reserve(n);
  // A repeated id keeps the number of its first wallet, because emplace does not replace an
  // existing entry.
  for (std::size_t i = 0; i < n; ++i) number.emplace(s.wallets[i].wallet_id, static_cast<std::uint32_t>(i));
  // Profiles and records come wallet by wallet: a wallet just found is not looked up again.
  const std::string* last = nullptr;
  std::uint32_t last_number = 0;
  const auto find = [&](const std::string& wallet, std::string_view normal) -> std::optional<std::uint32_t> {
    // The shortcut compares the text as the record holds it, while the table is searched with the
    // normal form. That way a run of records with the same unusual spelling also avoids further
    // searches.
    if (last && wallet == *last) return last_number;
    const auto it = number.find(normal);
    if (it == number.end()) return std::nullopt;
    // Remembered only after a successful search, so a failed one leaves the previous pair intact.
    // The pointer refers to a string inside the snapshot.
    last = &wallet;
    last_number = it->second;
    return last_number;
  };
  std::vector<std::uint32_t> count(n + 1, 0);
  std::vector<std::uint32_t> profile_wallet(s.wallet_market_profiles.size());
  for (std::size_t i = 0; i < s.wallet_market_profiles.size(); ++i) {
    const auto& p = s.wallet_market_profiles[i];
    const auto w = find(p.wallet_id, p.wallet_id);
    if (!w) return fail("profile 引用不存在的钱包");
    // The number is kept for the second pass, which puts the references in place without searching
    // again.
    profile_wallet[i] = *w;
    count[*w] += static_cast<std::uint32_t>(p.source_refs.size());
  }
  std::string prefix;
  std::vector<std::uint32_t> record_wallet;
  if (s.hyperdash) {
    const auto& records = s.hyperdash->records;
    prefix = std::string(kHyperdashRefPrefix) + s.hyperdash->source_snapshot_id + ":";
    record_wallet.resize(records.size());
    // The facts are used only if the memberships matched and there is one fact per record, because
    // the loop indexes them by record position.
    const bool known = facts && facts->memberships_match && facts->records.size() == records.size();
    last = nullptr;
    std::string lowered;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const auto& r = records[i];
      std::optional<std::uint32_t> w;
      if (known) {
        // The fact gives the curated wallet's number, and catalog_wallet translates it to the
        // position in the snapshot's wallets. A wallet missing from the catalog leaves w empty and
        // fails below.
        const std::uint32_t c = facts->catalog_wallet[facts->records[i].wallet];
        if (c != detail::kNoWallet) w = c;
      } else if (last && r.wallet == *last) {
        w = last_number;
      } else {
        std::string_view wallet = r.wallet;
        // A wallet already in normal form is searched as it stands. Others are trimmed and lowered
        // into one reused buffer, so the view into it is good only until the next such record.
        if (!catalog::detail::is_normal_wallet(wallet)) {
          lowered = unicode_text::trim(r.wallet);
          for (char& c : lowered)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
          wallet = lowered;
        }
        w = find(r.wallet, wallet);
      }
      if (!w) return fail("Hyperdash record 引用不存在的钱包");
      record_wallet[i] = *w;
      ++count[*w];
    }
  }
  // Offsets of each wallet's references in one array, profiles' first, then records'.
  std::vector<std::size_t> at(n + 1, 0);
  // Running totals turn counts into start positions: counts 2, 0, 3 give 0, 2, 2, 5. The wallet in
  // the middle gets an empty stretch, and the extra last entry is the total.
  for (std::size_t i = 0; i < n; ++i) at[i + 1] = at[i] + count[i];
  std::vector<ExpectedRef> refs(at[n]);
  // Next free slot of each wallet. The loops below must add exactly the references counted above,
  // or one wallet's would run into the next one's stretch.
  std::vector<std::size_t> fill(at.begin(), at.end() - 1);
  for (std::size_t i = 0; i < s.wallet_market_profiles.size(); ++i)
    for (const auto& ref : s.wallet_market_profiles[i].source_refs)
      refs[fill[profile_wallet[i]]++] = {ref, {}, {}, false};
  if (s.hyperdash) {
    const auto& h = *s.hyperdash;
    // This path reads the texts array rather than only the records, so its length has to match as
    // well.
    const bool known = facts && facts->memberships_match && facts->texts.size() == h.records.size();
    for (std::size_t i = 0; i < h.records.size(); ++i) {
      // With the facts, the record's scope id is its scope's (the same text) and its reference
      // is read from the compact array.
      if (known)
        refs[fill[record_wallet[i]]++] = {
            {}, h.scopes[facts->records[i].scope].scope_id, facts->texts[i].source_ref, true};
      else
        refs[fill[record_wallet[i]]++] = {{}, h.records[i].scope_id, h.records[i].source_ref, true};
    }
  }

  const std::string_view colon = ":";
  // The pieces of a reference; two curated references share the prefix and skip it.
  const auto pieces = [&](const ExpectedRef& e, bool with_prefix, std::array<std::string_view, 4>& out) {
    // A profile's reference is a single ready piece. A curated one has three, or four with the
    // prefix, so the array of four is large enough.
    if (!e.curated) {
      out[0] = e.whole;
      return std::span<const std::string_view>(out.data(), 1);
    }
    std::size_t k = 0;
    if (with_prefix) out[k++] = prefix;
    out[k++] = e.scope;
    out[k++] = colon;
    out[k++] = e.ref;
    return std::span<const std::string_view>(out.data(), k);
  };
  const auto compare = [&](const ExpectedRef& a, const ExpectedRef& b) {
    const bool both = a.curated && b.curated;
    if (both) {
      // Most pairs share their scope, or differ inside the shorter scope: then the scopes or
      // the references alone decide.
      if (a.scope == b.scope) return a.ref.compare(b.ref);
      // If one scope is the start of the other, the colon after the shorter one competes with the
      // next character of the longer. Scope "a-b" then sorts before "a", because "-" precedes ":"
      // in byte order. Comparing the scopes alone would get that wrong, so such pairs go on to the
      // full comparison.
      const std::size_t k = std::min(a.scope.size(), b.scope.size());
      if (const int c = a.scope.substr(0, k).compare(b.scope.substr(0, k)); c != 0) return c;
    }
    std::array<std::string_view, 4> pa, pb;
    // Against a profile's reference the prefix must take part in the comparison. Between two
    // curated ones it is equal and is left out.
    return compare_pieces(pieces(a, !both, pa), pieces(b, !both, pb));
  };
  // Whether a held reference is the expected one, whole.
  const auto equals = [&](const ExpectedRef& e, std::string_view held) {
    if (!e.curated) return held == e.whole;
    // The length is compared first. Once it fits, the slices below cover the held text exactly,
    // without gap or overlap, and the index of the colon is in range.
    return held.size() == prefix.size() + e.scope.size() + 1 + e.ref.size() && held.starts_with(prefix) &&
           held.substr(prefix.size(), e.scope.size()) == e.scope && held[prefix.size() + e.scope.size()] == ':' &&
           held.ends_with(e.ref);
  };
  std::vector<ExpectedRef> scratch;
  std::vector<std::size_t> starts;
  for (const auto& w : s.wallets) {
    // A repeated wallet id shares the first one's references.
    const std::uint32_t owner = number.find(w.wallet_id)->second;
    // The wallet's stretch is sorted in place, so meeting a repeated wallet id later finds its
    // references already in order.
    const std::span<ExpectedRef> mine(refs.data() + at[owner], at[owner + 1] - at[owner]);
    const bool repeats = sort_by_runs(mine, compare, scratch, starts);
    // The distinct references in order must be the wallet's list exactly.
    std::size_t k = 0;
    bool same = true;
    for (std::size_t i = 0; same && i < mine.size(); ++i) {
      // Repeats stand side by side after the sort and count once, as the wallet's own list holds
      // no duplicates. If no equal pair was seen, this comparison is spared.
      if (repeats && i > 0 && compare(mine[i - 1], mine[i]) == 0) continue;
      same = k < w.source_refs.size() && equals(mine[i], w.source_refs[k]);
      ++k;
    }
    // A loop without mismatch only shows that the expected references are all there; comparing k
    // with the list's length catches extra entries at its end.
    if (!same || k != w.source_refs.size())
      return fail("wallet source_refs 与 profile/策展来源不精确一致: " + w.wallet_id);
  }
  return {};
}

// The curated wallet index against the memberships, walked wallet run by wallet run without
// building the index: with matching memberships, in catalog order and numbered by position.
Result<void> curated_wallet_index(const CatalogSnapshot& s, const detail::CuratedFacts& facts) {
  const auto& ms = s.curated_memberships;
  const auto& entries = s.curated_by_wallet;
  // Leads from a membership's position to its record and from there to the curated wallet's
  // number, so runs are found by comparing numbers rather than texts.
  const auto wallet_of = [&](std::size_t k) { return facts.records[facts.record_of_membership[k]].wallet; };
  std::size_t e = 0;
  for (std::size_t i = 0; i < ms.size();) {
    const std::uint32_t w = wallet_of(i);
    std::size_t end = i + 1;
    while (end < ms.size() && wallet_of(end) == w) ++end;
    // The entry must exist before it is read, and its length must fit before its ordinals are
    // compared one by one.
    bool same = e < entries.size() && entries[e].wallet_id == facts.wallets[w] &&
                entries[e].membership_ordinals.size() == end - i;
    // Each ordinal must be the position of its membership: a run covering positions 4 to 6 needs
    // exactly 4, 5, 6.
    for (std::size_t t = 0; same && t < end - i; ++t) same = entries[e].membership_ordinals[t] == i + t;
    if (!same) return fail("curated_by_wallet 索引与 curated_memberships 不一致");
    ++e;
    i = end;
  }
  // The loop proves an entry for each run; entries left over after the last run are refused here.
  if (e != entries.size()) return fail("curated_by_wallet 索引与 curated_memberships 不一致");
  return {};
}

// The curated market index likewise: the memberships' positions gathered by market number, the
// few markets put in id order.
Result<void> curated_market_index(const CatalogSnapshot& s, const detail::CuratedFacts& facts) {
  const auto& ms = s.curated_memberships;
  const auto market_of = [&](std::size_t k) { return facts.records[facts.record_of_membership[k]].market; };
  std::vector<std::uint32_t> count(facts.markets.size() + 1, 0);
  // Memberships without a market are left out here and again when the ordinals are filled in, so
  // the counts and the stretches stay in step.
  for (std::size_t k = 0; k < ms.size(); ++k)
    if (const auto m = market_of(k); m != detail::kNoMarket) ++count[m];
  std::vector<std::uint32_t> order;
  // A market that no membership names has no index entry, so it must not enter the expected order.
  for (std::uint32_t m = 0; m < facts.markets.size(); ++m)
    if (count[m] > 0) order.push_back(m);
  // Market numbers do not have to follow the order of the ids, but the index is expected sorted by
  // id.
  std::ranges::sort(
      order, [&](std::uint32_t a, std::uint32_t b) { return facts.markets[a].market_id < facts.markets[b].market_id; });
  std::vector<std::size_t> at(facts.markets.size() + 1, 0);
  for (std::size_t m = 0; m < facts.markets.size(); ++m) at[m + 1] = at[m] + count[m];
  std::vector<std::uint32_t> ordinals(at.back());
  std::vector<std::size_t> fill(at.begin(), at.end() - 1);
  // Memberships are visited by rising position, so each market's ordinals come out ascending
  // without a sort.
  for (std::size_t k = 0; k < ms.size(); ++k)
    if (const auto m = market_of(k); m != detail::kNoMarket) ordinals[fill[m]++] = static_cast<std::uint32_t>(k);
  const auto& entries = s.curated_by_market;
  // Equal sizes are required first, which lets the loop read entries by the same position as
  // order.
  bool same = entries.size() == order.size();
  for (std::size_t e = 0; same && e < order.size(); ++e) {
    const std::uint32_t m = order[e];
    const std::span<const std::uint32_t> mine(ordinals.data() + at[m], count[m]);
    same =
        entries[e].market_id == facts.markets[m].market_id && std::ranges::equal(entries[e].membership_ordinals, mine);
  }
  if (!same) return fail("curated_by_market 索引与 curated_memberships 不一致");
  return {};
}

}  // namespace

// Without curated facts each record's wallet is looked up by its text, but the comparison made is
// the same one.
Result<void> validate_wallet_sources(const CatalogSnapshot& s) { return wallet_sources(s, nullptr); }

Result<void> validate_rounds(const CatalogSnapshot& s) {
  std::unordered_map<std::string_view, const WalletMarketProfile*> profiles;
  profiles.reserve(s.wallet_market_profiles.size());
  // The map points at profiles in the snapshot. Edge ids are unique once validate_profiles has
  // passed; if one repeats, its first profile is kept.
  for (const auto& p : s.wallet_market_profiles) profiles.emplace(p.edge_id, &p);
  std::unordered_set<std::string_view> ids;
  ids.reserve(s.closed_rounds.size());
  const auto finite = [](double v) { return std::isfinite(v); };
  const auto finite_opt = [](const std::optional<double>& v) { return !v || std::isfinite(*v); };
  const ClosedRoundRecord* prev = nullptr;
  for (std::size_t i = 0; i < s.closed_rounds.size(); ++i) {
    const auto& r = s.closed_rounds[i];
    // The insert both records the round id and reports whether it was seen before, across all
    // edges.
    if (r.ordinal != i || !ids.insert(r.round_id).second) return fail("round ordinal 不连续或 round_id 重复");
    const auto it = profiles.find(r.edge_id);
    if (it == profiles.end()) return fail("round 引用不存在的 edge");
    const auto& p = *it->second;
    // A round repeats its wallet and market beside the edge id, so the copies are compared with
    // the profile. Its run must also be one the profile lists.
    if (r.wallet_id != p.wallet_id || r.market_id != p.market_id ||
        std::find(p.analysis_run_ids.begin(), p.analysis_run_ids.end(), r.analysis_run_id) == p.analysis_run_ids.end())
      return fail("round 与 profile 身份不一致");
    // Close before open is tested first, because the unsigned subtraction would otherwise wrap to
    // a huge value. A round opened at 5000 and closed at 8000 must hold 3000.
    if (r.close_at_ms < r.open_at_ms || r.holding_ms != r.close_at_ms - r.open_at_ms || r.order_count == 0)
      return fail("round 时间或订单数无效");
    if (!finite(r.entry_price) || !finite_opt(r.exit_price) || !finite_opt(r.quantity) || !finite_opt(r.notional) ||
        !finite(r.realized_pnl) || !finite(r.fee) || !finite(r.net_pnl))
      return fail("catalog 指标含非有限数值");
    if (!agrees(r.realized_pnl - r.fee, r.net_pnl)) return fail("round net_pnl 与 realized_pnl - fee 不一致");
    if (prev) {
      // The strict form of round_order_less: edges ascend, close times descend within an edge, and
      // round ids ascend for equal times. round_edge_index depends on the grouping by edge.
      const bool ordered =
          prev->edge_id < r.edge_id ||
          (prev->edge_id == r.edge_id &&
           (r.close_at_ms < prev->close_at_ms || (r.close_at_ms == prev->close_at_ms && prev->round_id < r.round_id)));
      if (!ordered) return fail("closed_rounds 未严格按 edge/close/round_id 排序");
    }
    prev = &r;
  }
  return {};
}

Result<void> validate_wallet_index(const CatalogSnapshot& s) {
  auto expected = by_wallet_index(s.wallet_market_profiles);
  // If the expected index cannot be built because a position exceeds 32 bits, that is reported as
  // a mismatch too.
  if (!expected || *expected != s.by_wallet) return fail("by_wallet 索引与 profiles 不一致");
  return {};
}

Result<void> validate_market_index(const CatalogSnapshot& s) {
  // The order inside each window is compared as well, so ordinals that are all present but ranked
  // differently fail.
  if (by_market_index(s.wallet_market_profiles) != s.by_market) return fail("by_market 索引与 profiles 不一致");
  return {};
}

Result<void> validate_curated_wallet_index(const CatalogSnapshot& s) {
  // Builds the whole index from the memberships and compares it. curated_wallet_index gives the
  // same check without building one, but needs the facts.
  if (curated_by_wallet_index(s.curated_memberships) != s.curated_by_wallet)
    return fail("curated_by_wallet 索引与 curated_memberships 不一致");
  return {};
}

Result<void> validate_curated_market_index(const CatalogSnapshot& s) {
  if (curated_by_market_index(s.curated_memberships) != s.curated_by_market)
    return fail("curated_by_market 索引与 curated_memberships 不一致");
  return {};
}

Result<void> validate_round_index(const CatalogSnapshot& s) {
  // Starts and counts are compared along with the edge ids, so moving a round between edges
  // without updating the index is noticed.
  if (round_edge_index(s.closed_rounds) != s.rounds_by_edge) return fail("rounds_by_edge 索引与 closed_rounds 不一致");
  return {};
}

Result<void> validate_local_analysis_facts(const CatalogSnapshot& s) {
  std::unordered_map<std::string_view, std::vector<const ClosedRoundRecord*>> by_edge;
  by_edge.reserve(s.wallet_market_profiles.size());
  // The rounds of all edges are grouped once, so that each profile looks only at its own.
  for (const auto& r : s.closed_rounds) by_edge[r.edge_id].push_back(&r);
  // Gives the reference below something to refer to when an edge has no rounds, without adding an
  // empty entry to the map.
  static const std::vector<const ClosedRoundRecord*> kNone;
  std::vector<char> covered;  // by position in the edge's rounds
  std::vector<const ClosedRoundRecord*> in_window;
  for (const auto& p : s.wallet_market_profiles) {
    const std::string edge = "edge=" + p.edge_id;
    const std::set<std::string_view> runs(p.analysis_run_ids.begin(), p.analysis_run_ids.end());
    std::set<std::string_view> referenced;
    for (const std::string_view ref : p.source_refs)
      if (ref.starts_with(kAnalysisRunRefPrefix)) referenced.insert(ref.substr(kAnalysisRunRefPrefix.size()));
    // Comparing sets ignores order and repeats; only the runs named on each side have to be the
    // same.
    if (runs != referenced) return fail("LocalAnalysis profile 的 analysis_run_ids 与 source_refs 不一致: " + edge);
    const auto found = by_edge.find(p.edge_id);
    const auto& rounds = found == by_edge.end() ? kNone : found->second;
    // A profile without windows may pass only if it has neither runs nor rounds, since there would
    // be no window to account for them.
    if (p.windows.empty()) {
      if (!runs.empty() || !rounds.empty())
        return fail("profile 有本地分析来源或回合事实，但缺少 LocalAnalysis 窗口: " + edge);
      continue;
    }
    if (runs.empty()) return fail("LocalAnalysis profile 缺少 analysis_run_ids: " + edge);
    if (!rounds.empty()) {
      std::set<std::string_view> round_runs;
      for (const auto* r : rounds) round_runs.insert(r->analysis_run_id);
      // Where rounds exist, the runs they name must be exactly the listed ones, so a listed run
      // without a round fails. A profile with no rounds at all is not held to this.
      if (round_runs != runs)
        return fail("LocalAnalysis profile 的 analysis_run_ids 与 round run refs 不一致: " + edge);
    }
    covered.assign(rounds.size(), 0);
    for (const auto& w : p.windows) {
      const std::string t = edge + " window=" + w.window_code;
      in_window.clear();
      for (std::size_t k = 0; k < rounds.size(); ++k) {
        const ClosedRoundRecord* r = rounds[k];
        // The same choice as in rounds_of_window, with both bounds inclusive, but limited to this
        // edge's rounds and noting which ones were used.
        if (!runs.contains(r->analysis_run_id)) continue;
        if (w.sample_from_ms && r->close_at_ms < *w.sample_from_ms) continue;
        if (w.sample_through_ms && r->close_at_ms > *w.sample_through_ms) continue;
        in_window.push_back(r);
        // The mark lasts over all windows of the profile, so one window is enough to cover a
        // round.
        covered[k] = 1;
      }
      // Oldest first is required: window_metrics follows the running sum for the drawdown, and the
      // last element serves below as the latest close.
      std::ranges::sort(in_window, [](const ClosedRoundRecord* a, const ClosedRoundRecord* b) {
        if (a->close_at_ms != b->close_at_ms) return a->close_at_ms < b->close_at_ms;
        return a->round_id < b->round_id;
      });
      const RoundMetrics m = window_metrics(in_window);
      const auto differs = [&](std::string_view member) {
        return fail("LocalAnalysis " + std::string(member) + " 与回合事实不一致: " + t);
      };
      // An absent value never agrees, so the metrics tested this way must be present even when the
      // window holds no rounds.
      const auto agree = [](const std::optional<double>& v, double expected) { return v && agrees(*v, expected); };
      if (!agree(w.realized_pnl, m.realized_pnl)) return differs("realized_pnl");
      if (!agree(w.fee, m.fee)) return differs("fee");
      if (!agree(w.net_pnl, m.net_pnl)) return differs("net_pnl");
      if (!agree(w.gross_profit, m.gross_profit)) return differs("gross_profit");
      if (!agree(w.gross_loss, m.gross_loss)) return differs("gross_loss");
      const std::uint64_t total = m.wins > UINT64_MAX - m.losses ? UINT64_MAX : m.wins + m.losses;
      // An empty optional differs from any number, so passing this line also guarantees that the
      // value exists when it is read through the pointer syntax below.
      if (w.closed_rounds != total) return differs("closed_rounds");
      if (w.wins != m.wins) return differs("wins");
      if (w.losses != m.losses) return differs("losses");
      // Presence is checked in both directions: above the threshold the factor must be there and
      // fit, otherwise it must be absent. A gross profit of 30 and a gross loss of 10 need a
      // factor of 3.
      if (m.gross_loss > kWinThreshold ? !agree(w.profit_factor, m.gross_profit / m.gross_loss)
                                       : w.profit_factor.has_value())
        return differs("profit_factor");
      const std::uint64_t n = *w.closed_rounds;
      // With no rounds a win rate has no meaning and must be absent, whereas the Wilson bound on
      // the next check must then be present as 0.
      if (n > 0 ? !agree(w.win_rate, static_cast<double>(m.wins) / static_cast<double>(n)) : w.win_rate.has_value())
        return differs("win_rate");
      if (!agree(w.wilson_lower_bound, wilson_lower_bound(m.wins, n))) return differs("wilson_lower_bound");
      if (!agree(w.max_drawdown, m.max_drawdown)) return differs("max_drawdown");
      // Durations are whole numbers and are compared exactly, without the tolerance used for the
      // amounts.
      if (w.median_holding_ms != m.median_holding_ms)
        return fail("LocalAnalysis median_holding_ms 与回合事实不一致: " + t);
      // Activity may be later than the last close, but not earlier. An absent time or an empty
      // window is not checked.
      if (w.last_active_at_ms && !in_window.empty() && *w.last_active_at_ms < in_window.back()->close_at_ms)
        return fail("LocalAnalysis last_active_at_ms 早于最后闭合回合: " + t);
    }
    // A single round outside all windows fails the profile, because no stored metric would account
    // for it.
    if (std::ranges::find(covered, 0) != covered.end())
      return fail("closed_rounds 含未被任何 LocalAnalysis 窗口覆盖的回合: " + edge);
  }
  return {};
}

Result<void> validate_catalog_snapshot(const CatalogSnapshot& s) {
  // The curated stages pass what they learnt about the records on to the stages after them.
  detail::CuratedFacts facts;
  using Stage = Result<void> (*)(const CatalogSnapshot&, detail::CuratedFacts&);
  // The order of the stages matters. The two curated ones fill the facts and have to run before
  // the stages that read them. Rounds are checked against profiles only after the profiles
  // themselves have passed, and the indexes only after the records they are built from.
  static constexpr Stage kStages[] = {
      [](const CatalogSnapshot& s, detail::CuratedFacts&) { return check_manifest(s); },
      detail::check_hyperdash_source,
      [](const CatalogSnapshot& s, detail::CuratedFacts&) { return check_wallets(s); },
      [](const CatalogSnapshot& s, detail::CuratedFacts&) { return check_markets(s); },
      detail::check_curated_memberships,
      [](const CatalogSnapshot& s, detail::CuratedFacts&) { return validate_profiles(s); },
      [](const CatalogSnapshot& s, detail::CuratedFacts& f) { return wallet_sources(s, &f); },
      [](const CatalogSnapshot& s, detail::CuratedFacts&) { return validate_rounds(s); },
      [](const CatalogSnapshot& s, detail::CuratedFacts&) { return validate_local_analysis_facts(s); },
      [](const CatalogSnapshot& s, detail::CuratedFacts&) { return validate_wallet_index(s); },
      [](const CatalogSnapshot& s, detail::CuratedFacts&) { return validate_market_index(s); },
      [](const CatalogSnapshot& s, detail::CuratedFacts& f) {
        // The walk reads records through record_of_membership, which it may rely on only when the
        // memberships matched; otherwise the index is built in full and compared.
        return f.memberships_match ? curated_wallet_index(s, f) : validate_curated_wallet_index(s);
      },
      [](const CatalogSnapshot& s, detail::CuratedFacts& f) {
        return f.memberships_match ? curated_market_index(s, f) : validate_curated_market_index(s);
      },
      [](const CatalogSnapshot& s, detail::CuratedFacts&) { return validate_round_index(s); },
      [](const CatalogSnapshot& s, detail::CuratedFacts&) { return validate_counts(s); },
  };
  // The first failing stage ends the validation, so later stages may assume what earlier ones
  // established.
  for (const Stage stage : kStages)
    if (auto r = stage(s, facts); !r) return r;
  return {};
}

}  // namespace quillmarch::smart_money_search::catalog::validate

namespace quillmarch::smart_money_search::catalog::detail {

schema::CatalogCounts snapshot_counts(const schema::CatalogSnapshot& s) {
  schema::CatalogCounts c;
  // Without a curated source these two counts keep the values a new CatalogCounts starts with.
  if (s.hyperdash) {
    c.hyperdash_scopes = s.hyperdash->scopes.size();
    c.hyperdash_records = s.hyperdash->records.size();
  }
  // A run counts once however many profiles it gives.
  std::unordered_set<std::string_view> runs;
  for (const auto& p : s.wallet_market_profiles)
    for (const auto& r : p.analysis_run_ids) runs.insert(r);
  c.selected_analysis_runs = runs.size();
  c.wallets = s.wallets.size();
  c.markets = s.markets.size();
  c.curated_memberships = s.curated_memberships.size();
  c.wallet_market_profiles = s.wallet_market_profiles.size();
  c.closed_rounds = s.closed_rounds.size();
  // The index counts are the sizes of the stored indexes, not of recomputed ones. During
  // validation their content has already been checked by the time the counts are compared.
  c.by_wallet_entries = s.by_wallet.size();
  c.by_market_entries = s.by_market.size();
  c.curated_by_wallet_entries = s.curated_by_wallet.size();
  c.curated_by_market_entries = s.curated_by_market.size();
  c.rounds_by_edge_entries = s.rounds_by_edge.size();
  return c;
}

}  // namespace quillmarch::smart_money_search::catalog::detail
