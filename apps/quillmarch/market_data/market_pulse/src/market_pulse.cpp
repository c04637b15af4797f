/*
 * Keeps one mutex-guarded table of latency, prices and outcome titles. Two endless coroutines feed
 * it: one times an all-mids request and merges the prices from its reply, the other fetches
 * outcome metadata and rebuilds the titles. Parsing and title building happen before the lock is
 * taken, and readers get copies, so the lock is held only for short table work.
 */
#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

#include <decimal/decimal.hpp>
#include <log_sink/repeat_gate.hpp>
#include <quillmarch/feed_runtime_asio.hpp>
#include <quillmarch/logging.hpp>
#include <quillmarch/market_pulse.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::market_pulse {

// Only outcome is marked Required, because the title keys and the index are built from it; the
// code below copes with the other members being empty.
JSON_IO_DEFINE_RECORD(OutcomeSpec, "OutcomeSpec", JSON_IO_FIELD(OutcomeSpec, name, Default))
JSON_IO_DEFINE_RECORD(OutcomeMeta, "OutcomeMeta", JSON_IO_FIELD(OutcomeMeta, outcome, Required),
                      JSON_IO_FIELD(OutcomeMeta, description, Default), JSON_IO_FIELD(OutcomeMeta, sideSpecs, Default))
JSON_IO_DEFINE_RECORD(OutcomeQuestion, "OutcomeQuestion", JSON_IO_FIELD(OutcomeQuestion, description, Default),
                      JSON_IO_FIELD(OutcomeQuestion, fallbackOutcome, Default),
                      JSON_IO_FIELD(OutcomeQuestion, namedOutcomes, Default))
JSON_IO_DEFINE_RECORD(OutcomeMetaDocument, "OutcomeMetaDocument", JSON_IO_FIELD(OutcomeMetaDocument, outcomes, Default),
                      JSON_IO_FIELD(OutcomeMetaDocument, questions, Default))

namespace {

namespace fr = feed_runtime;
using boost::asio::awaitable;

constexpr const char* kTarget = "quillmarch::market_pulse";

// The three parts age differently: rtt is cleared by a failed probe, prices are merged and never
// removed, and titles are replaced as a whole.
struct Inner {
  std::optional<std::uint32_t> rtt;
  std::unordered_map<std::string, double> prices;
  TitleTable titles;
};

struct Pulse {
  std::mutex m;
  Inner inner;
};

// Never destroyed, so the endless tasks cannot meet a dead table while the process exits.
Pulse& pulse() {
  static auto* p = new Pulse();
  return *p;
}

using Description = std::unordered_map<std::string, std::string>;

// Reads "key:value|key:value" text. "class:priceBinary|underlying:BTC" gives two entries. Each
// piece splits at its first colon, so a value may contain more; a piece without a colon is
// skipped, and a repeated key keeps its last value.
Description parse_description(std::string_view text) {
  Description out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const auto bar = text.find('|', pos);
    const auto piece = text.substr(pos, bar == std::string_view::npos ? std::string_view::npos : bar - pos);
    if (const auto colon = piece.find(':'); colon != std::string_view::npos)
      out[std::string(unicode_text::trim(piece.substr(0, colon)))] =
          std::string(unicode_text::trim(piece.substr(colon + 1)));
    if (bar == std::string_view::npos) break;
    pos = bar + 1;
  }
  return out;
}

// The pointer refers into the map, so the Description must outlive it; null means the key is
// absent.
const std::string* get(const Description& d, const char* key) {
  auto it = d.find(key);
  return it == d.end() ? nullptr : &it->second;
}

// Logs a failure unless the same one was logged less than a minute ago; one logged after
// such repeats carries how many were held back.
void warn_failure(log_sink::RepeatGate& gate, const char* message, const std::string& error) {
  const auto held = gate.pass(error);
  if (!held) return;
  if (*held == 0) {
    logging::warn(kTarget, message, {{"error", error}});
  } else {
    logging::warn(kTarget, message, {{"error", error}, {"repeated", std::to_string(*held)}});
  }
}

awaitable<void> probe_task(hl_common::Network network) {
  // Lives outside the loop so that repeats are recognised from one round to the next.
  log_sink::RepeatGate failures;
  for (;;) {
    const auto start = fr::steady_ms();
    auto req = hl_common::info::info_post<hl_wss_allmids::Mids>(network, std::string(R"({"type":"allMids"})"));
    auto reply = co_await fr::request(std::move(req));
    if (reply) {
      // Taken before ingest, so the table work does not count as latency.
      const auto elapsed = std::max<std::int64_t>(fr::steady_ms() - start, 0);
      ingest(*reply);
      // Capped at the largest 32-bit value, since a plain cast would wrap a longer time round to a
      // small one.
      set_rtt(static_cast<std::uint32_t>(std::min<std::int64_t>(elapsed, 4294967295LL)));
    } else {
      warn_failure(failures, "延迟探测失败", reply.error().display());
      // Clears the latency so that the last good value does not look current; the prices stay.
      set_rtt(std::nullopt);
    }
    // The pause starts after the reply has been handled, so a round lasts the request time plus
    // the delay.
    co_await fr::sleep_for(fr::feed_timing().latency_probe);
  }
}

