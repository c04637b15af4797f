#pragma once
// One process-wide table: the latest round-trip latency to the information endpoint, the
// latest price of every coin the "allMids" reply names, and display titles of the outcome
// (prediction-market) coins. The latency probe (every 10 s) and the outcome metadata refresh
// (every 300 s) keep it; the top bar reads it while drawing.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <hl_common/network.hpp>
#include <hl_wss_allmids/mids.hpp>
#include <json_io/read.hpp>

namespace quillmarch::market_pulse {

struct OutcomeSpec {
  std::string name;
};
JSON_IO_RECORD(OutcomeSpec);

struct OutcomeMeta {
  std::uint64_t outcome = 0;
  std::string description;
  std::vector<OutcomeSpec> sideSpecs;
};
JSON_IO_RECORD(OutcomeMeta);

struct OutcomeQuestion {
  std::string description;
  std::optional<std::uint64_t> fallbackOutcome;
  std::vector<std::uint64_t> namedOutcomes;
};
JSON_IO_RECORD(OutcomeQuestion);

struct OutcomeMetaDocument {
  std::vector<OutcomeMeta> outcomes;
  std::vector<OutcomeQuestion> questions;
};
JSON_IO_RECORD(OutcomeMetaDocument);

using TitleTable = std::unordered_map<std::string, std::string>;

// Spawns the latency probe and the outcome metadata refresh on the shared runtime; both begin
// at once and run for the life of the process.
void start_probe(hl_common::Network network);
void start_outcome_metadata_refresh(hl_common::Network network);

// A price as the table takes it: the text, trimmed, read as a finite number above zero.
std::optional<double> read_price(std::string_view text);
// Merges prices (texts that `read_price` takes); others are skipped.
void ingest(const hl_wss_allmids::Mids& mids);
// The same with the texts already read: `prices[i]` is `read_price` of the i-th coin's text.
// Every all-mids update reaches both this table and the price alerts, which read each text
// once for the two.
void ingest_read(const hl_wss_allmids::Mids& mids, std::span<const std::optional<double>> prices);
void set_rtt(std::optional<std::uint32_t> ms);
std::optional<std::uint32_t> snapshot();
std::optional<double> price(std::string_view coin);
std::vector<std::string> symbols();
// The title of an outcome coin key ("#" + outcome + side).
std::optional<std::string> title(std::string_view key);

std::size_t ingest_outcome_metadata(const OutcomeMetaDocument& doc);
void insert_outcome_titles(TitleTable& table, const OutcomeMeta& outcome, std::string_view label);
// "YYYYMMDD-HHMM" as "YYYY-MM-DD HH:MM UTC"; none for any other form.
std::optional<std::string> expiry_label(std::string_view text);

}  // namespace quillmarch::market_pulse
