/*
 * Checks how the folder index gives collections and entries names on disk that stay distinct when
 * case is ignored, and how it finds items again by those names. The tests edit the model directly
 * and then ask for a name; the ask compares the recorded name with the model, keeps it if it still
 * fits and otherwise records a new one. Since the first to ask gets the plain name and later ones
 * an id tail, the order of the asks is part of each test. Names found on disk come in through the
 * note functions, which adopt a name only for an item that has none yet. The closing tests cover
 * the case-insensitive comparison on its own.
 */
#include "core/folder/model/folder_names.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/folder/format/file_names.h"
#include "core/folder/format/layout.h"
#include "core/folder/model/folder_model.h"

namespace tw::folder {
namespace {

// Ids whose last four hexadecimal digits name them in the expected stems.
constexpr std::string_view kWorkId = "0190a1b2-0000-7000-8000-00000000c001";
constexpr std::string_view kWorkLowerId = "0190a1b2-0000-7000-8000-00000000c002";
constexpr std::string_view kHomeId = "0190a1b2-0000-7000-8000-00000000c003";
constexpr std::string_view kNoteId = "0190a1b2-0000-7000-8000-00000000e001";
constexpr std::string_view kOtherNoteId = "0190a1b2-0000-7000-8000-00000000e002";
constexpr std::string_view kThirdNoteId = "0190a1b2-0000-7000-8000-00000000e003";

// The bytes of the longest name an entry file has on disk: its temporary sibling while written.
size_t entry_temp_name_bytes(std::string_view stem) { return 1 + stem.size() + std::string_view(".md.twk-tmp").size(); }

// Each test starts with an empty model and an empty index. The helpers write to the model's maps
// and not to the index, so an edit shows in names_ only after an ask, a note or a forget.
class NamesIndexTest : public ::testing::Test {
 protected:
  void add_collection(std::string_view id, std::string_view name) {
    core::CollectionRow row;
    row.id = std::string(id);
    row.name = std::string(name);
    model_.collections[row.id] = row;
  }
  // The collection is not checked to exist, which lets a test build an entry whose collection the
  // model does not hold.
  void add_entry(std::string_view id, std::string_view collection_id, std::string_view title) {
    core::EntryRow row;
    row.id = std::string(id);
    row.collection_id = std::string(collection_id);
    row.title = std::string(title);
    model_.entries[row.id] = row;
  }
  void retitle(std::string_view id, std::string_view title) { model_.entries.at(std::string(id)).title = title; }
  // Asking is not a plain read: it may record or move the name in names_. A missing name becomes
  // "(none)", so a failed comparison prints text instead of throwing on an empty optional.
  std::string folder_of(std::string_view collection_id) {
    return collection_folder_name(names_, model_, collection_id).value_or("(none)");
  }
  std::string stem_of(std::string_view entry_id) {
    std::optional<EntryPlace> place = entry_place(names_, model_, entry_id);
    return place ? place->stem : "(none)";
  }
  // The two sides of the index agree: every recorded name is owned by its item and nothing else
  // is owned.
  void expect_index_in_step() {
    // Equal sizes together with the lookup below make the two maps one-to-one. If a rename left
    // its old name behind, there would be one folder but two owners, and the sizes would differ
    // even though each lookup succeeds.
    EXPECT_EQ(names_.collection_folders.size(), names_.folder_owners.size());
    for (const auto& [id, folder] : names_.collection_folders) {
      EXPECT_EQ(names_.folder_owners.at(lower_name(folder)), id);
    }
    EXPECT_EQ(names_.entry_files.size(), names_.file_owners.size());
    for (const auto& [id, place] : names_.entry_files) {
      // The key is the lowered folder and stem as a pair, so the same stem may be owned once in
      // each folder.
      EXPECT_EQ(names_.file_owners.at({lower_name(place.folder), lower_name(place.stem)}), id);
    }
  }

