// One check against a loopback update host, the manual check's slots and event-log texts, the
// background loop, and the installation at start with its relaunch.
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <hl_updater/bundle.hpp>
#include <hl_updater_testing/fixture.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/event_log.hpp>
#include <quillmarch/updater.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace fs = std::filesystem;
namespace up = quillmarch::updater;
using quillmarch::config::UpdateUrlSetting;

const std::string kPlat(hl_updater::platform_key());

// The values are pasted in without escaping, so they must not contain quotes or backslashes. The
// size is a fixed 1 whatever the archive's real length.
std::string manifest(const std::string& version, const std::string& platform, const std::string& url,
                     const std::string& sha, const std::string& sig) {
  return R"({"version":")" + version + R"(","channel":"stable","platforms":{")" + platform + R"(":{"url":")" + url +
         R"(","sha256":")" + sha + R"(","sig":")" + sig + R"(","size":1}}})";
}

// An installed bundle 0.2.1, a loopback update host and the settings pointing at both.
class UpdaterHost : public ::testing::Test {
 protected:
  // The result slots are process-wide and outlive a test, so leftovers of an earlier one are taken
  // and dropped at the end.
  void SetUp() override {
    exe = hl_updater_testing::install_bundle(tmp / "home" / "Quillmarch", "0.2.1", kPlat);
    settings.running_version = "0.2.1";
    settings.public_key_hex = key.public_hex();
    settings.platform = kPlat;
    settings.staging_dir = tmp / "cfg" / "updates";
    settings.executable = exe;
    // check() passes its address directly and does not consult this setting; the tests of
    // check_now replace it.
    settings.url_setting = [] { return UpdateUrlSetting{UpdateUrlSetting::Kind::Custom, ""}; };
    (void)up::take_manual_result();
    (void)up::take_staged_notice();
  }
  // Publishes `zip` as version `version` of the manifest at /m.
  void publish(const std::string& version, const std::string& zip, const std::string& platform = kPlat) {
    // The archive is published before the manifest, so a background loop that already sees the new
    // version also finds the matching archive.
    server.reply_to("GET", "/a.zip", testkit::HttpReply::text(zip));
    server.reply_to("GET", "/m",
                    testkit::HttpReply::json(manifest(version, platform, server.url() + "/a.zip",
                                                      hl_updater::sha256_hex(zip), key.sign_artifact(zip))));
  }
  std::string zip_of(const char* version) {
    return hl_updater_testing::make_zip(hl_updater_testing::bundle_entries("Quillmarch", version, kPlat));
  }
  // Turns the callback into a blocking call: the future waits until `done` has delivered. `done`
  // must run exactly once, since a second set_value would throw.
  up::CheckResult check() {
    std::promise<up::CheckResult> p;
    up::check_once(
        server.url() + "/m", [&](up::CheckResult r) { p.set_value(std::move(r)); }, settings);
    return p.get_future().get();
  }
  // Tells a refusal made from the manifest alone from one made after the download.
  bool artifact_requested() const {
    for (const auto& r : server.requests())
      if (r.target == "/a.zip") return true;
    return false;
  }

  testkit::TempDir tmp;
  testkit::HttpServer server;
  hl_updater_testing::SigningKey key;
  up::Settings settings;
  fs::path exe;
};

// Polls up to 500 times with 20 ms between, about ten seconds, then gives none. The slot functions
// clear what they return, so the value found is handed back at once and not asked for again.
template <class F>
auto wait_for(F take) -> decltype(take()) {
  for (int i = 0; i < 500; ++i) {
    if (auto v = take()) return v;
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
  }
  return std::nullopt;
}

