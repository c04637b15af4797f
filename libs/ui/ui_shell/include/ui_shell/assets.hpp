#pragma once
// The asset source the window shell hands to the interface: the embedded icons first, then
// the component kit's own assets.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ui_shell {

using Bytes = std::span<const std::uint8_t>;

struct AssetError {
  std::string message;
};

class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // The bytes at `path`, none when there is no such asset.
  [[nodiscard]] virtual std::expected<std::optional<Bytes>, AssetError> load(std::string_view path) const = 0;
  // The asset paths that begin with `prefix`.
  [[nodiscard]] virtual std::expected<std::vector<std::string>, AssetError> list(std::string_view prefix) const = 0;
};

// A component kit without assets of its own: nothing is found, every list is empty.
const AssetSource& no_kit_assets();

class ShellAssets final : public AssetSource {
 public:
  explicit ShellAssets(const AssetSource& kit = no_kit_assets()) : kit_(kit) {}

  // An embedded icon's bytes; any other path is the kit's answer, unchanged.
  [[nodiscard]] std::expected<std::optional<Bytes>, AssetError> load(std::string_view path) const override;
  // The kit's paths under `prefix` (none when the kit fails), then every icon path that
  // begins with `prefix`, in table order.
  [[nodiscard]] std::expected<std::vector<std::string>, AssetError> list(std::string_view prefix) const override;

 private:
  const AssetSource& kit_;
};

}  // namespace ui_shell
