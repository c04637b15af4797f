/*
 * Moves the alert subscriptions between their stored JSON document and the in-memory value.
 * Loading sends the bytes through the strict parser and then normalize_file, which alone decides
 * what the normal form is. validate_runtime reuses it by putting a value back into the stored
 * shape and requiring that normalizing changes nothing. The edits and save_to pass through that
 * same check before a value is replaced or written. Nothing is cached between calls, so the caller
 * owns the value and decides when to save it.
 */
#include <quillmarch/smart_money/subscription_prefs.hpp>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <sys/stat.h>

#include <file_io/bounds.hpp>
#include <file_io/file_io.hpp>
#include <file_io/read.hpp>
#include <json_io/record_io.hpp>
#include <json_io/write.hpp>
#include <quillmarch/config.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money::subscription_prefs {

// The stored document is read and written from these tables, in this key order.
JSON_IO_RECORD_IO(MarketSubscriptions);
JSON_IO_DEFINE_STRICT_RECORD_IO(MarketSubscriptions, "MarketSubscriptions",
                                JSON_IO_IO_FIELD(MarketSubscriptions, market_id, Required),
                                JSON_IO_IO_FIELD(MarketSubscriptions, addresses, Required))
JSON_IO_RECORD_IO(SubscriptionFile);
JSON_IO_DEFINE_STRICT_RECORD_IO(SubscriptionFile, "SubscriptionFile",
                                JSON_IO_IO_FIELD(SubscriptionFile, schema_version, Required),
                                JSON_IO_IO_FIELD(SubscriptionFile, enabled, Required),
                                JSON_IO_IO_FIELD(SubscriptionFile, active_market_id, Required),
                                JSON_IO_IO_FIELD(SubscriptionFile, markets, Required))

namespace {

namespace fs = std::filesystem;

// A settings file: a few KiB per market; a larger one is refused unread, and no save writes one.
constexpr std::size_t kPrefsFileMaxBytes = file_io::kActivityAlertPrefsMaxBytes;

// Takes the code as an argument, so a caller has to capture errno before another call can
// overwrite it.
std::string errno_text(int e) { return std::generic_category().message(e); }

// Plain ASCII ranges: the result does not depend on the locale, and a negative char is simply
// refused.
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Stamps the current version, so the version check in normalize_file cannot fail for an in-memory
// value.
SubscriptionFile to_file(const SubscriptionPrefs& prefs) {
  // Positional: the order is that of SubscriptionFile's fields, which differs from that of
  // SubscriptionPrefs. Reordering either struct means checking this line and serialize.
  return SubscriptionFile{kSchemaVersion, prefs.enabled, prefs.active_market_id, prefs.markets};
}

// Changes `prefs` directly, so both edits hand it their copy. A blank id fails before anything is
// touched.
std::expected<void, std::string> select_in_place(SubscriptionPrefs& prefs, std::string_view market_id) {
  auto id = normalize_market_id(market_id);
  if (!id) return std::unexpected(std::move(id.error()));
  // The comparison is exact after trimming: " BTC " finds "BTC", but "btc" would become a market
  // of its own.
  const bool known =
      std::ranges::any_of(prefs.markets, [&](const MarketSubscriptions& m) { return m.market_id == *id; });
  // `*id` is copied here because the next statement moves it away; the two lines cannot be
  // swapped.
  if (!known) prefs.markets.push_back(MarketSubscriptions{*id, {}});
  prefs.active_market_id = std::move(*id);
  return {};
}

// Something exists at `file` (not following links): true/false, or the lstat error.
std::expected<bool, int> exists_no_follow(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0) return true;
  // ENOENT also covers a missing parent folder, which is the normal state before the first save.
  // Other failures, such as ENOTDIR when a parent is a regular file, are passed on, because they
  // do not show that the path is free.
  if (errno == ENOENT) return false;
  return std::unexpected(errno);
}

std::string status_error(const fs::path& file, int e) {
  return "无法确认本地提醒偏好文件状态（" + file.string() + "）：" + errno_text(e);
}

}  // namespace

fs::path path() { return config::config_dir() / "smart_money" / "smart_money_local_alerts.json"; }

std::expected<std::string, std::string> normalize_market_id(std::string_view text) {
  std::string_view id = unicode_text::trim(text);
  if (id.empty()) return std::unexpected(std::string("market_id 不能为空"));
  return std::string(id);
}