TEST_F(UpdaterHost, CheckOnceOutcomes) {
  using K = up::CheckResult::Kind;
  // `text_prefix` is compared only at the start, because some error texts go on with details;
  // `downloads` says whether the archive may have been requested.
  struct Case {
    const char* name;
    std::function<void()> prepare;
    K kind;
    std::string text_prefix;
    bool downloads;
  };
  // Apart from the final HTTP error, the rows without a download fail or stop on what the manifest
  // says or on where the program runs. \"v0.3.0\" is not a semantic version because of its leading
  // letter and counts as nothing newer, not as an error.
  const std::vector<Case> cases = {
      {"same version", [&] { publish("0.2.1", zip_of("0.2.1")); }, K::NothingNewer, "", false},
      {"version not semantic", [&] { publish("v0.3.0", zip_of("0.3.0")); }, K::NothingNewer, "", false},
      {"no entry for this platform", [&] { publish("0.3.0", zip_of("0.3.0"), "linux-riscv64"); }, K::Failed,
       "清单缺平台 " + kPlat, false},
      {"not inside a bundle",
       [&] {
         // A good, newer version is on offer, so the refusal can come only from the executable's
         // place.
         publish("0.3.0", zip_of("0.3.0"));
         settings.executable = tmp / "build" / "bin" / "quillmarch";
       },
       K::Failed, "IO 失败: 当前进程不在 .app 包内，拒绝换体", false},
      {"digest does not match",
       [&] {
         // The manifest keeps the digest of the original archive while the host now serves one
         // byte more.
         publish("0.3.0", zip_of("0.3.0"));
         server.reply_to("GET", "/a.zip", testkit::HttpReply::text(zip_of("0.3.0") + "x"));
       },
       K::Failed, "工件 sha256 不符", true},
      {"an older signed build offered as new",
       [&] {
         // Digest and signature are right for these bytes, and only the version inside the archive
         // contradicts the manifest. That leaves the identity check as the one that must refuse
         // it.
         const auto old = zip_of("0.2.0");
         server.reply_to("GET", "/a.zip", testkit::HttpReply::text(old));
         server.reply_to("GET", "/m",
                         testkit::HttpReply::json(manifest("0.3.0", kPlat, server.url() + "/a.zip",
                                                           hl_updater::sha256_hex(old), key.sign_artifact(old))));
       },
       K::Failed, "IO 失败: 新包 bundle.json 不符: version 0.2.0", true},
      {"manifest missing", [&] { server.reply_to("GET", "/m", testkit::HttpReply::text("", 404)); }, K::Failed,
       "HTTP 失败: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One row moves the executable out of the bundle, so it is put back before each case.
    settings.executable = exe;
    // Without this, an archive request from an earlier row would count for the current one.
    server.clear_requests();
    c.prepare();
    auto r = check();
    EXPECT_EQ(r.kind, c.kind) << r.text;
    EXPECT_TRUE(r.text.starts_with(c.text_prefix)) << r.text;
    EXPECT_EQ(artifact_requested(), c.downloads);
    // No refused case may leave a staging record, since the next start would act on it.
    EXPECT_FALSE(fs::exists(settings.staging_dir / "staged.json"));
  }

  // The same fixture with nothing wrong must stage, which shows that the rows above failed for
  // their own reasons.
  publish("0.3.0", zip_of("0.3.0"));
  auto r = check();
  ASSERT_EQ(r.kind, K::Staged) << r.text;
  EXPECT_EQ(r.text, "0.3.0");
  auto staged = hl_updater::read_staged(settings.staging_dir);
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->version, "0.3.0");
}

// Source, text and level must all match exactly; a part of the text is not enough.
bool has_event(const std::string& text, quillmarch::event_log::EventLevel level) {
  for (const auto& e : quillmarch::event_log::snapshot())
    if (e.source == "updater" && e.text == text && e.level == level) return true;
  return false;
}

