/*
 * Checks which chats and attachments get sealed, starting from a fixture where one of two entries
 * is hidden and nothing refers to it yet. Each table case adds the rows that make or miss one
 * reason for sealing, then compares both result sets in full, so a chat or attachment too many
 * fails as well as one too few. A separate test drives the repeated sweeps with a long chain of
 * chats.
 */
#include "core/folder/model/sealed_sets.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/folder/model/folder_model_test_support.h"

namespace tw::folder {
namespace {

using namespace test_support;

const std::string kSealedWork = uid(1);
const std::string kSealedOpen = uid(10);
const std::string kSealedSecret = uid(11);  // Hidden: a private entry
const std::string kSealedMedia = uid(20);
const std::string kSealedDoc = uid(21);
const std::string kSealedPhoto = uid(30);
const std::string kSealedScan = uid(31);
const std::string kSealedChatA = uid(40);
const std::string kSealedChatB = uid(41);
const std::string kSealedChatC = uid(42);

// The chats have no messages, and no entry holds a file, so both sets would be empty without a
// change. Cases must add the row that brings the private entry into play.
FolderModel sealed_fixture() {
  FolderModel m;
  core::EntryRow secret = entry_row(kSealedSecret, kSealedWork, "Secret");
  secret.hidden = true;
  put_rows(m, collection_row(kSealedWork), property_row(kSealedMedia, kSealedWork, core::PropertyKind::Media),
           property_row(kSealedDoc, kSealedWork, core::PropertyKind::Document), entry_row(kSealedOpen, kSealedWork), secret,
           attachment_row(kSealedPhoto), attachment_row(kSealedScan), chat_row(kSealedChatA), chat_row(kSealedChatB), chat_row(kSealedChatC));
  return m;
}

TEST(SealedSets, Table) {
  struct Case {
    std::string name;
    // Runs on a fresh fixture for each case, so cases cannot affect one another.
    std::function<void(FolderModel&)> change;
    IdSet sealed_chats;
    IdSet left_out;
  };
  const std::vector<Case> cases = {
      {"no private entry is named: nothing sealed",
       [](FolderModel& m) {
         // Naming an entry or an attachment is harmless by itself: the entry is open and the photo
         // is held by that entry alone.
         put_rows(m, member_row(kSealedOpen, kSealedMedia, core::MemberKind::File, kSealedPhoto),
                  message_row(uid(50), kSealedChatA, 1, "about " + kSealedOpen + " and " + kSealedPhoto));
       },
       {},
       {}},
      {"held by a private and an open entry",
       [](FolderModel& m) {
         // One private holder is enough to leave the photo out, whatever other entries hold it.
         put_rows(m, member_row(kSealedOpen, kSealedMedia, core::MemberKind::File, kSealedPhoto),
                  member_row(kSealedSecret, kSealedMedia, core::MemberKind::File, kSealedPhoto));
       },
       {},
       {kSealedPhoto}},
      {"a file value naming no held attachment adds nothing",
       [](FolderModel& m) { put_rows(m, member_row(kSealedSecret, kSealedMedia, core::MemberKind::File, uid(99))); }, {}, {}},
      {"linked with the older marker from a private entry's document",
       [](FolderModel& m) { put_rows(m, document_row(kSealedSecret, kSealedDoc, "![](tarnwick-attachment:" + kSealedScan + ")")); }, {},
       {kSealedScan}},
      {"a chat continuing a chat that mentions a private entry, and what it names",
       [](FolderModel& m) {
         // Chat B names only the photo and is sealed for continuing chat A. The photo is then left
         // out because a sealed chat names it, not because a private entry holds it.
         put_rows(m, chat_row(kSealedChatB, kSealedChatA), message_row(uid(50), kSealedChatA, 1, "see " + kSealedSecret),
                  message_row(uid(51), kSealedChatB, 2, "photo " + kSealedPhoto));
       },
       {kSealedChatA, kSealedChatB},
       {kSealedPhoto}},
      {"naming an attachment another sealed chat left out seals in a later sweep",
       [](FolderModel& m) {
         // Chat A is sealed for the private entry and leaves the scan out, chat C is sealed for
         // naming the scan, and that in turn leaves the photo out. The sets come out the same
         // whichever chat the sweep meets first.
         put_rows(m, message_row(uid(50), kSealedChatA, 1, kSealedSecret + " " + kSealedScan),
                  message_row(uid(51), kSealedChatC, 1, "just " + kSealedScan + " then " + kSealedPhoto));
       },
       {kSealedChatA, kSealedChatC},
       {kSealedScan, kSealedPhoto}},
      {"naming an attachment a private entry holds",
       [](FolderModel& m) {
         // The photo is already left out before the first sweep, through the file member, and that
         // alone seals chat B.
         put_rows(m, member_row(kSealedSecret, kSealedMedia, core::MemberKind::File, kSealedPhoto),
                  message_row(uid(50), kSealedChatB, 1, "look: " + kSealedPhoto));
       },
       {kSealedChatB},
       {kSealedPhoto}},
      {"a private agent entry", [](FolderModel& m) { put_rows(m, chat_row(kSealedChatC, std::nullopt, kSealedSecret)); }, {kSealedChatC},
       {}},
      {"chats and messages in the Trash count",
       [](FolderModel& m) {
         // Both the chat and its message are in the Trash, so skipping either kind of row would
         // leave the chat unsealed.
         core::ChatRow gone = chat_row(kSealedChatA);
         gone.deleted_at = 1;
         core::ChatMessageRow message = message_row(uid(50), kSealedChatA, 1, kSealedSecret);
         message.deleted_at = 1;
         put_rows(m, gone, message);
       },
       {kSealedChatA},
       {}},
      {"an id inside a longer hex run or followed by a dash is not taken",
       [](FolderModel& m) {
         // The id appears three times, each time spoiled in another way: by an a in front, by -x
         // behind and by a 0 behind.
         put_rows(m, message_row(uid(50), kSealedChatA, 1, "a" + kSealedSecret + " " + kSealedSecret + "-x " + kSealedSecret + "0"));
       },
       {},
       {}},
      {"an id naming neither an entry nor an attachment changes nothing",
       [](FolderModel& m) { put_rows(m, message_row(uid(50), kSealedChatA, 1, uid(77))); }, {}, {}},
      {"an id written in capitals names nothing",
       [](FolderModel& m) {
         // The id is spelled out because it needs letters: capitals make no difference to digits.
         core::EntryRow lettered = entry_row("0189abcd-0000-7000-8000-00000000ab11", kSealedWork);
         lettered.hidden = true;
         put_rows(m, lettered, message_row(uid(50), kSealedChatA, 1, "0189ABCD-0000-7000-8000-00000000AB11 "));
       },
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FolderModel m = sealed_fixture();
    c.change(m);
    // The copy shows that the computation left the model as it was.
    const FolderModel before = m;
    const SealedSets sets = compute_sealed_sets(m);
    EXPECT_EQ(sets.sealed_chats, c.sealed_chats);
    EXPECT_EQ(sets.left_out_attachments, c.left_out);
    EXPECT_TRUE(m == before);
  }
}

TEST(SealedSets, AChainOfContinuedChatsSealsToTheEnd) {
  FolderModel m = sealed_fixture();
  // Each chat continues the one before; only the first names the private entry. The chats are
  // many so that whatever order the sweep meets them in, it must sweep again to reach the end.
  IdSet expected;
  std::string previous;
  for (int i = 0; i < 40; ++i) {
    const std::string id = uid(100 + i);
    // The first chat continues nothing, and each later one points to the id made in the round
    // before.
    put_rows(m, chat_row(id, previous.empty() ? std::nullopt : std::optional<std::string>(previous)));
    expected.insert(id);
    previous = id;
  }
  // Only uid(100) has a message, so the other 39 chats can be sealed through continued_from alone.
  // In the worst order, last chat first, each sweep seals one chat, which takes 40 sweeps and one
  // more that finds nothing.
  put_rows(m, message_row(uid(200), uid(100), 1, "about " + kSealedSecret));
  EXPECT_EQ(compute_sealed_sets(m).sealed_chats, expected);
}

}  // namespace
}  // namespace tw::folder
