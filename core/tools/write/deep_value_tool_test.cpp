#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

using namespace tw::tools::test_support;

class DeepValueTool : public SeededAccountTest {};

// A JSON value of arrays nested `levels` deep, the innermost empty.
std::string arrays_nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST_F(DeepValueTool, AValueTooDeepForTheLogIsRefusedAndTheAccountStaysReadable) {
  ASSERT_TRUE(apply({fmt::format(R"({{"op":"createProperty","id":"01890000-0000-7000-8000-000000000106",)"
                                 R"("collectionId":"{}","name":"Data","kind":"json"}})",
                                 kRuns)}));
  const auto log_with = [&](int levels) {
    return call("log_entry",
                fmt::format(R"({{"collection":"Runs","title":"Deep {}","values":{{"Data":{}}}}})", levels,
                            arrays_nested(levels)));
  };
  // Every depth here reads as tool arguments; the log line nests the value four levels deeper.
  struct Case {
    int levels;
    bool kept;
  };
  const Case cases[] = {{123, true}, {124, false}, {125, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.levels);
    auto answer = log_with(c.levels);
    if (!c.kept) {
      ASSERT_FALSE(answer) << "a line the log cannot read back was committed";
      EXPECT_EQ(answer.error().code, ErrorCode::Invalid);
      EXPECT_TRUE(answer.error().message.starts_with("A value nests too deep to be kept")) << answer_text(answer);
      continue;
    }
    ASSERT_TRUE(answer) << answer_text(answer);
    // What was kept is read back: its undo, and the history of the whole account.
    auto undone = call("undo", fmt::format(R"({{"group":"{}"}})", answer->find("group")->as_string()));
    EXPECT_TRUE(undone) << answer_text(undone);
  }
  auto history = call("history", R"({"limit":50})", user_actor());
  EXPECT_TRUE(history) << answer_text(history);
}

}  // namespace
}  // namespace tw::tools
