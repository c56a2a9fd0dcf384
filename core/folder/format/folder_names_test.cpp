/*
 * Tests the names index against a small model built by hand. The fixture's helpers change the
 * model without telling the index, ask for a name, and compare the item-to-name maps with the
 * owner maps. Since asking is what records, moves or frees many names, the order of calls decides
 * many of the expected results. The first tests take one rule at a time, a later one runs awkward
 * titles through the path checks, and a seeded random run mixes requests, model changes, forgets
 * and adoptions. Lower-casing and the caseless key search are tested without the fixture.
 */
#include "core/folder/format/folder_names.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/folder/format/file_names.h"
#include "core/folder/format/layout.h"
#include "core/folder/model/folder_model.h"

namespace tw::folder {
namespace {

// Ids whose last four hexadecimal digits name them in the expected stems.
constexpr std::string_view kNamesWorkId = "0190a1b2-0000-7000-8000-00000000c001";
constexpr std::string_view kNamesWorkLowerId = "0190a1b2-0000-7000-8000-00000000c002";
constexpr std::string_view kNamesHomeId = "0190a1b2-0000-7000-8000-00000000c003";
constexpr std::string_view kNamesNoteId = "0190a1b2-0000-7000-8000-00000000e001";
constexpr std::string_view kNamesOtherNoteId = "0190a1b2-0000-7000-8000-00000000e002";
constexpr std::string_view kNamesThirdNoteId = "0190a1b2-0000-7000-8000-00000000e003";

// The bytes of the longest name an entry file has on disk: its temporary sibling while written.
size_t entry_temp_name_bytes(std::string_view stem) { return 1 + stem.size() + std::string_view(".md.twk-tmp").size(); }

class NamesIndexTest : public ::testing::Test {
 protected:
  // Adding an id again replaces its row. The index is not told; it gives a name when one is asked
  // for.
  void add_collection(std::string_view id, std::string_view name) {
    core::CollectionRow row;
    row.id = std::string(id);
    row.name = std::string(name);
    model_.collections[row.id] = row;
  }
  void add_entry(std::string_view id, std::string_view collection_id, std::string_view title) {
    core::EntryRow row;
    row.id = std::string(id);
    row.collection_id = std::string(collection_id);
    row.title = std::string(title);
    model_.entries[row.id] = row;
  }
  // Just the model changes; the index compares the recorded stem with the new title at the next
  // entry_place call.
  void retitle(std::string_view id, std::string_view title) { model_.entries.at(std::string(id)).title = title; }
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
    // Equal sizes and a matching owner for each name together rule out leftovers: if two
    // collections shared a lower-case name, one of them would find the other's id there.
    EXPECT_EQ(names_.collection_folders.size(), names_.folder_owners.size());
    for (const auto& [id, folder] : names_.collection_folders) {
      EXPECT_EQ(names_.folder_owners.at(lower_name(folder)), id);
    }
    EXPECT_EQ(names_.entry_files.size(), names_.file_owners.size());
    for (const auto& [id, place] : names_.entry_files) {
      EXPECT_EQ(names_.file_owners.at({lower_name(place.folder), lower_name(place.stem)}), id);
    }
  }

