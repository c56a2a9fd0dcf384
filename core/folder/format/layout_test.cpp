/*
 * Pins down how a folder's files are named and placed: the text names of file kinds, the paths
 * built for items, the dated names of sealed copies, and the check that a path, a kind and a key
 * belong together. Tables of cases, many differing from a neighbour in one detail, are run through
 * the functions of layout.h. Entry, schema, design and sealed paths from the builders are also fed
 * back to path_fits_record, so a builder changed without the matching change to the check fails
 * here. The tests share constants but no mutable state, so their order does not matter.
 */
#include "core/folder/format/layout.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tw::folder {
namespace {

// Sealed names are matched against the end of this id with its dashes removed: the last 8 digits
// are 2e3f4a5b, the last 12 are 0c1d2e3f4a5b, and 4a5b is the 4-digit tail that must be refused.
constexpr std::string_view kLayoutId = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

TEST(FileKindNames, RoundTripInTheirOrder) {
  const std::vector<std::pair<FileKind, std::string_view>> expected = {
      {FileKind::Entry, "entry"},
      {FileKind::Collection, "collection"},
      {FileKind::Schema, "schema"},
      {FileKind::Setting, "setting"},
      {FileKind::Chat, "chat"},
      {FileKind::Agents, "agents"},
      {FileKind::Attachment, "attachment"},
      {FileKind::DesignHtml, "designHtml"},
      {FileKind::DesignCss, "designCss"},
      {FileKind::Sealed, "sealed"},
      {FileKind::SealedChat, "sealedChat"},
      {FileKind::SealedFile, "sealedFile"},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    // The row index doubles as the expected enumerator value, so moving a kind within the enum
    // fails even when its name still converts correctly both ways.
    EXPECT_EQ(static_cast<size_t>(expected[i].first), i);
    EXPECT_EQ(file_kind_name(expected[i].first), expected[i].second);
    EXPECT_EQ(file_kind_from_name(expected[i].second), expected[i].first);
  }
  // Near misses: lookup is exact, with no folding of case, no underscore form and no default for
  // empty text.
  for (std::string_view other : {"Entry", "design_html", "", "sealedfile"}) {
    EXPECT_FALSE(file_kind_from_name(other).has_value()) << other;
  }
  // The message quotes the rejected text as given and lists the names in enum order, so a new kind
  // has to be added to this literal too.
  EXPECT_EQ(unknown_file_kind_message("Entry"),
            "unknown variant `Entry`, expected one of `entry`, `collection`, `schema`, `setting`, `chat`, `agents`, "
            "`attachment`, `designHtml`, `designCss`, `sealed`, `sealedChat`, `sealedFile`");
}

TEST(PathFitsRecord, MatchesEachKindToItsPlaces) {
  struct Case {
    std::string_view path;
    FileKind kind;
    std::string_view key;
    bool fits;
  };
  // Rows go wrong in one respect at a time. For example, 2e3f4a5c differs from the id's tail only
  // in its last digit, and Dusk.css is tried both as DesignCss and as DesignHtml. The row with an
  // embedded NUL passes its length, 26, because a string_view made from the bare literal would
  // stop at the NUL and test only "Collections/Bo".
  const Case cases[] = {
      {"Collections/Books/_schema.md", FileKind::Schema, kLayoutId, true},
      {"Collections/Books/_schema.md", FileKind::Entry, kLayoutId, false},
      {"Collections/Books/Notes.md", FileKind::Entry, kLayoutId, true},
      {"Collections/Books/Sub/Notes.md", FileKind::Entry, kLayoutId, false},
      {"Collections/Books/Notes.md", FileKind::Collection, kLayoutId, false},
      {"Collections/Books/_collection.json", FileKind::Collection, kLayoutId, true},
      {"Collections/Books/_collection.json", FileKind::Entry, kLayoutId, false},
      {"Books/Notes.md", FileKind::Entry, kLayoutId, false},
      {"collections/Books/Notes.md", FileKind::Entry, kLayoutId, false},
      {"Attachments/Books/Notes.md", FileKind::Entry, kLayoutId, false},
      // Sealed entries take tails of 8, 12 or 32 digits, never 4.
      {"Collections/Books/2026-10-11 2e3f4a5b.md.enc", FileKind::Sealed, kLayoutId, true},
      {"Collections/Books/2026-10-11 0c1d2e3f4a5b.md.enc", FileKind::Sealed, kLayoutId, true},
      {"Collections/Books/2026-10-11 0190a1b2c3d47e5f8a9b0c1d2e3f4a5b.md.enc", FileKind::Sealed, kLayoutId, true},
      {"Collections/Books/2026-10-11 4a5b.md.enc", FileKind::Sealed, kLayoutId, false},
      {"Collections/Books/2026-10-11 2e3f4a5c.md.enc", FileKind::Sealed, kLayoutId, false},
      {"Collections/Books/2026-10-11 2e3f4a5b.md", FileKind::Sealed, kLayoutId, false},
      // Settings and designs.
      {"Settings/sidebar.json", FileKind::Setting, "sidebar", true},
      {"Settings/Hubs/Home.json", FileKind::Setting, "Hubs/Home", true},
      {"Settings/sidebar.json", FileKind::Setting, "other", false},
      {"Settings/Design/Dusk.json", FileKind::Setting, "Design/Dusk", true},
      {"Settings/Design/Dusk.css", FileKind::DesignCss, "Design/Dusk", true},
      {"Settings/Design/Dusk.html", FileKind::DesignHtml, "Design/Dusk", true},
      {"Settings/Design/Dusk.css", FileKind::DesignHtml, "Design/Dusk", false},
      {"Settings/Design/a/b.css", FileKind::DesignCss, "Design/a/b", false},
      {"Settings/Design/.css", FileKind::DesignCss, "Design/", false},
      {"Settings/Privacy/asks/x.json", FileKind::Setting, "Privacy/asks/x", false},
      {"Settings/ai.json", FileKind::Setting, "ai", false},
      {"Settings/Design/Dusk.json", FileKind::Setting, "Design/Dusk/", false},
      // Chats.
      {"Chats/Chats/2026-10-11 Chat 9f3a.md", FileKind::Chat, kLayoutId, true},
      {"Chats/Talk.md", FileKind::Chat, kLayoutId, true},
      {"Chats.md", FileKind::Chat, kLayoutId, false},
      {"Chats/Talk.txt", FileKind::Chat, kLayoutId, false},
      {"Chats/2026-10-11 2e3f4a5b.md.enc", FileKind::SealedChat, kLayoutId, true},
      {"Chats/Sub/2026-10-11 2e3f4a5b.md.enc", FileKind::SealedChat, kLayoutId, false},
      {"Chats/2026-10-11 4a5b.md.enc", FileKind::SealedChat, kLayoutId, false},
      // Agent files.
      {"AGENTS.md", FileKind::Agents, "agents", true},
      {"CLAUDE.md", FileKind::Agents, "claude", true},
      {"Collections/AGENTS.md", FileKind::Agents, "agents", false},
      // Attachments and their sealed copies.
      {"Attachments/2026-10/photo.jpg", FileKind::Attachment, kLayoutId, true},
      {"Attachments", FileKind::Attachment, kLayoutId, false},
      {"Attachments/2026-10/2e3f4a5b.jpg.enc", FileKind::SealedFile, kLayoutId, true},
      {"Attachments/2e3f4a5b.bin.enc", FileKind::SealedFile, kLayoutId, true},
      {"Attachments/2026-10/4a5b.jpg.enc", FileKind::SealedFile, kLayoutId, false},
      {"Attachments/2026-10/2e3f4a5b.jpg", FileKind::SealedFile, kLayoutId, false},
      // Paths that are not plain never fit, whatever the kind.
      {"/Collections/Books/Notes.md", FileKind::Entry, kLayoutId, false},
      {"Collections/../Notes.md", FileKind::Entry, kLayoutId, false},
      {"Collections/./Books/Notes.md", FileKind::Entry, kLayoutId, false},
      {"Collections//Notes.md", FileKind::Entry, kLayoutId, false},
      {"Collections/Bo:oks/Notes.md", FileKind::Entry, kLayoutId, false},
      {"Collections/Bo\\oks/Notes.md", FileKind::Entry, kLayoutId, false},
      {std::string_view("Collections/Bo\0ks/Notes.md", 26), FileKind::Entry, kLayoutId, false},
      {"Attachments/../../etc/passwd", FileKind::Attachment, kLayoutId, false},
      {"", FileKind::Agents, "agents", false},
      // Keys: blank keys never fit; "/" or "\" only in setting keys.
      {"Collections/Books/Notes.md", FileKind::Entry, "a/b", false},
      {"Collections/Books/Notes.md", FileKind::Entry, "a\\b", false},
      {"Collections/Books/Notes.md", FileKind::Entry, " \t", false},
      {"Attachments/2026-10/photo.jpg", FileKind::Attachment, "", false},
  };
  for (const Case& c : cases) {
    // The path, kind and key are printed on failure because the loop reports the same source line
    // for each row.
    EXPECT_EQ(path_fits_record(c.path, c.kind, c.key), c.fits)
        << c.path << " as " << file_kind_name(c.kind) << " of " << c.key;
  }
}

TEST(FolderLayout, PlacesEachItemsFile) {
  EXPECT_EQ(entry_path("Work", "Plan"), "Collections/Work/Plan.md");
  EXPECT_EQ(collection_file_path("Work"), "Collections/Work/_collection.json");
  EXPECT_EQ(schema_file_path("Work"), "Collections/Work/_schema.md");
  // A slash in a setting key becomes a folder level, so the key a/b lands in a subfolder of
  // Settings.
  EXPECT_EQ(setting_file_path("a/b"), "Settings/a/b.json");
  EXPECT_EQ(design_piece_path("Design/Dusk", "css"), "Settings/Design/Dusk.css");
  // Ties the builders to the check: a path just built for an item must be accepted for that item's
  // kind, or the folder would refuse its own files.
  EXPECT_TRUE(path_fits_record(entry_path("Work", "Plan"), FileKind::Entry, kLayoutId));
  EXPECT_TRUE(path_fits_record(collection_file_path("Work"), FileKind::Collection, kLayoutId));
  EXPECT_TRUE(path_fits_record(schema_file_path("Work"), FileKind::Schema, kLayoutId));
  EXPECT_TRUE(path_fits_record(design_piece_path("Design/Dusk", "html"), FileKind::DesignHtml, "Design/Dusk"));
}

TEST(FolderLayout, ReservesTheSchemaStem) {
  for (std::string_view stem : {"_schema", "_Schema", "_SCHEMA"}) EXPECT_TRUE(stem_is_reserved(stem)) << stem;
  for (std::string_view stem : {"_schema 4a5b", "schema", "_collection", "_schema.md"}) {
    EXPECT_FALSE(stem_is_reserved(stem)) << stem;
  }
}

TEST(FolderLayout, KnowsWhichSettingsGetFiles) {
  struct Case {
    std::string_view key;
    bool in_folder;
    bool design;
  };
  // The two answers are separate. Design/a/b gets a file but is no design key, because a design
  // name is a single part below Design/. With nothing after the slash, Design/ gets neither. A
  // blank part, a colon or a backslash keeps a key out of the folder, while a dot inside a name,
  // as in Night.v2, is accepted.
  const Case cases[] = {
      {"sidebar", true, false},         {"Design/Dusk", true, true},
      {"Design/a/b", true, false},      {"Design/", false, false},
      {"Privacy/asks/x", false, false}, {"IMPORT/attachments", false, false},
      {"a/ /b", false, false},          {"a:b", false, false},
      {"a\\b", false, false},           {"Design/Night.v2", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(setting_in_folder(c.key), c.in_folder) << c.key;
    EXPECT_EQ(is_design_key(c.key), c.design) << c.key;
  }
}

TEST(SealedNames, NameCopiesByDateAndIdTail) {
  // 2024-05-01T09:30:00Z, an id ending in 1a2b3c4d.
  constexpr int64_t kMay1 = 1714555800000;
  // The zeros before 1a2b3c4d show that the 12-digit tail reaches further left into the same
  // digits and is not a different part of the id.
  const std::string id = "0190a1b2-c3d4-7e5f-8a9b-00001a2b3c4d";
  const auto entries = sealed_entry_candidates("Books", kMay1, id);
  // Candidates run from the shortest tail to the longest: 8 digits, 12, then all 32 without
  // dashes. pick_sealed_path depends on that order when it falls back to the last one.
  EXPECT_EQ(entries[0], "Collections/Books/2024-05-01 1a2b3c4d.md.enc");
  EXPECT_EQ(entries[1], "Collections/Books/2024-05-01 00001a2b3c4d.md.enc");
  EXPECT_EQ(entries[2], "Collections/Books/2024-05-01 0190a1b2c3d47e5f8a9b00001a2b3c4d.md.enc");
  const auto chats = sealed_chat_candidates(kMay1, id);
  EXPECT_EQ(chats[0], "Chats/2024-05-01 1a2b3c4d.md.enc");
  EXPECT_EQ(chats[2], "Chats/2024-05-01 0190a1b2c3d47e5f8a9b00001a2b3c4d.md.enc");
  // Each candidate has to fit, not just the first, because any of them may be picked. The check
  // receives no time, so it cannot compare the date in the name with the item.
  for (const std::string& path : entries) EXPECT_TRUE(path_fits_record(path, FileKind::Sealed, id)) << path;
  for (const std::string& path : chats) EXPECT_TRUE(path_fits_record(path, FileKind::SealedChat, id)) << path;
}

TEST(SealedNames, DateTextAtTheEdgesOfTheCalendar) {
  struct Case {
    int64_t ms;
    std::string_view day;
  };
  // Days are rounded down, not towards zero: -1 ms belongs to 1969-12-31. The accepted range ends
  // at 253402207200000 and starts at -377705023201000; one millisecond beyond either end gives the
  // all-zero date, and so do the extreme int64 values.
  const Case cases[] = {
      {0, "1970-01-01"},
      {-1, "1969-12-31"},
      {253402207200000, "9999-12-30"},  // 22:00 UTC
      {253402207200001, "0000-00-00"},
      {-377705023201000, "-9999-01-02"},
      {-377705023201001, "0000-00-00"},
      {INT64_MIN, "0000-00-00"},
      {INT64_MAX, "0000-00-00"},
  };
  for (const Case& c : cases) EXPECT_EQ(sealed_date_text(c.ms), c.day) << c.ms;
}

TEST(SealedNames, AttachmentCopiesKeepTheFolderAndAShortExtension) {
  struct Case {
    std::string_view stored;
    std::string_view first;
  };
  // The extension is what follows the last dot of the file name, in lower case: archive.tar.gz
  // gives gz and Photo.JPEG gives jpeg. It becomes bin when it is too long (markdown), holds
  // another sign (j-g), or is empty or absent. The dot in the folder 2026.10 must not be taken for
  // the start of an extension.
  const Case cases[] = {
      {"2026-10/photo.jpg", "Attachments/2026-10/2e3f4a5b.jpg.enc"},
      {"2026-10/Photo.JPEG", "Attachments/2026-10/2e3f4a5b.jpeg.enc"},
      {"2026-10/archive.tar.gz", "Attachments/2026-10/2e3f4a5b.gz.enc"},
      {"2026-10/notes.markdown", "Attachments/2026-10/2e3f4a5b.bin.enc"},
      {"2026-10/odd.j-g", "Attachments/2026-10/2e3f4a5b.bin.enc"},
      {"2026-10/trailing.", "Attachments/2026-10/2e3f4a5b.bin.enc"},
      {"2026-10/noext", "Attachments/2026-10/2e3f4a5b.bin.enc"},
      {"2026.10/noext", "Attachments/2026.10/2e3f4a5b.bin.enc"},
      {"loose.png", "Attachments/2e3f4a5b.png.enc"},
      {"a/b/c.mp4", "Attachments/a/b/2e3f4a5b.mp4.enc"},
  };
  for (const Case& c : cases) {
    const auto names = sealed_attachment_candidates(c.stored, kLayoutId);
    EXPECT_EQ(names[0], c.first) << c.stored;
    // The longer names must fit as well, including those whose extension was replaced by bin.
    for (const std::string& name : names) EXPECT_TRUE(path_fits_record(name, FileKind::SealedFile, kLayoutId)) << name;
  }
  // The second candidate lengthens only the id tail; folder and extension stay as in the first.
  EXPECT_EQ(sealed_attachment_candidates("2026-10/photo.jpg", kLayoutId)[1],
            "Attachments/2026-10/0c1d2e3f4a5b.jpg.enc");
}

// The order of choice is the old path if it is among the names, then the first name that is
// neither known nor existing, then the last name. With a8 known and a12 on disk, a32 is chosen, so
// passing just one of the two tests is not enough. An old path outside the list, such as
// "elsewhere", has no effect. Because of the final fallback, a returned name is not proof that the
// name is free.
TEST(SealedNames, PickKeepsTheOldNameAndPassesOverTakenOnes) {
  const std::vector<std::string> names = {"a8", "a12", "a32"};
  struct Case {
    std::optional<std::string_view> old_path;
    std::set<std::string_view> known;
    std::set<std::string_view> existing;
    std::string_view picked;
  };
  const Case cases[] = {
      {std::nullopt, {}, {}, "a8"},
      {std::nullopt, {"a8"}, {}, "a12"},
      {std::nullopt, {}, {"a8"}, "a12"},
      {std::nullopt, {"a8"}, {"a12"}, "a32"},
      // The item's own old path is kept although the manifest knows it and a file is there.
      {"a12", {"a8", "a12"}, {"a8", "a12"}, "a12"},
      // Every name refused: the longest one anyway.
      {std::nullopt, {"a8", "a12", "a32"}, {}, "a32"},
      {"elsewhere", {}, {"a8", "a12", "a32"}, "a32"},
  };
  for (const Case& c : cases) {
    // Sets stand in for the manifest and the disk, so each row controls both answers without
    // touching real files.
    auto known = [&](std::string_view p) { return c.known.contains(p); };
    auto exists = [&](std::string_view p) { return c.existing.contains(p); };
    EXPECT_EQ(pick_sealed_path(names, c.old_path, known, exists), c.picked);
  }
}

TEST(CodeSpan, QuotesTextWithoutInnerBackticks) {
  // An inner backtick turns into an apostrophe, as it would otherwise close the span early. Empty
  // text still yields the two quoting backticks.
  EXPECT_EQ(code_span("a`b"), "`a'b`");
  EXPECT_EQ(code_span(""), "``");
  EXPECT_EQ(code_span("Collections/Work/Plan.md"), "`Collections/Work/Plan.md`");
  const std::vector<std::string> dropped = {"Settings/ai.json", "x`y"};
  // Each dropped path goes through the same quoting, which is why x`y shows up with an apostrophe,
  // and the count comes from the list's length.
  EXPECT_EQ(dropped_records_message(dropped),
            "The manifest listed 2 record(s) that do not fit their path, so they were dropped (nothing outside the "
            "folder is touched): `Settings/ai.json`, `x'y`.");
}

}  // namespace
}  // namespace tw::folder
