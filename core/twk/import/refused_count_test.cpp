// The import's refusals are counted under the "op" that the engine's one command writer gives
// and the refusal's code: every one of the 38 operations keeps its tag, the item commands write
// nothing but "id" beside "op", and a value without a text "op" still counts, under the empty op.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/importer/walk/convert_walk.h"
#include "core/json/tree.h"
#include "core/json/write.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/twk/import/import_v1_command.h"
#include "core/twk/import/v1_commands_test_support.h"

namespace tw::cli {
namespace {

// The tags as people read them in the command language, in the order of its operations.
constexpr std::array<std::string_view, 38> kTags = {
    "createCollection", "updateCollection", "deleteCollection", "restoreCollection", "createProperty",
    "updateProperty", "deleteProperty", "restoreProperty", "createEntry", "updateEntry", "deleteEntry",
    "restoreEntry", "createTag", "updateTag", "deleteTag", "restoreTag", "createGlobalCollection",
    "updateGlobalCollection", "deleteGlobalCollection", "restoreGlobalCollection", "purge", "setValue",
    "addMember", "removeMember", "moveEntry", "moveToCollection", "editDocument", "setSetting", "createChat",
    "updateChat", "appendMessage", "deleteChat", "addAttachment", "updateAttachment", "setRowTimes",
    "patchSetting", "duplicateEntry", "restoreChat"};

// Paired by position with kCodeNames below, so a code added, removed or moved here needs the same
// change there. The first test picks both with one index and would otherwise expect the wrong
// name.
constexpr std::array<ErrorCode, 11> kCodes = {
    ErrorCode::NotFound,   ErrorCode::Invalid,     ErrorCode::RuleBroken, ErrorCode::AlreadyExists,
    ErrorCode::InTrash,    ErrorCode::Refused,     ErrorCode::NeedsApproval, ErrorCode::NotAllowed,
    ErrorCode::VersionMismatch, ErrorCode::Storage, ErrorCode::Internal};
constexpr std::array<std::string_view, 11> kCodeNames = {
    "notFound", "invalid", "ruleBroken", "alreadyExists", "inTrash", "refused", "needsApproval", "notAllowed",
    "versionMismatch", "storage", "internal"};

// Builds one default-constructed command for each index in the sequence. An index past the last
// alternative of core::Command does not compile.
template <size_t... I>
std::vector<core::Command> one_of_each(std::index_sequence<I...>) {
  // The comma fold runs left to right, so the command at position i holds alternative i. The first
  // test relies on this when it compares commands[i] with kTags[i].
  std::vector<core::Command> out;
  (out.emplace_back(std::in_place_index<I>), ...);
  return out;
}

// Keeps the order in which the object yields its members. The comparison with the expected lists
// is therefore sensitive to order as well as to missing or extra names.
std::vector<std::string> member_names(const json::Value& v) {
  std::vector<std::string> out;
  for (const auto& [key, value] : v.as_object()) out.push_back(key);
  return out;
}

TEST(RefusedCountKey, EveryOperationCountsUnderItsTagAndEveryCodeUnderItsName) {
  // The length comes from kTags, so a new operation is covered only once its tag stands there, at
  // the position of its alternative.
  const std::vector<core::Command> commands = one_of_each(std::make_index_sequence<kTags.size()>());
  for (size_t i = 0; i < commands.size(); ++i) {
    const json::Value written = core::command_to_value(commands[i]);
    const json::Value* op = written.find("op");
    // Stops the test before op is dereferenced if the writer gave no text "op".
    ASSERT_TRUE(op && op->is_string()) << kTags[i];
    EXPECT_EQ(op->as_string(), kTags[i]);
    // Walks the 11 codes round the 38 operations, so every code is met at least three times
    // without testing every pair. For i = 21 the code is 21 % 11 = 10, and the key is "setValue
    // internal".
    const size_t c = i % kCodes.size();
    EXPECT_EQ(refused_count_key(commands[i], kCodes[c]), std::string(kTags[i]) + " " + std::string(kCodeNames[c]));
  }
}

TEST(RefusedCountKey, ItemCommandsWriteOnlyTheIdBesideTheOp) {
  // The member lists are in alphabetical order. createProperty is the contrast: it shows that the
  // other members of the shared input are written when the command does carry them.
  const std::map<std::string, std::vector<std::string>> want = {
      {"deleteCollection", {"id", "op"}}, {"restoreCollection", {"id", "op"}}, {"deleteProperty", {"id", "op"}},
      {"restoreProperty", {"id", "op"}},  {"restoreEntry", {"id", "op"}},      {"deleteTag", {"id", "op"}},
      {"restoreTag", {"id", "op"}},       {"deleteGlobalCollection", {"id", "op"}},
      {"restoreGlobalCollection", {"id", "op"}}, {"deleteChat", {"id", "op"}}, {"restoreChat", {"id", "op"}},
      {"createProperty", {"collectionId", "id", "kind", "name", "op"}}};
  for (const auto& [tag, members] : want) {
    // Every tag gets the same full set of members. An item command thus reads a name, kind and
    // collectionId that must not come back out of the writer.
    const std::string text = R"({"op":")" + tag + R"(","id":"x1","collectionId":"c1","name":"Pages","kind":"number"})";
    auto command = core::command_from_text(text);
    ASSERT_TRUE(command) << tag << ": " << command.error().text();
    const json::Value written = core::command_to_value(*command);
    EXPECT_EQ(member_names(written), members) << tag << ": " << json::to_text(written);
    EXPECT_EQ(written.find("op")->as_string(), tag);
    EXPECT_EQ(written.find("id")->as_string(), "x1") << tag;
  }
}

TEST(RefusedCountKey, AValueWithoutATextOpCountsUnderTheEmptyOp) {
  // The first case is the ordinary one. In the rest "op" is missing, not text, empty, or the root
  // is no object; the key keeps its separator, hence the leading space in " invalid".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"op":"updateEntry","id":"e1"})", "updateEntry invalid"},
      {R"({"id":"e1"})", " invalid"},
      {R"({"op":5})", " invalid"},
      {R"({"op":null})", " invalid"},
      {R"(["updateEntry"])", " invalid"},
      {R"(null)", " invalid"},
      {R"({"op":""})", " invalid"},
  };
  for (const auto& [text, key] : cases) {
    auto tree = json::Tree::parse(text);
    ASSERT_TRUE(tree) << text;
    // Passes a plain JSON value rather than a command, since these shapes could not all come from
    // the command writer.
    EXPECT_EQ(refused_count_key(tree->to_value(tree->root()), ErrorCode::Invalid), key) << text;
  }
}

class RefusedCounts : public V1FreshEngineTest {};

TEST_F(RefusedCounts, CommandsRefusedOnTheirOwnAreCountedByTagAndCode) {
  std::vector<core::Command> commands;
  // The order matters: the collection must exist before its entry, and e1 before its update, so
  // that the update is refused for its date, whose end 0 lies before its start 60000, and not as
  // notFound.
  for (const char* text : {
           R"({"op":"createCollection","id":"c1","name":"Books"})",
           R"({"op":"createEntry","id":"e1","collectionId":"c1","title":"Dune"})",
           R"({"op":"updateEntry","id":"e1","date":{"start":60000,"end":0}})",
           R"({"op":"setValue","entryId":"no-such-entry","propertyId":"p1","value":{"num":1}})",
           R"({"op":"setValue","entryId":"no-such-entry","propertyId":"p2","value":{"num":2}})",
           R"({"op":"deleteTag","id":"no-such-tag"})",
       }) {
    auto command = core::command_from_text(text);
    // Each text must parse, so the refusals counted below come from applying the commands and not
    // from reading them.
    ASSERT_TRUE(command) << text << ": " << command.error().text();
    commands.push_back(std::move(*command));
  }
  const ImportApplyCounts counts =
      apply_import_commands(*engine_, importer::v1_import_actor(engine_->device_id(), "import-id"), commands);
  // Only the two creates succeed. The refused update does not end the run, as the later commands
  // are still counted: 2 applied and 4 refused make up the 6.
  EXPECT_EQ(counts.applied, 2U);
  // Compares the whole map, so an unexpected key fails too. The two setValue commands differ in
  // property and value but share tag and code, so they add up to 2 under one key.
  EXPECT_EQ(counts.refused, (std::map<std::string, uint64_t, std::less<>>{
                                {"deleteTag notFound", 1}, {"setValue notFound", 2}, {"updateEntry invalid", 1}}));
}

}  // namespace
}  // namespace tw::cli