  FolderModel model_;
  FolderNames names_;
};

TEST_F(NamesIndexTest, CollectionsThatDifferOnlyInCaseGetDistinctFolders) {
  add_collection(kNamesWorkId, "Work");
  add_collection(kNamesWorkLowerId, "work");
  EXPECT_EQ(folder_of(kNamesWorkId), "Work");
  // Its plain name folds to "work", which c001 owns, so the candidate with the id tail is taken.
  EXPECT_EQ(folder_of(kNamesWorkLowerId), "work c002");
  // Asked again, both keep their names.
  EXPECT_EQ(folder_of(kNamesWorkId), "Work");
  EXPECT_EQ(folder_of(kNamesWorkLowerId), "work c002");
  EXPECT_EQ(folder_index_find_by_name(names_, "WORK"), std::string(kNamesWorkId));
  EXPECT_EQ(folder_index_find_by_name(names_, "Work C002"), std::string(kNamesWorkLowerId));
  EXPECT_FALSE(folder_index_find_by_name(names_, "Works").has_value());
  expect_index_in_step();
}

TEST_F(NamesIndexTest, TheFirstAskedGetsThePlainName) {
  add_collection(kNamesWorkId, "Work");
  add_collection(kNamesWorkLowerId, "work");
  // The same two rows as in the test before, asked in the other order: whoever asks first gets the
  // plain name, whatever the order of the ids.
  EXPECT_EQ(folder_of(kNamesWorkLowerId), "work");
  EXPECT_EQ(folder_of(kNamesWorkId), "Work c001");
}

TEST_F(NamesIndexTest, NonAsciiCaseCollidesToo) {
  add_collection(kNamesWorkId, "Été");
  // Both names fold to "été", which takes the full Unicode lower case: folding A to Z alone would
  // keep them apart.
  add_collection(kNamesWorkLowerId, "ÉTÉ");
  EXPECT_EQ(folder_of(kNamesWorkId), "Été");
  EXPECT_EQ(folder_of(kNamesWorkLowerId), "ÉTÉ c002");
  EXPECT_EQ(folder_index_find_by_name(names_, "été"), std::string(kNamesWorkId));
}

TEST_F(NamesIndexTest, AnEntryKeepsItsStemWhenOnlyTheCaseOfItsTitleChanges) {
  add_collection(kNamesWorkId, "Work");
  add_entry(kNamesNoteId, kNamesWorkId, "Note");
  EXPECT_EQ(stem_of(kNamesNoteId), "Note");
  retitle(kNamesNoteId, "note");
  // The recorded stem still fits the new title, so no candidate is chosen; a fresh choice would
  // have given "note".
  EXPECT_EQ(stem_of(kNamesNoteId), "Note");
  EXPECT_EQ(entry_file_path(names_, model_, kNamesNoteId), "Collections/Work/Note.md");
  EXPECT_EQ(entry_folder_link(names_, model_, kNamesNoteId), "[[Work/Note]]");

  // A new title moves it, and frees the old name for another entry.
  retitle(kNamesNoteId, "Notes");
  // This call is what frees "Note". Without it the other entry would find the name still owned and
  // get "note e002".
  EXPECT_EQ(stem_of(kNamesNoteId), "Notes");
  add_entry(kNamesOtherNoteId, kNamesWorkId, "note");
  EXPECT_EQ(stem_of(kNamesOtherNoteId), "note");
  expect_index_in_step();
}

// A stem is owned together with its folder: (work, notes) and (home, notes) are distinct pairs, so
// the entry in Home needs no tail.
TEST_F(NamesIndexTest, SameTitlesTakeIdTailsWithinOneFolderOnly) {
  add_collection(kNamesWorkId, "Work");
  add_collection(kNamesHomeId, "Home");
  add_entry(kNamesNoteId, kNamesWorkId, "Notes");
  add_entry(kNamesOtherNoteId, kNamesWorkId, "notes");
  add_entry(kNamesThirdNoteId, kNamesHomeId, "Notes");
  EXPECT_EQ(stem_of(kNamesNoteId), "Notes");
  EXPECT_EQ(stem_of(kNamesOtherNoteId), "notes e002");
  EXPECT_EQ(stem_of(kNamesThirdNoteId), "Notes");
  expect_index_in_step();
}

TEST_F(NamesIndexTest, NamesStayPutWhileNothingAboutTheItemChanged) {
  add_collection(kNamesWorkId, "Work");
  add_entry(kNamesNoteId, kNamesWorkId, "Notes");
  add_entry(kNamesOtherNoteId, kNamesWorkId, "Notes");
  EXPECT_EQ(stem_of(kNamesNoteId), "Notes");
  EXPECT_EQ(stem_of(kNamesOtherNoteId), "Notes e002");

  // Changes that leave each item's name fitting it: other fields, white space the safe name
  // drops, ASCII case, another collection and the clash going away.
  model_.entries.at(std::string(kNamesNoteId)).icon = "★";
  model_.entries.at(std::string(kNamesNoteId)).date_start = 1'000;
  model_.entries.at(std::string(kNamesNoteId)).hidden = true;
  // The safe form of this title is "notes", which "Notes e002" still fits, with its tail and in
  // another case.
  retitle(kNamesOtherNoteId, "  notes\t");
  model_.collections.at(std::string(kNamesWorkId)).name = "WORK";
  add_collection(kNamesHomeId, "Work");
  add_entry(kNamesThirdNoteId, kNamesWorkId, "Notes");
  // The index does not notice a row leaving the model. Without this call the pair for "Notes"
  // would stay owned and the third entry would get "Notes e003".
  folder_index_forget(names_, kNamesNoteId);
  model_.entries.erase(std::string(kNamesNoteId));

  // The first round still has to name the second collection and the third entry; the second round
  // finds them recorded and must return the same.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(folder_of(kNamesWorkId), "Work");
    EXPECT_EQ(stem_of(kNamesOtherNoteId), "Notes e002");  // an id tail once given is kept
    EXPECT_EQ(folder_of(kNamesHomeId), "Work c003");
    EXPECT_EQ(stem_of(kNamesThirdNoteId), "Notes");
  }
  expect_index_in_step();
}

