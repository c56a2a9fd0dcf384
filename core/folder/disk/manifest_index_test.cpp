/*
 * Checks that manifest JSON loads into an index whose two maps agree, and that setting and
 * removing records keeps them so. The load tests feed in literal JSON, including records that do
 * not fit their path and two records of one item, which the set operation alone would not leave
 * behind. The operation tests mostly start from an empty index and look at it from both sides, by
 * item and by path. Reading and writing are tested with lambdas in place of the disk, so no real
 * file is needed.
 */
#include "core/folder/disk/manifest_index.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

namespace tw::folder {
namespace {

// The two ids differ only in their last digit, so a lookup has to compare the whole id to tell
// them apart.
constexpr std::string_view kIndexEntryA = "01932c4e-0000-7000-8000-00000000000a";
constexpr std::string_view kIndexEntryB = "01932c4e-0000-7000-8000-00000000000b";

// Braced initializers run left to right, so `base.size()` is read before `base` is moved into the
// record.
FileRec index_entry_rec(std::string_view id, std::string base = "") {
  return FileRec{std::string(id), FileKind::Entry, std::string(64, '0'), 1760000000000, base.size(), std::move(base)};
}

// Everything but the id and kind is the same in each record, so what a load keeps depends on the
// path, kind and id alone.
std::string index_rec_json(std::string_view id, std::string_view kind) {
  return std::string(R"({"id":")") + std::string(id) + R"(","kind":")" + std::string(kind) +
         R"(","sha256":"00","mtime":1,"len":2,"base":"b"})";
}

// Of the five records three are dropped: an entry at a `.md.enc` path, a path with a `..` step,
// and the setting at `Settings/ai.json`.
TEST(ManifestLoad, RecordsThatDoNotFitTheirPathAreDroppedWithAWarning) {
  const std::string text = std::string(R"({"version":1,"files":{)") +                                  //
                           R"("AGENTS.md":)" + index_rec_json("agents", "agents") + "," +                    //
                           R"("Collections/Books/Dune.md":)" + index_rec_json(kIndexEntryA, "entry") + "," +  //
                           R"("Collections/Books/Dune.md.enc":)" + index_rec_json(kIndexEntryB, "entry") + "," +
                           R"("Collections/Bo`oks/../x.md":)" + index_rec_json(kIndexEntryB, "entry") + "," +
                           R"("Settings/ai.json":)" + index_rec_json("ai", "setting") + "}}";
  const LoadedManifest loaded = manifest_from_bytes(text);
  ASSERT_TRUE(loaded.warning);
  // The paths come in byte order, not in the order of the JSON: the backtick (0x60) sorts before
  // `o` (0x6f), so the `..` path moves ahead of `Dune.md.enc`. Its backtick is shown as an
  // apostrophe, since backticks enclose the paths in the message.
  EXPECT_EQ(*loaded.warning,
            "The manifest listed 3 record(s) that do not fit their path, so they were dropped (nothing outside the "
            "folder is touched): `Collections/Bo'oks/../x.md`, `Collections/Books/Dune.md.enc`, `Settings/ai.json`.");
  EXPECT_EQ(loaded.index.files.size(), 2u);
  EXPECT_EQ(folder_index_lookup(loaded.index, FileKind::Entry, kIndexEntryA), "Collections/Books/Dune.md");
  EXPECT_EQ(folder_index_lookup(loaded.index, FileKind::Agents, "agents"), "AGENTS.md");
  // Both records naming this item were dropped, so it must have no way back at all.
  EXPECT_FALSE(folder_index_lookup(loaded.index, FileKind::Entry, kIndexEntryB));
  EXPECT_EQ(loaded.index.by_item.size(), 2u);
}

