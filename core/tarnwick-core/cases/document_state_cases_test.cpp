// Documents whose row carries CRDT state that this build cannot read (the app wrote it): every
// write that would replace that state refuses and leaves the row as it was; documents without
// state are written as their Markdown, and re-saving the stored text records no document change.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tarnwick-core/cases/case_test_support.h"

namespace tw::core {
namespace {

using case_test::collection_row;
using case_test::entry_row;
using case_test::property_row;

const EngineError kUnreadable = EngineError::make(
    ErrorCode::Internal, "A stored document could not be read by Vorn: this build has no CRDT engine.",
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
  // A row as the app leaves it: Markdown beside a state of its own.
  void seed_with_state(std::string_view markdown) {
    exec(fmt::format("INSERT INTO main.document (entry_id, property_id, markdown, vorn, hlc, updated_at) "
                     "VALUES ('E1', 'D', '{}', x'6c6f726f0102', 'h', 1)",
                     markdown));
  }
  std::string stored() {
    return one<std::string>(
        "SELECT markdown || '|' || hex(COALESCE(vorn, x'')) || '|' || hlc FROM document WHERE entry_id = 'E1'");
  }
};

TEST_F(DocumentStateTest, EveryWriteOfADocumentWithStateRefusesAndKeepsTheRow) {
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
  seed_with_state("kept");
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

TEST_F(DocumentStateTest, UndoOfAnEditRefusesOnceTheDocumentHasState) {
  exec("INSERT INTO main.document (entry_id, property_id, markdown, hlc, updated_at) VALUES ('E1', 'D', 'old', 'h', 1)");
  const ApplyOutcome edit = apply_ok(
      {R"({"op":"editDocument","entryId":"E1","propertyId":"D","edit":{"type":"replaceMarkdown","markdown":"mine"}})"});
  EXPECT_EQ(stored(), "mine||" + one<std::string>("SELECT hlc FROM document"));
  // Meanwhile the app gave the document its CRDT state.
  exec("UPDATE main.document SET vorn = x'0a0b'");
  const std::string before = stored();
  auto undone = undo(edit.group);
  ASSERT_FALSE(undone);
  EngineError e = undone.error();
  e.command_index.reset();
  EXPECT_EQ(e, kUnreadable) << e.debug();
  EXPECT_EQ(stored(), before);
}

TEST_F(DocumentStateTest, DocumentsWithoutStateAreWrittenAsTheirMarkdown) {
  // An empty state is no state.
  exec("INSERT INTO main.document (entry_id, property_id, markdown, vorn, hlc, updated_at) "
       "VALUES ('E1', 'D', 'same', x'', 'h', 1)");
  apply_ok({R"({"op":"editDocument","entryId":"E1","propertyId":"D","edit":{"type":"replaceMarkdown","markdown":"same"}})"});
  // Re-saving the stored text keeps the row's clock and records no document change.
  EXPECT_EQ(stored(), "same||h");
  const std::string inverse = one<std::string>("SELECT inverse_json FROM log ORDER BY seq DESC LIMIT 1");
  EXPECT_EQ(inverse.find("document"), std::string::npos) << inverse;

  apply_ok({R"({"op":"moveToCollection","ids":["E1"],"collectionId":"C2"})"});
  EXPECT_EQ(one<std::string>("SELECT property_id || '|' || markdown FROM document WHERE entry_id = 'E1'"), "D2|same");
  apply_ok({R"({"op":"duplicateEntry","id":"E1","newId":"E1copy"})"});
  EXPECT_EQ(one<std::string>("SELECT markdown FROM document WHERE entry_id = 'E1copy'"), "same");
}

}  // namespace
}  // namespace tw::core
