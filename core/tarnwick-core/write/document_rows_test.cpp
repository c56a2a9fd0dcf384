/*
 * Exercises the document write path against real main and locked databases, and the listing of
 * attachments and chats on hand-built row changes. The fixture tests open a writer with start,
 * begin a command, write, and then compare the stored rows with what the writer recorded: rows,
 * inverses, touched_entries and the locked flags. The reindex tests set touched_entries directly,
 * so they do not depend on a document write.
 */
#include "core/tarnwick-core/write/document_rows.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/documents/vorn_text.h"
#include "core/tarnwick-core/write/write_test_support.h"

namespace tw::core::write_test {
namespace {

class DocumentRowsTest : public WriteTest {
 protected:
  // The CRDT state stored for property "P2" of entry "E". EXPECT does not stop the test, so a
  // failed read returns an empty blob instead of dereferencing nothing.
  Blob stored_state() {
    auto s = read_document_crdt(conn_, "E", "P2");
    EXPECT_TRUE(s && *s);
    return s && *s ? **s : Blob{};
  }
  // A hidden entry "H", which lives in locked.sqlite.
  void store_hidden_entry() {
    EntryRow hidden = row_test::row_of<EntryRow>(row_test::kParentEntry);
    hidden.id = "H";
    hidden.hidden = true;
    ASSERT_TRUE(store_entry_row(conn_, hidden, "{}"));
  }
};

// The stored row has clock "old-hlc" and time 5. Writing "same" again must keep that clock, move
// the time to the writer's, and replace the state {1, 2} with {9}, with no row change recorded and
// no entry touched.
TEST_F(DocumentRowsTest, UnchangedTextStoresOnlyTheNewState) {
  ASSERT_TRUE(store_document_row(conn_, DocumentRow{"E", "P2", "same", "old-hlc", 5}, Blob{1, 2}));
  start();
  w().next_command();
  ASSERT_TRUE(write_document_row(w(), DocumentRow{"E", "P2", "same", "", 0}, Blob{9}));
  auto doc = read_document_row(conn_, "E", "P2");
  ASSERT_TRUE(doc && *doc);
  EXPECT_EQ((*doc)->hlc, "old-hlc");
  EXPECT_EQ((*doc)->updated_at, w().at);
  EXPECT_EQ(stored_state(), Blob{9});
  EXPECT_TRUE(w().rows.empty());
  EXPECT_TRUE(w().touched_entries.empty());
}

// With nothing stored before, the inverse has to be a delete. The empty clock and zero time passed
// in must come back as the writer's own in the recorded row.
TEST_F(DocumentRowsTest, NewDocumentIsTakenBackByItsDelete) {
  start();
  w().next_command();
  ASSERT_TRUE(write_document_row(w(), DocumentRow{"E", "P2", "hello", "", 0}, Blob{}));
  const DocumentRow written{"E", "P2", "hello", w().hlc, w().at};
  ASSERT_EQ(w().rows.size(), 1u);
  EXPECT_EQ(w().rows[0], put_document_change(written));
  ASSERT_EQ(w().inverses.size(), 1u);
  EXPECT_EQ(w().inverses[0], delete_document_change(written));
  EXPECT_TRUE(w().touched_entries.contains("E"));

  // A changed text is taken back by the stored row.
  w().next_command();
  ASSERT_TRUE(write_document_row(w(), DocumentRow{"E", "P2", "hello again", "", 0}, Blob{}));
  // One inverse again, not two: the list holds just the current command's. It equals the first row
  // with its first clock, which shows that the stored row was read before it was overwritten.
  ASSERT_EQ(w().inverses.size(), 1u);
  EXPECT_EQ(w().inverses[0], put_document_change(written));
}

// Goes through apply instead of write_document_row, with no CRDT state given. The state therefore
// has to be made from the Markdown, and opening it must give back the same text.
TEST_F(DocumentRowsTest, DocumentPutStoresTheMarkdownWithItsState) {
  start();
  w().next_command();
  apply(put_document_change(DocumentRow{"E", "P2", "# Title", "", 0}));
  EXPECT_EQ(one<std::string>("SELECT markdown FROM document"), "# Title");
  auto doc = open_document(stored_state(), 1);
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_EQ(markdown_text(*doc)->to_string().value_or(""), "# Title");
  EXPECT_EQ(w().rows.size(), 1u);
}

// The locked file is attached by start, so the hidden entry has to be stored after it. The count
// on locked.document shows which file took the row.
TEST_F(DocumentRowsTest, DocumentOfLockedEntryMarksTheLineLocked) {
  start(/*with_locked=*/true);
  store_hidden_entry();
  w().next_command();
  ASSERT_TRUE(write_document_row(w(), DocumentRow{"H", "P2", "secret", "", 0}, Blob{}));
  EXPECT_TRUE(w().locked_line);
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM locked.document"), 1);
}

TEST_F(DocumentRowsTest, ReindexRebuildsTouchedEntriesAndSkipsGoneOnes) {
  start();
  // "gone" names no entry in either file; the call must still succeed and build the rows of "E".
  w().touched_entries = {"E", "gone"};
  ASSERT_TRUE(reindex_touched_entries(w()));
  EXPECT_TRUE(w().touched_entries.empty());
  EXPECT_GT(one<int64_t>("SELECT count(*) FROM search_fts WHERE entry_id = 'E'"), 0);
}

TEST_F(DocumentRowsTest, ReindexBuildsALockedEntrysRowsInItsOwnFileAndMarksTheGroup) {
  start(/*with_locked=*/true);
  store_hidden_entry();
  // The set yields "E" before "H". "E" is found in main.sqlite at once, while "H" has no head
  // there and takes the fallback to locked.sqlite, which also sets wrote_locked.
  w().touched_entries = {"H", "E"};
  ASSERT_TRUE(reindex_touched_entries(w()));
  EXPECT_TRUE(w().wrote_locked);
  EXPECT_GT(one<int64_t>("SELECT count(*) FROM locked.search_fts WHERE entry_id = 'H'"), 0);
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM main.search_fts WHERE entry_id = 'H'"), 0);
  EXPECT_GT(one<int64_t>("SELECT count(*) FROM main.search_fts WHERE entry_id = 'E'"), 0);
}

// Mixes changes that count with ones that must be passed over: tag members, a key of five parts, a
// deleted document, a deleted message and a tag row.
TEST(TouchedAttachmentIds, ListsFileLinksAndChatParts) {
  ChatMessageRow message;
  message.id = "M";
  message.chat_id = "CH";
  message.parts = {};
  const std::vector<RowChange> changes = {
      put_value_member_change(ValueMemberRow{"E", "P", MemberKind::File, "A1", "a0", "h"}),
      delete_value_member_change(ValueMemberRow{"E", "P", MemberKind::File, "A2", "a0", "h"}),
      put_value_member_change(ValueMemberRow{"E", "P", MemberKind::Tag, "T", "a0", "h"}),
      RowChange(TableChange<ValueMemberRow>{RowOp::Delete, "E2:P:file:A3", std::nullopt}),
      RowChange(TableChange<ValueMemberRow>{RowOp::Delete, "E2:P:tag:T", std::nullopt}),
      RowChange(TableChange<ValueMemberRow>{RowOp::Delete, "E2:P:file:A3:x", std::nullopt}),
      put_document_change(DocumentRow{"E3", "P2", "see twk://attachment/A4 and tarnwick-attachment:A5", "h", 1}),
      delete_document_change(DocumentRow{"E3", "P2", "twk://attachment/A6", "h", 1}),
      RowChange(TableChange<ChatRow>{RowOp::Delete, "CH0", std::nullopt}),
      put_chat_message_change(message),
      delete_chat_message_change(message),
      put_tag_change(TagRow{"T", "red", {}, "h", 1, 1, {}}),
  };
  const SideTouches got = touched_attachment_ids(changes);
  // A1 is a put, A2 a delete that carries its row, and A3 a delete known from its key
  // "E2:P:file:A3". A4 and A5 come from the two link forms in one Markdown text. A6 is absent
  // because its document is deleted.
  const std::vector<FileRefChange> expected = {
      {"E", "A1", true}, {"E", "A2", false}, {"E2", "A3", false}, {"E3", "A4", true}, {"E3", "A5", true},
  };
  // Has to stop the test on a mismatch, since the loop indexes got.file_refs by the expected size.
  ASSERT_EQ(got.file_refs.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(got.file_refs[i].entry_id, expected[i].entry_id) << i;
    EXPECT_EQ(got.file_refs[i].attachment_id, expected[i].attachment_id) << i;
    EXPECT_EQ(got.file_refs[i].added, expected[i].added) << i;
  }
  // The put message has no parts and gives "[]"; its delete adds nothing more. "CH0" appears with
  // an empty list because the chat row itself changed.
  const std::map<std::string, std::vector<std::string>> chats = {{"CH", {"[]"}}, {"CH0", {}}};
  EXPECT_EQ(got.chats, chats);
}

}  // namespace
}  // namespace tw::core::write_test
