/*
 * Reads a command from JSON text for each row of a table and compares what command_entry_id
 * reports. An id is expected when the command names exactly one entry, be it under `id`, `entryId`
 * or as the sole element of `ids`. A purge of another kind, a move of two entries and a tag
 * command must give no id.
 */
#include <gtest/gtest.h>

#include "core/tarnwick-core/commands/command.h"

namespace tw::core {
namespace {

TEST(CommandEntryId, ByOperation) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {R"({"op":"updateEntry","id":"e1"})", "e1"},
      {R"({"op":"deleteEntry","id":"e1"})", "e1"},
      {R"({"op":"restoreEntry","id":"e1"})", "e1"},
      {R"({"op":"purge","kind":"entry","id":"e1"})", "e1"},
      {R"({"op":"purge","kind":"collection","id":"c1"})", std::nullopt},
      {R"({"op":"purge","kind":"tag","id":"t1"})", std::nullopt},
      {R"({"op":"setValue","entryId":"e2","propertyId":"p","value":{"text":"x"}})", "e2"},
      {R"({"op":"addMember","entryId":"e3","propertyId":"p","kind":"relation","memberId":"m"})", "e3"},
      {R"({"op":"moveEntry","id":"e4","parentId":null})", "e4"},
      {R"({"op":"moveToCollection","ids":["e5"],"collectionId":"c"})", "e5"},
      {R"({"op":"moveToCollection","ids":["e5","e6"],"collectionId":"c"})", std::nullopt},
      {R"({"op":"deleteTag","id":"t1"})", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    auto c = command_from_text(text);
    // Stops before the dereference below, which needs a command that was read.
    ASSERT_TRUE(c) << text << ": " << c.error().text();
    EXPECT_EQ(command_entry_id(*c), want) << text;
  }
}

}  // namespace
}  // namespace tw::core
