/*
 * Builds small models in memory and checks the yes/no answers and the lists that the visibility
 * functions give for them. The yes/no tests are tables: each case changes a default state that is
 * open to AI, and the loop compares the functions with the expected columns. Rows and models are
 * made anew inside each loop, so no case sees the changes of another. The list tests put rows in
 * an order that differs from the expected one, so that a missing sort or filter shows.
 */
#include "core/folder/model/visibility.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/folder/model/folder_model_test_support.h"

namespace tw::folder {
namespace {

using namespace test_support;

// The list tests rely on uid(n) sorting by n: an id order that puts kPlan (10) before kSecret (12)
// is written out as the expected answer.
const std::string kWork = uid(1);
const std::string kPlan = uid(10);

// One row of the entries table. The change runs on both rows before they go into the model. With
// hold_collection false the entry still names its collection, but the model has no row for it.
struct EntryCase {
  std::string name;
  std::function<void(core::CollectionRow&, core::EntryRow&)> change;
  bool in_folder;
  bool held_back;
  bool is_private;
  bool hold_collection = true;
};

// Asks three questions of one state, because held back and private are not the same. An entry in
// the Trash that asks first is private but not held back, and an entry set to any in a collection
// that asks first is held back but not private.
TEST(FolderVisibility, EntriesTable) {
  using core::AiAccess;
  const std::vector<EntryCase> cases = {
      {"an entry of an open collection", [](auto&, auto&) {}, true, false, false},
      {"its own AI access ask", [](auto&, auto& e) { e.ai = AiAccess::Ask; }, false, true, true},
      {"its own AI access any", [](auto&, auto& e) { e.ai = AiAccess::Any; }, true, false, false},
      {"own any in a collection asking first: its own choice holds for privacy, not for the folder",
       [](auto& c, auto& e) {
         // The entry's own any wins over the collection's Ask, so it is not private. The
         // collection itself is still not in the folder, which keeps the entry out, and being
         // held, placed in and not in the Trash it makes the entry held back.
         c.ai = AiAccess::Ask;
         e.ai = AiAccess::Any;
       },
       false, true, false},
      {"a collection closed to AI", [](auto& c, auto&) { c.ai = AiAccess::None; }, false, true, true},
      {"a Hidden entry", [](auto&, auto& e) { e.hidden = true; }, false, true, true},
      {"a Hidden collection", [](auto& c, auto&) { c.hidden = true; }, false, true, true},
      {"a collection placed database", [](auto& c, auto&) { c.folder = core::CollectionFolder::Database; }, false,
       false, false},
      {"a collection placed out", [](auto& c, auto&) { c.folder = core::CollectionFolder::Out; }, false, false, false},
      {"an entry in the Trash", [](auto&, auto& e) { e.deleted_at = 5; }, false, false, false},
      {"an entry in the Trash that asks first is never held back",
       [](auto&, auto& e) {
         // The Trash decides the first two answers and has no say in the third, so the expected
         // row is false, false, true.
         e.deleted_at = 5;
         e.ai = AiAccess::Ask;
       },
       false, false, true},
      {"a collection in the Trash", [](auto& c, auto&) { c.deleted_at = 5; }, false, false, false},
      {"a collection the model does not hold", [](auto&, auto&) {}, false, false, false, false},
      {"its own access set in a collection the model does not hold", [](auto&, auto& e) { e.ai = AiAccess::Local; },
       false, false, true, false},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.name);
    core::CollectionRow collection = collection_row(kWork);
    core::EntryRow entry = entry_row(kPlan, kWork);
    c.change(collection, entry);
    FolderModel m;
    // Leaving the collection out gives an entry whose collection cannot be looked up. Such an
    // entry is neither in the folder nor held back, and only its own access or Hidden mark can
    // make it private.
    if (c.hold_collection) put_rows(m, collection);
    put_rows(m, entry);
    EXPECT_EQ(entry_in_folder(m, kPlan), c.in_folder);
    EXPECT_EQ(entry_held_back(m, kPlan), c.held_back);
    EXPECT_EQ(entry_is_private(m, kPlan), c.is_private);
  }
  // An id that the model does not hold gives false for all three questions, the privacy one
  // included, so a false there does not prove that the entry exists.
  const FolderModel empty;
  EXPECT_FALSE(entry_in_folder(empty, kPlan));
  EXPECT_FALSE(entry_held_back(empty, kPlan));
  EXPECT_FALSE(entry_is_private(empty, kPlan));
}

// The folder and the database copy part in two rows: the Trash and the placement database each
// close the folder and leave the copy open.
TEST(FolderVisibility, CollectionsTable) {
  struct Case {
    std::string name;
    std::function<void(core::CollectionRow&)> change;
    bool in_folder;
    bool in_database_copy;
  };
  const std::vector<Case> cases = {
      {"open and placed in", [](auto&) {}, true, true},
      {"in the Trash: the copy does not look at the Trash", [](auto& c) { c.deleted_at = 1; }, false, true},
      {"asks first", [](auto& c) { c.ai = core::AiAccess::Ask; }, false, false},
      {"Hidden", [](auto& c) { c.hidden = true; }, false, false},
      {"placed database", [](auto& c) { c.folder = core::CollectionFolder::Database; }, false, true},
      {"placed out", [](auto& c) { c.folder = core::CollectionFolder::Out; }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::CollectionRow row = collection_row(kWork);
    c.change(row);
    FolderModel m;
    put_rows(m, row);
    EXPECT_EQ(collection_in_folder(m, kWork), c.in_folder);
    EXPECT_EQ(collection_in_database_copy(m, kWork), c.in_database_copy);
  }
  EXPECT_FALSE(collection_in_folder(FolderModel{}, kWork));
  EXPECT_FALSE(collection_in_database_copy(FolderModel{}, kWork));
}

// An open collection Work with an open entry Plan, a closed-to-AI media property, an open media
// property and a document property; a collection Archive placed database with entry Old.
const std::string kArchive = uid(2);
const std::string kOld = uid(11);
// The fixture marks this entry of Work as Hidden, which gives the tests a private holder to set
// beside the open Plan.
const std::string kSecret = uid(12);
const std::string kMedia = uid(20);
const std::string kClosedMedia = uid(21);
const std::string kDoc = uid(22);
const std::string kPhoto = uid(30);

// The photo is held here but used nowhere, so each case adds the uses it wants to test. Unchanged,
// the fixture answers false for both the folder and the copy, as the last case of the table
// checks.
FolderModel attachments_fixture() {
  FolderModel m;
  core::EntryRow secret = entry_row(kSecret, kWork, "Secret");
  secret.hidden = true;
  put_rows(m, collection_row(kWork),
           collection_row(kArchive, "Archive", core::AiAccess::Any, false, core::CollectionFolder::Database),
           property_row(kMedia, kWork, core::PropertyKind::Media),
           property_row(kClosedMedia, kWork, core::PropertyKind::Media, true),
           property_row(kDoc, kWork, core::PropertyKind::Document), entry_row(kPlan, kWork), entry_row(kOld, kArchive),
           secret, attachment_row(kPhoto));
  return m;
}

// An image link with an empty label, the form used here in both documents and collection
// descriptions.
std::string picture(const std::string& id) { return "![](twk://attachment/" + id + ")"; }

// A use in an open place is not enough by itself: one closed or unknown holder keeps the photo
// out, however many open ones there are.
TEST(FolderVisibility, AttachmentsTable) {
  struct Case {
    std::string name;
    std::function<void(FolderModel&)> change;
    bool in_folder;
    bool in_database_copy;
  };
  const std::vector<Case> cases = {
      {"held as a file value by an open entry",
       [](FolderModel& m) { put_rows(m, member_row(kPlan, kMedia, core::MemberKind::File, kPhoto)); }, true, true},
      {"linked from an open entry's document",
       [](FolderModel& m) { put_rows(m, document_row(kPlan, kDoc, "see " + picture(kPhoto))); }, true, true},
      {"held by a Hidden entry and linked by an open one",
       [](FolderModel& m) {
         // Plan alone would let the photo through. The Hidden holder turns both answers to false,
         // since every holder has to be open.
         put_rows(m, member_row(kSecret, kMedia, core::MemberKind::File, kPhoto),
                  document_row(kPlan, kDoc, picture(kPhoto)));
       },
       false, false},
      {"linked only from the description of a collection in the folder",
       [](FolderModel& m) {
         // This is a copy of the row, so the new description counts only once put_rows has stored
         // it. No entry holds the photo here: the description of a shown collection is use enough.
         auto c = m.collections.at(kWork);
         c.description = "cover " + picture(kPhoto);
         put_rows(m, c);
       },
       true, true},
      {"held only in a property closed to AI",
       [](FolderModel& m) { put_rows(m, member_row(kPlan, kClosedMedia, core::MemberKind::File, kPhoto)); }, false,
       false},
      {"held by an entry the model does not hold",
       [](FolderModel& m) {
         // The second member names entry 99, which has no row. Its openness cannot be judged, so
         // the photo stays out although Plan is open.
         put_rows(m, member_row(kPlan, kMedia, core::MemberKind::File, kPhoto),
                  member_row(uid(99), kMedia, core::MemberKind::File, kPhoto));
       },
       false, false},
      {"on the leave-out set",
       [](FolderModel& m) {
         put_rows(m, member_row(kPlan, kMedia, core::MemberKind::File, kPhoto));
         // The holder is open and shown, as in the first case, so the leave-out set alone accounts
         // for both false answers.
         m.leave_out.insert(kPhoto);
       },
       false, false},
      {"also held by an entry of a collection placed database",
       [](FolderModel& m) {
         // Old is not in the folder, because Archive is placed database, so it counts as a closed
         // holder there. The copy takes in Archive, so both holders are open to it.
         put_rows(m, member_row(kPlan, kMedia, core::MemberKind::File, kPhoto),
                  member_row(kOld, kMedia, core::MemberKind::File, kPhoto));
       },
       false, true},
      {"held only by an entry in the Trash",
       [](FolderModel& m) {
         // The Trash closes the copy as well here. A collection in the Trash stays in the copy,
         // but an entry in the Trash does not count as an open holder.
         auto e = m.entries.at(kPlan);
         e.deleted_at = 3;
         put_rows(m, e, member_row(kPlan, kMedia, core::MemberKind::File, kPhoto));
       },
       false, false},
      {"used nowhere", [](FolderModel&) {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FolderModel m = attachments_fixture();
    c.change(m);
    EXPECT_EQ(attachment_in_folder(m, kPhoto), c.in_folder);
    EXPECT_EQ(attachment_in_database_copy(m, kPhoto), c.in_database_copy);
  }
  EXPECT_FALSE(attachment_in_folder(attachments_fixture(), uid(98)));
}

// Secret is put in first and Plan is added twice, by a document and by a file value. The answer
// still has Plan once and ahead of Secret.
TEST(FolderVisibility, AttachmentHoldersAreInIdOrderOrNothing) {
  FolderModel m = attachments_fixture();
  put_rows(m, member_row(kSecret, kMedia, core::MemberKind::File, kPhoto), document_row(kPlan, kDoc, picture(kPhoto)),
           member_row(kPlan, kMedia, core::MemberKind::File, kPhoto));
  auto holders = attachment_holders(m, kPhoto);
  ASSERT_TRUE(holders);
  std::vector<std::string> ids;
  // The ids are copied out now because the rows point into the model, which put_rows changes
  // further down.
  for (const core::EntryRow* e : *holders) ids.push_back(e->id);
  EXPECT_EQ(ids, (std::vector<std::string>{kPlan, kSecret}));
  // An attachment without holders gives an empty list, which is a different answer from no list at
  // all.
  EXPECT_TRUE(attachment_holders(m, uid(98)).has_value());
  EXPECT_TRUE(attachment_holders(m, uid(98))->empty());
  // Document 97 belongs to an entry without a row. One unknown holder withdraws the whole list,
  // not just its own place in it.
  put_rows(m, document_row(uid(97), kDoc, picture(kPhoto)));
  EXPECT_FALSE(attachment_holders(m, kPhoto).has_value());
}

TEST(FolderVisibility, ListsComeInTheirOrder) {
  FolderModel m = attachments_fixture();
  // Members of one property by order key, then member id; other properties left out.
  put_rows(m, member_row(kPlan, kMedia, core::MemberKind::File, uid(33), "b0"),
           member_row(kPlan, kMedia, core::MemberKind::File, uid(32), "b0"),
           member_row(kPlan, kMedia, core::MemberKind::File, uid(34), "a0"),
           member_row(kPlan, kClosedMedia, core::MemberKind::File, uid(35), "a0"));
  std::vector<std::string> members;
  for (const auto* r : entry_property_members(m, kPlan, kMedia)) members.push_back(r->member_id);
  // Key a0 puts 34 first. 32 and 33 share b0, so the member id decides between them, against the
  // order they were put in.
  EXPECT_EQ(members, (std::vector<std::string>{uid(34), uid(32), uid(33)}));
  EXPECT_TRUE(entry_property_members(m, uid(99), kMedia).empty());

  // The entry's file values as they came, then its document links not yet listed.
  put_rows(m, document_row(kPlan, kDoc, picture(uid(36)) + picture(uid(32))));
  // File values of both media properties count, the closed one too, and keep arrival order: 33,
  // 32, 34, 35. Of the links 36 and 32 only 36 is new.
  EXPECT_EQ(entry_attachments(m, kPlan), (std::vector<std::string>{uid(33), uid(32), uid(34), uid(35), uid(36)}));

  // Children: no order key first, then by key, then id; the Trash and unknown rows left out.
  core::EntryRow a = entry_row(uid(40), kWork, "A", kPlan);
  a.order_key = "b0";
  core::EntryRow b = entry_row(uid(41), kWork, "B", kPlan);
  core::EntryRow c = entry_row(uid(42), kWork, "C", kPlan);
  c.order_key = "a0";
  core::EntryRow trashed = entry_row(uid(43), kWork, "D", kPlan);
  trashed.deleted_at = 1;
  put_rows(m, a, b, c, trashed);
  // Adds a child id with no entry row behind it, which the list has to skip.
  m.children[kPlan].insert(uid(44));
  std::vector<std::string> children;
  for (const auto* e : child_entries(m, kPlan)) children.push_back(e->id);
  // 41 has no key and leads, then 42 with a0, then 40 with b0, so the lowest id ends up last.
  EXPECT_EQ(children, (std::vector<std::string>{uid(41), uid(42), uid(40)}));

  // Properties of the collection not in the Trash, by order key then id.
  core::PropertyRow gone = property_row(uid(23), kWork, core::PropertyKind::Text, false, "a0");
  gone.deleted_at = 1;
  put_rows(m, property_row(uid(24), kWork, core::PropertyKind::Text, false, "0"), gone);
  std::vector<std::string> properties;
  for (const auto* p : sorted_collection_items(m, kWork)) properties.push_back(p->id);
  // Property 24 has the highest id of the four but leads through its key 0. The fixture's three
  // follow in id order.
  EXPECT_EQ(properties, (std::vector<std::string>{uid(24), kMedia, kClosedMedia, kDoc}));
}

TEST(FolderVisibility, DescriptionAttachmentsTable) {
  struct Case {
    std::string description;
    std::vector<std::string> expected;
  };
  // A second link form that is also read. In its case it stands first in the text, yet its id
  // comes after that of the twk link.
  const std::string old_form = "![](tarnwick-attachment:";
  // Only neighbours are merged: 30, 30, 31, 30 gives 30, 31, 30. Ids that are not held drop out
  // before that comparison, so 30, 98, 30 becomes 30, 30 and then a single 30.
  const std::vector<Case> cases = {
      {"", {}},
      {picture(kPhoto) + picture(uid(31)), {kPhoto, uid(31)}},
      {old_form + uid(31) + ") " + picture(kPhoto), {kPhoto, uid(31)}},
      {picture(kPhoto) + picture(kPhoto) + picture(uid(31)) + picture(kPhoto), {kPhoto, uid(31), kPhoto}},
      {picture(kPhoto) + picture(uid(98)) + picture(kPhoto), {kPhoto}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    FolderModel m = attachments_fixture();
    // The fixture holds only kPhoto, so 31 needs a row of its own to be listed, while 98 stays
    // unknown.
    put_rows(m, attachment_row(uid(31)));
    auto work = m.collections.at(kWork);
    work.description = c.description;
    put_rows(m, work);
    EXPECT_EQ(collection_description_attachments(m, kWork), c.expected);
  }
  EXPECT_TRUE(collection_description_attachments(attachments_fixture(), uid(97)).empty());
}

}  // namespace
}  // namespace tw::folder
