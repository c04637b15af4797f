// Private layout files: names, shape, owner-only storage and every refusal of a hostile file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <quillmarch/mcp_ui.hpp>
#include <testkit/temp_dir.hpp>

namespace mu = quillmarch::mcp_ui;
namespace ui = vorn_mcp::modules::quillmarch_ui;
namespace fs = std::filesystem;
using UiKind = ui::QuillmarchUiProviderErrorKind;

namespace {

// Uses lstat, so a link is reported as itself and not as what it points to. The mask drops the
// file-type bits, which lets callers compare with a plain 0600u or 0700u, yet keeps setuid, setgid
// and sticky so that a stray one shows up as a mismatch.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

void write(const fs::path& p, const std::string& text, unsigned mode = 0600) {
  // The unnamed stream is flushed and closed at the end of this statement. The mode is set
  // afterwards because a newly created file gets its permissions through the umask, which would
  // strip the group-write bit that the 0620 case depends on.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  ::chmod(p.c_str(), mode);
}

// The defaults give a panel that may be saved: 320 by 218 lies within the size limits, and group
// 99, like 0, is accepted for a private workspace. A test then varies only what it is about.
ui::QuillmarchUiPanelSnapshot panel(ui::QuillmarchPanelKind kind, float x, float y, std::uint8_t group = 99) {
  ui::QuillmarchUiPanelSnapshot p;
  p.kind = kind;
  p.x = x;
  p.y = y;
  p.width = 320;
  p.height = 218;
  p.group = group;
  return p;
}

constexpr std::string_view kAliceFile = "2bd806c97f0e00af1a1fc3328fa763a9269723c8db8fac4f93af71db186d6e90.json";

// Each test starts with no directories below its temporary directory. The path members are built
// from one another, so their declaration order matters: tmp_, mcp_, root_, alice_.
class LayoutStore : public ::testing::Test {
 protected:
  testkit::TempDir tmp_{"qm-mcp-ui-store"};
  fs::path mcp_ = tmp_.path() / "quillmarch" / "mcp";
  fs::path root_ = mcp_ / "workspaces";
  fs::path alice_ = root_ / std::string(kAliceFile);

  // A directory ready for a planted file.
  void prepare() {
    // The parent comes first, and && stops at the first failure. Tests that clear root_ call this
    // again before planting the next file.
    ASSERT_TRUE(mu::store::ensure_private_directory(mcp_) && mu::store::ensure_private_directory(root_));
  }
  // Lists files abandoned by an interrupted save, which writes under a name ending in ".tmp". The
  // directory iterator throws if root_ does not exist, so call this only after something has
  // created it.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root_))
      if (e.path().filename().string().ends_with(".tmp")) out.push_back(e.path().filename().string());
    return out;
  }
};

