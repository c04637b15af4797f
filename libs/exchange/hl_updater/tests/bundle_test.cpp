// Bundle paths, archive checks, the swap and the installation at start.
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <hl_updater/bundle.hpp>
#include <hl_updater_testing/fixture.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace fs = std::filesystem;
using hl_updater_testing::ZipEntry;
using T = ZipEntry::Type;

// Exercises the bundle functions on real folders in a temporary directory. The fixture installs
// version 0.2.1, stages signed archives through hl_updater::stage and runs apply_staged as that
// version. The tests then look at the installed VERSION file, the previous bundle, the unpack
// folder and the staged pair to see what a success or refusal left behind. Tests without the
// fixture build their own small bundle and call one function directly.
const std::string kPlat(hl_updater::platform_key());

// An installed bundle 0.2.1 at home/Quillmarch and a staging directory.
class HlUpdaterInstalled : public ::testing::Test {
 protected:
  void SetUp() override {
    exe = hl_updater_testing::install_bundle(b(), "0.2.1", kPlat);
    // Archives signed with key pass the signature check; any other signer fails it.
    opts.public_key_hex = key.public_hex();
    // A fixed number makes the unpack folder's name predictable; u() repeats it and must change
    // with it.
    opts.pid = 4242;
  }
  fs::path b() const { return tmp / "home" / "Quillmarch"; }
  fs::path u() const { return tmp / "home" / ".Quillmarch.staging.4242"; }
  fs::path staging() const { return tmp / "cfg" / "updates"; }
  // A failed ASSERT_TRUE here leaves only this helper; the test itself goes on with the failure
  // recorded.
  void stage(const std::string& zip, const std::string& version) {
    ASSERT_TRUE(hl_updater::stage(staging(), version, key.sign_artifact(zip), zip));
  }
  std::string installed_version() const { return testkit::read_file(b() / "share" / "quillmarch" / "VERSION"); }
  // Needs both files, so its negation alone does not show that both are gone.
  bool staged_present() const { return fs::exists(staging() / "staged.json") && fs::exists(staging() / "staged.zip"); }
  auto apply() { return hl_updater::apply_staged(exe, staging(), "0.2.1", opts); }

  testkit::TempDir tmp;
  hl_updater_testing::SigningKey key;
  hl_updater::ApplyOptions opts;
  fs::path exe;
};

TEST(HlUpdaterBundle, RootNeedsBinAndAManifestNamingTheApp) {
  testkit::TempDir tmp;
  const auto exe = hl_updater_testing::install_bundle(tmp / "B", "0.2.1", kPlat);
  auto root = hl_updater::app_bundle_root(exe);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->root, tmp / "B");
  EXPECT_EQ(root->exe_name, "quillmarch");
  EXPECT_EQ(hl_updater::old_app_path(tmp / "B"), tmp / "B.old");
  // The unpack folder lies beside the bundle, and a rename cannot cross file systems.
  EXPECT_EQ(hl_updater::unpack_dir(tmp / "B", 77), tmp / ".B.staging.77");

  // A build tree, a system location, another app's bundle.json, a bundle.json that is a link.
  testkit::write_file(tmp / "build" / "bin" / "quillmarch", "x");
  // This folder has bin/quillmarch but no bundle.json.
  EXPECT_FALSE(hl_updater::app_bundle_root(tmp / "build" / "bin" / "quillmarch"));
  EXPECT_FALSE(hl_updater::app_bundle_root("/usr/bin/quillmarch"));
  // Inside a real bundle, but directly under its root and not in bin.
  EXPECT_FALSE(hl_updater::app_bundle_root(tmp / "B" / "quillmarch"));
  testkit::write_file(tmp / "O" / "bundle.json", R"({"app":"other","version":"1.0.0","platform":"x"})");
  EXPECT_FALSE(hl_updater::app_bundle_root(tmp / "O" / "bin" / "quillmarch"));
  fs::create_directories(tmp / "L" / "bin");
  // The link leads to B's valid manifest, so the refusal is not about its content.
  fs::create_symlink(tmp / "B" / "bundle.json", tmp / "L" / "bundle.json");
  EXPECT_FALSE(hl_updater::app_bundle_root(tmp / "L" / "bin" / "quillmarch"));
}

TEST_F(HlUpdaterInstalled, NothingStagedOrNotNewer) {
  auto r = apply();
  ASSERT_TRUE(r);
  // Success with an empty optional means there was nothing to install, as opposed to an error.
  EXPECT_FALSE(*r);

  const auto zip = hl_updater_testing::make_zip(hl_updater_testing::bundle_entries("Q", "0.2.1", kPlat));
  stage(zip, "0.2.1");
  // 0.2.1 over 0.2.1 is not newer. That is no error either, but here the staged files are removed,
  // as the checks below show.
  r = apply();
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_FALSE(fs::exists(staging() / "staged.json"));
  EXPECT_FALSE(fs::exists(staging() / "staged.zip"));
}

