// The legacy data migration on real folders and real SQLite databases: the marker's strict
// reading, the guarded lookups, the copies into staging, the four start states with their
// outcomes, recovery of an existing target by hard links, and what a failed run leaves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json_io/read.hpp>
#include <quillmarch/smart_money/address_prefs.hpp>
#include <quillmarch/smart_money/catalog_view.hpp>
#include <quillmarch/smart_money/context.hpp>
#include <quillmarch/smart_money/migration.hpp>
#include <quillmarch/smart_money_search/state.hpp>
#include <sqlite/sqlite.hpp>
#include <testkit/scoped_env.hpp>
#include <testkit/temp_dir.hpp>

// The marker's record reader, which the migration keeps to itself.
namespace quillmarch::smart_money::migration {
// Lets json_io::from_text read a MigrationMarker here, which the comparison of the quick and the
// general reader needs. It has to stand in the marker's own namespace.
JSON_IO_RECORD(MigrationMarker);
}

namespace mig = quillmarch::smart_money::migration;
namespace fs = std::filesystem;
namespace sms = quillmarch::smart_money_search;

namespace {

// Two different addresses, so that the content of an installed book shows which source it came
// from.
constexpr const char* kA = "0x00000000000000000000000000000000000000a1";
constexpr const char* kB = "0x00000000000000000000000000000000000000b2";

// Builds a book through the application's own serializer, with the single address also selected.
// Equal arguments give equal text, which lets tests compare whole files.
std::string book_json(const char* address, const char* note) {
  quillmarch::smart_money::address_prefs::AddressFile f;
  f.version = 1;
  f.selected = address;
  f.addresses = {quillmarch::smart_money::data::SmartAddress::make(address, note)};
  return quillmarch::smart_money::address_prefs::serialize(f);
}

// A database in WAL mode whose last row is still only in the log when the copy is taken.
void make_wal_db(const fs::path& path, int rows, std::optional<sqlite::Connection>* keep_open = nullptr) {
  fs::create_directories(path.parent_path());
  auto db = sqlite::Connection::open(path);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->use_wal());
  // Automatic checkpoints are switched off so that the inserted rows stay in the log and do not
  // move into the main file while the connection is open.
  ASSERT_TRUE(db->exec("PRAGMA wal_autocheckpoint=0; CREATE TABLE t(v INTEGER)"));
  for (int i = 0; i < rows; ++i) {
    auto st = db->prepare("INSERT INTO t VALUES (?1)");
    ASSERT_TRUE(st && st->bind(1, i) && st->run());
  }
  if (keep_open) keep_open->emplace(std::move(*db));
}

// Gives -1 when the database cannot be opened or queried, so a failure never looks like an empty
// table, which gives 0.
std::int64_t row_count(const fs::path& path) {
  auto db = sqlite::Connection::open(path, {.read_only = true, .uri = false});
  if (!db) return -1;
  auto st = db->prepare("SELECT count(*) FROM t");
  if (!st || !st->step().value_or(false)) return -1;
  return st->column_int64(0);
}

// A catalog with one published HyperDash snapshot.
void make_catalog(const fs::path& smart_money_dir) {
  namespace schema = sms::catalog::schema;
  // The scope and the record must agree with each other: the record carries the scope's id, its
  // reference extends the scope's, and the page and row counts are all 1 for the one record added
  // below.
  schema::HyperdashCuratedSnapshot s;
  s.source_url = "https://hyperdash.info/copytrading";
  s.source_snapshot_id = "hyperdash-public-5";
  s.captured_at_ms = 5;
  s.data_cutoff_ms = 5;
  s.completeness = schema::CompletenessStatus::Complete;
  schema::HyperdashQueryScope scope;
  scope.scope_id = "g1-members";
  scope.group_id = "g1";
  scope.declared_label = "Whales";
  scope.market = "BTC";
  scope.window = "30d-public-page";
  scope.page_count = 1;
  scope.imported_rows = 1;
  scope.expected_rows = 1;
  scope.completeness = schema::CompletenessStatus::Complete;
  scope.source_ref = "https://api.hyperdash.info/graphql#GetSystemGroupTraders/g1";
  schema::HyperdashCuratedRecord r;
  r.source_record_id = "hd-g1-member-a1";
  r.scope_id = scope.scope_id;
  r.source_ref = scope.source_ref + "/member/0";
  r.wallet = kA;
  r.market = schema::HyperdashMarketRef{"BTC", "Bitcoin"};
  // The missing fields of the record are tallied into the scope here, so this has to come before
  // the scope is copied into the snapshot; later counts would not reach the copy.
  ASSERT_TRUE(schema::count_missing(scope.field_missing_counts, r));
  s.records = {r};
  s.scopes = {scope};
  // Publishing fills the catalog folder and also leaves the capture at
  // data/hyperdash-curated-snapshot.json under the same parent. Tests rely on both.
  quillmarch::smart_money::catalog_view::at::Places places{smart_money_dir / "smart_money_catalog", smart_money_dir};
  auto published = quillmarch::smart_money::catalog_view::at::publish_hyperdash_snapshot(places, s);
  ASSERT_TRUE(published) << published.error();
}

// A record that passes the marker's checks: a plain relative path, a source that is not empty and
// 64 hex digits. No file stands behind it, so it suits tests of the marker alone.
mig::ArtifactRecord rec(std::string path) { return {std::move(path), "/legacy/x", 3, std::string(64, 'a')}; }

// Gives each test its own temporary tree. Only the temporary root exists at the start; a test
// creates the folders it wants to be found, and those it leaves out count as missing. The paths
// are built from dir and config, so the order of the members matters.
class Migration : public ::testing::Test {
 protected:
  testkit::TempDir dir{"qm-migration"};
  fs::path config = dir / "quillmarch";
  fs::path target = config / "smart_money";
  fs::path legacy = dir / "legacy" / "smart_money_desktop";
  fs::path cache = dir / "cache" / "smart_money_desktop";
  fs::path fallback = dir / "home" / ".config" / "smart_money_desktop";

  // The search override, the sibling folder and the shared temporary folder are not filled in; a
  // test that needs one sets it on the returned copy.
  mig::MigrationInputs inputs() const {
    mig::MigrationInputs in;
    in.config_dir = config;
    in.legacy_cache_dir = cache;
    in.target_dir = target;
    in.legacy_config_dir = legacy;
    in.legacy_fallback_config_dir = fallback;
    return in;
  }
  // A marker that cannot be read fails the test but yields a default one, so the checks that
  // follow still run instead of throwing on value().
  mig::MigrationMarker marker() const {
    auto m = mig::read_marker(target / ".migration-v1.json");
    EXPECT_TRUE(m) << m.error();
    return m.value_or(mig::MigrationMarker{});
  }
  // Matches by prefix alone, so a folder that merely looks like a staging folder is counted too.
  // The early return is needed because a directory_iterator on a missing folder throws.
  std::vector<fs::path> staging_folders() const {
    std::vector<fs::path> out;
    if (!fs::exists(config)) return out;
    for (const auto& e : fs::directory_iterator(config))
      if (e.path().filename().string().starts_with(".smart_money.staging-")) out.push_back(e.path());
    return out;
  }
};

// ---- marker -------------------------------------------------------------------------------