TEST_F(LayoutStore, FileIsNamedByTheSha256OfThePrincipalAndHoldsPrettyJson) {
  auto path = mu::store::path_for(root_, "alice");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, alice_);
  // The limit is 256 bytes, so 257 is the shortest id that is too long. A bad id yields a general
  // internal error that does not repeat the id.
  EXPECT_EQ(mu::store::path_for(root_, std::string(257, 'a')).error().kind, UiKind::Internal);
  EXPECT_EQ(mu::store::path_for(root_, "a\tb").error().message, "internal Quillmarch UI service error");

  // The value 0.1f checks number formatting: widened to double it would print as
  // 0.10000000149011612, but the file must say 0.1. Whole numbers must keep their ".0".
  const std::vector<ui::QuillmarchUiPanelSnapshot> panels = {panel(ui::QuillmarchPanelKind::Kline, 70, 56, 0),
                                                             panel(ui::QuillmarchPanelKind::Quote, 0.1f, -10)};
  // No prepare() here: save has to create the missing directories itself.
  ASSERT_TRUE(mu::store::save(root_, "alice", panels, 1234));
  std::ifstream in(alice_, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Compared byte for byte, so member order, two-space indentation and the final newline are all
  // part of the format.
  EXPECT_EQ(text,
            "{\n  \"version\": 1,\n  \"panels\": [\n    {\n      \"panel\": \"kline\",\n      \"placement\": {\n"
            "        \"x\": 70.0,\n        \"y\": 56.0,\n        \"width\": 320.0,\n        \"height\": 218.0,\n"
            "        \"group\": 0\n      }\n    },\n    {\n      \"panel\": \"quote\",\n      \"placement\": {\n"
            "        \"x\": 0.1,\n        \"y\": -10.0,\n        \"width\": 320.0,\n        \"height\": 218.0,\n"
            "        \"group\": 99\n      }\n    }\n  ]\n}\n");
  // Owner-only file in owner-only directories, no temporary file left.
  EXPECT_EQ(mode_of(alice_), 0600u);
  EXPECT_EQ(mode_of(root_), 0700u);
  EXPECT_EQ(mode_of(mcp_), 0700u);
  EXPECT_TRUE(leftovers().empty());

  auto loaded = mu::store::load(root_, "alice");
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_EQ(loaded->size(), 2u);
  EXPECT_EQ((*loaded)[0].panel, ui::QuillmarchPanelKind::Kline);
  // The comparison is exact, so 0.1f must survive the trip through text without rounding.
  EXPECT_EQ((*loaded)[1].placement, (ui::QuillmarchUiPanelPlacement{0.1f, -10, 320, 218, 99}));

  // A missing file is an empty layout.
  auto none = mu::store::load(root_, "bob");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(LayoutStore, DirectoriesAreCreatedOwnerOnlyAndExistingOnesRestricted) {
  // A process umask that lets everyone in must not widen what is created.
  const mode_t old = ::umask(0);
  // The result is stored and the umask restored before anything is asserted. A failed ASSERT
  // returns from the test at once and would otherwise leave umask 0 in force for the rest of the
  // process.
  auto made = mu::store::ensure_private_directory(root_);
  ::umask(old);
  ASSERT_TRUE(made);
  EXPECT_EQ(mode_of(root_), 0700u);
  EXPECT_EQ(mode_of(mcp_), 0700u);
  // Missing parents are never open to others either, not even for a moment.
  EXPECT_EQ(mode_of(mcp_.parent_path()), 0700u);
  ::chmod(root_.c_str(), 0755);
  // An existing directory that is too open is not an error: 0755 is tightened to 0700 and the call
  // succeeds.
  ASSERT_TRUE(mu::store::ensure_private_directory(root_));
  EXPECT_EQ(mode_of(root_), 0700u);

  // A link or a file where a directory belongs is refused.
  const fs::path elsewhere = tmp_.path() / "elsewhere";
  fs::create_directory(elsewhere);
  fs::remove_all(root_);
  fs::create_directory_symlink(elsewhere, root_);
  // The directory is checked before the file is looked up. Otherwise the empty link target would
  // simply look like a principal without a saved layout, and load would succeed.
  auto linked = mu::store::load(root_, "alice");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message, "MCP private workspace directory must be a non-symlink directory");
  EXPECT_EQ(linked.error().kind, UiKind::Unavailable);
  EXPECT_TRUE(linked.error().retryable);
  // Removes only the link, which frees the name for a regular file.
  fs::remove(root_);
  write(root_, "x");
  EXPECT_EQ(mu::store::load(root_, "alice").error().message,
            "MCP private workspace directory must be a non-symlink directory");
}

