#pragma once
// What the handle's files share: the handle's state, its reused statements and the checks of
// the write paths.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <quillmarch/depth_store.hpp>
#include <sqlite/sqlite.hpp>

namespace quillmarch::depth_store {

namespace detail {

// Largest tick index accepted: beyond it a double no longer holds every integer exactly.
inline constexpr double kMaxTickIndex = 9e15;

inline std::string err_text(const sqlite::Error& e) { return e.text(); }

// Half away from zero; none when the result is not a usable tick index.
inline std::optional<std::int64_t> tick_index(double price, double tick) {
  const double t = std::round(price / tick);
  if (!std::isfinite(t) || t > kMaxTickIndex || t < -kMaxTickIndex) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

inline bool positive_finite(double v) { return std::isfinite(v) && v > 0; }

// An address without surrounding white space (addresses are ASCII); none when blank.
inline std::optional<std::string_view> trimmed_addr(std::optional<std::string_view> address) {
  if (!address) return std::nullopt;
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const std::string_view a = *address;
  const auto b = a.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return std::nullopt;
  return a.substr(b, a.find_last_not_of(kSpace) - b + 1);
}

// Packs one side into `out` (emptied first), as `encode_side` does.
void encode_side_into(std::vector<std::byte>& out, std::span<const Level> levels, std::int64_t anchor,
                      double tick_size);

// The statements each handle prepares on first use and reuses.
enum Stmt : std::size_t {
  kInsertFrame,
  kInsertTrade,
  kRange,
  kTradesRange,
  kCovered,
  kCoveredOnline,
  kTopAddrs,
  kAddrSpan,
  kTradeParties,
  kAddrText,
  kStmtCount
};

// Address texts looked up by view, without building a string per lookup.
struct AddrHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using AddrIds = std::unordered_map<std::string, std::int64_t, AddrHash, std::equal_to<>>;

}  // namespace detail

struct DepthDb::Impl {
  sqlite::Connection db;
  detail::AddrIds addr_ids;
  sqlite::Statement stmts[detail::kStmtCount];
  // The packed sides of the frame being written, kept so that a batch allocates nothing.
  std::vector<std::byte> bids_buf;
  std::vector<std::byte> asks_buf;

  // The statement, prepared on first use, reset and ready to bind.
  Result<sqlite::Statement*> stmt(detail::Stmt which);
};

}  // namespace quillmarch::depth_store
