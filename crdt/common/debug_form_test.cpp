/*
 * Compares the debug text builders and the id forms with hand-written strings. Each table row
 * builds its text while the table is initialised, and one loop at the end checks them.
 */
#include "crdt/common/debug_form.h"

#include <gtest/gtest.h>

#include "crdt/common/ids.h"

namespace vorn {
namespace {

TEST(DebugForms, ConventionsAndHandWrittenForms) {
  struct Case {
    std::string got, want;
  };
  // The second value carries its own quotes, because debug_tuple joins values as they come.
  const std::string tuple_values[] = {"1", "\"x\""};
  // 0x0A covers the padding: 10 in the list, 0A in hex.
  const std::vector<std::uint8_t> bytes = {0x0A, 0xFF};
  const Case cases[] = {
      {DebugStruct("Index").field("slot", "1").field("generation", "2").finish(), "Index { slot: 1, generation: 2 }"},
      {DebugStruct("Index").field("slot", "1").field("generation", "2").finish(true),
       "Index {\n    slot: 1,\n    generation: 2,\n}"},
      {DebugStruct("MergeFailed").finish(), "MergeFailed"},
      {debug_tuple("Pair", tuple_values), "Pair(1, \"x\")"},
      {debug_byte_list(bytes), "[10, 255]"},
      {debug_hex(bytes), "0AFF"},
      {debug_text(TreeID{1, 2}), "TreeID { peer: 1, counter: 2 }"},
      {debug_text(IdSpan{7, {3, 5}}), "IdSpan { peer: 7, counter: 3~5 }"},
      {to_string(ID{42, 7}), "7@42"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace vorn
