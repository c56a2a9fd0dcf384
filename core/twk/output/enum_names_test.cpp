// The five closed enumerations that the command line writes by name (property kinds, AI access,
// message roles, AI modes and view kinds), in the two forms it needs: a JSON string value for the
// commands of an import, and a quoted name inside the text of a snapshot's rows and settings.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tarnwick-core/model/enums_json.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/model/settings_enums_json.h"
#include "core/tarnwick-core/settings/settings_json.h"
#include "core/tarnwick-core/settings/view.h"
#include "core/twk/data/snapshot_command.h"

namespace tw::cli {
namespace {

// Each value's name in declaration order, as people and other programs read them.
template <class E, size_t N>
void expect_names_in_both_forms(const std::array<std::string_view, N>& names) {
  // The index doubles as the enumerator's value, so the names must stand in declaration order and
  // the enum must count from 0 without gaps. A value inserted in the middle shifts all names after
  // it: "grid" is checked against number 2 and would then meet the wrong kind.
  for (size_t i = 0; i < N; ++i) {
    const E value = static_cast<E>(i);
    // Here the quotes belong to the expected text: the name ask is compared as five characters
    // with its quotes, while the value form below holds the bare three.
    EXPECT_EQ(json::to_json(value), "\"" + std::string(names[i]) + "\"") << i;
    const json::Value as_value = json::to_value(value);
    // A failed assertion leaves only this helper, so the calls for the other enumerations still
    // run.
    ASSERT_TRUE(as_value.is_string()) << i;
    EXPECT_EQ(as_value.as_string(), names[i]);
  }
}

TEST(EnumNames, EveryValueIsWrittenByItsOneNameInBothForms) {
  // The loop runs over the names, not over the enum, so a kind added at its end is checked only
  // once its name stands here and the array size is raised.
  expect_names_in_both_forms<core::PropertyKind>(std::array<std::string_view, 14>{
      "text", "document", "grid", "number", "checkbox", "date", "tags", "relation", "media", "json", "stopwatch",
      "scaler", "formula", "children"});
  expect_names_in_both_forms<core::AiAccess>(std::array<std::string_view, 4>{"any", "ask", "local", "none"});
  expect_names_in_both_forms<core::MessageRole>(std::array<std::string_view, 4>{"user", "assistant", "system", "tool"});
  expect_names_in_both_forms<schema::AiMode>(std::array<std::string_view, 4>{"auto", "ask_first", "plan", "read_only"});
  expect_names_in_both_forms<core::ViewKind>(std::array<std::string_view, 8>{
      "table", "board", "mosaic", "books", "calendar", "gallery", "feed", "list"});

  // These checks go by enumerator instead of by number. They catch an enum and its names reordered
  // together in a way that the loop above would still accept, such as AskFirst moving away from
  // position 1.
  EXPECT_EQ(json::to_json(schema::AiMode::AskFirst), R"("ask_first")");
  EXPECT_EQ(json::to_json(schema::AiMode::ReadOnly), R"("read_only")");
  EXPECT_EQ(json::to_json(core::PropertyKind::Children), R"("children")");
  EXPECT_EQ(json::to_json(core::PropertyKind::Scaler), R"("scaler")");
}

TEST(EnumNames, RowsAndViewsCarryTheNamesAndAnAbsentOneAsNullOrNothing) {
  core::EntryRow local;
  local.id = "e1";
  local.ai = core::AiAccess::Local;
  EXPECT_NE(core::row_to_json(local).find(R"("ai":"local")"), std::string::npos) << core::row_to_json(local);
  // With no access set on the row, the member is still written, as null; a reader can tell it from
  // the four names.
  core::EntryRow following;
  EXPECT_NE(core::row_to_json(following).find(R"("ai":null)"), std::string::npos) << core::row_to_json(following);

  // The same row is written twice, before and after the mode is set, so both the null and the name
  // come from one member.
  core::ChatRow chat;
  EXPECT_NE(core::row_to_json(chat).find(R"("mode":null)"), std::string::npos) << core::row_to_json(chat);
  chat.mode = schema::AiMode::ReadOnly;
  EXPECT_NE(core::row_to_json(chat).find(R"("mode":"read_only")"), std::string::npos) << core::row_to_json(chat);

  core::ChatMessageRow message;
  message.role = core::MessageRole::Tool;
  EXPECT_NE(core::row_to_json(message).find(R"("role":"tool")"), std::string::npos) << core::row_to_json(message);
  core::PropertyRow property;
  property.kind = core::PropertyKind::Stopwatch;
  EXPECT_NE(core::row_to_json(property).find(R"("kind":"stopwatch")"), std::string::npos);
  core::CollectionRow collection;
  collection.ai = core::AiAccess::None;
  EXPECT_NE(core::row_to_json(collection).find(R"("ai":"none")"), std::string::npos);

  // A view goes through json::to_json and not through row_to_json, which is why its kind has a
  // check of its own.
  core::View view;
  view.kind = core::ViewKind::Calendar;
  EXPECT_NE(json::to_json(view).find(R"("kind":"calendar")"), std::string::npos) << json::to_json(view);
}

TEST(EnumNames, TheSnapshotTextHoldsTheRowsNames) {
  core::AccountSnapshot snapshot;
  core::EntryRow entry;
  entry.id = "e1";
  entry.ai = core::AiAccess::Local;
  snapshot.entries.push_back(entry);
  core::ChatRow chat;
  chat.id = "ch1";
  chat.mode = schema::AiMode::AskFirst;
  snapshot.chats.push_back(chat);
  // A temporary file has no name to clean up: closing it removes it.
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(write_account_snapshot(snapshot, out));
  // A stream open for both directions needs a flush or a reposition between writing and reading;
  // the rewind also brings the reading back to the first byte.
  std::fflush(out);
  std::rewind(out);
  std::string text;
  char buf[4096];
  // The bytes read carry no terminator, so each block is appended with its count; a count of 0
  // ends the loop.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
  std::fclose(out);
  // This also fixes the place of the id: it must be the first member of the first entry.
  EXPECT_NE(text.find(R"("entries":[{"id":"e1",)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("ai":"local")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("mode":"ask_first")"), std::string::npos) << text;
}

}  // namespace
}  // namespace tw::cli
