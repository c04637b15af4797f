/*
 * Checks the proposal audit store against a real SQLite file in a temporary directory: a proposal
 * gets a received row and is later closed once with a terminal state. The tests write through the
 * audit object and read the table back over a separate connection, so they assert what is stored
 * rather than what the object reports. They cover ownership by credential, refused input,
 * duplicate ids, the upgrade of an older table with the closing of rows left open, and a store
 * that cannot be opened.
 */
#include <gtest/gtest.h>

#include <quillmarch/ai_proposal_audit.hpp>
#include <sqlite/sqlite.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace pa = quillmarch::ai_proposal_audit;
namespace q = vorn_mcp::modules::quillmarch;

// Mixes lower and upper case digits, so an accepted received row also shows that both cases pass
// the id check.
constexpr std::string_view kId = "0123456789abcdef0123456789ABCDEF";
// The fixed clock handed to the store. It is later than the created and updated times used below,
// so a time stamped by the store can be told from one carried in by a proposal.
constexpr std::uint64_t kStart = 1'800'000'000'000;

// The defaults form a valid proposal, so a test overrides just the field it wants refused.
pa::Received received(std::string id = std::string(kId), std::string principal = "principal-1",
                      std::string credential = "cred-1") {
  pa::Received r;
  r.proposal_id = std::move(id);
  r.identity.principal_id = std::move(principal);
  r.identity.credential_id = std::move(credential);
  r.order.coin = "BTC";
  r.order.price = "100";
  r.order.size = "0.01";
  r.order.reduce_only = true;
  r.order.reason = "breakout";
  r.created_at_ms = 1'700'000'000'000;
  return r;
}

// Matches the defaults of received(), so terminal() closes the row that received() opened unless
// the credential or the id is changed.
pa::Terminal terminal(std::string credential = "cred-1", std::string id = std::string(kId)) {
  pa::Terminal t;
  t.proposal.proposal_id = std::move(id);
  t.proposal.updated_at_ms = 1'700'000'000'500;
  t.identity.credential_id = std::move(credential);
  return t;
}

// Filled by position in rows(), so the field order here must follow the SELECT list there. The
// optional fields keep a NULL column distinct from an empty text or a zero.
struct Row {
  std::string disposition;
  std::optional<std::string> terminal_state, reject_reason, filled_size, average_price;
  std::optional<std::int64_t> terminal_at_ms, order_id;
};

// Opens its own connection, so it sees what has been committed even while an audit object is still
// open. Ordering by id returns the rows in the order they were inserted, which is what the tests'
// fixed indexes rely on.
std::vector<Row> rows(const std::filesystem::path& db_path) {
  auto db = sqlite::Connection::open(db_path);
  auto st = db->prepare(
      "SELECT disposition, terminal_state, reject_reason, filled_size, average_price, terminal_at_ms, order_id "
      "FROM ai_proposal_audit ORDER BY id");
  std::vector<Row> out;
  auto text = [&](int c) -> std::optional<std::string> {
    if (st->column_is_null(c)) return std::nullopt;
    return std::string(st->column_text(c));
  };
  auto num = [&](int c) -> std::optional<std::int64_t> {
    if (st->column_is_null(c)) return std::nullopt;
    return st->column_int64(c);
  };
  while (*st->step())
    out.push_back({std::string(st->column_text(0)), text(1), text(2), text(3), text(4), num(5), num(6)});
  return out;
}

class ProposalAudit : public ::testing::Test {
 protected:
  testkit::TempDir dir;
  // Built from dir, so dir has to stay declared above it.
  std::filesystem::path path = dir / "ai_proposal_audit.db";
  // Each call opens the same file again, so calling it a second time in one test plays the part of
  // a restart.
  pa::AiProposalAudit open() {
    auto a = pa::AiProposalAudit::open(path, [] { return kStart; });
    EXPECT_TRUE(a) << a.error();
    return std::move(*a);
  }
};