TEST_F(NamesIndexTest, AnEntryFollowsItsRenamedCollection) {
  add_collection(kNamesWorkId, "Work");
  add_entry(kNamesNoteId, kNamesWorkId, "Plan");
  EXPECT_EQ(entry_file_path(names_, model_, kNamesNoteId), "Collections/Work/Plan.md");
  // Nothing tells the index of the rename. The next path request renames the folder, then finds
  // the entry recorded under "Work" and places it anew under "Job".
  model_.collections.at(std::string(kNamesWorkId)).name = "Job";
  EXPECT_EQ(entry_file_path(names_, model_, kNamesNoteId), "Collections/Job/Plan.md");
  EXPECT_FALSE(folder_index_find_by_name(names_, "Work").has_value());
  EXPECT_FALSE(folder_index_id_for_path(names_, "Work/Plan").has_value());
  EXPECT_EQ(folder_index_id_for_path(names_, "Job/Plan"), std::string(kNamesNoteId));

  // Moved to another collection: a place there.
  add_collection(kNamesHomeId, "Home");
  model_.entries.at(std::string(kNamesNoteId)).collection_id = kNamesHomeId;
  EXPECT_EQ(entry_file_path(names_, model_, kNamesNoteId), "Collections/Home/Plan.md");
  expect_index_in_step();
}

TEST_F(NamesIndexTest, NoEntryTakesTheSchemaFilesName) {
  add_collection(kNamesWorkId, "Work");
  add_entry(kNamesNoteId, kNamesWorkId, "_schema");
  // Reserved in this spelling as well. Both entries pass over the plain name for that reason, not
  // because of a clash, so each gets a tail.
  add_entry(kNamesOtherNoteId, kNamesWorkId, "_Schema");
  EXPECT_EQ(stem_of(kNamesNoteId), "_schema e001");
  EXPECT_EQ(stem_of(kNamesOtherNoteId), "_Schema e002");
  for (std::string_view id : {kNamesNoteId, kNamesOtherNoteId}) {
    const std::string path = entry_file_path(names_, model_, id).value();
    EXPECT_TRUE(path_fits_record(path, FileKind::Entry, id)) << path;
  }
}

TEST_F(NamesIndexTest, ItemsTheModelDoesNotHoldGetNothing) {
  add_collection(kNamesWorkId, "Work");
  // This collection id is in no row, so the entry is held but its collection is not.
  add_entry(kNamesNoteId, "0190a1b2-0000-7000-8000-0000000000ff", "Orphan");
  EXPECT_FALSE(collection_folder_name(names_, model_, kNamesHomeId).has_value());
  EXPECT_FALSE(entry_place(names_, model_, kNamesOtherNoteId).has_value());
  EXPECT_FALSE(entry_file_path(names_, model_, kNamesOtherNoteId).has_value());
  EXPECT_FALSE(entry_folder_link(names_, model_, kNamesOtherNoteId).has_value());
  // An entry whose collection is not held has no folder to live in.
  EXPECT_FALSE(entry_place(names_, model_, kNamesNoteId).has_value());
  folder_index_note_collection_folder(names_, model_, kNamesHomeId, "Home");
  folder_index_note_entry_file(names_, model_, kNamesOtherNoteId, "Work", "Orphan");
  EXPECT_TRUE(names_.collection_folders.empty());
  EXPECT_TRUE(names_.entry_files.empty());
  expect_index_in_step();
}

