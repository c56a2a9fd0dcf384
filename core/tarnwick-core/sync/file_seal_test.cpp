/*
 * Checks which seal is kept from incoming puts and which is sent with outgoing ones, on an
 * in-memory SQLite database without an engine. The builders give records and puts that pass the
 * checks by default, so a case changes one detail and that detail decides the result. Seals enter
 * either through take_in, as if from another device, or through put_stored, which skips the checks
 * and can set any state. Tests that loop over cases call SetUp again for each one to get an empty
 * database.
 */
#include "core/tarnwick-core/sync/file_seal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/tarnwick-core/sync/seal_records.h"

namespace tw::core::sync {
namespace {

// 32 zero bytes in base64, and 16 of them in hexadecimal: a key and prefix that would open.
constexpr std::string_view kSoundFileKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
constexpr std::string_view kSoundPrefix = "00000000000000000000000000000000";

// One repeated digit makes a hash whose order is plain to see: sha_of('2') is larger than
// sha_of('1'). Digits outside hexadecimal would give a hash that is refused.
std::string sha_of(char digit) { return std::string(64, digit); }

// The default plain hash is the same as the default row hash of attachment_put, so a seal and a
// put built without naming either belong to the same file.
SealRecord seal_at(int64_t at, std::string sha, std::string plain_sha = sha_of('9')) {
  SealRecord r;
  r.v = 1;
  r.key = std::string(kSoundFileKey);
  r.prefix = std::string(kSoundPrefix);
  // Inside the accepted range, whose outer neighbours 11 and 25 are tried below.
  r.chunk = 16;
  r.sha = std::move(sha);
  r.size = 2048;
  r.plain_sha = std::move(plain_sha);
  r.plain_size = 2000;
  r.at = at;
  r.by = "dev-b";
  return r;
}

// The seal and the hash are taken as JSON values, not as a record and a text, so that a test can
// put something malformed in either place. Without a seal the "e2e" member is left out altogether,
// not set to null.
Op attachment_put(std::string_view id, std::optional<json::Value> seal, json::Value sha256 = json::Value(sha_of('9'))) {
  SyncPut put;
  put.table = "attachment";
  put.key = std::string(id);
  put.row.set("id", json::Value(id));
  put.row.set("sha256", std::move(sha256));
  if (seal) put.row.set("e2e", std::move(*seal));
  return Op(std::move(put));
}

Op attachment_put_sealed(std::string_view id, const SealRecord& seal) {
  return attachment_put(id, seal_record_value(seal));
}

// The op must hold a SyncPut, since std::get throws on another kind.
Op put_on_table(std::string_view table, Op op) {
  std::get<SyncPut>(op).table = std::string(table);
  return op;
}

// No sync tables are made here, so the code under test has to create the two it needs.
class FileSealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = Connection::open_read_write(":memory:");
    ASSERT_TRUE(c) << c.error().text;
    // Replacing the connection closes the one before it, and an in-memory database ends with its
    // connection. This is what makes a second SetUp call within a test a clean start.
    conn_ = std::move(*c);
  }

  void take_in(std::vector<Op> ops) {
    auto r = take_in_file_seals(conn_, ops);
    ASSERT_TRUE(r) << r.error().text();
  }
  // Gives none both for no seal and for a failed read, but a failed read also marks the test as
  // failed.
  std::optional<StoredFileSeal> stored(std::string_view id) {
    auto r = file_seal_get(conn_, id);
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : std::nullopt;
  }
  // (cloud_id, id) of every superseded row, in cloud_id order; empty without the table.
  std::vector<std::string> superseded() {
    // Each row becomes one text, such as 64 times '1' followed by " a1", so that a list of rows
    // can be compared directly.
    auto st = prepare_sql(conn_,
                          "SELECT cloud_id || ' ' || id FROM main.sync_file_superseded ORDER BY cloud_id");
    // Preparing fails while nothing has been replaced yet, because the table is made only with its
    // first row.
    if (!st) return {};
    auto rows = query_rows(*st, {}, column<std::string>(0));
    EXPECT_TRUE(rows);
    return rows.value_or(std::vector<std::string>{});
  }
  // Writes past the checks and the newest-wins rule, which is how a test gets a seal that is not
  // "up".
  void put_stored(std::string_view id, const SealRecord& seal, std::string_view state) {
    auto r = file_seal_put(conn_, id, seal, state);
    ASSERT_TRUE(r) << r.error().text();
  }