TEST_F(HlUpdaterInstalled, SwapsAndRestartsIntoTheNewBundle) {
  // Both ways of swapping must leave the same result on disk.
  for (bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchange" : "two renames");
    // The first round leaves 0.3.0 installed, so each round rebuilds the starting state. The path
    // in exe stays valid because the bundle returns to the same place.
    fs::remove_all(b());
    fs::remove_all(tmp / "home" / "Quillmarch.old");
    hl_updater_testing::install_bundle(b(), "0.2.1", kPlat);
    // A leftover previous bundle from an earlier swap is replaced.
    testkit::write_file(tmp / "home" / "Quillmarch.old" / "stale", "x");
    auto entries = hl_updater_testing::bundle_entries("Quillmarch", "0.3.0", kPlat);
    // Mode 06755 is 0755 plus the set-user-id and set-group-id bits, which unpacking must drop.
    entries.push_back({"Quillmarch/share/quillmarch/setid", T::File, "s", 06755});
    entries.push_back({"Quillmarch/share/quillmarch/v", T::Symlink, "VERSION", 0777});
    // Climbs one step from bin and stays inside the bundle, so unlike the hostile links in a later
    // test it must be kept and work.
    entries.push_back({"Quillmarch/bin/share", T::Symlink, "../share/quillmarch", 0777});
    stage(hl_updater_testing::make_zip(entries), "0.3.0");
    opts.allow_exchange = exchange;
    auto r = apply();
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_TRUE(*r);
    // The new bundle takes the old one's place, so the path to restart is the one already running.
    EXPECT_EQ(**r, exe);
    EXPECT_EQ(installed_version(), "0.3.0");
    // The replaced bundle stays as Quillmarch.old until cleanup_after_start runs from the new one.
    EXPECT_EQ(testkit::read_file(tmp / "home" / "Quillmarch.old" / "share" / "quillmarch" / "VERSION"), "0.2.1");
    EXPECT_FALSE(fs::exists(tmp / "home" / "Quillmarch.old" / "stale"));
    EXPECT_FALSE(fs::exists(u()));
    EXPECT_FALSE(staged_present());
    struct stat st {};
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    // The mask 07777 includes the set-id and sticky bits, which 0777 would hide.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat((b() / "share" / "quillmarch" / "setid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);  // set-id bits dropped
    EXPECT_EQ(fs::read_symlink(b() / "share" / "quillmarch" / "v"), "VERSION");
    EXPECT_EQ(testkit::read_file(b() / "bin" / "share" / "VERSION"), "0.3.0");

    hl_updater::cleanup_after_start(exe);
    EXPECT_FALSE(fs::exists(tmp / "home" / "Quillmarch.old"));
  }
}

TEST_F(HlUpdaterInstalled, OutsideABundleTheStagedFilesStay) {
  stage(hl_updater_testing::make_zip(hl_updater_testing::bundle_entries("Q", "0.3.0", kPlat)), "0.3.0");
  testkit::write_file(tmp / "build" / "bin" / "quillmarch", "x");
  auto r = hl_updater::apply_staged(tmp / "build" / "bin" / "quillmarch", staging(), "0.2.1", opts);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "IO 失败: 当前进程不在 .app 包内，拒绝换体");
  // Unlike an update that is not newer, a refusal for the wrong location keeps the staged files.
  EXPECT_TRUE(staged_present());
}

