// The small values inside the commands an import makes, as the check after the import sees them:
// dates, document edits, the id payloads of deleting and restoring, and the one-word
// enumerations. The check turns every command into its JSON value and looks for each v1 value
// among the keys, texts and numbers found there, so a key left out is evidence that is not
// there, and a key written with an empty text still is.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/importer/verify/verify_index.h"
#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/commands/commands_json.h"

namespace tw::importer {
namespace {

std::string command_member_text(const json::Value& command, std::string_view key) {
  const json::Value* m = command.find(key);
  return m == nullptr ? "<none>" : json::to_text(*m);
}

// The member names of an object value, in its (byte) order.
std::vector<std::string> command_member_names(const json::Value& v) {
  std::vector<std::string> out;
  // A value of another kind yields an empty list, which then fails the caller's comparison instead
  // of being read as an object.
  if (v.is_object()) {
    for (const auto& [key, member] : v.as_object()) out.push_back(key);
  }
  return out;
}

// The start is written in each row, the end and time zone when they are set, and the all-day flag
// when it is true. The same rules must hold for the command value and for the text form of the
// date.
TEST(ImportCommandValues, EntryDatesWriteOnlyWhatTheyHold) {
  struct Row {
    core::EntryDate date;
    std::string_view written;  // the value, keys in byte order
  };
  // Being set is what counts, not being non-zero: an end of 0 gives "end":0 and an empty time zone
  // gives "tz":"", while nullopt leaves the key out. The negative start shows that the sign
  // survives.
  const Row rows[] = {
      {{1000, std::nullopt, std::nullopt, false}, R"({"start":1000})"},
      {{1000, std::nullopt, std::nullopt, true}, R"({"allDay":true,"start":1000})"},
      {{-86400000, std::nullopt, std::nullopt, false}, R"({"start":-86400000})"},
      {{5, 0, std::nullopt, false}, R"({"end":0,"start":5})"},
      {{5, std::nullopt, std::string(), false}, R"({"start":5,"tz":""})"},
      {{5, 9, std::string("Europe/Paris"), true}, R"({"allDay":true,"end":9,"start":5,"tz":"Europe/Paris"})"},
  };
  for (const Row& r : rows) {
    // Creating and updating an entry are separate commands with a date member each, so the same
    // date is sent through both and must come out identical.
    core::CreateEntry create;
    create.id = "e";
    create.collection_id = "c";
    create.date = r.date;
    core::UpdateEntry update;
    update.id = "e";
    update.date = r.date;
    EXPECT_EQ(command_member_text(core::command_to_value(core::Command(create)), "date"), r.written);
    EXPECT_EQ(command_member_text(core::command_to_value(core::Command(update)), "date"), r.written);
    // The text form writes the same members in their own order: start, end, tz, allDay.
    auto parsed = json::from_text<json::Value>(json::to_json(r.date));
    // The next line dereferences the parsed value, so a failure has to end the test here. Parsing
    // and writing again puts the keys into byte order, which lets one wanted text serve both
    // forms.
    ASSERT_TRUE(parsed);
    EXPECT_EQ(json::to_text(*parsed), r.written);
  }
  // Compared without parsing first, because parsing would sort the keys and hide the order in
  // which the fields are written.
  EXPECT_EQ(json::to_json(core::EntryDate{5, 9, std::string("UTC"), true}),
            R"({"start":5,"end":9,"tz":"UTC","allDay":true})");

  // No date: no "date" key at all, never null.
  core::CreateEntry undated;
  undated.id = "e";
  undated.collection_id = "c";
  core::UpdateEntry untouched;
  untouched.id = "e";
  EXPECT_EQ(command_member_text(core::command_to_value(core::Command(undated)), "date"), "<none>");
  EXPECT_EQ(command_member_text(core::command_to_value(core::Command(untouched)), "date"), "<none>");

  // A false flag leaves no "allDay" for the check to find.
  core::CreateEntry plain = undated;
  // Starts from the undated entry, so the date is the one thing set in addition to the two ids.
  plain.date = core::EntryDate{1000, std::nullopt, std::nullopt, false};
  VerifyIndex index;
  // Indexing records object keys as well as values, which is why the key "start" can be looked up
  // as a text below.
  index_json_value(index, core::command_to_value(core::Command(plain)));
  EXPECT_TRUE(index.has_text("start"));
  EXPECT_FALSE(index.has_text("allDay"));
  // Numbers are looked up by the key that number_key makes, not by their printed form. The
  // explicit int64_t selects the integer form of that function.
  EXPECT_TRUE(index.has_number(number_key(int64_t{1000})));
}

// Each variant writes a "type" tag next to its own fields, and an empty field is written like a
// filled one. Leaving it out would make an edit to empty text look like an edit without that
// field.
TEST(ImportCommandValues, DocumentEditsCarryEveryFieldOfTheirVariant) {
  // The two wanted texts differ just in key order. For vornUpdate they are equal, since "type"
  // sorts before "update" anyway.
  struct Row {
    core::DocEdit edit;
    std::string_view text;   // writing order
    std::string_view value;  // byte order
  };
  // ReplaceMarkdownFrom appears twice with the empty text on opposite sides, so swapping its two
  // fields would show: {"new", ""} must give the markdown "new" and an empty base.
  const Row rows[] = {
      {core::ReplaceMarkdown{"# A"}, R"({"type":"replaceMarkdown","markdown":"# A"})",
       R"({"markdown":"# A","type":"replaceMarkdown"})"},
      {core::ReplaceMarkdown{""}, R"({"type":"replaceMarkdown","markdown":""})",
       R"({"markdown":"","type":"replaceMarkdown"})"},
      {core::ReplaceMarkdownFrom{"new", ""}, R"({"type":"replaceMarkdownFrom","markdown":"new","base":""})",
       R"({"base":"","markdown":"new","type":"replaceMarkdownFrom"})"},
      {core::ReplaceMarkdownFrom{"", "old"}, R"({"type":"replaceMarkdownFrom","markdown":"","base":"old"})",
       R"({"base":"old","markdown":"","type":"replaceMarkdownFrom"})"},
      {core::VornUpdate{"AQID"}, R"({"type":"vornUpdate","update":"AQID"})", R"({"type":"vornUpdate","update":"AQID"})"},
      {core::VornUpdate{""}, R"({"type":"vornUpdate","update":""})", R"({"type":"vornUpdate","update":""})"},
  };
  for (const Row& r : rows) {
    core::EditDocument edit;
    edit.entry_id = "e";
    edit.property_id = "p";
    edit.edit = r.edit;
    // This writes the edit by itself, in the order of its fields, while the check below takes it
    // out of a whole command value, where keys are sorted.
    EXPECT_EQ(json::to_json(r.edit), r.text);
    EXPECT_EQ(command_member_text(core::command_to_value(core::Command(edit)), "edit"), r.value);
  }

  // An empty base is still a member, and its empty text is among the texts found.
  core::EditDocument from_nothing;
  from_nothing.entry_id = "e";
  from_nothing.property_id = "p";
  // Of the texts set here the base is the empty one, so the lookup of "" further down depends on
  // its being indexed rather than skipped.
  from_nothing.edit = core::ReplaceMarkdownFrom{"body", ""};
  VerifyIndex index;
  index_json_value(index, core::command_to_value(core::Command(from_nothing)));
  EXPECT_TRUE(index.has_text("base"));
  EXPECT_TRUE(index.has_text(""));
  EXPECT_TRUE(index.has_text("replaceMarkdownFrom"));
}

// The commands are built from text rather than from structs, so reading the op name, naming the
// command and writing it back are tested together.
TEST(ImportCommandValues, DeletingAndRestoringCarryTheOpAndTheIdAlone) {
  const std::string_view ops[] = {"deleteCollection", "deleteProperty",          "deleteTag",
                                  "deleteGlobalCollection", "deleteChat",        "restoreCollection",
                                  "restoreProperty", "restoreEntry",             "restoreTag",
                                  "restoreGlobalCollection", "restoreChat"};
  for (std::string_view op : ops) {
    // The raw string pieces join into one object, for instance {"op":"deleteTag","id":"x1"}.
    const std::string given = R"({"op":")" + std::string(op) + R"(","id":"x1"})";
    auto command = core::command_from_text(given);
    // The command is dereferenced right after this, so a failed parse ends the whole test, and
    // later ops are not tried. The error text is read only when the parse has failed.
    ASSERT_TRUE(command) << given << ": " << command.error().text();
    EXPECT_EQ(core::command_op_name(*command), op);
    const json::Value value = core::command_to_value(*command);
    // The full list is compared, so an additional member fails too. It would put a text into the
    // index that the check after the import could mistake for evidence of a v1 value. "id" comes
    // first because of byte order.
    EXPECT_EQ(command_member_names(value), (std::vector<std::string>{"id", "op"})) << op;
    EXPECT_EQ(command_member_text(value, "op"), "\"" + std::string(op) + "\"");
    EXPECT_EQ(command_member_text(value, "id"), R"("x1")") << op;

    // A fresh index for each op keeps texts from an earlier command from satisfying the lookups.
    VerifyIndex index;
    index_json_value(index, value);
    // Two of these are keys and two are values, and the index answers for both alike.
    for (std::string_view text : {std::string_view("op"), std::string_view("id"), op, std::string_view("x1")}) {
      EXPECT_TRUE(index.has_text(text)) << op << ": " << text;
    }
  }
}

// Each value of E, from the first on, as the member `key` of the command that `make` builds.
template <class E, class Make>
std::vector<std::string> names_in_commands(size_t count, std::string_view key, Make make) {
  std::vector<std::string> out;
  // The cast relies on the enumerators being numbered from 0 without gaps. When an enumeration
  // grows, the count and the wanted names in the test must grow together, or the new value stays
  // untested or the lists differ in length.
  for (size_t i = 0; i < count; ++i) out.push_back(command_member_text(core::command_to_value(make(static_cast<E>(i))), key));
  return out;
}

// Adds the quotes that command_member_text leaves around a string, so the name tag is compared as
// "tag" with its quotes.
std::vector<std::string> command_json_names(std::initializer_list<std::string_view> names) {
  std::vector<std::string> out;
  for (std::string_view n : names) out.push_back("\"" + std::string(n) + "\"");
  return out;
}

// The position in each list is the numeric value of the enumerator. Reordering an enumeration or
// renaming a written value therefore fails here, even if the set of names stays the same.
TEST(ImportCommandValues, EnumerationsAreTheirNamesInDeclarationOrder) {
  EXPECT_EQ(names_in_commands<core::ItemKind>(7, "kind",
                                              [](core::ItemKind k) {
                                                core::Purge p;
                                                p.kind = k;
                                                p.id = "x";
                                                return core::Command(p);
                                              }),
            command_json_names({"collection", "property", "entry", "tag", "globalCollection", "chat", "attachment"}));
  // Here the enumeration is found under "table" and names the table whose row times are set.
  EXPECT_EQ(names_in_commands<core::RowTimesTable>(4, "table",
                                                   [](core::RowTimesTable t) {
                                                     core::SetRowTimes s;
                                                     s.table = t;
                                                     s.id = "x";
                                                     return core::Command(s);
                                                   }),
            command_json_names({"tag", "globalCollection", "attachment", "chatMessage"}));
  // Adding and removing a member must use the same words, so both are compared with this one list.
  const auto members = command_json_names({"tag", "relation", "file"});
  EXPECT_EQ(names_in_commands<core::MemberKind>(3, "kind",
                                                [](core::MemberKind k) {
                                                  core::AddMember a;
                                                  // Only the kind is filled in. The other fields keep
                                                  // their defaults, because writing a command as a
                                                  // value does not require usable ids.
                                                  a.kind = k;
                                                  return core::Command(a);
                                                }),
            members);
  EXPECT_EQ(names_in_commands<core::MemberKind>(3, "kind",
                                                [](core::MemberKind k) {
                                                  core::RemoveMember r;
                                                  r.kind = k;
                                                  return core::Command(r);
                                                }),
            members);
  // The message role is written under "role", so the key differs from the kinds above.
  EXPECT_EQ(names_in_commands<core::MessageRole>(4, "role",
                                                 [](core::MessageRole role) {
                                                   core::AppendMessage m;
                                                   m.role = role;
                                                   return core::Command(m);
                                                 }),
            command_json_names({"user", "assistant", "system", "tool"}));
  EXPECT_EQ(names_in_commands<core::PropertyKind>(14, "kind",
                                                  [](core::PropertyKind k) {
                                                    core::CreateProperty p;
                                                    p.kind = k;
                                                    return core::Command(p);
                                                  }),
            command_json_names({"text", "document", "grid", "number", "checkbox", "date", "tags", "relation", "media", "json",
                    "stopwatch", "scaler", "formula", "children"}));
  // The first value, "any", is expected in the command as well. Unlike a false all-day flag, it
  // must not be left out as a default.
  EXPECT_EQ(names_in_commands<core::AiAccess>(4, "ai",
                                              [](core::AiAccess a) {
                                                core::CreateEntry e;
                                                e.ai = a;
                                                return core::Command(e);
                                              }),
            command_json_names({"any", "ask", "local", "none"}));
  EXPECT_EQ(names_in_commands<core::CollectionFolder>(3, "folder",
                                                      [](core::CollectionFolder f) {
                                                        core::CreateCollection c;
                                                        c.folder = f;
                                                        return core::Command(c);
                                                      }),
            command_json_names({"in", "database", "out"}));
  // A view kind is not a direct member of a command but sits inside the collection settings, so
  // the whole settings value is compared. That also fixes the version of 1 that fresh settings
  // carry, and that an empty view id and name are still written.
  EXPECT_EQ(names_in_commands<core::ViewKind>(8, "settings",
                                              [](core::ViewKind k) {
                                                core::CreateCollection c;
                                                // The settings start out absent and have to be
                                                // created before a view can be added to them.
                                                c.settings.emplace();
                                                c.settings->views.emplace_back();
                                                c.settings->views.back().kind = k;
                                                return core::Command(c);
                                              }),
            (std::vector<std::string>{
                R"({"version":1,"views":[{"id":"","kind":"table","name":""}]})",
                R"({"version":1,"views":[{"id":"","kind":"board","name":""}]})",
                R"({"version":1,"views":[{"id":"","kind":"mosaic","name":""}]})",
                R"({"version":1,"views":[{"id":"","kind":"books","name":""}]})",
                R"({"version":1,"views":[{"id":"","kind":"calendar","name":""}]})",
                R"({"version":1,"views":[{"id":"","kind":"gallery","name":""}]})",
                R"({"version":1,"views":[{"id":"","kind":"feed","name":""}]})",
                R"({"version":1,"views":[{"id":"","kind":"list","name":""}]})",
            }));
}

}  // namespace
}  // namespace tw::importer
