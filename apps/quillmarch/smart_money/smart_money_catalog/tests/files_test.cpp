// Artifact encodings and decodings, bounded reads, durable writes, folder sync and the clock,
// on a temporary folder; failing steps through the system-call seam.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <quillmarch/smart_money_search/catalog/fingerprint.hpp>
#include <quillmarch/smart_money_search/catalog/publish.hpp>
#include <quillmarch/smart_money_search/catalog/schema.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace schema = quillmarch::smart_money_search::catalog::schema;
namespace publish = quillmarch::smart_money_search::catalog::publish;
namespace fp = quillmarch::smart_money_search::catalog::fingerprint;
using namespace schema;
namespace fs = std::filesystem;

// Exercises the path from a catalog snapshot to artifact bytes and back, and the file and clock
// calls used around it. The artifact tests start from an empty snapshot or from small_snapshot,
// encode it and parse the bytes again. The file tests work in a temporary folder and pass a table
// of system calls in which one entry is replaced, so a chosen step fails or misreports while the
// rest reach the real system. Replacement functions cannot capture variables, so they share the
// global seam object, which a test must set before the call that reads it.
void put(const fs::path& p, std::string_view bytes) {
  std::ofstream f(p, std::ios::binary);
  f << bytes;
}

// Reads in binary mode so line ends are compared as stored. A file that cannot be opened gives an
// empty string, the same as an empty file, so callers establish first that the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Builds a consistent snapshot by hand: two wallets, one market, one profile joining the first
// wallet to that market, and one closed round on the same edge. The curated snapshot and the
// memberships stay empty; tests that need the former add it themselves.
CatalogSnapshot small_snapshot() {
  CatalogSnapshot s;
  s.manifest.snapshot_id = "snap";
  // The two wallets fill opposite optional fields: the first has numbers but no name, the second a
  // name but no numbers and an empty list. Together they take each of these fields through both
  // its present and its null form.
  s.wallets.push_back({"0x00000000000000000000000000000000000000a1",
                       "0x00000000000000000000000000000000000000a1",
                       std::nullopt,
                       1,
                       2,
                       {"analysis_run:r1"}});
  s.wallets.push_back({"0x00000000000000000000000000000000000000b2",
                       "0x00000000000000000000000000000000000000b2",
                       "Bee",
                       std::nullopt,
                       std::nullopt,
                       {}});
  s.markets.push_back(*market_record("BTC", std::nullopt));
  WalletMarketProfile p;
  p.wallet_id = s.wallets[0].wallet_id;
  p.market_id = s.markets[0].market_id;
  // The edge id is derived from both ids, so they must be set first. The round below copies it,
  // which is what ties the round to this profile in the edge index.
  p.edge_id = edge_id(p.wallet_id, p.market_id);
  p.analysis_run_ids = {"r1"};
  p.source_refs = {"analysis_run:r1"};
  p.windows.push_back({});
  p.windows[0].window_code = "local_analysis";
  p.windows[0].net_pnl = 1.5;
  s.wallet_market_profiles.push_back(p);
  ClosedRoundRecord r;
  r.round_id = "round-1";
  r.edge_id = p.edge_id;
  r.net_pnl = 1.5;
  r.order_count = 1;
  s.closed_rounds.push_back(r);
  // The indexes are computed from the rows, so this must come after the last profile and round is
  // added. A test that later adds rows or changes their ids would have to rebuild them.
  s.by_wallet = *by_wallet_index(s.wallet_market_profiles);
  s.by_market = by_market_index(s.wallet_market_profiles);
  s.rounds_by_edge = round_edge_index(s.closed_rounds);
  s.completeness = completeness_report("snap", {}, nullptr, 1, 0);
  return s;
}

