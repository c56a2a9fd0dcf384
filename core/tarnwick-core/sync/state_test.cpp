/*
 * Runs the sync table functions against a real engine whose sync tables are created before each
 * test. Rows are put in through the functions under test or by direct SQL where no function here
 * writes them, and are then read back. Writes go through on_writer, reads mostly through the
 * engine's read call. The last test needs no database and stands outside the fixture.
 */
#include "core/tarnwick-core/sync/state.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/sync_engine_test_support.h"

namespace tw::core::sync {
namespace {

class SyncStateTest : public sync_test::SyncEngineTest {
 protected:
  void SetUp() override {
    open();
    auto r = engine().write([](Connection& c) { return create_sync_tables(c); });
    ASSERT_TRUE(r) << r.error().text();
  }
  // Reports a failed write but cannot end the test from here, so it hands the result back; callers
  // that use the value assert on it before reading it.
  template <class F>
  auto on_writer(F&& f) {
    auto r = engine().write(std::forward<F>(f));
    EXPECT_TRUE(r) << r.error().text();
    return r;
  }
};

// Each text goes through the table and back, so the absent case is covered too, which the parser
// alone could not show. The two long numbers are the largest 64-bit value and one more, which
// falls to 0.
TEST_F(SyncStateTest, NumbersReadAsUnsignedDecimalsOrZero) {
  const std::pair<std::optional<std::string_view>, uint64_t> cases[] = {
      {"42", 42},
      {"+42", 42},
      {"-1", 0},
      {"4x", 0},
      {"18446744073709551616", 0},
      {"18446744073709551615", UINT64_MAX},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {" 42", 0},
      {"0042", 42},
      {std::nullopt, 0},
  };
  for (const auto& [stored, want] : cases) {
    SCOPED_TRACE(std::string(stored.value_or("<absent>")));
    auto n = on_writer([&](Connection& c) -> Result<uint64_t> {
      // Clears what the previous case stored; otherwise the absent case would read the value left
      // before it.
      if (auto r = sync_state_delete(c, SyncStateKey::kPulled); !r) return fail(std::move(r.error()));
      if (stored) {
        if (auto r = sync_state_set(c, SyncStateKey::kPulled, *stored); !r) return fail(std::move(r.error()));
      }
      return sync_state_get_number(c, SyncStateKey::kPulled);
    });
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, want);
  }
}

TEST_F(SyncStateTest, ATombKeepsTheLaterClock) {
  struct Case {
    std::string_view put;
    std::string_view after;
  };
  // Clocks compare as text; the first put makes the tomb.
  const Case cases[] = {{"0005", "0005"}, {"0003", "0005"}, {"0005", "0005"}, {"0009", "0009"}, {"0001", "0009"}};
  // All cases work on the same tomb, so their order matters: "after" is the highest clock put so
  // far. The put of "0003" leaves "0005", "0009" raises it, and "0001" changes nothing.
  for (const Case& c : cases) {
    auto hlc = on_writer([&](Connection& conn) -> Result<std::optional<std::string>> {
      if (auto r = sync_tomb_put(conn, "entry", "E1", c.put); !r) return fail(std::move(r.error()));
      return sync_tomb_hlc(conn, "entry", "E1");
    });
    ASSERT_TRUE(hlc);
    EXPECT_EQ(*hlc, c.after) << "after putting " << c.put;
  }
  auto other = on_writer([](Connection& conn) { return sync_tomb_hlc(conn, "tag", "E1"); });
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, std::nullopt) << "tables are kept apart";
}