TEST_F(UpdaterHost, ManualCheckSlotsAndEventLog) {
  using L = quillmarch::event_log::EventLevel;
  settings.url_setting = [] { return UpdateUrlSetting{UpdateUrlSetting::Kind::Disabled, ""}; };
  up::check_now(settings);
  // Can be read without waiting, because the disabled path fills the slot before check_now
  // returns.
  EXPECT_EQ(up::take_manual_result(), (up::CheckOutcome{up::CheckOutcome::Kind::Disabled, ""}));
  EXPECT_TRUE(has_event("更新已在设置中关闭", L::Info));
  EXPECT_FALSE(up::take_manual_result());  // taken once

  // Only the setting turns updates off. A program outside a bundle says so without asking the
  // host; a build without an update key says nothing can verify, without downloading.
  settings.url_setting = [this] { return UpdateUrlSetting{UpdateUrlSetting::Kind::Custom, server.url() + "/m"}; };
  publish("0.3.0", zip_of("0.3.0"));
  // `requests` counts all requests to the host, the manifest included.
  struct Case {
    const char* name;
    bool keyless;
    bool in_bundle;
    std::string text;
    std::size_t requests;
  };
  // The bundle check comes before any request, so it also decides the second row, where the key is
  // missing too. Inside a bundle the missing key shows only after the manifest was read, hence one
  // request and no archive.
  const std::vector<Case> cases = {
      {"run from a build tree", false, false, "IO 失败: 当前进程不在 .app 包内，拒绝换体", 0},
      {"keyless, run from a build tree", true, false, "IO 失败: 当前进程不在 .app 包内，拒绝换体", 0},
      {"keyless bundle", true, true, "Ed25519 签名校验失败", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear_requests();
    // Each row changes its own copy, so a cleared key does not carry over to the next.
    auto s = settings;
    if (c.keyless) s.public_key_hex.clear();
    if (!c.in_bundle) s.executable = tmp / "build" / "bin" / "quillmarch";
    up::check_now(s);
    EXPECT_EQ(wait_for(up::take_manual_result), (up::CheckOutcome{up::CheckOutcome::Kind::Failed, c.text}));
    // Needs no waiting of its own: the entry is pushed before the slot that was just read is
    // filled.
    EXPECT_TRUE(has_event("检查更新失败：" + c.text, L::Warn));
    EXPECT_EQ(server.requests().size(), c.requests);
    EXPECT_FALSE(artifact_requested());
    // Even the directory must be absent, not only the staging record.
    EXPECT_FALSE(fs::exists(settings.staging_dir));
  }

  settings.url_setting = [this] { return UpdateUrlSetting{UpdateUrlSetting::Kind::Custom, server.url() + "/m"}; };
  publish("0.2.1", zip_of("0.2.1"));
  up::check_now(settings);
  EXPECT_EQ(wait_for(up::take_manual_result), (up::CheckOutcome{up::CheckOutcome::Kind::UpToDate, "0.2.1"}));
  EXPECT_TRUE(has_event("正在检查更新…", L::Info));
  EXPECT_TRUE(has_event("已是最新版本 v0.2.1", L::Info));
  EXPECT_FALSE(fs::exists(settings.staging_dir));

  // A server error must reach both the slot and the event log with the same text.
  server.reply_to("GET", "/m", testkit::HttpReply::text("", 503));
  up::check_now(settings);
  auto failed = wait_for(up::take_manual_result);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind, up::CheckOutcome::Kind::Failed);
  EXPECT_TRUE(failed->text.starts_with("HTTP 失败: ")) << failed->text;
  EXPECT_TRUE(has_event("检查更新失败：" + failed->text, L::Warn));

  publish("0.3.0", zip_of("0.3.0"));
  up::check_now(settings);
  // A staged version is answered through the notice slot, so this is the one to poll here.
  EXPECT_EQ(wait_for(up::take_staged_notice), "0.3.0");
  EXPECT_TRUE(has_event("发现新版 v0.3.0，重启后升级", L::Info));
  EXPECT_FALSE(up::take_manual_result());  // the staged notice is the answer
}

TEST_F(UpdaterHost, BackgroundLoopRetriesAndEndsAfterStaging) {
  // Short waits replace the defaults of 30 seconds and four hours, so several rounds fit into the
  // test.
  settings.first_wait = std::chrono::milliseconds{10};
  settings.period = std::chrono::milliseconds{50};
  server.reply_to("GET", "/m", testkit::HttpReply::text("", 500));
  up::start_background_check(server.url() + "/m", settings);
  ASSERT_TRUE(server.wait_for_requests(2));  // failed twice, still checking
  EXPECT_FALSE(up::take_staged_notice());
  // The loop is still running, so its next round picks this version up by itself.
  publish("0.3.0", zip_of("0.3.0"));
  EXPECT_EQ(wait_for(up::take_staged_notice), "0.3.0");
  // Gives a request still under way time to be counted. The following 300 ms span six periods of
  // 50 ms, in which a live loop would have asked again.
  std::this_thread::sleep_for(std::chrono::milliseconds{50});
  const auto after = server.request_count();
  std::this_thread::sleep_for(std::chrono::milliseconds{300});
  EXPECT_EQ(server.request_count(), after);  // the loop has ended
  EXPECT_FALSE(up::take_staged_notice());
}

