/*
 * Pins the numbers and the exact texts of the errors, then checks the helpers that carry failures:
 * guard_entry, PanicSlot and the diagnostic log. The error texts sit in a table of display and
 * debug strings, so a change of wording shows up as a failed row. The log test works on
 * process-wide state: it installs a sink, records through it and removes it again before it ends.
 */
#include "crdt/common/error.h"

#include <gtest/gtest.h>

#include "crdt/common/diag_log.h"
#include "crdt/common/fault.h"

namespace vorn {
namespace {

// Samples the start, the middle and the end of the order. An alternative inserted or removed
// anywhere before the last one shifts the 38, even if the earlier samples still match.
TEST(VornError, KindNumbersFollowTheFixedOrder) {
  EXPECT_EQ(VornError(err::UnmatchedContext{}).kind(), 0u);
  EXPECT_EQ(VornError::decode("x").kind(), 2u);
  EXPECT_EQ(VornError(err::TreeError{}).kind(), 14u);
  EXPECT_EQ(VornError::unknown("x").kind(), 18u);
  EXPECT_EQ(VornError(err::ImportUnsupportedEncodingMode{}).kind(), 38u);
}

TEST(VornError, DisplayAndDebugTexts) {
  struct Case {
    VornError error;
    std::string display;
    std::string debug;
  };
  // The rows name a bare kind and rely on its implicit conversion to VornError. Ids are written
  // peer first but print counter first, so ID{9, 5} is expected as 5@9.
  const Case cases[] = {
      {err::UnmatchedContext{1, 2}, "Context's client_id(2) does not match Container's client_id(1)",
       "UnmatchedContext { expected: 1, found: 2 }"},
      {VornError::decode("Invalid magic number"), "Decode error: (Invalid magic number)",
       "DecodeError(\"Invalid magic number\")"},
      {err::DecodeChecksumMismatchError{}, "Decode error: Checksum mismatch. The data is corrupted.",
       "DecodeChecksumMismatchError"},
      {err::OutOfBound{5, 3, "x"}, "Index out of bound. The given pos is 5, but the length is 3. x",
       "OutOfBound { pos: 5, len: 3, info: \"x\" }"},
      {err::UsedOpID{ID{9, 5}},
       "Every op id should be unique. ID 5@9 has been used. You should use a new PeerID to edit the content. ",
       "UsedOpID { id: 5@9 }"},
      {err::ConcurrentOpsWithSamePeerID{7, 2, 1},
       "Concurrent ops with the same peer id is not allowed. PeerID: 7, LastCounter: 2, CurrentCounter: 1",
       "ConcurrentOpsWithSamePeerID { peer: 7, last_counter: 2, current: 1 }"},
      {err::TreeError{TreeError{TreeErrorKind::TreeNodeNotExist, TreeID{1, 2}}},
       "Movable Tree Error: TreeID TreeID { peer: 1, counter: 2 } doesn't exist",
       "TreeError(TreeNodeNotExist(TreeID { peer: 1, counter: 2 }))"},
      {err::TreeError{TreeError{TreeErrorKind::IndexOutOfBound, {}, 2, 4}},
       "Movable Tree Error: The index(4) should be <= the length of children (2)",
       "TreeError(IndexOutOfBound { len: 2, index: 4 })"},
      {err::StyleConfigMissing{{"bold"}},
       "Style configuration missing for \"(InternalString(\"bold\"))\". Please provide the style configuration using "
       "`configTextStyle` on your Vorn doc.",
       "StyleConfigMissing(InternalString(\"bold\"))"},
      {VornError::unknown("poisoned VornMutex"), "Unknown Error (poisoned VornMutex)",
       "Unknown(\"poisoned VornMutex\")"},
      {err::FrontiersNotFound{ID{7, 3}}, "The given ID (3@7) is not contained by the doc", "FrontiersNotFound(3@7)"},
      {err::UndoInvalidIdSpan{ID{7, 3}}, "The given ID (3@7) is not contained by the doc", "UndoInvalidIdSpan(3@7)"},
      {err::InvalidJsonSchema{}, "There is no active undo group, call `group_start` first", "InvalidJsonSchema"},
      {err::InvalidRootContainerName{}, "Invalid root container name! Don't include '/' or '\\0'",
       "InvalidRootContainerName"},
      {err::ContainerDeleted{std::make_shared<ContainerID>(ContainerID::root("a", {ContainerKind::Text}))},
       "The container cid:root-a:Text is deleted. You cannot apply the op on a deleted container.",
       "ContainerDeleted { container: Root(\"a\" Text) }"},
      {err::ContainersNotFound{std::make_shared<std::vector<ContainerID>>(std::vector<ContainerID>{
           ContainerID::root("a", {ContainerKind::Text}), ContainerID::normal(345, 12, {ContainerKind::Map})})},
       "The containers [Root(\"a\" Text), Normal(Map 12@345)] are not found in the doc",
       "ContainersNotFound { containers: [Root(\"a\" Text), Normal(Map 12@345)] }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.debug_text(), c.debug);
  }
}

TEST(GuardEntry, FaultsAndExhaustedMemoryComeBackAsUnknown) {
  // The body never returns normally, so its result type must be spelled out: guard_entry takes its
  // own return type from it.
  auto faulting = [] { return guard_entry([]() -> Result<int> { fault("assertion failed: start <= end"); }); };
  auto r = faulting();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Unknown Error (assertion failed: start <= end)");

  // bad_alloc derives from std::exception, but guard_entry catches it in an earlier handler with a
  // fixed text. Only the kind is checked here.
  auto oom = guard_entry([]() -> Result<int> { throw std::bad_alloc(); });
  ASSERT_FALSE(oom);
  EXPECT_TRUE(oom.error().is<err::Unknown>());

  // A result without a fault passes through unchanged.
  auto fine = guard_entry([]() -> Result<int> { return 4; });
  EXPECT_EQ(fine.value(), 4);
}

TEST(PanicSlot, KeepsTheFirstFaultRunsTheRestAndRethrowsLater) {
  PanicSlot slot;
  int ran = 0;
  // Each step counts itself before it faults, so the total of 3 shows that a fault stops neither
  // the slot nor the later steps.
  slot.run([&] { ++ran; fault("first"); });
  slot.run([&] { ++ran; fault("second"); });
  slot.run([&] { ++ran; });
  EXPECT_EQ(ran, 3);
  ASSERT_TRUE(slot.holds());
  // Without FAIL, a rethrow that did nothing would let the test pass.
  try {
    slot.rethrow();
    FAIL() << "nothing rethrown";
  } catch (const Fault& f) {
    EXPECT_EQ(f.text(), "first");
  }
  // rethrow empties the slot before it throws, so the same fault cannot be raised twice.
  EXPECT_FALSE(slot.holds());
}

TEST(DiagLog, OffByDefaultAndCapturableWithSpansAndFields) {
  // Holds only while no sink is installed in this process, since the initial threshold of 100 lies
  // above Error, which is 4.
  EXPECT_FALSE(log_enabled(LogLevel::Error));
  std::vector<LogRecord> seen;
  // The sink refers to the local vector, so it must be removed before seen goes out of scope.
  set_log_sink([&](const LogRecord& r) { seen.push_back(r); }, LogLevel::Warn);
  {
    LogSpan span("export_with_encoded_block");
    log_event(LogLevel::Warn, "block failed", {{"block_id", "1@2"}});
    // Debug is 1 and the threshold is Warn, 3, so this event is dropped before a record is built.
    log_event(LogLevel::Debug, "below the level");
  }
  // An empty sink puts the threshold back to 100, which makes the next event disappear.
  set_log_sink(nullptr);
  log_event(LogLevel::Error, "after the sink is gone");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, "block failed");
  EXPECT_EQ(seen[0].fields, (std::vector<std::pair<std::string, std::string>>{{"block_id", "1@2"}}));
  // The span has closed by now; the record keeps its own copy of the name.
  EXPECT_EQ(seen[0].spans, std::vector<std::string>{"export_with_encoded_block"});
}

}  // namespace
}  // namespace vorn