TEST(ManifestLoad, MissingUnreadableAndSoundFiles) {
  struct Case {
    std::optional<std::string_view> bytes;
    std::optional<std::string> warning;
    size_t files;
  };
  // An empty file is not a missing one: no bytes at all load silently, while "" gives a warning.
  // In the third case column 31 is the brace that closes the record of `a.md`, the point where the
  // missing `id` is known. The last record has no `base` and still loads.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 0},
      {"", "The manifest could not be read (EOF while parsing a value at line 1 column 0); starting without bases.", 0},
      {R"({"version":1,"files":{"a.md":{}}})",
       "The manifest could not be read (missing field `id` at line 1 column 31); starting without bases.", 0},
      {R"({"version":1,"files":{}})", std::nullopt, 0},
      {R"({"version":3,"files":{"AGENTS.md":{"id":"agents","kind":"agents","sha256":"","mtime":0,"len":0}}})",
       std::nullopt, 1},
  };
  // No case names an item twice, so one expected count serves for both maps.
  for (const Case& c : cases) {
    const LoadedManifest loaded = manifest_from_bytes(c.bytes);
    EXPECT_EQ(loaded.warning, c.warning) << c.bytes.value_or("(no file)");
    EXPECT_EQ(loaded.index.files.size(), c.files);
    EXPECT_EQ(loaded.index.by_item.size(), c.files);
    // Picks the cases where no manifest was parsed, which must keep the default version. The
    // manifest with an empty `files` is left out because its version comes from its own bytes.
    if (c.files == 0 && c.bytes != std::optional<std::string_view>(R"({"version":1,"files":{}})")) {
      EXPECT_EQ(loaded.index.version, kManifestVersion);
    }
  }
  // The version in the file is carried over as read, here 3.
  EXPECT_EQ(manifest_from_bytes(cases[4].bytes).index.version, 3u);
}

// The JSON lists `B/y.md` first, so the result shows that path order decides: `A/x.md` is walked
// first, then `B/y.md` takes the item over.
TEST(ManifestLoad, TwoRecordsOfOneItemLeaveItAtTheLaterPath) {
  const std::string text = std::string(R"({"version":1,"files":{)") + R"("Collections/B/y.md":)" +
                           index_rec_json(kIndexEntryA, "entry") + R"(,"Collections/A/x.md":)" + index_rec_json(kIndexEntryA, "entry") + "}}";
  LoadedManifest loaded = manifest_from_bytes(text);
  // Two records of one item are no reason for a warning, as both fit their paths.
  EXPECT_FALSE(loaded.warning);
  EXPECT_EQ(folder_index_lookup(loaded.index, FileKind::Entry, kIndexEntryA), "Collections/B/y.md");
  // The earlier record stays, without the item: removing it leaves the item's way back alone.
  ASSERT_TRUE(folder_index_remove(loaded.index, "Collections/A/x.md"));
  // The way back names `B/y.md`, not the removed path, so the removal must not touch it.
  EXPECT_EQ(folder_index_lookup(loaded.index, FileKind::Entry, kIndexEntryA), "Collections/B/y.md");
}

// The set finds A's record at `A/x.md`, but A's way back names `B/y.md`. Erasing it by item alone,
// without comparing the path, would leave A's remaining record out of reach of a lookup.
TEST(ManifestLoad, TakingOverTheEarlierOfTwoRecordsOfOneItemKeepsTheItemAtTheLaterPath) {
  const std::string text = std::string(R"({"version":1,"files":{)") + R"("Collections/A/x.md":)" +
                           index_rec_json(kIndexEntryA, "entry") + R"(,"Collections/B/y.md":)" +
                           index_rec_json(kIndexEntryA, "entry") + "}}";
  LoadedManifest loaded = manifest_from_bytes(text);
  folder_index_set(loaded.index, "Collections/A/x.md", index_entry_rec(kIndexEntryB));
  EXPECT_EQ(folder_index_lookup(loaded.index, FileKind::Entry, kIndexEntryB), "Collections/A/x.md");
  // A's record at the later path is still its own, so its way back stays.
  EXPECT_EQ(folder_index_lookup(loaded.index, FileKind::Entry, kIndexEntryA), "Collections/B/y.md");
  // Checks the invariant from the item's side: each way back must lead to a record with the same
  // id.
  for (const auto& [item, path] : loaded.index.by_item) {
    const FileRec* record = folder_index_record(loaded.index, path);
    // Stops the test here on a null record, which the next line would otherwise dereference.
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->id, item.id);
  }
}