TEST_F(LayoutStore, HostileLayoutFilesAreRefusedWithTheirTexts) {
  // A valid layout, so the cases that plant it can be refused only for the kind of file or its
  // permissions, not for its content.
  const std::string good = mu::store::layout_text({1, {{ui::QuillmarchPanelKind::Kline, {0, 0, 400, 300, 99}}}});
  const std::string shown = alice_.string();
  // The message is matched as a prefix, and kind needs stating only where it differs from
  // Unavailable. The planters capture by reference and run later, in the loop below.
  struct Case {
    std::string what;
    std::function<void()> plant;
    std::string message;
    UiKind kind = UiKind::Unavailable;
  };
  const fs::path target = tmp_.path() / "target.json";
  const std::vector<Case> cases = {
      {"symbolic link",
       [&] {
         write(target, good);
         fs::create_symlink(target, alice_);
       },
       "private workspace path may not be a symlink"},
      {"group-writable", [&] { write(alice_, good, 0620); },
       "private workspace layout " + shown + " must not be accessible by users other than its owner: "},
      {"over 1 MiB", [&] { write(alice_, std::string(mu::kMaxLayoutBytes + 1, ' ')); },
       "private workspace layout is not a bounded regular file"},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(alice_.c_str(), 0600), 0); },
       "private workspace layout is not a bounded regular file"},
      {"directory", [&] { fs::create_directory(alice_); }, "private workspace layout is not a bounded regular file"},
      {"not JSON", [&] { write(alice_, "{\"version\": 1, \"panels\": ["); },
       "private workspace layout is invalid JSON"},
      {"wrong member type", [&] { write(alice_, R"({"version":1,"panels":{}})"); },
       "private workspace layout is invalid JSON"},
      {"unknown panel kind",
       [&] {
         // Well-formed JSON of the right shape; only the name is unknown. It is refused with the
         // same text as a syntax error.
         write(
             alice_,
             R"({"version":1,"panels":[{"panel":"teapot","placement":{"x":0,"y":0,"width":100,"height":100,"group":0}}]})");
       },
       "private workspace layout is invalid JSON"},
      {"other version", [&] { write(alice_, R"({"version":2,"panels":[]})"); },
       "private workspace layout has an unsupported schema"},
      {"33 panels",
       [&] {
         // One more than the 32 panels allowed. layout_text does not enforce the limits, which is
         // why it can produce the bad files here and below.
         mu::PrivateWorkspaceLayout many;
         many.panels.assign(33, {ui::QuillmarchPanelKind::Quote, {0, 0, 100, 100, 0}});
         write(alice_, mu::store::layout_text(many));
       },
       "private workspace layout has an unsupported schema"},
      {"too narrow",
       [&] {
         // One below the smallest width, 80.
         write(alice_, mu::store::layout_text({1, {{ui::QuillmarchPanelKind::Quote, {0, 0, 79, 100, 0}}}}));
       },
       "saved private workspace layout contains invalid panel geometry"},
      {"too far left",
       [&] {
         // One below the smallest coordinate, -4096.
         write(alice_, mu::store::layout_text({1, {{ui::QuillmarchPanelKind::Quote, {-4097, 0, 100, 100, 0}}}}));
       },
       "saved private workspace layout contains invalid panel geometry"},
      {"process-global group",
       [&] {
         // Groups other than 0 and 99 are shared across the process. This is a denial of access
         // rather than a damaged file, hence the different kind.
         write(alice_, mu::store::layout_text({1, {{ui::QuillmarchPanelKind::Quote, {0, 0, 100, 100, 2}}}}));
       },
       "saved private workspace layout contains a process-global link group", UiKind::WorkspaceAccessDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Whatever the previous case planted has to go first: write() would follow a leftover link,
    // and a leftover FIFO or directory would block the next plant. Removal takes the link itself,
    // not its target.
    fs::remove_all(root_);
    prepare();
    c.plant();
    auto r = mu::store::load(root_, "alice");
    ASSERT_FALSE(r);
    // Some texts end in a colon followed by details that are not fixed here, so only the beginning
    // is compared.
    EXPECT_TRUE(r.error().message.starts_with(c.message)) << r.error().message;
    EXPECT_EQ(r.error().kind, c.kind);
    // An unavailable layout may be retried, since the file can be repaired; a denied one may not.
    EXPECT_EQ(r.error().retryable, c.kind != UiKind::WorkspaceAccessDenied);
  }
  // The bounds themselves are accepted.
  fs::remove_all(root_);
  prepare();
  // Placements read x, y, width, height, group. Between them the two panels touch both ends of
  // each range: coordinates -4096 to 16384, sizes 80 to 4096, and groups 0 and 99.
  write(alice_, mu::store::layout_text({1,
                                        {{ui::QuillmarchPanelKind::Quote, {-4096, 16384, 80, 4096, 0}},
                                         {ui::QuillmarchPanelKind::Kline, {16384, -4096, 4096, 80, 99}}}}));
  EXPECT_TRUE(mu::store::load(root_, "alice"));
  // Members beyond "version" and "panels" are ignored.
  write(alice_, R"({"version":1,"panels":[],"note":"kept by hand"})");
  EXPECT_TRUE(mu::store::load(root_, "alice"));
}

