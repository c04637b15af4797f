/*
 * Exercises the order audit store through its public calls, in a temporary directory per case. A
 * request is recorded first and yields a row id; the response is then written into that same row,
 * and rows are read back newest first. Other cases cover the schema and its migration, the pairing
 * of proposal and credential ids, the refusal of a second placement for one proposal, and a file
 * that vanishes under an open store. The slot cases show that a store that cannot be opened keeps
 * the operation from running at all, and that the failure latch is separate from the store.
 */
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <log_sink/log_sink.hpp>
#include <quillmarch/audit.hpp>
#include <sqlite/sqlite.hpp>
#include <testkit/temp_dir.hpp>

namespace {

using quillmarch::audit::Audit;
using quillmarch::audit::AuditRequest;
using quillmarch::audit::AuditSlot;

// The request keeps views of both ids, so the strings behind them must live until record_request
// has returned; a temporary in the same full expression does.
AuditRequest place(std::optional<std::string_view> proposal = std::nullopt,
                   std::optional<std::string_view> credential = std::nullopt) {
  // The cloid and the time are the same on each call, and the first test expects 201 such inserts
  // to succeed: neither field identifies a row, only the id does.
  return AuditRequest{.source = "human_click",
                      .kind = "place",
                      .coin = "BTC",
                      .side = "B",
                      .price = "100",
                      .size = "0.1",
                      .request_json = R"({"type":"order"})",
                      .ts_ms = 1'700'000'000'000,
                      .cloid = "0x00000000000000000000000000000001",
                      .proposal_id = proposal,
                      .credential_id = credential,
                      .reduce_only = true};
}

// Collects log lines of the audit target while alive.
struct LogCapture {
  std::vector<std::string> lines;
  LogCapture() {
    // The sink captures `this`, so the object must stay where it was built; the destructor
    // installs an empty sink before `lines` goes away.
    log_sink::set_sink([this](log_sink::Level, std::string_view target, std::string_view msg) {
      // Lines of other targets are dropped, which lets the tests demand an exact count.
      if (target == "quillmarch::audit") lines.emplace_back(msg);
    });
  }
  ~LogCapture() { log_sink::set_sink({}); }
};

TEST(OrderAudit, RequestAndResponseRowsRoundTripNewestFirst) {
  testkit::TempDir dir;
  auto a = Audit::open(dir / "audit.db");
  ASSERT_TRUE(a) << a.error();
  // These take ids 1 to 200 in the new table, so the next insert must get 201.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(a->record_request(place()));
  auto id = a->record_request(place());
  ASSERT_EQ(*id, 201);
  ASSERT_TRUE(a->record_response(*id, false, std::nullopt, "发送失败：x"));
  // Of 201 rows the newest 80 are asked for: ids 201 down to 201 - 79 = 122.
  auto rows = a->recent_rows(80);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 80u);
  EXPECT_EQ(rows->front().id, 201);
  EXPECT_EQ(rows->back().id, 122);
  EXPECT_EQ(rows->front().ok, false);
  EXPECT_EQ(rows->front().error, "发送失败：x");
  // Row 200 never got a response, so its `ok` is empty rather than false: pending and failed stay
  // distinguishable.
  EXPECT_EQ((*rows)[1].ok, std::nullopt);
  EXPECT_EQ((*rows)[1].cloid, "0x00000000000000000000000000000001");
  EXPECT_EQ((*rows)[1].ts_ms, 1'700'000'000'000);
  EXPECT_EQ((*rows)[1].proposal_id, std::nullopt);

  // A response for an id without a row is an error that names the id, not an update that silently
  // touches nothing.
  auto missing = a->record_response(4242, true, "{}", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "审计行 4242 不存在，响应无处回写");
}

TEST(OrderAudit, SchemaPragmasAndReopenAreStable) {
  testkit::TempDir dir;
  // The result is a temporary, so this store is closed again before the next line opens the same
  // file.
  ASSERT_TRUE(Audit::open(dir / "audit.db"));
  ASSERT_TRUE(Audit::open(dir / "audit.db"));  // second start changes nothing
  // A plain connection, to read what the store left in the file rather than what it reports about
  // itself.
  auto db = sqlite::Connection::open(dir / "audit.db");
  ASSERT_TRUE(db);
  EXPECT_EQ(*db->user_version(), 2);
  // The order of the columns is checked too. The two id columns stand last, which is also where
  // SQLite's ADD COLUMN puts a new column.
  auto st = db->prepare("SELECT group_concat(name, ',') FROM pragma_table_info('order_audit')");
  ASSERT_TRUE(st && *st->step());
  EXPECT_EQ(st->column_text(0),
            "id,ts_ms,source,kind,coin,side,price,size,reduce_only,cloid,request_json,response_json,ok,error,"
            "proposal_id,credential_id");
  // WAL mode is kept in the database file, so a connection that did not set it still reports it.
  auto mode = db->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode && *mode->step());
  EXPECT_EQ(mode->column_text(0), "wal");
}

