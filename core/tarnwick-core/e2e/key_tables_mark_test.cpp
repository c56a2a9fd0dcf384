/*
 * Checks when a connection's stamp is given, withheld, repeated or changed, using real SQLite
 * connections to one database file. The first test walks one connection through a table of steps,
 * and each step starts from the transaction state the one before it left, so their order is part
 * of the test. The second compares the connection numbers of two open connections and of one
 * opened after a close.
 */
#include "core/tarnwick-core/e2e/key_tables_mark.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/storage/row_store_test_support.h"

namespace tw::core {
namespace {

class KeyTablesMarkTest : public row_test::RowStoreTest {
 protected:
  void SetUp() override {
    RowStoreTest::SetUp();
    other_ = connect(dir_ / "main.sqlite");
  }
  // A statement that opens the read snapshot of a transaction begun with BEGIN.
  void read_on(Connection& conn) { ASSERT_TRUE(conn.execute_batch("SELECT count(*) FROM main.sqlite_master")); }

  // A second connection to the same file; its commits are what move the data version under conn_
  // without touching conn_'s write count.
  Connection other_;
};

// Steps on two connections to one file, each followed by what this connection's stamp must be:
// none, equal to the one kept last, or a new one (kept for the next step).
TEST_F(KeyTablesMarkTest, StampMovesWithEveryChangeAndIsWithheldWhileAWriteCanBeTakenBack) {
  enum class Want { None, Same, New };
  struct Step {
    const char* name;
    std::function<void()> run;
    Want want;
  };
  // Goes through the state store's writer because only that path counts the write; plain SQL on
  // the table would leave the mark unchanged.
  auto put = [this](Connection& conn, std::string_view value) { ASSERT_TRUE(sync_e2e_put(conn, "record", value)); };
  const std::vector<Step> steps = {
      {"outside a transaction", [] {}, Want::None},
      {"a transaction's snapshot", [&] { exec("BEGIN"); read_on(conn_); }, Want::New},
      {"more reads in it", [&] { read_on(conn_); }, Want::Same},
      {"a write of the key table in it", [&] { put(conn_, "a"); }, Want::None},
      {"further statements of that transaction", [&] { read_on(conn_); }, Want::None},
      {"the next transaction after the commit", [&] { exec("COMMIT; BEGIN"); read_on(conn_); }, Want::New},
      {"another connection commits a write", [&] { exec("COMMIT"); put(other_, "b"); exec("BEGIN"); read_on(conn_); },
       Want::New},
      {"another connection commits any write", [&] {
         // The data version belongs to the whole file, so even a commit that leaves the key table
         // alone must give a new stamp.
         exec("COMMIT");
         ASSERT_TRUE(other_.execute_batch("CREATE TABLE main.t_other (x INTEGER)"));
         exec("BEGIN");
         read_on(conn_);
       }, Want::New},
      {"a write in a savepoint taken back", [&] {
         // ROLLBACK TO undoes the row but not the mark, which still holds the data version of the
         // write. The full ROLLBACK in the next step commits nothing either, so that version stays
         // equal and the stamp is withheld there too.
         exec("SAVEPOINT s");
         put(conn_, "c");
         exec("ROLLBACK TO s; RELEASE s");
       }, Want::None},
      {"the transaction of that write rolled back, then a new one", [&] { exec("ROLLBACK; BEGIN"); read_on(conn_); },
       Want::None},
      {"a write outside a transaction, committed at once", [&] { exec("ROLLBACK"); put(conn_, "d"); exec("BEGIN"); read_on(conn_); },
       Want::New},
  };
  std::optional<KeyTablesStamp> kept;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.run();
    const auto stamp = key_tables_stamp(conn_);
    switch (step.want) {
      case Want::None:
        EXPECT_FALSE(stamp);
        break;
      case Want::Same:
        ASSERT_TRUE(stamp && kept);
        EXPECT_EQ(*stamp, *kept);
        break;
      case Want::New:
        ASSERT_TRUE(stamp);
        if (kept) {
          EXPECT_NE(*stamp, *kept);
        }
        // Steps that want no stamp leave the kept one alone, so the next new stamp is compared
        // with the state before the withheld stretch.
        kept = stamp;
        break;
    }
  }
  exec("ROLLBACK");
}

TEST_F(KeyTablesMarkTest, TwoConnectionsNeverShareAStamp) {
  exec("BEGIN");
  read_on(conn_);
  ASSERT_TRUE(other_.execute_batch("BEGIN"));
  read_on(other_);
  const auto mine = key_tables_stamp(conn_);
  const auto theirs = key_tables_stamp(other_);
  ASSERT_TRUE(mine && theirs);
  // Compared on its own, since differing write counts or data versions would make the stamps
  // unequal without proving the marks distinct.
  EXPECT_NE(mine->connection, theirs->connection);
  // A connection opened after another closed gets a mark of its own.
  ASSERT_TRUE(other_.execute_batch("COMMIT"));
  const uint64_t closed = theirs->connection;
  other_ = Connection{};
  Connection again = connect(dir_ / "main.sqlite");
  ASSERT_TRUE(again.execute_batch("BEGIN"));
  read_on(again);
  const auto fresh = key_tables_stamp(again);
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->connection, closed);
  EXPECT_NE(fresh->connection, mine->connection);
  ASSERT_TRUE(again.execute_batch("COMMIT"));
  exec("COMMIT");
}

}  // namespace
}  // namespace tw::core
