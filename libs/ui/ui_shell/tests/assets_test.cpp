// The shell's asset source: icons first, the kit's answer for everything else.
#include <string>

#include <gtest/gtest.h>

#include <ui_shell/assets.hpp>

namespace {

using ui_shell::AssetError;
using ui_shell::Bytes;

// The path this kit loads and the path it lists are different, so each test exercises one of them.
// Misses are successful empty answers, separate from the error that the fail switch produces.
class FakeKit final : public ui_shell::AssetSource {
 public:
  // Read on each call, so a test can flip it while a ShellAssets already refers to this kit.
  bool fail = false;
  std::expected<std::optional<Bytes>, AssetError> load(std::string_view path) const override {
    if (fail) return std::unexpected(AssetError{"kit broken"});
    if (path == "kit/check.svg") return std::optional<Bytes>(Bytes(kBytes, sizeof kBytes));
    return std::nullopt;
  }
  std::expected<std::vector<std::string>, AssetError> list(std::string_view prefix) const override {
    if (fail) return std::unexpected(AssetError{"kit broken"});
    if (std::string_view("lucide/kit.svg").starts_with(prefix)) return std::vector<std::string>{"lucide/kit.svg"};
    return std::vector<std::string>{};
  }

 private:
  static constexpr std::uint8_t kBytes[3] = {1, 2, 3};
};

TEST(ShellAssets, IconsFirstThenTheKit) {
  FakeKit kit;
  ui_shell::ShellAssets assets(kit);
  auto zap = assets.load("lucide/zap.svg");
  // The first check is for an error, the second for a missing asset.
  ASSERT_TRUE(zap && *zap);
  EXPECT_NE(std::string(reinterpret_cast<const char*>((*zap)->data()), (*zap)->size()).find("<svg"), std::string::npos);
  // None of these is an icon: the first has no file name and the second lacks ".svg". They fall
  // through to the kit, whose miss must arrive as a value holding nothing, not as an error.
  for (const char* missing : {"lucide/", "lucide/zap", "nothing.svg"}) {
    auto r = assets.load(missing);
    ASSERT_TRUE(r) << missing;
    EXPECT_FALSE(*r) << missing;
  }
  auto own = assets.load("kit/check.svg");
  ASSERT_TRUE(own && *own);
  EXPECT_EQ((*own)->size(), 3u);

  kit.fail = true;
  auto err = assets.load("kit/check.svg");
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message, "kit broken");
  EXPECT_TRUE(assets.load("lucide/zap.svg"));  // icons never ask the kit
}

TEST(ShellAssets, ListsTheKitsEntriesThenIcons) {
  FakeKit kit;
  ui_shell::ShellAssets assets(kit);
  auto all = assets.list("lucide/");
  ASSERT_TRUE(all);
  // 186 icons plus the kit's single path, which comes first.
  ASSERT_EQ(all->size(), 187u);
  EXPECT_EQ(all->front(), "lucide/kit.svg");
  auto arrows = assets.list("lucide/arrow");
  ASSERT_TRUE(arrows);
  // The kit's path does not begin with this prefix, so these twelve are all icons.
  EXPECT_EQ(arrows->size(), 12u);
  for (const auto& p : *arrows) EXPECT_TRUE(p.starts_with("lucide/arrow")) << p;

  kit.fail = true;  // a failing kit lists nothing of its own
  // An empty prefix matches every path, so the whole icon table is expected.
  auto only_icons = assets.list("");
  ASSERT_TRUE(only_icons);
  EXPECT_EQ(only_icons->size(), 186u);
  // The default kit contributes no paths, leaving the icons alone.
  EXPECT_EQ(ui_shell::ShellAssets().list("lucide/")->size(), 186u);
}

}  // namespace