  FolderModel model_;
  FolderNames names_;
};

// "Work" is recorded under the lowered key "work"; the second collection lowers to the same key,
// so it takes the last four digits of its id and becomes "work c002". On a file system that
// ignores case, the plain names would be one folder.
TEST_F(NamesIndexTest, CollectionsThatDifferOnlyInCaseGetDistinctFolders) {
  add_collection(kWorkId, "Work");
  add_collection(kWorkLowerId, "work");
  EXPECT_EQ(folder_of(kWorkId), "Work");
  EXPECT_EQ(folder_of(kWorkLowerId), "work c002");
  // Asked again, both keep their names.
  EXPECT_EQ(folder_of(kWorkId), "Work");
  EXPECT_EQ(folder_of(kWorkLowerId), "work c002");
  EXPECT_EQ(folder_index_find_by_name(names_, "WORK"), std::string(kWorkId));
  EXPECT_EQ(folder_index_find_by_name(names_, "Work C002"), std::string(kWorkLowerId));
  EXPECT_FALSE(folder_index_find_by_name(names_, "Works").has_value());
  expect_index_in_step();
}

// The order of asking decides, not the order of adding: the second collection added asks first
// here and gets the plain name.
TEST_F(NamesIndexTest, TheFirstAskedGetsThePlainName) {
  add_collection(kWorkId, "Work");
  add_collection(kWorkLowerId, "work");
  EXPECT_EQ(folder_of(kWorkLowerId), "work");
  EXPECT_EQ(folder_of(kWorkId), "Work c001");
}

// Lowering goes beyond ASCII: "Été" and "ÉTÉ" both become "été", so the second needs its tail.
TEST_F(NamesIndexTest, NonAsciiCaseCollidesToo) {
  add_collection(kWorkId, "Été");
  add_collection(kWorkLowerId, "ÉTÉ");
  EXPECT_EQ(folder_of(kWorkId), "Été");
  EXPECT_EQ(folder_of(kWorkLowerId), "ÉTÉ c002");
  EXPECT_EQ(folder_index_find_by_name(names_, "été"), std::string(kWorkId));
}

TEST_F(NamesIndexTest, AnEntryKeepsItsStemWhenOnlyTheCaseOfItsTitleChanges) {
  add_collection(kWorkId, "Work");
  add_entry(kNoteId, kWorkId, "Note");
  EXPECT_EQ(stem_of(kNoteId), "Note");
  retitle(kNoteId, "note");
  EXPECT_EQ(stem_of(kNoteId), "Note");
  // The path carries the "Collections/" root and the ".md" suffix; the link has neither, only
  // folder and stem.
  EXPECT_EQ(entry_file_path(names_, model_, kNoteId), "Collections/Work/Note.md");
  EXPECT_EQ(entry_folder_link(names_, model_, kNoteId), "[[Work/Note]]");

  // A new title moves it, and frees the old name for another entry.
  retitle(kNoteId, "Notes");
  // This ask records the new stem and drops the old one, so "note" is free by the time the second
  // entry asks for it.
  EXPECT_EQ(stem_of(kNoteId), "Notes");
  add_entry(kOtherNoteId, kWorkId, "note");
  EXPECT_EQ(stem_of(kOtherNoteId), "note");
  expect_index_in_step();
}

// The clash is between ("work", "notes") and itself; the third entry has the key ("home", "notes")
// and needs no tail.
TEST_F(NamesIndexTest, SameTitlesTakeIdTailsWithinOneFolderOnly) {
  add_collection(kWorkId, "Work");
  add_collection(kHomeId, "Home");
  add_entry(kNoteId, kWorkId, "Notes");
  add_entry(kOtherNoteId, kWorkId, "notes");
  add_entry(kThirdNoteId, kHomeId, "Notes");
  EXPECT_EQ(stem_of(kNoteId), "Notes");
  EXPECT_EQ(stem_of(kOtherNoteId), "notes e002");
  EXPECT_EQ(stem_of(kThirdNoteId), "Notes");
  expect_index_in_step();
}

TEST_F(NamesIndexTest, NamesStayPutWhileNothingAboutTheItemChanged) {
  add_collection(kWorkId, "Work");
  add_entry(kNoteId, kWorkId, "Notes");
  add_entry(kOtherNoteId, kWorkId, "Notes");
  EXPECT_EQ(stem_of(kNoteId), "Notes");
  EXPECT_EQ(stem_of(kOtherNoteId), "Notes e002");

  // Changes that leave each item's name fitting it: other fields, white space the safe name
  // drops, ASCII case, another collection and the clash going away.
  model_.entries.at(std::string(kNoteId)).icon = "★";
  model_.entries.at(std::string(kNoteId)).date_start = 1'000;
  model_.entries.at(std::string(kNoteId)).hidden = true;
  // Cleaned of its white space the title is "notes", which in lower case still matches the
  // recorded "Notes e002" without its tail, so the stem stays.
  retitle(kOtherNoteId, "  notes\t");
  model_.collections.at(std::string(kWorkId)).name = "WORK";
  add_collection(kHomeId, "Work");
  add_entry(kThirdNoteId, kWorkId, "Notes");
  // This frees the plain stem "Notes". The second entry could now have it but keeps its tail, and
  // the third entry takes it.
  folder_index_forget(names_, kNoteId);
  model_.entries.erase(std::string(kNoteId));

  // The second round shows that the answers of the first are stable: asking again must not move a
  // name.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(folder_of(kWorkId), "Work");
    EXPECT_EQ(stem_of(kOtherNoteId), "Notes e002");  // an id tail once given is kept
    EXPECT_EQ(folder_of(kHomeId), "Work c003");
    EXPECT_EQ(stem_of(kThirdNoteId), "Notes");
  }
  expect_index_in_step();
}

TEST_F(NamesIndexTest, AnEntryFollowsItsRenamedCollection) {
  add_collection(kWorkId, "Work");
  add_entry(kNoteId, kWorkId, "Plan");
  EXPECT_EQ(entry_file_path(names_, model_, kNoteId), "Collections/Work/Plan.md");
  model_.collections.at(std::string(kWorkId)).name = "Job";
  // Only the entry is asked for, yet its collection is renamed in the index too: the lookups below
  // no longer find "Work" by itself or as part of a path.
  EXPECT_EQ(entry_file_path(names_, model_, kNoteId), "Collections/Job/Plan.md");
  EXPECT_FALSE(folder_index_find_by_name(names_, "Work").has_value());
  EXPECT_FALSE(folder_index_id_for_path(names_, "Work/Plan").has_value());
  EXPECT_EQ(folder_index_id_for_path(names_, "Job/Plan"), std::string(kNoteId));

  // Moved to another collection: a place there.
  add_collection(kHomeId, "Home");
  // The collection "Home" has not been asked for before; asking for the entry's path gives the
  // folder its name as well.
  model_.entries.at(std::string(kNoteId)).collection_id = kHomeId;
  EXPECT_EQ(entry_file_path(names_, model_, kNoteId), "Collections/Home/Plan.md");
  expect_index_in_step();
}

// The name "_schema" is reserved in any case, so even the first entry to ask is passed on to the
// candidate with an id tail, although no other entry owns the plain one.
TEST_F(NamesIndexTest, NoEntryTakesTheSchemaFilesName) {
  add_collection(kWorkId, "Work");
  add_entry(kNoteId, kWorkId, "_schema");
  add_entry(kOtherNoteId, kWorkId, "_Schema");
  EXPECT_EQ(stem_of(kNoteId), "_schema e001");
  EXPECT_EQ(stem_of(kOtherNoteId), "_Schema e002");
  for (std::string_view id : {kNoteId, kOtherNoteId}) {
    const std::string path = entry_file_path(names_, model_, id).value();
    EXPECT_TRUE(path_fits_record(path, FileKind::Entry, id)) << path;
  }
}

TEST_F(NamesIndexTest, ItemsTheModelDoesNotHoldGetNothing) {
  add_collection(kWorkId, "Work");
  // The collection id ends in 00ff and is not in the model, so this entry exists but has nowhere
  // to go.
  add_entry(kNoteId, "0190a1b2-0000-7000-8000-0000000000ff", "Orphan");
  EXPECT_FALSE(collection_folder_name(names_, model_, kHomeId).has_value());
  EXPECT_FALSE(entry_place(names_, model_, kOtherNoteId).has_value());
  EXPECT_FALSE(entry_file_path(names_, model_, kOtherNoteId).has_value());
  EXPECT_FALSE(entry_folder_link(names_, model_, kOtherNoteId).has_value());
  // An entry whose collection is not held has no folder to live in.
  EXPECT_FALSE(entry_place(names_, model_, kNoteId).has_value());
  // The note functions must ignore ids the model does not hold; otherwise the index would keep
  // names for items that do not exist.
  folder_index_note_collection_folder(names_, model_, kHomeId, "Home");
  folder_index_note_entry_file(names_, model_, kOtherNoteId, "Work", "Orphan");
  EXPECT_TRUE(names_.collection_folders.empty());
  EXPECT_TRUE(names_.entry_files.empty());
  expect_index_in_step();
}

TEST_F(NamesIndexTest, EveryCandidateTakenGivesNothing) {
  add_collection(kWorkId, "Work");
  add_entry(kNoteId, kWorkId, "Plan");
  // Another entry holds all six candidates of this one's title and id.
  for (const std::string& stem : name_candidates("Plan", kNoteId)) {
    // The owners are made-up ids that no entry has, entered on one side of the index only. That is
    // why this test does not end with expect_index_in_step.
    names_.file_owners[{"work", lower_name(stem)}] = std::string(kOtherNoteId) + stem;
  }
  EXPECT_FALSE(entry_place(names_, model_, kNoteId).has_value());
  EXPECT_FALSE(names_.entry_files.contains(std::string(kNoteId)));
}

TEST_F(NamesIndexTest, FindsTheEntryALinkTargetNames) {
  add_collection(kWorkId, "Work");
  add_collection(kHomeId, "Été");
  add_entry(kNoteId, kWorkId, "Plan");
  add_entry(kOtherNoteId, kHomeId, "Plan");
  add_entry(kThirdNoteId, kHomeId, "Ünique");
  // The lookup searches recorded places, so each entry has to be asked for before the table is
  // run. A failure here would make the cases below meaningless, hence the assertion that stops the
  // test.
  for (std::string_view id : {kNoteId, kOtherNoteId, kThirdNoteId}) ASSERT_TRUE(entry_place(names_, model_, id));

  // An id of nullopt means that nothing may be found. A target with a folder must match folder and
  // stem; a bare stem is answered only if a single entry has it.
  struct Case {
    std::string_view target;
    std::optional<std::string_view> id;
  };
  const Case cases[] = {
      {"Work/Plan", kNoteId},
      {"work/PLAN", kNoteId},
      {"ÉTÉ/plan", kOtherNoteId},
      {"ünique", kThirdNoteId},          // one stem in all folders
      {"ÜNIQUE", kThirdNoteId},
      {"Plan", std::nullopt},            // two entries have that stem
      {"Work/Missing", std::nullopt},
      {"Nowhere/Plan", std::nullopt},
      {"Work/Plan/extra", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::string> found = folder_index_id_for_path(names_, c.target);
    if (c.id) {
      EXPECT_EQ(found, std::string(*c.id)) << c.target;
    } else {
      EXPECT_FALSE(found.has_value()) << c.target;
    }
  }
}

// A name is adopted only if the item has none yet, the name is one of its candidates apart from
// case, and nobody owns it. The folder is not compared with the collection's: the entries are
// noted under "Work c001" before the collection itself has that name.
TEST_F(NamesIndexTest, AdoptsNamesFoundOnDiskOnlyWhenTheyFit) {
  add_collection(kWorkId, "Work");
  add_collection(kWorkLowerId, "work");
  add_collection(kHomeId, "Home");
  add_entry(kNoteId, kWorkId, "Plan");
  add_entry(kOtherNoteId, kWorkId, "plan");
  add_entry(kThirdNoteId, kWorkId, "_schema");

  // The adopted flag says whether the note must take effect. For kOtherNoteId, "plan e0021" is
  // refused because its tail is not the e002 of the id, while "PLAN E002" fits.
  struct Case {
    std::string_view entry_id;
    std::string_view folder;
    std::string_view stem;
    bool adopted;
  };
  // Run in order: each row sees what the rows above adopted.
  const Case cases[] = {
      {kNoteId, "Work c001", "Plan", true},
      {kNoteId, "Work c001", "Plan e001", false},     // already placed
      {kOtherNoteId, "work C001", "PLAN", false},     // fits, but the pair is owned
      {kOtherNoteId, "Work c001", "My plan", false},  // renamed by hand: not a candidate
      {kOtherNoteId, "Work c001", "plan e0021", false},
      {kOtherNoteId, "Work c001", "PLAN E002", true},  // an id tail from before a restart, any ASCII case
      {kThirdNoteId, "Work c001", "_schema", false},   // the schema file's name
      {kThirdNoteId, "Work c001", "_schema e003", true},
  };
  for (const Case& c : cases) {
    const bool was_placed = names_.entry_files.contains(std::string(c.entry_id));
    // The place before the call is kept because a refused note must leave things as they were: for
    // the second row that is the earlier "Plan", for the others no place at all.
    const std::optional<EntryPlace> before = folder_index_entry_place(names_, c.entry_id);
    folder_index_note_entry_file(names_, model_, c.entry_id, c.folder, c.stem);
    const std::optional<EntryPlace> after = folder_index_entry_place(names_, c.entry_id);
    if (c.adopted) {
      EXPECT_FALSE(was_placed) << c.stem;
      // The name is adopted with the spelling it has on disk, not the spelling of the title.
      EXPECT_EQ(after, (EntryPlace{std::string(c.folder), std::string(c.stem)})) << c.stem;
    } else {
      EXPECT_EQ(after, before) << c.stem;
    }
  }
  expect_index_in_step();

  folder_index_note_collection_folder(names_, model_, kWorkId, "Work c001");
  folder_index_note_collection_folder(names_, model_, kWorkLowerId, "WORK C001");  // owned by Work
  folder_index_note_collection_folder(names_, model_, kWorkLowerId, "Job");        // not a candidate
  // "home" fits the name "Home" apart from case and is taken as it stands; the next note is then
  // refused because the collection already has a folder.
  folder_index_note_collection_folder(names_, model_, kHomeId, "home");
  folder_index_note_collection_folder(names_, model_, kHomeId, "Home");            // already named
  EXPECT_EQ(names_.collection_folders.at(std::string(kWorkId)), "Work c001");
  EXPECT_FALSE(names_.collection_folders.contains(std::string(kWorkLowerId)));
  EXPECT_EQ(names_.collection_folders.at(std::string(kHomeId)), "home");
  expect_index_in_step();

  // The adopted names hold when asked for, tails and all, though the plain names are free.
  EXPECT_EQ(folder_of(kWorkId), "Work c001");
  // No note was adopted for this collection, so it is named now; "work" is free because the other
  // one sits under "Work c001".
  EXPECT_EQ(folder_of(kWorkLowerId), "work");
  EXPECT_EQ(entry_file_path(names_, model_, kNoteId), "Collections/Work c001/Plan.md");
  EXPECT_EQ(entry_file_path(names_, model_, kOtherNoteId), "Collections/Work c001/PLAN E002.md");
  EXPECT_EQ(entry_file_path(names_, model_, kThirdNoteId), "Collections/Work c001/_schema e003.md");
}

// Noting accepts the folder "Old", which does not belong to the entry's collection. The ask finds
// that the recorded folder is not "Work", gives the entry a new place and must release the old
// pair.
TEST_F(NamesIndexTest, AnAdoptedPlaceInAnotherFolderIsDroppedWhenAskedFor) {
  add_collection(kWorkId, "Work");
  add_entry(kNoteId, kWorkId, "Plan");
  folder_index_note_entry_file(names_, model_, kNoteId, "Old", "Plan");
  EXPECT_EQ(folder_index_entry_place(names_, kNoteId), (EntryPlace{"Old", "Plan"}));
  EXPECT_EQ(entry_file_path(names_, model_, kNoteId), "Collections/Work/Plan.md");
  EXPECT_FALSE(names_.file_owners.contains({"old", "plan"}));
  expect_index_in_step();
}

TEST_F(NamesIndexTest, ForgettingFreesTheName) {
  add_collection(kWorkId, "Work");
  add_collection(kWorkLowerId, "work");
  add_entry(kNoteId, kWorkId, "Plan");
  add_entry(kOtherNoteId, kWorkId, "Plan");
  EXPECT_EQ(stem_of(kNoteId), "Plan");
  folder_index_forget(names_, kNoteId);
  EXPECT_FALSE(folder_index_entry_place(names_, kNoteId).has_value());
  // The first entry is still in the model, but the index no longer holds its name, so the second
  // gets the plain stem.
  EXPECT_EQ(stem_of(kOtherNoteId), "Plan");
  // By now the pair ("work", "plan") belongs to the other entry, and a second forget must not take
  // it away.
  folder_index_forget(names_, kNoteId);  // forgetting twice changes nothing

  EXPECT_EQ(folder_of(kWorkId), "Work");
  folder_index_forget_collection(names_, kWorkId);
  EXPECT_FALSE(folder_index_find_by_name(names_, "work").has_value());
  EXPECT_EQ(folder_of(kWorkLowerId), "work");
  expect_index_in_step();
}

// Titles and names from anywhere (other devices, AI agents, imports) must never give a path that
// leaves its folder, names another folder or hides itself.
TEST_F(NamesIndexTest, HostileTitlesGivePlainPathsWithThreeComponents) {
  // Each text serves both as a collection name and as an entry title, so a round has 22 titles in
  // two collections, 44 entries. The text with a zero byte is given its length of 8, since a plain
  // literal would end at that byte.
  const std::vector<std::string> titles = {
      "../../etc/passwd",
      "..",
      ".",
      "...",
      "a\\b",
      "C:\\Windows\\system32",
      "c:",
      std::string("nul\0byte", 8),
      "\x01\x02\x1f\x7f\t\n\r",
      ".hidden",
      " . .x",
      "/",
      "//",
      "CON",
      "aux.txt",
      std::string(300, 'x'),
      std::string(300, '.'),
      [] {
        std::string s;
        // Each character takes 3 bytes in UTF-8, so 120 of them make 360 bytes: the limit has to
        // be counted in bytes, not characters.
        for (int i = 0; i < 120; ++i) s += "漢";
        return s;
      }(),
      [] {
        std::string s;
        // One family is three emoji of 4 bytes and two joiners of 3, 18 bytes in all, so the text
        // comes to 1440 bytes.
        for (int i = 0; i < 80; ++i) s += "👩‍👩‍👧";
        return s;
      }(),
      [] {
        std::string s;
        // A letter and its combining accent take 3 bytes together, which gives 450 bytes.
        for (int i = 0; i < 150; ++i) s += "e\u0301";
        return s;
      }(),
      "\xff\xfe",
      "_schema",
  };
  const std::string collection_ids[] = {"0190a1b2-0000-7000-8000-00000000a000", "0190a1b2-0000-7000-8000-00000000a001"};
  // The counter runs on through the rounds, so no entry id is used twice.
  int entry_number = 0;
  for (const std::string& collection_name : titles) {
    // Index and model are reset together; names left from the previous round would belong to
    // entries that are gone.
    names_ = FolderNames{};
    model_ = FolderModel{};
    // Two collections of the same name, so the second one's folder carries an id tail.
    for (const std::string& cid : collection_ids) {
      add_collection(cid, collection_name);
      for (const std::string& title : titles) {
        add_entry(fmt::format("0190a1b2-0000-7000-8000-{:012x}", ++entry_number), cid, title);
      }
    }
    for (const auto& [id, entry] : model_.entries) {
      const std::optional<std::string> path = entry_file_path(names_, model_, id);
      ASSERT_TRUE(path.has_value()) << entry.title;
      SCOPED_TRACE(*path);
      EXPECT_TRUE(is_plain_relative_path(*path));
      EXPECT_TRUE(path_fits_record(*path, FileKind::Entry, id));
      EXPECT_EQ(path->find('\\'), std::string::npos);
      EXPECT_EQ(path->find(':'), std::string::npos);
      EXPECT_EQ(path->find('\0'), std::string::npos);
      // This lookup takes no model and reads only the recorded place, so it relies on the ask
      // above having recorded one.
      const EntryPlace place = folder_index_entry_place(names_, id).value();
      for (const std::string& name : {place.folder, place.stem}) {
        EXPECT_FALSE(name.empty());
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_NE(name.front(), '.');
        // Where char is signed, the bytes of "漢" are negative and would fail the comparison
        // without the cast.
        for (char c : name) EXPECT_GE(static_cast<unsigned char>(c), 0x20);
      }
      // The longest name the file gets on disk, its temporary sibling, fits 255 bytes.
      EXPECT_LE(entry_temp_name_bytes(place.stem), 255u);
      EXPECT_LE(place.folder.size(), 255u);
      // These paths are built from the folder and the id without the stem, so the collection's
      // name is the only odd text that can reach them.
      for (const std::string& sealed : sealed_entry_candidates(place.folder, 0, id)) {
        EXPECT_TRUE(path_fits_record(sealed, FileKind::Sealed, id)) << sealed;
      }
    }
    expect_index_in_step();
  }
}

TEST(LowerName, LowersEveryCharacterAndKeepsMalformedBytes) {
  struct Case {
    std::string_view text;
    std::string_view lower;
  };
  // Lowering works character by character: the last sigma does not take its word-final form and
  // "ß" is not spelled out. The result can be longer than the text, as "İ" goes from 2 bytes to 3.
  // The literals with \xff are split because a following B would be read as another hexadecimal
  // digit.
  const Case cases[] = {
      {"Work", "work"},       {"ÀÉÎ", "àéî"},          {"ΣΑΣ", "σασ"},  {"İ", "i\u0307"},
      {"Straße", "straße"},   {"漢字", "漢字"},          {"a\xff" "B", "a\xff" "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(lower_name(c.text), c.lower) << c.text;
  EXPECT_TRUE(names_equal_in_lower_case("Été", "éTÉ"));
  // Only case is ignored; accents still tell names apart.
  EXPECT_FALSE(names_equal_in_lower_case("Ete", "Été"));
}

TEST(FindNamedListItem, MatchesKeysWithoutRegardToCase) {
  // The first two keys are equal in lower case, so the order of the list decides which one "TITLE"
  // finds.
  const std::vector<std::pair<std::string, int>> items = {{"Title", 1}, {"title", 2}, {"Émoji", 3}};
  // A miss is a null pointer, so this must stop the test before the next line dereferences the
  // result.
  ASSERT_NE(find_named_list_item(items, "TITLE"), nullptr);
  EXPECT_EQ(*find_named_list_item(items, "TITLE"), 1);  // the first match wins
  ASSERT_NE(find_named_list_item(items, "émoji"), nullptr);
  EXPECT_EQ(*find_named_list_item(items, "émoji"), 3);
  EXPECT_EQ(find_named_list_item(items, "titles"), nullptr);
  EXPECT_EQ(find_named_list_item(std::vector<std::pair<std::string, int>>{}, "x"), nullptr);
}

}  // namespace
}  // namespace tw::folder