TEST(CatalogArtifacts, EncodeInContractOrderWithMetadata) {
  auto empty = publish::encode_artifacts(CatalogSnapshot{});
  ASSERT_TRUE(empty);
  // Later checks use fixed positions from 0 to 11, so a wrong size has to end the test before
  // anything is indexed. The position of an artifact is part of what is tested: it must match the
  // order of artifact_kinds().
  ASSERT_EQ(empty->size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    const auto& a = (*empty)[i];
    const auto& info = artifact_kinds()[i];
    EXPECT_EQ(a.kind, info.kind);
    EXPECT_EQ(a.file_name, info.file_name);
    EXPECT_EQ(a.media_type, info.media_type);
    const ArtifactMeta meta = publish::artifact_meta(a);
    EXPECT_EQ(meta.byte_length, a.bytes.size());
    EXPECT_EQ(meta.fingerprint_algorithm, "sha256-v1");
    EXPECT_EQ(meta.fingerprint, fp::stable_fingerprint(a.bytes));
    EXPECT_EQ(meta.path, info.file_name);
  }
  // The contract table itself, spot-checked end to end.
  EXPECT_EQ(artifact_kind_info(ArtifactKind::ClosedRounds).display_name, "ClosedRounds");
  EXPECT_EQ((*empty)[5].file_name, "closed_rounds.jsonl");
  EXPECT_EQ((*empty)[6].file_name, "by_wallet.jsonl");
  EXPECT_EQ((*empty)[10].file_name, "rounds_by_edge.jsonl");
  EXPECT_EQ((*empty)[10].media_type, "application/x-ndjson");
  EXPECT_EQ((*empty)[11].file_name, "completeness.json");
  EXPECT_EQ((*empty)[11].media_type, "application/json");
  EXPECT_EQ(to_text(ArtifactKind::CuratedByMarketIndex), "curated_by_market_index");

  // No curated snapshot: the five bytes "null\n", no records; empty lists: empty files.
  EXPECT_EQ((*empty)[0].bytes, "null\n");
  EXPECT_EQ((*empty)[0].record_count, 0u);
  EXPECT_EQ(publish::artifact_meta((*empty)[0]).byte_length, 5u);
  for (std::size_t i = 1; i <= 10; ++i) {
    EXPECT_EQ((*empty)[i].bytes, "") << i;
    EXPECT_EQ((*empty)[i].record_count, 0u) << i;
  }
  // The report is a single document and counts as one record even for an empty snapshot, unlike
  // the JSONL artifacts, which count their rows.
  EXPECT_EQ((*empty)[11].record_count, 1u);
  const std::string& report = (*empty)[11].bytes;
  // Guards the subtraction below, which would wrap around for a text shorter than two bytes.
  ASSERT_GE(report.size(), 2u);
  EXPECT_EQ(report.substr(report.size() - 2), "}\n");

  CatalogSnapshot s = small_snapshot();
  s.hyperdash.emplace();
  auto full = publish::encode_artifacts(s);
  ASSERT_TRUE(full);
  // The count is 1 for the document itself, not for the records inside it: the snapshot just
  // created has none.
  EXPECT_EQ((*full)[0].record_count, 1u);
  EXPECT_EQ((*full)[0].bytes, *publish::json_bytes(*s.hyperdash));
  EXPECT_EQ((*full)[1].record_count, 2u);
  // Each row is its compact form followed by a line feed, the last row included.
  EXPECT_EQ((*full)[1].bytes,
            *publish::compact_bytes(s.wallets[0]) + "\n" + *publish::compact_bytes(s.wallets[1]) + "\n");
  EXPECT_EQ((*full)[7].record_count, 1u);
}

