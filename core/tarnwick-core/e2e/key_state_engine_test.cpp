/*
 * Takes two engines, each with its own folder and key store, through sharing one stored key
 * record. The first stores a record and its root, adds a unit key, and returns the resulting
 * record text from its write. The second is given that text alone and has to behave as locked,
 * then is given the root and has to find the unit key. Nothing but the record text and the root,
 * both held in locals of the test, passes between the two.
 */
#include <gtest/gtest.h>

#include "core/platform/environment.h"
#include "core/tarnwick-core/e2e/key_news.h"
#include "core/tarnwick-core/e2e/key_state.h"
#include "core/tarnwick-core/e2e/key_state_test_support.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/testing/temp_dir.h"

namespace tw::core {
namespace {

class KeyStateEnginesTest : public ::testing::Test {
 protected:
  Engine open(std::string_view name) {
    auto e = Engine::open_at({dir_ / std::string(name), std::nullopt});
    EXPECT_TRUE(e) << e.error().text();
    return std::move(*e);
  }
  tw::testing::TempDir dir_;
  // Members are initialized in declaration order, and this path is built from dir_, so dir_ has to
  // stay above it.
  platform::ScopedEnvVar credentials_{"XDG_DATA_HOME", (dir_ / "xdg").string()};
};

// The places table comes with the sync tables, which the sync setup makes before any key exists.
Result<void> make_places_table(Connection& c) {
  return mapped(c.execute_batch("CREATE TABLE IF NOT EXISTS main.sync_where (kind TEXT NOT NULL, id TEXT NOT NULL, "
                                "place TEXT NOT NULL, PRIMARY KEY (kind, id)) STRICT, WITHOUT ROWID"));
}

// Two devices meet only in the record they share: B, with A's record but its own keychain, is
// locked until it holds the root, and the store handed to an engine is the one its keys use.
TEST_F(KeyStateEnginesTest, SecondDeviceIsLockedUntilItHoldsTheRoot) {
  Engine a = open("a");
  Engine b = open("b");
  auto store_a = std::make_shared<key_test::FlakyKeyStore>();
  auto store_b = std::make_shared<key_test::FlakyKeyStore>();
  a.set_key_store(store_a);
  b.set_key_store(store_b);
  E2eState& ea = a.shared()->e2e;
  E2eState& eb = b.shared()->e2e;
  EXPECT_EQ(engine_key_store(ea), a.key_store());

  auto root = make_root_key();
  ASSERT_TRUE(root);
  auto record_text = a.write([&](Connection& c) -> Result<std::string> {
    if (auto m = make_places_table(c); !m) return fail(m.error());
    // The record and the root must both be in place before ensure_unit_key: without either one it
    // answers false and adds no key.
    if (auto s = store_keys_record(c, key_test::record_sealed_under(*root), true); !s) return fail(s.error());
    if (auto s = store_root_key(ea, *root); !s) return fail(s.error());
    if (auto e = ensure_unit_key(ea, c, UnitKind::Collection, "c1"); !e || !*e) {
      return fail(e ? EngineError::make(ErrorCode::Internal, "no key", "") : e.error());
    }
    auto news = take_key_news(ea, c);
    if (!news) return fail(news.error());
    EXPECT_TRUE(*news && (*news)->size() >= 2 && (**news)[0].name == "recv" && (**news)[1].name == "keys");
    // Read only now because adding c1 sealed the ring into the record again; text taken earlier
    // would lack the key that B looks for.
    auto t = sync_e2e_get(c, e2e_key::kRecord);
    if (!t) return fail(t.error());
    return **t;
  });
  ASSERT_TRUE(record_text) << record_text.error().text();
  EXPECT_EQ(store_a->writes[std::string(kRootKeyItem)], 1);
  EXPECT_EQ(store_b->writes[std::string(kRootKeyItem)], 0);

  auto locked = b.write([&](Connection& c) -> Result<bool> {
    if (auto s = sync_e2e_put(c, e2e_key::kRecord, *record_text); !s) return fail(s.error());
    auto ring = load_unit_keys(eb, c);
    if (!ring) return fail(ring.error());
    // An empty ring is enough here, since store_key_ring refuses for want of the root before it
    // looks at the ring.
    auto sealed = store_key_ring(eb, c, KeyRing{});
    EXPECT_FALSE(sealed);
    if (!sealed) {
      EXPECT_EQ(sealed.error().code, ErrorCode::NotAllowed);
    }
    return !ring->has_value();
  });
  ASSERT_TRUE(locked) << locked.error().text();
  EXPECT_TRUE(*locked);

  auto opened = b.write([&](Connection& c) -> Result<bool> {
    if (auto s = store_root_key(eb, *root); !s) return fail(s.error());
    auto ring = load_unit_keys(eb, c);
    if (!ring) return fail(ring.error());
    // B never added c1 itself, so finding it proves that the key travelled inside the record text.
    return ring->has_value() && current_unit_key(**ring, UnitKind::Collection, "c1").has_value();
  });
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_TRUE(*opened);
}

}  // namespace
}  // namespace tw::core