TEST_F(Migration, TheMarkerIsWrittenInItsExactFormAndReadBack) {
  const fs::path path = dir / "m.json";
  // The preserved path repeats the artifact's path, since the strict reader refuses a preserved
  // path without a record.
  mig::MigrationMarker m{1, mig::MigrationStatus::RecoveredExistingTarget, 7, true, {rec("a.json")}, {"a.json"}};
  ASSERT_TRUE(mig::write_marker(path, m));
  // The whole text is compared, which fixes the order of the keys, the indentation of two spaces
  // and the absence of a final newline. The quick reader depends on this layout.
  EXPECT_EQ(testkit::read_file(path),
            "{\n  \"schema_version\": 1,\n  \"status\": \"recovered_existing_target\",\n  \"completed_at_ms\": 7,\n"
            "  \"search_migration_complete\": true,\n  \"artifacts\": [\n    {\n      \"relative_path\": \"a.json\",\n"
            "      \"source\": \"/legacy/x\",\n      \"bytes\": 3,\n      \"sha256\": \"" +
                std::string(64, 'a') + "\"\n    }\n  ],\n  \"preserved_paths\": [\n    \"a.json\"\n  ]\n}");
  EXPECT_EQ(mig::read_marker(path).value(), m);
  // The flag and the preserved paths are left out when false and empty.
  m = {1, mig::MigrationStatus::AdoptedExistingTarget, 8, false, {}, {}};
  ASSERT_TRUE(mig::write_marker(path, m));
  EXPECT_EQ(testkit::read_file(path),
            "{\n  \"schema_version\": 1,\n  \"status\": \"adopted_existing_target\",\n  \"completed_at_ms\": 8,\n"
            "  \"artifacts\": []\n}");
  EXPECT_EQ(mig::read_marker(path).value(), m);
}

// Each case breaks one rule of an otherwise valid marker, so the message shows which rule was
// applied. The schema is judged before the records, and parse errors share the prefix for damage.
TEST_F(Migration, TheMarkerIsReadStrictly) {
  const fs::path path = dir / "m.json";
  const std::string p = path.string();
  const std::string sha(64, 'b');
  // An empty digest argument stands for the valid one, so a case passes a digest only when it
  // wants a wrong one.
  const auto art = [&](const std::string& rel, const std::string& source = "/x", const std::string& digest = "") {
    return "{\"relative_path\":\"" + rel + "\",\"source\":\"" + source + "\",\"bytes\":1,\"sha256\":\"" +
           (digest.empty() ? sha : digest) + "\"}";
  };
  // The extra text goes in after the artifacts and must bring its own leading comma.
  const auto doc = [](const std::string& status, const std::string& artifacts, const std::string& extra = "",
                      int schema = 1) {
    return "{\"schema_version\":" + std::to_string(schema) + ",\"status\":\"" + status +
           "\",\"completed_at_ms\":1,\"artifacts\":[" + artifacts + "]" + extra + "}";
  };
  struct Case {
    std::string text;
    std::string error;  // empty: accepted; a prefix otherwise
  };
  // Repeats are tried both next to each other and apart, as in b, a, b, so comparing neighbours in
  // file order would not be enough. The digest cases separate the two demands on it: 63 digits are
  // too short, while 63 digits and a "g" have the right length but are not hex.
  const std::vector<Case> cases = {
      {doc("migrated", art("a.json"), "", 2), "迁移 marker " + p + " schema_version=2，当前仅支持 1"},
      {doc("adopted_existing_target", art("a.json")),
       "迁移 marker " + p + " 的 adopted 状态不能包含 artifact 或 preserved 记录"},
      {doc("adopted_existing_target", "", ",\"preserved_paths\":[\"a\"]"),
       "迁移 marker " + p + " 的 adopted 状态不能包含 artifact 或 preserved 记录"},
      {doc("migrated", ""), "迁移 marker " + p + " 缺少 artifact 记录"},
      {doc("migrated", art("./a.json")), "迁移 marker " + p + " 包含不安全 artifact 路径：./a.json"},
      {doc("migrated", art("data/../a.json")), "迁移 marker " + p + " 包含不安全 artifact 路径：data/../a.json"},
      {doc("migrated", art("/a.json")), "迁移 marker " + p + " 包含不安全 artifact 路径：/a.json"},
      {doc("migrated", art("a.json") + "," + art("a.json")), "迁移 marker " + p + " 包含重复 artifact：a.json"},
      {doc("migrated", art("b.json") + "," + art("a.json") + "," + art("b.json")),
       "迁移 marker " + p + " 包含重复 artifact：b.json"},
      // Records are checked in file order: the first record's bad digest before the second's path.
      {doc("migrated", art("b.json", "/x", "bad") + "," + art("../a.json")),
       "迁移 marker " + p + " 的 artifact 元数据无效：b.json"},
      {doc("migrated", art("a.json", "")), "迁移 marker " + p + " 的 artifact 元数据无效：a.json"},
      {doc("migrated", art("a.json", "/x", std::string(63, 'b'))),
       "迁移 marker " + p + " 的 artifact 元数据无效：a.json"},
      {doc("migrated", art("a.json", "/x", std::string(63, 'b') + "g")),
       "迁移 marker " + p + " 的 artifact 元数据无效：a.json"},
      {doc("migrated", art("a.json"), ",\"preserved_paths\":[\"b.json\"]"),
       "迁移 marker " + p + " 包含无效 preserved 路径：b.json"},
      {doc("migrated", art("a.json"), ",\"preserved_paths\":[\"a.json\",\"a.json\"]"),
       "迁移 marker " + p + " 包含无效 preserved 路径：a.json"},
      {doc("migrated", art("a.json") + "," + art("b.json"), ",\"preserved_paths\":[\"b.json\",\"a.json\",\"b.json\"]"),
       "迁移 marker " + p + " 包含无效 preserved 路径：b.json"},
      {doc("migrated", art("a.json"), ",\"extra\":1"), "迁移 marker " + p + " 损坏："},
      {doc("finished", art("a.json")), "迁移 marker " + p + " 损坏："},
      {"{", "迁移 marker " + p + " 损坏："},
      // Upper-case digits and an interior "." are accepted.
      {doc("migrated", art("data/./a.json", "/x", std::string(64, 'B'))), ""},
  };
  for (const Case& c : cases) {
    testkit::write_file(path, c.text);
    auto m = mig::read_marker(path);
    if (c.error.empty()) {
      EXPECT_TRUE(m) << c.text << " " << m.error();
    } else {
      // This has to be an ASSERT: reading error() of a result that holds a value is undefined.
      ASSERT_FALSE(m) << c.text;
      // Only the start is compared, because the damage messages go on with the parser's own words.
      EXPECT_TRUE(m.error().starts_with(c.error)) << c.text << "\n" << m.error();
    }
  }
  // The file must go before the link can take its name. The link points nowhere, so an error about
  // the kind of file, and not about a missing one, shows that the path itself was examined.
  fs::remove(path);
  fs::create_symlink(dir / "elsewhere", path);
  EXPECT_EQ(mig::read_marker(path).error(), "迁移来源不是普通文件：" + p);
}

