// The batch signature state: what guards see during a run, that every way out of a run puts the
// previous state back, nesting, and that threads keep their own state.
#include "core/tarnwick-core/commands/batch_signature.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace tw::core {
namespace {

constexpr std::string_view kWhat = "The encryption setting";

// Takes no state as an argument, so its result shows what the guard read from the calling thread.
Result<void> batch_reaching_guard() { return check_person_only_change(kWhat); }

TEST(CommandBatchSignature, GuardsRefuseOnlyUnsignedBatches) {
  // The cases below expect to return to NotChecked, so the test stops here if the thread starts in
  // another state.
  ASSERT_EQ(current_batch_signature_state(), BatchSignatureState::NotChecked);
  EXPECT_TRUE(batch_reaching_guard()) << "outside any run nothing is checked";

  const struct {
    BatchSignatureState state;
    bool passes;
  } cases[] = {
      {BatchSignatureState::NotChecked, true},
      {BatchSignatureState::Signed, true},
      {BatchSignatureState::Unsigned, false},
  };
  for (const auto& c : cases) {
    // The guard's result comes back through run_commands_with_mode, so a refusal inside the run
    // can be examined after the scope has ended.
    auto r = run_commands_with_mode(c.state, [&] {
      EXPECT_EQ(current_batch_signature_state(), c.state);
      return batch_reaching_guard();
    });
    EXPECT_EQ(r.has_value(), c.passes) << static_cast<int>(c.state);
    if (!r) {
      EXPECT_EQ(r.error().code, ErrorCode::Refused);
      EXPECT_EQ(r.error().message,
                "The encryption setting is a change only you can make, and this change is not signed by this device.");
      EXPECT_EQ(r.error().fix, "Make the change in the Tarnwick app on this computer.");
    }
    // Checked after each case, so a state left behind by one run cannot pass unnoticed into the
    // next.
    EXPECT_EQ(current_batch_signature_state(), BatchSignatureState::NotChecked);
  }
}

TEST(CommandBatchSignature, EveryWayOutRestoresTheState) {
  // A run that fails.
  auto failed = run_commands_with_mode(BatchSignatureState::Unsigned, [] { return batch_reaching_guard(); });
  EXPECT_FALSE(failed);
  EXPECT_EQ(current_batch_signature_state(), BatchSignatureState::NotChecked);

  // A run abandoned by an exception.
  EXPECT_THROW(run_commands_with_mode(BatchSignatureState::Signed,
                                      []() -> int { throw std::runtime_error("abandoned"); }),
               std::runtime_error);
  // Unwinding destroyed the scope before the exception was caught, so the state is back by now.
  EXPECT_EQ(current_batch_signature_state(), BatchSignatureState::NotChecked);

  // Nested runs each restore what they found.
  run_commands_with_mode(BatchSignatureState::Signed, [] {
    auto inner = run_commands_with_mode(BatchSignatureState::Unsigned, [] {
      EXPECT_EQ(current_batch_signature_state(), BatchSignatureState::Unsigned);
      return batch_reaching_guard();
    });
    EXPECT_FALSE(inner);
    // The inner run failed, yet the state is Signed again and not NotChecked: a scope restores
    // what it found, not a fixed default.
    EXPECT_EQ(current_batch_signature_state(), BatchSignatureState::Signed);
    EXPECT_TRUE(batch_reaching_guard());
  });
  EXPECT_EQ(current_batch_signature_state(), BatchSignatureState::NotChecked);
}

TEST(CommandBatchSignature, EachThreadHasItsOwnState) {
  run_commands_with_mode(BatchSignatureState::Unsigned, [] {
    // Both variables start with the opposite of what is expected, so the test fails if the other
    // thread does not write them.
    BatchSignatureState seen = BatchSignatureState::Unsigned;
    bool passed = false;
    std::thread other([&] {
      seen = current_batch_signature_state();
      passed = batch_reaching_guard().has_value();
    });
    // Joining first makes the other thread's writes visible and keeps the reads below from racing
    // with them.
    other.join();
    EXPECT_EQ(seen, BatchSignatureState::NotChecked);
    EXPECT_TRUE(passed);
    EXPECT_EQ(current_batch_signature_state(), BatchSignatureState::Unsigned);
  });
}

}  // namespace
}  // namespace tw::core
