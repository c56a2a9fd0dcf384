/*
 * Seals snapshot parts into main.sync_e2e_held, runs open_held_parts over them and compares the
 * parts that come back, the ids still held and the notes added. The HeldParts fixture makes each
 * row itself, with at most one thing wrong as its HeldKind says. A row is known by its id and by
 * the tombstone key inside its part, and both must be numbered alike for the expectations to line
 * up. Other tests cover a missing ring, a failing key lookup and a database without the end-to-end
 * tables.
 */
#include "core/tarnwick-core/sync/held_parts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/bytes.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/e2e/line_keys_test_support.h"
#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/storage/row_store_test_support.h"

namespace tw::core {
namespace {

using line_test::RingLineKeys;
using line_test::ring_with_units;

// What one held row holds, as the table of cases names it.
enum class HeldKind { Opens, KeyMissing, NotBase64, TooShort, OtherMaker, OtherSeq, OtherBase, NotAPart };

class HeldParts : public row_test::RowStoreTest {
 protected:
  void make_e2e_tables() { ASSERT_TRUE(ensure_e2e_tables(conn_)); }

  // The part's content names its row, so the order of the opened parts shows.
  static Part part_named(int i) {
    return Part{{}, {sync::Tomb{"entry", "E" + std::to_string(i), "h"}}};
  }

  // Inserts row i, always stored as base "B", seq 3, maker "M"; the kinds differ only in how the
  // seal or its text was made. An ASSERT here leaves just this helper, so the calling test runs on
  // after a failure.
  void hold(const KeyRing& ring, const KeyRing& stranger, HeldKind kind, int i) {
    const std::string base = "B", maker = "M";
    const int64_t seq = 3;
    std::string seal_base = base, seal_maker = maker;
    int64_t seal_seq = seq;
    if (kind == HeldKind::OtherMaker) seal_maker = "M2";
    if (kind == HeldKind::OtherSeq) seal_seq = 4;
    if (kind == HeldKind::OtherBase) seal_base = "B2";
    // Both rings know unit E1, but the opener is given only `ring`, so a part sealed by `stranger`
    // names a key it does not have.
    const KeyRing& sealer = kind == HeldKind::KeyMissing ? stranger : ring;
    std::string plain = kind == HeldKind::NotAPart ? std::string("[1,2,3]") : write_part_json(part_named(i));
    // The opener can build this data only from the row's columns. OtherSeq seals for seq 4 while
    // the row says 3, so the key is found and the seal still fails: dropped, not kept waiting.
    std::string aad = part_aad(seal_base, static_cast<uint64_t>(seal_seq), seal_maker, UnitKind::Entry, "E1");
    auto seal =
        seal_with_random_nonce(sealer, UnitKind::Entry, "E1", platform::as_bytes(plain), platform::as_bytes(aad));
    ASSERT_TRUE(seal);
    std::string text = base64_encode(*seal);
    if (kind == HeldKind::NotBase64) text = "not base64!";
    // Cut before encoding, so the text is still valid base64 and only its length is wrong.
    if (kind == HeldKind::TooShort) text = base64_encode(std::span(*seal).first(59));
    auto st = prepare_sql(conn_, "INSERT INTO main.sync_e2e_held (base, seq, maker, part) VALUES (?1, ?2, ?3, ?4)");
    ASSERT_TRUE(st);
    ASSERT_TRUE(run_prepared_statement(*st, {base, seq, maker, text}));
  }