  Connection conn_;
};

// With no table at all, reading a seal and asking for the current one must give an ordinary empty
// answer, not an error.
TEST_F(FileSealTest, NothingIsStoredBeforeTheFirstSeal) {
  auto exists = file_seal_table_exists(conn_);
  ASSERT_TRUE(exists);
  EXPECT_FALSE(*exists);
  EXPECT_FALSE(stored("a1"));
  auto current = current_file_seal(conn_, "a1", sha_of('9'));
  ASSERT_TRUE(current);
  EXPECT_FALSE(*current);
}

TEST_F(FileSealTest, ANewerSealReplacesTheStoredOneAndNotesWhatItReplaced) {
  struct Case {
    const char* name;
    // None means that the table does not exist either when the incoming seal arrives.
    std::optional<SealRecord> before;
    std::string_view before_state;
    SealRecord incoming;
    std::string want_sha;
    std::vector<std::string> want_superseded;
  };
  // One hash in two letter cases, to show that a change of case alone replaces no object.
  const std::string lower_a = sha_of('a');
  const std::string upper_a = sha_of('A');
  // At equal times '2' replaces '1', but '1' does not replace '2', and an identical seal changes
  // nothing. A hash stored in upper case is expected in the superseded list in lower case. In the
  // last case the seal at 9 wins over the one at 10 because the stored one is only "uploading".
  const Case cases[] = {
      {"first seal", std::nullopt, "", seal_at(10, lower_a), lower_a, {}},
      {"equal at, larger sha", seal_at(10, sha_of('1')), "up", seal_at(10, sha_of('2')), sha_of('2'),
       {sha_of('1') + " a1"}},
      {"equal at, smaller sha", seal_at(10, sha_of('2')), "up", seal_at(10, sha_of('1')), sha_of('2'), {}},
      {"equal at and sha", seal_at(10, sha_of('2')), "up", seal_at(10, sha_of('2')), sha_of('2'), {}},
      {"older at", seal_at(10, sha_of('1')), "up", seal_at(9, sha_of('2')), sha_of('1'), {}},
      {"newer, same sha in other case", seal_at(10, upper_a), "up", seal_at(11, lower_a), lower_a, {}},
      {"newer, other sha", seal_at(10, upper_a), "up", seal_at(11, sha_of('b')), sha_of('b'), {lower_a + " a1"}},
      {"older than a seal not up", seal_at(10, sha_of('1')), "uploading", seal_at(9, sha_of('2')), sha_of('2'),
       {sha_of('1') + " a1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.before) put_stored("a1", *c.before, c.before_state);
    take_in({attachment_put_sealed("a1", c.incoming)});
    auto after = stored("a1");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->record.sha, c.want_sha);
    // Holds for the last case as well: the incoming seal replaces the state along with the record.
    EXPECT_EQ(after->state, "up");
    EXPECT_EQ(superseded(), c.want_superseded);
  }
}

TEST_F(FileSealTest, TwoSealsOfOneMomentSettleOnTheLargerShaInEitherOrder) {
  const SealRecord low = seal_at(10, sha_of('3'));
  const SealRecord high = seal_at(10, sha_of('c'));
  // If the first arrival won, two devices that got the seals in different orders would keep
  // different ones. Both orders must end with the hash of 'c'.
  for (bool high_first : {false, true}) {
    SCOPED_TRACE(high_first ? "larger first" : "smaller first");
    SetUp();
    take_in({attachment_put_sealed("a1", high_first ? high : low)});
    take_in({attachment_put_sealed("a1", high_first ? low : high)});
    auto after = stored("a1");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->record, high);
  }
}

