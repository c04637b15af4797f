/*
 * Gives fills a stable identity and order, and converts performance metrics to and from JSON. A
 * fill with a nonzero trade id is named by that id; otherwise its fields are fed through Sha256 in
 * a fixed sequence and the hex digest becomes the name. Sorting uses the same identities to break
 * ties between equal times, so the hashing layout also decides the order of such fills. The tempo
 * functions share one text table, indexed by the enumeration value.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include <openssl/evp.h>

#include <json_io/record_io.hpp>
#include <quillmarch/smart_money_search/model.hpp>

namespace quillmarch::smart_money_search::model {

namespace {

// Part of every hashed identity: another text here would change the "zero:" name of each fill
// without a trade id.
constexpr std::string_view kIdentityDomain = "smart-money-search/fill-identity/v1";
// Lowercase digits, as is_zero_fill_identity accepts no uppercase ones.
constexpr char kHex[] = "0123456789abcdef";

// Fixes the byte order whatever the machine: 258 becomes six zero bytes, then 0x01, 0x02. The loop
// fills from the last byte backwards, taking the lowest eight bits each time.
std::array<char, 8> big_endian(std::uint64_t v) {
  std::array<char, 8> b{};
  for (int i = 7; i >= 0; --i) {
    b[static_cast<std::size_t>(i)] = static_cast<char>(v & 0xFF);
    v >>= 8;
  }
  return b;
}

// Adds 16 bytes to the hash: the length 8, then the number itself.
void hash_u64(Sha256& h, std::uint64_t v) {
  const auto b = big_endian(v);
  hash_identity_field(h, std::string_view(b.data(), b.size()));
}

void hash_flag(Sha256& h, bool present) {
  // The view below is given its size of 1 because a 0x00 byte read as a C string would count as
  // empty.
  const char byte = present ? '\x01' : '\x00';
  hash_identity_field(h, std::string_view(&byte, 1));
}

// Writes the high half of each byte first, so 0xAF gives "af" and a 32-byte SHA-256 digest gives
// 64 characters.
std::string digest_hex(const unsigned char* md, unsigned len) {
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 0xF];
  }
  return out;
}

}  // namespace

void Sha256::Free::operator()(evp_md_ctx_st* ctx) const noexcept { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()); }

// Ends the digest. The context is set up only in the constructor, so use a new object for each
// hash and call this once, after the last update.
std::string Sha256::finish_hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx_.get(), md, &len);
  return digest_hex(md, len);
}

// The length goes in before the bytes so that field borders count: "ab" then "c" hashes
// differently from "a" then "bc", although the joined text is the same.
void hash_identity_field(Sha256& hasher, std::string_view bytes) {
  const auto len = big_endian(bytes.size());
  hasher.update(std::string_view(len.data(), len.size()));
  hasher.update(bytes);
}

// The sequence of fields below is part of the identity: moving, adding or dropping one gives
// existing fills a new name.
std::string fill_identity(const Fill& f) {
  // The prefixes keep the two kinds apart: trade id 42 gives "tid:42", which no hashed identity
  // can equal.
  if (f.tid != 0) return "tid:" + std::to_string(f.tid);
  Sha256 h;
  h.update(kIdentityDomain);
  hash_identity_field(h, f.closedPnl);
  hash_identity_field(h, f.coin);
  hash_flag(h, f.crossed);
  hash_identity_field(h, f.dir);
  hash_identity_field(h, f.hash);
  hash_u64(h, f.oid);
  hash_identity_field(h, f.px);
  hash_identity_field(h, f.side);
  hash_identity_field(h, f.startPosition);
  hash_identity_field(h, f.sz);
  hash_u64(h, f.time);
  hash_identity_field(h, f.fee);
  hash_identity_field(h, f.feeToken);
  // An absent optional is one 0x00 item; a present one a 0x01 item and then its texts, so
  // an absent and an empty value differ.
  hash_flag(h, f.builderFee.has_value());
  if (f.builderFee) hash_identity_field(h, *f.builderFee);
  hash_u64(h, 0);  // the trade id, 0 on this path
  hash_flag(h, f.liquidation.has_value());
  if (f.liquidation) {
    hash_identity_field(h, f.liquidation->liquidatedUser);
    hash_identity_field(h, f.liquidation->markPx);
    hash_identity_field(h, f.liquidation->method);
  }
  return "zero:" + h.finish_hex();
}

bool is_zero_fill_identity(std::string_view text) {
  // 69 is 5 characters of "zero:" plus 64 hex digits. The size is checked first, which keeps
  // begin() + 5 inside the text.
  if (text.size() != 69 || !text.starts_with("zero:")) return false;
  return std::all_of(text.begin() + 5, text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Hashes the fill's JSON text as a whole, so any change in that text changes the result. The form
// matches fill_identity's hashed one, and is_zero_fill_identity accepts both. The trade id is not
// tested here.
std::string legacy_json_zero_fill_identity(const Fill& fill) {
  const std::string json = hl_common::types::to_json_text(fill);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(json.data(), json.size(), md, &len, EVP_sha256(), nullptr);
  return "zero:" + digest_hex(md, len);
}

// Identities are compared as text, so at equal times "tid:10" comes before "tid:9", and any "tid:"
// before any "zero:".
bool fill_order_less(const Fill& a, const Fill& b) {
  if (a.time != b.time) return a.time < b.time;
  return fill_identity(a) < fill_identity(b);
}

// Gives the order of fill_order_less but computes each identity once instead of at every tied
// comparison. The two rules must be kept in step.
void sort_fills(std::vector<Fill>& fills) {
  std::vector<std::string> ids;
  ids.reserve(fills.size());
  for (const auto& f : fills) ids.push_back(fill_identity(f));
  std::vector<std::size_t> order(fills.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorts indices rather than fills, so that ids[x] keeps belonging to fills[x]. Fills equal in
  // both time and identity stay in their input order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    if (fills[x].time != fills[y].time) return fills[x].time < fills[y].time;
    return ids[x] < ids[y];
  });
  std::vector<Fill> sorted;
  sorted.reserve(fills.size());
  // Moving has to wait until the sort is done, since the comparison reads the fills. Each index
  // occurs once, so no fill is moved twice.
  for (std::size_t i : order) sorted.push_back(std::move(fills[i]));
  fills = std::move(sorted);
}

// ---- performance metrics -----------------------------------------------------------------

namespace {
// Positions must match the enumeration values. The error message in read_json spells out the same
// names by hand and has to change with them.
constexpr std::array<std::string_view, 6> kTempoTexts = {"unknown",  "ultra_fast", "scalping",
                                                         "intraday", "swing",      "position"};
}  // namespace

std::string_view to_text(AnalysisTempo tempo) { return kTempoTexts[static_cast<std::size_t>(tempo)]; }

// Needs an exact match: "swing" is found at index 4, while "Swing" gives no value.
std::optional<AnalysisTempo> tempo_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kTempoTexts.size(); ++i)
    if (kTempoTexts[i] == text) return static_cast<AnalysisTempo>(i);
  return std::nullopt;
}

// On failure v keeps the value it had.
bool read_json(json_io::Reader& r, AnalysisTempo& v) {
  std::string text;
  if (!r.read_string(text, "variant identifier")) return false;
  auto t = tempo_from_text(text);
  if (!t)
    return r.fail("unknown variant " + json_io::debug_quoted(text) +
                  ", expected one of `unknown`, `ultra_fast`, `scalping`, `intraday`, `swing`, `position`");
  v = *t;
  return true;
}

void write_json(json_io::Writer& w, AnalysisTempo v) { w.string(to_text(v)); }

// The metrics are read and written from this table, in this key order (a profit factor of none
// is written as null).
JSON_IO_DEFINE_RECORD_IO(
    PerformanceMetrics, "PerformanceMetrics", JSON_IO_IO_FIELD(PerformanceMetrics, sample_start_ms, Default),
    JSON_IO_IO_FIELD(PerformanceMetrics, sample_end_ms, Default),
    JSON_IO_IO_FIELD(PerformanceMetrics, fill_count, Default),
    JSON_IO_IO_FIELD(PerformanceMetrics, order_count, Default),
    JSON_IO_IO_FIELD(PerformanceMetrics, closed_rounds, Default), JSON_IO_IO_FIELD(PerformanceMetrics, wins, Default),
    JSON_IO_IO_FIELD(PerformanceMetrics, losses, Default), JSON_IO_IO_FIELD(PerformanceMetrics, active_days, Default),
    JSON_IO_IO_FIELD(PerformanceMetrics, holding_duration_rounds, Default),
    JSON_IO_IO_FIELD(PerformanceMetrics, median_holding_duration_ms, Default),
    JSON_IO_IO_FIELD(PerformanceMetrics, rounds_le_1m, Default),
    JSON_IO_IO_FIELD(PerformanceMetrics, rounds_le_1m_ratio, Default),
    JSON_IO_IO_FIELD(PerformanceMetrics, copyable_rounds, Default),
    JSON_IO_IO_FIELD(PerformanceMetrics, copyable_round_ratio, Default),
    JSON_IO_IO_FIELD(PerformanceMetrics, copyability_score, Default),
    JSON_IO_IO_FIELD(PerformanceMetrics, win_rate, Default),
    JSON_IO_IO_FIELD(PerformanceMetrics, wilson_lower_bound, Default),
    JSON_IO_IO_FIELD(PerformanceMetrics, net_pnl, Default), JSON_IO_IO_FIELD(PerformanceMetrics, gross_profit, Default),
    JSON_IO_IO_FIELD(PerformanceMetrics, gross_loss, Default),
    JSON_IO_IO_FIELD(PerformanceMetrics, profit_factor, Default),
    JSON_IO_IO_FIELD(PerformanceMetrics, average_win, Default),
    JSON_IO_IO_FIELD(PerformanceMetrics, average_loss, Default),
    JSON_IO_IO_FIELD(PerformanceMetrics, max_drawdown, Default),
    JSON_IO_IO_FIELD(PerformanceMetrics, drawdown_to_net_profit, Default),
    JSON_IO_IO_FIELD(PerformanceMetrics, history_truncated, Default),
    JSON_IO_IO_FIELD(PerformanceMetrics, strategy_tempo, Default),
    JSON_IO_IO_FIELD(PerformanceMetrics, top_markets, Default))

std::string to_compact_json(const PerformanceMetrics& m) {
  std::string out;
  json_io::Writer w(out);
  write_json(w, m);
  return out;
}

// False as soon as one listed metric is NaN or infinite. profit_factor is not in the list and has
// no effect on the result; a new floating-point metric counts only once it is added here.
bool all_finite(const PerformanceMetrics& m) {
  for (double v :
       {m.rounds_le_1m_ratio, m.copyable_round_ratio, m.copyability_score, m.win_rate, m.wilson_lower_bound, m.net_pnl,
        m.gross_profit, m.gross_loss, m.average_win, m.average_loss, m.max_drawdown, m.drawdown_to_net_profit})
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace quillmarch::smart_money_search::model