TEST(CatalogArtifacts, EveryArtifactParsesBack) {
  CatalogSnapshot s = small_snapshot();
  auto arts = publish::encode_artifacts(s);
  ASSERT_TRUE(arts);
  EXPECT_EQ(publish::parse_jsonl<WalletRecord>((*arts)[1].bytes).value(), s.wallets);
  EXPECT_EQ(publish::parse_jsonl<MarketRecord>((*arts)[2].bytes).value(), s.markets);
  // No memberships were added, so this covers an empty file reading back as an empty list.
  EXPECT_EQ(publish::parse_jsonl<CuratedMembership>((*arts)[3].bytes).value(), s.curated_memberships);
  EXPECT_EQ(publish::parse_jsonl<WalletMarketProfile>((*arts)[4].bytes).value(), s.wallet_market_profiles);
  EXPECT_EQ(publish::parse_jsonl<ClosedRoundRecord>((*arts)[5].bytes).value(), s.closed_rounds);
  EXPECT_EQ(publish::parse_jsonl<WalletIndexEntry>((*arts)[6].bytes).value(), s.by_wallet);
  EXPECT_EQ(publish::parse_jsonl<MarketIndexEntry>((*arts)[7].bytes).value(), s.by_market);
  EXPECT_EQ(publish::parse_jsonl<RoundEdgeIndexEntry>((*arts)[10].bytes).value(), s.rounds_by_edge);
  EXPECT_EQ(publish::parse_json((*arts)[11].bytes).value(), s.completeness);
  // The artifact holds the text null, so parsing succeeds and the value is an empty optional. The
  // outer value() is the parse result, the inner has_value() the presence of a snapshot.
  EXPECT_FALSE(publish::parse_json<std::optional<HyperdashCuratedSnapshot>>((*arts)[0].bytes).value().has_value());
  // The report document may be surrounded by white space, nothing else.
  EXPECT_TRUE(publish::parse_json("\n  " + (*arts)[11].bytes + "  \n"));
  EXPECT_FALSE(publish::parse_json((*arts)[11].bytes + "x"));
}

TEST(CatalogArtifacts, EncodingStopsAtTheFirstBadValue) {
  CatalogSnapshot s = small_snapshot();
  // JSON has no spelling for infinity. Encoding must fail as a whole instead of writing null,
  // which would read back as a missing price.
  s.closed_rounds[0].entry_price = std::numeric_limits<double>::infinity();
  auto r = publish::encode_artifacts(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "序列化 catalog JSONL 行失败");

  // Starts again from a fresh snapshot so the infinity above cannot be the cause of the second
  // failure. The NaN sits deep inside the curated document, and the message differs because that
  // artifact is one JSON document and not a list of rows.
  s = small_snapshot();
  s.hyperdash.emplace();
  s.hyperdash->records.emplace_back();
  s.hyperdash->records[0].trader_summary.emplace();
  s.hyperdash->records[0].trader_summary->portfolio_graph.push_back({1, std::nan("")});
  r = publish::encode_artifacts(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "序列化 catalog JSON 失败");
}

TEST(CatalogArtifacts, JsonLinesRule) {
  // A line ends at a line feed, and one carriage return directly before it is dropped. A carriage
  // return elsewhere stays, so "a\r" is one line of two bytes. A final line feed does not open
  // another line, but blank lines are kept: "a\n\nb\n" gives three.
  struct {
    std::string_view text;
    std::vector<std::string_view> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r", {"a\r"}},
      {"\n", {""}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"a\rb\n", {"a\rb"}},
  };
  for (const auto& c : cases) EXPECT_EQ(publish::jsonl_lines(c.text), c.lines) << c.text;

  const std::string l1 = R"({"edge_id":"a","round_start_ordinal":0,"round_count":2})";
  const std::string l2 = R"({"edge_id":"b","round_start_ordinal":2,"round_count":1})";
  const auto want = publish::parse_jsonl<RoundEdgeIndexEntry>(l1 + "\n" + l2 + "\n").value();
  ASSERT_EQ(want.size(), 2u);
  // All three texts must give the same two rows: without a final line feed, with CRLF ends, and
  // with white space around each object.
  for (const std::string& text : {l1 + "\n" + l2, l1 + "\r\n" + l2 + "\r\n", " " + l1 + " \n\t" + l2})
    EXPECT_EQ(publish::parse_jsonl<RoundEdgeIndexEntry>(text).value(), want) << text;

  for (const std::string& bad :
       {l1 + "\n" + l2.substr(0, 20) + "\n", l1 + "\n" + l2 + " x\n", l1 + "\n" + l2 + l2 + "\n"}) {
    auto r = publish::parse_jsonl<RoundEdgeIndexEntry>(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "解析 catalog JSONL 第 2 行失败");
    EXPECT_EQ(r.error().causes.size(), 1u);
  }
}

// ---- files -----------------------------------------------------------------------------------

// State of the seams below; each test sets what it needs.
struct SeamState {
  long fake_size = 0;
  // Running total of bytes the fake read has handed out, which also tells it how many remain.
  // Reset seam before each use, or the fake starts partly used up.
  std::uint64_t bytes_requested = 0;
  int fail_errno = EIO;
  timespec now{};
} seam;