// The quick reader of the written layout against the general strict reader: where it gives a
// marker, the general one gives the same; other layouts and broken texts are left to the
// general reader, whose errors the marker's messages carry.
TEST_F(Migration, TheQuickMarkerReaderGivesWhatTheGeneralReaderGives) {
  const std::string sha(64, 'c');
  const auto art = [&](const std::string& rel) {
    return "{\"relative_path\":\"" + rel + "\",\"source\":\"/x\",\"bytes\":12,\"sha256\":\"" + sha + "\"}";
  };
  // The head goes between the completion time and the artifacts, the place where the written
  // layout has the flag; the tail follows the artifacts, where the preserved paths belong.
  const auto doc = [](const std::string& head, const std::string& artifacts, const std::string& tail = "") {
    return "{\"schema_version\":1,\"status\":\"migrated\",\"completed_at_ms\":9," + head + "\"artifacts\":[" +
           artifacts + "]" + tail + "}";
  };
  struct Case {
    std::string text;
    bool quick;  // whether the quick reader takes it
  };
  // The quick reader judges the layout and not the meaning: schema version 7 and a migrated marker
  // without artifacts are both taken, and are left to the later checks. The number limits are
  // tried on both sides: 4294967295 and 18446744073709551615 still fit 32 and 64 bits, and one
  // more in either is refused.
  const std::vector<Case> cases = {
      {mig::serialize_marker({1,
                              mig::MigrationStatus::RecoveredExistingTarget,
                              7,
                              true,
                              {rec("a.json"), rec("b/c.json"), rec("d.db")},
                              {"a.json", "d.db"}}),
       true},
      {mig::serialize_marker({1, mig::MigrationStatus::AdoptedExistingTarget, 8, false, {}, {}}), true},
      {mig::serialize_marker({7, mig::MigrationStatus::Migrated, 0, false, {rec("a")}, {}}), true},
      {doc("", art("a.json")), true},
      {doc("\"search_migration_complete\":false,", art("a.json")), true},
      {" \r\n\t" + doc("", " " + art("a.json") + " , " + art("b.json") + " ", ",\"preserved_paths\":[ ]") + "\n", true},
      {"{\"schema_version\":4294967295,\"status\":\"migrated\",\"completed_at_ms\":18446744073709551615,"
       "\"artifacts\":[]}",
       true},
      // Other layouts the general reader accepts.
      {doc("", "{\"relative_path\":\"a\\u002ejson\",\"source\":\"/x\",\"bytes\":1,\"sha256\":\"" + sha + "\"}"), false},
      {doc("", art("数据/a.json")), false},
      {doc("", "[\"a.json\",\"/x\",1,\"" + sha + "\"]"), false},
      {doc("", "{\"source\":\"/x\",\"relative_path\":\"a\",\"bytes\":1,\"sha256\":\"" + sha + "\"}"), false},
      {"{\"status\":\"migrated\",\"schema_version\":1,\"completed_at_ms\":9,\"artifacts\":[]}", false},
      {doc("", art("a.json"), ",\"search_migration_complete\":true"), false},
      {"[1,\"migrated\",9,true,[]]", false},
      // Texts the general reader refuses.
      {doc("", art("a.json"), ",\"extra\":1"), false},
      {doc("\"search_migration_complete\":tru,", art("a.json")), false},
      {doc("\"search_migration_complete\":1,", art("a.json")), false},
      {doc("", art("a.json")) + "x", false},
      {doc("", art("a.json") + ","), false},
      {doc("", art("a.json"), ",\"preserved_paths\":[\"a\",]"), false},
      {"{\"schema_version\":01,\"status\":\"migrated\",\"completed_at_ms\":9,\"artifacts\":[]}", false},
      {"{\"schema_version\":1.0,\"status\":\"migrated\",\"completed_at_ms\":9,\"artifacts\":[]}", false},
      {"{\"schema_version\":1,\"status\":\"migrated\",\"completed_at_ms\":9e0,\"artifacts\":[]}", false},
      {"{\"schema_version\":-1,\"status\":\"migrated\",\"completed_at_ms\":9,\"artifacts\":[]}", false},
      {"{\"schema_version\":4294967296,\"status\":\"migrated\",\"completed_at_ms\":9,\"artifacts\":[]}", false},
      {"{\"schema_version\":1,\"status\":\"migrated\",\"completed_at_ms\":18446744073709551616,\"artifacts\":[]}",
       false},
      {"{\"schema_version\":1,\"status\":\"Migrated\",\"completed_at_ms\":9,\"artifacts\":[]}", false},
      {doc("", "{\"relative_path\":\"a\",\"source\":\"/x\",\"bytes\":1,\"bytes\":1,\"sha256\":\"" + sha + "\"}"),
       false},
      {doc("", "{\"relative_path\":\"a\",\"source\":\"/x\",\"bytes\":1}"), false},
      {doc("", "{\"relative_path\":\"a\tb\",\"source\":\"/x\",\"bytes\":1,\"sha256\":\"" + sha + "\"}"), false},
      {doc("", art("a.json")).substr(0, 60), false},
      {"", false},
  };
  for (const Case& c : cases) {
    // A text the quick reader declines needs only that outcome. For one it takes, the general
    // reader must accept it as well and give an equal marker, or the way of reading would change
    // the result.
    const auto quick = mig::read_marker_in_written_layout(c.text);
    const auto general = json_io::from_text<mig::MigrationMarker>(c.text);
    EXPECT_EQ(quick.has_value(), c.quick) << c.text;
    if (quick) {
      ASSERT_TRUE(general) << c.text << "\n" << general.error().to_string();
      EXPECT_EQ(*quick, *general) << c.text;
    }
  }
}

TEST_F(Migration, MergingKeepsTheExistingRecordAndSortsBothLists) {
  // The list is b and d; the merge offers c, a second b of 99 bytes, and a. The result is a, b, c,
  // d, with b still at its old 3 bytes. The preserved lists, d and then a and d, become a and d
  // without a repeat.
  mig::MigrationMarker existing{1,     mig::MigrationStatus::Migrated, 1,
                                false, {rec("b.json"), rec("d.json")}, {"d.json"}};
  mig::ArtifactRecord newer = rec("b.json");
  newer.bytes = 99;
  auto [records, preserved] =
      mig::merge_marker_contents(existing, {rec("c.json"), newer, rec("a.json")}, {"a.json", "d.json"});
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].relative_path, "a.json");
  EXPECT_EQ(records[1], rec("b.json"));
  EXPECT_EQ(records[3].relative_path, "d.json");
  EXPECT_EQ(preserved, (std::vector<std::string>{"a.json", "d.json"}));
}

// ---- lookups ------------------------------------------------------------------------------

