/*
 * Turns exchange texts into numbers, derives the labels and percentages shown for rounds, gives
 * fills a stable identity, and reads and writes the analysis proof and address book entries as
 * JSON. Exchange numbers pass through one trimming step and then become either 0 or nothing on
 * failure, depending on the function the caller picks. The JSON tables define both directions at
 * once, with hand-written readers for values limited to a fixed set of words. An address entry
 * finally decides which snapshot policy applies to it, and can refuse with a message for the user.
 */
#include <cmath>

#include <decimal/decimal.hpp>
#include <json_io/record_io.hpp>
#include <quillmarch/smart_money/records.hpp>
#include <unicode_text/unicode_text.hpp>

#include "numbers.hpp"

namespace quillmarch::smart_money::data {

namespace {

// Trimmed as the texts are read; a text that starts and ends with a digit (nearly every
// exchange number) has nothing to trim.
std::string_view trimmed(std::string_view text) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!text.empty() && digit(text.front()) && digit(text.back())) return text;
  return unicode_text::trim(text);
}

}  // namespace

// Failure and a true zero look the same to the caller. Where they must be told apart, or where
// infinity and NaN must be kept out, parse_finite is the one to use.
double parse_or_zero(std::string_view text) { return decimal::parse_f64_short(trimmed(text)).value_or(0.0); }