// Starts from the real calls and lets the caller overwrite some of them. The parameter is a plain
// function pointer, so the lambda passed in cannot capture.
publish::SystemCalls with(void (*change)(publish::SystemCalls&)) {
  publish::SystemCalls s = publish::system_calls();
  change(s);
  return s;
}

TEST(CatalogFiles, ReadLimited) {
  testkit::TempDir dir("catalog-read");
  const auto file = dir / "a.json";
  put(file, std::string(100, 'x'));

  // The limit is inclusive: 100 bytes pass with a limit of 100 and are refused with 99.
  EXPECT_EQ(publish::read_limited(file, 100).value(), std::string(100, 'x'));
  auto big = publish::read_limited(file, 99);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().display(), "catalog 文件类型或大小无效: " + file.string());

  EXPECT_EQ(publish::read_limited(dir.path(), 1 << 20).error().message,
            "catalog 文件类型或大小无效: " + dir.path().string());

  auto missing = publish::read_limited(dir / "none.json", 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "读取 catalog 文件元数据失败: " + (dir / "none.json").string());
  EXPECT_EQ(missing.error().causes, (std::vector<std::string>{std::strerror(ENOENT)}));

  fs::create_symlink(file, dir / "link.json");
  // A link is followed, and the size that counts is that of its target.
  EXPECT_EQ(publish::read_limited(dir / "link.json", 100).value().size(), 100u);
  put(dir / "empty", "");
  EXPECT_EQ(publish::read_limited(dir / "empty", 0).value(), "");

  const auto read_fails = with([](publish::SystemCalls& s) {
    s.read = [](int, void*, unsigned long) -> long {
      errno = EIO;
      return -1;
    };
  });
  auto rf = publish::read_limited(file, 100, read_fails);
  ASSERT_FALSE(rf);
  EXPECT_EQ(rf.error().display(), "读取 catalog 文件失败: " + file.string() + ": " + std::strerror(EIO));
}

// A file that keeps growing after its size was checked: the read stops one byte past the
// limit and refuses the file, however much more there is.
TEST(CatalogFiles, ReadLimitedRefusesAFileThatGrewAfterTheSizeCheck) {
  testkit::TempDir dir("catalog-grow");
  const auto file = dir / "a.jsonl";
  put(file, "0123456789");
  seam = {};
  const auto endless = with([](publish::SystemCalls& s) {
    // 4 KiB more than the size check saw, then the end.
    s.read = [](int, void* buf, unsigned long n) -> long {
      // Cannot wrap, because n is clamped to what is left before it is added. Once 4096 bytes are
      // out the function returns 0, which means end of file, so a reader that ignored its limit
      // would still finish and fail the check below.
      const unsigned long left = 4096 - seam.bytes_requested;
      n = std::min(n, left);
      std::memset(buf, 'x', n);
      seam.bytes_requested += n;
      return static_cast<long>(n);
    };
  });
  auto r = publish::read_limited(file, 10, endless);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "catalog 文件类型或大小无效: " + file.string());
  // The limit of 10 plus one: the extra byte is what tells a file of exactly 10 bytes from a
  // longer one.
  EXPECT_EQ(seam.bytes_requested, 11u);

  // Growth that stays within the limit is read whole.
  seam = {};
  const auto grows_a_little = with([](publish::SystemCalls& s) {
    // The real call fills in the file type, so the type check still passes, and the size alone is
    // forged as 4. Getting all 10 bytes back shows that the reported size does not decide how much
    // is read.
    s.stat = [](const char* path, struct ::stat* out) {
      const int rc = ::stat(path, out);
      out->st_size = 4;
      return rc;
    };
  });
  EXPECT_EQ(publish::read_limited(file, 10, grows_a_little).value(), "0123456789");
}