// Archives that fail verification or name the wrong build: nothing is swapped, and the staged
// update stays in place like after any other failure, to be refused again or replaced.
TEST_F(HlUpdaterInstalled, RefusesTamperedAndWrongBuilds) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string display_prefix;
  };
  // A second key pair, whose public half is not the one in opts.
  hl_updater_testing::SigningKey stranger;
  auto zip_of = [](const char* version, const std::string& platform) {
    return hl_updater_testing::make_zip(hl_updater_testing::bundle_entries("Quillmarch", version, platform));
  };
  const std::vector<Case> cases = {
      {"archive changed after staging",
       [&] {
         stage(zip_of("0.3.0", kPlat), "0.3.0");
         auto bytes = testkit::read_file(staging() / "staged.zip");
         // Flips one bit and keeps the length, so the digest recorded by stage no longer fits.
         bytes[bytes.size() / 2] ^= 1;
         testkit::write_file(staging() / "staged.zip", bytes);
       },
       "工件 sha256 不符（期望 "},
      {"signed by another key",
       [&] {
         const auto zip = zip_of("0.3.0", kPlat);
         // stage takes any signature and records the right digest, so the digest check passes and
         // the signature check must refuse.
         ASSERT_TRUE(hl_updater::stage(staging(), "0.3.0", stranger.sign_artifact(zip), zip));
       },
       "Ed25519 签名校验失败"},
      {"staged record rewritten to a newer version",  // an old signed build passed off as new
       [&] {
         // The signature covers the archive but not the version in the record, so the rewritten
         // record still passes digest and signature. Only bundle.json inside the archive gives
         // 0.2.0 away.
         stage(zip_of("0.2.0", kPlat), "0.2.0");
         auto json = testkit::read_file(staging() / "staged.json");
         json.replace(json.find("0.2.0"), 5, "0.3.0");
         testkit::write_file(staging() / "staged.json", json);
       },
       "IO 失败: 新包 bundle.json 不符: version 0.2.0"},
      {"another platform's build", [&] { stage(zip_of("0.3.0", "linux-other"), "0.3.0"); },
       "IO 失败: 新包 bundle.json 不符: platform"},
      {"archive grown past the size limit",
       [&] {
         stage(zip_of("0.3.0", kPlat), "0.3.0");
         // 200 MiB is 209,715,200 bytes, so this is one byte more.
         fs::resize_file(staging() / "staged.zip", 209'715'201);  // sparse: nothing is written
       },
       "工件超过体积上限"},
  };
  // The cases share one fixture: each prepare stages anew over the pair the case before left
  // behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    auto r = apply();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().display().starts_with(c.display_prefix)) << r.error().display();
    EXPECT_EQ(installed_version(), "0.2.1");
    EXPECT_FALSE(fs::exists(u()));
    EXPECT_FALSE(fs::exists(tmp / "home" / "Quillmarch.old"));
    EXPECT_TRUE(staged_present());
    // A refusal must change nothing, so a second attempt meets the same state and gives the same
    // error.
    const auto again = apply();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), r.error().display());
    EXPECT_EQ(installed_version(), "0.2.1");
  }
}

TEST_F(HlUpdaterInstalled, RefusesEscapingAndHostileArchives) {
  const std::string Q = "Quillmarch/";
  struct Case {
    const char* name;
    std::vector<ZipEntry> extra;
    hl_updater::ArchiveLimits limits;
  };
  // Each case adds entries to a valid bundle or tightens a limit, so that alone causes the
  // refusal. For the link cases, "../../escaped" from Quillmarch/bin ends beside Quillmarch,
  // outside the bundle. "here/../../escaped" looks as if it stayed in the unpack folder, but
  // "here" is Quillmarch itself, so following the link would write to home/escaped.
  const std::vector<Case> cases = {
      {"parent step", {{Q + "../../escaped", T::File, "x"}}, {}},
      {"absolute path", {{"/tmp/qm-escaped-abs", T::File, "x"}}, {}},
      {"absolute link", {{Q + "l", T::Symlink, "/etc"}}, {}},
      {"link climbing out", {{Q + "bin/l", T::Symlink, "../../escaped"}}, {}},
      {"link climbing after a name", {{Q + "l", T::Symlink, "bin/../../escaped"}}, {}},
      {"top-level link", {{"l", T::Symlink, "Quillmarch"}}, {}},
      {"write through a link",
       {{Q + "here", T::Symlink, "."}, {Q + "here/../../escaped", T::File, "x"}, {Q + "here/f", T::File, "x"}},
       {}},
      {"too many entries", {}, {.max_bytes = std::uint64_t{1} << 30, .max_entries = 3}},
      {"too much content", {{Q + "big", T::File, std::string(5000, 'b')}}, {.max_bytes = 4096, .max_entries = 50'000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto entries = hl_updater_testing::bundle_entries("Quillmarch", "0.3.0", kPlat);
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    stage(hl_updater_testing::make_zip(entries), "0.3.0");
    // Set anew for each case, so a tight limit does not carry over to the next one; an empty
    // initializer gives the defaults.
    opts.limits = c.limits;
    auto r = apply();
    ASSERT_FALSE(r);
    // Only the common prefix is compared, as the rest of the text depends on the case.
    EXPECT_TRUE(r.error().display().starts_with("IO 失败: 解压失败: ")) << r.error().display();
    EXPECT_EQ(installed_version(), "0.2.1");
    EXPECT_FALSE(fs::exists(tmp / "home" / "escaped"));
    EXPECT_FALSE(fs::exists(tmp / "escaped"));
    EXPECT_FALSE(fs::exists("/tmp/qm-escaped-abs"));
    // A refused unpacking may leave its folder behind; the test asks only that the cleanup at
    // start removes it.
    hl_updater::cleanup_after_start(exe);
    EXPECT_FALSE(fs::exists(u()));
  }
}

TEST_F(HlUpdaterInstalled, ArchiveShapeErrors) {
  auto two = hl_updater_testing::bundle_entries("A", "0.3.0", kPlat);
  auto second = hl_updater_testing::bundle_entries("B", "0.3.0", kPlat);
  // One archive with the top-level folders A and B, each a complete bundle on its own.
  two.insert(two.end(), second.begin(), second.end());
  stage(hl_updater_testing::make_zip(two), "0.3.0");
  auto r = apply();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "IO 失败: 解压目录应有且仅有 1 个顶层 .app，实际 2 个");
  EXPECT_FALSE(fs::exists(u()));
  EXPECT_TRUE(staged_present());

  auto no_exe = hl_updater_testing::bundle_entries("Quillmarch", "0.3.0", kPlat);
  // Everything but the executable stays, so bundle.json still matches and the missing binary is
  // what gets reported.
  std::erase_if(no_exe, [](const ZipEntry& e) { return e.path.ends_with("bin/quillmarch"); });
  stage(hl_updater_testing::make_zip(no_exe), "0.3.0");
  r = apply();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "IO 失败: 新包缺二进制 bin/quillmarch");
  EXPECT_FALSE(fs::exists(u()));
  EXPECT_EQ(installed_version(), "0.2.1");
}

