// What the box serves wrongly, through the built program: a line of A's whose bytes changed at
// the box is refused by B, and A's later lines wait behind it until the box holds the sound line
// again, while C's lines still apply; a line served twice and pages handed out last first still
// apply once each, in order.
#include <gtest/gtest.h>

#include "core/twk/cloudsync/login_process_test_support.h"

namespace tw::cli {
namespace {

class RefusedLinesProcessTest : public SignedInPairProcessTest {
 protected:
  void SetUp() override {
    with_c_ = true;
    SignedInPairProcessTest::SetUp();
  }
};

TEST_F(RefusedLinesProcessTest, AChangedLineIsRefusedAndHoldsBackTheLinesAfterItUntilItIsSound) {
  const uint64_t before = a_head();
  expect_ok(on_a({"log", "Books", "Persuasion"}));
  const uint64_t first = before + 1;
  ASSERT_GE(a_head(), first);
  expect_ok(on_a({"log", "Books", "Emma"}));
  ASSERT_GT(a_head(), first);

  const testing::BoxLine sound = cloud_->box().chain(a_device_).at(first - 1);
  ASSERT_EQ(sound.line.n, first);
  cloud_->box().change_body_byte(a_device_, first, sound.line.body.size() / 2);
  // C's lines come from another chain and still apply on B.
  expect_ok(on_c({"log", "Books", "Written on C"}));
  // The command still succeeds, but says whose changes wait; the status names the device and why.
  const std::string told = "from " + a_device_ + " could not be checked and are held back; run `twk status`";
  for (int i = 0; i < 2; ++i) {
    const ProgramRun run = twk({"collections"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(times(run.err, told), 1u) << run.err;
  }
  const ProgramRun status = twk({"status", "--json"});
  expect_ok(status);
  const size_t held = status.out.find("\"heldBack\"");
  ASSERT_NE(held, std::string::npos) << status.out;
  const std::string held_part = status.out.substr(held, status.out.find(']', held) - held);
  EXPECT_NE(held_part.find(a_device_), std::string::npos) << held_part;
  EXPECT_NE(held_part.find("badHash"), std::string::npos) << held_part;
  const ProgramRun waiting = twk({"entries", "Books"});
  EXPECT_NE(waiting.out.find("Dune"), std::string::npos) << waiting.out << waiting.err;
  EXPECT_EQ(waiting.out.find("Persuasion"), std::string::npos) << waiting.out;
  EXPECT_EQ(waiting.out.find("Emma"), std::string::npos) << waiting.out;
  EXPECT_NE(waiting.out.find("Written on C"), std::string::npos) << waiting.out << waiting.err;

  cloud_->box().replace_line(a_device_, first, sound.line);
  expect_ok(twk({"collections"}));
  const ProgramRun mended = twk({"collections"});
  expect_ok(mended);
  EXPECT_EQ(mended.err.find("held back"), std::string::npos) << mended.err;
  const ProgramRun status_after = twk({"status", "--json"});
  const size_t held_after = status_after.out.find("\"heldBack\"");
  ASSERT_NE(held_after, std::string::npos) << status_after.out;
  EXPECT_EQ(status_after.out.find("badHash"), std::string::npos) << status_after.out;
  const ProgramRun caught_up = twk({"entries", "Books"});
  EXPECT_EQ(times(caught_up.out, "Persuasion"), 1u) << caught_up.out << caught_up.err;
  EXPECT_EQ(times(caught_up.out, "Emma"), 1u) << caught_up.out;
  expect_ok(on_a({"collections"}));
  EXPECT_EQ(on_a({"entries", "Books", "--json"}).out, twk({"entries", "Books", "--json"}).out);
}

TEST_F(RefusedLinesProcessTest, LinesServedTwiceAndPagesLastFirstApplyOnceInOrder) {
  const uint64_t before = a_head();
  expect_ok(on_a({"log", "Books", "Emma"}));
  expect_ok(on_a({"update", "Emma", "--title", "Emma 2"}));
  expect_ok(on_a({"log", "Books", "Persuasion"}));
  expect_ok(on_a({"update", "Emma 2", "--title", "Emma 3"}));
  ASSERT_GE(a_head(), before + 4);
  for (uint64_t n = before + 1; n <= a_head(); ++n) cloud_->box().serve_twice(a_device_, n);
  cloud_->box().set_reversed_pages(true);

  expect_ok(twk({"collections"}));
  expect_ok(twk({"collections"}));
  const ProgramRun read = twk({"entries", "Books"});
  EXPECT_EQ(times(read.out, "Emma 3"), 1u) << read.out << read.err;
  EXPECT_EQ(times(read.out, "Emma 2"), 0u) << read.out;
  EXPECT_EQ(times(read.out, "Persuasion"), 1u) << read.out;
  EXPECT_EQ(on_a({"entries", "Books", "--json"}).out, twk({"entries", "Books", "--json"}).out);
}

}  // namespace
}  // namespace tw::cli