TEST(CatalogFiles, WriteNewFile) {
  testkit::TempDir dir("catalog-write");
  const auto file = dir / "manifest.json";
  // The mask takes part in the mode of a new file, so it is fixed to make 0644 predictable. It
  // belongs to the whole process and is put back after the write.
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(publish::write_new_file(file, "{}\n"));
  ::umask(old_mask);
  EXPECT_EQ(slurp(file), "{}\n");
  struct ::stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // An existing file is never opened or replaced; nor is a link, even a dangling one.
  auto again = publish::write_new_file(file, "other");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "创建 catalog 文件失败: " + file.string() + ": " + std::strerror(EEXIST));
  EXPECT_EQ(slurp(file), "{}\n");
  // The target does not exist, so an open that followed the link would create it. The check after
  // the write proves that it did not.
  fs::create_symlink(dir / "target", dir / "link");
  EXPECT_FALSE(publish::write_new_file(dir / "link", "x"));
  EXPECT_FALSE(fs::exists(dir / "target"));

  // Short writes are continued until every byte is written.
  const auto one_byte_writes = with([](publish::SystemCalls& s) {
    // Still writes to the real file, one byte per call, so "abcdef" needs six calls and the
    // content can be checked afterwards.
    s.write = [](int fd, const void* buf, unsigned long n) -> long { return ::write(fd, buf, n > 0 ? 1 : 0); };
  });
  ASSERT_TRUE(publish::write_new_file(dir / "short", "abcdef", one_byte_writes));
  EXPECT_EQ(slurp(dir / "short"), "abcdef");

  const auto write_fails = with([](publish::SystemCalls& s) {
    s.write = [](int, const void*, unsigned long) -> long {
      errno = ENOSPC;
      return -1;
    };
  });
  auto wf = publish::write_new_file(dir / "w", "abc", write_fails);
  ASSERT_FALSE(wf);
  EXPECT_EQ(wf.error().display(), "写入 catalog 文件失败: " + (dir / "w").string() + ": " + std::strerror(ENOSPC));

  const auto sync_fails = with([](publish::SystemCalls& s) {
    // The bytes are written before this fails, yet the write must report an error, since unsynced
    // data may not survive a crash. The same table is used below for syncing a folder.
    s.fsync = [](int) {
      errno = EIO;
      return -1;
    };
  });
  auto sf = publish::write_new_file(dir / "s", "abc", sync_fails);
  ASSERT_FALSE(sf);
  EXPECT_EQ(sf.error().message, "同步 catalog 文件失败: " + (dir / "s").string());

  EXPECT_TRUE(publish::sync_directory(dir.path()));
  auto sd = publish::sync_directory(dir.path(), sync_fails);
  ASSERT_FALSE(sd);
  EXPECT_EQ(sd.error().message, "同步 catalog 目录失败: " + dir.path().string());
  auto od = publish::sync_directory(dir / "absent");
  ASSERT_FALSE(od);
  EXPECT_EQ(od.error().message, "打开 catalog 目录以同步失败: " + (dir / "absent").string());
  EXPECT_FALSE(publish::sync_directory(file));  // not a folder
}

TEST(CatalogFiles, NowMs) {
  // The time is kept in seam, so each call replaces the one before; use the returned table before
  // calling this again.
  const auto at = [](long sec, long nsec) {
    seam.now = {};
    seam.now.tv_sec = sec;
    seam.now.tv_nsec = nsec;
    return with([](publish::SystemCalls& s) {
      s.realtime = [](timespec* out) {
        *out = seam.now;
        return 0;
      };
    });
  };
  // Nanoseconds are cut down to whole milliseconds, not rounded: 1 s gives 1000 and 999,999,999 ns
  // gives 999, so 1999 and not 2000.
  EXPECT_EQ(publish::now_ms(at(1, 999'999'999)).value(), 1999u);
  EXPECT_EQ(publish::now_ms(at(0, 0)).value(), 0u);
  EXPECT_EQ(publish::now_ms(at(-1, 5)).error().message, "系统时间早于 Unix epoch");
  // The largest second count still fits in 64 bits, but multiplying it by 1000 does not, so this
  // must be an error and not a wrapped number.
  const long max_sec = std::numeric_limits<long>::max();
  EXPECT_EQ(publish::now_ms(at(max_sec, 0)).error().message, "当前时间戳超过 u64");
  const auto real = publish::now_ms();
  ASSERT_TRUE(real);
  // A rough lower bound on the real clock that also catches a wrong unit: a value in seconds would
  // be about a thousand times too small.
  EXPECT_GT(*real, 1'600'000'000'000u);
}

}  // namespace