TEST_F(ProposalAudit, RowIsClosedOnceByItsOwnCredential) {
  auto a = open();
  ASSERT_TRUE(a.record_received(received(), "buy", "ioc"));

  // Another credential cannot close the row, and it stays open.
  auto foreign = a.record_terminal(terminal("cred-2"), "declined");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), "credential_id does not own the proposal audit row");
  EXPECT_FALSE(rows(path).at(0).terminal_state);

  auto t = terminal();
  // These optional results are set so that the checks below can follow each one into its own
  // column.
  t.proposal.order_id = 123;
  t.proposal.filled_size = "0.5";
  t.proposal.average_price = "100.0";
  t.proposal.status_message = "order accepted and filled";
  ASSERT_TRUE(a.record_terminal(t, "submitted"));
  // The credential is the right one here, so this refusal comes from the row already being closed.
  // The checks that follow show that the first outcome was not overwritten.
  auto second = a.record_terminal(terminal(), "failed");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "proposal " + std::string(kId) + " already has terminal state submitted");

  const auto r = rows(path).at(0);
  EXPECT_EQ(r.disposition, "submitted");
  EXPECT_EQ(r.terminal_state, "submitted");
  EXPECT_EQ(r.order_id, 123);
  EXPECT_EQ(r.filled_size, "0.5");
  EXPECT_EQ(r.average_price, "100.0");
  // The status message lands in reject_reason even though the order was submitted.
  EXPECT_EQ(r.reject_reason, "order accepted and filled");
  // The closing time is the proposal's updated_at_ms, not the store's clock, which would have
  // given kStart.
  EXPECT_EQ(r.terminal_at_ms, 1'700'000'000'500);
}

TEST_F(ProposalAudit, RefusalsWriteNothing) {
  auto a = open();
  // One character over the limit of 256.
  const std::string long_principal(257, 'p');
  struct Case {
    const char* what;
    pa::Received r;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"short id", received("abc"), "canonical proposal_id must be exactly 32 hexadecimal characters"},
      {"non-hex id", received("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaag"),
       "canonical proposal_id must be exactly 32 hexadecimal characters"},
      {"principal too long, credential bad too", received(std::string(kId), long_principal, ""),
       "principal_id must contain 1..=256 non-control characters"},
      {"principal with newline", received(std::string(kId), "a\nb"),
       "principal_id must contain 1..=256 non-control characters"},
      {"principal with C1 control", received(std::string(kId), "a\xC2\x85"),
       "principal_id must contain 1..=256 non-control characters"},
      {"empty credential", received(std::string(kId), "p", ""),
       "credential_id must contain 1..=256 non-control characters"},
  };
  for (const auto& c : cases) {
    auto r = a.record_received(c.r, "buy", "gtc");
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.text) << c.what;
  }
  // Checked before the terminal calls below, which rely on the table being empty.
  EXPECT_TRUE(rows(path).empty());

  auto never = a.record_terminal(terminal(), "declined");
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error(), "proposal received row " + std::string(kId) + " does not exist");
  // No row exists for this id either, yet the error is about the state, so the state is checked
  // before the row is looked up. The credential case below shows the same for the credential.
  auto open_state = a.record_terminal(terminal(), "awaiting_human");
  ASSERT_FALSE(open_state);
  EXPECT_EQ(open_state.error(), "invalid canonical terminal state \"awaiting_human\"");
  auto bad_credential = a.record_terminal(terminal("x\ty"), "declined");
  ASSERT_FALSE(bad_credential);
  EXPECT_EQ(bad_credential.error(), "credential_id must contain 1..=256 non-control characters");
}