TEST_F(NamesIndexTest, EveryCandidateTakenGivesNothing) {
  add_collection(kNamesWorkId, "Work");
  add_entry(kNamesNoteId, kNamesWorkId, "Plan");
  // Another entry holds all six candidates of this one's title and id.
  for (const std::string& stem : name_candidates("Plan", kNamesNoteId)) {
    // Written straight into the owner map, past the operations, so the index is out of step here
    // and is not checked. "work" is the folded name the collection gets, and an owner unequal to
    // this entry's id blocks the candidate.
    names_.file_owners[{"work", lower_name(stem)}] = std::string(kNamesOtherNoteId) + stem;
  }
  EXPECT_FALSE(entry_place(names_, model_, kNamesNoteId).has_value());
  EXPECT_FALSE(names_.entry_files.contains(std::string(kNamesNoteId)));
}

TEST_F(NamesIndexTest, FindsTheEntryALinkTargetNames) {
  add_collection(kNamesWorkId, "Work");
  add_collection(kNamesHomeId, "Été");
  add_entry(kNamesNoteId, kNamesWorkId, "Plan");
  add_entry(kNamesOtherNoteId, kNamesHomeId, "Plan");
  add_entry(kNamesThirdNoteId, kNamesHomeId, "Ünique");
  // The search sees recorded places alone, so each entry is asked for first.
  for (std::string_view id : {kNamesNoteId, kNamesOtherNoteId, kNamesThirdNoteId})
    ASSERT_TRUE(entry_place(names_, model_, id));

  struct Case {
    std::string_view target;
    std::optional<std::string_view> id;
  };
  // A target with a slash falls back to the whole text as a stem when no split matches.
  // "Work/Plan/extra" is tried as Work with Plan/extra, as Work/Plan with extra, then whole, and
  // finds nothing. "Plan" has no slash and meets two stems; the empty target equals no stem.
  const Case cases[] = {
      {"Work/Plan", kNamesNoteId},
      {"work/PLAN", kNamesNoteId},
      {"ÉTÉ/plan", kNamesOtherNoteId},
      {"ünique", kNamesThirdNoteId},  // one stem in all folders
      {"ÜNIQUE", kNamesThirdNoteId},
      {"Plan", std::nullopt},  // two entries have that stem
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

TEST_F(NamesIndexTest, AdoptsNamesFoundOnDiskOnlyWhenTheyFit) {
  add_collection(kNamesWorkId, "Work");
  add_collection(kNamesWorkLowerId, "work");
  add_collection(kNamesHomeId, "Home");
  add_entry(kNamesNoteId, kNamesWorkId, "Plan");
  add_entry(kNamesOtherNoteId, kNamesWorkId, "plan");
  add_entry(kNamesThirdNoteId, kNamesWorkId, "_schema");

  struct Case {
    std::string_view entry_id;
    std::string_view folder;
    std::string_view stem;
    bool adopted;
  };
  // Run in order: each row sees what the rows above adopted.
  const Case cases[] = {
      {kNamesNoteId, "Work c001", "Plan", true},
      {kNamesNoteId, "Work c001", "Plan e001", false},     // already placed
      {kNamesOtherNoteId, "work C001", "PLAN", false},     // fits, but the pair is owned
      {kNamesOtherNoteId, "Work c001", "My plan", false},  // renamed by hand: not a candidate
      {kNamesOtherNoteId, "Work c001", "plan e0021", false},
      {kNamesOtherNoteId, "Work c001", "PLAN E002", true},  // an id tail from before a restart, any ASCII case
      {kNamesThirdNoteId, "Work c001", "_schema", false},   // the schema file's name
      {kNamesThirdNoteId, "Work c001", "_schema e003", true},
  };
  for (const Case& c : cases) {
    const bool was_placed = names_.entry_files.contains(std::string(c.entry_id));
    // Taken before the call because a refusal must leave things as they were: no place for an
    // entry without one, the old place for one that had it.
    const std::optional<EntryPlace> before = folder_index_entry_place(names_, c.entry_id);
    folder_index_note_entry_file(names_, model_, c.entry_id, c.folder, c.stem);
    const std::optional<EntryPlace> after = folder_index_entry_place(names_, c.entry_id);
    if (c.adopted) {
      EXPECT_FALSE(was_placed) << c.stem;
      EXPECT_EQ(after, (EntryPlace{std::string(c.folder), std::string(c.stem)})) << c.stem;
    } else {
      EXPECT_EQ(after, before) << c.stem;
    }
  }
  expect_index_in_step();

  folder_index_note_collection_folder(names_, model_, kNamesWorkId, "Work c001");
  folder_index_note_collection_folder(names_, model_, kNamesWorkLowerId, "WORK C001");  // owned by Work
  folder_index_note_collection_folder(names_, model_, kNamesWorkLowerId, "Job");        // not a candidate
  // Adopted as spelled on disk: "home" fits the name "Home" apart from ASCII case and is not
  // rewritten.
  folder_index_note_collection_folder(names_, model_, kNamesHomeId, "home");
  folder_index_note_collection_folder(names_, model_, kNamesHomeId, "Home");  // already named
  EXPECT_EQ(names_.collection_folders.at(std::string(kNamesWorkId)), "Work c001");
  EXPECT_FALSE(names_.collection_folders.contains(std::string(kNamesWorkLowerId)));
  EXPECT_EQ(names_.collection_folders.at(std::string(kNamesHomeId)), "home");
  expect_index_in_step();

  // The adopted names hold when asked for, tails and all, though the plain names are free.
  EXPECT_EQ(folder_of(kNamesWorkId), "Work c001");
  // c001 holds its tailed name, so the plain one is still free for this collection.
  EXPECT_EQ(folder_of(kNamesWorkLowerId), "work");
  // The entries keep their places because the folder they were adopted with is exactly the name
  // their collection adopted. Had it been "Work", the places would have been dropped.
  EXPECT_EQ(entry_file_path(names_, model_, kNamesNoteId), "Collections/Work c001/Plan.md");
  EXPECT_EQ(entry_file_path(names_, model_, kNamesOtherNoteId), "Collections/Work c001/PLAN E002.md");
  EXPECT_EQ(entry_file_path(names_, model_, kNamesThirdNoteId), "Collections/Work c001/_schema e003.md");
}

TEST_F(NamesIndexTest, AnAdoptedPlaceInAnotherFolderIsDroppedWhenAskedFor) {
  add_collection(kNamesWorkId, "Work");
  add_entry(kNamesNoteId, kNamesWorkId, "Plan");
  // Adopted although the entry's collection has no folder called "Old"; the mismatch comes out in
  // the next path request.
  folder_index_note_entry_file(names_, model_, kNamesNoteId, "Old", "Plan");
  EXPECT_EQ(folder_index_entry_place(names_, kNamesNoteId), (EntryPlace{"Old", "Plan"}));
  EXPECT_EQ(entry_file_path(names_, model_, kNamesNoteId), "Collections/Work/Plan.md");
  EXPECT_FALSE(names_.file_owners.contains({"old", "plan"}));
  expect_index_in_step();
}

TEST_F(NamesIndexTest, ForgettingFreesTheName) {
  add_collection(kNamesWorkId, "Work");
  add_collection(kNamesWorkLowerId, "work");
  add_entry(kNamesNoteId, kNamesWorkId, "Plan");
  add_entry(kNamesOtherNoteId, kNamesWorkId, "Plan");
  EXPECT_EQ(stem_of(kNamesNoteId), "Plan");
  folder_index_forget(names_, kNamesNoteId);
  EXPECT_FALSE(folder_index_entry_place(names_, kNamesNoteId).has_value());
  EXPECT_EQ(stem_of(kNamesOtherNoteId), "Plan");
  folder_index_forget(names_, kNamesNoteId);  // forgetting twice changes nothing

  EXPECT_EQ(folder_of(kNamesWorkId), "Work");
  folder_index_forget_collection(names_, kNamesWorkId);
  EXPECT_FALSE(folder_index_find_by_name(names_, "work").has_value());
  EXPECT_EQ(folder_of(kNamesWorkLowerId), "work");
  expect_index_in_step();
}

// Titles and names from anywhere (other devices, AI agents, imports) must never give a path that
// leaves its folder, names another folder or hides itself.
TEST_F(NamesIndexTest, HostileTitlesGivePlainPathsWithThreeComponents) {
  // Each string serves as a title and as a collection name. The one with a zero byte passes its
  // length, 8, since the literal alone would end at that byte.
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
        // Each character takes three bytes, so these 120 make 360 bytes: too long for a 255-byte
        // name, although the count of characters is below 255.
        for (int i = 0; i < 120; ++i) s += "漢";
        return s;
      }(),
      [] {
        std::string s;
        // One visible sign made of five code points, 18 bytes in all, so the title comes to 1,440
        // bytes.
        for (int i = 0; i < 80; ++i) s += "👩‍👩‍👧";
        return s;
      }(),
      [] {
        std::string s;
        for (int i = 0; i < 150; ++i) s += "e\u0301";
        return s;
      }(),
      "\xff\xfe",
      "_schema",
  };
  const std::string collection_ids[] = {"0190a1b2-0000-7000-8000-00000000a000", "0190a1b2-0000-7000-8000-00000000a001"};
  // Counts on across all rounds. 22 names by 2 collections by 22 titles give 968 entries, fewer
  // than four hexadecimal digits can number, so no two of these ids share a tail.
  int entry_number = 0;
  for (const std::string& collection_name : titles) {
    names_ = FolderNames{};
    model_ = FolderModel{};
    // Two collections of the same name, so the second one's folder carries an id tail.
    for (const std::string& cid : collection_ids) {
      add_collection(cid, collection_name);
      for (const std::string& title : titles) {
        add_entry(fmt::format("0190a1b2-0000-7000-8000-{:012x}", ++entry_number), cid, title);
      }
    }
    // Asking for a path writes to the index and takes the model as const, so the loop over the
    // model's entries stays valid.
    for (const auto& [id, entry] : model_.entries) {
      const std::optional<std::string> path = entry_file_path(names_, model_, id);
      ASSERT_TRUE(path.has_value()) << entry.title;
      SCOPED_TRACE(*path);
      EXPECT_TRUE(is_plain_relative_path(*path));
      EXPECT_TRUE(path_fits_record(*path, FileKind::Entry, id));
      EXPECT_EQ(path->find('\\'), std::string::npos);
      EXPECT_EQ(path->find(':'), std::string::npos);
      EXPECT_EQ(path->find('\0'), std::string::npos);
      const EntryPlace place = folder_index_entry_place(names_, id).value();
      for (const std::string& name : {place.folder, place.stem}) {
        EXPECT_FALSE(name.empty());
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_NE(name.front(), '.');
        // char may be signed, and then bytes from 0x80 up would count as negative and fail. As
        // unsigned they pass, and the control characters below 0x20 do not.
        for (char c : name) EXPECT_GE(static_cast<unsigned char>(c), 0x20);
      }
      // The longest name the file gets on disk, its temporary sibling, fits 255 bytes.
      EXPECT_LE(entry_temp_name_bytes(place.stem), 255u);
      // The temporary name adds 12 bytes to the stem, one before it and 11 after, which leaves at
      // most 243 for the stem. The folder's name is held to 255 by itself.
      EXPECT_LE(place.folder.size(), 255u);
      for (const std::string& sealed : sealed_entry_candidates(place.folder, 0, id)) {
        EXPECT_TRUE(path_fits_record(sealed, FileKind::Sealed, id)) << sealed;
      }
    }
    expect_index_in_step();
  }
}