// A file swapped for another between its opening and its reading is refused: what was opened
// is not what the path now names.
TEST_F(LayoutStore, AFileReplacedWhileBeingOpenedIsRefused) {
  const std::string good = mu::store::layout_text({1, {{ui::QuillmarchPanelKind::Kline, {0, 0, 400, 300, 99}}}});
  const fs::path other = root_ / "other.json";
  struct Case {
    std::string what;
    std::function<void()> swap;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"renamed over",
       [&] {
         // The replacement has the same content, so the refusal must rest on the identity of the
         // file and not on what it says.
         write(other, good);
         fs::rename(other, alice_);
       },
       "private workspace layout " + alice_.string() + " changed while it was being opened: "},
      {"symbolic link",
       [&] {
         write(other, good);
         fs::remove(alice_);
         fs::create_symlink(other, alice_);
       },
       "private workspace layout must be a regular non-symlink file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_);
    prepare();
    write(alice_, good);
    // Counts the hook calls, so that a load refused before reaching the hook cannot pass for a
    // detected swap.
    int calls = 0;
    // The third argument is called after the file has been opened and before it is accepted, which
    // makes the race repeatable.
    auto r = mu::store::load(root_, "alice", [&] {
      ++calls;
      c.swap();
    });
    EXPECT_EQ(calls, 1);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with(c.message)) << r.error().message;
    EXPECT_EQ(r.error().kind, UiKind::Unavailable);
    EXPECT_TRUE(r.error().retryable);
    // Left alone, the same file loads.
    fs::remove_all(root_);
    prepare();
    write(alice_, good);
    // An empty hook shows that the swap, and not the presence of a hook, causes the refusal above.
    EXPECT_TRUE(mu::store::load(root_, "alice", [] {}));
  }
}

TEST_F(LayoutStore, SavesThatBreakTheRulesWriteNothing) {
  // A process-global group cannot be saved, nor more than 32 panels.
  auto global = mu::store::save(root_, "alice", std::vector{panel(ui::QuillmarchPanelKind::Kline, 0, 0, 1)}, 1);
  ASSERT_FALSE(global);
  EXPECT_EQ(global.error().kind, UiKind::WorkspaceAccessDenied);
  std::vector<ui::QuillmarchUiPanelSnapshot> many(33, panel(ui::QuillmarchPanelKind::Quote, 0, 0));
  EXPECT_EQ(mu::store::save(root_, "alice", many, 1).error().message,
            "private workspace layout has an unsupported schema");
  EXPECT_FALSE(fs::exists(alice_));

  // The layout path as a link is refused and the link's target left alone.
  const fs::path target = tmp_.path() / "target.json";
  write(target, "keep");
  // This needs root_ to exist although prepare() was not called, so the refused saves above must
  // already have created the directories. If save checked its panels before touching the disk,
  // create_symlink would throw here.
  fs::create_symlink(target, alice_);
  EXPECT_EQ(mu::store::save(root_, "alice", {}, 1).error().message, "private workspace path may not be a symlink");
  fs::remove(alice_);
  // So is a link planted at the temporary name.
  const fs::path tmp_name = root_ / ("." + alice_.stem().string() + "." + std::to_string(::getpid()) + "-77.tmp");
  fs::create_symlink(target, tmp_name);
  // The last argument of save becomes part of the temporary name: with process id 4321 and 77, the
  // name ends in ".4321-77.tmp". The planted link only matches if both parts agree.
  EXPECT_EQ(mu::store::save(root_, "alice", {}, 77).error().message, "private workspace path may not be a symlink");
  std::ifstream in(target);
  std::string kept;
  in >> kept;
  // Had save written through either link, the target would now hold JSON.
  EXPECT_EQ(kept, "keep");
  EXPECT_FALSE(fs::exists(alice_));
}