awaitable<void> outcome_task(hl_common::Network network) {
  log_sink::RepeatGate failures;
  for (;;) {
    auto req = hl_common::info::info_post<OutcomeMetaDocument>(network, std::string(R"({"type":"outcomeMeta"})"));
    auto reply = co_await fr::request(std::move(req));
    if (reply) {
      const auto n = ingest_outcome_metadata(*reply);
      logging::event(logging::Level::Debug, kTarget, "预测市场题目元数据已刷新", {{"titles", std::to_string(n)}});
    } else {
      // A failed refresh leaves the titles of the last good one in place.
      warn_failure(failures, "预测市场题目元数据刷新失败", reply.error().display());
    }
    co_await fr::sleep_for(fr::feed_timing().outcome_refresh);
  }
}

}  // namespace

// Starts the metadata refresh as well, so a caller that also calls start_outcome_metadata_refresh
// would run two of those loops.
void start_probe(hl_common::Network network) {
  fr::spawn([network] { return probe_task(network); });
  start_outcome_metadata_refresh(network);
}

void start_outcome_metadata_refresh(hl_common::Network network) {
  // The coroutine takes the network by value and so keeps its own copy after this lambda is gone.
  fr::spawn([network] { return outcome_task(network); });
}

std::optional<double> read_price(std::string_view text) {
  // The exchange writes plain digits: trimming is needed only when an end is not plain ASCII
  // (every white space character is a control or space byte, or starts with a byte above 0x7f).
  const auto plain_end = [](char c) {
    return static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x80;
  };
  // The empty test comes first because front and back need at least one character.
  const bool plain = !text.empty() && plain_end(text.front()) && plain_end(text.back());
  // parse_f64's result, read faster for the plain short texts the exchange sends.
  const auto v = decimal::parse_f64_short(plain ? text : unicode_text::trim(text));
  // Zero, negative, infinite and NaN results are all turned down here.
  if (v && std::isfinite(*v) && *v > 0) return v;
  return std::nullopt;
}

// Reads every text before ingest_read takes the lock. Both walk the same unchanged mids, so
// position i means the same coin in each.
void ingest(const hl_wss_allmids::Mids& mids) {
  std::vector<std::optional<double>> prices;
  prices.reserve(mids.size());
  for (const auto& [coin, text] : mids) prices.push_back(read_price(text));
  ingest_read(mids, prices);
}

void ingest_read(const hl_wss_allmids::Mids& mids, std::span<const std::optional<double>> prices) {
  auto& p = pulse();
  std::lock_guard lk(p.m);
  std::size_t i = 0;
  for (const auto& [coin, text] : mids) {
    // Guards against a span shorter than mids; the remaining coins keep the prices they had.
    if (i == prices.size()) break;
    // The index moves on even for an unreadable price, which keeps the later pairs aligned, and
    // that coin keeps its earlier price.
    if (const auto& v = prices[i++]) p.inner.prices.insert_or_assign(coin, *v);
  }
}

void set_rtt(std::optional<std::uint32_t> ms) {
  auto& p = pulse();
  std::lock_guard lk(p.m);
  p.inner.rtt = ms;
}

std::optional<std::uint32_t> snapshot() {
  auto& p = pulse();
  std::lock_guard lk(p.m);
  return p.inner.rtt;
}

