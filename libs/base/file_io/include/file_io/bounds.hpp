#pragma once
// The size bound of every file the programs keep as their own data, in one table. Each store's
// reader passes its bound to read_file and its writer refuses a text longer than the same
// bound, so that no store ever writes a file that its own reader would then refuse (and treat
// as lost). A reader that meets a larger file (an older build's, or one edited by hand) sets it
// aside as damaged rather than starting empty over it.
#include <cstddef>
#include <string>
#include <string_view>

namespace file_io {

// The desktop program's settings (config.json) and the older one-value files beside it.
inline constexpr std::size_t kSettingsMaxBytes = std::size_t{4} << 20;
// The window layout (layout.json): a few KiB per tab.
inline constexpr std::size_t kLayoutMaxBytes = std::size_t{4} << 20;
// The chart drawings of every market (drawings.json).
inline constexpr std::size_t kDrawingsMaxBytes = std::size_t{32} << 20;
// The price alert book (alerts.json): a plain alert is about 300 bytes.
inline constexpr std::size_t kAlertsMaxBytes = std::size_t{8} << 20;
// The Smart Money address book (smart_money_addresses.json).
inline constexpr std::size_t kAddressBookMaxBytes = std::size_t{32} << 20;
// The activity alerts' local subscriptions (smart_money_local_alerts.json).
inline constexpr std::size_t kActivityAlertPrefsMaxBytes = std::size_t{4} << 20;
// One Markdown note: its view and its editor hold the whole text.
inline constexpr std::size_t kNoteMaxBytes = std::size_t{16} << 20;
// The Smart Money context document (smart_money_context.json).
inline constexpr std::size_t kSmartMoneyContextMaxBytes = 262144;
// The Smart Money catalog: the "current" pointer, a snapshot's manifest, one artifact.
inline constexpr std::size_t kCatalogPointerMaxBytes = 1'048'576;
inline constexpr std::size_t kCatalogManifestMaxBytes = 4'194'304;
inline constexpr std::size_t kCatalogArtifactMaxBytes = 536'870'912;
// One agent session transcript with its tool results (~/.zorvik/sessions/<id>.json).
inline constexpr std::size_t kAgentSessionMaxBytes = std::size_t{256} << 20;
// The agent's settings file (~/.zorvik/config.json).
inline constexpr std::size_t kAgentSettingsMaxBytes = std::size_t{4} << 20;

// Whether a file of `bytes` is one its reader takes.
constexpr bool within_bound(std::string_view bytes, std::size_t max_bytes) { return bytes.size() <= max_bytes; }

// The reason a writer gives for a text past its bound: "内容 N 字节，超过文件 M 字节的上限".
std::string over_bound_text(std::size_t bytes, std::size_t max_bytes);

}  // namespace file_io
