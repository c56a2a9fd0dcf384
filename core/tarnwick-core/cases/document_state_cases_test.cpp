// Documents and their CRDT state through the command engine: every write keeps the state's history
// and the Markdown read back from it; a row whose state cannot be read refuses every write that
// would replace it and stays as it was; a row without state gets it at its next write, and
// re-saving the stored text records no document change.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/documents/documents.h"
#include "core/tarnwick-core/documents/version_vector.h"
#include "core/tarnwick-core/documents/vorn_text.h"

namespace tw::core {
namespace {

using case_test::collection_row;
using case_test::entry_row;
using case_test::property_row;

const EngineError kUnreadable = EngineError::make(
    ErrorCode::Internal, "A stored document could not be read by Vorn: Decode error: (Invalid import data).",
    std::string(kBugFix));

// C1 with E1 and its document D; C2 with a document property of the same name for moves.
class DocumentStateTest : public case_test::CaseTest {
 protected:
  void SetUp() override {
    CaseTest::SetUp();
    seed_collection(collection_row("C1", "Notes"));
    seed_collection(collection_row("C2", "Archive"));
    seed_property(property_row("D", "C1", "Body", PropertyKind::Document));
    seed_property(property_row("D2", "C2", "Body", PropertyKind::Document));
    seed_entry(entry_row("E1", "C1", "First"));
  }
  // A row whose state is no export the engine can read.
  void seed_with_damaged_state(std::string_view markdown) {
    exec(fmt::format("INSERT INTO main.document (entry_id, property_id, markdown, vorn, hlc, updated_at) "
                     "VALUES ('E1', 'D', '{}', x'6c6f726f0102', 'h', 1)",
                     markdown));
  }
  // The "markdown" text of the row's stored state.
  std::string text_of_state(std::string_view entry, std::string_view property) {
    auto state = engine().read([&](Connection& c) { return read_document_crdt(c, std::string(entry), std::string(property)); });
    EXPECT_TRUE(state && *state && !(*state)->empty());
    if (!state || !*state) return "<no state>";
    auto doc = open_document(**state, 1);
    EXPECT_TRUE(doc) << doc.error().text();
    return doc ? markdown_text(*doc)->to_string().value_or("?") : "?";
  }
  DocumentVersion version_of_state(std::string_view entry) {
    auto state = engine().read([&](Connection& c) { return read_document_crdt(c, std::string(entry), "D"); });
    EXPECT_TRUE(state && *state);
    auto bytes = state && *state ? document_version(**state) : Result<Blob>(Blob{});
    return bytes ? decode_document_version(*bytes).value_or(DocumentVersion{}) : DocumentVersion{};
  }
  std::string stored() {
    return one<std::string>(
        "SELECT markdown || '|' || hex(COALESCE(vorn, x'')) || '|' || hlc FROM document WHERE entry_id = 'E1'");
  }
};

TEST_F(DocumentStateTest, EveryWriteOfADocumentWithUnreadableStateRefusesAndKeepsTheRow) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"new text", R"({"op":"editDocument","entryId":"E1","propertyId":"D","edit":{"type":"replaceMarkdown","markdown":"new"}})"},
      {"re-save of the stored text",
       R"({"op":"editDocument","entryId":"E1","propertyId":"D","edit":{"type":"replaceMarkdown","markdown":"kept"}})"},
      {"edit from a base",
       R"({"op":"editDocument","entryId":"E1","propertyId":"D","edit":{"type":"replaceMarkdownFrom","markdown":"x","base":"kept"}})"},
      {"update bytes", R"({"op":"editDocument","entryId":"E1","propertyId":"D","edit":{"type":"vornUpdate","update":"AAEC"}})"},
      {"move", R"({"op":"moveToCollection","ids":["E1"],"collectionId":"C2"})"},
      {"duplicate", R"({"op":"duplicateEntry","id":"E1","newId":"E1copy"})"},
  };
  seed_with_damaged_state("kept");
  const std::string before = stored();
  for (const auto& [name, command] : cases) {
    SCOPED_TRACE(name);
    const int64_t lines = count("log");
    EngineError e = apply_error({command});
    e.command_index.reset();
    EXPECT_EQ(e, kUnreadable) << e.debug();
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(count("log"), lines);
    EXPECT_EQ(entry("E1")->collection_id, "C1");
    EXPECT_FALSE(entry("E1copy"));
  }
}