TEST_F(Migration, FirstSourceChecksThePathThenTriesTheRootsInOrder) {
  const fs::path r1 = dir / "r1", r2 = dir / "r2";
  // No roots are given, so these errors can only come from the check of the path, which therefore
  // runs before any lookup.
  for (const char* bad : {"", "/abs.json", "./a.json", "data/../a.json", ".."})
    EXPECT_EQ(mig::first_source({}, bad, false).error(), std::string("迁移相对路径不安全：") + bad);

  // A missing root is passed over; a middle folder missing under the first root is looked
  // for under the next.
  fs::create_directories(r1 / "other");
  testkit::write_file(r2 / "data" / "state.json", "{}");
  const std::vector<mig::SourceRoot> roots{dir / "missing", r1, r2};
  // An interior "." is accepted and is gone from the path returned. Not finding the name anywhere
  // is an empty optional, not an error.
  EXPECT_EQ(mig::first_source(roots, "data/./state.json", false).value(), std::optional(r2 / "data" / "state.json"));
  EXPECT_EQ(mig::first_source(roots, "data/none.json", false).value(), std::nullopt);

  // The first root that has the name decides: a wrong kind there is an error, not a skip.
  fs::create_directories(r1 / "data" / "state.json");
  EXPECT_EQ(mig::first_source(roots, "data/state.json", false).error(),
            "迁移来源类型不符合预期：" + (r1 / "data" / "state.json").string());
  // The flag asks for a folder, so the same lookup that wants a file above accepts the data folder
  // here.
  EXPECT_EQ(mig::first_source(roots, "data", true).value(), std::optional(r1 / "data"));
  // A regular file in the place of a middle folder is an error, unlike a middle folder that is
  // missing.
  testkit::write_file(r1 / "plain", "x");
  EXPECT_EQ(mig::first_source(roots, "plain/x.json", false).error(),
            "迁移来源路径的中间节点不是普通目录：" + (r1 / "plain").string());

  // Links are never followed: not in the path, not as a root.
  fs::create_directory_symlink(r2 / "data", r1 / "linked");
  EXPECT_EQ(mig::first_source(roots, "linked/state.json", false).error(),
            "迁移来源路径不能包含符号链接：" + (r1 / "linked").string());
  // The target of the link is a valid root with the file in it, so only the link itself can cause
  // the refusal.
  fs::create_directory_symlink(r2, dir / "r3");
  EXPECT_EQ(mig::first_source({dir / "r3"}, "data/state.json", false).error(),
            "迁移来源根目录不是普通目录或是符号链接：" + (dir / "r3").string());

  // An owner-only root that another user made counts as missing.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(r2.c_str(), 65534, 65534), 0);
    EXPECT_EQ(mig::first_source({mig::SourceRoot(r2, true)}, "data/state.json", false).value(), std::nullopt);
    EXPECT_TRUE(mig::first_source({mig::SourceRoot(r2, false)}, "data/state.json", false).value());
  }
}

TEST_F(Migration, RootsDropRepeatsComponentWiseAndMarkSharedTemporaryOnes) {
  // The legacy folder is the configuration folder with "/./" added, and the cache is the target
  // with "//" added. Compared as strings they would be new roots; compared by component they are
  // repeats, which leaves two configuration roots and one cache root.
  mig::MigrationInputs in = inputs();
  in.legacy_config_dir = config.string() + "/./";
  in.legacy_fallback_config_dir = fallback;
  in.legacy_cache_dir = target.string() + "//";
  auto roots = mig::configuration_roots(in);
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[1].path, fallback);
  EXPECT_EQ(mig::cache_roots(in).size(), 1u);

  // Every folder of the fixture lies below this one, the configuration folder included. Still the
  // first root stays unmarked and only the two legacy roots become owner-only.
  in.shared_temp_dir = dir.path();
  in.legacy_config_dir = legacy;
  roots = mig::configuration_roots(in);
  ASSERT_EQ(roots.size(), 3u);
  EXPECT_FALSE(roots[0].owner_only);
  EXPECT_TRUE(roots[1].owner_only && roots[2].owner_only);
}

TEST_F(Migration, AConfiguredFileNeedsAUtf8NameInARealFolder) {
  // The byte 0xff cannot occur in UTF-8, and the message shows U+FFFD in its place. The folder
  // does not exist either, yet the name is what gets reported.
  EXPECT_EQ(mig::configured_regular_file(dir / "data" / "\xff.json").error(),
            "旧 Search 数据路径缺少 UTF-8 文件名：" + (dir / "data").string() + "/\xEF\xBF\xBD.json");
  testkit::write_file(dir / "real" / "state.json", "{}");
  // The same file is reached once through its real folder and once through a link to that folder,
  // so the two results differ only because of the link.
  fs::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_TRUE(mig::configured_regular_file(dir / "real" / "state.json").value());
  EXPECT_EQ(mig::configured_regular_file(dir / "link" / "state.json").error(),
            "迁移来源根目录不是普通目录或是符号链接：" + (dir / "link").string());
}

// ---- copies -------------------------------------------------------------------------------

TEST_F(Migration, CopiesRefuseLinksAndSpecialFiles) {
  testkit::write_file(dir / "src" / "a" / "one.json", "1");
  testkit::write_file(dir / "src" / "b.json", "2");
  std::vector<mig::ArtifactRecord> records;
  // The third argument is put before each recorded path, while the files land directly under the
  // destination: "cat/a/one.json" is stored at dst/a/one.json. The records come in path order,
  // which the indexes below rely on.
  ASSERT_TRUE(mig::copy_tree(dir / "src", dir / "dst", "cat", records));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].relative_path, "cat/a/one.json");
  EXPECT_EQ(records[1].relative_path, "cat/b.json");
  EXPECT_EQ(records[1].source, (dir / "src" / "b.json").string());
  EXPECT_EQ(records[1].bytes, 1u);
  // The SHA-256 digest of the single byte "2", the content of b.json.
  EXPECT_EQ(records[1].sha256, "d4735e3a265e16eee03f59718b9b5d03019c07d8b6c51f90da3a666eec13ab35");
  EXPECT_EQ(testkit::read_file(dir / "dst" / "a" / "one.json"), "1");

  // The link sits inside a subfolder and points to a regular file of the same tree, so the refusal
  // must come from the recursive walk and not from a bad target.
  fs::create_symlink(dir / "src" / "b.json", dir / "src" / "a" / "z-link");
  records.clear();
  EXPECT_EQ(mig::copy_tree(dir / "src", dir / "dst2", "cat", records).error(),
            "迁移目录包含不支持的符号链接或特殊文件：" + (dir / "src" / "a" / "z-link").string());

  // A FIFO in a source's place neither hangs the copy nor is read.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(mig::copy_regular_file(dir / "fifo", dir / "out").error(),
            "迁移来源不是普通文件：" + (dir / "fifo").string());
  EXPECT_FALSE(fs::exists(dir / "out"));
  // Readers that look at no metadata first check the descriptor itself.
  EXPECT_EQ(mig::validate_json_artifact("notes.json", dir / "fifo").error(),
            "读取迁移 JSON " + (dir / "fifo").string() + " 失败：不是普通文件");
  EXPECT_EQ(mig::record_file("x", dir / "a", dir / "fifo").error(),
            "读取 staging 文件 " + (dir / "fifo").string() + " 失败：不是普通文件");
}