// Seeded random retitles, renames, moves, forgets and adoptions over titles that collide in
// every way: after each step the index stays in step, every name given fits its item, and
// asking again for every item without a change moves nothing.
TEST_F(NamesIndexTest, StaysConsistentOverRandomChanges) {
  // The four spellings of Note compete for one lower-case name, and so do the two of Été. An entry
  // cannot have "_schema" without a tail.
  const std::vector<std::string> words = {"Note", "note",    "NOTE", "Notes", "Été",
                                          "ÉTÉ",  "_schema", "a/b",  "a-b",   "  Note "};
  const std::vector<std::string> collection_ids = {std::string(kNamesWorkId), std::string(kNamesWorkLowerId),
                                                   std::string(kNamesHomeId)};
  std::vector<std::string> entry_ids;
  for (int i = 0; i < 12; ++i) entry_ids.push_back(fmt::format("0190a1b2-0000-7000-8000-0000000{:05x}", 0xe000 + i));
  // A fixed seed, so a failing step comes up again when the same build is run.
  std::mt19937 random(20261011);
  auto pick = [&](const auto& list) { return list[random() % list.size()]; };
  for (const std::string& id : collection_ids) add_collection(id, pick(words));
  for (const std::string& id : entry_ids) add_entry(id, pick(collection_ids), pick(words));

  for (int step = 0; step < 3000; ++step) {
    const std::string entry = pick(entry_ids);
    const std::string collection = pick(collection_ids);
    switch (random() % 7) {
      case 0:
        retitle(entry, pick(words));
        break;
      case 1:
        model_.collections.at(collection).name = pick(words);
        break;
      case 2:
        model_.entries.at(entry).collection_id = collection;
        break;
      case 3:
        folder_index_forget(names_, entry);
        break;
      case 4:
        folder_index_forget_collection(names_, collection);
        break;
      case 5: {
        // The remainder by 6 relies on name_candidates giving at least six names.
        const std::string stem = name_candidates(safe_file_name(pick(words)), entry)[random() % 6];
        // The folder is a random word, often not the one of the entry's collection, which leaves
        // wrong places in the index for entry_place to drop.
        folder_index_note_entry_file(names_, model_, entry, safe_file_name(pick(words)), stem);
        break;
      }
      default: {
        const std::string name = name_candidates(safe_file_name(pick(words)), collection)[random() % 6];
        folder_index_note_collection_folder(names_, model_, collection, name);
        break;
      }
    }
    // Of the entries, just the one picked in this step is settled. Others may hold stale places
    // for many steps, and the two sides of the index must agree regardless.
    const std::optional<EntryPlace> place = entry_place(names_, model_, entry);
    ASSERT_TRUE(place.has_value()) << step;
    const core::EntryRow& row = model_.entries.at(entry);
    EXPECT_EQ(place->folder, names_.collection_folders.at(row.collection_id)) << step;
    EXPECT_TRUE(name_matches(place->stem, safe_file_name(row.title), entry)) << step;
    EXPECT_FALSE(stem_is_reserved(place->stem)) << step;
    EXPECT_EQ(entry_place(names_, model_, entry), place) << step;
    expect_index_in_step();
    if (step % 100 == 0) {
      // Stale entries move when first asked for, so all are asked once before the copy is taken;
      // after that a second pass must change nothing.
      for (const std::string& id : entry_ids) ASSERT_TRUE(entry_place(names_, model_, id));
      const FolderNames settled = names_;
      for (const std::string& id : entry_ids) entry_place(names_, model_, id);
      for (const std::string& id : collection_ids) collection_folder_name(names_, model_, id);
      EXPECT_EQ(names_.collection_folders, settled.collection_folders) << step;
      EXPECT_EQ(names_.entry_files, settled.entry_files) << step;
      EXPECT_EQ(names_.file_owners, settled.file_owners) << step;
    }
    // Stops at the first bad step, as later ones could repeat the failure thousands of times.
    if (HasFailure()) return;
  }
}