TEST(OrderAudit, OldFourteenColumnTableIsMigratedInPlace) {
  testkit::TempDir dir;
  {
    // The inner scope closes this connection before the store opens the file.
    auto db = sqlite::Connection::open(dir / "audit.db");
    ASSERT_TRUE(db);
    // No proposal_id or credential_id here, and user_version stays at SQLite's default of 0; the
    // one row shows whether existing data survives.
    ASSERT_TRUE(db->exec(
        "CREATE TABLE order_audit (id INTEGER PRIMARY KEY AUTOINCREMENT, ts_ms INTEGER NOT NULL, source TEXT NOT "
        "NULL, kind TEXT NOT NULL, coin TEXT NOT NULL, side TEXT NOT NULL, price TEXT NOT NULL, size TEXT NOT NULL, "
        "reduce_only INTEGER NOT NULL, cloid TEXT, request_json TEXT NOT NULL, response_json TEXT, ok INTEGER, error "
        "TEXT);"
        "INSERT INTO order_audit (ts_ms, source, kind, coin, side, price, size, reduce_only, request_json) "
        "VALUES (1, 'human_click', 'cancel', 'ETH', '', '', '', 0, '{}')"));
  }
  auto a = Audit::open(dir / "audit.db");
  ASSERT_TRUE(a) << a.error();
  auto rows = a->recent_rows(10);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().kind, "cancel");
  // The old row has no value for the added columns and must read as none, not as an empty string.
  EXPECT_EQ(rows->front().proposal_id, std::nullopt);
  EXPECT_EQ(rows->front().credential_id, std::nullopt);
  // An insert with both ids proves the added columns can be written; it also shows that upper and
  // lower case digits may be mixed.
  EXPECT_TRUE(a->record_request(place("0123456789abcdef0123456789ABCDEF", "cred")));
}

TEST(OrderAudit, IdentityPairValidation) {
  testkit::TempDir dir;
  auto a = Audit::open(dir / "audit.db");
  ASSERT_TRUE(a);
  const std::string good_pid = "0123456789ABCDEF0123456789ABCDEF";
  const std::string s256(256, 'c'), s257(257, 'c');
  // 100 characters of three UTF-8 bytes each make 300 bytes. The refusal expected below therefore
  // means that the limit of 256 counts bytes.
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "界";
  struct Case {
    std::optional<std::string> pid, cred;
    const char* error;  // nullptr: accepted
  };
  const char* kTogether = "proposal_id and credential_id must be supplied together";
  const char* kPid = "canonical proposal_id must be exactly 32 hexadecimal characters";
  const char* kCred = "credential_id must contain 1..=256 non-control characters";
  // Each refused case breaks one rule. An empty credential counts as supplied, so it fails on its
  // length and not on the pairing, and U+0085 is a control character outside ASCII. The last case
  // sits exactly on the limit of 256.
  std::vector<Case> cases = {
      {good_pid, std::nullopt, kTogether},
      {std::nullopt, "cred", kTogether},
      {std::string(31, 'a'), "cred", kPid},
      {std::string(33, 'a'), "cred", kPid},
      {std::string(31, 'a') + "g", "cred", kPid},
      {good_pid, "", kCred},
      {good_pid, s257, kCred},
      {good_pid, wide, kCred},
      {good_pid, "a\tb", kCred},
      {good_pid, "a\u0085b", kCred},
      {good_pid, s256, nullptr},
  };
  for (const auto& c : cases) {
    // The views point into `c`, which lives in `cases` throughout the call.
    auto r = a->record_request(place(c.pid ? std::optional<std::string_view>(*c.pid) : std::nullopt,
                                     c.cred ? std::optional<std::string_view>(*c.cred) : std::nullopt));
    if (c.error) {
      ASSERT_FALSE(r) << c.pid.value_or("-");
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_TRUE(r) << r.error();
    }
  }
  EXPECT_EQ(a->recent_rows(100)->size(), 1u);  // refused requests wrote nothing
}

TEST(OrderAudit, OneProposalIsPlacedAtMostOnce) {
  testkit::TempDir dir;
  auto a = Audit::open(dir / "audit.db");
  ASSERT_TRUE(a);
  const std::string pid = "abcdefabcdefabcdefabcdefabcdef01";
  ASSERT_TRUE(a->record_request(place(pid, "cred")));
  auto second = a->record_request(place(pid, "cred"));
  ASSERT_FALSE(second);
  // SQLite's constraint message contains this word, so the match shows that a unique index refused
  // the row and not the id validation.
  EXPECT_NE(second.error().find("UNIQUE"), std::string::npos) << second.error();
  // The same pair of ids passes for a cancel: uniqueness holds for placements only.
  AuditRequest cancel = place(pid, "cred");
  cancel.kind = "cancel";
  EXPECT_TRUE(a->record_request(cancel));
  EXPECT_EQ(a->recent_rows(100)->size(), 2u);
}