TEST(McpUiRules, TabTitlesAndPanelNamesAndRefusalClasses) {
  EXPECT_EQ(mu::private_tab_title(std::nullopt), "MCP · Workspace");
  EXPECT_EQ(mu::private_tab_title("   "), "MCP · Workspace");
  EXPECT_EQ(mu::private_tab_title("  Research  "), "MCP · Research");
  const std::string hundred(100, 'x');
  // The prefix is 6 characters long, so a title cut to 58 makes 64 in total.
  EXPECT_EQ(mu::private_tab_title(hundred), "MCP · " + std::string(58, 'x'));
  // Characters, not bytes: 60 three-byte characters keep 58 whole ones.
  std::string wide;
  for (int i = 0; i < 60; ++i) wide += "界";
  // Each character takes three bytes, so 174 bytes remain. Cutting at 58 bytes would keep 19
  // characters and one stray byte of the next.
  EXPECT_EQ(mu::private_tab_title(wide), "MCP · " + wide.substr(0, 58 * 3));

  EXPECT_EQ(mu::canonical_panel_name(ui::QuillmarchPanelKind::MarketTable), "market_table");

  struct Case {
    std::string message;
    UiKind kind;
  };
  // The kind is derived from the text alone. The third message begins with the whole of the
  // fourth, so the private-workspace wording must win over the shorter match, or a denial would be
  // reported as a missing panel.
  const std::vector<Case> cases = {
      {"link group must be 0 or 99 for a private workspace", UiKind::WorkspaceAccessDenied},
      {"private workspace rule", UiKind::WorkspaceAccessDenied},
      {"no matching panel is open in the private workspace", UiKind::WorkspaceAccessDenied},
      {"no matching panel is open", UiKind::PanelNotFound},
      {"interval must be one of ...", UiKind::InvalidArgument},
      {"Group", UiKind::InvalidArgument},
  };
  for (const auto& c : cases) {
    const auto e = mu::classify_workspace_error(c.message);
    EXPECT_EQ(e.kind, c.kind) << c.message;
    EXPECT_EQ(e.message, c.message);
    EXPECT_FALSE(e.retryable);
  }

  // Principal ids: bytes, control characters and the C1 range.
  EXPECT_TRUE(mu::valid_principal_id(std::string(256, 'p')));
  // Text outside ASCII is allowed: é is encoded as two bytes and is not a control character.
  EXPECT_TRUE(mu::valid_principal_id("agent-é"));
  // In order: empty, one byte too long, a tab, DEL, then U+0085 and U+009F. The last two are C1
  // controls encoded as two bytes each, so a check for single bytes below 0x20 would miss them.
  for (const std::string& bad : {std::string(), std::string(257, 'p'), std::string("a\tb"), std::string("a\x7f"),
                                 std::string("a\xc2\x85"), std::string("a\xc2\x9f")})
    EXPECT_FALSE(mu::valid_principal_id(bad)) << bad;
}

}  // namespace
