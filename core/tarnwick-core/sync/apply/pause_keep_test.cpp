// A mass delete from another device, paused and then answered, through the steps a pull runs in
// one write: the gate's look over the waiting lines, the answer, the line apply and the
// follow-up fixes. The person's keep lets the line in and writes the entries back as this
// device's own changes; the same answer arriving from another device only lets the line in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/codec.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/sync/apply/fixes.h"
#include "core/tarnwick-core/sync/apply/gate.h"
#include "core/tarnwick-core/sync/apply/inbox_apply.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/apply/pauses.h"
#include "core/tarnwick-core/sync/apply/pull_apply.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/line_hash.h"
#include "core/tarnwick-core/sync/ops.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_engine_test_support.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/write/writer.h"
#include "core/testing/test_clock.h"

namespace tw::core::sync {
namespace {

constexpr std::string_view kKeptBase = "B";
constexpr int64_t kKeptNow = 1'700'000'000'000;
constexpr int kKeptEntries = 60;

std::string kept_clock(int64_t ms, std::string_view device) { return fmt::format("{:015}:{:08}:{}", ms, 0, device); }
std::string kept_list_hash(uint64_t i) { return std::string(64, static_cast<char>('0' + i)); }

DeviceEntry kept_list_entry(uint64_t i, std::string_view device) {
  DeviceEntry e;
  e.i = i;
  e.prev = i == 1 ? "genesis" : kept_list_hash(i - 1);
  e.hash = kept_list_hash(i);
  e.device = std::string(device);
  e.key = "k";
  e.by = "dev-a";
  e.sig = "s";
  return e;
}

class PausedMassDeleteTest : public sync_test::SyncEngineTest {
 protected:
  // This device holds collection c1 with 60 live entries; dev-b's line 1 re-creates c1 without
  // carrying any of them, and waits in the inbox.
  void start() {
    fresh_folder();
    open();
    auto r = engine().write([&](Connection& c) -> Result<void> {
      if (auto t = create_sync_tables(c); !t) return t;
      uint64_t i = 0;
      for (std::string_view d : {"dev-a", "dev-b", "dev-c"}) {
        if (auto x = store_device_entry(c, kept_list_entry(++i, d)); !x) return x;
      }
      return {};
    });
    ASSERT_TRUE(r) << r.error().text();
    std::vector<Command> commands;
    auto add = [&](const std::string& text) {
      auto command = command_from_text(text);
      ASSERT_TRUE(command) << text << ": " << command.error().text();
      commands.push_back(std::move(*command));
    };
    add(R"({"op":"createCollection","id":"c1","name":"Books"})");
    for (int i = 0; i < kKeptEntries; ++i) {
      add(fmt::format(R"({{"op":"createEntry","id":"e{:02}","collectionId":"c1","title":"Book {}"}})", i, i));
    }
    auto made = apply_commands(engine(), Actor::user("dev-a"), std::nullopt, std::move(commands));
    ASSERT_TRUE(made) << made.error().text();
    exec(fmt::format(R"(UPDATE collection SET field_hlc_json = '{{"_created":"{}"}}' WHERE id = 'c1')",
                     kept_clock(kKeptNow - 100'000, "dev-a")));

    const std::string later = kept_clock(kKeptNow - 1000, "dev-b");
    auto row = engine().read([](Connection& c) { return load_row_json(c, "collection", "c1"); });
    ASSERT_TRUE(row && *row);
    json::Value collection = std::move(**row);
    collection.set("hlc", json::Value(later));
    collection.set("name", json::Value("Books of B"));
    Body body;
    body.id = "body-b1";
    body.group = "group-b1";
    body.hlc = later;
    body.at = kKeptNow - 1000;
    body.dl = 3;
    body.dlh = kept_list_hash(3);
    body.ops.push_back(SyncPut{"collection", "c1", std::move(collection),
                               std::map<std::string, std::string, std::less<>>{{"_created", later}, {"name", later}},
                               std::nullopt});
    const Line line{"dev-b", 1, genesis_hash(kKeptBase, "dev-b"), "dev-b#1", "sig", write_body_json(body)};
    auto stored = engine().write([&](Connection& c) -> Result<void> {
      auto side = open_side(c);
      if (!side) return fail(std::move(side.error()));
      return execute_cached(c, fmt::format("INSERT INTO {}.sync_inbox (device, n, line) VALUES (?1, ?2, ?3)", *side),
                            {std::string_view("dev-b"), int64_t{1}, write_line_json(line)});
    });
    ASSERT_TRUE(stored) << stored.error().text();
  }

  // The steps of one pull in one write: the answer when one is given, the look over the waiting
  // lines, the apply and the follow-up fixes with the kept entries.
  struct Answer {
    bool keep;
    bool from_person;
  };
  void pull(std::optional<Answer> answer) {
    PullReport report;
    const Actor actor = Actor::user("dev-a");
    auto r = engine().write([&](Connection& c) -> Result<void> {
      auto writer = Writer::open(c, actor, std::string("sync"), "dev-a", 7);
      if (!writer) return fail(std::move(writer.error()));
      writer->at = kKeptNow;
      PullApplyContext context;
      context.writer = &*writer;
      context.report = &report;
      context.device_id = "dev-a";
      context.base = std::string(kKeptBase);
      std::vector<WholeEntry> kept;
      if (answer) {
        if (auto a = answer_sync_pause(context, nullptr, kept, "dev-b", answer->keep, answer->from_person); !a) {
          return a;
        }
      }
      if (auto g = check_waiting_lines_for_mass_delete(context, nullptr); !g) return g;
      if (auto a = apply_remote_lines(context, InboxApplyServices{nullptr, kKeptNow}); !a) return a;
      return merge_followups(context, kept);
    });
    ASSERT_TRUE(r) << r.error().text();
  }
  int64_t live_entries() { return count("SELECT count(*) FROM entry WHERE collection_id = 'c1' AND deleted_at IS NULL"); }
  int64_t restores_after(int64_t seq) {
    return count(fmt::format("SELECT count(*) FROM main.log WHERE seq > {} AND device_id = 'dev-a' AND "
                             "json_extract(op_json, '$.command.op') = 'restoreEntry'",
                             seq));
  }
};

TEST_F(PausedMassDeleteTest, TheAnswerLetsTheLineInAndOnlyThePersonsKeepWritesTheEntriesBack) {
  struct Case {
    const char* name;
    Answer answer;
    int64_t live_after;
    int64_t restores;
    int64_t queued;
  };
  const Case cases[] = {
      {"the person keeps", {true, true}, kKeptEntries, kKeptEntries, 1},
      {"the person deletes", {false, true}, 0, 0, 1},
      {"another device kept", {true, false}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    start();
    pull(std::nullopt);
    // Nothing of dev-b applies from the re-creating line on; the pause names the 60 entries.
    EXPECT_EQ(count("SELECT count(*) FROM main.sync_pause WHERE device = 'dev-b' AND from_n = 1 AND to_n = 1 AND "
                    "entries = 60"),
              1)
        << c.name;
    EXPECT_EQ(live_entries(), kKeptEntries) << c.name;
    EXPECT_EQ(count("SELECT count(*) FROM collection WHERE name = 'Books of B'"), 0) << c.name;

    const int64_t before = count("SELECT coalesce(max(seq), 0) FROM main.log");
    pull(c.answer);
    EXPECT_EQ(count("SELECT count(*) FROM main.sync_pause"), 0) << c.name;
    EXPECT_EQ(count("SELECT count(*) FROM main.sync_peer WHERE device = 'dev-b' AND n = 1"), 1) << c.name;
    EXPECT_EQ(count("SELECT count(*) FROM collection WHERE id = 'c1' AND name = 'Books of B'"), 1) << c.name;
    EXPECT_EQ(live_entries(), c.live_after) << c.name;
    EXPECT_EQ(restores_after(before), c.restores) << c.name;
    EXPECT_EQ(count("SELECT count(*) FROM main.sync_extra WHERE log_seq = 0 AND "
                    "json_extract(op, '$.op.t') = 'answer' AND json_extract(op, '$.op.device') = 'dev-b'"),
              c.queued)
        << c.name;
  }
}

// The person answers through the pull itself: the answer is taken before the waiting lines are
// looked at, so the held line applies in the same run and the kept entries come back.
TEST_F(PausedMassDeleteTest, TheAnswerHandedToThePullAppliesTheHeldLineInThatRun) {
  start();
  auto on = engine().write([&](Connection& c) -> Result<void> {
    if (auto r = sync_state_set(c, SyncStateKey::kEnabled, "1"); !r) return r;
    if (auto r = sync_state_set(c, SyncStateKey::kBase, kKeptBase); !r) return r;
    // What this folder wrote before sync began is its own first start, never sent.
    return sync_state_set(c, SyncStateKey::kLogCursor,
                          std::to_string(count("SELECT coalesce(max(seq), 0) FROM main.log")));
  });
  ASSERT_TRUE(on) << on.error().text();
  tw::testing::TestClock clock{kKeptNow};
  PullApplyServices services;
  services.clock = &clock;

  auto first = sync_pull_apply_with(engine(), PullApplyArgs{}, services);
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_EQ(first->pauses.size(), 1u);
  EXPECT_EQ(first->pauses[0].device, "dev-b");
  EXPECT_EQ(live_entries(), kKeptEntries);

  const int64_t before = count("SELECT coalesce(max(seq), 0) FROM main.log");
  PullApplyArgs answered;
  answered.answer = PauseAnswer{"dev-b", true};
  auto second = sync_pull_apply_with(engine(), answered, services);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_TRUE(second->pauses.empty());
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_pause"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM collection WHERE id = 'c1' AND name = 'Books of B'"), 1);
  EXPECT_EQ(live_entries(), kKeptEntries);
  EXPECT_EQ(restores_after(before), kKeptEntries);

  // An answer for a device with nothing waiting is the person's mistake, and nothing is written.
  PullApplyArgs stray;
  stray.answer = PauseAnswer{"dev-c", false};
  auto third = sync_pull_apply_with(engine(), stray, services);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().message, "No deletes from device dev-c are waiting.");
}

}  // namespace
}  // namespace tw::core::sync