TEST_F(DocumentStateTest, UndoOfAnEditRefusesOnceTheStateIsUnreadable) {
  exec("INSERT INTO main.document (entry_id, property_id, markdown, hlc, updated_at) VALUES ('E1', 'D', 'old', 'h', 1)");
  const ApplyOutcome edit = apply_ok(
      {R"({"op":"editDocument","entryId":"E1","propertyId":"D","edit":{"type":"replaceMarkdown","markdown":"mine"}})"});
  EXPECT_EQ(text_of_state("E1", "D"), "mine");
  // Meanwhile the stored state was damaged.
  exec("UPDATE main.document SET vorn = x'0a0b'");
  const std::string before = stored();
  auto undone = undo(edit.group);
  ASSERT_FALSE(undone);
  EngineError e = undone.error();
  e.command_index.reset();
  EXPECT_EQ(e, kUnreadable) << e.debug();
  EXPECT_EQ(stored(), before);
}

TEST_F(DocumentStateTest, ADocumentWithoutStateGetsItAtItsNextWrite) {
  // An empty state is no state.
  exec("INSERT INTO main.document (entry_id, property_id, markdown, vorn, hlc, updated_at) "
       "VALUES ('E1', 'D', 'same', x'', 'h', 1)");
  apply_ok({R"({"op":"editDocument","entryId":"E1","propertyId":"D","edit":{"type":"replaceMarkdown","markdown":"same"}})"});
  // Re-saving the stored text keeps the row's clock and records no document change, but the
  // row now carries the text as state.
  EXPECT_EQ(one<std::string>("SELECT markdown || '|' || hlc FROM document"), "same|h");
  EXPECT_EQ(text_of_state("E1", "D"), "same");
  const std::string inverse = one<std::string>("SELECT inverse_json FROM log ORDER BY seq DESC LIMIT 1");
  EXPECT_EQ(inverse.find("document"), std::string::npos) << inverse;

  apply_ok({R"({"op":"moveToCollection","ids":["E1"],"collectionId":"C2"})"});
  EXPECT_EQ(one<std::string>("SELECT property_id || '|' || markdown FROM document WHERE entry_id = 'E1'"), "D2|same");
  EXPECT_EQ(text_of_state("E1", "D2"), "same");
  apply_ok({R"({"op":"duplicateEntry","id":"E1","newId":"E1copy"})"});
  EXPECT_EQ(one<std::string>("SELECT markdown FROM document WHERE entry_id = 'E1copy'"), "same");
  EXPECT_EQ(text_of_state("E1copy", "D2"), "same");
}

TEST_F(DocumentStateTest, EditsGrowOneHistoryAndUndoIsAnotherEdit) {
  apply_ok({R"({"op":"editDocument","entryId":"E1","propertyId":"D","edit":{"type":"replaceMarkdown","markdown":"one\ntwo"}})"});
  const DocumentVersion first = version_of_state("E1");
  ASSERT_EQ(first.size(), 1u);
  const uint64_t peer = first.begin()->first;
  EXPECT_EQ(first.begin()->second, 7);

  const ApplyOutcome edit = apply_ok({R"({"op":"editDocument","entryId":"E1","propertyId":"D","edit":{"type":"replaceMarkdownFrom","base":"one\ntwo","markdown":"one\n2\ntwo"}})"});
  EXPECT_EQ(one<std::string>("SELECT markdown FROM document"), "one\n2\ntwo");
  EXPECT_EQ(text_of_state("E1", "D"), "one\n2\ntwo");
  // Only the inserted run is new history, under the same device's peer.
  EXPECT_EQ(version_of_state("E1"), (DocumentVersion{{peer, 9}}));

  undo_ok(edit.group);
  EXPECT_EQ(one<std::string>("SELECT markdown FROM document"), "one\ntwo");
  EXPECT_EQ(text_of_state("E1", "D"), "one\ntwo");
  EXPECT_EQ(version_of_state("E1"), (DocumentVersion{{peer, 11}})) << "the undo deletes the run: two more operations";
}

}  // namespace
}  // namespace tw::core