// Accepts " 0XaBc... " and gives "0xabc...".
std::expected<std::string, std::string> normalize_address(std::string_view text) {
  std::string_view a = unicode_text::trim(text);
  // The length test comes first: it makes the two index reads and `begin() + 2` valid for short
  // input. 42 is the prefix plus 40 digits.
  const bool ok =
      a.size() == 42 && a[0] == '0' && (a[1] == 'x' || a[1] == 'X') && std::all_of(a.begin() + 2, a.end(), is_hex);
  if (!ok) return std::unexpected(std::string("地址格式应为 0x 加 40 位十六进制字符"));
  // The prefix is written anew rather than copied, which turns "0X" into "0x".
  return "0x" + unicode_text::ascii_lower(a.substr(2));
}

// Stops at the first problem and never repairs by dropping or merging entries; only whitespace and
// letter case are changed. Markets and addresses keep their stored order, which validate_runtime's
// comparison relies on.
std::expected<SubscriptionPrefs, std::string> normalize_file(const SubscriptionFile& file) {
  if (file.schema_version != kSchemaVersion)
    return std::unexpected("不支持 schema_version=" + std::to_string(file.schema_version) + "，当前仅支持 " +
                           std::to_string(kSchemaVersion));
  SubscriptionPrefs out;
  out.enabled = file.enabled;
  out.markets.reserve(file.markets.size());
  for (std::size_t i = 0; i < file.markets.size(); ++i) {
    const MarketSubscriptions& m = file.markets[i];
    auto id = normalize_market_id(m.market_id);
    // Positions in messages count from 1, so index 0 is reported as the first market.
    if (!id) return std::unexpected("第 " + std::to_string(i + 1) + " 个市场：" + id.error());
    // Compares trimmed ids, so "BTC" and " BTC " in one file are duplicates.
    if (std::ranges::any_of(out.markets, [&](const MarketSubscriptions& e) { return e.market_id == *id; }))
      return std::unexpected("市场 " + *id + " 重复");
    // Counts the raw list before looking at its entries: six addresses of which two are equal
    // report the limit, not the duplicate.
    if (m.addresses.size() > kMaxAddressesPerMarket)
      return std::unexpected("市场 " + *id + " 有 " + std::to_string(m.addresses.size()) + " 个地址，超过上限 " +
                             std::to_string(kMaxAddressesPerMarket));
    MarketSubscriptions kept{*id, {}};
    for (std::size_t k = 0; k < m.addresses.size(); ++k) {
      auto a = normalize_address(m.addresses[k]);
      if (!a) return std::unexpected("市场 " + *id + " 的第 " + std::to_string(k + 1) + " 个地址：" + a.error());
      // Both sides are canonical here, so the same address in upper and lower case is caught.
      if (std::ranges::find(kept.addresses, *a) != kept.addresses.end())
        return std::unexpected("市场 " + *id + " 的地址 " + *a + " 重复");
      kept.addresses.push_back(std::move(*a));
    }
    out.markets.push_back(std::move(kept));
  }
  const std::string_view active = unicode_text::trim(file.active_market_id);
  // An empty active id is accepted only with an empty market list; otherwise it must name a market
  // already collected in `out`.
  if (active.empty()) {
    if (!out.markets.empty()) return std::unexpected(std::string("存在市场订阅时 active_market_id 不能为空"));
  } else if (std::ranges::none_of(out.markets, [&](const MarketSubscriptions& m) { return m.market_id == active; })) {
    return std::unexpected("active_market_id=" + std::string(active) + " 不在 markets 中");
  }
  out.active_market_id = std::string(active);
  return out;
}

// Two kinds of failure: " BTC" as a market id normalizes without error but differs from the input,
// while a sixth address fails in normalize_file itself.
std::expected<void, std::string> validate_runtime(const SubscriptionPrefs& prefs) {
  auto normal = normalize_file(to_file(prefs));
  if (!normal) return std::unexpected(std::move(normal.error()));
  if (*normal != prefs) return std::unexpected(std::string("本地提醒偏好包含未规范化的数据"));
  return {};
}

std::expected<void, std::string> select(SubscriptionPrefs& prefs, std::string_view market_id) {
  SubscriptionPrefs copy = prefs;
  if (auto ok = select_in_place(copy, market_id); !ok) return ok;
  // Checks the whole value, not just the edit, so a value that was out of normal form beforehand
  // is refused here too.
  if (auto ok = validate_runtime(copy); !ok) return ok;
  prefs = std::move(copy);
  return {};
}