TEST_F(SyncStateTest, PlacesPeersAndOwnPeerPairs) {
  // Covers the loose spellings: a capital letter and the empty text both read as Cloud. Item f is
  // stored as a chat, so asking for it as an entry finds nothing.
  exec("INSERT INTO main.sync_where VALUES ('entry', 'a', 'cloud'), ('entry', 'b', 'Cloud'), ('entry', 'c', ''), "
       "('entry', 'd', 'e2e'), ('entry', 'e', 'device'), ('chat', 'f', 'device')");
  const std::pair<std::string_view, std::optional<SyncPlace>> places[] = {
      {"a", SyncPlace::Cloud},  {"b", SyncPlace::Cloud},  {"c", SyncPlace::Cloud},
      {"d", SyncPlace::EndToEnd}, {"e", SyncPlace::Device}, {"f", std::nullopt},
  };
  for (auto [id, want] : places) {
    auto got = engine().read([&](Connection& c) { return sync_where_get(c, SyncItemKind::Entry, id); });
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, want) << id;
  }

  auto peers = on_writer([](Connection& c) -> Result<std::vector<std::pair<std::string, int64_t>>> {
    for (auto [device, n] : {std::pair{"dev-a", 4}, {"dev-b", 0}, {"dev-c", 7}}) {
      if (auto r = sync_peer_set(c, device, n, "h"); !r) return fail(std::move(r.error()));
    }
    // Set by direct SQL because sync_peer_set takes no key. The second set of dev-c then has a key
    // it could lose.
    if (auto r = execute_cached(c, "UPDATE main.sync_peer SET key = 'k' WHERE device = 'dev-c'"); !r) {
      return fail(std::move(r.error()));
    }
    // Moves dev-c from 7 to 8 over the existing row, so the list and the row read below must both
    // show the new head.
    if (auto r = sync_peer_set(c, "dev-c", 8, "h8"); !r) return fail(std::move(r.error()));
    return sync_peers_with_lines(c, "dev-a");
  });
  ASSERT_TRUE(peers);
  EXPECT_EQ(*peers, (std::vector<std::pair<std::string, int64_t>>{{"dev-c", 8}})) << "no own device, no empty peer";
  auto c_row = engine().read([](Connection& c) { return sync_peer_get(c, "dev-c"); });
  ASSERT_TRUE(c_row);
  EXPECT_EQ(*c_row, (PeerRow{8, "h8", "k"})) << "a new head keeps the key";

  // The second add asks for sent true on a pair already stored with false; the count below must
  // still read 0.
  ASSERT_TRUE(on_writer([](Connection& c) -> Result<void> {
    if (auto r = sync_own_peer_add(c, "dev-a", "dev-b", false); !r) return r;
    return sync_own_peer_add(c, "dev-a", "dev-b", true);
  }));
  EXPECT_EQ(count("SELECT sent FROM main.sync_own_peer WHERE device = 'dev-a' AND peer = 'dev-b'"), 0);
}

TEST_F(SyncStateTest, PausesAreListedByDevice) {
  // Inserted in reverse order, so the expected list holds only if the query sorts.
  exec("INSERT INTO main.sync_pause VALUES ('dev-z', 1, 3, 40, 'z'), ('dev-b', 2, 9, 12, 'b')");
  auto list = engine().read([](Connection& c) { return sync_pause_list(c); });
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<PauseRow>{{"dev-b", 2, 9, 12, "b"}, {"dev-z", 1, 3, 40, "z"}}));
}

// Both entries start in a device-only collection and would move to Ccloud, which has no stored
// place and so counts as Cloud. E1 has no place of its own and would drop from Device to Cloud, so
// the pair is returned. E2 is itself stored as device and stays there, so there is nothing to
// tell.
TEST_F(SyncStateTest, AMoveIntoALessPrivateCollectionIsTold) {
  exec("INSERT INTO main.collection (id, name, ai, hidden, order_key, hlc, created_at, updated_at) VALUES "
       "('Cdev', 'D', 'any', 0, 'a0', 'h', 1, 1), ('Ccloud', 'C', 'any', 0, 'a1', 'h', 1, 1);"
       "INSERT INTO main.entry (id, collection_id, title, date_start, ai, hidden, hlc, created_at, updated_at) "
       "VALUES ('E1', 'Cdev', 'one', 0, NULL, 0, 'h', 1, 1), ('E2', 'Cdev', 'two', 0, NULL, 0, 'h', 1, 1);"
       "INSERT INTO main.sync_where VALUES ('collection', 'Cdev', 'device'), ('entry', 'E2', 'device')");
  using Answer = std::optional<std::pair<SyncPlace, SyncPlace>>;
  const std::pair<std::string_view, Answer> cases[] = {
      {"E1", Answer(std::pair{SyncPlace::Device, SyncPlace::Cloud})},
      {"E2", std::nullopt},
  };
  for (auto [entry, want] : cases) {
    auto got = engine().read([&](Connection& c) { return entry_place_after_move(c, entry, "Ccloud"); });
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, want) << entry;
  }
}

TEST(SyncPlaceholder, IsSetRowTimesOfTheSyncTagWithoutTimes) {
  EXPECT_EQ(sync_placeholder_command(), Command(SetRowTimes{.table = RowTimesTable::Tag, .id = "sync",
                                                            .updated_at = std::nullopt, .deleted_at = std::nullopt}));
}

}  // namespace
}  // namespace tw::core::sync