std::optional<double> price(std::string_view coin) {
  auto& p = pulse();
  std::lock_guard lk(p.m);
  auto it = p.inner.prices.find(std::string(coin));
  if (it == p.inner.prices.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> symbols() {
  std::vector<std::string> out;
  {
    auto& p = pulse();
    std::lock_guard lk(p.m);
    out.reserve(p.inner.prices.size());
    for (const auto& [k, v] : p.inner.prices) out.push_back(k);
  }
  // Sorted because the hash map has no stable order, and done after the lock is released.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> title(std::string_view key) {
  auto& p = pulse();
  std::lock_guard lk(p.m);
  auto it = p.inner.titles.find(std::string(key));
  if (it == p.inner.titles.end()) return std::nullopt;
  return it->second;
}

// "20250101-0800" becomes "2025-01-01 08:00 UTC". The check covers form only: 13 characters, a
// dash at index 8 and digits elsewhere.
std::optional<std::string> expiry_label(std::string_view t) {
  if (t.size() != 13 || t[8] != '-') return std::nullopt;
  for (std::size_t i = 0; i < 13; ++i)
    if (i != 8 && (t[i] < '0' || t[i] > '9')) return std::nullopt;
  std::string out;
  out.append(t.substr(0, 4)).append("-").append(t.substr(4, 2)).append("-").append(t.substr(6, 2));
  out.append(" ").append(t.substr(9, 2)).append(":").append(t.substr(11, 2)).append(" UTC");
  return out;
}

// Writes two titles per outcome. Outcome 123 gets the keys "#1230" and "#1231", the last digit
// being the side. A missing or blank side name falls back to Yes or No, and an existing key is
// overwritten, so the latest call wins.
void insert_outcome_titles(TitleTable& table, const OutcomeMeta& outcome, std::string_view label) {
  for (int side = 0; side < 2; ++side) {
    std::string name = side == 0 ? "Yes" : "No";
    if (static_cast<std::size_t>(side) < outcome.sideSpecs.size()) {
      auto t = unicode_text::trim(outcome.sideSpecs[static_cast<std::size_t>(side)].name);
      if (!t.empty()) name = std::string(t);
    }
    table.insert_or_assign("#" + std::to_string(outcome.outcome) + std::to_string(side),
                           std::string(label) + " · " + name);
  }
}

// Builds a fresh table in two passes, single outcomes first and then questions, whose titles
// replace earlier ones for the same outcome. Entries of another class, or without a usable expiry,
// are skipped.
std::size_t ingest_outcome_metadata(const OutcomeMetaDocument& doc) {
  TitleTable table;
  // Points into doc, which outlives this call; if an outcome number occurs twice, the later entry
  // is used.
  std::unordered_map<std::uint64_t, const OutcomeMeta*> index;
  for (const auto& o : doc.outcomes) index[o.outcome] = &o;

  for (const auto& o : doc.outcomes) {
    const auto d = parse_description(o.description);
    const auto* cls = get(d, "class");
    const auto* underlying = get(d, "underlying");
    const auto* target = get(d, "targetPrice");
    const auto* expiry = get(d, "expiry");
    if (!cls || *cls != "priceBinary" || !underlying || !target || !expiry) continue;
    const auto exp = expiry_label(*expiry);
    if (!exp) continue;
    // Gives for example "BTC ≥ 100000 · 2025-01-01 08:00 UTC", to which the side name is added.
    insert_outcome_titles(table, o, *underlying + " ≥ " + *target + " · " + *exp);
  }

  for (const auto& q : doc.questions) {
    const auto d = parse_description(q.description);
    const auto* cls = get(d, "class");
    const auto* underlying = get(d, "underlying");
    const auto* expiry = get(d, "expiry");
    if (!cls || *cls != "priceBucket" || !underlying || !expiry) continue;
    const auto exp = expiry_label(*expiry);
    if (!exp) continue;
    std::vector<std::string> thresholds;
    if (const auto* list = get(d, "priceThresholds")) {
      std::string_view rest = *list;
      // Blank pieces are dropped, so "90, ,100" yields two thresholds. Without a further comma,
      // substr takes the whole rest as the last piece.
      for (;;) {
        const auto comma = rest.find(',');
        auto piece = unicode_text::trim(rest.substr(0, comma));
        if (!piece.empty()) thresholds.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
      }
    }
    const std::size_t n = thresholds.size();
    for (std::size_t i = 0; i < q.namedOutcomes.size(); ++i) {
      auto it = index.find(q.namedOutcomes[i]);
      if (it == index.end()) continue;
      const auto od = parse_description(it->second->description);
      // The position in namedOutcomes is the default; a readable index in the outcome's own
      // description takes precedence.
      std::uint64_t range = i;
      if (const auto* idx = get(od, "index"))
        if (auto v = decimal::parse_u64(*idx)) range = *v;
      std::string text;
      // n thresholds divide the prices into n + 1 ranges, numbered 0 to n. With 90 and 100, range
      // 0 is "< 90", 1 is "90 – 100", 2 is "≥ 100", and 3 gets no title. The check also keeps the
      // lookups below within the list.
      if (n == 0 || range > n) continue;
      if (range == 0)
        text = "< " + thresholds[0];
      else if (range < n)
        text = thresholds[range - 1] + " – " + thresholds[range];
      else
        text = "≥ " + thresholds[n - 1];
      insert_outcome_titles(table, *it->second, *underlying + " " + text + " · " + *exp);
    }
    // Needs no thresholds, so the fallback gets its title even when the list is empty.
    if (q.fallbackOutcome)
      if (auto it = index.find(*q.fallbackOutcome); it != index.end())
        insert_outcome_titles(table, *it->second, *underlying + " Other range · " + *exp);
  }

  // Counted before the move empties the table. The number is of keys, two for each titled outcome.
  const std::size_t count = table.size();
  auto& p = pulse();
  std::lock_guard lk(p.m);
  // Replaced in one step, so readers see either the old titles or the new ones, and outcomes no
  // longer listed lose theirs.
  p.inner.titles = std::move(table);
  return count;
}

}  // namespace quillmarch::market_pulse
