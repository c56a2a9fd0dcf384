// Which other devices' chains stop short here, from the inbox, the device list's removals, the
// lines a waiting line's author had seen, and the recorded heads.
#include "core/tarnwick-core/sync/apply/heads_missing.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_engine_test_support.h"
#include "core/tarnwick-core/sync/sync_state_keys_for_test.h"
#include "core/tarnwick-core/sync/tables.h"

namespace tw::core::sync {
namespace {

// The device that asks. It also stands in the `by` field of the list entries that listed() makes.
constexpr std::string_view kMissingSelf = "dev-a";

// Every line carries the same fixed letters around its body, so the lines form no real chain. That
// is enough here, because sync_heads_missing takes nothing but the body's seen map from a waiting
// line.
std::string waiting_line_text(std::string_view device, uint64_t n, const DeviceNumbers& seen) {
  Body body;
  body.id = fmt::format("{}-{}", device, n);
  body.seen = seen;
  return write_line_json(Line{std::string(device), n, "p", "h", "s", write_body_json(body)});
}

// Only an Add entry gets a key; a Remove entry is told apart by its op and by `upto`, the last
// line of the device that still counts.
DeviceEntry listed(uint64_t i, std::string_view device, DeviceOp op = DeviceOp::Add,
                   std::optional<uint64_t> upto = std::nullopt) {
  DeviceEntry e;
  e.i = i;
  e.prev = "p";
  e.hash = fmt::format("h{}", i);
  e.op = op;
  e.device = std::string(device);
  e.key = op == DeviceOp::Add ? std::optional<std::string>("k") : std::nullopt;
  e.upto = upto;
  e.by = std::string(kMissingSelf);
  e.sig = "s";
  return e;
}

class HeadsMissingTest : public sync_test::SyncEngineTest {
 protected:
  // One inbox row; `seen` is what the author of the line had taken in of other devices when
  // writing it.
  struct Waiting {
    std::string device;
    uint64_t n;
    DeviceNumbers seen;
  };
  // All that sync_heads_missing reads, as plain data. The `state` keys are written in full, prefix
  // included, as in "head:dev-b".
  struct Setup {
    std::vector<DeviceEntry> list;
    std::vector<std::pair<std::string, int64_t>> peers;
    std::vector<Waiting> inbox;
    std::vector<std::pair<std::string, std::string>> state;
  };

  // Starts from a fresh folder each time, so that no row of an earlier case can count as evidence
  // in the next. All rows go in within one write, and the question is asked in a read of its own
  // afterwards.
  DeviceNumbers missing_after(const Setup& s) {
    fresh_folder();
    open();
    auto r = engine().write([&](Connection& c) -> Result<void> {
      if (auto t = create_sync_tables(c); !t) return t;
      for (const DeviceEntry& e : s.list) {
        if (auto x = store_device_entry(c, e); !x) return x;
      }
      for (const auto& [device, n] : s.peers) {
        if (auto x = sync_peer_set(c, device, n, "h"); !x) return x;
      }
      auto side = open_side(c);
      if (!side) return fail(std::move(side.error()));
      for (const Waiting& w : s.inbox) {
        const std::string text = waiting_line_text(w.device, w.n, w.seen);
        // A schema name cannot be bound as a parameter, so the open side is put into the statement
        // text, while the values are bound.
        if (auto x = execute_cached(c, fmt::format("INSERT INTO {}.sync_inbox (device, n, line) VALUES (?1, ?2, ?3)",
                                                   *side),
                                    {w.device, static_cast<int64_t>(w.n), text});
            !x) {
          return x;
        }
      }
      for (const auto& [key, value] : s.state) {
        if (auto x = sync_state_set(c, SyncStateKeyForTest::any(key), value); !x) return x;
      }
      return {};
    });
    EXPECT_TRUE(r) << r.error().text();
    auto missing = engine().read([](Connection& c) { return sync_heads_missing(c, kMissingSelf); });
    EXPECT_TRUE(missing) << missing.error().text();
    // A failed read gives an empty map, which some cases expect as their answer; the EXPECT_TRUE
    // above is what makes such a failure visible.
    return missing.value_or(DeviceNumbers{});
  }
};

TEST_F(HeadsMissingTest, EachKindOfEvidence) {
  const std::vector<DeviceEntry> list = {listed(1, "dev-a"), listed(2, "dev-b"), listed(3, "dev-c")};
  struct Case {
    const char* name;
    Setup setup;
    DeviceNumbers want;
  };
  const Case cases[] = {
      {"nothing waits and no head", {list, {{"dev-b", 4}}, {}, {}}, {}},
      {"a gap before waiting lines", {list, {{"dev-b", 4}}, {{"dev-b", 6, {}}, {"dev-b", 7, {}}}, {}}, {{"dev-b", 4}}},
      {"the next line waits", {list, {{"dev-b", 4}}, {{"dev-b", 5, {}}}, {}}, {}},
      {"a waiting line's author saw more of another device",
       {list, {{"dev-b", 4}, {"dev-c", 2}}, {{"dev-b", 5, {{"dev-c", 3}, {"dev-a", 9}}}}, {}},
       {{"dev-c", 2}}},
      {"a head beyond what is held", {list, {{"dev-b", 3}}, {}, {{"head:dev-b", "5"}}}, {{"dev-b", 3}}},
      {"a head reached", {list, {{"dev-b", 5}}, {}, {{"head:dev-b", "5"}}}, {}},
      {"a head whose next line waits", {list, {{"dev-b", 3}}, {{"dev-b", 4, {}}}, {{"head:dev-b", "5"}}}, {}},
      {"a head of this device or of an unlisted one", {list, {}, {}, {{"head:dev-a", "5"}, {"head:dev-x", "5"}}},
       {}},
      {"an unreadable head", {list, {}, {}, {{"head:dev-b", "5x"}}}, {}},
      {"a head without peer row", {list, {}, {}, {{"head:dev-c", "2"}}}, {{"dev-c", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(missing_after(c.setup), c.want);
  }
}

TEST_F(HeadsMissingTest, ARemovedDeviceCountsOnlyUpToItsRemoval) {
  const std::vector<DeviceEntry> list = {listed(1, "dev-a"), listed(2, "dev-b"),
                                         listed(3, "dev-b", DeviceOp::Remove, 4)};
  // Lines 3 and 4 wait after 2: nothing up to the removal is missing.
  EXPECT_EQ(missing_after({list, {{"dev-b", 2}}, {{"dev-b", 3, {}}, {"dev-b", 4, {}}}, {{"head:dev-b", "9"}}}),
            DeviceNumbers{});
  // Line 4 is missing while 3 and 5 wait.
  EXPECT_EQ(missing_after({list, {{"dev-b", 2}}, {{"dev-b", 3, {}}, {"dev-b", 5, {}}}, {}}),
            (DeviceNumbers{{"dev-b", 2}}));
  // The head counts only up to the removal.
  EXPECT_EQ(missing_after({list, {{"dev-b", 2}}, {}, {{"head:dev-b", "9"}}}), (DeviceNumbers{{"dev-b", 2}}));
  // Held and capped head are both 4 here, so the five lines between the removal and the recorded
  // head are not asked for.
  EXPECT_EQ(missing_after({list, {{"dev-b", 4}}, {}, {{"head:dev-b", "9"}}}), DeviceNumbers{});
}

}  // namespace
}  // namespace tw::core::sync