  std::vector<int64_t> held_ids() {
    auto st = prepare_sql(conn_, "SELECT id FROM main.sync_e2e_held ORDER BY id");
    EXPECT_TRUE(st);
    auto ids = query_rows(*st, {}, column<int64_t>(0));
    EXPECT_TRUE(ids);
    return ids.value_or(std::vector<int64_t>{});
  }
};

TEST_F(HeldParts, OpenInIdOrderAndStopAtTheFirstThatCannotOpenYet) {
  struct Case {
    const char* name;
    std::vector<HeldKind> rows;
    std::vector<int> opened;       // positions (from 1) of the rows whose parts come back
    std::vector<int64_t> left;     // ids (from 1) still held afterwards
    std::vector<std::string> notes;
  };
  using K = HeldKind;
  // In the second case row 1 opens and is deleted, row 2 stops the pass, and row 3 stays although
  // its key is there: opened {1}, left {2, 3}.
  const std::vector<Case> cases = {
      {"all three open", {K::Opens, K::Opens, K::Opens}, {1, 2, 3}, {}, {}},
      {"the second's key is missing", {K::Opens, K::KeyMissing, K::Opens}, {1}, {2, 3}, {}},
      {"a text that is not base64 holds the rest", {K::Opens, K::NotBase64, K::Opens}, {1}, {2, 3}, {}},
      {"a text shorter than a seal holds the rest", {K::TooShort, K::Opens}, {}, {1, 2}, {}},
      {"another maker is dropped, the next still tried", {K::OtherMaker, K::Opens}, {2}, {},
       {"M: badSeal (snapshot part)"}},
      {"another seq or base is dropped", {K::OtherSeq, K::OtherBase, K::Opens}, {3}, {},
       {"M: badSeal (snapshot part)", "M: badSeal (snapshot part)"}},
      {"content that is not a part is dropped", {K::NotAPart, K::Opens}, {2}, {}, {"M: badSeal (snapshot part)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Dropping the table, rather than emptying it, makes ids start at 1 again for each case, which
    // `left` relies on.
    exec("DROP TABLE IF EXISTS main.sync_e2e_held");
    make_e2e_tables();
    RingLineKeys keys;
    keys.ring = ring_with_units({"E1"});
    const KeyRing stranger = ring_with_units({"E1"});
    for (size_t i = 0; i < c.rows.size(); ++i) hold(*keys.ring, stranger, c.rows[i], static_cast<int>(i + 1));
    std::vector<std::string> notes;
    auto parts = open_held_parts(keys, conn_, notes);
    ASSERT_TRUE(parts) << parts.error().message;
    std::vector<Part> want;
    for (int i : c.opened) want.push_back(part_named(i));
    EXPECT_EQ(*parts, want);
    EXPECT_EQ(held_ids(), c.left);
    EXPECT_EQ(notes, c.notes);
    auto count = held_part_count(conn_);
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, c.left.size());
  }
}

TEST_F(HeldParts, NothingOpensOrGoesWithoutARing) {
  make_e2e_tables();
  RingLineKeys sealer;
  sealer.ring = ring_with_units({"E1"});
  for (int i = 1; i <= 3; ++i) hold(*sealer.ring, *sealer.ring, HeldKind::Opens, i);
  RingLineKeys no_ring;
  std::vector<std::string> notes;
  auto parts = open_held_parts(no_ring, conn_, notes);
  ASSERT_TRUE(parts);
  EXPECT_TRUE(parts->empty());
  EXPECT_EQ(held_ids(), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_TRUE(notes.empty());

  // A failed key lookup must come back as the error itself, not pass for a missing ring, which is
  // a success with no parts.
  RingLineKeys failing;
  failing.fails = EngineError::make(ErrorCode::Storage, "The database failed: x.", "f");
  auto failed = open_held_parts(failing, conn_, notes);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "The database failed: x.");
  EXPECT_EQ(held_ids().size(), 3u);
}

TEST_F(HeldParts, CountsWhereEndToEndWasNeverSetUp) {
  RingLineKeys keys;
  std::vector<std::string> notes;
  auto parts = open_held_parts(keys, conn_, notes);
  ASSERT_TRUE(parts);
  EXPECT_TRUE(parts->empty());
  // The tables are looked for before the ring is asked for.
  EXPECT_EQ(keys.ring_calls, 0);
  // The fallback 99 makes a failed count differ from the expected 0.
  EXPECT_EQ(held_part_count(conn_).value_or(99), 0u);
  EXPECT_EQ(parked_line_count(conn_).value_or(99), 0u);

  make_e2e_tables();
  exec("INSERT INTO main.sync_e2e_parked (device, n, line, at) VALUES ('D', 1, 'l', 0), ('D', 2, 'l', 0)");
  EXPECT_EQ(parked_line_count(conn_).value_or(99), 2u);
  EXPECT_EQ(held_part_count(conn_).value_or(99), 0u);
}

}  // namespace
}  // namespace tw::core
