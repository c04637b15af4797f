#pragma once
// Where a page's download is saved. The name a page suggests (a link's "download" attribute, a
// Content-Disposition header) is outside text: it is reduced to a plain file name, the file
// always lands in the download folder, and an existing file is never replaced.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace ui_webviews_zudiz {

// The longest file name kept, in bytes; a longer one is cut (its extension kept).
inline constexpr std::size_t kDownloadNameMaxBytes = 200;
// Used when nothing usable is left of the suggested name.
inline constexpr std::string_view kDownloadFallbackName = "download";

// A plain file name from a suggested one: only the text after the last "/" or "\", without
// control, bidirectional-control and invisible formatting characters, without leading dots
// (no "..", no hidden file) and without leading or trailing white space and trailing dots; at
// most kDownloadNameMaxBytes bytes, cut between characters; kDownloadFallbackName when
// nothing is left. Ill-formed UTF-8 becomes U+FFFD.
std::string safe_download_name(std::string_view suggested);

// Creates an empty file named `name` (already safe) in `folder`, or "stem (1).ext",
// "stem (2).ext" ... when that exists, never following or replacing anything there; returns
// the path of the file made. The folder is created when missing.
[[nodiscard]] std::expected<std::filesystem::path, std::string> reserve_download_file(
    const std::filesystem::path& folder, std::string_view name);

}  // namespace ui_webviews_zudiz