TEST_F(UpdaterHost, InstallAtStartRelaunchesOrReports) {
  publish("0.3.0", zip_of("0.3.0"));
  // Stages through the real check, so the install below works on the files a running program would
  // leave.
  ASSERT_EQ(check().kind, up::CheckResult::Kind::Staged);
  std::string printed;
  fs::path started;
  std::vector<std::string> started_args;
  up::StartHooks hooks;
  hooks.exe = [&] { return std::optional<fs::path>(exe); };
  hooks.print_err = [&](const std::string& t) { printed += t; };
  // Records the call and reports a failure, so the test process is not replaced.
  hooks.exec = [&](const fs::path& p, const std::vector<std::string>& a) {
    started = p;
    started_args = a;
    return std::string("Permission denied");
  };
  // The new bundle is in place even though it could not be started.
  EXPECT_FALSE(up::install_staged_at_start({"--flag", "x y"}, settings, hooks));
  EXPECT_EQ(printed, "更新已换体但重启失败（请手动重开）：Permission denied\n");
  // The relaunch goes to the same path as before, because the new bundle took the place of the old
  // one.
  EXPECT_EQ(started, exe);
  EXPECT_EQ(started_args, (std::vector<std::string>{"--flag", "x y"}));
  // Proves that the swap took place although the call returned false.
  EXPECT_EQ(testkit::read_file(tmp / "home" / "Quillmarch" / "share" / "quillmarch" / "VERSION"), "0.3.0");

  // A staged archive changed on disk: reported, the current version starts.
  settings.running_version = "0.3.0";
  // The bundle on disk is 0.3.0 by now and the running version was raised to match, so 0.4.0 is
  // the next one that counts as newer.
  publish("0.4.0", zip_of("0.4.0"));
  ASSERT_EQ(check().kind, up::CheckResult::Kind::Staged);
  // Only the archive changes; the staging record still describes the original, so the digest
  // comparison fails at the start.
  testkit::write_file(settings.staging_dir / "staged.zip", "tampered");
  printed.clear();
  EXPECT_FALSE(up::install_staged_at_start({}, settings, hooks));
  EXPECT_TRUE(printed.starts_with("更新换体失败（保持当前版本继续启动）：工件 sha256 不符")) << printed;
  // The staged files stay for the next start, which refuses them again.
  EXPECT_TRUE(fs::exists(settings.staging_dir / "staged.json"));
  EXPECT_EQ(testkit::read_file(settings.staging_dir / "staged.zip"), "tampered");
  printed.clear();
  // A second start gives the same refusal, so the first one neither repaired nor used up the
  // staged files.
  EXPECT_FALSE(up::install_staged_at_start({}, settings, hooks));
  EXPECT_TRUE(printed.starts_with("更新换体失败（保持当前版本继续启动）：工件 sha256 不符")) << printed;
  // The refused update must leave the installed bundle at the earlier version.
  EXPECT_EQ(testkit::read_file(tmp / "home" / "Quillmarch" / "share" / "quillmarch" / "VERSION"), "0.3.0");
}

// The real relaunch replaces the process with the new bundle's program and the same arguments.
TEST_F(UpdaterHost, RelaunchRunsTheNewProgramWithTheSameArguments) {
  publish("0.3.0", zip_of("0.3.0"));
  ASSERT_EQ(check().kind, up::CheckResult::Kind::Staged);
  const auto record = tmp / "args.txt";
  // The default exec hook replaces its process, so it runs in a child while the parent stays to
  // check the outcome.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("QM_RECORD_ARGS", record.c_str(), 1);
    auto hooks = up::default_start_hooks();
    // The default hook would name the test binary, which is not in the installed bundle. The exec
    // hook stays the real one.
    hooks.exe = [&] { return std::optional<fs::path>(exe); };
    up::install_staged_at_start({"--a", "b c"}, settings, hooks);
    ::_exit(99);  // reached only when the relaunch failed
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // Zero comes from the new bundle's program; 99 would mean that the child got past the relaunch.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // One argument per line: \"b c\" arrives as a single argument, since no shell splits it, and the
  // program path is not among them.
  EXPECT_EQ(testkit::read_file(record), "--a\nb c\n");
  EXPECT_EQ(testkit::read_file(tmp / "home" / "Quillmarch" / "share" / "quillmarch" / "VERSION"), "0.3.0");
}

}  // namespace