TEST_F(Migration, ASqliteSnapshotHoldsTheLoggedRowsAndRefusesOddSidecarsAndNames) {
  const fs::path db = dir / "legacy.sqlite3";
  // Kept open across the copy, so the three rows are still in the log. The existence check below
  // makes sure of that; without a log the row count would prove nothing about logged rows.
  std::optional<sqlite::Connection> writer;
  make_wal_db(db, 3, &writer);
  ASSERT_TRUE(fs::exists(dir / "legacy.sqlite3-wal"));
  ASSERT_TRUE(mig::snapshot_sqlite(db, dir / "stage" / "copy.sqlite3"));
  EXPECT_EQ(row_count(dir / "stage" / "copy.sqlite3"), 3);
  // The copy is complete in one file: it has all three rows and no log beside it.
  EXPECT_FALSE(fs::exists(dir / "stage" / "copy.sqlite3-wal"));

  // The second check makes sure the refused copy did not end up under the replacement name used
  // for display.
  EXPECT_TRUE(mig::snapshot_sqlite(db, dir / "stage" / "\xff.sqlite3").error().ends_with("目标路径不是有效的 UTF-8"));
  EXPECT_FALSE(fs::exists(dir / "stage" / "\xEF\xBF\xBD.sqlite3"));
  // Closes the writer; the rest of the test uses databases of its own.
  writer.reset();

  const fs::path other = dir / "other.sqlite3";
  make_wal_db(other, 1);
  // The link points nowhere, so a check that followed it would find no sidecar and let the copy go
  // ahead.
  fs::create_symlink(dir / "nowhere", dir / "other.sqlite3-journal");
  EXPECT_EQ(mig::snapshot_sqlite(other, dir / "stage" / "o.sqlite3").error(),
            "SQLite sidecar 不是普通文件或是符号链接：" + (dir / "other.sqlite3-journal").string());

  // A database whose rows break its own schema: the first line of the check is named.
  {
    // The NULL goes in while the column still allows it. Then the stored table definition is
    // rewritten to NOT NULL, which SQLite does not compare with the existing rows until it is
    // asked to check. The block closes the connection before the file is opened for the check.
    auto bad = sqlite::Connection::open(dir / "bad.sqlite3");
    ASSERT_TRUE(bad && bad->exec("CREATE TABLE t(v TEXT); INSERT INTO t VALUES (NULL);"));
    ASSERT_TRUE(
        bad->exec("PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql='CREATE TABLE t(v TEXT NOT NULL)' "
                  "WHERE name='t'; PRAGMA writable_schema=OFF;"));
  }
  const auto checked = mig::validate_sqlite(dir / "bad.sqlite3");
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "迁移 SQLite " + (dir / "bad.sqlite3").string() + " quick_check=NULL value in t.v");

  // SQLite does not read the header when it opens a file, so these 4096 bytes of text pass the
  // open and fail only once the check runs. That is why the expected message speaks of checking
  // and not of opening.
  testkit::write_file(dir / "junk.sqlite3", std::string(4096, 'x'));
  EXPECT_TRUE(mig::validate_sqlite(dir / "junk.sqlite3")
                  .error()
                  .starts_with("校验迁移 SQLite " + (dir / "junk.sqlite3").string() + " 失败："));
}

// Both contents are two bytes long, so the size still agrees and only the digest reveals the
// change.
TEST_F(Migration, AStagedFileChangedAfterItWasRecordedIsRefused) {
  testkit::write_file(dir / "s" / "a.json", "{}");
  auto r = mig::record_file("a.json", dir / "legacy-a.json", dir / "s" / "a.json");
  ASSERT_TRUE(r);
  EXPECT_TRUE(mig::validate_staged_artifacts(dir / "s", {*r}));
  testkit::write_file(dir / "s" / "a.json", "[]");
  EXPECT_EQ(mig::validate_staged_artifacts(dir / "s", {*r}).error(),
            "staging 文件在原子切换前发生变化：" + (dir / "s" / "a.json").string());
}

TEST_F(Migration, TheSearchConfigurationMustHaveTheCanonicalPathsExactly) {
  // The default configuration is put through the same rewriting as a legacy one, and its text is
  // the reference for the rest of the test.
  auto normalized = mig::normalized_search_config(sms::config::AppConfig::defaults(), "label");
  ASSERT_TRUE(normalized);
  EXPECT_TRUE(normalized->second.ends_with("}\n"));
  testkit::write_file(dir / "config.json", normalized->second);
  EXPECT_TRUE(mig::validate_json_artifact("config.json", dir / "config.json"));

  // The dotted path leads to the same file, so only the exact comparison of the strings can refuse
  // it. The 17 characters replaced are the 15 of the path and its two quotes.
  std::string dotted = normalized->second;
  dotted.replace(dotted.find("\"data/state.json\""), 17, "\"./data/state.json\"");
  testkit::write_file(dir / "config.json", dotted);
  EXPECT_EQ(mig::validate_json_artifact("config.json", dir / "config.json").error(),
            "规范化 Search 配置仍包含非 canonical 数据路径：" + (dir / "config.json").string());
  // Rewriting puts the canonical paths back.
  ASSERT_TRUE(mig::normalize_existing_search_config(dir / "config.json"));
  EXPECT_EQ(testkit::read_file(dir / "config.json"), normalized->second);
  EXPECT_EQ(mig::normalize_existing_search_config(dir / "gone.json").error(),
            "已有 Search 配置意外消失：" + (dir / "gone.json").string());
}

// Each case is written to the same f.json and only the artifact name changes, so the name alone
// selects the check.
TEST_F(Migration, ContentChecksNameTheFileAndPassLoaderTextsOn) {
  const fs::path f = dir / "f.json";
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // a prefix; empty: accepted
  };
  const std::string p = f.string();
  // Some errors name the migration and the file, while others are the loader's own words passed
  // on. A catalog file has no check of its own by name and is only required to be JSON.
  const std::vector<Case> cases = {
      {"smart_money_addresses.json", book_json(kA, "a"), ""},
      {"smart_money_addresses.json", "{\"version\":1,\"selected\":\"x\",\"addresses\":[]}",
       "地址簿内容无效（" + p + "）"},
      {"smart_money_context.json", quillmarch::smart_money::context::serialize_context({}), ""},
      {"smart_money_context.json", "{", "smart money context is damaged"},
      {"data/state.json", "{", "迁移搜索状态 " + p + " 无效："},
      {"data/hyperdash-curated-snapshot.json", "[1", "迁移 Hyperdash 快照 " + p + " 损坏："},
      {"smart_money_catalog/x.json", "not json", "迁移 JSON " + p + " 损坏："},
      {"notes.json", "[1, {\"a\": null}]", ""},
      {"smart_money_local_alerts.json",
       "{\"schema_version\":1,\"enabled\":true,\"active_market_id\":\"\",\"markets\":[]}", ""},
      {"smart_money_local_alerts.json",
       "{\"schema_version\":2,\"enabled\":true,\"active_market_id\":\"\",\"markets\":[]}",
       "本地提醒偏好内容无效（" + p + "）："},
      {"data/rankings.json", "{\"addresses\": 3}", "expected a sequence"},
  };
  for (const Case& c : cases) {
    testkit::write_file(f, c.text);
    // An expected text may stand anywhere in the error, since a loader can put its own words
    // before it.
    auto ok = mig::validate_json_artifact(c.name, f);
    if (c.error.empty())
      EXPECT_TRUE(ok) << c.name << ": " << ok.error();
    else
      EXPECT_TRUE(!ok && ok.error().find(c.error) != std::string::npos)
          << c.name << ": " << (ok ? "accepted" : ok.error());
  }
  // A ranking report goes through the discovery panel's own check, under either name.
  ASSERT_TRUE(sms::model::RankingReport{}.save(f));
  EXPECT_TRUE(mig::validate_json_artifact("smart_money_rankings.json", f));
  EXPECT_TRUE(mig::validate_json_artifact("data/rankings.json", f));
  // An installed catalog file is not looked at; the catalog as a whole is.
  EXPECT_TRUE(mig::validate_installed_artifact("smart_money_catalog/x.json", f));
  // With the file gone, the book and the ranking each report a missing file in their own words and
  // not a read or parse error.
  fs::remove(f);
  EXPECT_EQ(mig::validate_json_artifact("smart_money_addresses.json", f).error(), "迁移地址簿不存在：" + p);
  EXPECT_EQ(mig::validate_json_artifact("smart_money_rankings.json", f).error(), "迁移排行榜不存在：" + p);
}

