/*
 * Exercises text handlers through their public calls: lengths, position conversion, edits in
 * several units, updates by difference and shared reads. Tests on a document start from a fixture
 * whose initial text is already committed, so the open transaction holds just what the test itself
 * recorded. The tables of refused edits and of updates build a new document per case and compare
 * both the text and the recorded operations. The last test repeats the checks on a text outside
 * any document.
 */
#include "crdt/doc/handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crdt/doc/doc_core.h"

namespace vorn {
namespace {

// `doc` must be declared before `text`: members are initialized in declaration order, and the
// handler is made from the document.
struct TextFixture {
  VornDoc doc = [] {
    auto d = VornDoc::create();
    EXPECT_TRUE(d && d->set_peer_id(1) && d->start_auto_commit());
    return std::move(*d);
  }();
  TextHandler text = *TextHandler::root(doc, "markdown");

  explicit TextFixture(std::string_view initial = "") {
    if (!initial.empty()) {
      EXPECT_TRUE(text.insert(0, initial));
    }
    // Without this commit the initial insert would still be in the open transaction and show up in
    // `pending_ops()`.
    EXPECT_TRUE(doc.commit());
  }
  // The operations the open transaction recorded, as text.
  std::vector<std::string> pending_ops() {
    std::vector<std::string> out;
    // The slot is dereferenced unchecked, so a transaction must be open here, even when the test
    // recorded nothing. The lock ends with this call, before the test goes back to the handler.
    auto slot = DocInternal::core(doc).txn.lock_txn();
    for (const ChangeOp& op : (*slot)->ops()) {
      // Throws `std::bad_variant_access` for an operation that is not a list one, so this helper
      // suits documents whose open transaction edits only text. List operations other than the two
      // below are left out of the result.
      const auto& list = std::get<ListOpContent>(op.content);
      if (const auto* ins = std::get_if<ListInsertText>(&list)) {
        out.push_back("insert " + std::string(ins->slice.text()) + " at " + std::to_string(ins->pos));
      } else if (const auto* del = std::get_if<DeleteSpanWithId>(&list)) {
        out.push_back("delete " + std::to_string(del->span.len()) + " at " + std::to_string(del->span.pos));
      }
    }
    return out;
  }
};

TEST(DocTextHandler, LengthsAndPositionsInEveryUnit) {
  // The literal is split because a hex escape takes every hex digit that follows: `\x80b` would be
  // read as one escape. The emoji is one code point, two UTF-16 units and four bytes, which gives
  // 3, 1+2+1 = 4 and 1+4+1 = 6.
  TextFixture f("a\xF0\x9F\x98\x80" "b");
  EXPECT_EQ(*f.text.len_unicode(), 3u);
  EXPECT_EQ(*f.text.len_utf16(), 4u);
  EXPECT_EQ(*f.text.len_utf8(), 6u);
  EXPECT_EQ(*f.text.len_in_unit(PosType::Event), 3u);
  struct Case {
    std::uint64_t index;
    PosType from, to;
    std::optional<std::uint64_t> want;
  };
  // Unicode index 2 lies just before the `b`: 1+2 = 3 in UTF-16 and 1+4 = 5 in bytes. Index 9 to
  // its own unit comes back as it is, though the text has 3 characters, while 4 to another unit
  // gives none.
  const Case cases[] = {
      {2, PosType::Unicode, PosType::Utf16, 3},   {2, PosType::Unicode, PosType::Bytes, 5},
      {3, PosType::Utf16, PosType::Unicode, 2},   {5, PosType::Bytes, PosType::Unicode, 2},
      {9, PosType::Unicode, PosType::Unicode, 9}, {1, PosType::Entity, PosType::Unicode, std::nullopt},
      {4, PosType::Unicode, PosType::Utf16, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(*f.text.convert_pos(c.index, c.from, c.to), c.want) << c.index;
  }
}

TEST(DocTextHandler, EditsInsideACharacterOrPastTheEndAreRefusedAndChangeNothing) {
  struct Case {
    const char* initial;
    bool insert;
    std::uint64_t pos, len;
    PosType unit;
    std::string message;  // a prefix of the error's text
  };
  // The cases keep pointers into this string, so it has to outlive them.
  const std::string emoji = "a\xF0\x9F\x98\x80" "b";
  // Offset 2 splits the emoji in both units: it covers UTF-16 units 1 to 2 and bytes 1 to 4. For a
  // removal the reported position is its end, 2+5 = 7. With the largest length that end stays at
  // the maximum; a wrapped sum would be 1 and would pass as in range.
  const Case cases[] = {
      {emoji.c_str(), false, 2, 1, PosType::Utf16,
       "Cannot insert or delete utf-16 in the middle of the codepoint in Unicode"},
      {emoji.c_str(), true, 2, 0, PosType::Bytes, "Cannot insert or delete utf-8 in the middle of the codepoint in Unicode"},
      {"abc", false, 2, 5, PosType::Unicode, "Index out of bound. The given pos is 7, but the length is 3. Position: "},
      {"abc", false, 2, ~std::uint64_t{0}, PosType::Unicode,
       "Index out of bound. The given pos is 18446744073709551615, but the length is 3. Position: "},
      {"abc", true, 4, 0, PosType::Unicode, "Index out of bound. The given pos is 4, but the length is 3. Position: "},
      {"abc", true, 4, 0, PosType::Bytes, "Index out of bound. The given pos is 4, but the length is 3. Position: "},
  };
  for (const Case& c : cases) {
    TextFixture f(c.initial);
    auto r = c.insert ? f.text.insert(c.pos, "x", c.unit) : f.text.remove(c.pos, c.len, c.unit);
    ASSERT_FALSE(r) << c.message;
    const std::string got = r.error().to_string();
    EXPECT_EQ(got.substr(0, c.message.size()), c.message);
    // Out-of-bound messages end with the source position of the check, which is why the table
    // holds prefixes only.
    if (c.message.starts_with("Index")) {
      EXPECT_NE(got.find("doc/handler.cpp:"), std::string::npos) << got;
    }
    EXPECT_EQ(*f.text.to_string(), c.initial);
    EXPECT_TRUE(f.pending_ops().empty());
  }
}

TEST(DocTextHandler, EmptyEditsNeedNoTransaction) {
  TextFixture f("abc");
  // A removal of length zero succeeds before its position is looked at, whereas an empty insert
  // still has its position checked: 3 is the end and passes, 4 is refused.
  EXPECT_TRUE(f.text.remove(99, 0));
  EXPECT_TRUE(f.text.insert(3, ""));
  auto r = f.text.insert(4, "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<err::OutOfBound>());
  EXPECT_TRUE(f.pending_ops().empty());
}

TEST(DocTextHandler, EditsAtEveryUnitLandOnCharacters) {
  TextFixture f("a\xF0\x9F\x98\x80" "b");
  ASSERT_TRUE(f.text.insert(5, "x", PosType::Bytes));       // after the emoji
  ASSERT_TRUE(f.text.insert(3, "y", PosType::Utf16));       // also after it, before the x
  ASSERT_TRUE(f.text.insert(5, "z", PosType::Unicode));     // at the end: appends
  EXPECT_EQ(*f.text.to_string(), "a\xF0\x9F\x98\x80yxbz");
  ASSERT_TRUE(f.text.remove(1, 1, PosType::Unicode));       // the emoji
  ASSERT_TRUE(f.text.remove(0, 1, PosType::Utf16));
  EXPECT_EQ(*f.text.to_string(), "yxbz");
  ASSERT_TRUE(f.doc.commit());
  EXPECT_EQ(*f.text.to_string(), "yxbz");
  // Counters advance by one per character, not per byte or call: 3 for the initial text, 3
  // inserted and 2 deleted make 8, with the emoji counting once each time.
  EXPECT_EQ(f.doc.oplog_vv().counter_of(1), 3 + 3 + 2);
}

TEST(DocTextHandler, UpdateMakesTheSmallestEdit) {
  struct Case {
    const char* from;
    const char* to;
    bool by_line;
    std::vector<std::string> ops;
  };
  // In the line case the last line `y` has no newline and so differs from `y\n`: the whole line is
  // replaced, where a character diff would need only the newline. A replacement records its
  // deletion first, then the insert at the same position.
  const Case cases[] = {
      {"a\nb\n", "a\nc\n", false, {"delete 1 at 2", "insert c at 2"}},
      {"x\ny", "x\ny\n", true, {"delete 1 at 2", "insert y\n at 2"}},
      {"same", "same", false, {}},
      {"", "new text", false, {"insert new text at 0"}},
  };
  for (const Case& c : cases) {
    TextFixture f(c.from);
    auto done = c.by_line ? f.text.update_by_line(c.to, UpdateOptions{}) : f.text.update(c.to, UpdateOptions{});
    ASSERT_TRUE(done) << c.to;
    EXPECT_TRUE(*done);
    EXPECT_EQ(f.pending_ops(), c.ops) << c.to;
    EXPECT_EQ(*f.text.to_string(), c.to);
  }
}

TEST(DocTextHandler, AnUpdateCutShortIsFinishedByLines) {
  std::string from, to;
  // Every old line starts with `line` and every new one with `row`, so the two texts have no whole
  // line in common and the difference is large.
  for (int i = 0; i < 3000; ++i) {
    from += "line " + std::to_string(i * 7 % 1000) + "\n";
    to += "row " + std::to_string(i * 13 % 997) + "\n";
  }
  TextFixture f(from);
  // A limit of zero is already spent when the search begins. The result is still a success,
  // holding false, and the second update starts from whatever text this one left.
  auto first = f.text.update(to, UpdateOptions{.timeout_ms = 0.0});
  ASSERT_TRUE(first);
  EXPECT_FALSE(*first);
  auto second = f.text.update_by_line(to, UpdateOptions{});
  ASSERT_TRUE(second);
  EXPECT_TRUE(*second);
  EXPECT_EQ(*f.text.to_string(), to);
  ASSERT_TRUE(f.doc.commit());
  EXPECT_EQ(*f.text.to_string(), to);
}

TEST(DocTextHandler, OnlyTextContainersAndValidTextAreTaken) {
  TextFixture f;
  auto map = TextHandler::create(f.doc, ContainerID::root("m", ContainerType{ContainerKind::Map, 0}));
  EXPECT_FALSE(map);
  // `\xC3` opens a two-byte UTF-8 sequence that never gets its second byte.
  auto bad = f.text.insert(0, std::string("\xC3", 1));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is<err::ArgErr>());
  EXPECT_EQ(*f.text.to_string(), "");
}

// A shared read answers as the string read at every step of a page's life: opened from its
// snapshot (a large text and a small one), read again, edited, and detached; the bytes handed
// over earlier never change.
TEST(DocTextHandler, ASharedReadIsTheTextAtEveryStepAndStaysAsItWasHandedOver) {
  std::string large;
  for (int i = 0; large.size() < 400'000; ++i) large += "line " + std::to_string(i) + " caf\u00e9 \u65e5\u672c\n";
  for (const std::string& initial : {large, std::string("short caf\u00e9")}) {
    TextFixture f(initial);
    auto blob = f.doc.export_with_mode({ExportMode::Snapshot{}});
    ASSERT_TRUE(blob);
    auto opened = VornDoc::open_snapshot(*blob);
    ASSERT_TRUE(opened);
    // The history in the snapshot was written by peer 1; another peer id keeps the new operations'
    // ids apart from it.
    ASSERT_TRUE(opened->set_peer_id(2) && opened->start_auto_commit());
    TextHandler text = *TextHandler::root(*opened, "markdown");
    auto first = text.to_shared_string();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->view(), initial);
    EXPECT_EQ(text.to_shared_string()->view(), initial);
    EXPECT_EQ(*text.to_string(), initial);
    ASSERT_TRUE(text.insert(0, "new "));
    // In the short text this removes `caf`: the inserted `new ` shifts it from index 6 to 10,
    // leaving `new short é`.
    ASSERT_TRUE(text.remove(10, 3));
    const std::string edited = *text.to_string();
    EXPECT_EQ(edited.substr(0, 4), "new ");
    EXPECT_EQ(text.to_shared_string()->view(), edited);
    // `first` was taken before the edits and must still show the text of that moment.
    EXPECT_EQ(first->view(), initial);
    ASSERT_TRUE(opened->commit());
    EXPECT_EQ(text.to_shared_string()->view(), edited);
  }
  TextHandler detached = TextHandler::new_detached();
  ASSERT_TRUE(detached.insert(0, "a\u00e9b"));
  auto shared = detached.to_shared_string();
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->view(), "a\u00e9b");
  ASSERT_TRUE(detached.insert(0, "x"));
  EXPECT_EQ(shared->view(), "a\u00e9b");
  EXPECT_EQ(detached.to_shared_string()->view(), "xa\u00e9b");
}

TEST(DocTextHandler, ADetachedTextIsEditedInPlaceWithTheSameChecks) {
  TextHandler text = TextHandler::new_detached();
  EXPECT_FALSE(text.is_attached());
  ASSERT_TRUE(text.insert(0, "a\xF0\x9F\x98\x80" "b"));
  EXPECT_EQ(*text.len_unicode(), 3u);
  EXPECT_EQ(*text.len_utf16(), 4u);
  EXPECT_EQ(*text.len_utf8(), 6u);
  auto inside = text.remove(2, 1, PosType::Utf16);
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error().to_string(), "Cannot insert or delete utf-16 in the middle of the codepoint in Unicode");
  auto past = text.insert(7, "x", PosType::Bytes);
  ASSERT_FALSE(past);
  EXPECT_TRUE(past.error().is<err::OutOfBound>());
  ASSERT_TRUE(text.insert(5, "x", PosType::Bytes));
  // Units 1 and 2 are the emoji's two halves, so the range starts and ends on character boundaries
  // and is accepted, unlike the removal at 2 above.
  ASSERT_TRUE(text.remove(1, 2, PosType::Utf16));
  EXPECT_EQ(*text.to_string(), "axb");
  ASSERT_TRUE(text.update("a\nxb\n", UpdateOptions{}));
  ASSERT_TRUE(text.update_by_line("z\nxb\n", UpdateOptions{}));
  EXPECT_EQ(*text.to_string(), "z\nxb\n");

  // Transactions belong to documents: a detached text takes none.
  TextFixture f;
  {
    // The transaction is borrowed from an unrelated document, since the detached text has none to
    // offer; the call must be refused and leave the text as it was.
    auto slot = DocInternal::core(f.doc).txn.lock_txn();
    auto r = text.insert_with_txn(**slot, 0, "y", PosType::Unicode);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "The given method (inner_state) is not allowed when the container is detached. You should insert the "
              "container to the doc first.");
  }
  EXPECT_EQ(*text.to_string(), "z\nxb\n");
}

}  // namespace
}  // namespace vorn
