// Retiring units of an open key ring: only a live unit of the exact kind and name, counted once.
#include "core/tarnwick-core/e2e/open_key_ring.h"

#include <gtest/gtest.h>

namespace tw::core {
namespace {

// Leaves key and key id at zero, so units made here differ only in the four given fields.
OpenUnit unit(UnitKind kind, std::string name, uint32_t generation, bool retired = false) {
  OpenUnit u;
  u.kind = kind;
  u.name = std::move(name);
  u.generation = generation;
  u.retired = retired;
  return u;
}

TEST(OpenKeyRing, RetireIfLiveTouchesOnlyTheExactLiveUnit) {
  // "e1" occurs twice as an entry, retired in generation 1 and live in generation 2, so a search
  // that stopped at the first name would pick index 0 instead of 1.
  const OpenKeyRing start{{unit(UnitKind::Entry, "e1", 1, true), unit(UnitKind::Entry, "e1", 2),
                           unit(UnitKind::Collection, "c1", 1), unit(UnitKind::Entry, "plain:e1", 1)},
                          0};
  struct Case {
    std::string_view name;
    UnitKind kind;
    std::string_view unit_name;
    int retired_index;  // -1: nothing changes
  };
  const Case cases[] = {
      {"the live one after a retired one", UnitKind::Entry, "e1", 1},
      {"same name, other kind", UnitKind::Collection, "e1", -1},
      {"plain: is another unit", UnitKind::Entry, "plain:e1", 3},
      {"letter case counts", UnitKind::Collection, "C1", -1},
      {"no such unit", UnitKind::Chat, "x", -1},
  };
  for (const Case& c : cases) {
    // Each row runs with the flag clear and already set, because a call that finds nothing must
    // leave a set flag set.
    for (bool flag : {false, true}) {
      OpenKeyRing ring = start;
      bool changed = flag;
      retire_if_live(changed, ring, c.kind, c.unit_name);
      // The expected ring is a fresh copy with at most one unit altered, so comparing all units
      // also catches a change to the wrong one.
      OpenKeyRing expected = start;
      if (c.retired_index >= 0) {
        expected.units[static_cast<size_t>(c.retired_index)].retired = true;
        expected.changes = 1;
      }
      EXPECT_EQ(ring.units, expected.units) << c.name;
      EXPECT_EQ(ring.changes, expected.changes) << c.name;
      EXPECT_EQ(changed, flag || c.retired_index >= 0) << c.name;
    }
  }
}

TEST(OpenKeyRing, ASecondCallFindsNothingLive) {
  OpenKeyRing ring{{unit(UnitKind::Chat, "k", 1)}, 0};
  bool changed = false;
  retire_if_live(changed, ring, UnitKind::Chat, "k");
  // Cleared by hand, as retire_if_live never does so; otherwise the first call's true would hide
  // what the second one did.
  changed = false;
  retire_if_live(changed, ring, UnitKind::Chat, "k");
  EXPECT_FALSE(changed);
  EXPECT_EQ(ring.changes, 1u);
  auto again = retire_unit(ring, UnitKind::Chat, "k");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "The key ring has no key for chat k.") << "the kind's word, a blank, the name";
}

}  // namespace
}  // namespace tw::core