TEST(ManifestIndexOps, SetMovesAnItemAndTakesAPathOver) {
  ManifestIndex index;
  folder_index_set(index, "Collections/Books/Dune.md", index_entry_rec(kIndexEntryA, "a"));
  // The same item at a new path is a move: the record at `Books` is erased, so the count stays at
  // one.
  folder_index_set(index, "Collections/Novels/Dune.md", index_entry_rec(kIndexEntryA, "a2"));
  EXPECT_EQ(index.files.size(), 1u);
  EXPECT_EQ(folder_index_lookup(index, FileKind::Entry, kIndexEntryA), "Collections/Novels/Dune.md");
  EXPECT_EQ(folder_index_record(index, "Collections/Novels/Dune.md")->base, "a2");
  EXPECT_EQ(folder_index_record(index, "Collections/Books/Dune.md"), nullptr);

  // B takes A's path: A has no path left, and its record is B's now.
  folder_index_set(index, "Collections/Novels/Dune.md", index_entry_rec(kIndexEntryB, "b"));
  EXPECT_FALSE(folder_index_lookup(index, FileKind::Entry, kIndexEntryA));
  EXPECT_EQ(folder_index_lookup(index, FileKind::Entry, kIndexEntryB), "Collections/Novels/Dune.md");
  EXPECT_EQ(folder_index_record(index, "Collections/Novels/Dune.md")->id, kIndexEntryB);
  // A's way back was erased and B's added, so one entry is left.
  EXPECT_EQ(index.by_item.size(), 1u);

  // The same id under another kind is another item.
  FileRec sealed = index_entry_rec(kIndexEntryB);
  // Only the kind changes; the id stays B's, so the two items differ in that half of the key
  // alone.
  sealed.kind = FileKind::Sealed;
  folder_index_set(index, "Collections/Novels/2024-05-01 0000000b.md.enc", sealed);
  EXPECT_EQ(folder_index_lookup(index, FileKind::Entry, kIndexEntryB), "Collections/Novels/Dune.md");
  EXPECT_EQ(folder_index_lookup(index, FileKind::Sealed, kIndexEntryB), "Collections/Novels/2024-05-01 0000000b.md.enc");

  // Setting the same path again replaces the record in place.
  folder_index_set(index, "Collections/Novels/Dune.md", index_entry_rec(kIndexEntryB, "b2"));
  // One entry and one sealed record: replacing B's record neither added a path nor removed one.
  EXPECT_EQ(index.files.size(), 2u);
  EXPECT_EQ(folder_index_record(index, "Collections/Novels/Dune.md")->base, "b2");
}

// Covers a plain removal, a second removal of the same path, and the removal of a record that its
// item's way back does not name.
TEST(ManifestIndexOps, RemoveTakesTheWayBackOnlyWhenItNamesThePath) {
  ManifestIndex index;
  folder_index_set(index, "Collections/Books/Dune.md", index_entry_rec(kIndexEntryA));
  auto removed = folder_index_remove(index, "Collections/Books/Dune.md");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->id, kIndexEntryA);
  EXPECT_TRUE(index.files.empty());
  EXPECT_TRUE(index.by_item.empty());
  // Nothing is held at the path any more, so the result is empty and the index stays as it is.
  EXPECT_FALSE(folder_index_remove(index, "Collections/Books/Dune.md"));

  // A record whose item the way back maps elsewhere (as a loaded manifest may hold).
  index.files.emplace("Collections/Old/Dune.md", index_entry_rec(kIndexEntryA));
  // The record at `Old` was put straight into `files`, so `by_item` knows no old path for A and
  // this set leaves that record standing.
  folder_index_set(index, "Collections/New/Dune.md", index_entry_rec(kIndexEntryA));
  index.files.emplace("Collections/Old/Dune.md", index_entry_rec(kIndexEntryA));
  ASSERT_TRUE(folder_index_remove(index, "Collections/Old/Dune.md"));
  // The way back names `New`, so taking out `Old` leaves it in place.
  EXPECT_EQ(folder_index_lookup(index, FileKind::Entry, kIndexEntryA), "Collections/New/Dune.md");
}