TEST_F(ProposalAudit, SecondReceivedRowForOneIdIsRefusedByTheDatabase) {
  auto a = open();
  ASSERT_TRUE(a.record_received(received(), "sell", "alo"));
  auto again = a.record_received(received(), "sell", "alo");
  ASSERT_FALSE(again);
  // The message is matched loosely because it comes from the database's unique constraint, not
  // from a check with a fixed text.
  EXPECT_NE(again.error().find("UNIQUE"), std::string::npos) << again.error();
  EXPECT_EQ(rows(path).size(), 1u);
}

// Builds a table with 13 columns and an integer proposal_id, then opens the store over it twice.
// The first open adds the columns, the second closes the rows that were left open in between.
TEST_F(ProposalAudit, OlderLayoutGainsColumnsAndOpenRowsAreAbandonedAtStart) {
  {
    auto db = sqlite::Connection::open(path);
    ASSERT_TRUE(db->exec(
        "CREATE TABLE ai_proposal_audit (id INTEGER PRIMARY KEY AUTOINCREMENT, ts_ms INTEGER NOT NULL, "
        "proposal_id INTEGER, coin TEXT NOT NULL, side TEXT NOT NULL, price TEXT NOT NULL, size TEXT NOT NULL, "
        "tif TEXT NOT NULL, reduce_only INTEGER NOT NULL, model_reason TEXT NOT NULL, disposition TEXT NOT NULL, "
        "reject_reason TEXT, cloid TEXT)"));
    ASSERT_TRUE(
        db->exec("INSERT INTO ai_proposal_audit (ts_ms, proposal_id, coin, side, price, size, tif, reduce_only, "
                 "model_reason, disposition) VALUES (1, 7, 'ETH', 'buy', '1', '1', 'gtc', 0, 'old', 'received')"));
  }
  {
    auto a = open();
    auto info = sqlite::Connection::open(path);
    int columns = 0;
    auto st = info->prepare("PRAGMA table_info(ai_proposal_audit)");
    while (*st->step()) ++columns;
    EXPECT_EQ(columns, 22);
    // Two rows stay open and a third is closed before the restart, so the next open has both kinds
    // to tell apart.
    ASSERT_TRUE(a.record_received(received(), "buy", "gtc"));
    ASSERT_TRUE(a.record_received(received("ffffffffffffffffffffffffffffffff"), "buy", "gtc"));
    ASSERT_TRUE(a.record_received(received("eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee"), "buy", "gtc"));
    ASSERT_TRUE(a.record_terminal(terminal("cred-1", "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee"), "declined"));
  }
  auto a = open();  // the next start
  const auto r = rows(path);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].disposition, "received");  // the older layout's row is left alone
  EXPECT_FALSE(r[0].terminal_state);
  // Rows 1 and 2 are the ones left without a terminal state. They take their closing time from the
  // store's clock, since no proposal supplies one.
  for (int i : {1, 2}) {
    EXPECT_EQ(r[i].disposition, "abandoned_restart");
    EXPECT_EQ(r[i].terminal_state, "abandoned_restart");
    EXPECT_EQ(r[i].terminal_at_ms, static_cast<std::int64_t>(kStart));
    EXPECT_EQ(r[i].reject_reason, std::string(pa::kRestartReason));
  }
  // A row closed before the restart keeps its own state.
  EXPECT_EQ(r[3].terminal_state, "declined");
  auto db = sqlite::Connection::open(path);
  EXPECT_EQ(*db->user_version(), 2);
}

TEST_F(ProposalAudit, UnopenableStoreRunsNothing) {
  std::filesystem::create_directories(path);  // a directory where the file should be
  pa::AuditSlot slot(path);
  bool ran = false;
  // The callback must not run when the store cannot be opened, so the flag has to stay false and
  // the caller gets the fixed unavailable text.
  auto r = slot.with([&](pa::AiProposalAudit&) -> std::expected<void, std::string> {
    ran = true;
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), pa::kUnavailableText);
  EXPECT_FALSE(ran);
  EXPECT_EQ(slot.initialize().error(), pa::kUnavailableText);
}

}  // namespace
