// A key state for tests of sealed lines and held parts: a ring or none, a pending record or not,
// an error to give, and counts of how often each was asked.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>

#include "core/tarnwick-core/sync/line_seal.h"

namespace tw::core::line_test {

class RingLineKeys final : public LineKeys {
 public:
  std::optional<KeyRing> ring;
  bool pending = false;
  bool ensure_gives = true;
  std::optional<EngineError> fails;
  int ensure_calls = 0, pending_calls = 0, ring_calls = 0;

  Result<bool> ensure_unit_key(UnitKind kind, std::string_view unit) override {
    ++ensure_calls;
    if (fails) return fail(*fails);
    if (ensure_gives && ring && !current_unit_key(*ring, kind, unit)) {
      if (!add_unit_key(*ring, kind, unit)) return false;
    }
    return ensure_gives;
  }
  Result<bool> has_pending_record() override {
    ++pending_calls;
    if (fails) return fail(*fails);
    return pending;
  }
  Result<std::optional<KeyRing>> unit_keys() override {
    ++ring_calls;
    if (fails) return fail(*fails);
    return ring;
  }
};

// A ring under a fresh root key id with one current key for each entry unit named.
inline KeyRing ring_with_units(std::initializer_list<const char*> entries) {
  KeyRing ring;
  auto root = make_root_key();
  EXPECT_TRUE(root);
  ring.root_key_id = root->id;
  for (const char* e : entries) EXPECT_TRUE(add_unit_key(ring, UnitKind::Entry, e));
  return ring;
}

}  // namespace tw::core::line_test