// The records are picked to strain the format: a base with quotes, line breaks and a backslash
// that JSON must escape, a negative mtime, empty strings, and an id that contains a slash.
TEST(ManifestIndexOps, AWrittenManifestReadsBackWithTheSameRecordsAndVersion) {
  ManifestIndex index;
  index.version = 2;
  folder_index_set(index, "Collections/Books/Dune.md", index_entry_rec(kIndexEntryA, "---\ntitle: \"Dune\"\n---\n\\ body\n"));
  folder_index_set(index, "AGENTS.md", FileRec{"agents", FileKind::Agents, std::string(64, 'f'), 0, 10, ""});
  folder_index_set(index, "Settings/Design/Dusk.css", FileRec{"Design/Dusk", FileKind::DesignCss, "", -3, 0, "a{}"});
  const LoadedManifest back = manifest_from_bytes(manifest_text(index));
  // No warning also means that each of the three paths fits its kind and id.
  EXPECT_FALSE(back.warning);
  EXPECT_EQ(back.index.version, 2u);
  EXPECT_EQ(back.index.files, index.files);
  // `by_item` is not part of the text, so this compares the ways back rebuilt by the load with
  // those made by the sets.
  EXPECT_EQ(back.index.by_item, index.by_item);
}

TEST(ManifestIndexFiles, ReadAndWriteGoThroughTheGivenFunctions) {
  ManifestIndex index;
  folder_index_set(index, "AGENTS.md", FileRec{"agents", FileKind::Agents, "", 0, 0, ""});
  std::string written;
  // The bytes are copied into `written`, because the view is good only during the call.
  const WriteFileAtomic keep = [&](const std::filesystem::path& p, std::string_view bytes) -> std::expected<void, std::error_code> {
    EXPECT_EQ(p, "/v/.tarnwick/manifest.json");
    written = bytes;
    return {};
  };
  ASSERT_TRUE(write_manifest(index, "/v/.tarnwick/manifest.json", keep));
  EXPECT_EQ(written, manifest_text(index));
  // Fails as a full disk would; the same error must come out of `write_manifest`, with the index
  // unchanged.
  const WriteFileAtomic full = [](const std::filesystem::path&, std::string_view) -> std::expected<void, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::no_space_on_device));
  };
  auto failed = write_manifest(index, "/v/.tarnwick/manifest.json", full);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), std::make_error_code(std::errc::no_space_on_device));
  EXPECT_EQ(index.files.size(), 1u);

  // A file that may not be read counts as no file, so even a permission error gives an empty index
  // without a warning.
  const ReadWholeFile gone = [](const std::filesystem::path&) -> std::expected<std::string, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::permission_denied));
  };
  const LoadedManifest none = read_manifest("/v/.tarnwick/manifest.json", gone);
  EXPECT_FALSE(none.warning);
  EXPECT_TRUE(none.index.files.empty());
  // Hands back the bytes caught by `keep`, which closes the circle from index to text and back.
  const ReadWholeFile saved = [&](const std::filesystem::path&) -> std::expected<std::string, std::error_code> { return written; };
  EXPECT_EQ(read_manifest("/v/.tarnwick/manifest.json", saved).index.files, index.files);
}

}  // namespace
}  // namespace tw::folder