// Hexadecimal ids that differ only in case name one proposal: stored in lower case, the second
// spelling is refused by the unique index.
TEST(OrderAudit, ACaseVariantOfAPlacedProposalIsTheSameProposal) {
  testkit::TempDir dir;
  auto a = Audit::open(dir / "audit.db");
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->record_request(place(std::string(32, 'E'), "cred")));
  // One spelling is all lower case, the other half and half, so neither equals the 32 capitals
  // stored first.
  for (const std::string& variant : {std::string(32, 'e'), std::string(16, 'e') + std::string(16, 'E')}) {
    auto again = a->record_request(place(variant, "cred"));
    ASSERT_FALSE(again) << variant;
    EXPECT_NE(again.error().find("UNIQUE"), std::string::npos) << again.error();
  }
  auto rows = a->recent_rows(10);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().proposal_id, std::string(32, 'e'));
}

// A file deleted or replaced under the open store takes no rows: each write is refused as an
// unavailable store is, and nothing lands in the replacement.
TEST(OrderAudit, WritesAreRefusedOnceTheFileIsDeletedOrReplaced) {
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced" : "deleted");
    testkit::TempDir dir;
    // Optional, so that reset() can close the store before the file is opened again below.
    std::optional<Audit> a;
    {
      auto opened = Audit::open(dir / "audit.db");
      ASSERT_TRUE(opened);
      a.emplace(std::move(*opened));
    }
    auto id = a->record_request(place());
    ASSERT_TRUE(id);
    if (replace) {
      // The replacement is a complete store with a valid schema, so a refusal can only come from
      // noticing that the file is a different one.
      ASSERT_TRUE(Audit::open(dir / "other.db"));
      std::filesystem::rename(dir / "other.db", dir / "audit.db");
    } else {
      std::filesystem::remove(dir / "audit.db");
    }
    AuditRequest later = place();
    // A cloid of its own makes this row recognisable if it ever reached the replacement.
    later.cloid = "0x000000000000000000000000000000ff";
    auto next = a->record_request(later);
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error(), "审计库不可用，已拒绝操作（审计不可绕过）");
    // The row was accepted while the file was still in place; its response is refused all the
    // same.
    auto response = a->record_response(*id, true, "{}", std::nullopt);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), "审计库不可用，已拒绝操作（审计不可绕过）");
    a.reset();
    if (replace) {
      auto other = Audit::open(dir / "audit.db");
      ASSERT_TRUE(other);
      const auto rows = other->recent_rows(10);
      ASSERT_TRUE(rows);
      for (const auto& row : *rows) EXPECT_NE(row.cloid, later.cloid);
    }
  }
}

TEST(OrderAuditSlot, UnavailableStoreNeverRunsTheOperationAndLogsOnce) {
  testkit::TempDir dir;
  std::filesystem::create_directories(dir / "audit.db");  // the path is a directory
  LogCapture log;
  AuditSlot slot(dir / "audit.db");
  bool ran = false;
  // Two rounds show that the refusal repeats while the log line does not.
  for (int i = 0; i < 2; ++i) {
    auto r = slot.with([&](Audit& a) {
      ran = true;
      return a.record_request(place());
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "审计库不可用，已拒绝操作（审计不可绕过）");
  }
  EXPECT_FALSE(ran);
  EXPECT_FALSE(slot.canonical_healthy());
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_TRUE(log.lines[0].starts_with("审计库打开失败——下单/撤单将被拒绝 error=")) << log.lines[0];
}

TEST(OrderAuditSlot, LatchClosesOnceAndLogsOnce) {
  testkit::TempDir dir;
  LogCapture log;
  AuditSlot slot(dir / "cfg" / "audit.db");  // missing parent is created
  EXPECT_TRUE(slot.canonical_healthy());
  auto id = slot.with([](Audit& a) { return a.record_request(place()); });
  ASSERT_TRUE(id) << id.error();
  slot.latch_canonical_failure("boom");
  // The first reason wins: the one log line below carries "boom", and "again" leaves no trace.
  slot.latch_canonical_failure("again");
  EXPECT_FALSE(slot.canonical_healthy());
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "canonical order audit failed; proposal execution latched closed error=boom");
  // The latch guards proposals only; the store itself still works.
  EXPECT_TRUE(slot.with([&](Audit& a) { return a.record_response(*id, true, "{}", std::nullopt); }));
}

}  // namespace
