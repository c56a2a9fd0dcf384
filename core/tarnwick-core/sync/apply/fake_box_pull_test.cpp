// The in-memory box's side of a pull, which the engine's pull tests stand on: pages in the box's
// order with `next` and `more`, heads, the device entries the puller lacks, its refusals, and
// the faults a test can make it commit.
#include <gtest/gtest.h>

#include "core/tarnwick-core/sync/apply/pull_store.h"
#include "core/tarnwick-core/sync/line_hash.h"
#include "core/testing/fake_cloud/fake_box.h"

namespace tw::core::sync {
namespace {

using tw::testing::FakeBox;

// Shared by the box, the hash chains and the requests. A chain hashed with another base would not
// link up when SetUp pushes it.
constexpr std::string_view kBoxBase = "B1";

// Lines 1..k of `device`, chained as the box checks them (the box does not check signatures).
std::vector<Line> box_chain(std::string_view device, uint64_t k) {
  std::vector<Line> out;
  // The first line has no predecessor, so its prev is the genesis hash of this base and device.
  // That ties a chain to both.
  std::string prev = genesis_hash(kBoxBase, device);
  for (uint64_t n = 1; n <= k; ++n) {
    // The hash stays empty here because it is computed from the finished body on the next line.
    // For dev-b and n = 2 the body is {"id":"dev-b-2"}.
    Line line{std::string(device), n, prev, "", "sig", fmt::format(R"({{"id":"{}-{}"}})", device, n)};
    line.hash = line_hash(kBoxBase, device, n, prev, line.body);
    prev = line.hash;
    out.push_back(std::move(line));
  }
  return out;
}

// The hash depends on i alone, so a request with devs = 1 and devsHash "h1" agrees with
// box_entry(1).
DeviceEntry box_entry(uint64_t i) {
  DeviceEntry e;
  e.i = i;
  e.hash = fmt::format("h{}", i);
  e.device = fmt::format("d{}", i);
  return e;
}

// Box order: dev-b 1..3 (seq 1-3), dev-c 1..2 (seq 4-5), dev-a 1 (seq 6).
class FakeBoxPullTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The devices are pushed out of name order, so a page sorted by device name would not match
    // the expected sequence numbers.
    for (auto [device, k] : {std::pair{"dev-b", 3}, std::pair{"dev-c", 2}, std::pair{"dev-a", 1}}) {
      PushBatch batch{std::string(kBoxBase), device, box_chain(device, k)};
      ASSERT_TRUE(box_.push(batch).ok) << device;
    }
    box_.set_device_list({box_entry(1), box_entry(2), box_entry(3)});
  }
  // By default the puller knows one device entry, so the box's entries 2 and 3 are the ones it
  // lacks. The limit of 500 lets the six lines fit in one page.
  static PullRequest request(uint64_t since, uint32_t limit = 500) {
    return PullRequest{.base = std::string(kBoxBase), .device = "dev-a", .since = since, .limit = limit,
                       .devs = 1, .devsHash = "h1", .want = {}, .have = {}};
  }
  static std::vector<uint64_t> seqs(const PullResponse& answer) {
    std::vector<uint64_t> out;
    for (const SeqLine& l : answer.lines) out.push_back(l.seq);
    return out;
  }

  FakeBox box_{std::string(kBoxBase)};
};

TEST_F(FakeBoxPullTest, PagesFollowTheBoxOrderWithNextMoreHeadsAndMissingEntries) {
  PullResponse first = box_.pull(request(0, 4));
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(seqs(first), (std::vector<uint64_t>{1, 2, 3, 4}));
  // With six lines and a limit of 4 the page stops at seq 4, and that number is the since of the
  // second pull.
  EXPECT_EQ(first.next, 4u);
  EXPECT_TRUE(first.more);
  EXPECT_EQ(first.heads, (DeviceNumbers{{"dev-a", 1}, {"dev-b", 3}, {"dev-c", 2}}));
  EXPECT_EQ(first.devices, (std::vector<DeviceEntry>{box_entry(2), box_entry(3)}));
  EXPECT_EQ(first.lines[3].line, box_.chain("dev-c")[0].line);

  PullResponse second = box_.pull(request(4, 4));
  EXPECT_EQ(seqs(second), (std::vector<uint64_t>{5, 6}));  // own lines come back too
  EXPECT_EQ(second.next, 6u);
  EXPECT_FALSE(second.more);
  // The recorded position is the since the puller sent, 4, and not the next of 6 it was just
  // given. A position counts once the puller asks from it.
  EXPECT_EQ(box_.pulled(), (DeviceNumbers{{"dev-a", 4}}));

  PullResponse done = box_.pull(request(6));
  EXPECT_TRUE(done.lines.empty());
  EXPECT_EQ(done.next, 6u);
  EXPECT_FALSE(done.more);
  EXPECT_EQ(box_.pulls(), 3u);
}