TEST_F(Migration, AHyperdashCaptureOfAnotherSchemaIsRefused) {
  make_catalog(dir / "sm");
  const fs::path capture = dir / "sm" / "data" / "hyperdash-curated-snapshot.json";
  // The capture has to be valid before the edit, so that the later refusal can only be due to the
  // version.
  ASSERT_TRUE(mig::validate_json_artifact("data/hyperdash-curated-snapshot.json", capture));
  std::string text = testkit::read_file(capture);
  // The 19 characters are the quoted key (16), the colon and space (2) and the digit (1). Only the
  // digit changes, so the file still parses.
  text.replace(text.find("\"schema_version\": 1"), 19, "\"schema_version\": 2");
  testkit::write_file(capture, text);
  EXPECT_EQ(mig::validate_json_artifact("data/hyperdash-curated-snapshot.json", capture).error(),
            "迁移 Hyperdash 快照 " + capture.string() + " schema_version=2 不受支持");
  // The catalog itself validates; one without a loadable snapshot does not.
  EXPECT_TRUE(mig::validate_catalog(dir / "sm" / "smart_money_catalog"));
  // An empty folder passes the walk over its entries and fails only for want of a snapshot.
  fs::create_directories(dir / "empty-catalog");
  EXPECT_TRUE(mig::validate_catalog(dir / "empty-catalog")
                  .error()
                  .starts_with("迁移 catalog 没有可验证快照：" + (dir / "empty-catalog").string() + "；current="));
}

// ---- the migration ------------------------------------------------------------------------

TEST_F(Migration, NothingAnywhereCreatesNothing) {
  // Success without data must leave no trace: not even the configuration folder is created, and so
  // no marker either.
  auto r = mig::migrate(inputs());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, mig::MigrationOutcome(mig::outcome::NoLegacyData{}));
  EXPECT_FALSE(fs::exists(config));
}

TEST_F(Migration, AFreshTargetIsInstalledOnceAndLaterStartsReadOnlyTheMarker) {
  // Both roots have a book, and the legacy root ranks before the fallback, so the first book must
  // be installed. The stray notes file is not among the names looked for and does not add to the
  // count.
  testkit::write_file(legacy / "smart_money_addresses.json", book_json(kA, "legacy"));
  testkit::write_file(fallback / "smart_money_addresses.json", book_json(kB, "fallback"));
  testkit::write_file(fallback / "notes-ignored.json", "{}");
  testkit::write_file(legacy / "smart_money_context.json", quillmarch::smart_money::context::serialize_context({}));
  make_wal_db(cache / "smart_money.sqlite3", 4);
  auto r = mig::migrate(inputs());
  ASSERT_TRUE(r) << r.error();
  // The three are the book, the context and the database from the cache.
  EXPECT_EQ(mig::debug_form(*r), "Migrated { artifacts: 3 }");
  EXPECT_EQ(testkit::read_file(target / "smart_money_addresses.json"), book_json(kA, "legacy"));
  EXPECT_EQ(row_count(target / "smart_money.sqlite3"), 4);
  const auto m = marker();
  EXPECT_EQ(m.status, mig::MigrationStatus::Migrated);
  // Set although no search data was found. It records that the search was carried out, so a later
  // start need not repeat it.
  EXPECT_TRUE(m.search_migration_complete);
  ASSERT_EQ(m.artifacts.size(), 3u);
  // The records are sorted by path as bytes: "." comes before "_", so smart_money.sqlite3 stands
  // before smart_money_addresses.json.
  EXPECT_EQ(m.artifacts[0].relative_path, "smart_money.sqlite3");
  EXPECT_EQ(m.artifacts[1].relative_path, "smart_money_addresses.json");
  EXPECT_EQ(m.artifacts[1].source, (legacy / "smart_money_addresses.json").string());
  EXPECT_TRUE(staging_folders().empty());
  // The legacy files are untouched.
  EXPECT_EQ(testkit::read_file(legacy / "smart_money_addresses.json"), book_json(kA, "legacy"));

  // A second start: a legacy root that would now be an error is never looked at.
  fs::rename(legacy, dir / "moved");
  fs::create_directory_symlink(dir / "moved", legacy);
  // Comparing the bytes shows that the marker was not written again, not even with a new
  // completion time.
  const std::string before = testkit::read_file(target / ".migration-v1.json");
  r = mig::migrate(inputs());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(mig::debug_form(*r), "AlreadyMigrated { artifacts: 3 }");
  EXPECT_EQ(testkit::read_file(target / ".migration-v1.json"), before);
}

// A later start checks a finished marker fully whichever way it is read: the written layout
// the quick way, any other layout the general way.
TEST_F(Migration, ALaterStartChecksTheFinishedMarkerInEveryLayout) {
  fs::create_directories(target);
  const fs::path path = target / ".migration-v1.json";
  // Neither of the listed files is created, and the starts below still succeed: a finished marker
  // is checked by itself and not against the files in the target.
  mig::MigrationMarker m{1, mig::MigrationStatus::Migrated, 5, true, {rec("a.json"), rec("b.json")}, {}};
  const std::string written = mig::serialize_marker(m);
  // Dropping every space and newline is harmless here because no value in this marker contains
  // one.
  std::string compact;
  for (char c : written)
    if (c != ' ' && c != '\n') compact += c;
  std::string escaped = compact;
  // The escape stands for the same "a.json", but the quick reader declines any escaped text, so
  // this one goes through the general reader.
  escaped.replace(escaped.find("a.json"), 6, "a\\u002ejson");
  for (const std::string& good : {written, compact, escaped}) {
    testkit::write_file(path, good);
    auto r = mig::migrate(inputs());
    ASSERT_TRUE(r) << good << "\n" << r.error();
    EXPECT_EQ(mig::debug_form(*r), "AlreadyMigrated { artifacts: 2 }");
  }
  // The second record is spoiled and the first left valid, so a check that stopped after the first
  // record would miss it. The same holds for the repeated path below.
  m.artifacts[1].sha256 = std::string(63, 'a') + "g";
  const std::string bad_digest = mig::serialize_marker(m);
  m.artifacts[1] = rec("a.json");
  const std::string repeated = mig::serialize_marker(m);
  const std::string p = path.string();
  // Cutting off the last character removes the closing brace, which gives the third case: a text
  // that ends too early.
  for (const auto& [text, error] : std::vector<std::pair<std::string, std::string>>{
           {bad_digest, "迁移 marker " + p + " 的 artifact 元数据无效：b.json"},
           {repeated, "迁移 marker " + p + " 包含重复 artifact：a.json"},
           {written.substr(0, written.size() - 1), "迁移 marker " + p + " 损坏：EOF while parsing"},
       }) {
    testkit::write_file(path, text);
    auto r = mig::migrate(inputs());
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().starts_with(error)) << r.error();
    // A marker that is refused must stay as it was, neither repaired nor replaced.
    EXPECT_EQ(testkit::read_file(path), text);
  }
}

