/*
 * Combines the embedded icons with a kit held by reference, which must outlive the ShellAssets
 * using it. Loading tries the icons first, so an icon hides a kit asset at the same path; listing
 * removes no duplicates, so such a path would appear twice.
 */
#include <ui_shell/assets.hpp>
#include <ui_svg_lucide/ui_svg_lucide.hpp>

namespace ui_shell {

namespace {
class NoKitAssets final : public AssetSource {
 public:
  std::expected<std::optional<Bytes>, AssetError> load(std::string_view) const override { return std::nullopt; }
  std::expected<std::vector<std::string>, AssetError> list(std::string_view) const override {
    return std::vector<std::string>{};
  }
};
}  // namespace

const AssetSource& no_kit_assets() {
  // Static storage keeps the default argument's reference valid after the call returns.
  static const NoKitAssets none;
  return none;
}

std::expected<std::optional<Bytes>, AssetError> ShellAssets::load(std::string_view path) const {
  if (auto icon = ui_svg_lucide::LucideSvgSource::load(path)) return std::optional<Bytes>(*icon);
  return kit_.load(path);
}

std::expected<std::vector<std::string>, AssetError> ShellAssets::list(std::string_view prefix) const {
  // A kit error is dropped here, whereas load passes it on.
  std::vector<std::string> out = kit_.list(prefix).value_or(std::vector<std::string>{});
  for (auto& path : ui_svg_lucide::LucideSvgSource::list_paths()) {
    if (std::string_view(path).starts_with(prefix)) out.push_back(std::move(path));
  }
  return out;
}

}  // namespace ui_shell
