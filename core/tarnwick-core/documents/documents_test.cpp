// The documents gateway over the CRDT engine: the Markdown lives in the state's "markdown" text,
// writes record only the changed runs under the writer's peer, and every refusal carries the
// engine's own text inside the gateway's message.
#include "core/tarnwick-core/documents/documents.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/tarnwick-core/documents/kept_documents.h"
#include "core/tarnwick-core/documents/version_vector.h"
#include "core/tarnwick-core/documents/vorn_text.h"

namespace tw::core {
namespace {

// The advice expected with an update that cannot be imported. Refusals compares it as part of the
// whole error, so a change to the gateway's wording has to be made here too.
const std::string kImportFix =
    "Send base64 bytes exported from a VornDoc (ExportMode::Updates or Snapshot) whose text container is named "
    "\"markdown\".";

// Builds the expected error for failures that are not the sender's doing: a bad stored state or a
// refused peer. A bad update is expected as Invalid instead.
EngineError internal(std::string message) {
  return EngineError::make(ErrorCode::Internal, std::move(message), std::string(kBugFix));
}

// The text of "markdown" in a stored snapshot, read by the engine itself.
std::string stored_text(const Blob& snapshot) {
  auto doc = vorn::VornDoc::open_snapshot(snapshot);
  // EXPECT_TRUE records the failure but runs on, so the check after it has to return before the
  // failed result is dereferenced.
  EXPECT_TRUE(doc) << doc.error().to_string();
  if (!doc) return {};
  auto text = vorn::TextHandler::root(*doc, "markdown");
  return text ? text->to_string().value_or("") : "";
}

// Peer number to the length of that peer's history. Inserted and deleted characters both count, so
// the numbers show how much a write recorded as well as who made it.
DocumentVersion version(const Blob& stored) {
  auto bytes = document_version(stored);
  EXPECT_TRUE(bytes) << bytes.error().text();
  return bytes ? decode_document_version(*bytes).value_or(DocumentVersion{}) : DocumentVersion{};
}

// Shorthand for making the stored state a test starts from. A failed write is recorded and answers
// an empty Blob, which the gateway would take for a new document.
Blob written(const std::optional<Blob>& stored, uint64_t peer, std::string_view markdown) {
  auto set = set_document_markdown(stored, peer, markdown);
  EXPECT_TRUE(set) << set.error().text();
  return set ? set->snapshot : Blob{};
}

TEST(Documents, NewMarkdownBecomesTheStateOfTheWritersPeer) {
  // An absent state and an empty one must both start a new document.
  for (const std::optional<Blob>& none : {std::optional<Blob>(), std::optional<Blob>(Blob{})}) {
    auto set = set_document_markdown(none, 7, "# Title\n\nbody");
    ASSERT_TRUE(set) << set.error().text();
    EXPECT_EQ(set->markdown, "# Title\n\nbody");
    EXPECT_EQ(stored_text(set->snapshot), "# Title\n\nbody");
    // Characters, not lines or runs: 7 for "# Title", 2 newlines and 4 for "body" make 13.
    EXPECT_EQ(version(set->snapshot), (DocumentVersion{{7, 13}}));
  }
  EXPECT_EQ(document_version(std::nullopt), Blob{0x00}) << "no state, no changes";

  // A second writer's edit keeps the first one's history and adds only its own run.
  const Blob first = written(std::nullopt, 7, "one\ntwo\n");
  // The new text differs by "2\n" alone, so peer 9 may add 2 characters to the 8 of peer 7.
  // Replacing the whole text would leave a much larger count for peer 9.
  const Blob second = written(first, 9, "one\n2\ntwo\n");
  EXPECT_EQ(stored_text(second), "one\n2\ntwo\n");
  EXPECT_EQ(version(second), (DocumentVersion{{7, 8}, {9, 2}}));
}

TEST(Documents, TheSameMarkdownMakesNoEditAndStillAnswersASnapshot) {
  const Blob first = written(std::nullopt, 7, "same");
  // The call comes from peer 9 on purpose: if an edit were recorded, the version would gain an
  // entry for 9 and no longer equal the first one.
  auto again = set_document_markdown(first, 9, "same");
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->markdown, "same");
  EXPECT_EQ(version(again->snapshot), version(first));
  EXPECT_EQ(stored_text(again->snapshot), "same");
}

// About `bytes` bytes of prose lines in paragraphs, with accented words, a dash and CJK text.
std::string long_page(std::size_t bytes, int seed) {
  // Some words take several bytes per character in UTF-8 (the accented letters 2, the dash and
  // each CJK character 3), so byte and character offsets drift apart along the page.
  const char* words[] = {"the", "garden", "caf\u00e9", "na\u00efve", "\u2014", "\u65e5\u672c", "river", "stone", "a",
                         "light", "over", "market", "winter", "paper", "road", "quietly"};
  // The standard fixes the output of mt19937, so a seed gives the same page on each platform. The
  // plain remainder keeps it so; the library's distributions may differ between implementations.
  std::mt19937 rng(static_cast<uint32_t>(seed));
  std::string s;
  for (int i = 0; s.size() < bytes; ++i) {
    s += words[rng() % std::size(words)];
    // A line holds 11 words. Word index 54 ends the fifth line (54 % 11 is 10) and gets a second
    // newline, so a paragraph is 5 lines.
    s += (i % 11 == 10) ? (i % 55 == 54 ? "\n\n" : "\n") : " ";
  }
  return s;
}

// Characters (not bytes) of the text before byte `at`.
uint64_t chars_before(const std::string& s, size_t at) {
  uint64_t n = 0;
  // UTF-8 continuation bytes have 10 as their top bits and are skipped. For the two bytes C3 A9 of
  // an accented e, only C3 is counted.
  for (size_t i = 0; i < at; ++i) n += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
  return n;
}

TEST(Documents, AWriteOfALongPageLeavesExactlyTheNewTextAndRecordsOnlyItsEdits) {
  const std::string page = long_page(200 << 10, 0);
  const Blob stored = written(std::nullopt, 7, page);
  const uint64_t page_chars = chars_before(page, page.size());
  std::string middle = page, ends = page, accented = page, revised;
  // Inserting just after a space puts the 9 characters at a word boundary, so the byte offset
  // cannot fall inside a multi-byte character.
  middle.insert(page.find(' ', page.size() / 2) + 1, "inserted ");
  // 7 characters in front and 5 behind, the 12 allowed below. A diff that covered the span between
  // the two edits would record far more.
  ends = "Start. " + ends + " end.";
  const size_t cafe = page.find("caf\u00e9", page.size() / 3);
  // Skips "caf" and replaces the 2 bytes of the accented letter. The old and new letters, C3 A9
  // and C3 A8, share their first byte, so a comparison by bytes must not cut between them. One
  // deletion and two insertions make the 3 allowed below.
  accented.replace(cafe + 3, 2, "\u00e8s");
  // Every third line revised, as an AI rewriting the whole page does.
  uint64_t revised_lines = 0;
  for (size_t at = 0, line = 0; at < page.size(); ++line) {
    // When no newline is left, find answers npos; the minimum with size - 1, plus 1, then gives
    // the page's end. Otherwise the end lies just past the newline, which stays with its line.
    const size_t end = std::min(page.find('\n', at), page.size() - 1) + 1;
    revised += line % 3 == 1 ? "revised " + page.substr(at, end - at) : page.substr(at, end - at);
    revised_lines += line % 3 == 1;
    at = end;
  }
  struct Case {
    std::string name, markdown;
    uint64_t recorded;  // characters of the writer's own history at most
  };
  // The cases all start from the same stored bytes, so their order does not matter. UINT64_MAX
  // sets no bound, since an unrelated text may be replaced in different ways; emptying the page
  // may cost one deletion per character.
  const Case cases[] = {
      {"a word in the middle", middle, 9},
      {"words at both ends", ends, 12},
      // The letter goes and the two characters come: the "caf" before them is kept.
      {"an accented letter changed", accented, 3},
      {"every third line revised", revised, 8 * revised_lines},
      {"an unrelated text", long_page(200 << 10, 4), UINT64_MAX},
      {"the page emptied", "", page_chars},
  };
  for (const Case& c : cases) {
    auto set = set_document_markdown(stored, 9, c.markdown);
    ASSERT_TRUE(set) << c.name << ": " << set.error().text();
    EXPECT_EQ(set->markdown, c.markdown) << c.name;
    EXPECT_EQ(stored_text(set->snapshot), c.markdown) << c.name;
    const DocumentVersion v = version(set->snapshot);
    // Peer 7's count must stay whole even when the page is emptied: deletions are added to the
    // history of the peer making them and take nothing from the first writer's.
    EXPECT_EQ(static_cast<uint64_t>(v.at(7)), page_chars) << c.name;
    ASSERT_TRUE(v.contains(9)) << c.name;
    EXPECT_LE(static_cast<uint64_t>(v.at(9)), c.recorded) << c.name;
  }
}

// A write that opens a large page from its bytes compares the new text with the page's own copy
// of its text; it must store what a write through the page kept open stores.
TEST(Documents, ALargePageOpenedFromItsBytesIsWrittenAsTheKeptPageIs) {
  const std::string page = long_page(300 << 10, 2);
  // With room for no documents, keep() returns at once, so calls through this store have to open
  // the stored bytes.
  KeptDocuments none(KeptDocuments::Limits{0, 0, 0});
  std::string middle = page;
  middle.insert(page.find(' ', page.size() / 2) + 1, "inserted ");
  const std::string cases[] = {page, middle, "Start. " + page, long_page(300 << 10, 5), ""};
  for (const std::string& next : cases) {
    // A fresh store for each text, so that taken() counts from zero. The first write leaves its
    // page here under the snapshot it returned, and the lower limit of 0 lets a page of any size
    // be kept.
    KeptDocuments kept(KeptDocuments::Limits{0, 4, 64u << 20});
    auto first = set_document_markdown(std::nullopt, 7, page, kept);
    ASSERT_TRUE(first) << first.error().text();
    const std::optional<Blob> stored = first->snapshot;
    auto opened = set_document_markdown(stored, 9, next, none);
    auto through_kept = set_document_markdown(stored, 9, next, kept);
    ASSERT_TRUE(opened && through_kept);
    // Proves that the second path really used the kept page; without this, both writes could have
    // opened the bytes and the comparison would show nothing.
    EXPECT_EQ(kept.taken(), 1u);
    EXPECT_EQ(opened->markdown, next);
    EXPECT_EQ(through_kept->markdown, next);
    EXPECT_EQ(stored_text(opened->snapshot), next);
    // The versions are compared and not the snapshot bytes, because a kept page may cut the same
    // text into other runs.
    EXPECT_EQ(document_version(opened->snapshot, none), document_version(through_kept->snapshot, none));
    if (next == page) {
      EXPECT_EQ(document_version(opened->snapshot, none), document_version(stored, none));
    }
  }
}

// The stored bytes a caller hands over are shared by the page opened from them instead of copied:
// every answer is the one the same call gives from bytes the caller keeps, whatever the bytes
// hold, and a page kept for those bytes is still taken instead of opened.
TEST(Documents, StoredBytesHandedOverAnswerAsKeptBytesDo) {
  const std::string page = long_page(300 << 10, 3);
  const Blob large = written(std::nullopt, 7, page);
  const Blob small = written(std::nullopt, 7, "# Title\n\nbody");
  Blob flipped = large;
  // Flipping one bit is sure to change the byte while the length stays the same, so the damage has
  // to be found from the content.
  flipped[flipped.size() / 2] ^= 1;
  auto updates = document_updates_since(large, std::nullopt);
  ASSERT_TRUE(updates) << updates.error().text();
  struct Stored {
    const char* name;
    std::optional<Blob> bytes;
  };
  const Stored stored[] = {
      {"none", std::nullopt},
      {"empty", Blob{}},
      {"a short page", small},
      {"a 300 KB page", large},
      {"stored updates", updates->updates},
      {"a flipped byte", flipped},
      {"three bytes", Blob{1, 2, 3}},
  };
  std::string middle = page;
  middle.insert(page.find(' ', page.size() / 2) + 1, "inserted ");
  const std::string texts[] = {page, middle, "# Title\n\nbody, edited", ""};
  const Blob update = written(std::nullopt, 11, "an update from elsewhere");
  KeptDocuments none(KeptDocuments::Limits{0, 0, 0});
  // A failed ASSERT returns from this lambda only, and the loops go on with their next case. Two
  // refusals count as agreement only if their errors are equal.
  auto same = [](const Result<DocumentText>& kept, const Result<DocumentText>& handed, const std::string& what) {
    ASSERT_EQ(kept.has_value(), handed.has_value()) << what;
    if (!kept) {
      EXPECT_EQ(handed.error(), kept.error()) << what;
      return;
    }
    EXPECT_EQ(handed->markdown, kept->markdown) << what;
    // Byte equality can be asked for here: both calls open the same bytes with no kept page, so
    // the runs are cut alike.
    EXPECT_EQ(handed->snapshot, kept->snapshot) << what;
  };
  for (const Stored& st : stored) {
    for (const std::string& next : texts) {
      const std::string what = std::string(st.name) + " to " + std::to_string(next.size()) + " bytes";
      // A new copy for each call, since the call may empty it and st.bytes is needed again.
      std::optional<Blob> handed = st.bytes;
      same(set_document_markdown(st.bytes, 9, next, none), set_document_markdown(std::move(handed), 9, next, none),
           what);
    }
    std::optional<Blob> handed = st.bytes;
    same(import_document_update(st.bytes, 9, update, none), import_document_update(std::move(handed), 9, update, none),
         std::string(st.name) + ", an update");
    // The optional was moved from by the import above and needs its value back before it is handed
    // over again.
    handed = st.bytes;
    // Bytes that open are refused for the peer, and damaged ones for the bytes, as the state is
    // opened first. The two forms must agree on which error wins.
    same(set_document_markdown(st.bytes, kReservedDocumentPeer, "x", none),
         set_document_markdown(std::move(handed), kReservedDocumentPeer, "x", none),
         std::string(st.name) + ", a refused peer");

    // Compares the two ways of opening directly, without a write between them that could cover a
    // difference.
    auto kept_open = open_document(st.bytes, 9);
    auto shared_open = open_document(st.bytes ? vorn::Bytes::copy(*st.bytes) : vorn::Bytes(), 9);
    ASSERT_EQ(kept_open.has_value(), shared_open.has_value()) << st.name;
    if (kept_open) {
      // The fallbacks differ on purpose: if both reads failed, "?" and "!" would still not compare
      // equal.
      EXPECT_EQ(markdown_text(*shared_open)->to_string().value_or("?"),
                markdown_text(*kept_open)->to_string().value_or("!"))
          << st.name;
      EXPECT_EQ(shared_open->oplog_vv(), kept_open->oplog_vv()) << st.name;
    } else {
      EXPECT_EQ(shared_open.error(), kept_open.error()) << st.name;
    }
  }

  // Handed-over bytes of a page kept open are not opened: the kept page is taken.
  KeptDocuments kept(KeptDocuments::Limits{0, 4, 64u << 20});
  auto first = set_document_markdown(std::nullopt, 7, page, kept);
  ASSERT_TRUE(first) << first.error().text();
  const std::optional<Blob> first_snapshot = first->snapshot;
  // Hands over a copy, because the same snapshot is opened through the other store below for
  // comparison.
  auto through_kept = set_document_markdown(std::optional<Blob>(first_snapshot), 9, middle, kept);
  EXPECT_EQ(kept.taken(), 1u);
  auto opened = set_document_markdown(first_snapshot, 9, middle, none);
  ASSERT_TRUE(through_kept && opened);
  EXPECT_EQ(through_kept->markdown, middle);
  EXPECT_EQ(document_version(through_kept->snapshot, none), document_version(opened->snapshot, none));
}

TEST(Documents, ARewriteThatSharesLittleGoesByLinesEvenWithoutTime) {
  auto doc = open_document(std::nullopt, 3);
  ASSERT_TRUE(doc) << doc.error().text();
  auto text = markdown_text(*doc);
  ASSERT_TRUE(text);
  // Two texts of a few thousand lines that share little: a character diff would be long, so the
  // lines go, and a line search out of time replaces the differing lines whole.
  std::string lines, other_lines;
  for (int i = 0; i < 2000; ++i) {
    // 7 and 1000 share no factor, so the 2000 lines are 1000 different ones, each occurring twice.
    // Repeated lines give the line search several possible matches.
    lines += "line " + std::to_string(i * 7 % 1000) + "\n";
    other_lines += "row " + std::to_string(i * 13 % 997) + "\n";
  }
  struct Case {
    std::string markdown;
    double limit_ms;
    MarkdownEdit edit;
  };
  // The order matters: the cases run on one text, each starting from what the one before left.
  // Filling the empty text and emptying it go by characters, and repeating the text makes no edit.
  // The 0.0 limit leaves the line search no time, yet the result must still be exact.
  const Case cases[] = {
      {lines, kMarkdownEditTimeLimitMs, MarkdownEdit::Characters},
      {lines, kMarkdownEditTimeLimitMs, MarkdownEdit::None},
      {other_lines, 0.0, MarkdownEdit::Lines},
      {lines, kMarkdownEditTimeLimitMs, MarkdownEdit::Lines},
      {"", kMarkdownEditTimeLimitMs, MarkdownEdit::Characters},
  };
  for (const Case& c : cases) {
    auto edit = replace_markdown(*text, c.markdown, c.limit_ms);
    ASSERT_TRUE(edit) << edit.error().text();
    EXPECT_EQ(*edit, c.edit) << c.markdown.substr(0, 20);
    EXPECT_EQ(text->to_string().value_or("?"), c.markdown);
  }
  auto snapshot = export_document_snapshot(*doc);
  ASSERT_TRUE(snapshot) << snapshot.error().text();
  EXPECT_EQ(stored_text(*snapshot), "");
}

TEST(Documents, Refusals) {
  const Blob state = written(std::nullopt, 7, "kept");
  const Blob update = {1, 2, 3};
  Blob flipped = state;
  flipped.back() ^= 1;
  const EngineError peer = internal(
      "Vorn peer id: You cannot set the `PeerID` with `PeerID::MAX`, which is an internal specific value.");
  const EngineError short_bytes =
      internal("A stored document could not be read by Vorn: Decode error: (Invalid import data).");
  // The doubled full stop is expected: the engine's message ends with one and the gateway adds its
  // own.
  const EngineError corrupt =
      internal("A stored document could not be read by Vorn: Decode error: Checksum mismatch. The data is corrupted..");

  EXPECT_EQ(set_document_markdown(update, 7, "x").error(), short_bytes);
  // The stored bytes are bad and the update is good, so the error must be the internal one about
  // the stored document and not the import failure.
  EXPECT_EQ(import_document_update(update, 7, state).error(), short_bytes);
  EXPECT_EQ(document_version(update).error(), short_bytes);
  EXPECT_EQ(document_updates_since(update, std::nullopt).error(), short_bytes);
  EXPECT_EQ(set_document_markdown(flipped, 7, "x").error(), corrupt);
  Blob flipped_updates = document_updates_since(state, std::nullopt)->updates;
  flipped_updates.back() ^= 1;
  EXPECT_EQ(set_document_markdown(flipped_updates, 7, "x").error(), corrupt);
  EXPECT_EQ(document_version(flipped_updates).error(), corrupt);
  // The stored state is opened before the peer is set.
  EXPECT_EQ(set_document_markdown(update, kReservedDocumentPeer, "x").error(), short_bytes);

  EXPECT_EQ(set_document_markdown(std::nullopt, kReservedDocumentPeer, "x").error(), peer);
  EXPECT_EQ(set_document_markdown(state, kReservedDocumentPeer, "x").error(), peer);
  // The update is unreadable as well, but the peer is refused first, so the import error does not
  // appear.
  EXPECT_EQ(import_document_update(std::nullopt, kReservedDocumentPeer, update).error(), peer);

  struct Bad {
    Blob bytes;
    std::string engine_text;
  };
  Blob wrong_magic = state;
  wrong_magic[0] = 'x';
  const Bad bad[] = {
      {Blob{0, 0, 0}, "Decode error: (Invalid import data)"},
      {wrong_magic, "Decode error: (Invalid magic bytes)"},
      {flipped, "Decode error: Checksum mismatch. The data is corrupted."},
  };
  // The stored state is sound here, so the refusal is about what the caller sent: Invalid, with
  // the import advice.
  for (const Bad& b : bad) {
    EXPECT_EQ(import_document_update(state, 7, b.bytes).error(),
              EngineError::make(ErrorCode::Invalid,
                                "The Vorn update could not be imported: " + b.engine_text + ".", kImportFix))
        << b.engine_text;
  }
}

TEST(Documents, AnUpdateTheDocumentAlreadyHoldsChangesNothing) {
  const Blob state = written(std::nullopt, 7, "P1\n\nP2");
  // An update may be a snapshot or an updates export, and both must be recognised as already held.
  // Peer 4 must gain no entry, since importing is not an edit of its own.
  for (const Blob& update : {state, document_updates_since(state, std::nullopt)->updates}) {
    auto imported = import_document_update(state, 4, update);
    ASSERT_TRUE(imported) << imported.error().text();
    EXPECT_EQ(imported->markdown, "P1\n\nP2");
    EXPECT_EQ(version(imported->snapshot), version(state));
  }
}

TEST(Documents, UpdatesSinceAVersion) {
  const Blob state = written(written(std::nullopt, 7, "abc"), 9, "abcd");
  auto all = document_updates_since(state, std::nullopt);
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(decode_document_version(all->version), (DocumentVersion{{7, 3}, {9, 1}}));
  // Since-bytes that cannot be read, and the empty version, send everything.
  for (const Blob& since : {Blob{0x80}, Blob{0x00}}) {
    auto again = document_updates_since(state, since);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(again->updates, all->updates);
  }
  // From the document's own version nothing is left to send: the bare updates frame.
  auto none = document_updates_since(state, all->version);
  ASSERT_TRUE(none) << none.error().text();
  const Blob empty = {0x76, 0x6F, 0x72, 0x6E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFC, 0x03, 0x4B, 0x75, 0x00, 0x04};
  EXPECT_EQ(none->updates, empty);
  // A device that has peer 7's 3 characters lacks only the "d" of peer 9, so the answer must lie
  // between the bare frame and the full export.
  auto part = document_updates_since(state, encode_document_version({{7, 3}}));
  ASSERT_TRUE(part);
  EXPECT_LT(part->updates.size(), all->updates.size());
  EXPECT_GT(part->updates.size(), empty.size());
}

TEST(Documents, StoredUpdatesOpenLikeASnapshot) {
  const Blob state = written(std::nullopt, 7, "from updates");
  auto updates = document_updates_since(state, std::nullopt);
  ASSERT_TRUE(updates) << updates.error().text();
  EXPECT_EQ(version(updates->updates), version(state));
  auto set = set_document_markdown(updates->updates, 9, "from updates, edited");
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_EQ(stored_text(set->snapshot), "from updates, edited");
  // Peer 7 wrote the 12 characters of "from updates" and peer 9 adds the 8 of ", edited", so
  // history carried in an updates export survives the next write.
  EXPECT_EQ(version(set->snapshot), (DocumentVersion{{7, 12}, {9, 8}}));
}

TEST(Documents, UpdateTextIsLenientBase64) {
  // The space, the newline and the surplus padding are ignored. "AAEC" is a full group of four:
  // the values 0, 0, 4, 2 give the bytes 00 01 02.
  EXPECT_EQ(document_update_bytes(" AA\nEC=="), (Blob{0x00, 0x01, 0x02}));
  // Leniency ends at characters outside the alphabet: "*" refuses the whole text, though the group
  // before it is complete.
  EXPECT_EQ(document_update_bytes("AAEC*").error(),
            EngineError::make(ErrorCode::Invalid, "The Vorn update is not valid base64.",
                              "Send the update bytes as base64."));
}

}  // namespace
}  // namespace tw::core