// The incoming seal is at 20 and the stored one at 10, so apart from its one defect it would win.
// A check that stopped working would show as a replaced seal.
TEST_F(FileSealTest, ASealThatWouldNotOpenOrIsNotAnAttachmentSealIsPassedOver) {
  // Builds a sound record and lets the case spoil one field of it.
  auto with = [](auto change) {
    SealRecord r = seal_at(20, sha_of('d'));
    change(r);
    return r;
  };
  struct Case {
    const char* name;
    Op op;
  };
  // The values lie just outside what is accepted: 63 digits instead of 64, a prefix cut from 32 to
  // 30 digits and so to 15 bytes, chunks of 11 and 25. The last two cases are sound or harmless in
  // themselves but are not a put on the attachment table.
  const Case cases[] = {
      {"version 2", attachment_put_sealed("a1", with([](SealRecord& r) { r.v = 2; }))},
      {"sha of 63 digits", attachment_put_sealed("a1", with([](SealRecord& r) { r.sha.pop_back(); }))},
      {"sha not hexadecimal", attachment_put_sealed("a1", with([](SealRecord& r) { r.sha[5] = 'g'; }))},
      {"plainSha not hexadecimal", attachment_put_sealed("a1", with([](SealRecord& r) { r.plain_sha[0] = 'z'; }))},
      {"key not base64", attachment_put_sealed("a1", with([](SealRecord& r) { r.key = "not*base64"; }))},
      {"key of 31 bytes", attachment_put_sealed("a1", with([](SealRecord& r) { r.key = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="; }))},
      {"prefix of 15 bytes", attachment_put_sealed("a1", with([](SealRecord& r) { r.prefix.resize(30); }))},
      {"chunk below 12", attachment_put_sealed("a1", with([](SealRecord& r) { r.chunk = 11; }))},
      {"chunk above 24", attachment_put_sealed("a1", with([](SealRecord& r) { r.chunk = 25; }))},
      {"e2e not a record", attachment_put("a1", json::Value("sealed"))},
      {"no e2e", attachment_put("a1", std::nullopt)},
      {"another table", put_on_table("entry", attachment_put_sealed("a1", seal_at(20, sha_of('d'))))},
      {"a delete", Op(SyncDel{.table = "attachment", .key = "a1"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    put_stored("a1", seal_at(10, sha_of('1')), "up");
    take_in({c.op});
    auto after = stored("a1");
    ASSERT_TRUE(after);
    // The whole record is compared, so a partial overwrite would show too.
    EXPECT_EQ(after->record, seal_at(10, sha_of('1')));
    EXPECT_TRUE(superseded().empty());
  }
}

TEST_F(FileSealTest, AStoredSealThatNoLongerReadsIsReplacedWithoutASupersededRow) {
  take_in({attachment_put_sealed("a1", seal_at(10, sha_of('1')))});
  // The closing brace is missing, so the text is no longer JSON.
  ASSERT_TRUE(conn_.execute_batch("UPDATE main.sync_file_seal SET seal = '{\"v\":1' WHERE id = 'a1'"));
  EXPECT_FALSE(stored("a1"));
  // At 5 this seal is older than the lost one at 10, yet it is taken, since there is no readable
  // time to compare with. The old hash cannot be read either, so nothing is noted as replaced.
  take_in({attachment_put_sealed("a1", seal_at(5, sha_of('2')))});
  auto after = stored("a1");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->record.sha, sha_of('2'));
  EXPECT_TRUE(superseded().empty());
}

// All three puts arrive in one call. The third must see the row the first one wrote, replace 10 by
// 12 and note the first hash, while the seal of a2 in between stays as it is.
TEST_F(FileSealTest, OneLineOfSeveralAttachmentsKeepsEachOnesSeal) {
  take_in({attachment_put_sealed("a1", seal_at(10, sha_of('1'))), attachment_put_sealed("a2", seal_at(10, sha_of('2'))),
           attachment_put_sealed("a1", seal_at(12, sha_of('3')))});
  ASSERT_TRUE(stored("a1"));
  ASSERT_TRUE(stored("a2"));
  EXPECT_EQ(stored("a1")->record.sha, sha_of('3'));
  EXPECT_EQ(stored("a2")->record.sha, sha_of('2'));
  EXPECT_EQ(superseded(), std::vector<std::string>{sha_of('1') + " a1"});
}

TEST_F(FileSealTest, OutgoingAttachmentPutsCarryOnlyTheCurrentSealOfTheirFile) {
  const SealRecord seal = seal_at(10, sha_of('e'), sha_of('9'));
  struct Case {
    const char* name;
    std::string_view state;
    json::Value row_sha256;
    bool stored;
    bool want_seal;
  };
  // The seal was made for a file whose hash is all '9', so a row hash of '8' gets none. A number
  // in place of the hash counts as no hash. In the last case there is no table to read from, which
  // must not fail.
  const Case cases[] = {
      {"same file", "up", json::Value(sha_of('9')), true, true},
      {"file changed since sealing", "up", json::Value(sha_of('8')), true, false},
      {"seal not up", "uploading", json::Value(sha_of('9')), true, false},
      {"hash not a text", "up", json::Value(uint64_t{9}), true, false},
      {"no seal table", "up", json::Value(sha_of('9')), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.stored) put_stored("a1", seal, c.state);
    // The second op has the same key and hash and differs only in its table, so the table name
    // alone must keep the seal out.
    std::vector<Op> ops{attachment_put("a1", std::nullopt, c.row_sha256),
                        put_on_table("collection", attachment_put("a1", std::nullopt, c.row_sha256))};
    auto r = attach_file_seals(conn_, ops);
    ASSERT_TRUE(r) << r.error().text();
    const json::Value* e2e = std::get<SyncPut>(ops[0]).row.find("e2e");
    if (c.want_seal) {
      ASSERT_NE(e2e, nullptr);
      EXPECT_EQ(*e2e, seal_record_value(seal));
    } else {
      EXPECT_EQ(e2e, nullptr);
    }
    EXPECT_EQ(std::get<SyncPut>(ops[1]).row.find("e2e"), nullptr);
  }
}

// The row's hash is in upper case and the seal's in lower case; they must still match. The text
// already under "e2e" has to give way to the stored seal.
TEST_F(FileSealTest, AnUpperCaseRowHashStillFindsItsSealAndReplacesAStaleOne) {
  std::string upper(64, 'A');
  put_stored("a1", seal_at(10, sha_of('e'), sha_of('a')), "up");
  std::vector<Op> ops{attachment_put("a1", json::Value("stale"), json::Value(upper))};
  ASSERT_TRUE(attach_file_seals(conn_, ops));
  const json::Value* e2e = std::get<SyncPut>(ops[0]).row.find("e2e");
  ASSERT_NE(e2e, nullptr);
  EXPECT_EQ(*e2e, seal_record_value(seal_at(10, sha_of('e'), sha_of('a'))));
}

// Joins the two directions: a seal taken in is stored as "up", and the default row hash equals its
// plain hash, so the next outgoing put carries it unchanged.
TEST_F(FileSealTest, ASealTakenInTravelsOnWithTheAttachment) {
  const SealRecord seal = seal_at(10, sha_of('f'), sha_of('9'));
  take_in({attachment_put_sealed("a1", seal)});
  std::vector<Op> ops{attachment_put("a1", std::nullopt)};
  ASSERT_TRUE(attach_file_seals(conn_, ops));
  const json::Value* e2e = std::get<SyncPut>(ops[0]).row.find("e2e");
  ASSERT_NE(e2e, nullptr);
  auto back = read_seal_record_value(*e2e);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, seal);
}

// The JSON is written out by hand, so the member names, such as "plainSha", are checked against
// fixed text and not against what the record writer produces. The row has no "sha256", which
// taking in a seal does not look at.
TEST_F(FileSealTest, ASealInAPulledLinesJsonIsKept) {
  const std::string text = "[{\"t\":\"put\",\"table\":\"attachment\",\"key\":\"a1\",\"row\":{\"id\":\"a1\",\"e2e\":"
                           "{\"v\":1,\"key\":\"" + std::string(kSoundFileKey) + "\",\"prefix\":\"" +
                           std::string(kSoundPrefix) + "\",\"chunk\":16,\"sha\":\"" + sha_of('a') +
                           "\",\"size\":2048,\"plainSha\":\"" + sha_of('9') +
                           "\",\"plainSize\":2000,\"at\":10,\"by\":\"dev-b\"}}}]";
  auto ops = sync_ops_from_text(text);
  ASSERT_TRUE(ops) << ops.error().message;
  take_in(std::move(*ops));
  auto after = stored("a1");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->record, seal_at(10, sha_of('a')));
}

}  // namespace
}  // namespace tw::core::sync