// The market is handled before the address, so a blank market is the error reported when both are
// bad. Removing the last address leaves the market in place with an empty list, and `enabled` is
// not touched.
std::expected<bool, std::string> toggle_for_market(SubscriptionPrefs& prefs, std::string_view market_id,
                                                   std::string_view address) {
  SubscriptionPrefs copy = prefs;
  if (auto ok = select_in_place(copy, market_id); !ok) return std::unexpected(std::move(ok.error()));
  auto normalized = normalize_address(address);
  if (!normalized) return std::unexpected(std::move(normalized.error()));
  // Searches by the id select_in_place has just stored; the `market_id` argument may still carry
  // spaces.
  auto group = std::ranges::find_if(copy.markets,
                                    [&](const MarketSubscriptions& m) { return m.market_id == copy.active_market_id; });
  if (group == copy.markets.end()) return std::unexpected(std::string("当前市场的订阅分组不存在，请重新选择市场"));
  bool subscribed = false;
  auto held = std::ranges::find_if(
      group->addresses, [&](const std::string& a) { return unicode_text::equal_ascii_nocase(a, *normalized); });
  // Removal is tried before the limit is looked at, so a market with 5 addresses can still give
  // one up.
  if (held != group->addresses.end()) {
    group->addresses.erase(held);
  } else if (group->addresses.size() >= kMaxAddressesPerMarket) {
    return std::unexpected("每个市场最多关注 " + std::to_string(kMaxAddressesPerMarket) + " 个地址，请先取消一个地址");
  } else {
    group->addresses.push_back(std::move(*normalized));
    subscribed = true;
  }
  if (auto ok = validate_runtime(copy); !ok) return std::unexpected(std::move(ok.error()));
  prefs = std::move(copy);
  return subscribed;
}

// Does not validate; save_to does that before calling it.
std::string serialize(const SubscriptionPrefs& prefs) {
  const SubscriptionFile file{kSchemaVersion, prefs.enabled, prefs.active_market_id, prefs.markets};
  std::string out;
  json_io::Writer w(out, json_io::Style::Pretty);
  write_json(w, file);
  return out;
}

std::expected<SubscriptionPrefs, std::string> load_from(const fs::path& file) {
  auto bytes = file_io::read_file(file, kPrefsFileMaxBytes);
  if (!bytes) {
    const file_io::ReadError read_error = bytes.error();
    // Only a missing file can lead to defaults. A read that follows links also reports a dangling
    // link as missing, so the path itself is looked at next.
    if (!read_error.missing())
      return std::unexpected("本地提醒偏好无法读取（" + file.string() + "）：" + read_error.message());
    auto there = exists_no_follow(file);
    if (!there) return std::unexpected(status_error(file, there.error()));
    if (!*there) return SubscriptionPrefs{};
    // A dangling link: report the read's own failure rather than inventing defaults.
    return std::unexpected("本地提醒偏好无法读取（" + file.string() + "）：" + read_error.message());
  }
  auto parsed = json_io::from_text<SubscriptionFile>(*bytes);
  if (!parsed)
    return std::unexpected("本地提醒偏好 JSON 无法解析（" + file.string() + "）：" + parsed.error().to_string());
  auto normal = normalize_file(*parsed);
  if (!normal) return std::unexpected("本地提醒偏好内容无效（" + file.string() + "）：" + normal.error());
  return normal;
}

// The checks run in a fixed order: path status, readability of the existing file, the new value,
// its size. The write comes last, so a refusal by any of them leaves the file as it was.
std::expected<fs::path, std::string> save_to(const fs::path& file, const SubscriptionPrefs& prefs) {
  auto there = exists_no_follow(file);
  if (!there) return std::unexpected(status_error(file, there.error()));
  if (*there) {
    // Never replace a file we cannot read back: it may be damaged or belong to someone else.
    if (auto current = load_from(file); !current) return std::unexpected(std::move(current.error()));
  }
  if (auto ok = validate_runtime(prefs); !ok) return std::unexpected(std::move(ok.error()));
  const std::string bytes = serialize(prefs);
  // The reader would refuse the file, and then every later save: it is not written.
  if (!file_io::within_bound(bytes, kPrefsFileMaxBytes))
    return std::unexpected("本地提醒偏好无法写入（" + file.string() + "）：" +
                           file_io::over_bound_text(bytes.size(), kPrefsFileMaxBytes));
  if (auto written = file_io::atomic_write(file, bytes); !written)
    return std::unexpected("本地提醒偏好无法写入（" + file.string() + "）：" + written.error());
  return file;
}

std::expected<fs::path, std::string> save(const SubscriptionPrefs& prefs) { return save_to(path(), prefs); }

}  // namespace quillmarch::smart_money::subscription_prefs