TEST(LowerName, LowersEveryCharacterAndKeepsMalformedBytes) {
  struct Case {
    std::string_view text;
    std::string_view lower;
  };
  // İ grows to two code points, a final Σ gives σ because neighbours do not count, and ß is lower
  // case already. The literals with the malformed byte are split so that B and b are not read as
  // further digits of the hexadecimal escape.
  const Case cases[] = {
      {"Work", "work"},
      {"ÀÉÎ", "àéî"},
      {"ΣΑΣ", "σασ"},
      {"İ", "i\u0307"},
      {"Straße", "straße"},
      {"漢字", "漢字"},
      {"a\xff"
       "B",
       "a\xff"
       "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(lower_name(c.text), c.lower) << c.text;
  EXPECT_TRUE(names_equal_in_lower_case("Été", "éTÉ"));
  EXPECT_FALSE(names_equal_in_lower_case("Ete", "Été"));
}

TEST(FindNamedListItem, MatchesKeysWithoutRegardToCase) {
  const std::vector<std::pair<std::string, int>> items = {{"Title", 1}, {"title", 2}, {"Émoji", 3}};
  ASSERT_NE(find_named_list_item(items, "TITLE"), nullptr);
  EXPECT_EQ(*find_named_list_item(items, "TITLE"), 1);  // the first match wins
  ASSERT_NE(find_named_list_item(items, "émoji"), nullptr);
  EXPECT_EQ(*find_named_list_item(items, "émoji"), 3);
  EXPECT_EQ(find_named_list_item(items, "titles"), nullptr);
  EXPECT_EQ(find_named_list_item(std::vector<std::pair<std::string, int>>{}, "x"), nullptr);
}

}  // namespace
}  // namespace tw::folder