std::optional<double> parse_finite(std::string_view text) {
  auto v = decimal::parse_f64_short(trimmed(text));
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

// All four must agree: the same run id with another input checksum, schema or engine version
// counts as a different run.
bool same_analysis_run(const SnapshotAnalysis& a, const SnapshotAnalysis& b) {
  return a.run_id == b.run_id && a.input_checksum == b.input_checksum && a.schema_version == b.schema_version &&
         a.engine_version == b.engine_version;
}

// The text begins with its own separator, so it can be put straight behind another label. Any
// other state adds nothing.
std::string_view history_state_suffix(std::uint8_t state) {
  if (state == kHistoryLoading) return " · 持续加载中";
  if (state == kHistoryPaused) return " · 历史续载暂停";
  return "";
}

// Three spellings count as spot: an "@" prefix, a "spot:" prefix, or a slash anywhere, as in a
// pair name. The labels below and the live spot balances depend on this test.
bool is_spot_coin(std::string_view coin) {
  return !coin.empty() &&
         (coin.starts_with("@") || coin.starts_with("spot:") || coin.find('/') != std::string_view::npos);
}

std::string_view round_status_label(const RoundTrip& round) {
  // The order of the tests matters: a TWAP summary is named as such whatever its coin or state,
  // and a round that is both open and partial is shown as open.
  if (round.twap_summary) return "TWAP汇总";
  if (is_spot_coin(round.coin)) return round.is_open ? "持有现货" : round.partial ? "现货片段" : "已卖出现货";
  return round.is_open ? "持仓中" : round.partial ? "历史片段" : "已平仓";
}

std::string_view round_direction_label(const RoundTrip& round) { return round.is_long ? "做多" : "做空"; }

std::optional<double> round_return_pct(const RoundTrip& round) {
  // The negated comparison also turns away a NaN notional, which a plain "less than or equal"
  // would let through. A profit of 5 on a notional of 200 gives 2.5.
  if (!round.pnl || !round.entry_notional || !(std::fabs(*round.entry_notional) > 1e-9)) return std::nullopt;
  return *round.pnl / *round.entry_notional * 100.0;
}

// ---- fills ------------------------------------------------------------------------------

CompactFill compact_fill(const hl_common::types::Fill& fill) {
  // Keeps the fields the round calculations work with, numbers parsed once. The hash, fee token,
  // builder fee and liquidation are not carried over, so fill_identity has to be taken from the
  // full fill.
  CompactFill c;
  c.coin = fill.coin;
  c.side = fill.side;
  c.dir = fill.dir;
  c.time_ms = fill.time;
  c.px = parse_or_zero(fill.px);
  c.sz = parse_or_zero(fill.sz);
  c.start_position = parse_or_zero(fill.startPosition);
  c.closed_pnl = parse_or_zero(fill.closedPnl);
  c.fee = parse_or_zero(fill.fee);
  c.oid = fill.oid;
  c.tid = fill.tid;
  c.crossed = fill.crossed;
  return c;
}

namespace {

// The 64-bit FNV-1a hash: each byte is mixed in by xor first and multiplied after. Its start
// value, prime and step order must stay, or the same fill would get another identity.
struct Fnv {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  void byte(unsigned char b) {
    h ^= b;
    h *= 0x100000001b3ULL;
  }
  void text(std::string_view s) {
    for (char c : s) byte(static_cast<unsigned char>(c));
    // The end mark keeps neighbouring texts apart: "ab" then "c" hashes differently from "a" then
    // "bc". The byte 0xFF never occurs in UTF-8 text.
    byte(0xFF);
  }
  void u64(std::uint64_t v) {
    // Lowest byte first by shifting, so the result does not depend on the machine's byte order.
    for (int i = 0; i < 8; ++i) byte(static_cast<unsigned char>(v >> (8 * i)));
    byte(0xFF);
  }
};

}  // namespace

// The exchange's trade id is the identity when there is one. With an id of 0, the fill's contents
// are hashed instead, so the same fill received twice still gets the same value.
std::uint64_t fill_identity(const hl_common::types::Fill& fill) {
  if (fill.tid != 0) return fill.tid;
  Fnv f;
  f.text(fill.hash);
  f.u64(fill.oid);
  f.u64(fill.time);
  // The order of these fields and the marker texts below are part of the identity: changing either
  // gives known fills new values. The texts are hashed as received, so "1.0" and "1.00" differ.
  for (const std::string* s : {&fill.coin, &fill.side, &fill.px, &fill.sz, &fill.startPosition, &fill.dir,
                               &fill.closedPnl, &fill.fee, &fill.feeToken})
    f.text(*s);
  if (fill.builderFee) {
    // The marker tells an absent builder fee from one that is present but empty. The liquidation
    // below is marked the same way.
    f.text("builder_fee:some");
    f.text(*fill.builderFee);
  } else {
    f.text("builder_fee:none");
  }
  if (fill.liquidation) {
    f.text("liquidation:some");
    f.text(fill.liquidation->liquidatedUser);
    f.text(fill.liquidation->markPx);
    f.text(fill.liquidation->method);
  } else {
    f.text("liquidation:none");
  }
  f.byte(fill.crossed ? 1 : 0);
  f.byte(0xFF);
  // The top bit is set on every hashed identity, which keeps it from being 0 and apart from trade
  // ids below 2^63.
  return f.h | 0x8000000000000000ULL;
}

// ---- JSON -------------------------------------------------------------------------------

std::string to_json_text(const AnalysisReuseProof& p) {
  std::string out;
  write_json(p, out);
  return out;
}

namespace {
// "untracked" or "pinned_discovery_route"; nothing else reads.
bool read_proof_scope(json_io::Reader& r, void* p) {
  std::string s;
  if (!r.read_string(s, "a string")) return false;
  if (s != "untracked" && s != "pinned_discovery_route")
    return r.fail("unknown variant " + json_io::debug_quoted(s) + ", expected `untracked` or `pinned_discovery_route`");
  // `p` must point to an AnalysisReuseProof, as it does through the field table. The scope is
  // written only after the check, so a refused word leaves it as it was.
  static_cast<AnalysisReuseProof*>(p)->scope = std::move(s);
  return true;
}
}  // namespace

// Keys in any order, unknown keys ignored. A missing scope reads as "untracked", a missing
// route counter as 0 and the import operation may be absent; every other key is required. The
// proof is written from this table, in this key order, the import operation only when it has one.
JSON_IO_DEFINE_RECORD_IO(AnalysisReuseProof, "AnalysisReuseProof",
                         JSON_IO_IO_ENTRY(AnalysisReuseProof, scope,
                                          ::json_io::Field{"scope", ::json_io::Presence::Default, &read_proof_scope}),
                         JSON_IO_IO_FIELD(AnalysisReuseProof, pinned_discovery_route_entered, Default),
                         JSON_IO_IO_FIELD(AnalysisReuseProof, analysis_run_hit, Required),
                         JSON_IO_IO_FIELD(AnalysisReuseProof, historical_fill_request, Required),
                         JSON_IO_IO_FIELD(AnalysisReuseProof, historical_fill_decode, Required),
                         JSON_IO_IO_FIELD(AnalysisReuseProof, historical_order_aggregate, Required),
                         JSON_IO_IO_FIELD(AnalysisReuseProof, historical_round_engine, Required),
                         JSON_IO_IO_FIELD(AnalysisReuseProof, local_analysis_fallback, Required),
                         JSON_IO_IO_FIELD(AnalysisReuseProof, overview_first_usable, Required),
                         JSON_IO_IO_FIELD_OMIT_NONE(AnalysisReuseProof, import_operation_id, Default),
                         JSON_IO_IO_FIELD(AnalysisReuseProof, live_state_refresh, Required))

void write_json(const AnalysisReuseProof& p, std::string& out) {
  json_io::Writer w(out);
  write_json(w, p);
}

bool read_json(json_io::Reader& r, SmartAddressOrigin& v) {
  std::string s;
  if (!r.read_string(s, "a string")) return false;
  if (s == "personal") {
    v = SmartAddressOrigin::Personal;
  } else if (s == "discovery") {
    v = SmartAddressOrigin::Discovery;
  } else {
    // Unlike a missing origin, which the address table lets default, an unknown word is an error,
    // and `v` keeps its value.
    return r.fail("unknown variant " + json_io::debug_quoted(s) + ", expected `personal` or `discovery`");
  }
  return true;
}

void write_json(json_io::Writer& w, SmartAddressOrigin v) {
  w.string(v == SmartAddressOrigin::Discovery ? "discovery" : "personal");
}

// An address book entry is read and written from this table, in this key order; the pinned run
// is left out while the entry has none.
JSON_IO_DEFINE_RECORD_IO(SmartAddress, "SmartAddress", JSON_IO_IO_FIELD(SmartAddress, address, Required),
                         JSON_IO_IO_FIELD(SmartAddress, note, Required),
                         JSON_IO_IO_FIELD(SmartAddress, favorite, Default),
                         JSON_IO_IO_FIELD(SmartAddress, origin, Default),
                         JSON_IO_IO_FIELD_OMIT_NONE(SmartAddress, pinned_analysis_run_id, Default),
                         JSON_IO_IO_FIELD_OMIT_NONE(SmartAddress, pinned_analysis_generated_at_ms, Default))

void write_json(const SmartAddress& e, std::string& out) {
  json_io::Writer w(out);
  write_json(w, e);
}

void write_json(const SmartAddress& e, json_io::Writer& w) { write_json(w, e); }

std::string to_json_text(const SmartAddress& e) {
  std::string out;
  write_json(e, out);
  return out;
}

SmartAddress SmartAddress::make(std::string address, std::string note) {
  SmartAddress e;
  e.address = std::move(address);
  e.note = std::move(note);
  return e;
}

// Personal addresses need no pin, and any pinned fields on them are ignored. A discovery address
// must name both its analysis run and that run's time; otherwise the caller gets a message asking
// for a new search.
std::expected<SnapshotPolicy, std::string> SmartAddress::snapshot_policy() const {
  if (origin != SmartAddressOrigin::Discovery) return SnapshotPolicy{SnapshotPolicy::Personal{}};
  // An id of blanks alone counts as missing. The view points into this entry, so the policy below
  // takes its own copy, trimmed: " r1 " becomes "r1".
  const std::string_view run = pinned_analysis_run_id ? unicode_text::trim(*pinned_analysis_run_id) : "";
  if (run.empty()) return std::unexpected(std::string("发现地址缺少固定 analysis_run_id，请重新搜索后再导入"));
  // Only absence is refused; a time of 0 passes as given.
  if (!pinned_analysis_generated_at_ms)
    return std::unexpected(std::string("发现地址缺少固定分析时间，请重新搜索后再导入"));
  return SnapshotPolicy{SnapshotPolicy::PinnedAnalysis{std::string(run), *pinned_analysis_generated_at_ms}};
}

}  // namespace quillmarch::smart_money::data