TEST(HlUpdaterBundle, ArchiveIdentityBeforeStaging) {
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    bool ok;
  };
  auto with = [](const char* v, const std::string& p) { return hl_updater_testing::bundle_entries("Q", v, p); };
  auto two_tops = with("0.3.0", kPlat);
  two_tops.push_back({"Other/x", T::File, "x"});
  const std::vector<Case> cases = {
      {"matching", with("0.3.0", kPlat), true},   {"another version", with("0.2.9", kPlat), false},
      {"not newer", with("0.2.1", kPlat), false}, {"another platform", with("0.3.0", "linux-other"), false},
      {"two top-level folders", two_tops, false}, {"no bundle.json", {{"Q/bin/quillmarch", T::File, "x"}}, false},
  };
  for (const auto& c : cases) {
    // "not newer" is offered as 0.2.1 to show the running-version check on its own.
    const char* offered = std::string(c.name) == "not newer" ? "0.2.1" : "0.3.0";
    // Works on the archive bytes in memory, before anything is staged. The archive must match the
    // offered version and also be newer than the running 0.2.1.
    auto r = hl_updater::check_archive_identity(hl_updater_testing::make_zip(c.entries), offered, "0.2.1");
    EXPECT_EQ(r.has_value(), c.ok) << c.name << (r ? "" : ": " + r.error().display());
  }
}

TEST(HlUpdaterBundle, CleanupRemovesOldBundleAndUnpackFolders) {
  testkit::TempDir tmp;
  const auto exe = hl_updater_testing::install_bundle(tmp / "B", "0.2.1", kPlat);
  // The prefix ".B.staging." decides, even with nothing after it. Without the leading dot, or
  // without the dot before the number, a folder is not the updater's and must stay.
  for (const char* name : {"B.old/x", ".B.staging.123/x", ".B.staging./x", "B.staging.1/x", ".B.staging1/x"})
    testkit::write_file(tmp / name, "x");
  hl_updater::cleanup_after_start(exe);
  EXPECT_FALSE(fs::exists(tmp / "B.old"));
  EXPECT_FALSE(fs::exists(tmp / ".B.staging.123"));
  EXPECT_FALSE(fs::exists(tmp / ".B.staging."));
  EXPECT_TRUE(fs::exists(tmp / "B.staging.1"));
  EXPECT_TRUE(fs::exists(tmp / ".B.staging1"));
  EXPECT_TRUE(fs::exists(exe));
}

}  // namespace

namespace {

// A swap whose new bundle cannot be moved in leaves the current bundle where it was.
TEST(HlUpdaterBundle, FailedSwapLeavesTheCurrentBundle) {
  for (bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchange" : "two renames");
    testkit::TempDir tmp;
    const auto exe = hl_updater_testing::install_bundle(tmp / "B", "0.2.1", kPlat);
    // The source does not exist, so the move must fail. With two renames the current bundle has by
    // then been moved aside and must be brought back.
    auto r = hl_updater::swap_app_dirs(tmp / "B", tmp / ".B.staging.1" / "missing", exchange);
    ASSERT_FALSE(r);
    // The prefix differs because the two ways fail at different steps.
    EXPECT_TRUE(r.error().display().starts_with(exchange ? "IO 失败: 让位失败: " : "IO 失败: staged .app 入位失败: "))
        << r.error().display();
    EXPECT_TRUE(fs::exists(exe));
    // A leftover B.old would mean the current bundle was not fully put back.
    EXPECT_FALSE(fs::exists(tmp / "B.old"));
  }
}

}  // namespace