TEST_F(FakeBoxPullTest, FaultsChangeWhatIsServed) {
  // A copy taken before the fault, so the served body can be compared with what was pushed.
  const Line original = box_.chain("dev-b")[1].line;
  box_.change_body_byte("dev-b", 2, 3);
  Line resigned = box_.chain("dev-c")[0].line;
  resigned.sig = "other";
  box_.replace_line("dev-c", 1, resigned);
  box_.serve_twice("dev-b", 3);
  box_.hold_back("dev-c", 2);
  box_.set_reversed_pages(true);
  PullResponse answer = box_.pull(request(0));
  EXPECT_EQ(seqs(answer), (std::vector<uint64_t>{6, 4, 3, 3, 2, 1}));
  EXPECT_EQ(answer.next, 6u);  // the box looked past the held line
  const Line& changed = answer.lines[4].line;
  // Must stop the test on a mismatch, since the loop below indexes both bodies by the original's
  // length.
  ASSERT_EQ(changed.body.size(), original.body.size());
  size_t differing = 0;
  for (size_t i = 0; i < original.body.size(); ++i) differing += changed.body[i] != original.body[i];
  EXPECT_EQ(differing, 1u);
  EXPECT_EQ(answer.lines[1].line, resigned);

  box_.set_reversed_pages(false);
  box_.release("dev-c", 2);
  EXPECT_EQ(seqs(box_.pull(request(0))), (std::vector<uint64_t>{1, 2, 3, 4, 5, 6}));  // served twice once
}

TEST_F(FakeBoxPullTest, WantedLinesGoneLinesFloorAndPulledPositions) {
  PullRequest wants = request(6);
  wants.want = {{"dev-b", 1}};
  EXPECT_EQ(seqs(box_.pull(wants)), (std::vector<uint64_t>{2, 3}));

  box_.drop_lines_upto("dev-b", 2);
  box_.set_floor(3);
  box_.set_pulled("dev-c", 5);
  PullResponse answer = box_.pull(request(0));
  EXPECT_EQ(seqs(answer), (std::vector<uint64_t>{3, 4, 5, 6}));
  EXPECT_EQ(answer.gone, (DeviceNumbers{{"dev-b", 2}}));
  EXPECT_EQ(answer.floor, 3u);
  // The 6 for dev-a comes from the first pull of this test. The later pull from 0 does not lower
  // it.
  EXPECT_EQ(answer.pulled, (DeviceNumbers{{"dev-a", 6}, {"dev-c", 5}}));

  // Its prev and hash are not a real chain. add_line still takes it, gives it the next sequence
  // number and lets it appear in the heads.
  const Line foreign{"dev-x", 1, "p", "h", "s", "{}"};
  EXPECT_EQ(box_.add_line(foreign), 7u);
  PullResponse after = box_.pull(request(6));
  ASSERT_EQ(after.lines.size(), 1u);
  EXPECT_EQ(after.lines[0].line, foreign);
  EXPECT_EQ(after.heads.at("dev-x"), 1u);
}

TEST_F(FakeBoxPullTest, RefusalsByTheBoxRulesAndInjectedAnswers) {
  struct Case {
    const char* name;
    PullRequest request;
    std::string code;
  };
  PullRequest other_base = request(0);
  other_base.base = "B0";
  PullRequest wrong_hash = request(0);
  wrong_hash.devsHash = "h2";
  PullRequest too_many = request(0);
  too_many.devs = 4;
  too_many.devsHash = "h4";
  PullRequest hash_without_entries = request(0);
  // The devsHash is still "h1" from the default request, so a hash is claimed for an empty list.
  hash_without_entries.devs = 0;
  const Case cases[] = {
      {"another base", other_base, "noCommonBase"},
      {"another list hash", wrong_hash, "deviceListFork"},
      {"more entries than the box", too_many, "deviceListFork"},
      {"a hash without entries", hash_without_entries, "deviceListFork"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PullResponse answer = box_.pull(c.request);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, c.code);
    EXPECT_TRUE(answer.lines.empty());
  }
  // A refusal for another base still names the box's own base and its first device entry.
  PullResponse moved = box_.pull(other_base);
  EXPECT_EQ(moved.base, "B1");
  EXPECT_EQ(moved.root, box_entry(1));

  // The injected answer serves one pull, and the next is answered by the box's rules again.
  box_.inject_pull(FakeBox::pull_refusal("rateLimited"));
  EXPECT_EQ(box_.pull(request(0)).error, "rateLimited");
  EXPECT_TRUE(box_.pull(request(0)).ok);
}

}  // namespace
}  // namespace tw::core::sync