TEST_F(Migration, ATargetWithOnlyCurrentFilesIsAdopted) {
  // The target holds a file of its own and there is no legacy data, so there is nothing to copy
  // and only a marker has to be added.
  testkit::write_file(target / "smart_money_addresses.json", book_json(kA, "mine"));
  auto r = mig::migrate(inputs());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, mig::MigrationOutcome(mig::outcome::AdoptedExistingTarget{}));
  const std::string text = testkit::read_file(target / ".migration-v1.json");
  // An adopted marker has no records and leaves out the empty list of preserved paths. The strict
  // reader refuses the adopted status together with either.
  EXPECT_NE(text.find("\"status\": \"adopted_existing_target\""), std::string::npos);
  EXPECT_NE(text.find("\"artifacts\": []"), std::string::npos);
  EXPECT_EQ(text.find("preserved_paths"), std::string::npos);
  // The next start finds the marker and reports no artifacts, without adopting the target again.
  EXPECT_EQ(mig::debug_form(mig::migrate(inputs()).value()), "AlreadyMigrated { artifacts: 0 }");
}

TEST_F(Migration, AnExistingTargetIsCompletedByLinksAndKeepsItsOwnFiles) {
  // The book exists on both sides with different addresses, and the context only on the legacy
  // side. So one name has to be kept and one filled in.
  testkit::write_file(target / "smart_money_addresses.json", book_json(kA, "mine"));
  testkit::write_file(legacy / "smart_money_addresses.json", book_json(kB, "old"));
  testkit::write_file(legacy / "smart_money_context.json", quillmarch::smart_money::context::serialize_context({}));
  auto r = mig::migrate(inputs());
  ASSERT_TRUE(r) << r.error();
  // Both names are counted as artifacts, and the book once more as preserved: 2 and 1.
  EXPECT_EQ(mig::debug_form(*r), "RecoveredExistingTarget { artifacts: 2, preserved: 1 }");
  EXPECT_EQ(testkit::read_file(target / "smart_money_addresses.json"), book_json(kA, "mine"));
  EXPECT_EQ(testkit::read_file(target / "smart_money_context.json"),
            quillmarch::smart_money::context::serialize_context({}));
  struct stat st {};
  // The file was installed as a hard link to its staged copy, which gave it two names. A count of
  // 1 therefore shows that the staged name is gone.
  ASSERT_EQ(::stat((target / "smart_money_context.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);  // the staging folder that shared it is gone
  EXPECT_TRUE(staging_folders().empty());
  const auto m = marker();
  EXPECT_EQ(m.status, mig::MigrationStatus::RecoveredExistingTarget);
  EXPECT_EQ(m.preserved_paths, std::vector<std::string>{"smart_money_addresses.json"});
  // The staged record stands for the preserved file too: its source is the legacy one.
  EXPECT_EQ(m.artifacts[0].source, (legacy / "smart_money_addresses.json").string());
}

TEST_F(Migration, AnOldMarkerIsUpgradedOrCompletedWithTheSearchData) {
  // A marker that already lists the search configuration only gains the flag.
  mig::MigrationMarker old{1, mig::MigrationStatus::Migrated, 1, false, {rec("config.json")}, {}};
  ASSERT_TRUE(mig::write_marker(target / ".migration-v1.json", old));
  // There is no legacy data in this run, so the marker is all there is to go by. It is still
  // rewritten, which the newer completion time proves.
  auto r = mig::migrate(inputs());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(mig::debug_form(*r), "AlreadyMigrated { artifacts: 1 }");
  EXPECT_TRUE(marker().search_migration_complete);
  EXPECT_GT(marker().completed_at_ms, 1u);

  // One without it takes the search tool's data, and only that.
  old.artifacts = {rec("smart_money_addresses.json")};
  ASSERT_TRUE(mig::write_marker(target / ".migration-v1.json", old));
  // This text is not valid JSON and would fail the content check if it were staged, so success
  // shows that the file was passed over.
  testkit::write_file(legacy / "smart_money_context.json", "{ never read }");
  const fs::path tool = dir / "search-tool";
  sms::model::PersistentState state;
  ASSERT_TRUE(state.save(tool / "data" / "state.json"));
  mig::MigrationInputs in = inputs();
  in.search_config_override = tool / "config.json";  // no such file: its folder still counts
  r = mig::migrate(in);
  ASSERT_TRUE(r) << r.error();
  // The three are the generated configuration, the search state and the record the marker already
  // had. Nothing is preserved, because neither new file was in the target.
  EXPECT_EQ(mig::debug_form(*r), "RecoveredExistingTarget { artifacts: 3, preserved: 0 }");
  EXPECT_FALSE(fs::exists(target / "smart_money_context.json"));
  const auto m = marker();
  ASSERT_EQ(m.artifacts.size(), 3u);
  EXPECT_EQ(m.artifacts[0].relative_path, "config.json");
  // No configuration file existed to copy, so the source is a label and not a path.
  EXPECT_EQ(m.artifacts[0].source, "generated:quillmarch-default");
  EXPECT_EQ(m.artifacts[1].relative_path, "data/state.json");
  // The old record is taken over unchanged, although the file it names does not exist.
  EXPECT_EQ(m.artifacts[2], rec("smart_money_addresses.json"));
  EXPECT_TRUE(mig::validate_json_artifact("config.json", target / "config.json"));

  // Nothing left to take: the flag is set.
  old.artifacts = {rec("smart_money_addresses.json")};
  ASSERT_TRUE(mig::write_marker(target / ".migration-v1.json", old));
  fs::remove_all(tool);
  fs::remove(target / "config.json");
  fs::remove(target / "data" / "state.json");
  r = mig::migrate(inputs());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(mig::debug_form(*r), "AlreadyMigrated { artifacts: 1 }");
}

TEST_F(Migration, ALegacySearchConfigurationIsNormalisedWithItsDataAndCatalog) {
  // The configuration keeps its state and archive under var and has a limit of its own. This tells
  // apart what is carried over, the limit of 42, from what is replaced, the paths.
  const fs::path tool = dir / "tool";
  sms::config::AppConfig c = sms::config::AppConfig::defaults();
  c.state_file = "var/st.json";
  c.history_archive_file = "var/archive.sqlite3";
  c.candidate_limit = 42;
  testkit::write_file(tool / "config.json", sms::config::to_json(c));
  sms::model::PersistentState state;
  // The relative paths count from the folder of the configuration, so the data files are placed
  // there. The ranking file is never made, and its absence must not stop the run.
  ASSERT_TRUE(state.save(tool / "var" / "st.json"));
  make_wal_db(tool / "var" / "archive.sqlite3", 2);
  make_catalog(tool);  // the catalog and the HyperDash capture beside the configuration
  mig::MigrationInputs in = inputs();
  // Offers the tool's folder as the sibling place and not as an override, the other way in which a
  // search configuration can be found.
  in.legacy_search_sibling_dir = tool;
  auto r = mig::migrate(in);
  ASSERT_TRUE(r) << r.error();
  // The installed configuration has to load, keep its limit and name the canonical place, while
  // the archive with its two rows must have moved from var to that layout.
  auto loaded = sms::config::AppConfig::load(target / "config.json");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->config.candidate_limit, 42u);
  EXPECT_EQ(loaded->config.state_file, "data/state.json");
  EXPECT_EQ(row_count(target / "data" / "candidate_fill_history.sqlite3"), 2);
  EXPECT_TRUE(mig::validate_catalog(target / "smart_money_catalog"));
  const auto m = marker();
  EXPECT_EQ(m.artifacts[0].relative_path, "config.json");
  // The text was rewritten, but the source still names the legacy file and not a generated label.
  EXPECT_EQ(m.artifacts[0].source, (tool / "config.json").string());
  EXPECT_TRUE(std::ranges::any_of(
      m.artifacts, [](const auto& a) { return a.relative_path == "data/hyperdash-curated-snapshot.json"; }));
}

TEST_F(Migration, ARecoveryKeepsAnExistingCatalogThatValidates) {
  make_catalog(target);
  const fs::path legacy_sm = dir / "legacy-sm";
  // The catalog is published in a separate folder and only its catalog part is moved to the legacy
  // root. The capture file that publishing also leaves would otherwise be a legacy candidate too.
  make_catalog(legacy_sm);
  fs::create_directories(legacy);
  fs::rename(legacy_sm / "smart_money_catalog", legacy / "smart_money_catalog");
  auto r = mig::migrate(inputs());
  ASSERT_TRUE(r) << r.error();
  const auto m = marker();
  // Counted from the marker, because how many files a published catalog has is up to the
  // publishing code.
  std::size_t catalog_records = 0;
  for (const auto& a : m.artifacts)
    if (a.relative_path.starts_with("smart_money_catalog/")) ++catalog_records;
  // Without this, two counts of zero would satisfy the comparison that follows.
  EXPECT_GT(catalog_records, 0u);
  // Every catalog record is preserved; only the generated configuration is new.
  EXPECT_EQ(m.preserved_paths.size(), catalog_records);
  EXPECT_EQ(mig::debug_form(*r), "RecoveredExistingTarget { artifacts: " + std::to_string(m.artifacts.size()) +
                                     ", preserved: " + std::to_string(catalog_records) + " }");
}

TEST_F(Migration, FailuresLeaveTheLegacyFilesAndOneStagingFolder) {
  // A linked configuration root stops the run before anything is written.
  fs::create_directories(dir / "real-legacy");
  testkit::write_file(dir / "real-legacy" / "smart_money_addresses.json", book_json(kA, "x"));
  fs::create_directories(legacy.parent_path());
  // The book behind the link is valid, so the link is the only reason to stop. The configuration
  // folder must not exist afterwards, since the lookup comes before the staging.
  fs::create_directory_symlink(dir / "real-legacy", legacy);
  EXPECT_EQ(mig::migrate(inputs()).error(), "迁移来源根目录不是普通目录或是符号链接：" + legacy.string());
  EXPECT_FALSE(fs::exists(config));
  // Removes only the link; the name is needed for a real folder next.
  fs::remove(legacy);

  // A broken legacy book fails during staging; the staging folder stays and is named.
  testkit::write_file(legacy / "smart_money_addresses.json", "{ broken");
  // An earlier failed run's folder, of a process that is gone.
  const fs::path older = config / ".smart_money.staging-999999999-1-0";
  testkit::write_file(older / "smart_money_addresses.json", "{ broken");
  const fs::path foreign = config / ".smart_money.staging-notours";
  // Begins like a staging folder, but the rest of the name is not in the numeric form of the older
  // one. The cleaning of old folders must leave it alone.
  fs::create_directories(foreign);
  auto r = mig::migrate(inputs());
  ASSERT_FALSE(r);
  const auto folders = staging_folders();
  // Three folders might be expected; the older one was removed, which leaves the foreign one and
  // that of this run.
  ASSERT_EQ(folders.size(), 2u) << r.error();
  // A directory listing has no fixed order, so the folder of this run is found as the one that is
  // not the foreign one.
  const fs::path kept = folders[0] == foreign ? folders[1] : folders[0];
  EXPECT_TRUE(
      r.error().starts_with("Smart Money 旧数据迁移校验失败；旧文件未修改，staging 保留在 " + kept.string() + "："))
      << r.error();
  // The staged copy stays for inspection, while the target was never created and the legacy file
  // still has its broken text.
  EXPECT_TRUE(fs::exists(kept / "smart_money_addresses.json"));
  EXPECT_FALSE(fs::exists(older));
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(testkit::read_file(legacy / "smart_money_addresses.json"), "{ broken");

  // A linked SQLite log is refused.
  fs::remove_all(legacy);
  make_wal_db(cache / "smart_money.sqlite3", 1);
  // SQLite usually removes the log itself when the last connection closes, and removing a missing
  // file is no error. Either way the name is free for the link.
  fs::remove(cache / "smart_money.sqlite3-wal");
  fs::create_symlink(dir / "nowhere", cache / "smart_money.sqlite3-wal");
  r = mig::migrate(inputs());
  ASSERT_FALSE(r);
  // Searched for inside the message, because the run may put its own words around the cause.
  EXPECT_NE(r.error().find("SQLite sidecar 不是普通文件或是符号链接：" + (cache / "smart_money.sqlite3-wal").string()),
            std::string::npos);

  // A marker of another schema fails every start the same way.
  fs::create_directories(target);
  // The empty list would be an error of its own for a migrated marker, but the schema is judged
  // first, so the version is what gets reported.
  testkit::write_file(target / ".migration-v1.json",
                      "{\"schema_version\":2,\"status\":\"migrated\",\"completed_at_ms\":1,\"artifacts\":[]}");
  // The second round shows that a failed start changes nothing that would let the next one pass.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(mig::migrate(inputs()).error(),
              "迁移 marker " + (target / ".migration-v1.json").string() + " schema_version=2，当前仅支持 1");
}

TEST_F(Migration, TheInputsComeFromTheEnvironment) {
  // Between them the variables cover an explicit folder for the cache and none for the
  // configuration, so one legacy path is taken as given and the other is derived from the local
  // data folder.
  testkit::ScopedEnv local("LOCALAPPDATA", (dir / "local").c_str());
  testkit::ScopedEnv home("HOME", (dir / "home").c_str());
  testkit::ScopedEnv cfg("SMART_MONEY_DESKTOP_CONFIG_DIR", nullptr);
  testkit::ScopedEnv cch("SMART_MONEY_DESKTOP_CACHE_DIR", (dir / "c").c_str());
  // The byte 0xff is not valid UTF-8. The override has to come through unchanged, as a path and
  // not as text that is converted for display.
  testkit::ScopedEnv search("SMART_MONEY_SEARCH_CONFIG", "/raw/\xff/config.json");
  const mig::MigrationInputs in = mig::gather_inputs();
  EXPECT_EQ(in.config_dir, dir / "local" / "quillmarch");
  EXPECT_EQ(in.target_dir, dir / "local" / "quillmarch" / "smart_money");
  EXPECT_EQ(in.legacy_config_dir, std::optional(dir / "local" / "smart_money_desktop"));
  EXPECT_EQ(in.legacy_fallback_config_dir, std::optional(dir / "home" / ".config" / "smart_money_desktop"));
  EXPECT_EQ(in.legacy_cache_dir, dir / "c");
  EXPECT_EQ(in.search_config_override, std::optional(fs::path("/raw/\xff/config.json")));
  EXPECT_EQ(in.legacy_search_sibling_dir, std::nullopt);
  // The entry point without arguments takes its inputs from the same environment. None of those
  // folders holds legacy data, so it ends like a first start on a new machine.
  auto r = mig::ensure_legacy_data_migrated();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, mig::MigrationOutcome(mig::outcome::NoLegacyData{}));
}

}  // namespace
